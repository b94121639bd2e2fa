#include "desktop/clipboard.h"

#include "desktop/glib_ptr.h"
#include "desktop/task_pool.h"
#include "desktop/x_selection_read.h"
#include "desktop/x_selection_serve.h"
#include "kit/posix_io.h"
#include "kit/utf8.h"

#include <gtk/gtk.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace desktop {

namespace {

constexpr const char* kServerEnv = "DESKTOP_CLIPBOARD_SERVER";
constexpr char kServerReady = 'R';

using PixbufPtr = GObjectPtr<GdkPixbuf>;

GtkClipboard* system_clipboard() {
  GdkDisplay* display = gdk_display_get_default();
  return display != nullptr ? gtk_clipboard_get_for_display(display, GDK_SELECTION_CLIPBOARD) : nullptr;
}

PixbufPtr pixbuf_from(const ClipboardImage& image) {
  GBytesPtr bytes(g_bytes_new(image.rgba.data(), image.rgba.size()));
  return PixbufPtr(gdk_pixbuf_new_from_bytes(bytes.get(), GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.width),
                                             static_cast<int>(image.height), static_cast<int>(image.width) * 4));
}

std::optional<ClipboardImage> image_from(GdkPixbuf* pixbuf) {
  if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB || gdk_pixbuf_get_bits_per_sample(pixbuf) != 8) {
    return std::nullopt;
  }
  const int w = gdk_pixbuf_get_width(pixbuf);
  const int h = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  if (w <= 0 || h <= 0 || (channels != 3 && channels != 4)) return std::nullopt;
  ClipboardImage image;
  image.width = static_cast<std::uint32_t>(w);
  image.height = static_cast<std::uint32_t>(h);
  if (image.width > kMaxClipboardSide || image.height > kMaxClipboardSide ||
      std::uint64_t{image.width} * image.height > kMaxClipboardPixels) {
    return std::nullopt;
  }
  image.rgba.resize(std::size_t{image.width} * image.height * 4);
  const guint8* pixels = gdk_pixbuf_read_pixels(pixbuf);
  std::uint8_t* out = image.rgba.data();
  for (int y = 0; y < h; ++y) {
    const guint8* row = pixels + static_cast<std::ptrdiff_t>(y) * stride;
    if (channels == 4) {
      std::memcpy(out, row, static_cast<std::size_t>(w) * 4);
      out += static_cast<std::ptrdiff_t>(w) * 4;
    } else {
      for (int x = 0; x < w; ++x) {
        *out++ = row[x * 3];
        *out++ = row[x * 3 + 1];
        *out++ = row[x * 3 + 2];
        *out++ = 255;
      }
    }
  }
  return image;
}

// What this process serves while it owns the clipboard: text, an image, or an image kept only as its PNG encoding
// (width x height) and decoded for the other image formats when one is asked for, so the pixels of a large
// capture do not stay in memory for as long as the clipboard is ours.
struct Served {
  std::string text;
  PixbufPtr pixbuf;
  std::string png;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size a PNG's header announces; none when `png` does not start like a PNG.
std::optional<std::pair<std::uint32_t, std::uint32_t>> png_size(std::string_view png) {
  static constexpr std::string_view kHead("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  if (png.size() < 24 || png.substr(0, kHead.size()) != kHead) return std::nullopt;
  auto u32 = [&](std::size_t at) {
    return (std::uint32_t{static_cast<std::uint8_t>(png[at])} << 24) |
           (std::uint32_t{static_cast<std::uint8_t>(png[at + 1])} << 16) |
           (std::uint32_t{static_cast<std::uint8_t>(png[at + 2])} << 8) | static_cast<std::uint8_t>(png[at + 3]);
  };
  return std::make_pair(u32(16), u32(20));
}

// The pixels of a served PNG, decoded for one request; none when the bytes are not the announced image.
PixbufPtr pixbuf_from_png(const Served& served) {
  const std::string& png = served.png;
  const auto size = png_size(png);
  if (!size || size->first != served.width || size->second != served.height) return PixbufPtr();
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new_with_type("png", nullptr));
  if (!loader) return PixbufPtr();
  const gboolean written =
      gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(png.data()), png.size(), nullptr);
  const gboolean closed = gdk_pixbuf_loader_close(loader.get(), nullptr);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  if (!written || !closed || pixbuf == nullptr) return PixbufPtr();
  return PixbufPtr(GDK_PIXBUF(g_object_ref(pixbuf)));
}

void serve_data(GtkClipboard*, GtkSelectionData* data, guint, gpointer user) {
  const auto* served = static_cast<const Served*>(user);
  if (!served->pixbuf && served->png.empty()) {
    gtk_selection_data_set_text(data, served->text.data(), static_cast<gint>(served->text.size()));
    return;
  }
  GdkAtom target = gtk_selection_data_get_target(data);
  if (target == gdk_atom_intern_static_string("image/png")) {
    const std::string& png = served->png;
    if (!png.empty() && png.size() <= static_cast<std::size_t>(G_MAXINT)) {
      gtk_selection_data_set(data, target, 8, reinterpret_cast<const guchar*>(png.data()),
                             static_cast<gint>(png.size()));
      return;
    }
  }
  if (served->pixbuf) {
    gtk_selection_data_set_pixbuf(data, served->pixbuf.get());
    return;
  }
  // Another image format: converted from the PNG for this request only. A paste in such a format is rare and
  // its encoding costs far more than the decode.
  if (const PixbufPtr pixbuf = pixbuf_from_png(*served)) gtk_selection_data_set_pixbuf(data, pixbuf.get());
}

// Frees what a write of this process served, once another owner (or a later write) replaced it.
void free_served(GtkClipboard*, gpointer user) { delete static_cast<Served*>(user); }

// Takes the clipboard with every target of `list` served from `served`, which the clipboard then owns.
varnel::Status take_clipboard(GtkClipboard* clipboard, GtkTargetList* list, std::unique_ptr<Served> served,
                              GtkClipboardClearFunc clear) {
  gint count = 0;
  GtkTargetEntry* table = gtk_target_table_new_from_list(list, &count);
  gtk_target_list_unref(list);
  Served* raw = served.release();
  const gboolean owned =
      gtk_clipboard_set_with_data(clipboard, table, static_cast<guint>(count), &serve_data, clear, raw);
  gtk_target_table_free(table, count);
  if (!owned) {
    delete raw;
    return varnel::fail("cannot take the clipboard");
  }
  return varnel::ok();
}

void no_data(GtkClipboard*, GtkSelectionData*, guint, gpointer) {}
void no_clear(GtkClipboard*, gpointer) {}

}  // namespace

namespace {

varnel::Status check_clipboard_size(std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return varnel::fail("empty image");
  if (width > kMaxClipboardSide || height > kMaxClipboardSide || std::uint64_t{width} * height > kMaxClipboardPixels) {
    return varnel::fail("image too large");
  }
  return varnel::ok();
}

}  // namespace

varnel::Status check_clipboard_image(const ClipboardImage& image) {
  if (auto ok = check_clipboard_size(image.width, image.height); !ok) return ok;
  if (image.rgba.size() != std::size_t{image.width} * image.height * 4) {
    return varnel::fail("image data does not match its size");
  }
  return varnel::ok();
}

namespace {

// Bytes read before an image must have told its size: every format GTK reads puts it near the start.
constexpr std::size_t kImageSizeWithin = 16u << 20;
// Room beyond the pixels themselves (16-bit RGBA, stored without compression): headers, metadata, chunking.
constexpr std::uint64_t kImageOverhead = 16u << 20;

// Watches an image arrive piece by piece: learns its size from its header as soon as that has come and refuses
// it when the size is beyond the bounds, when no size came within the first bytes, or when more bytes come than
// an image of its size can take, so a bomb or an endless payload is never read whole. Used by one thread.
class ImageArrival {
 public:
  ImageArrival() : m_loader(gdk_pixbuf_loader_new()) {
    if (m_loader) g_signal_connect(m_loader.get(), "size-prepared", G_CALLBACK(&ImageArrival::on_size), this);
  }
  ImageArrival(const ImageArrival&) = delete;
  ImageArrival& operator=(const ImageArrival&) = delete;
  ~ImageArrival() { close_loader(); }

  bool more(std::string_view received, std::string& why) {
    if (!m_size) {
      learn_size(received);
      if (m_failed) {
        why = "not an image";
        return false;
      }
      if (!m_size && received.size() > kImageSizeWithin) {
        why = "no image size within the first " + std::to_string(kImageSizeWithin) + " bytes";
        return false;
      }
    }
    if (m_size) {
      const auto [width, height] = *m_size;
      if (!check_clipboard_size(width, height)) {
        why = "image too large: " + std::to_string(width) + "x" + std::to_string(height);
        m_header = std::string(received.substr(0, std::min(received.size(), m_fed)));
        return false;
      }
      if (received.size() > std::uint64_t{width} * height * 8 + kImageOverhead) {
        why = "more bytes than a " + std::to_string(width) + "x" + std::to_string(height) + " image takes";
        return false;
      }
    }
    return true;
  }

  // The first bytes of an image refused for its size, header included: the caller's decoder refuses it in its own
  // words, as it refuses such an image from any other source.
  std::optional<std::string> take_refused_header() { return std::exchange(m_header, std::nullopt); }

 private:
  // Called once the header is read; a size of 0 x 0 keeps the decoder from allocating or going on.
  static void on_size(GdkPixbufLoader* loader, gint width, gint height, gpointer user) {
    static_cast<ImageArrival*>(user)->m_size = std::make_pair(width > 0 ? static_cast<std::uint32_t>(width) : 0u,
                                                              height > 0 ? static_cast<std::uint32_t>(height) : 0u);
    gdk_pixbuf_loader_set_size(loader, 0, 0);
  }
  void learn_size(std::string_view received) {
    if (!m_loader) {
      m_failed = true;
      return;
    }
    constexpr std::size_t kPiece = 64 * 1024;
    while (!m_size && !m_failed && m_fed < received.size()) {
      const std::size_t n = std::min(kPiece, received.size() - m_fed);
      GError* error = nullptr;
      if (!gdk_pixbuf_loader_write(m_loader.get(), reinterpret_cast<const guchar*>(received.data() + m_fed), n,
                                   &error)) {
        m_failed = !m_size;
      }
      if (error != nullptr) g_error_free(error);
      m_fed += n;
    }
    if (m_size || m_failed) close_loader();
  }
  void close_loader() {
    if (!m_loader) return;
    (void)gdk_pixbuf_loader_close(m_loader.get(), nullptr);
    m_loader.reset();
  }

  GObjectPtr<GdkPixbufLoader> m_loader;
  std::size_t m_fed = 0;
  std::optional<std::string> m_header;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> m_size;
  bool m_failed = false;
};

// The selection read on a thread of its own while this (main) thread keeps serving the main loop, so a large
// answer neither freezes the windows nor hangs when this process owns the clipboard itself. `check` runs on that
// thread; this one waits for it to end.
varnel::Result<std::string> read_clipboard_target(const std::string& target, const SelectionPieceCheck& check) {
  GdkDisplay* display = gdk_display_get_default();
  const std::string display_name = display != nullptr ? gdk_display_get_name(display) : "";
  struct Shared {
    varnel::Result<std::string> result = varnel::fail("not read");
    GMainLoop* loop = nullptr;
  };
  Shared shared;
  shared.loop = g_main_loop_new(nullptr, FALSE);
  std::thread reader;
  try {
    reader = std::thread([&shared, &check, display_name, target] {
      shared.result = read_x_selection(display_name, "CLIPBOARD", target, check, std::chrono::seconds(10));
      g_idle_add(
          +[](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return G_SOURCE_REMOVE;
          },
          shared.loop);
    });
  } catch (const std::system_error& error) {
    g_main_loop_unref(shared.loop);
    return varnel::fail(std::string("cannot start the clipboard reader: ") + error.what());
  }
  g_main_loop_run(shared.loop);
  reader.join();
  g_main_loop_unref(shared.loop);
  return std::move(shared.result);
}

// Another program's image, read at most as far as its size allows (see ImageArrival).
varnel::Result<std::string> read_image_target(const std::string& target) {
  ImageArrival arrival;
  varnel::Result<std::string> bytes = read_clipboard_target(
      target, [&arrival](std::string_view received, std::string& why) { return arrival.more(received, why); });
  if (!bytes) {
    if (auto header = arrival.take_refused_header()) return std::move(*header);
  }
  return bytes;
}

// The clipboard's targets as its owner names them now. GTK's own list is a copy kept until it hears of a new owner,
// which on a busy main loop can come after a read, and the new owner's content would then be missed for the old's.
using SelectionPtr = std::unique_ptr<GtkSelectionData, decltype(&gtk_selection_data_free)>;

std::vector<GdkAtom> offered_targets(GtkClipboard* clipboard) {
  const SelectionPtr offered(gtk_clipboard_wait_for_contents(clipboard, gdk_atom_intern_static_string("TARGETS")),
                             &gtk_selection_data_free);
  GdkAtom* targets = nullptr;
  gint count = 0;
  if (!offered || !gtk_selection_data_get_targets(offered.get(), &targets, &count)) return {};
  std::unique_ptr<GdkAtom, decltype(&g_free)> owned(targets, &g_free);
  return {targets, targets + count};
}

// Another program's UTF-8 text, its first kMaxClipboardTextBytes at most (cut where a character ends).
std::optional<std::string> read_text_target(const std::string& target) {
  std::string head;
  varnel::Result<std::string> text =
      read_clipboard_target(target, [&head](std::string_view received, std::string& why) {
        if (received.size() <= kMaxClipboardTextBytes) return true;
        head.assign(received.substr(0, kMaxClipboardTextBytes));
        why = "the text goes on beyond what is read";
        return false;
      });
  if (!text) {
    if (head.empty()) return std::nullopt;
    // A cut inside a character would make the whole text invalid: drop the partial character.
    for (int dropped = 0; dropped < 3 && !head.empty() && !varnel::kit::is_valid_utf8(head); ++dropped) head.pop_back();
    return head;
  }
  return std::move(*text);
}

}  // namespace

std::optional<ClipboardImageBytes> read_clipboard_image_bytes() {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return std::nullopt;
  std::vector<GdkAtom> offered = offered_targets(clipboard);
  GdkAtom* targets = offered.data();
  const gint count = static_cast<gint>(offered.size());
  // The formats the program decodes itself come first; any other image type GTK reads after them.
  GdkAtom chosen = GDK_NONE;
  for (const char* preferred : {"image/png", "image/jpeg", "image/tiff"}) {
    const GdkAtom atom = gdk_atom_intern_static_string(preferred);
    for (gint i = 0; i < count && chosen == GDK_NONE; ++i) {
      if (targets[i] == atom) chosen = atom;
    }
  }
  for (gint i = 0; i < count && chosen == GDK_NONE; ++i) {
    if (gtk_targets_include_image(&targets[i], 1, FALSE)) chosen = targets[i];
  }
  if (chosen == GDK_NONE) return std::nullopt;
  GCharPtr name(gdk_atom_name(chosen));
  if (!name) return std::nullopt;
  if (gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) != nullptr) {
    // Served by this very process: GTK hands its own data over without a transfer, and it was checked when set.
    SelectionPtr data(gtk_clipboard_wait_for_contents(clipboard, chosen), &gtk_selection_data_free);
    if (!data) return std::nullopt;
    gint length = 0;
    const guchar* bytes = gtk_selection_data_get_data_with_length(data.get(), &length);
    if (bytes == nullptr || length <= 0) return std::nullopt;
    return ClipboardImageBytes{name.get(),
                               std::string(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(length))};
  }
  varnel::Result<std::string> bytes = read_image_target(name.get());
  if (!bytes || bytes->empty()) return std::nullopt;
  return ClipboardImageBytes{name.get(), std::move(*bytes)};
}

std::optional<std::string> read_clipboard_text() {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return std::nullopt;
  if (gdk_selection_owner_get(GDK_SELECTION_CLIPBOARD) == nullptr) {
    const std::vector<GdkAtom> offered = offered_targets(clipboard);
    for (const char* name : {"UTF8_STRING", "text/plain;charset=utf-8"}) {
      const GdkAtom atom = gdk_atom_intern_static_string(name);
      if (std::find(offered.begin(), offered.end(), atom) != offered.end()) return read_text_target(name);
    }
  }
  // This process's own text, or one in an older encoding GTK converts.
  GCharPtr text(gtk_clipboard_wait_for_text(clipboard));
  if (!text) return std::nullopt;
  return std::string(text.get());
}

varnel::Result<ClipboardImage> decode_image_bytes(std::string_view bytes) {
  using LoaderPtr = GObjectPtr<GdkPixbufLoader>;
  LoaderPtr loader(gdk_pixbuf_loader_new());
  if (!loader) return varnel::fail("cannot make an image decoder");
  struct Guard {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool refused = false;
  } guard;
  // Called once the header is read, before the decoder allocates: a size of 0 x 0 makes it stop there.
  auto on_size = +[](GdkPixbufLoader* self, gint width, gint height, gpointer user) {
    auto* g = static_cast<Guard*>(user);
    g->width = width > 0 ? static_cast<std::uint32_t>(width) : 0;
    g->height = height > 0 ? static_cast<std::uint32_t>(height) : 0;
    if (width <= 0 || height <= 0 || static_cast<std::uint32_t>(width) > kMaxClipboardSide ||
        static_cast<std::uint32_t>(height) > kMaxClipboardSide ||
        std::uint64_t{static_cast<std::uint32_t>(width)} * static_cast<std::uint32_t>(height) > kMaxClipboardPixels) {
      g->refused = true;
      gdk_pixbuf_loader_set_size(self, 0, 0);
    }
  };
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(on_size), &guard);
  GError* error = nullptr;
  // Fed in pieces, so a refusal stops the decoder before it reads the rest.
  constexpr std::size_t kPiece = 64 * 1024;
  bool fed = true;
  for (std::size_t at = 0; at < bytes.size() && fed && !guard.refused; at += kPiece) {
    const std::size_t n = std::min(kPiece, bytes.size() - at);
    fed = gdk_pixbuf_loader_write(loader.get(), reinterpret_cast<const guchar*>(bytes.data() + at), n, &error);
  }
  if (fed && !guard.refused)
    fed = gdk_pixbuf_loader_close(loader.get(), &error);
  else
    (void)gdk_pixbuf_loader_close(loader.get(), nullptr);
  const std::string reason = error != nullptr ? error->message : "image decoding failed";
  if (error != nullptr) g_error_free(error);
  if (guard.refused) {
    return varnel::fail("image too large: " + std::to_string(guard.width) + "x" + std::to_string(guard.height));
  }
  if (!fed) return varnel::fail(reason);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());  // owned by the loader
  if (pixbuf == nullptr) return varnel::fail("image decoding failed");
  auto image = image_from(pixbuf);
  if (!image) return varnel::fail("unsupported image layout");
  return std::move(*image);
}

std::optional<ClipboardImage> read_clipboard_image() {
  auto bytes = read_clipboard_image_bytes();
  if (!bytes) return std::nullopt;
  auto image = decode_image_bytes(bytes->bytes);
  if (!image) return std::nullopt;
  return std::move(*image);
}

varnel::Status write_clipboard_text(std::string_view text) {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return varnel::fail("no display for the clipboard");
  if (text.size() > static_cast<std::size_t>(G_MAXINT)) return varnel::fail("text too large for the clipboard");
  gtk_clipboard_set_text(clipboard, text.data(), static_cast<gint>(text.size()));
  return varnel::ok();
}

varnel::Status write_clipboard_image(const ClipboardImage& image) {
  if (auto ok = check_clipboard_image(image); !ok) return ok;
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return varnel::fail("no display for the clipboard");
  PixbufPtr pixbuf = pixbuf_from(image);
  if (!pixbuf) return varnel::fail("cannot make an image for the clipboard");
  // GTK keeps its own reference and answers every later request from it.
  gtk_clipboard_set_image(clipboard, pixbuf.get());
  return varnel::ok();
}

varnel::Status write_clipboard_image(const ClipboardImage& image, std::string png) {
  if (png.empty()) return write_clipboard_image(image);
  if (auto ok = check_clipboard_image(image); !ok) return ok;
  return write_clipboard_png(std::move(png), image.width, image.height);
}

varnel::Status write_clipboard_png(std::string png, std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0) return varnel::fail("empty image");
  if (width > kMaxClipboardSide || height > kMaxClipboardSide || std::uint64_t{width} * height > kMaxClipboardPixels) {
    return varnel::fail("image too large");
  }
  const auto size = png_size(png);
  if (!size || size->first != width || size->second != height) return varnel::fail("not a PNG of this size");
  if (png.size() > static_cast<std::size_t>(G_MAXINT)) return varnel::fail("image too large for the clipboard");
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return varnel::fail("no display for the clipboard");
  auto served = std::make_unique<Served>();
  served->png = std::move(png);
  served->width = width;
  served->height = height;
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  gtk_target_list_add_image_targets(list, 0, TRUE);
  return take_clipboard(clipboard, list, std::move(served), &free_served);
}

varnel::Status write_clipboard_image_encoding(ClipboardImage image,
                                              std::function<std::string(const ClipboardImage&)> encode_png) {
  if (auto ok = check_clipboard_image(image); !ok) return ok;
  const std::uint32_t width = image.width;
  const std::uint32_t height = image.height;
  // The encoder owns the pixels until the PNG is done, then only the PNG is kept.
  return write_clipboard_png_encoding(
      width, height,
      [pixels = std::make_shared<ClipboardImage>(std::move(image)), encode_png = std::move(encode_png)]() mutable {
        std::string png = encode_png(*pixels);
        pixels.reset();
        return png;
      });
}

namespace {

// The latest clipboard encoding, done once its PNG is made.
struct LatestEncoding {
  std::mutex mutex;
  std::shared_future<void> done;
};

LatestEncoding& latest_encoding() {
  static LatestEncoding latest;
  return latest;
}

}  // namespace

void wait_for_clipboard_encoding() {
  std::shared_future<void> done;
  {
    const std::lock_guard lock(latest_encoding().mutex);
    done = latest_encoding().done;
  }
  if (done.valid()) done.wait();
}

varnel::Status write_clipboard_png_encoding(std::uint32_t width, std::uint32_t height,
                                            std::function<std::string()> encode_png) {
  return write_clipboard_png_streamed(width, height, 0, [encode_png = std::move(encode_png)](GrowingBytes& png) {
    std::string whole = encode_png();
    return !whole.empty() && png.adopt(std::move(whole));
  });
}

varnel::Status write_clipboard_png_streamed(std::uint32_t width, std::uint32_t height, std::size_t most_bytes,
                                            std::function<bool(GrowingBytes& png)> make_png) {
  if (auto ok = check_clipboard_size(width, height); !ok) return ok;
  GdkDisplay* display = gdk_display_get_default();
  if (display == nullptr) return varnel::fail("no display for the clipboard");
  auto png = std::make_shared<GrowingBytes>(most_bytes);
  if (auto owned = serve_clipboard_png(gdk_display_get_name(display), width, height, png); !owned) return owned;
  auto encoded = std::make_shared<std::promise<void>>();
  {
    const std::lock_guard lock(latest_encoding().mutex);
    latest_encoding().done = encoded->get_future().share();
  }
  // The clipboard can change hands while the maker runs: the bytes are shared, and the maker owns what it reads
  // and lets go of it once the PNG is done.
  spawn_blocking([png, encoded, make_png = std::move(make_png)]() mutable {
    bool made = false;
    try {
      made = make_png(*png);
    } catch (...) {
      made = false;
    }
    make_png = nullptr;
    png->close(made);
    encoded->set_value();
  });
  return varnel::ok();
}

varnel::Status clear_clipboard() {
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return varnel::fail("no display for the clipboard");
  // Owning the selection with no targets leaves nothing to paste; GTK wants a table pointer even when empty.
  static const GtkTargetEntry kNone{const_cast<gchar*>("none"), 0, 0};
  if (!gtk_clipboard_set_with_data(clipboard, &kNone, 0, &no_data, &no_clear, nullptr)) {
    return varnel::fail("cannot take the clipboard");
  }
  return varnel::ok();
}

namespace {

// The content as the server reads it from its memory file: 'T' and the text, or 'I' (pixels) or 'P' (a PNG), u32
// width, u32 height (native byte order; both ends are this program) and the bytes.
std::string encode_content(const ClipboardContent& content) {
  std::string out;
  if (const auto* text = std::get_if<std::string>(&content)) {
    out.reserve(1 + text->size());
    out.push_back('T');
    out.append(*text);
  } else if (const auto* png = std::get_if<ClipboardPng>(&content)) {
    out.reserve(9 + png->png.size());
    out.push_back('P');
    out.append(reinterpret_cast<const char*>(&png->width), 4);
    out.append(reinterpret_cast<const char*>(&png->height), 4);
    out.append(png->png);
  } else {
    const auto& image = std::get<ClipboardImage>(content);
    out.reserve(9 + image.rgba.size());
    out.push_back('I');
    out.append(reinterpret_cast<const char*>(&image.width), 4);
    out.append(reinterpret_cast<const char*>(&image.height), 4);
    out.append(reinterpret_cast<const char*>(image.rgba.data()), image.rgba.size());
  }
  return out;
}

std::optional<ClipboardContent> decode_content(const std::string& bytes) {
  if (bytes.empty()) return std::nullopt;
  if (bytes[0] == 'T') return ClipboardContent{bytes.substr(1)};
  if (bytes[0] == 'P' && bytes.size() >= 9) {
    ClipboardPng png;
    std::memcpy(&png.width, bytes.data() + 1, 4);
    std::memcpy(&png.height, bytes.data() + 5, 4);
    png.png = bytes.substr(9);
    const auto size = png_size(png.png);
    if (!size || size->first != png.width || size->second != png.height) return std::nullopt;
    return ClipboardContent{std::move(png)};
  }
  if (bytes[0] != 'I' || bytes.size() < 9) return std::nullopt;
  ClipboardImage image;
  std::memcpy(&image.width, bytes.data() + 1, 4);
  std::memcpy(&image.height, bytes.data() + 5, 4);
  if (image.width == 0 || image.height == 0 || image.width > kMaxClipboardSide || image.height > kMaxClipboardSide ||
      std::uint64_t{image.width} * image.height > kMaxClipboardPixels ||
      bytes.size() - 9 != std::size_t{image.width} * image.height * 4) {
    return std::nullopt;
  }
  image.rgba.assign(bytes.begin() + 9, bytes.end());
  return ClipboardContent{std::move(image)};
}

using varnel::kit::errno_text;
using varnel::kit::write_all;
using Fd = varnel::kit::UniqueFd;

struct SpawnActions {
  posix_spawn_file_actions_t actions;
  SpawnActions() { posix_spawn_file_actions_init(&actions); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions); }
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
};

// Another program took the clipboard: the server's work is done.
void served_cleared(GtkClipboard* clipboard, gpointer user) {
  free_served(clipboard, user);
  gtk_main_quit();
}

}  // namespace

varnel::Status serve_clipboard_detached(const ClipboardContent& content, const std::string& server_name,
                                        int timeout_ms) {
  if (const auto* image = std::get_if<ClipboardImage>(&content)) {
    if (auto ok = check_clipboard_image(*image); !ok) return ok;
  }
  if (const auto* png = std::get_if<ClipboardPng>(&content)) {
    const auto size = png_size(png->png);
    if (!size || size->first != png->width || size->second != png->height)
      return varnel::fail("not a PNG of this size");
    if (png->width > kMaxClipboardSide || png->height > kMaxClipboardSide ||
        std::uint64_t{png->width} * png->height > kMaxClipboardPixels) {
      return varnel::fail("image too large");
    }
  }
  const std::string payload = encode_content(content);
  Fd memfd(::memfd_create("desktop-clipboard", MFD_CLOEXEC));
  if (!memfd) return varnel::fail(errno_text("memfd_create", errno));
  if (!write_all(memfd.get(), payload)) return varnel::fail(errno_text("write", errno));

  int pipe_fds[2];
  if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return varnel::fail(errno_text("pipe", errno));
  Fd ready_read(pipe_fds[0]);
  Fd ready_write(pipe_fds[1]);

  std::vector<std::string> env_texts;
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    if (std::strncmp(*e, kServerEnv, std::strlen(kServerEnv)) != 0) env_texts.emplace_back(*e);
  }
  env_texts.push_back(std::string(kServerEnv) + "=" + std::to_string(memfd.get()) + ":" +
                      std::to_string(ready_write.get()));
  std::vector<char*> envp;
  for (auto& text : env_texts) envp.push_back(text.data());
  envp.push_back(nullptr);
  std::string arg0 = server_name;
  char* argv[] = {arg0.data(), nullptr};

  SpawnActions fa;
  // dup2 of a descriptor onto itself clears its close-on-exec flag, so exactly these two reach the server. The
  // standard streams go to /dev/null: a caller that reads our output to its end must not wait for the server.
  posix_spawn_file_actions_adddup2(&fa.actions, memfd.get(), memfd.get());
  posix_spawn_file_actions_adddup2(&fa.actions, ready_write.get(), ready_write.get());
  posix_spawn_file_actions_addopen(&fa.actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa.actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa.actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int rc = ::posix_spawn(&pid, "/proc/self/exe", &fa.actions, nullptr, argv, envp.data());
  if (rc != 0) return varnel::fail(errno_text("start clipboard server", rc));
  ready_write.reset();
  memfd.reset();
  // The started process forks the real server and ends at once; reap it so no zombie stays behind.
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  pollfd p{ready_read.get(), POLLIN, 0};
  int n;
  do {
    n = ::poll(&p, 1, timeout_ms);
  } while (n < 0 && errno == EINTR);
  if (n == 0) return varnel::fail("clipboard server did not start in time");
  char byte = 0;
  if (n < 0 || ::read(ready_read.get(), &byte, 1) != 1 || byte != kServerReady) {
    return varnel::fail("clipboard server could not take the clipboard");
  }
  return varnel::ok();
}

std::optional<int> run_clipboard_server_if_requested() {
  const char* spec = std::getenv(kServerEnv);
  if (spec == nullptr) return std::nullopt;
  int memfd = -1;
  int ready = -1;
  if (std::sscanf(spec, "%d:%d", &memfd, &ready) != 2 || memfd < 0 || ready < 0) return 2;
  ::unsetenv(kServerEnv);
  ::fcntl(memfd, F_SETFD, FD_CLOEXEC);
  ::fcntl(ready, F_SETFD, FD_CLOEXEC);
  Fd memfd_owner(memfd);
  Fd ready_owner(ready);

  // Detach: the parent that started us reaps this process at once and the server lives on in its own session.
  const pid_t child = ::fork();
  if (child < 0) return 1;
  if (child > 0) ::_exit(0);
  ::setsid();

  struct stat st {};
  if (::fstat(memfd, &st) != 0) return 1;
  std::string bytes(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    const ssize_t n = ::pread(memfd, bytes.data() + got, bytes.size() - got, static_cast<off_t>(got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 1;
    got += static_cast<std::size_t>(n);
  }
  memfd_owner.reset();
  auto content = decode_content(bytes);
  bytes.clear();
  bytes.shrink_to_fit();
  if (!content) return 1;

  if (!gtk_init_check(nullptr, nullptr)) return 1;
  GtkClipboard* clipboard = system_clipboard();
  if (clipboard == nullptr) return 1;

  auto served = std::make_unique<Served>();
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  if (auto* image = std::get_if<ClipboardImage>(&*content)) {
    served->pixbuf = pixbuf_from(*image);
    if (!served->pixbuf) {
      gtk_target_list_unref(list);
      return 1;
    }
    gtk_target_list_add_image_targets(list, 0, TRUE);
  } else if (auto* png = std::get_if<ClipboardPng>(&*content)) {
    served->png = std::move(png->png);
    served->width = png->width;
    served->height = png->height;
    gtk_target_list_add_image_targets(list, 0, TRUE);
  } else {
    served->text = std::move(std::get<std::string>(*content));
    gtk_target_list_add_text_targets(list, 0);
  }
  content.reset();
  if (!take_clipboard(clipboard, list, std::move(served), &served_cleared)) return 1;

  const char ok = kServerReady;
  (void)write_all(ready, std::string_view(&ok, 1));
  ready_owner.reset();
  gtk_main();
  return 0;
}

}  // namespace desktop
