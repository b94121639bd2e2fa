// Drives the framework's services for the end-to-end tests. The first argument names the mode; results go to
// standard output as one JSON object per line, and long-running modes print {"event":"ready"} once they serve.

#include "desktop/autostart.h"
#include "desktop/clipboard.h"
#include "desktop/deep_link.h"
#include "desktop/dialogs.h"
#include "desktop/opener.h"
#include "desktop/process.h"
#include "desktop/single_instance.h"
#include "desktop/update_install.h"
#include "src/base/app_identity.h"

#include <gtk/gtk.h>
#include <nlohmann/json.hpp>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

// Last: Xlib defines macros (Status, None) that clash with ordinary names.
#include <gdk/gdkx.h>

namespace {

using nlohmann::json;

void say(const json& line) { std::cout << line.dump(-1, ' ', false, json::error_handler_t::replace) << std::endl; }

std::string cwd() {
  std::vector<char> buf(4096);
  return ::getcwd(buf.data(), buf.size()) != nullptr ? std::string(buf.data()) : std::string();
}

// A test image whose every pixel can be predicted: red runs with x, green with y, blue fixed, alpha opaque.
desktop::ClipboardImage gradient(std::uint32_t w, std::uint32_t h) {
  desktop::ClipboardImage image{w, h, std::vector<std::uint8_t>(std::size_t{w} * h * 4)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &image.rgba[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w > 1 ? w - 1 : 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h > 1 ? h - 1 : 1));
      p[2] = 0x40;
      p[3] = 0xff;
    }
  }
  return image;
}

int fail(const std::string& what) {
  say({{"event", "error"}, {"error", what}});
  return 1;
}

// instance: the single-instance channel. Primary: reports each later launch and serves until killed.
int run_instance(const std::vector<std::string>& args) {
  desktop::SingleInstanceOptions options;
  options.dir = desktop::default_instance_dir(std::string(varnel::kAppIdentifier));
  options.launch = {args, cwd()};
  options.reply_timeout_ms = 15000;  // as the application waits for a running instance that is busy
  auto role = desktop::try_become_primary(options);
  if (std::holds_alternative<desktop::HandedOver>(role)) {
    say({{"event", "handed-over"}});
    return 0;
  }
  if (auto* failed = std::get_if<desktop::HandOverFailed>(&role)) {
    say({{"event", "hand-over-failed"}, {"reason", failed->reason}});
    return 4;
  }
  if (auto* alone = std::get_if<desktop::StandaloneInstance>(&role)) {
    say({{"event", "standalone"}, {"reason", alone->reason}});
    return 3;
  }
  auto& listener = *std::get<desktop::PrimaryInstance>(role).listener;
  desktop::DeepLinks links({"varnel"}, args);
  links.listen([](std::vector<std::string> urls) {
    say({{"event", "deep-link"}, {"payload", desktop::deep_link_payload(urls)}});
  });
  listener.set_refused_handler([](uid_t uid) { say({{"event", "peer-refused"}, {"uid", uid}}); });
  listener.set_handler([&links](desktop::LaunchMessage message) {
    say({{"event", "launch"}, {"args", message.args}, {"cwd", message.cwd}});
    links.handle_launch(message);
    // An update's restart: the new start must find the channel free and become the instance again.
    if (!message.args.empty() && message.args.back() == "please-restart") {
      auto restarted = desktop::restart_process();
      say({{"event", "error"}, {"error", restarted.error()}});
    }
  });
  say({{"event", "ready"}, {"pid", ::getpid()}, {"socket", listener.socket_path()}, {"startUrls", links.start_urls()}});
  GMainLoop* loop = g_main_loop_new(nullptr, FALSE);
  g_main_loop_run(loop);
  g_main_loop_unref(loop);
  return 0;
}

// The most this process ever held in memory (VmHWM), in KiB.
long peak_rss_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

int run_clipboard(const std::string& mode, const std::vector<std::string>& rest) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("no display");
  if (mode == "clipboard-read" || mode == "clipboard-read-image" || mode == "clipboard-read-text") {
    json out{{"event", "read"}};
    // "clipboard-read-image" asks for the image only (some owners answer a text request with their image bytes);
    // "clipboard-read-text" for the text only (an owner whose answer was cut short may not answer again soon).
    if (mode != "clipboard-read-image") {
      if (auto text = desktop::read_clipboard_text()) out["text"] = *text;
    }
    const auto image = mode == "clipboard-read-text" ? std::nullopt : desktop::read_clipboard_image();
    if (image) {
      out["width"] = image->width;
      out["height"] = image->height;
      out["matchesGradient"] = *image == gradient(image->width, image->height);
      out["firstPixel"] = {image->rgba[0], image->rgba[1], image->rgba[2], image->rgba[3]};
    }
    out["peakRssKib"] = peak_rss_kib();
    say(out);
    return 0;
  }
  varnel::Result<void> written;
  if (mode == "clipboard-write-text") {
    written = desktop::write_clipboard_text(rest.at(0));
  } else if (mode == "clipboard-write-image") {
    auto image = gradient(static_cast<std::uint32_t>(std::stoul(rest.at(0))),
                          static_cast<std::uint32_t>(std::stoul(rest.at(1))));
    // Options after the size: "noise" (photo-like content that does not compress, for measuring) and "png FILE".
    const std::vector<std::string> options(rest.begin() + 2, rest.end());
    const auto png_option = std::find(options.begin(), options.end(), "png");
    if (std::find(options.begin(), options.end(), "noise") != options.end()) {
      std::uint32_t state = 12345;
      for (std::size_t i = 0; i < image.rgba.size(); i += 4) {
        state = state * 1664525u + 1013904223u;
        image.rgba[i] = static_cast<std::uint8_t>(state >> 24);
        image.rgba[i + 1] = static_cast<std::uint8_t>(state >> 16);
        image.rgba[i + 2] = static_cast<std::uint8_t>(state >> 8);
      }
    }
    if (png_option != options.end() && png_option + 1 != options.end()) {
      // With a ready encoding, kept in a file for the test to compare the pasted bytes with.
      GdkPixbuf* pixbuf =
          gdk_pixbuf_new_from_data(image.rgba.data(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                   static_cast<int>(image.height), static_cast<int>(image.width) * 4, nullptr, nullptr);
      gchar* buffer = nullptr;
      gsize size = 0;
      const gboolean saved = gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", nullptr, nullptr);
      g_object_unref(pixbuf);
      if (!saved) return fail("cannot encode the test image");
      std::string png(buffer, size);
      g_free(buffer);
      if (!g_file_set_contents((png_option + 1)->c_str(), png.data(), static_cast<gssize>(png.size()), nullptr)) {
        return fail("cannot keep the test image");
      }
      written = desktop::write_clipboard_image(image, std::move(png));
    } else {
      written = desktop::write_clipboard_image(image);
    }
  } else if (mode == "clipboard-clear") {
    written = desktop::clear_clipboard();
  } else {
    return fail("unknown mode " + mode);
  }
  if (!written) return fail(written.error());
  say({{"event", "ready"}});
  gtk_main();
  return 0;
}

// Like the command-line program: hand the content to a serving process and end at once.
int run_serve(const std::string& mode, const std::vector<std::string>& rest) {
  desktop::ClipboardContent content;
  if (mode == "clipboard-serve-text") {
    content = rest.at(0);
  } else {
    content = gradient(static_cast<std::uint32_t>(std::stoul(rest.at(0))),
                       static_cast<std::uint32_t>(std::stoul(rest.at(1))));
  }
  // The name the tests look for among the processes (desktop_services_support.clipboard_servers).
  auto served = desktop::serve_clipboard_detached(content, "test-clipboard-server");
  if (!served) return fail(served.error());
  say({{"event", "served"}});
  return 0;
}

int run_dialog(const std::string& mode, const std::vector<std::string>& rest) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("no display");
  // "parented": the dialog belongs to a window of this program, named by its X11 id as a caller would pass it.
  unsigned long parent_xid = 0;
  if (std::find(rest.begin(), rest.end(), "parented") != rest.end()) {
    GtkWidget* parent = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(parent), "dialog-parent");
    gtk_window_set_default_size(GTK_WINDOW(parent), 300, 200);
    gtk_widget_show_all(parent);
    parent_xid = gdk_x11_window_get_xid(gtk_widget_get_window(parent));
    say({{"event", "parent"}, {"xid", parent_xid}});
  }
  // The dialog is asked for from a worker thread, the way a blocking page command does.
  int code = 0;
  std::thread worker([&] {
    std::optional<std::string> path;
    if (mode == "save-dialog") {
      desktop::SaveDialogOptions options;
      options.start_folder = rest.at(0);
      options.file_name = rest.at(1);
      options.filters = {{"PNG", {"png"}}, {"JPEG", {"jpg", "jpeg"}}};
      options.parent_x11_window = parent_xid;
      path = desktop::save_dialog_blocking(options);
    } else {
      desktop::FolderDialogOptions options;
      if (!rest.empty()) options.start_folder = rest.at(0);
      options.parent_x11_window = parent_xid;
      path = desktop::folder_dialog_blocking(options);
    }
    say({{"event", "chosen"}, {"path", path ? json(*path) : json(nullptr)}});
    g_idle_add(
        [](gpointer) -> gboolean {
          gtk_main_quit();
          return G_SOURCE_REMOVE;
        },
        nullptr);
  });
  gtk_main();
  worker.join();
  return code;
}

int run_open(const std::string& url) {
  if (!gtk_init_check(nullptr, nullptr)) return fail("no display");
  auto opened = desktop::open_url(url);
  say({{"event", "opened"}, {"ok", opened.has_value()}, {"error", opened ? "" : opened.error()}});
  return opened ? 0 : 1;
}

int run_autostart(const std::string& action) {
  auto entry = desktop::default_autostart_entry(std::string(varnel::kAppIdentifier), std::string(varnel::kProductName));
  if (!entry) return fail(entry.error());
  varnel::Result<void> done;
  if (action == "enable") done = desktop::enable_autostart(*entry);
  if (action == "disable") done = desktop::disable_autostart(entry->identifier);
  if (!done) return fail(done.error());
  say({{"event", "autostart"},
       {"enabled", desktop::autostart_enabled(entry->identifier)},
       {"path", desktop::autostart_file_path(entry->identifier)}});
  return 0;
}

int run_register_schemes() {
  auto exe = desktop::installed_executable_path();
  if (!exe) return fail(exe.error());
  auto done = desktop::register_url_schemes({"com.varnel.app", "Varnel", *exe, {"varnel"}});
  if (!done) return fail(done.error());
  say({{"event", "registered"}, {"desktopId", desktop::scheme_handler_desktop_id("com.varnel.app")}});
  return 0;
}

// restart <counter file>: counts its starts in the file and restarts itself until the count reaches 3.
int run_restart(const std::vector<std::string>& rest) {
  const std::string counter = rest.at(0);
  int count = 0;
  if (FILE* f = std::fopen(counter.c_str(), "r")) {
    if (std::fscanf(f, "%d", &count) != 1) count = 0;
    std::fclose(f);
  }
  ++count;
  if (FILE* f = std::fopen(counter.c_str(), "w")) {
    std::fprintf(f, "%d", count);
    std::fclose(f);
  }
  const auto args = desktop::process_arguments();
  say({{"event", "start"}, {"count", count}, {"pid", ::getpid()}, {"args", args ? *args : std::vector<std::string>{}}});
  if (count >= 3) return 0;
  auto restarted = desktop::restart_process();
  return fail(restarted.error());
}

// install-update <prefix> <package.tar>: installs an update package (its signature is the updater's, tested apart)
// over the installed files under the prefix, as the updater does after the download.
int run_install_update(const std::vector<std::string>& rest) {
  gchar* data = nullptr;
  gsize size = 0;
  if (!g_file_get_contents(rest.at(1).c_str(), &data, &size, nullptr)) return fail("cannot read " + rest.at(1));
  const std::vector<std::uint8_t> archive(data, data + size);
  g_free(data);
  const std::vector<std::string> expected(varnel::kInstalledFiles.begin(), varnel::kInstalledFiles.end());
  auto files = desktop::read_update_package(archive, expected);
  if (!files) return fail(files.error());
  if (auto installed = desktop::install_files(rest.at(0), *files); !installed) return fail(installed.error());
  say({{"event", "installed"}, {"files", expected}});
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (auto served = desktop::run_clipboard_server_if_requested()) return *served;
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() < 2) return fail("usage: desktop_services_host MODE ...");
  const std::string mode = args[1];
  const std::vector<std::string> rest(args.begin() + 2, args.end());
  if (mode == "instance") return run_instance(args);
  if (mode.rfind("clipboard-serve-", 0) == 0) return run_serve(mode, rest);
  if (mode.rfind("clipboard-", 0) == 0) return run_clipboard(mode, rest);
  if (mode == "save-dialog" || mode == "folder-dialog") return run_dialog(mode, rest);
  if (mode == "open-url") return run_open(rest.at(0));
  if (mode == "autostart") return run_autostart(rest.at(0));
  if (mode == "register-schemes") return run_register_schemes();
  if (mode == "restart") return run_restart(rest);
  if (mode == "install-update") return run_install_update(rest);
  return fail("unknown mode " + mode);
}
