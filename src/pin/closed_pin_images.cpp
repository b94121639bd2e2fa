#include "src/pin/closed_pin_images.h"

#include <malloc.h>

#include <atomic>
#include <mutex>
#include <utility>
#include <vector>

#include "desktop/task_pool.h"
#include "kit/logging.h"
#include "src/capture/private_files.h"

namespace varnel {
namespace {

constexpr std::string_view kTarget = "varnel_app_lib::pin_host";

// Makes every file name new, even for two moves of the same pin that race.
std::atomic<std::uint64_t> g_next_file{1};

}  // namespace

std::size_t move_closed_pin_images_to_files(PinState& state) {
  std::vector<std::pair<std::string, std::shared_ptr<const std::string>>> pending;
  {
    const std::lock_guard lock(state.mutex);
    for (const PinRecord& pin : state.closed) {
      if (!pin.image_file && pin.data_url && !pin.data_url->empty()) pending.emplace_back(pin.id, pin.data_url);
    }
  }
  std::size_t moved = 0;
  for (auto& [id, data_url] : pending) {
    const std::string name = "closed-" + id + "-" + std::to_string(g_next_file.fetch_add(1)) + ".txt";
    Result<std::unique_ptr<PrivateFile>> written = PrivateFile::write(name, *data_url);
    if (!written) {
      VARNEL_WARN(kTarget, "closed pin image kept in memory", kit::field("id", id), kit::field("err", written.error()));
      continue;
    }
    if (!*written) break;  // no private folder: everything stays in memory
    std::shared_ptr<const PrivateFile> file = std::move(*written);
    const std::lock_guard lock(state.mutex);
    for (PinRecord& pin : state.closed) {
      // Only the same closed pin with the same image; one restored or dropped meanwhile leaves the file unused.
      if (pin.id != id || pin.data_url != data_url || pin.image_file) continue;
      pin.image_file = std::move(file);
      pin.data_url = std::make_shared<const std::string>();
      ++moved;
      break;
    }
  }
  return moved;
}

void keep_closed_pin_images_in_files(const std::shared_ptr<PinState>& state) {
  desktop::spawn_blocking([state] {
    // The images' pages leave the heap now rather than at the next session's end.
    if (move_closed_pin_images_to_files(*state) > 0) malloc_trim(0);
  });
}

Result<std::shared_ptr<const std::string>> closed_pin_data_url(const PinRecord& pin) {
  if (!pin.image_file) return pin.data_url;
  Result<std::string> text = pin.image_file->read();
  if (!text) return fail(std::move(text).error());
  return std::make_shared<const std::string>(std::move(*text));
}

}  // namespace varnel
