#include "src/image/png_parts.h"

#include <libdeflate.h>
#include <sodium.h>
#include <sched.h>
#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace varnel::png_parts {

std::uint32_t seal_idat(std::uint8_t* chunk, std::size_t data, bool first) {
  put_u32(chunk, static_cast<std::uint32_t>(data));
  std::memcpy(chunk + 4, "IDAT", 4);
  if (first) {
    chunk[8] = 0x78;  // the zlib header of the fastest level
    chunk[9] = 0x01;
  }
  return libdeflate_crc32(0, chunk + 4, data + 4);
}
namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
// Input bytes of one libsodium call: a multiple of three, so only the very end of the whole text is padded.
constexpr std::size_t kStagedBytes = 3 * 16 * 1024;

// Standard base64 of the pieces joined, groups [first, last) of three bytes, written at `out` + 4 * first. The
// bytes are gathered across the pieces' ends into a small buffer, encoded by libsodium, and the text (without the
// terminating zero it writes, which would land on another range) put in place.
void base64_groups(const std::vector<std::string_view>& pieces, std::size_t total, std::size_t first, std::size_t last,
                   char* out) {
  std::size_t piece = 0;
  std::size_t offset = first * 3;  // into the piece, once the pieces before are skipped
  while (piece < pieces.size() && offset >= pieces[piece].size()) offset -= pieces[piece++].size();
  std::size_t at = first * 3;
  const std::size_t end = std::min(last * 3, total);
  char* d = out + first * 4;
  std::array<unsigned char, kStagedBytes> staged;
  std::array<char, kStagedBytes / 3 * 4 + 1> text;
  while (at < end) {
    const std::size_t n = std::min(staged.size(), end - at);
    for (std::size_t have = 0; have < n;) {
      if (offset == pieces[piece].size()) {
        ++piece;
        offset = 0;
        continue;
      }
      const std::size_t take = std::min(n - have, pieces[piece].size() - offset);
      std::memcpy(staged.data() + have, pieces[piece].data() + offset, take);
      have += take;
      offset += take;
    }
    sodium_bin2base64(text.data(), text.size(), staged.data(), n, sodium_base64_VARIANT_ORIGINAL);
    const std::size_t chars = (n + 2) / 3 * 4;
    std::memcpy(d, text.data(), chars);
    d += chars;
    at += n;
  }
}

}  // namespace

std::array<std::uint8_t, 8 + 25> head(std::uint32_t width, std::uint32_t height, std::uint8_t colour_type) {
  static constexpr std::array<std::uint8_t, 8> kSignature{0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::array<std::uint8_t, 8 + 25> out{};
  std::memcpy(out.data(), kSignature.data(), kSignature.size());
  std::uint8_t* ihdr = out.data() + 8;
  put_u32(ihdr, 13);
  std::memcpy(ihdr + 4, "IHDR", 4);
  put_u32(ihdr + 8, width);
  put_u32(ihdr + 12, height);
  ihdr[16] = 8;  // bits per channel; compression, filtering and interlace stay 0
  ihdr[17] = colour_type;
  put_u32(ihdr + 21, libdeflate_crc32(0, ihdr + 4, 17));
  return out;
}

void run_on_threads(unsigned count, const std::function<void(unsigned)>& work) {
  std::vector<unsigned> inline_indices{0};
  std::vector<std::jthread> threads;
  threads.reserve(count);
  for (unsigned i = 1; i < count; ++i) {
    try {
      threads.emplace_back(work, i);
    } catch (const std::system_error&) {
      inline_indices.push_back(i);
    }
  }
  for (const unsigned i : inline_indices) work(i);
}

std::string data_url_of_pieces(const std::vector<std::string_view>& pieces) {
  std::size_t total = 0;
  for (const std::string_view p : pieces) total += p.size();
  const std::size_t groups = (total + 2) / 3;
  std::string url(kDataUrlPrefix.size() + groups * 4, '\0');
  std::memcpy(url.data(), kDataUrlPrefix.data(), kDataUrlPrefix.size());
  char* out = url.data() + kDataUrlPrefix.size();
  // The base64 of a 4K screen takes a few milliseconds on one thread; split in ranges of whole groups.
  const unsigned threads = static_cast<unsigned>(std::min<std::size_t>(
      std::clamp(std::thread::hardware_concurrency(), 1u, 16u), std::max<std::size_t>(1, groups / (64 * 1024))));
  png_parts::run_on_threads(threads, [&](unsigned i) {
    base64_groups(pieces, total, groups * i / threads, groups * (i + 1) / threads, out);
  });
  return url;
}

unsigned usable_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    cores = static_cast<unsigned>(CPU_COUNT(&set));
  return std::clamp(cores, 1u, 16u);
}

void advise_huge_pages(const void* data, std::size_t size) {
  constexpr std::uintptr_t kHuge = std::uintptr_t{2} << 20;
  const auto at = reinterpret_cast<std::uintptr_t>(data);
  const std::uintptr_t begin = (at + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (at + size) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace varnel::png_parts
