#include "desktop/shared_bytes.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <vector>

#include "kit/posix_io.h"

namespace desktop {
namespace {

using varnel::kit::UniqueFd;

// A memfd holding `bytes`, sealed with `seals` (as the web process seals what it sends).
UniqueFd memfd_with(const std::vector<std::uint8_t>& bytes, int seals) {
  UniqueFd fd(memfd_create("shared-bytes-test", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  EXPECT_TRUE(fd);
  EXPECT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  if (seals != 0) {
    EXPECT_EQ(fcntl(fd.get(), F_ADD_SEALS, seals), 0);
  }
  return fd;
}

constexpr int kSealed = F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL;

std::vector<std::uint8_t> pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 31 + (i >> 8));
  return bytes;
}

TEST(SharedBytes, MapsTheSealedBytesIntactAndOutlivesTheDescriptor) {
  const std::vector<std::uint8_t> bytes = pattern(3 * 1024 * 1024 + 5);
  std::shared_ptr<const SharedBytes> mapped;
  {
    UniqueFd fd = memfd_with(bytes, kSealed);
    auto result = SharedBytes::map(fd.get(), bytes.size());
    ASSERT_TRUE(result) << result.error();
    mapped = *result;
  }  // the descriptor closes; the mapping stays
  ASSERT_EQ(mapped->size(), bytes.size());
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), mapped->data()));
}

TEST(SharedBytes, TakesAPrefixAndAnEmptyBuffer) {
  const std::vector<std::uint8_t> bytes = pattern(64);
  UniqueFd fd = memfd_with(bytes, kSealed);
  auto prefix = SharedBytes::map(fd.get(), 10);
  ASSERT_TRUE(prefix);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.begin() + 10, (*prefix)->data()));
  auto empty = SharedBytes::map(fd.get(), 0);
  ASSERT_TRUE(empty);
  EXPECT_EQ((*empty)->size(), 0U);
}

TEST(SharedBytes, RefusesWhatCouldChangeUnderTheReaderOrIsNotThere) {
  const std::vector<std::uint8_t> bytes = pattern(64);
  struct Case {
    const char* what;
    int seals;
    std::uint64_t size;
    const char* error;
  };
  const Case cases[] = {
      {"unsealed", 0, 64, "not sealed"},
      {"writable", F_SEAL_SHRINK | F_SEAL_GROW, 64, "not sealed"},
      {"shrinkable", F_SEAL_WRITE, 64, "not sealed"},
      {"shorter than announced", kSealed, 65, "shorter than announced"},
      {"beyond the limit", kSealed, SharedBytes::kMaxSize + 1, "too large"},
  };
  for (const Case& c : cases) {
    UniqueFd fd = memfd_with(bytes, c.seals);
    auto result = SharedBytes::map(fd.get(), c.size);
    ASSERT_FALSE(result) << c.what;
    EXPECT_NE(result.error().find(c.error), std::string::npos) << c.what << ": " << result.error();
  }
  EXPECT_FALSE(SharedBytes::map(-1, 4));
}

}  // namespace
}  // namespace desktop
