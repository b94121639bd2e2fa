#include "src/app/png_parts.h"

#include <libdeflate.h>

#include <cstring>
#include <system_error>
#include <thread>
#include <vector>

namespace varnel::png_parts {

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

}  // namespace varnel::png_parts
