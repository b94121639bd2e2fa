#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

// Events from the program to its pages, apart from the page bridge that carries them: code that sends events (a
// subsystem) links this module alone, so a program that never opens a window does not bring in the web view.
namespace desktop {

// Sends the event `event` with `payload` to every page that subscribed to it (pages of the "settings" window,
// under the access rules). Thread-safe; delivery happens on the main thread. Events sent before a page
// subscribes are not kept (but see emit_kept), nor are events sent while no application runs.
void emit(const std::string& event, const nlohmann::json& payload);
// Like emit, but only to the pages of the window labelled `label`.
void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload);

// Like emit, for an event that must reach a page even when it comes before any page listens (a request handed to
// the program while it starts): while no page subscribes to `event`, it is kept, in order, and handed to the
// first page that subscribes, right after that subscription, or taken by the application (take_kept_events in
// bridge.h). Each one reaches one page once. At most kMaxKeptEvents of one name are kept; beyond that the oldest
// goes. Thread-safe.
void emit_kept(const std::string& event, const nlohmann::json& payload);
inline constexpr std::size_t kMaxKeptEvents = 1024;

namespace detail {

// Hands one event (its payload as JSON text) to the pages: of the window labelled `label`, or of every window when
// nullopt; `keep`: kept while no page listens (emit_kept). Called on the emitting thread.
using EventDelivery =
    std::function<void(std::optional<std::string> label, std::string event, std::string payload, bool keep)>;

// The page bridge installs its delivery when the application starts (bridge.cpp); until then events reach no
// page. Thread-safe.
void set_event_delivery(EventDelivery delivery);

}  // namespace detail
}  // namespace desktop
