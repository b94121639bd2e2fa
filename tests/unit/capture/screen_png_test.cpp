#include "src/capture/screen_png.h"

#include <gtest/gtest.h>
#include <sodium.h>

#include <random>

namespace varnel {
namespace {

// libsodium's base64 of the whole buffer, the reference.
std::string reference_url(const std::string& bytes) {
  std::string text(sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(text.data(), text.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    sodium_base64_VARIANT_ORIGINAL);
  text.pop_back();  // its terminating NUL
  return "data:image/png;base64," + text;
}

// The joined pieces must read as one stream whatever the cuts: groups of three bytes cross pieces, empty pieces
// sit between them, and the padding depends on the total length.
TEST(PngDataUrlOfPieces, MatchesTheWholeBufferForAnyCuts) {
  std::mt19937 rng(11);
  for (const std::size_t total : {0u, 1u, 2u, 3u, 4u, 5u, 1000u, 400'001u, 1'600'002u}) {
    std::string bytes(total, '\0');
    for (char& c : bytes) c = static_cast<char>(rng());
    for (int trial = 0; trial < 4; ++trial) {
      std::vector<std::string_view> pieces;
      std::size_t at = 0;
      while (at < total) {
        const std::size_t len = std::min<std::size_t>(total - at, trial == 0 ? 1 : rng() % (trial * 70'000) + 0);
        pieces.emplace_back(bytes.data() + at, len);
        at += len;
      }
      pieces.insert(pieces.begin() + static_cast<std::ptrdiff_t>(pieces.size() / 2), std::string_view{});
      if (trial == 3 && total < 10'000) pieces.assign(1, bytes);
      EXPECT_EQ(png_data_url_of_pieces(pieces), reference_url(bytes)) << total << " bytes, trial " << trial;
    }
  }
}

}  // namespace
}  // namespace varnel
