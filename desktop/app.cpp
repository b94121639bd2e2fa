#include "desktop/app.h"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <filesystem>
#include <map>
#include <mutex>
#include <vector>

#include "desktop/compositor.h"
#include "desktop/dialog_owner.h"
#include "desktop/glib_ptr.h"
#include "desktop/internal.h"
#include "desktop/main_thread.h"
#include "desktop/process.h"
#include "desktop/updater.h"

namespace desktop {
namespace {

std::atomic<GMainLoop*> g_loop{nullptr};
std::atomic<bool> g_quit_requested{false};
std::atomic<int> g_exit_code{0};

std::mutex g_state_mutex;
std::map<std::type_index, std::shared_ptr<void>> g_states;

// The web-process extension that carries the page bridge: the installed copy (found from where this program is
// installed, "<prefix>/bin"), else the build tree.
std::string web_extension_dir() {
  namespace fs = std::filesystem;
  if (auto exe = installed_executable_path()) {
    if (auto prefix = install_prefix_of(*exe)) {
      const fs::path installed = fs::path(*prefix) / VARNEL_WEB_EXTENSION_INSTALL_DIR;
      std::error_code ec;
      if (fs::exists(installed / "varnel_web_extension.so", ec)) return installed.string();
    }
  }
  return VARNEL_WEB_EXTENSION_BUILD_DIR;
}

void on_initialize_extensions(WebKitWebContext* context, gpointer) {
  std::string dir = web_extension_dir();
  webkit_web_context_set_web_extensions_directory(context, dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(
      context, g_variant_new_string(detail::runtime().page_origin.c_str()));
}

// Marks a view whose web process ended; new views are never started beside it.
constexpr char kDeadProcessKey[] = "varnel-web-process-dead";

bool process_dead(WebKitWebView* view) { return g_object_get_data(G_OBJECT(view), kDeadProcessKey) != nullptr; }

// A live view whose web process runs, for new views to share that process; null before the first window.
WebKitWebView* process_anchor() {
  for (const auto& [id, w] : detail::runtime().windows) {
    if (w->view != nullptr && !w->destroyed && w->options.share_web_process && !process_dead(w->view)) return w->view;
  }
  return nullptr;
}

const char* termination_text(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      return "crashed";
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return "exceeded its memory limit";
    case WEBKIT_WEB_PROCESS_TERMINATED_BY_API:
      return "ended by the program";
  }
  return "ended";
}

bool g_recovery_pending = false;  // main thread only

gboolean recover_views(gpointer) {
  g_recovery_pending = false;
  std::vector<std::shared_ptr<detail::WindowImpl>> windows;
  for (const auto& [id, w] : detail::runtime().windows) windows.push_back(w);
  for (const auto& w : windows) {
    if (!w->destroyed && w->options.reload_after_crash && process_dead(w->view)) detail::replace_web_view(*w);
  }
  return G_SOURCE_REMOVE;
}

// One process serves every view, so its end takes every page down at once. A reloaded view would start a process
// of its own; new views instead join one new process together. They are built once every view has heard of the
// end (all hear it in the same dispatch).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  const char* uri = webkit_web_view_get_uri(view);
  std::fprintf(stderr, "the web process of %s %s\n", uri != nullptr ? uri : "a page", termination_text(reason));
  g_object_set_data(G_OBJECT(view), kDeadProcessKey, GINT_TO_POINTER(1));
  if (g_recovery_pending) return;
  g_recovery_pending = true;
  g_idle_add(recover_views, nullptr);
}

// window.print(): the page's process waits for the answer of its print request, and WebKit's own answer runs the
// print dialog in a nested loop inside that request, so the page stays held for as long as the dialog is open.
// The request is answered at once here and the dialog runs afterwards from the main loop, on a print operation
// of its own (the one the signal hands over is made for the held page).
gboolean on_dom_print(WebKitWebView* view, WebKitPrintOperation*, gpointer) {
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* target = static_cast<WebKitWebView*>(data);
        GObjectPtr<WebKitPrintOperation> operation(webkit_print_operation_new(target));
        // The dialog's parent is chosen when it is realised (the window that owns the program's dialogs).
        if (webkit_print_operation_run_dialog(operation.get(), nullptr) == WEBKIT_PRINT_OPERATION_RESPONSE_PRINT) {
          // The pages are drawn after the dialog: the operation lives until it has finished (or failed).
          g_signal_connect(operation.release(), "finished", G_CALLBACK(g_object_unref), nullptr);
        }
        return G_SOURCE_REMOVE;
      },
      g_object_ref(view), g_object_unref);
  return TRUE;
}

// The web process's memory watch: above the conservative share of the limit it drops caches, above the strict
// share it also collects garbage at once. Each check reads the process's whole memory map (about 15 ms), so it
// runs once a minute: every 10 s cost 0.15% of a core at rest. It is the safety net; after the start and after
// each capture session the program asks for the release itself (release_web_memory).
constexpr guint kWebMemoryLimitMb = 256;
constexpr double kConservativeShare = 0.3;
constexpr double kStrictShare = 0.5;
constexpr double kMemoryPollSeconds = 60;
// The start's pages have loaded and settled by then.
constexpr guint kReleaseAfterStartSeconds = 5;

WebKitWebContext* new_web_context() {
  WebKitMemoryPressureSettings* memory = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(memory, kWebMemoryLimitMb);
  webkit_memory_pressure_settings_set_conservative_threshold(memory, kConservativeShare);
  webkit_memory_pressure_settings_set_strict_threshold(memory, kStrictShare);
  webkit_memory_pressure_settings_set_poll_interval(memory, kMemoryPollSeconds);
  // Every page comes from the one packaged origin, so no navigation ever needs a process of its own.
  auto* context = WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", memory,
                                                  "process-swap-on-cross-site-navigation-enabled", FALSE, nullptr));
  webkit_memory_pressure_settings_free(memory);
  return context;
}

constexpr const char* kEglVendorsVariable = "__EGL_VENDOR_LIBRARY_FILENAMES";

// Without a compositor every view takes the plain paint path, which needs no GL in this process (the web process
// draws with its own). A GL driver loaded here anyway costs 15-20 MiB at rest (the software one maps LLVM), so
// GDK's GL is turned off before the display opens, and EGL (glvnd) finds no vendor while WebKit sets up this
// process; the vendor list is given back before the first web process starts. True when GL was kept out. A user's
// own setting of either variable is left alone.
bool keep_gl_out_of_this_process() {
  if (std::getenv("GDK_GL") != nullptr || std::getenv(kEglVendorsVariable) != nullptr || compositor_running())
    return false;
  setenv("GDK_GL", "disable", 1);
  setenv(kEglVendorsVariable, "/dev/null", 1);
  return true;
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
  g_timeout_add_seconds(
      kReleaseAfterStartSeconds,
      [](gpointer) {
        release_web_memory();
        return G_SOURCE_REMOVE;
      },
      nullptr);
  return G_SOURCE_REMOVE;
}

// The updater's settings from the packaged context; the installed files live under this program's install prefix.
UpdaterConfig updater_config(const PackagedContext& context) {
  UpdaterConfig config;
  config.endpoint = context.update_endpoint;
  config.public_key_base64 = context.update_public_key;
  config.current_version = context.version;
  config.package_stem = context.update_package_stem;
  config.files = context.update_files;
  if (auto exe = installed_executable_path()) config.install_prefix = install_prefix_of(*exe).value_or("");
  return config;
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

// The packaged pages' context: memory limits, the web extension and the asset scheme.
WebKitWebContext* new_app_web_context() {
  WebKitWebContext* context = new_web_context();
  g_signal_connect(context, "initialize-web-extensions", G_CALLBACK(on_initialize_extensions), nullptr);
  register_asset_scheme(context);
  return context;
}

// A view that must not share its process (the print window, whose print dialog holds its process) is made in a
// context of its own: in the shared context, WebKit may place a later view without a living relative in the same
// process, and a capture's overlay would then stall behind the dialog.
WebKitWebContext* isolated_web_context() {
  Runtime& rt = runtime();
  if (rt.isolated_web_context == nullptr) rt.isolated_web_context = new_app_web_context();
  return rt.isolated_web_context;
}

WebKitWebView* new_web_view(WebKitUserContentManager* content, WebKitSettings* settings, bool share) {
  GObjectPtr<WebKitSettings> own;
  if (settings == nullptr) {
    own.reset(webkit_settings_new());
    settings = own.get();
    // The paint path the window code picks for this screen, from the start: a view whose policy changes after
    // its page exists in the running web process keeps a viewport of no size until it is shown, and a hidden
    // page (an overlay before its reveal) would lay itself out in it.
    const bool composited = !runtime().plain_paint_only && gdk_screen_is_composited(gdk_screen_get_default()) != FALSE;
    webkit_settings_set_hardware_acceleration_policy(
        settings, composited ? WEBKIT_HARDWARE_ACCELERATION_POLICY_ALWAYS : WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  WebKitWebView* anchor = share ? process_anchor() : nullptr;
  // A related view joins its relative's web process (and network session) instead of starting one of its own.
  auto* view = anchor != nullptr
                   ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", anchor, "user-content-manager",
                                                  content, "settings", settings, nullptr))
                   : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context",
                                                  share ? runtime().web_context : isolated_web_context(),
                                                  "user-content-manager", content, "settings", settings, nullptr));
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  g_signal_connect(view, "print", G_CALLBACK(on_dom_print), nullptr);
  return view;
}

void send_release_memory(WebMemoryRelease how) {
  if (process_anchor() == nullptr) return;
  // The memory cache still holds what the closed pages loaded, among it a capture's decoded frozen screen (31 MiB
  // at 4K), which no later page asks for again: it goes first, then the collection and the trim.
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(runtime().web_context);
  webkit_website_data_manager_clear(
      data, WEBKIT_WEBSITE_DATA_MEMORY_CACHE, 0, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer pressure) {
        // A failed clear only leaves the cache as it was; the collection and the trim still help.
        (void)webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(source), result, nullptr);
        // The heap is the process's: one page hears it for all.
        WebKitWebView* view = process_anchor();
        if (view == nullptr) return;
        webkit_web_view_send_message_to_page(
            view,
            webkit_user_message_new("varnel.release-memory",
                                    g_variant_new("(b)", GPOINTER_TO_INT(pressure) != 0 ? TRUE : FALSE)),
            nullptr, nullptr, nullptr);
      },
      GINT_TO_POINTER(how == WebMemoryRelease::AsUnderPressure ? 1 : 0));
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

void release_web_memory(WebMemoryRelease how) {
  if (is_main_thread()) {
    detail::send_release_memory(how);
    return;
  }
  (void)post([how] { detail::send_release_memory(how); });
}

int run_app(AppSetup setup) {
  if (setup.context.page_scheme.empty()) {
    std::fprintf(stderr, "error while starting the desktop: the packaged context names no page scheme\n");
    return 1;
  }
  const bool gl_kept_out = keep_gl_out_of_this_process();
  if (gtk_init_check(nullptr, nullptr) == FALSE) {
    std::fprintf(stderr, "error while starting the desktop: cannot open the display\n");
    return 1;
  }
  detail::start_main_thread();
  detail::install_dialog_adoption();
  detail::Runtime& rt = detail::runtime();
  rt.setup = std::move(setup);
  rt.page_origin = page_origin(rt.setup.context.page_scheme);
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
  register_updater_operations(updater_config(rt.setup.context));
  rt.web_context = detail::new_app_web_context();
  if (gl_kept_out) {
    unsetenv(kEglVendorsVariable);  // the web processes draw with EGL
    rt.plain_paint_only = true;
  }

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
