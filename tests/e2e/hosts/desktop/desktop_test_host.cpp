// Test host of the framework layer: a "settings" window and an "other" window showing a test page, plus the
// packaged print page. The pages call the commands below and report what they saw; every report line goes to
// the JSON-lines file named by E2E_REPORT.
//   desktop_test_host [--pages DIR] [--bench]
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "desktop/app.h"
#include "desktop/main_thread.h"
#include "desktop/task_pool.h"
#include "src/app/packaged_context.h"
#include "tests/support/host_assets.h"

namespace {

// Reports come from worker tasks as well as from the handler and the window callbacks; the lock
// keeps their lines from mixing.
std::mutex g_report_mutex;

void report(const nlohmann::json& line) {
  std::lock_guard lock(g_report_mutex);
  const char* path = std::getenv("E2E_REPORT");
  if (path == nullptr || *path == '\0') {
    std::cout << line.dump() << std::endl;
    return;
  }
  // Opened anew for each line and closed before the lock is released, so a test following the file
  // sees every line as soon as it is reported.
  std::ofstream out(path, std::ios::app);
  out << line.dump() << "\n";
}

// Gives exactly size characters, or just the 22-character prefix when size is smaller. The
// character at position i after the prefix is kAlphabet[i % 64], so the first one, at 22, is 'W',
// and a lost or shifted piece shows in the page. The text is not a real image.
std::string big_answer(std::size_t size) {
  std::string text = "data:image/png;base64,";
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  text.reserve(size);
  while (text.size() < size) text.push_back(kAlphabet[text.size() % 64]);
  return text;
}

// Labels of the pages whose results have come in; a set, so that a page reporting twice counts
// once.
std::set<std::string> g_reported;

// Returns true for every command it knows, also when it rejects the call or leaves the answer to a
// task, and false for other names. A task must take over the responder and copy what it needs,
// because the call is only borrowed.
bool handle(desktop::PageCall& call) {
  const std::string& c = call.command;
  if (c == "echo") {
    call.responder.resolve(call.args);
  } else if (c == "fail") {
    call.responder.reject("sync_network: boom");
  } else if (c == "from_worker") {
    desktop::spawn([responder = std::move(call.responder), label = call.label]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      // Window queries from a worker wait for the main thread's answer.
      auto window = desktop::get_window(label);
      // A missing window becomes a failed result, so that both ways to fail end in a width of -1.
      auto size = window ? window->inner_size() : varnel::Result<desktop::PhysicalSize>(varnel::fail("no window"));
      responder.resolve(
          {{"onMainThread", desktop::is_main_thread()}, {"width", size ? static_cast<int>(size->width) : -1}});
    });
  } else if (c == "big") {
    auto it = call.args.find("size");
    // A negative or fractional number is refused too: -5 is stored as a signed number and fails
    // this check.
    if (it == call.args.end() || !it->is_number_unsigned()) {
      call.responder.reject(desktop::invalid_args_error(c, "size", "expected an unsigned integer"));
      return true;
    }
    std::size_t size = it->get<std::size_t>();
    bool object = call.args.value("object", false);
    // The size and the flag are read before this point, as the arguments belong to the call and
    // may be gone when the task runs.
    desktop::spawn_blocking([responder = std::move(call.responder), size, object]() mutable {
      if (object) {
        // Keeps the keys in the order they are put in, which resolve_ordered passes on.
        nlohmann::ordered_json answer;
        answer["displayId"] = -1;
        answer["pngDataUrl"] = big_answer(size);
        answer["scaleFactor"] = 2.0;
        responder.resolve_ordered(answer);
      } else {
        responder.resolve(big_answer(size));
      }
    });
  } else if (c == "bytes_digest") {
    // What arrived beside the arguments: its size and FNV-1a (as the page computes it), the arguments echoed.
    if (!call.bytes) {
      call.responder.resolve(nullptr);
      return true;
    }
    // The arithmetic wraps at 32 bits, and the xor must come before the multiplication. No bytes
    // at all leave 0x811c9dc5; the single byte 0x61 gives 0xe40c292c.
    std::uint32_t h = 0x811c9dc5u;
    for (std::uint8_t b : call.bytes->bytes()) h = (h ^ b) * 0x01000193u;
    call.responder.resolve({{"size", call.bytes->size()}, {"fnv", h}, {"args", call.args}});
  } else if (c == "big_arg") {
    auto it = call.args.find("text");
    if (it == call.args.end() || !it->is_string()) {
      call.responder.reject(desktop::invalid_args_error(c, "text", "expected a string"));
      return true;
    }
    // Counts UTF-8 bytes, not JavaScript's string length: "é" is 2 here and 1 in the page. The
    // reference avoids copying a large text.
    call.responder.resolve(it->get_ref<const std::string&>().size());
  } else if (c == "release_memory") {
    desktop::release_web_memory();
    call.responder.resolve(nullptr);
  } else if (c == "report") {
    nlohmann::json line = call.args;
    // Replaces any label the page sent itself, so the line names the window that really called.
    line["label"] = call.label;
    report(line);
    call.responder.resolve(nullptr);
    // The variable read below is known to be set, because setup builds the memory window only when
    // it is.
    if (line.value("event", "") == "memory-held") {
      // The page lets its buffers go once the test has seen what the web process holds with them: the test makes
      // the file named by DESKTOP_TEST_MEMORY.
      desktop::spawn([go = std::string(std::getenv("DESKTOP_TEST_MEMORY"))] {
        while (!std::filesystem::exists(go)) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        // Looked up only after the wait, since the window may have been closed in the meantime.
        if (const auto window = desktop::get_window("memory")) (void)window->call_hook("__dropMemory");
      });
    }
    if (line.value("event", "") == "page-results" && call.label == "hidden") {
      // Destroyed from a worker while its last answer is still on the way: the answer is dropped.
      desktop::spawn([w = *call.window()] {
        (void)w.destroy();
        // Waits at most 200 times 10 ms, about two seconds; if the window is still there, the
        // report says so with exists true.
        for (int i = 0; i < 200 && w.exists(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // The copied handle outlives its window, and this shows what a call through it returns. An
        // empty showError means that show succeeded.
        auto after = w.show();
        report({{"event", "hidden-destroyed"},
                {"exists", w.exists()},
                {"showError", after ? std::string() : after.error()}});
      });
    }
    if (line.value("event", "") == "page-results" && call.label == "settings") {
      // Guarded hooks: a missing one does nothing; a large argument arrives whole.
      auto window = call.window();
      (void)window->call_hook("__missingHook", "{}");
      (void)window->call_hook("__noArgHook");
      // The argument is 20 MiB of text, 20971520 characters; dump turns it into a quoted JSON
      // string, the form the hook takes. A worker builds it so that the handler need not wait.
      desktop::spawn([w = *window] { (void)w.call_hook("__testHook", nlohmann::json(big_answer(20 << 20)).dump()); });
    }
    // The insert is tried only for these two labels and succeeds once for each. If "settings"
    // reports first the size is 1 and nothing is sent; "other" then makes it 2 and the events go
    // out. Later reports fail the insert.
    if (line.value("event", "") == "page-results" && (call.label == "settings" || call.label == "other") &&
        g_reported.insert(call.label).second && g_reported.size() == 2) {
      // Both pages have subscribed (or tried to): the event goes out once.
      desktop::emit("test://ping", {{"n", 1}});
      // The number tells the events apart: 1 is sent without a target, 2 to "settings" and 3 to
      // "other", so a misdirected event can be recognised.
      desktop::emit_to("settings", "test://ping", {{"n", 2}});
      desktop::emit_to("other", "test://ping", {{"n", 3}});
      // Now that a page listens, a kept event goes to it at once, after those kept before.
      desktop::emit_kept("test://kept", {{"n", 4}});
    }
  } else {
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::string pages = VARNEL_TEST_PAGES_DIR;
  // Stops before the last argument, so a final --pages without a folder is ignored; if it is given
  // twice, the last one counts.
  for (int i = 1; i + 1 < argc; ++i) {
    if (std::string(argv[i]) == "--pages") pages = argv[i + 1];
  }
  desktop::AppSetup setup;
  setup.context = varnel::packaged_context();
  setup.assets = varnel::test_support::folder_assets("desktop_test_host", pages, true);
  // Needs at least one window in the packaged context. That window keeps its other settings and
  // only loads the test page instead of its own.
  setup.context.windows.front().url = "/test/index.html?role=settings";
  setup.access.allow("settings", {"echo", "fail", "from_worker", "big", "big_arg", "bytes_digest", "report"});
  // A shorter list than that of "settings": "big", for example, is handled by the code above but
  // not allowed to this window.
  setup.access.allow("other", {"echo", "report"});
  setup.access.allow("hidden", {"report"});
  setup.access.allow("memory", {"report", "release_memory"});
  setup.command_handler = handle;
  setup.window_event = [](desktop::AppHandle&, const desktop::WindowEvent& event) {
    // Indexed by the value of the event kind, so the names must stay in the order of that
    // enumeration, and a new kind needs a name here.
    static constexpr const char* kNames[] = {"focus-gained", "focus-lost", "close-requested", "destroyed"};
    report({{"event", "window-event"}, {"label", event.label}, {"kind", kNames[static_cast<int>(event.kind)]}});
  };
  setup.setup = [](desktop::AppHandle&) -> varnel::Status {
    // Reported before this function builds a window, so it shows whether "settings" already exists
    // when setup runs.
    report({{"event", "setup"}, {"settingsExists", desktop::get_window("settings").has_value()}});
    // Sent before the test pages can listen. Together with the 4 sent later from the handler, a
    // listening page should see 1, 2, 3, 4 in that order.
    for (int n = 1; n <= 3; ++n) desktop::emit_kept("test://kept", {{"n", n}});
    auto other = desktop::WindowBuilder("other", "/test/index.html?role=other")
                     .title("other")
                     .position(600, 0)
                     .inner_size(400, 300)
                     .focused(false)
                     .build();
    if (!other) return varnel::fail(other.error());
    // Only the first character is looked at, so any value starting with 1 turns this on.
    if (const char* ignore = std::getenv("DESKTOP_TEST_IGNORE_OTHER"); ignore != nullptr && *ignore == '1') {
      auto status = other->set_ignore_cursor_events(true);
      report({{"event", "ignore-cursor"}, {"ok", static_cast<bool>(status)}});
    }
    // A window built hidden still loads its page; it shows itself when the load has finished.
    auto hidden = desktop::WindowBuilder("hidden", "/test/index.html?role=hidden")
                      .title("hidden")
                      .position(0, 400)
                      .inner_size(200, 100)
                      .visible(false)
                      .resizable(false)
                      .on_page_load([](desktop::Window w, desktop::PageLoadPhase phase) {
                        if (phase != desktop::PageLoadPhase::Finished) return;
                        // A failed query counts as visible before and as hidden after, the
                        // opposite of what is expected, so it cannot pass for a good result.
                        bool before = w.is_visible().value_or(true);
                        (void)w.show();
                        report({{"event", "hidden-loaded"},
                                {"visibleBefore", before},
                                {"visibleAfter", w.is_visible().value_or(false)}});
                      })
                      .build();
    if (!hidden) return varnel::fail(hidden.error());
    if (const char* go = std::getenv("DESKTOP_TEST_MEMORY"); go != nullptr && *go != '\0') {
      auto memory = desktop::WindowBuilder("memory", "/test/index.html?role=memory")
                        .title("memory")
                        .position(0, 300)
                        .inner_size(200, 100)
                        .focused(false)
                        .build();
      if (!memory) return varnel::fail(memory.error());
    }
    auto print = desktop::WindowBuilder("print", "/print.html")
                     .title("print")
                     .position(0, 700)
                     .inner_size(200, 200)
                     .focused(false)
                     .on_page_load([](desktop::Window w, desktop::PageLoadPhase phase) {
                       // Other load phases are passed over, since the page's own script may not
                       // have set the value yet.
                       if (phase != desktop::PageLoadPhase::Finished) return;
                       (void)w.eval_with_result(
                           "document.documentElement.dataset.page ?? null", [](varnel::Result<std::string> value) {
                             // This window is allowed no commands above, so its value is fetched
                             // by evaluating a script and reported from here.
                             report({{"event", "print-inline"}, {"value", value ? *value : "error: " + value.error()}});
                           });
                     })
                     .build();
    if (!print) return varnel::fail(print.error());
    return varnel::ok();
  };
  return desktop::run_app(std::move(setup));
}
