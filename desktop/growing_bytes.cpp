/*
 * Fills one fixed block from a writer while readers take views of its finished part. The mutex
 * guards the size, the data pointer and the closed flags, but the copying itself runs outside it,
 * so a large append does not hold up readers. A successful append, adopt or first close ends in
 * changed(), which runs the callback.
 */
#include "desktop/growing_bytes.h"

#include <sys/mman.h>

#include <cstdint>
#include <cstring>
#include <utility>

namespace desktop {

namespace {

// A room of many MB asks for huge pages, so filling it faults in a page per 2 MB instead of per 4 KiB. Only advice.
void advise_huge_pages(const char* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  // Rounds the start up and the end down to 2 MB borders: 4 MB of room starting at 3 MB gives 4 to
  // 6 MB, and 1 MB there gives nothing.
  const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (at + size) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace

GrowingBytes::GrowingBytes(std::size_t most) : m_most(most) {
  if (most > 0) {
    m_room = std::make_unique_for_overwrite<char[]>(most);
    advise_huge_pages(m_room.get(), most);
    m_data = m_room.get();
  }
}

bool GrowingBytes::append(std::string_view bytes) {
  std::size_t at = 0;
  {
    const std::lock_guard lock(m_mutex);
    // m_size never exceeds m_most here, so the subtraction cannot wrap, whereas adding the sizes
    // could.
    if (m_closed || bytes.size() > m_most - m_size) return false;
    at = m_size;
  }
  // Only this writer touches the bytes beyond m_size, and readers never look past it.
  std::memcpy(m_room.get() + at, bytes.data(), bytes.size());
  {
    const std::lock_guard lock(m_mutex);
    m_size = at + bytes.size();
  }
  changed();
  return true;
}

bool GrowingBytes::adopt(std::string whole) {
  {
    const std::lock_guard lock(m_mutex);
    // Adopting frees the room, which would leave views of bytes already added dangling.
    if (m_closed || m_size > 0) return false;
    m_whole = std::move(whole);
    m_room.reset();
    m_most = m_whole.size();
    // Taken after the move, because a short string keeps its characters inside the string object
    // itself.
    m_data = m_whole.data();
    m_size = m_whole.size();
    m_closed = true;
    m_complete = true;
  }
  m_closed_cv.notify_all();
  changed();
  return true;
}

void GrowingBytes::close(bool complete) {
  {
    const std::lock_guard lock(m_mutex);
    if (m_closed) return;
    m_closed = true;
    m_complete = complete;
  }
  m_closed_cv.notify_all();
  changed();
}

GrowingBytes::View GrowingBytes::view() const {
  const std::lock_guard lock(m_mutex);
  return View{std::string_view(m_data, m_size), m_closed, m_complete};
}

GrowingBytes::View GrowingBytes::wait_closed() const {
  std::unique_lock lock(m_mutex);
  m_closed_cv.wait(lock, [this] { return m_closed; });
  return View{std::string_view(m_data, m_size), m_closed, m_complete};
}

void GrowingBytes::on_change(std::function<void()> notify) {
  const std::lock_guard lock(m_mutex);
  m_notify = std::move(notify);
}

void GrowingBytes::changed() {
  std::function<void()> notify;
  {
    const std::lock_guard lock(m_mutex);
    // Copied under the lock but called outside it, so the callback can call view() without
    // deadlocking.
    notify = m_notify;
  }
  if (notify) notify();
}

}  // namespace desktop
