/*
 * Saves the image of a snip session as a file and ends the session once the file is written. The
 * save first marks the session, then picks a path, has the image encoded and written, offers the
 * bytes for upload and finishes the session, in that order. The session and the surroundings come
 * in through SaveSession and SaveSeams, so the same steps run on the application's real session or
 * on substitutes. A step that fails returns an unsaved outcome, and the mark is cleared on the way
 * out.
 */
#include "src/snip/snip_save.h"

#include <system_error>
#include <utility>

#include "desktop/app.h"
#include "kit/logging.h"
#include "src/base/config.h"
#include "src/base/window_labels.h"
#include "src/image/codecs.h"
#include "src/snip/snip_ports.h"

namespace varnel {
namespace {

constexpr std::string_view kTarget = "varnel_app_lib::snip_commands";

// Clears the session's save mark however the save ends.
class SaveMark {
 public:
  explicit SaveMark(SaveSession& session) : m_session(session) {}
  ~SaveMark() { m_session.end_save(); }
  SaveMark(const SaveMark&) = delete;
  SaveMark& operator=(const SaveMark&) = delete;

 private:
  SaveSession& m_session;
};

// Where the bytes go and whether an existing file there may be replaced.
struct Target {
  std::filesystem::path path;
  bool replace = false;
};

// Picks the path in order of precedence: a fixed save folder, then the dialog for every mode but
// "quick", then the quick-save template. None means the save ends without a file.
std::optional<Target> choose_target(const SaveImageRequest& request, const std::vector<std::string>& labels,
                                    const SaveSeams& seams) {
  const std::string name = default_save_name(seams.output.naming_template, local_timestamp(seams.now));
  const bool quick = request.mode == "quick";
  if (const auto& dir = seams.save_folder) {
    // An empty folder name ends the save; it does not fall back to the dialog or the template.
    if (dir->empty()) return std::nullopt;
    std::error_code ignored;
    // The error is dropped here because a folder that could not be made shows up as a failed write
    // later.
    std::filesystem::create_directories(*dir, ignored);
    // Trailing separators go before one is added: "/tmp/out//" becomes "/tmp/out" and a quick save
    // lands in "/tmp/out/quick-" plus the name. A bare "/" shrinks to nothing and the added slash
    // restores it.
    std::string base = *dir;
    while (!base.empty() && (base.back() == '/' || base.back() == '\\')) base.pop_back();
    // No one confirms a replace there, so neither kind of save replaces a file.
    return Target{base + "/" + (quick ? "quick-" : "dialog-") + name, false};
  }
  if (!quick) {
    SaveDialogRequest dialog{labels, std::nullopt, name};
    if (const auto desktop = paths::home_desktop_dir(*seams.env)) {
      std::error_code ec;
      // The error-code form does not throw; a missing or unreadable desktop just leaves the start
      // folder unset.
      if (std::filesystem::is_directory(*desktop, ec)) dialog.start_folder = desktop->string();
    }
    if (!seams.ask_path) return std::nullopt;
    const auto chosen = seams.ask_path(dialog);
    if (!chosen || chosen->empty()) return std::nullopt;
    // The dialog asked the user before an existing file is replaced.
    return Target{*chosen, true};
  }
  auto path = resolve_quick_save_path(seams.output.quick_save_path, paths::user_home(*seams.env),
                                      quick_save_desktop_dir(*seams.env), seams.now);
  if (!path) {
    VARNEL_ERROR(kTarget, "save image write failed", kit::field("err", path.error()), kit::field("path", ""));
    return std::nullopt;
  }
  return Target{*path, false};
}

// The real session: its flags and windows through the session's accessors.
class HolderSession final : public SaveSession {
 public:
  explicit HolderSession(const SnipStateHolder& holder) : m_holder(holder) {}
  bool begin_save() override { return snip_try_begin_save(m_holder); }
  std::optional<std::vector<std::string>> overlay_labels() override { return snip_active_overlay_labels(m_holder); }
  void end_save() override { clear_snip_dialog_flag(m_holder); }
  // The status is dropped: the file is already written, so the save is answered as saved either
  // way.
  void finish_saved(SnipFinishSaved saved) override { (void)snip_finish(m_holder, std::move(saved)); }

 private:
  const SnipStateHolder& m_holder;
};

// The session's own windows parent the dialog; a scrolling capture hides the overlays, so its save belongs to the
// visible HUD.
std::optional<std::string> ask_with_dialog(const SaveDialogRequest& request) {
  // Works on a copy because the request is const; the HUD's label goes after those of the
  // overlays.
  SaveDialogRequest asked = request;
  asked.parent_labels.emplace_back(kScrollHudLabel);
  return ask_image_save_path(asked);
}

}  // namespace

nlohmann::ordered_json save_outcome_json(const SaveOutcome& outcome) {
  nlohmann::ordered_json answer;
  answer["saved"] = outcome.saved;
  if (outcome.saved) {
    answer["path"] = outcome.path;
    answer["format"] = outcome.format;
    answer["width"] = outcome.width;
    answer["height"] = outcome.height;
  }
  return answer;
}

SaveOutcome save_snip_image_with(SaveSession& session, const SaveImageRequest& request, const Image& image,
                                 const SaveSeams& seams) {
  // Every way a save ends without a file is logged: a capture is never lost without a trace.
  if (!session.begin_save()) {
    VARNEL_ERROR(kTarget, "save image failed", kit::field("err", "no capture open, or a save of it under way"));
    return {};
  }
  // Made only after begin_save succeeded: a refused call that cleared the mark would clear that of
  // the save still running. From here on each return and each exception clears it.
  const SaveMark mark(session);

  const auto labels = session.overlay_labels();
  if (!labels) {
    VARNEL_ERROR(kTarget, "save image failed", kit::field("err", "the capture ended"));
    return {};
  }

  // Checked before the path is chosen, so the user is not asked where to put an image that cannot
  // be written.
  if (image.empty()) {
    VARNEL_ERROR(kTarget, "save image failed", kit::field("err", "the image has no pixels"));
    return {};
  }

  const auto target = choose_target(request, *labels, seams);
  if (!target) return {};

  Result<OutputDone> saved =
      seams.image_output(image, SaveImage{target->path, target->replace, seams.output.jpeg_quality});
  if (!saved) {
    VARNEL_ERROR(kTarget, "save image write failed", kit::field("err", saved.error()),
                 kit::field("path", target->path));
    return {};
  }
  // The path comes from the output's answer, not from the target, and so does the format; the log,
  // the session and the page's answer then all name what was written.
  const std::filesystem::path written = std::move(saved->path);
  const ImageFormat format = saved->format;
  const std::string text_format(format_text(format));
  // The bytes are moved out of the result, so nothing after this may read them. An unset queue
  // skips the upload without failing the save.
  if (written.has_filename() && seams.enqueue) seams.enqueue(written.filename().string(), std::move(saved->bytes));
  VARNEL_INFO(kTarget, "save complete", kit::field("path", written), kit::field("format", text_format));
  session.finish_saved(SnipFinishSaved{written.string(), text_format, request.rect,
                                       static_cast<std::uint64_t>(request.display_id), image.width(), image.height()});
  return SaveOutcome{true, written.string(), text_format, image.width(), image.height()};
}

SaveOutcome save_snip_image(const SnipStateHolder& holder, const SaveImageRequest& request, const Image& image) {
  // The environment, the save folder and the image output keep the defaults of SaveSeams; the rest
  // is filled in below.
  SaveSeams seams;
  if (const auto state = desktop::AppHandle{}.state<AppState>()) {
    seams.output = settings_snapshot(*state).output;
  } else {
    // Without the application state the save still works, on default output settings.
    seams.output = default_settings().output;
  }
  seams.now = local_time_now();
  seams.ask_path = ask_with_dialog;
  seams.enqueue = enqueue_upload_through_port;
  HolderSession session(holder);
  return save_snip_image_with(session, request, image, seams);
}

nlohmann::ordered_json snip_save_image(const SaveImageRequest& request, const Image& image) {
  const auto holder = desktop::AppHandle{}.state<SnipStateHolder>();
  if (!holder) return save_outcome_json({});
  // An exception has already cleared the save mark while unwinding, so the page gets {saved:
  // false} and can try again.
  try {
    return save_outcome_json(save_snip_image(*holder, request, image));
  } catch (const std::exception& e) {
    VARNEL_ERROR(kTarget, "save image failed", kit::field("err", e.what()));
    return save_outcome_json({});
  }
}

}  // namespace varnel
