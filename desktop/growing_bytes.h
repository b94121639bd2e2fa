#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace desktop {

// Bytes that a writer adds in order while readers on other threads use what is already there: a clipboard's PNG
// served to a paste while it is still being made. Bytes once added never move or change, so a reader may keep
// using a view it was given. Appends come from one thread at a time; everything else from any thread.
class GrowingBytes {
 public:
  // Room for `most` bytes, reserved but not touched up front (untouched pages cost nothing).
  explicit GrowingBytes(std::size_t most);
  GrowingBytes(const GrowingBytes&) = delete;
  GrowingBytes& operator=(const GrowingBytes&) = delete;

  // Appends `bytes`; false when they do not fit in the room or the bytes are closed (the writer may stop).
  bool append(std::string_view bytes);
  // Takes `whole` as all the bytes and closes them complete; false when something was added before.
  bool adopt(std::string whole);
  // No more bytes come: all of them (`complete`), or broken off (the writer failed). Only the first close counts.
  void close(bool complete);

  struct View {
    std::string_view bytes;  // everything added so far
    bool closed = false;
    bool complete = false;  // closed with all the bytes
  };
  View view() const;
  // Waits until the bytes are closed.
  View wait_closed() const;

  // Called after every append and at the close, on the writer's thread, outside any lock of this object. Set it
  // before the writer starts.
  void on_change(std::function<void()> notify);

 private:
  void changed();

  mutable std::mutex m_mutex;
  mutable std::condition_variable m_closed_cv;
  std::unique_ptr<char[]> m_room;
  std::size_t m_most = 0;
  std::string m_whole;           // the bytes when adopted whole
  const char* m_data = nullptr;  // m_room or m_whole
  std::size_t m_size = 0;
  bool m_closed = false;
  bool m_complete = false;
  std::function<void()> m_notify;
};

}  // namespace desktop
