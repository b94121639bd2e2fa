/*
 * Turns each emit variant into one call of the installed delivery function, with the label and the
 * keep flag telling them apart and the payload serialised to JSON text.
 */
#include "desktop/events.h"

#include <mutex>
#include <utility>

namespace desktop {
namespace {

std::mutex g_delivery_mutex;
detail::EventDelivery g_delivery;

void deliver(std::optional<std::string> label, const std::string& event, const nlohmann::json& payload, bool keep) {
  detail::EventDelivery delivery;
  {
    std::lock_guard lock(g_delivery_mutex);
    delivery = g_delivery;
  }
  // Called on a copy outside the lock, so the delivery may emit again or be replaced meanwhile;
  // with none installed the event is dropped, even one marked keep.
  if (delivery) delivery(std::move(label), event, payload.dump(), keep);
}

}  // namespace

void emit(const std::string& event, const nlohmann::json& payload) { deliver(std::nullopt, event, payload, false); }

void emit_to(const std::string& label, const std::string& event, const nlohmann::json& payload) {
  deliver(label, event, payload, false);
}

void emit_kept(const std::string& event, const nlohmann::json& payload) { deliver(std::nullopt, event, payload, true); }

namespace detail {

void set_event_delivery(EventDelivery delivery) {
  std::lock_guard lock(g_delivery_mutex);
  g_delivery = std::move(delivery);
}

}  // namespace detail
}  // namespace desktop
