// The outbox index and the upload history as read from disk: whatever another process or a crash left there.
// What the reader accepts is written and read back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "kit/sync_outbox.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto entries = varnel::kit::parse_outbox_index(text)) {
    const auto again = varnel::kit::parse_outbox_index(varnel::kit::outbox_index_json(*entries));
    if (!again || *again != *entries) std::abort();
    for (const auto& entry : *entries) {
      (void)varnel::kit::is_outbox_blob_name(entry.blob);
      (void)varnel::kit::outbox_blob_name(entry.remote_path);
    }
  }
  const auto records = varnel::kit::parse_history(text);
  if (records.size() > varnel::kit::kHistoryLimit * 4 + text.size()) std::abort();
  if (varnel::kit::parse_history(varnel::kit::history_json(records)) != records) std::abort();
  (void)varnel::kit::is_outbox_blob_name(text);
  return 0;
}
