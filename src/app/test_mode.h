#pragma once

#include <filesystem>
#include <memory>
#include <optional>

#include "src/app/test_hooks.h"
#include "src/base/paths.h"
#include "src/output/output_choices.h"
#include "src/pin/pin_choices.h"
#include "src/scroll/scroll_choices.h"
#include "src/snip/snip_choices.h"

// Test mode, chosen once at start: the test hooks become the subsystems' choices (the save folder, print told to
// the report, the element fixture, overlay and window placement, focus, timings), the credential store, the sync
// folder, the report file and config.json, the way a platform loader picks its implementations. The subsystems
// keep no test-mode branch of their own.
namespace varnel {

class CredentialStore;

// The choices for these hooks; outside test mode the product's (but for the timing and watchdog hooks, which apply
// whenever they are set). Pure.
SnipChoices snip_choices_for(const TestHooks& hooks);
PinChoices pin_choices_for(const TestHooks& hooks);
ScrollChoices scroll_choices_for(const TestHooks& hooks);
OutputChoices output_choices_for(const TestHooks& hooks);

// Hands the subsystems their choices for these hooks and points the test report at E2E_REPORT. Any thread;
// before the first session.
void choose_test_mode(const TestHooks& hooks);
// choose_test_mode on the process's hooks, once; later calls do nothing.
void choose_test_mode();

// The sync data folder: in test mode none unless SYNC_DATA_DIR names one (nothing kept on disk).
std::optional<std::filesystem::path> app_sync_data_dir();
// The WebDAV password's store: in memory in test mode, else the Secret Service.
std::shared_ptr<CredentialStore> app_credential_store();

}  // namespace varnel
