#pragma once

// Saving the rendered selection of a snip session to a file: quick save, save dialog or the chosen folder.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "src/base/page_records.h"
#include "src/base/paths.h"
#include "src/base/settings.h"
#include "src/capture/save_path.h"
#include "src/output/image_output.h"
#include "src/snip/snip_records.h"
#include "src/snip/snip_choices.h"
#include "src/snip/snip_services.h"

namespace varnel {

// {"saved", "path", "format", "width", "height"} in this order, the last four only when saved.
nlohmann::ordered_json save_outcome_json(const SaveOutcome& outcome);

// The session as a save sees it. Implementations are thread-safe.
class SaveSession {
 public:
  virtual ~SaveSession() = default;
  // Marks a save of the active session as running (which pauses the focus-loss watcher); false when no
  // session is active or a save of it already runs.
  virtual bool begin_save() = 0;
  // The labels of the session's overlay windows, or none when the session has ended.
  virtual std::optional<std::vector<std::string>> overlay_labels() = 0;
  // Clears the mark of begin_save.
  virtual void end_save() = 0;
  // Ends the session as saved.
  virtual void finish_saved(SnipFinishSaved saved) = 0;
};

// Everything around a save that is not the session: settings, environment, clock, dialog and upload queue.
struct SaveSeams {
  OutputSettings output;
  const paths::Environment* env = &paths::process_environment();
  // Every save into this folder instead (SnipChoices::save_folder).
  std::optional<std::string> save_folder = snip_choices().save_folder;
  LocalTime now;  // read once: the date tokens and "{timestamp}" show the same instant
  // Shows the save dialog and waits; the chosen path or none when cancelled.
  std::function<std::optional<std::string>(const SaveDialogRequest&)> ask_path;
  // Encodes and writes the file (deliver_image with a SaveImage).
  ImageOutput image_output = deliver_image;
  // Queues the written bytes for upload under the file name (does nothing while sync is off).
  std::function<void(const std::string& file_name, std::vector<std::uint8_t> bytes)> enqueue;
};

// The blocking save of `image` (the request's own data URL is not read: its adapter decoded it): checks and marks
// the session, refuses an image without pixels, chooses the path (chosen folder, dialog or quick-save template),
// hands the image to the output as a file (PNG or JPEG by the extension, an existing file kept but where the
// dialog confirmed replacing it), queues the upload and ends the session as saved. Any failure answers
// {saved: false} and leaves the session open. No session lock is held while it waits for the dialog, encodes or
// writes. Any thread but the main thread (the dialog waits for it).
SaveOutcome save_snip_image_with(SaveSession& session, const SaveImageRequest& request, const Image& image,
                                 const SaveSeams& seams);

// save_snip_image_with on the application's session, settings, dialog and upload queue. Blocking pool.
SaveOutcome save_snip_image(const SnipStateHolder& holder, const SaveImageRequest& request, const Image& image);

// The page command: save_snip_image on the managed session; {saved: false} without one. Blocking pool.
nlohmann::ordered_json snip_save_image(const SaveImageRequest& request, const Image& image);

}  // namespace varnel
