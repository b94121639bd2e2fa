#pragma once

#include <filesystem>
#include <memory>
#include <optional>

namespace desktop {
class AppHandle;
}  // namespace desktop

// The composition root's wiring between subsystems: what the snip session needs of the scrolling capture and
// the upload, what the scrolling capture needs of the snip session, and what the pins need of it.
namespace varnel {

// Fills every subsystem's ports with the others' real functions, each looking up the application's managed
// state when called. Idempotent. Any thread; before the first session.
void wire_subsystem_ports();

struct AppState;

// The application's managed state, registered on `app` once test mode is chosen (choose_test_mode) and the ports
// are wired: the settings `config`, an idle snip session and the scrolling capture's record (which the scrolling
// capture holds), an empty pin store, and the upload engine with the process's credential store on `sync_dir`
// (none: nothing kept on disk). Main thread, before the
// event loop.
void manage_app_state(desktop::AppHandle& app, std::shared_ptr<AppState> config,
                      const std::optional<std::filesystem::path>& sync_dir);

}  // namespace varnel
