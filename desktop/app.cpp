#include "desktop/app.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>

#include "desktop/glib_ptr.h"
#include "desktop/internal.h"
#include "desktop/main_thread.h"
#include "desktop/process.h"

namespace desktop {
namespace {

std::atomic<GMainLoop*> g_loop{nullptr};
std::atomic<bool> g_quit_requested{false};
std::atomic<int> g_exit_code{0};

std::mutex g_state_mutex;
std::map<std::type_index, std::shared_ptr<void>> g_states;

// The web-process extension that carries the page bridge: an override for tests and installs, the folder
// beside the running program, then the build tree.
std::string web_extension_dir() {
  namespace fs = std::filesystem;
  if (const char* env = g_getenv("VARNEL_WEB_EXTENSION_DIR"); env != nullptr && *env != '\0') return env;
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (!ec) {
    fs::path beside = exe.parent_path() / "web-extension";
    if (fs::exists(beside / "varnel_web_extension.so", ec)) return beside.string();
  }
#ifdef VARNEL_WEB_EXTENSION_BUILD_DIR
  return VARNEL_WEB_EXTENSION_BUILD_DIR;
#else
  return "web-extension";
#endif
}

void on_initialize_extensions(WebKitWebContext* context, gpointer) {
  std::string dir = web_extension_dir();
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context,
                                                                 g_variant_new_string(std::string(kAppOrigin).c_str()));
}

void set_default_icon() {
  GBytesPtr bytes(g_bytes_new_static(default_icon_rgba(), kDefaultIconSize * kDefaultIconSize * 4));
  GObjectPtr<GdkPixbuf> icon(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, kDefaultIconSize,
                                                       kDefaultIconSize, kDefaultIconSize * 4));
  gtk_window_set_default_icon(icon.get());
}

gboolean run_setup(gpointer) {
  detail::Runtime& rt = detail::runtime();
  if (rt.setup.setup) {
    AppHandle handle;
    varnel::Status status = varnel::ok();
    try {
      status = rt.setup.setup(handle);
    } catch (const std::exception& e) {
      status = varnel::fail(e.what());
    }
    if (!status) {
      std::fprintf(stderr, "error while running the set-up hook: %s\n", status.error().c_str());
      quit(1);
      return G_SOURCE_REMOVE;
    }
  }
  rt.setup_done = true;
  detail::bridge_setup_finished();
  return G_SOURCE_REMOVE;
}

// The process-control operations of the settings page (exit, and restart after an update).
void register_process_operations() {
  register_framework_operation("process.exit", [](PageCall& call) {
    int code = 0;
    if (auto it = call.args.find("code"); it != call.args.end()) {
      if (!it->is_number_integer()) {
        call.responder.reject(invalid_args_error(call.command, "code", "expected an integer"));
        return;
      }
      code = it->get<int>();
    }
    call.responder.resolve(nullptr);
    quit(code);
  });
  register_framework_operation("process.restart", [](PageCall& call) {
    varnel::Status status = restart_process();  // returns only on failure
    call.responder.reject(status ? std::string("restart failed") : status.error());
  });
}

}  // namespace

namespace detail {

Runtime& runtime() {
  static Runtime* rt = new Runtime();  // main thread only; lives until the process ends
  return *rt;
}

void dispatch_window_event(const std::string& label, WindowEventKind kind) {
  auto& hook = runtime().setup.window_event;
  if (!hook) return;
  AppHandle handle;
  try {
    hook(handle, WindowEvent{label, kind});
  } catch (const std::exception& e) {
    std::fprintf(stderr, "window-event hook failed: %s\n", e.what());
  }
}

}  // namespace detail

int run_app(AppSetup setup) {
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::fprintf(stderr, "error while starting the desktop: cannot open the display\n");
    return 1;
  }
  detail::start_main_thread();
  detail::Runtime& rt = detail::runtime();
  rt.setup = std::move(setup);
  rt.assets = rt.setup.assets ? rt.setup.assets
                              : std::shared_ptr<const AssetTable>(&packaged_assets(), [](const AssetTable*) {});
  if (rt.setup.before_windows && !rt.setup.before_windows()) {
    detail::stop_accepting_tasks();
    return 0;
  }
  set_default_icon();
  g_set_prgname(rt.setup.context.main_binary_name.c_str());
  g_set_application_name(rt.setup.context.product_name.c_str());

  register_process_operations();
  rt.web_context = webkit_web_context_new();
  g_signal_connect(rt.web_context, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), nullptr);
  detail::register_asset_scheme(rt.web_context);

  for (const auto& options : rt.setup.context.windows) {
    auto window = detail::create_window(options);
    if (!window) {
      std::fprintf(stderr, "error while running %s: %s\n", rt.setup.context.product_name.c_str(),
                   window.error().c_str());
      detail::stop_accepting_tasks();
      return 1;
    }
  }
  GMainLoopPtr loop(g_main_loop_new(nullptr, FALSE));
  g_loop.store(loop.get());
  g_idle_add_full(G_PRIORITY_HIGH, run_setup, nullptr, nullptr);
  if (!g_quit_requested.load()) g_main_loop_run(loop.get());
  detail::stop_accepting_tasks();
  g_loop.store(nullptr);
  return g_exit_code.load();
}

void quit(int exit_code) {
  if (g_quit_requested.exchange(true)) return;
  g_exit_code.store(exit_code);
  if (GMainLoop* loop = g_loop.load()) g_main_loop_quit(loop);
}

bool manage_any(std::type_index type, std::shared_ptr<void> value) {
  std::lock_guard lock(g_state_mutex);
  return g_states.emplace(type, std::move(value)).second;
}

std::shared_ptr<void> state_any(std::type_index type) {
  std::lock_guard lock(g_state_mutex);
  auto it = g_states.find(type);
  return it == g_states.end() ? nullptr : it->second;
}

bool AppHandle::post(Task task) const { return desktop::post(std::move(task)); }

}  // namespace desktop
