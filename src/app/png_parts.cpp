/*
 * Builds the fixed opening of a PNG and the text of a base64 PNG data URL, the latter in parallel.
 * The URL's length is worked out first, so its string is allocated once and each worker fills its
 * own span without a lock. Workers read the pieces in place, so the bytes behind the views must
 * stay alive and unchanged until the call returns.
 */
#include "src/app/png_parts.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

namespace varnel::png_parts {
namespace {

constexpr std::string_view kDataUrlPrefix = "data:image/png;base64,";
constexpr std::string_view kBase64Alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Standard base64 of the pieces joined, groups [first, last) of three bytes, written at `out` + 4 * first.
void base64_groups(const std::vector<std::string_view>& pieces, std::size_t total, std::size_t first,
                   std::size_t last, char* out) {
  std::size_t piece = 0;
  // With pieces of 4 and 5 bytes, group 2 starts at joined byte 6, which the walk below turns into
  // byte 2 of the second piece.
  std::size_t offset = first * 3;  // into the joined bytes
  while (piece < pieces.size() && offset >= pieces[piece].size()) offset -= pieces[piece++].size();
  char* d = out + first * 4;
  auto put = [&d](std::uint32_t v) {
    d[0] = kBase64Alphabet[v >> 18];
    d[1] = kBase64Alphabet[(v >> 12) & 63];
    d[2] = kBase64Alphabet[(v >> 6) & 63];
    d[3] = kBase64Alphabet[v & 63];
    d += 4;
  };
  for (std::size_t g = first; g < last;) {
    while (piece < pieces.size() && offset == pieces[piece].size()) {
      ++piece;
      offset = 0;
    }
    if (piece < pieces.size()) {
      const std::size_t whole = std::min((pieces[piece].size() - offset) / 3, last - g);
      const auto* s = reinterpret_cast<const std::uint8_t*>(pieces[piece].data()) + offset;
      for (std::size_t i = 0; i < whole; ++i, s += 3)
        put((std::uint32_t{s[0]} << 16) | (std::uint32_t{s[1]} << 8) | s[2]);
      g += whole;
      offset += whole * 3;
      // Going on from here would write one group too many, into the next worker's span.
      if (g == last) break;
    }
    // A group across the end of a piece, or the padded last group.
    std::array<std::uint8_t, 3> bytes{};
    std::size_t have = 0;
    while (have < 3 && piece < pieces.size()) {
      if (offset == pieces[piece].size()) {
        ++piece;
        offset = 0;
        continue;
      }
      bytes[have++] = static_cast<std::uint8_t>(pieces[piece][offset++]);
    }
    put((std::uint32_t{bytes[0]} << 16) | (std::uint32_t{bytes[1]} << 8) | bytes[2]);
    // With a total of 4, group 1 holds one byte: 6 > 4 and 5 > 4 give two '='. With a total of 5
    // only the first test holds, giving one.
    if (g * 3 + 3 > total) {
      d[-1] = '=';
      if (g * 3 + 2 > total) d[-2] = '=';
    }
    ++g;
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
  // The CRC covers the 4 type bytes and 13 data bytes but not the length, so it comes after the
  // last field is set.
  put_u32(ihdr + 21, libdeflate_crc32(0, ihdr + 4, 17));
  return out;
}

// Index 0 runs on the calling thread, and so does an index whose thread cannot be started, so none
// is dropped. The jthreads join when the vector is destroyed, which lets `work` refer to the
// caller's locals.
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
  // Neighbouring ranges share a bound, so no group is missed or written twice: 200000 groups on 3
  // threads split at 66666 and 133333.
  png_parts::run_on_threads(threads, [&](unsigned i) {
    base64_groups(pieces, total, groups * i / threads, groups * (i + 1) / threads, out);
  });
  return url;
}

}  // namespace varnel::png_parts
