// Test host of the overlay page: the packaged /overlay/index.html in one undecorated window at the top-left
// corner, sized to the frozen screen, with the snip commands answered by a stand-in. snip_get_frozen answers
// the JSON file named by OVERLAY_HOST_FROZEN; every command goes to standard output as one JSON line, long
// texts (data URLs) written to numbered files in OVERLAY_HOST_OUT and replaced by their path. A finish
// (copy or cancel) ends the program. OVERLAY_HOST_INIT_SCRIPT names a script file run before the page's own
// (the frame-time benchmark wraps requestAnimationFrame with it).
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "desktop/app.h"
#include "desktop/window.h"
#include "src/app/packaged_context.h"

namespace {

std::string env_or(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Replaces every string longer than 4 KiB by the path of a file holding it.
void spill_long_texts(nlohmann::json& value, const std::string& dir, int& counter) {
  if (value.is_string()) {
    const auto& text = value.get_ref<const std::string&>();
    if (text.size() <= 4096) return;
    const std::string path = dir + "/payload-" + std::to_string(++counter) + ".txt";
    std::ofstream(path, std::ios::binary) << text;
    value = "file:" + path;
  } else if (value.is_structured()) {
    for (auto& item : value) spill_long_texts(item, dir, counter);
  }
}

}  // namespace

int main() {
  const std::string frozen_path = env_or("OVERLAY_HOST_FROZEN", "");
  const std::string out_dir = env_or("OVERLAY_HOST_OUT", "/tmp");
  if (frozen_path.empty()) {
    std::cerr << "overlay_stage_host: OVERLAY_HOST_FROZEN is not set\n";
    return 2;
  }
  const std::string frozen_text = read_file(frozen_path);
  const auto frozen = nlohmann::json::parse(frozen_text, nullptr, false);
  if (frozen.is_discarded() || !frozen.contains("physical")) {
    std::cerr << "overlay_stage_host: bad frozen screen file\n";
    return 2;
  }
  const double width = frozen["physical"].value("width", 1920.0);
  const double height = frozen["physical"].value("height", 1080.0);

  desktop::AppSetup setup;
  setup.context = varnel::packaged_context();
  setup.context.windows.clear();
  setup.access.allow_prefix(
      "overlay-",
      {"snip_get_frozen", "snip_overlay_ready", "snip_renderer_heartbeat", "snip_debug_event", "snip_finish_copy",
       "snip_finish_cancel", "snip_copy_color", "snip_move_cursor", "snip_save_image", "snip_print_image",
       "snip_scan_qrcode", "snip_ocr_text", "snip_scroll_start", "snip_list_automation_elements"});
  int counter = 0;
  setup.command_handler = [&](desktop::PageCall& call) {
    if (call.command == "snip_get_frozen") {
      call.responder.resolve_json_text(frozen_text);
    } else {
      call.responder.resolve(nullptr);
    }
    nlohmann::json line = {{"command", call.command}, {"args", call.args}};
    spill_long_texts(line, out_dir, counter);
    if (call.bytes) {
      // The pixels an output sent beside its arguments, as they arrived.
      const std::string path = out_dir + "/bytes-" + std::to_string(++counter) + ".rgba";
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(call.bytes->data()), static_cast<std::streamsize>(call.bytes->size()));
      line["bytes"] = path;
    }
    std::cout << line.dump() << std::endl;
    if (call.command == "snip_finish_copy" || call.command == "snip_finish_cancel") desktop::quit(0);
    return true;
  };
  const std::string init_path = env_or("OVERLAY_HOST_INIT_SCRIPT", "");
  const std::string init_script = init_path.empty() ? std::string() : read_file(init_path);
  setup.setup = [width, height, init_script](desktop::AppHandle&) -> varnel::Status {
    desktop::WindowBuilder builder("overlay-1", "/overlay/index.html?displayId=1");
    builder.title("Varnel Overlay").position(0, 0).inner_size(width, height).decorations(false).focused(true);
    if (!init_script.empty()) builder.initialization_script(init_script);
    auto window = builder.build();
    if (!window) return varnel::fail(window.error());
    return varnel::ok();
  };
  return desktop::run_app(std::move(setup));
}
