#include "src/app/test_mode.h"

#include <mutex>

#include "src/base/e2e_report.h"
#include "src/pin/pin_placement.h"
#include "src/sync/sync_services.h"

namespace varnel {

SnipChoices snip_choices_for(const TestHooks& hooks) {
  SnipChoices choices;
  choices.overlay_reveal_timeout = hooks.overlay_reveal_timeout;
  choices.watchdog_threshold = hooks.watchdog_threshold;
  choices.renderer_signs_heard = !hooks.watchdog_stall;
  choices.reveal_on_ready = !hooks.overlay_no_ready;
  if (!hooks.test_mode) return choices;
  // Overlays beside their display let the tests' own windows be seen; E2E_OVERLAY_COVER keeps the real placement
  // and input, so a test can drive the real page with the pointer and the keyboard.
  choices.overlays_cover_displays = hooks.overlay_cover;
  choices.overlay_takes_keyboard = false;
  choices.element_fixture = hooks.uia_element;
  choices.save_folder = hooks.save_dir.value_or("");
  return choices;
}

PinChoices pin_choices_for(const TestHooks& hooks) {
  PinChoices choices;
  if (!hooks.test_mode) return choices;
  if (hooks.pin_cursor) choices.cursor = parse_pin_cursor(*hooks.pin_cursor);
  // The soak test keeps its pins off the screen; the others see the host window at a known place.
  choices.host_placement = hooks.soak ? PinHostPlacement::BesideScreen : PinHostPlacement::Fixed;
  choices.click_through_takes_topmost = true;
  choices.clear_clipboard_first = hooks.empty_clipboard;
  choices.clipboard_text = hooks.pin_text;
  choices.export_folder = hooks.save_dir.value_or("");
  return choices;
}

ScrollChoices scroll_choices_for(const TestHooks& hooks) {
  ScrollChoices choices;
  if (!hooks.test_mode) return choices;
  choices.settle_ms = 0;
  choices.windows_aside = true;
  choices.scripted = hooks.scroll;
  return choices;
}

OutputChoices output_choices_for(const TestHooks& hooks) {
  OutputChoices choices;
  choices.print_to_report = hooks.test_mode;
  return choices;
}

void choose_test_mode(const TestHooks& hooks) {
  set_e2e_report_file(hooks.report_path);
  set_snip_choices(snip_choices_for(hooks));
  set_pin_choices(pin_choices_for(hooks));
  set_scroll_choices(scroll_choices_for(hooks));
  set_output_choices(output_choices_for(hooks));
}

void choose_test_mode() {
  static std::once_flag once;
  std::call_once(once, [] { choose_test_mode(test_hooks()); });
}

std::optional<std::filesystem::path> app_sync_data_dir() {
  return paths::sync_data_dir(paths::process_environment(),
                              test_hooks().test_mode ? paths::SyncDataDefault::None : paths::SyncDataDefault::Usual);
}

std::shared_ptr<CredentialStore> app_credential_store() {
  return test_hooks().test_mode ? memory_credential_store() : keyring_credential_store();
}

}  // namespace varnel
