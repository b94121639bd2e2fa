// Runs one capture operation of the application library and prints its result as one JSON object, so that the
// end-to-end tests can drive the real code under a private X server.
//
// usage: capture_probe displays | windows | cursor | warp X Y | move DX DY | share-none
//        | freeze DIR [after-rest] | region X Y W H OUT.rgba | ocr FILE.png [CAPACITY] | ocr-region X Y W H [CAPACITY]
//        | ax X Y

#include "kit/logging.h"
#include "native/vnl.h"
#include "src/capture/capture.h"
#include "src/image/output.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using nlohmann::json;

json rect_json(const varnel::Rect& r) { return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }
// Uses the same keys as rect_json although the type differs, so the "windows" answer can hold both
// lists in one shape and a test can compare them entry by entry.
json shim_rect_json(const ShimRect& r) { return {{"x", r.x}, {"y", r.y}, {"width", r.width}, {"height", r.height}}; }

// A path that cannot be opened also gives false, because writing to an unopened stream sets its
// fail state.
bool write_file(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

// Returns the exit code: 0 once the JSON is printed, 1 when a capture or an encoding gave nothing,
// 2 for an unknown command. In the last two cases no JSON comes out. A missing argument makes
// args.at throw, and a malformed number makes std::stod or std::stoll throw; main turns both into
// exit code 2.
int run(const std::vector<std::string>& args) {
  const auto& cmd = args.at(0);
  json out;
  if (cmd == "displays") {
    out["shim"] = json::array();
    for (const auto& d : varnel::active_displays())
      out["shim"].push_back({{"x", d.x},
                             {"y", d.y},
                             {"width", d.width},
                             {"height", d.height},
                             {"scale", d.scale},
                             {"id", d.id},
                             {"reserved", d.reserved}});
    // These ids are worked out from the names, while the "shim" list carries ids as read, so a
    // test can match the two lists.
    out["displays"] = json::array();
    for (const auto& d : varnel::list_displays())
      out["displays"].push_back({{"name", d.name},
                                 {"id", varnel::display_id_from_name(d.name)},
                                 {"x", d.x},
                                 {"y", d.y},
                                 {"width", d.width},
                                 {"height", d.height},
                                 {"scale", d.scale}});
    // The pointer is valid but the stated room is 0, which shows what the shim returns when it may
    // fill nothing.
    ShimDisplay none{};
    out["zeroCapacity"] = vnl_active_displays(&none, 0);
  } else if (cmd == "windows") {
    // The shim is told of 64 slots and its return value bounds the loop below, so that value must
    // not exceed 64. With a zero or negative one the loop does not run and the list stays empty.
    std::vector<ShimRect> buffer(64);
    const auto n = vnl_window_rects(buffer.data(), static_cast<int32_t>(buffer.size()));
    out["shim"] = json::array();
    for (int i = 0; i < n; ++i) out["shim"].push_back(shim_rect_json(buffer[static_cast<std::size_t>(i)]));
    out["pixels"] = json::array();
    for (const auto& r : varnel::list_window_rects()) out["pixels"].push_back(rect_json(r));
    // The buffer can be used again here because its rectangles have already been copied into the
    // JSON.
    out["zeroCapacity"] = vnl_window_rects(buffer.data(), 0);
  } else if (cmd == "cursor") {
    const auto p = varnel::cursor_pixel_position();
    out = p ? json{{"ok", true}, {"x", p->x}, {"y", p->y}} : json{{"ok", false}};
  } else if (cmd == "warp") {
    out["result"] = vnl_warp_cursor(std::stod(args.at(1)), std::stod(args.at(2)));
  } else if (cmd == "move") {
    varnel::snip_move_cursor(std::stod(args.at(1)), std::stod(args.at(2)));
    // Says only that the call came back without throwing; where the cursor ended up has to be
    // asked for with "cursor".
    out["ok"] = true;
  } else if (cmd == "share-none") {
    // The address of a plain int goes in where a window is expected, so the result shows how the
    // shim answers for something that is no window.
    int dummy = 0;
    out["result"] = vnl_window_set_share_none(&dummy);
  } else if (cmd == "freeze") {
    if (args.size() > 2 && args.at(2) == "after-rest") {
      // A capture, its buffer given back as at rest, then the capture the frames come from.
      if (varnel::freeze_displays().empty()) return 1;
      // The order matters. Right after a capture the buffers have not been idle for an hour, so
      // the first call should return false and keptWhileBusy become true; the second accepts any
      // idle time and can then release them. Swapped, the first call would leave nothing for the
      // other to keep.
      out["keptWhileBusy"] = !varnel::release_capture_buffers_if_idle(std::chrono::hours(1));
      out["released"] = varnel::release_capture_buffers_if_idle(std::chrono::seconds(0));
    }
    out["frames"] = json::array();
    int i = 0;
    for (const auto& f : varnel::freeze_displays()) {
      const auto url = f.png ? f.png->data_url() : nullptr;
      if (!url) return 1;
      // The file is made from the decoded data URL, not from the frame directly, so its pixels
      // prove that the URL itself can be read back.
      const auto image = varnel::decode_png_data_url(*url);
      const std::string path = args.at(1) + "/frame-" + std::to_string(i++) + ".png";
      if (!image) return 1;
      const auto png = varnel::encode_png(*image);
      if (!png || !write_file(path, *png)) return 1;
      out["frames"].push_back({{"path", path},
                               {"displayId", f.display_id},
                               {"x", f.x},
                               {"y", f.y},
                               {"width", f.width},
                               {"height", f.height},
                               {"scale", f.scale},
                               {"imageWidth", f.image_width},
                               {"imageHeight", f.image_height},
                               {"prefixOk", url->rfind("data:image/png;base64,", 0) == 0}});
    }
  } else if (cmd == "region") {
    // A region that cannot be captured is a normal answer here, ok false with exit code 0, whereas
    // "ocr-region" ends with 1.
    const auto image = varnel::capture_region(std::stoll(args.at(1)), std::stoll(args.at(2)), std::stoll(args.at(3)),
                                              std::stoll(args.at(4)));
    out["ok"] = image.has_value();
    if (image) {
      // The raw file has no header, so its reader needs these two numbers to find the rows.
      out["width"] = image->width;
      out["height"] = image->height;
      // Raw RGBA, so that transparent padding can be told from black.
      std::ofstream raw(args.at(5), std::ios::binary);
      raw.write(reinterpret_cast<const char*>(image->pixels.data()),
                static_cast<std::streamsize>(image->pixels.size()));
    }
  } else if (cmd == "ocr-region") {
    // The way the text-recognition command feeds the shim: captured pixels encoded as PNG.
    const auto image = varnel::capture_region(std::stoll(args.at(1)), std::stoll(args.at(2)), std::stoll(args.at(3)),
                                              std::stoll(args.at(4)));
    if (!image) return 1;
    const auto png = varnel::encode_png(*image);
    if (!png) return 1;
    const int capacity = args.size() > 5 ? std::stoi(args.at(5)) : 65536;
    // The shim gets the capacity as given, but the buffer has at least one byte so that buffer[0]
    // can be read below. Capacity 0, for example, makes a one-byte buffer of which the shim is
    // told 0.
    std::vector<char> buffer(static_cast<std::size_t>(std::max(capacity, 1)), '\x7f');
    const auto r = vnl_ocr_png(png->data(), static_cast<int32_t>(png->size()), buffer.data(), capacity);
    out["result"] = r;
    // The text is cut by the returned length, not by a terminator; a negative result is a failure
    // and leaves it empty.
    out["text"] = r >= 0 ? std::string(buffer.data(), static_cast<std::size_t>(r)) : std::string();
    // The filler byte still in first place means that the shim wrote nothing at the start of the
    // buffer.
    out["untouched"] = buffer[0] == '\x7f';
  } else if (cmd == "ocr") {
    std::ifstream in(args.at(1), std::ios::binary);
    // A file that cannot be opened gives an empty vector, and the shim is then asked with size 0.
    const std::vector<std::uint8_t> png((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const int capacity = args.size() > 2 ? std::stoi(args.at(2)) : 65536;
    std::vector<char> buffer(static_cast<std::size_t>(std::max(capacity, 1)), '\x7f');
    const auto r = vnl_ocr_png(png.data(), static_cast<int32_t>(png.size()), buffer.data(), capacity);
    out["result"] = r;
    out["text"] = r >= 0 ? std::string(buffer.data(), static_cast<std::size_t>(r)) : std::string();
    out["untouched"] = buffer[0] == '\x7f';
  } else if (cmd == "ax") {
    constexpr int kCapacity = 256;
    std::vector<ShimRect> rects(kCapacity);
    // One flat block of equal slots: the label of element i starts at i * VNL_LABEL_SLOT_BYTES, in
    // step with rects[i].
    std::vector<char> labels(static_cast<std::size_t>(kCapacity) * VNL_LABEL_SLOT_BYTES);
    const auto n =
        vnl_ax_elements_at(std::stod(args.at(1)), std::stod(args.at(2)), rects.data(), labels.data(), kCapacity);
    out["result"] = n;
    out["elements"] = json::array();
    for (int i = 0; i < n; ++i) {
      auto e = shim_rect_json(rects[static_cast<std::size_t>(i)]);
      // Reads up to the first zero byte, so each label has to be terminated within its slot.
      e["label"] = std::string(labels.data() + static_cast<std::size_t>(i) * VNL_LABEL_SLOT_BYTES);
      out["elements"].push_back(e);
    }
  } else {
    std::cerr << "capture_probe: unknown command " << cmd << "\n";
    return 2;
  }
  std::cout << out.dump() << "\n";
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: capture_probe COMMAND [ARGS]\n";
    return 2;
  }
  // The capture code's log events, for the tests that look at them.
  const char* log_dir = std::getenv("CAPTURE_PROBE_LOG_DIR");
  // Logging has to start before run, or the events of the capture would be missed; without the
  // variable it is not started at all.
  if (log_dir != nullptr && !varnel::kit::init_logging(log_dir, varnel::kit::kAppLogFilter)) {
    std::cerr << "capture_probe: logging could not start\n";
    return 2;
  }
  try {
    const int rc = run(std::vector<std::string>(argv + 1, argv + argc));
    // Waits up to two seconds for the log to be written, since the tests read it after this
    // process has ended.
    varnel::kit::flush_logging(std::chrono::seconds(2));
    return rc;
  } catch (const std::exception& e) {
    std::cerr << "capture_probe: " << e.what() << "\n";
    return 2;
  }
}
