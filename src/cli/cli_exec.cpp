/*
 * Turns the command-line arguments into an exit code by checking and parsing them and then
 * choosing where the command runs. A command that needs the GUI's libraries goes to the delegate
 * port if one is set; without it, pin, unpin and login end in run_app, and the remaining commands
 * run here through cli_exec. A snip picks a display, cuts the region to the screen, writes the
 * file, serves the clipboard and finally prints a JSON report. Results go to the ports' output
 * stream and failure messages to their error stream.
 */
#include "src/cli/cli_exec.h"

#include <ctime>
#include <filesystem>
#include <memory>

#include <nlohmann/json.hpp>

#include "kit/atomic_file.h"
#include "kit/utf8.h"
#include "native/screen_grab.h"
#include "src/base/config.h"
#include "src/base/paths.h"
#include "src/image/codecs.h"
#include "src/image/pixel_convert.h"
#include "src/capture/screen_png.h"
#include "src/base/settings.h"
#include "src/cli/cli_settings.h"
#include "src/cli/cli_snip.h"
#include "src/capture/capture.h"

namespace varnel {
namespace {

using json = nlohmann::json;

// None when the directory cannot be determined, for example because it was deleted; the error code
// overload keeps that from throwing.
std::optional<std::filesystem::path> working_directory() {
  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    return std::nullopt;
  }
  return cwd;
}

// Gives back the exit code 1, so a caller can report and leave in one return statement.
int fail_with(const CliPorts& ports, std::string_view message) {
  *ports.err << message << '\n';
  return 1;
}

int exec_snip(const SnipCli& snip, const CliPorts& ports) {
  const std::vector<DisplayInfo> displays = list_displays();
  const std::optional<std::size_t> chosen = cli::choose_snip_display(displays, snip.rect);
  const std::optional<native::ScreenSize> screen = native::ScreenGrabber::shared().screen_size();
  // Both must be known before going on: the index selects the display, and the screen size bounds
  // the region below.
  if (!chosen || !screen) {
    return fail_with(ports, "snip 失败: 无法捕获屏幕");
  }
  std::optional<Rect> region = cli::snip_region(displays[*chosen], snip.rect);
  if (region) {
    // The grab and the report both use the cut region, so the image can be smaller than requested:
    // columns 1900 to 2000 on a screen 1920 wide leave 20. With nothing left, the command fails.
    region = intersect(*region, Rect{0, 0, screen->width, screen->height});
  }
  if (!region) {
    return fail_with(ports, "snip 失败: 区域超出屏幕");
  }
  const cli::SnipTarget target = cli::snip_target(snip);
  // Refused before any pixels are grabbed or a file is opened.
  if (target.refused) {
    return fail_with(ports, "snip: --out 与 --clipboard 至少给一个");
  }

  std::string saved;
  // A JPEG goes through the encoder below, and the clipboard needs the whole image in memory, so
  // neither can use the strip path.
  const bool streamed = target.file && !cli::wants_jpeg(snip.format) && !snip.clipboard;
  if (streamed) {
    // A PNG file alone is grabbed strip by strip straight into the compressors, whose output goes to the file as
    // it comes.
    kit::OutputFile file(*target.file);
    // Starts as ok, so a grab that fails before its first output is not reported as a file error.
    Status written = ok();
    const Status grabbed =
        grab_screen_png_to(static_cast<std::int32_t>(region->x), static_cast<std::int32_t>(region->y),
                           static_cast<std::int32_t>(region->width), static_cast<std::int32_t>(region->height),
                           [&](std::span<const std::string_view> parts) {
                             // Keeps the file's own error for the message below and hands the grab
                             // only success or failure.
                             written = file.write(parts);
                             return static_cast<bool>(written);
                           });
    // Tested before `grabbed`, because a refused write can fail the grab as well and the file's
    // message names the real cause.
    if (!written) return fail_with(ports, "snip 失败: 写文件 " + *target.file + ": " + written.error());
    if (!grabbed) return fail_with(ports, "snip 失败: 无法捕获屏幕");
    // Reached only after the grab and all writes succeeded; the earlier returns leave the file
    // uncommitted.
    if (const Status committed = file.commit(); !committed) {
      return fail_with(ports, "snip 失败: 写文件 " + *target.file + ": " + committed.error());
    }
    saved = cli::saved_path(*target.file, working_directory());
  }

  // The outer optional tells whether the encoder ran at all, the inner result whether it
  // succeeded.
  std::optional<Result<std::vector<std::uint8_t>>> encoded;
  RgbaImage clip;
  // Otherwise the pixels are encoded while the grabber still holds them: no copy of the frame unless the
  // clipboard needs one.
  const bool grabbed =
      streamed ||
      native::ScreenGrabber::shared().grab(
          static_cast<std::int32_t>(region->x), static_cast<std::int32_t>(region->y),
          static_cast<std::int32_t>(region->width), static_cast<std::int32_t>(region->height),
          [&](const native::GrabbedPixels& pixels) {
            const PixelView view{pixels.data, pixels.width, pixels.height, pixels.stride, PixelLayout::Bgrx};
            if (target.file) {
              // An exception from the encoder becomes a failed result here, so it does not travel
              // out through the grabber that is calling this function.
              try {
                encoded = encode_image_file(view, cli::wants_jpeg(snip.format) ? ImageFormat::Jpeg : ImageFormat::Png,
                                            snip.quality.value_or(90));
              } catch (const std::exception& e) {
                encoded = fail(e.what());
              }
            }
            if (snip.clipboard) {
              clip.width = static_cast<std::uint32_t>(pixels.width);
              clip.height = static_cast<std::uint32_t>(pixels.height);
              // The copy is packed without row padding, whatever stride the grabber uses: 100 by
              // 50 pixels take 20000 bytes in rows of 400. Widening the width first keeps the
              // product in size_t.
              clip.pixels.resize(std::size_t{clip.width} * clip.height * 4);
              bgrx_to_rgba(view, clip.pixels.data(), std::size_t{clip.width} * 4);
            }
          });
  if (!grabbed) {
    return fail_with(ports, "snip 失败: 无法捕获屏幕");
  }

  if (target.file && !streamed) {
    // Both levels are checked before the double dereference below.
    if (!encoded || !*encoded) {
      return fail_with(ports, "snip 失败: 编码失败");
    }
    const std::vector<std::uint8_t>& bytes = **encoded;
    const Status written = kit::write_output_file(
        *target.file, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
    if (!written) {
      return fail_with(ports, "snip 失败: 写文件 " + *target.file + ": " + written.error());
    }
    saved = cli::saved_path(*target.file, working_directory());
  }
  if (snip.clipboard) {
    // A file requested together with the clipboard is already written at this point, so a
    // clipboard failure gives exit code 1 but leaves the file in place.
    if (const Status opened = ports.open_clipboard(); !opened) {
      return fail_with(ports, "snip 失败: 打开剪贴板: " + opened.error());
    }
    const Status served = ports.serve_clipboard_image(clip);
    if (!served) {
      return fail_with(ports, "snip 失败: 写剪贴板: " + served.error());
    }
  }
  // This JSON type keeps insertion order, so the keys are added alphabetically by hand. `saved`
  // stays empty for a clipboard-only snip. Bytes that are not valid UTF-8, which the working
  // directory may bring into the path, are replaced when printing instead of throwing.
  nlohmann::ordered_json report;
  report["clipboard"] = snip.clipboard;
  report["height"] = region->height;
  report["ok"] = true;
  report["saved"] = saved;
  report["width"] = region->width;
  *ports.out << report.dump(-1, ' ', false, json::error_handler_t::replace) << '\n';
  return 0;
}

int exec_settings_set(const SettingsSetCli& set, const CliPorts& ports) {
  const std::shared_ptr<AppState> state = load_config();
  // The key is applied to a full copy of the current settings, and a rejected key or value returns
  // before anything is stored. What is printed afterwards is the settings the store reports, not
  // this candidate.
  Result<json> candidate = cli::apply_setting(settings_to_value(settings_snapshot(*state)), set.key, set.value);
  if (!candidate) {
    return fail_with(ports, candidate.error());
  }
  const StoreOutcome stored = store_settings(*state, *candidate);
  if (!stored.written) {
    return fail_with(ports, "settings set 失败: " + stored.written.error());
  }
  *ports.out << settings_pretty_json(stored.settings) << '\n';
  return 0;
}

int exec_auth(const AuthCli& auth, const CliPorts& ports) {
  if (auth.action == "status") {
    const nlohmann::ordered_json view = ports.account_status();
    *ports.out << view.dump(2) << '\n';
    return 0;
  }
  if (auth.action == "logout") {
    // True selects the "not signed in" message and false the "cleared" one, matching
    // clear_account_session, where true means there was no session.
    const Result<bool> cleared = ports.clear_account();
    if (!cleared) {
      return fail_with(ports, "auth logout 失败: " + cleared.error());
    }
    *ports.out << (*cleared ? "未登录。" : "已清除本地登录态。") << '\n';
    return 0;
  }
  // cli_main sends login to run_app, so login arrives here only when cli_exec is called directly.
  return fail_with(ports, "auth 未知动作: " + auth.action + "(支持 status | login | logout)");
}

}  // namespace

// cli_main asks this to decide on delegation. A snip to a file alone answers false and stays in
// the light process.
bool needs_gui_libraries(const CliCommand& command) {
  if (const auto* snip = std::get_if<SnipCli>(&command)) {
    return snip->clipboard;
  }
  if (const auto* auth = std::get_if<AuthCli>(&command)) {
    return auth->action == "login";
  }
  return std::holds_alternative<PinCli>(command) || std::holds_alternative<UnpinAllCli>(command);
}

int cli_exec(const CliCommand& command, const CliPorts& ports) {
  if (std::holds_alternative<HelpCli>(command)) {
    *ports.out << CLI_USAGE << '\n';
    return 0;
  }
  if (const auto* snip = std::get_if<SnipCli>(&command)) {
    return exec_snip(*snip, ports);
  }
  if (std::holds_alternative<SettingsGetCli>(command)) {
    // Loading the configuration may throw; the exception becomes a message and exit code 1.
    try {
      *ports.out << settings_pretty_json(settings_snapshot(*load_config())) << '\n';
    } catch (const std::exception& e) {
      return fail_with(ports, std::string("settings get 失败: ") + e.what());
    }
    return 0;
  }
  if (const auto* set = std::get_if<SettingsSetCli>(&command)) {
    return exec_settings_set(*set, ports);
  }
  if (const auto* auth = std::get_if<AuthCli>(&command)) {
    return exec_auth(*auth, ports);
  }
  return 0;  // pin and unpin go to the running instance from cli_main
}

int cli_main(std::span<const std::string> args, const CliPorts& ports) {
  // The program name is checked too, and this comes before parsing so that later steps handle
  // valid text only.
  for (const std::string& arg : args) {
    if (!kit::is_valid_utf8(arg)) {
      *ports.err << "参数错误: 参数不是有效的 UTF-8\n用 varnel help 查看用法。\n";
      return 2;
    }
  }
  const CliParse parsed = parse_cli(args);
  // Prints the same usage as help, but with exit code 2, so scripts can tell a missing command
  // from a request for help.
  if (std::holds_alternative<CliNoCommand>(parsed)) {
    *ports.out << CLI_USAGE << '\n';
    return 2;
  }
  if (const auto* error = std::get_if<CliError>(&parsed)) {
    *ports.err << "参数错误: " << error->message << "\n用 varnel help 查看用法。\n";
    return 2;
  }
  // std::get throws if the variant holds another alternative, so the two cases above have to
  // return first.
  const CliCommand& command = std::get<CliCommand>(parsed);
  // The unparsed arguments are passed on and parsed again by the other process. The GUI's ports
  // leave `delegate` empty, so the command is carried out there and not handed on again.
  if (ports.delegate && needs_gui_libraries(command)) {
    return ports.delegate(args);
  }
  if (const auto* pin = std::get_if<PinCli>(&command)) {
    // The image is put on the clipboard before the application is started or contacted. Decoding
    // comes first, so an unreadable file fails without touching the clipboard; without a path the
    // launch goes straight on.
    if (pin->path) {
      const Result<RgbaImage> image = ports.decode_image(*pin->path);
      if (!image) {
        return fail_with(ports, "无法读取图片:" + *pin->path + ": " + image.error());
      }
      if (const Status opened = ports.open_clipboard(); !opened) {
        return fail_with(ports, "pin 失败: 打开剪贴板: " + opened.error());
      }
      const Status served = ports.serve_clipboard_image(*image);
      if (!served) {
        return fail_with(ports, "pin 失败: 写剪贴板: " + served.error());
      }
    }
    return ports.run_app();
  }
  if (std::holds_alternative<UnpinAllCli>(command)) {
    return ports.run_app();
  }
  if (const auto* auth = std::get_if<AuthCli>(&command); auth && auth->action == "login") {
    return ports.run_app();
  }
  return cli_exec(command, ports);
}

}  // namespace varnel
