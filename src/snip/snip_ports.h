#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "kit/result.h"
#include "src/base/page_records.h"

// What the snip session needs of the scrolling capture and of the background upload, filled in by the
// application at start-up. Until then the session prewarms no HUD, has no capture to stop and queues no upload.
namespace varnel {

struct SnipPorts {
  // Builds the hidden scroll HUD for `region` (display-relative physical pixels) of that display in that
  // language. Main thread.
  std::function<Status(std::uint64_t display_id, const Rect& region, const std::string& language)> create_hud;
  // Stops a running scrolling capture and returns its record to idle when the snip session ends. Called with the
  // snip lock held; takes only the scroll lock.
  std::function<void()> stop_scroll_for_session_end;
  // Queues the bytes of a saved or copied image for upload under that file name (refused when sync is off).
  // Any thread; cheap: the upload is stored in the outbox later, and `stored` (when given) is called once it is
  // there, or refused, or held in memory for want of disk.
  std::function<void(const std::string& file_name, std::vector<std::uint8_t> bytes, std::function<void()> stored)>
      enqueue_upload;
};

// Replaces the ports. Any thread.
void set_snip_ports(SnipPorts ports);
// A copy of the current ports (members empty when not filled in). Any thread.
SnipPorts snip_ports();
// Hands the bytes to the upload queue when the application filled that port; otherwise drops them. Any thread.
void enqueue_upload_through_port(const std::string& file_name, std::vector<std::uint8_t> bytes);
// The same, calling `stored` once the upload is settled (at once when there is no queue).
void store_upload_through_port(const std::string& file_name, std::vector<std::uint8_t> bytes,
                               std::function<void()> stored);

}  // namespace varnel
