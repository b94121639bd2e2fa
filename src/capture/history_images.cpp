#include "src/capture/history_images.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <charconv>
#include <map>
#include <vector>

#include "desktop/dynamic_resources.h"
#include "desktop/packaged_context.h"
#include "kit/logging.h"
#include "kit/posix_io.h"
#include "kit/regular_file.h"
#include "src/base/app_identity.h"
#include "src/image/output.h"

namespace varnel {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTarget = "varnel_app_lib::capture";
constexpr std::string_view kPathPrefix = "/snip-history/";
// Far above any PNG of an image the decoders accept (100 million pixels).
constexpr std::size_t kMaxFileBytes = std::size_t{1} << 30;

std::atomic<std::uint64_t> g_next_serial{1};

// Images by serial; an entry expires when the history drops its image.
struct Registry {
  std::mutex mutex;
  std::map<std::uint64_t, std::weak_ptr<HistoryImage>> images;
};

Registry& registry() {
  static Registry* all = new Registry();  // read by the scheme until the process ends
  return *all;
}

// The open folder. Its lock is held while a file is written into it, so that closing it at the end finds every
// file that was written.
struct Folder {
  std::mutex mutex;
  std::optional<fs::path> dir;
};

Folder& folder() {
  static Folder* one = new Folder();  // written by workers until the process ends
  return *one;
}

// Removes everything inside `dir` (a link is removed, not followed). The first failure's text, after trying all.
Status empty_folder(const fs::path& dir) {
  std::error_code ec;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(it->path());
  if (ec) return fail("cannot list " + dir.string() + ": " + ec.message());
  std::optional<std::string> failure;
  for (const fs::path& entry : entries) {
    fs::remove_all(entry, ec);
    if (ec && !failure) failure = "cannot remove " + entry.string() + ": " + ec.message();
  }
  if (failure) return fail(*failure);
  return ok();
}

// `bytes` as the file `name` in `dir`, whole or not at all: a temporary of this user alone (0600), renamed over
// the name. Not flushed to the disk: the folder is emptied at every start, so a file cut short by a crash is
// never read. The error text on failure.
Result<fs::path> write_private_file(const fs::path& dir, const std::string& name, std::string_view bytes) {
  std::string temp = (dir / ("." + name + ".XXXXXX")).string();
  kit::UniqueFd fd(mkostemp(temp.data(), O_CLOEXEC));
  if (!fd) return fail(kit::errno_text("create " + temp, errno));
  const auto discard = [&temp](std::string text) -> Result<fs::path> {
    (void)unlink(temp.c_str());
    return fail(std::move(text));
  };
  if (!kit::write_all(fd.get(), bytes)) return discard(kit::errno_text("write " + temp, errno));
  if (close(fd.release()) != 0) return discard(kit::errno_text("close " + temp, errno));
  const fs::path target = dir / name;
  if (rename(temp.c_str(), target.c_str()) != 0) return discard(kit::errno_text("rename " + temp, errno));
  return target;
}

}  // namespace

Status open_history_folder(const fs::path& dir) {
  std::error_code ec;
  if (dir.has_parent_path()) fs::create_directories(dir.parent_path(), ec);
  if (ec) return fail("cannot create " + dir.parent_path().string() + ": " + ec.message());
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return fail(kit::errno_text("mkdir " + dir.string(), errno));
  // Opened without following a link, then checked and tightened through the descriptor: what is checked is what
  // is used.
  kit::UniqueFd fd(open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return fail(kit::errno_text("open " + dir.string() + " (a link or not a folder)", errno));
  struct stat st {};
  if (fstat(fd.get(), &st) != 0) return fail(kit::errno_text("stat " + dir.string(), errno));
  if (st.st_uid != geteuid()) return fail(dir.string() + " belongs to another user");
  if ((st.st_mode & 07777) != 0700 && fchmod(fd.get(), 0700) != 0) {
    return fail(kit::errno_text("chmod " + dir.string(), errno));
  }
  Folder& f = folder();
  const std::lock_guard lock(f.mutex);
  f.dir.reset();
  if (Status emptied = empty_folder(dir); !emptied) return emptied;
  f.dir = dir;
  return ok();
}

void close_history_folder() {
  Folder& f = folder();
  const std::lock_guard lock(f.mutex);
  if (!f.dir) return;
  (void)empty_folder(*f.dir);  // the end of the program: nobody is left to tell; the next start empties it again
  f.dir.reset();
}

HistoryImage::HistoryImage(std::shared_ptr<FrozenPng> source)
    : m_serial(g_next_serial.fetch_add(1)), m_source(std::move(source)) {}

HistoryImage::~HistoryImage() {
  if (!m_file) return;
  std::error_code ec;
  fs::remove(*m_file, ec);  // already gone when the folder was emptied at the end
}

std::string HistoryImage::url() const {
  return desktop::page_url(kPageScheme, std::string(kPathPrefix) + std::to_string(m_serial) + ".png");
}

void HistoryImage::store() {
  std::shared_ptr<FrozenPng> source;
  {
    const std::lock_guard lock(m_mutex);
    if (m_stored) return;
    source = m_source;
  }
  std::optional<std::string> bytes;
  if (source) bytes = source->compact_png();
  std::optional<fs::path> written;
  if (bytes) {
    Folder& f = folder();
    const std::lock_guard lock(f.mutex);
    if (f.dir) {
      Result<fs::path> file = write_private_file(*f.dir, std::to_string(m_serial) + ".png", *bytes);
      if (file) {
        written = std::move(*file);
      } else {
        // The image stays in memory, where it still serves.
        VARNEL_WARN(kTarget, "history image kept in memory", kit::field("err", file.error()));
      }
    }
  }
  const std::lock_guard lock(m_mutex);
  if (m_stored) {
    // Another call stored it meanwhile; this one's file is surplus.
    if (written) {
      std::error_code ec;
      fs::remove(*written, ec);
    }
    return;
  }
  m_stored = true;
  m_source.reset();
  if (written) {
    m_file = std::move(written);
  } else if (bytes) {
    m_png = std::make_shared<const std::string>(std::move(*bytes));
  }
}

std::optional<fs::path> HistoryImage::file() const {
  const std::lock_guard lock(m_mutex);
  return m_file;
}

std::optional<std::shared_ptr<const std::string>> HistoryImage::png() {
  store();
  std::optional<fs::path> file;
  {
    const std::lock_guard lock(m_mutex);
    if (m_png) return m_png;
    file = m_file;
  }
  if (!file) return std::nullopt;
  auto bytes = kit::read_regular_file(*file, kMaxFileBytes);
  if (!bytes) {
    VARNEL_WARN(kTarget, "history image unreadable", kit::field("err", bytes.error().message));
    return std::nullopt;
  }
  return std::make_shared<const std::string>(std::move(*bytes));
}

void publish_history_image(const std::shared_ptr<HistoryImage>& image) {
  Registry& all = registry();
  const std::lock_guard lock(all.mutex);
  std::erase_if(all.images, [](const auto& entry) { return entry.second.expired(); });
  all.images[image->serial()] = image;
}

std::optional<std::shared_ptr<const std::string>> history_image_for_path(std::string_view path) {
  if (!path.starts_with(kPathPrefix) || !path.ends_with(".png")) return std::nullopt;
  const std::string_view digits = path.substr(kPathPrefix.size(), path.size() - kPathPrefix.size() - 4);
  std::uint64_t serial = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), serial);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) return std::nullopt;
  std::shared_ptr<HistoryImage> image;
  {
    Registry& all = registry();
    const std::lock_guard lock(all.mutex);
    const auto it = all.images.find(serial);
    if (it == all.images.end()) return std::nullopt;
    image = it->second.lock();
  }
  if (!image) return std::nullopt;
  return image->png();
}

void serve_history_images() {
  desktop::register_dynamic_resources(std::string(kPathPrefix),
                                      [](std::string_view path) -> std::optional<desktop::DynamicResource> {
                                        auto png = history_image_for_path(path);
                                        if (!png) return std::nullopt;
                                        return desktop::DynamicResource{std::move(*png), "image/png"};
                                      });
}

}  // namespace varnel
