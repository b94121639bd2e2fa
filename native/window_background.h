#pragma once

// A window's own background in the X server: what the server paints into it the moment it is mapped, before
// any client has drawn. No X types here.

#include <cstdint>
#include <memory>

namespace varnel::native {

// A dimmed image already in the X server, made before the window it is meant for exists, so that giving it to
// the window later is one request. Over a connection of its own, which it keeps until it is applied or dropped.
// Use from one thread at a time (it may be made on one thread and applied on another).
class PreparedBackground {
 public:
  // Makes `bgrx` (blue, green, red, unused; rows width * 4 bytes apart), darkened by `dim` (0: as it is, 1: black,
  // as black drawn over it with that opacity), into a server pixmap of the screen's 24-bit depth. The dimming
  // runs in stripes on several threads, into memory shared with the server where it has MIT-SHM. Null when the
  // server cannot be reached or does not store 24-bit pixels as 32-bit little-endian words.
  static std::unique_ptr<PreparedBackground> make(const std::uint8_t* bgrx, int width, int height, double dim);
  // make() in two steps, so that the memory shared with the server, whose fresh pages cost about as much as those of
  // the image itself, is had while the image is still being read: reserve() connects and readies that memory for a
  // `width` x `height` image (null as for make()); fill() dims `bgrx`, of that size, into it and makes the pixmap
  // (false when the pixmap cannot be made, or when filled before).
  static std::unique_ptr<PreparedBackground> reserve(int width, int height);
  bool fill(const std::uint8_t* bgrx, double dim);
  ~PreparedBackground();
  PreparedBackground(const PreparedBackground&) = delete;
  PreparedBackground& operator=(const PreparedBackground&) = delete;

  // Makes the image the background of the X window `window` and lets the pixmap go (the window keeps it). False,
  // and nothing changed, when the window is gone, is not the image's size or not of depth 24, or when it was
  // applied before.
  bool apply(std::uint32_t window);

 private:
  struct Impl;
  explicit PreparedBackground(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> m_impl;
};

}  // namespace varnel::native
