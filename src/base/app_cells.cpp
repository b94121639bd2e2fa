#include "src/base/app_cells.h"

#include <atomic>
#include <memory>

namespace varnel {
namespace {

// A cell filled once and then only read: the handle is published with release order, so a reader that sees it
// sees it whole.
class SetOnceCell {
 public:
  void set(const desktop::AppHandle& handle) {
    auto fresh = std::make_unique<desktop::AppHandle>(handle);
    desktop::AppHandle* expected = nullptr;
    if (m_value.compare_exchange_strong(expected, fresh.get(), std::memory_order_acq_rel)) {
      fresh.release();  // owned by the cell for the rest of the process
    }
  }
  std::optional<desktop::AppHandle> get() const {
    const desktop::AppHandle* value = m_value.load(std::memory_order_acquire);
    return value != nullptr ? std::optional<desktop::AppHandle>(*value) : std::nullopt;
  }

 private:
  std::atomic<desktop::AppHandle*> m_value{nullptr};
};

SetOnceCell& snip_cell() {
  static SetOnceCell cell;
  return cell;
}

SetOnceCell& pin_cell() {
  static SetOnceCell cell;
  return cell;
}

}  // namespace

void set_app_handle(const desktop::AppHandle& handle) { snip_cell().set(handle); }
void set_pin_app_handle(const desktop::AppHandle& handle) { pin_cell().set(handle); }
std::optional<desktop::AppHandle> app_handle() { return snip_cell().get(); }
std::optional<desktop::AppHandle> pin_app_handle() { return pin_cell().get(); }

}  // namespace varnel
