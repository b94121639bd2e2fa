/*
 * Checks the search for an integer setting in an XSETTINGS blob, and the choice of a scale from an
 * environment text and such a setting. Blob assembles the input byte by byte: the constructor
 * writes a 12-byte header, and each add call appends one record and then rewrites the count in
 * that header, so the bytes can be taken after any add. The scale rows call choose_gdk_scale
 * directly and need no blob.
 */
#include "native/xsettings.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace varnel::native {
namespace {

// Builds an XSETTINGS blob in either byte order.
class Blob {
 public:
  explicit Blob(bool big_endian) : m_big(big_endian) {
    m_bytes = {static_cast<std::uint8_t>(big_endian ? 1 : 0), 0, 0, 0};
    u32(7);  // serial
    u32(0);  // count, patched by add()
  }
  Blob& add_int(const std::string& name, std::int32_t value) {
    header(0, name);
    u32(static_cast<std::uint32_t>(value));
    return bump();
  }
  Blob& add_string(const std::string& name, const std::string& value) {
    header(1, name);
    u32(static_cast<std::uint32_t>(value.size()));
    text(value);
    return bump();
  }
  Blob& add_color(const std::string& name) {
    // A colour's value is eight bytes with no length in front, so a reader has to know the type to
    // step over it.
    header(2, name);
    for (int i = 0; i < 8; ++i) m_bytes.push_back(0xab);
    return bump();
  }
  std::vector<std::uint8_t> bytes() const { return m_bytes; }

 private:
  void u32(std::uint32_t v) {
    // For v = 2, big endian shifts by 24, 16, 8, 0 and gives 0 0 0 2; little endian shifts by 0,
    // 8, 16, 24 and gives 2 0 0 0.
    for (int i = 0; i < 4; ++i) m_bytes.push_back(static_cast<std::uint8_t>(m_big ? v >> (24 - 8 * i) : v >> (8 * i)));
  }
  void u16(std::uint16_t v) {
    m_bytes.push_back(static_cast<std::uint8_t>(m_big ? v >> 8 : v));
    m_bytes.push_back(static_cast<std::uint8_t>(m_big ? v : v >> 8));
  }
  void text(const std::string& s) {
    // Padding is counted from the start of the blob, which works because every record starts at a
    // multiple of four. The 13 characters of "Net/ThemeName" get three zeros, and the length
    // written before them stays 13.
    m_bytes.insert(m_bytes.end(), s.begin(), s.end());
    while (m_bytes.size() % 4 != 0) m_bytes.push_back(0);
  }
  void header(std::uint8_t type, const std::string& name) {
    m_bytes.push_back(type);
    m_bytes.push_back(0);
    u16(static_cast<std::uint16_t>(name.size()));
    text(name);
    u32(1);  // last-change serial
  }
  Blob& bump() {
    ++m_count;
    // The count lies at offset 8, behind the order byte, its three zeros and the four bytes of the
    // serial.
    const auto at = m_bytes.begin() + 8;
    for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(m_big ? m_count >> (24 - 8 * i) : m_count >> (8 * i));
    return *this;
  }
  bool m_big;
  std::uint32_t m_count = 0;
  std::vector<std::uint8_t> m_bytes;
};

constexpr const char* kScale = "Gdk/WindowScalingFactor";

TEST(XsettingsInt, FindsTheIntegerAfterOtherKindsInBothByteOrders) {
  for (const bool big : {false, true}) {
    const auto blob =
        Blob(big).add_string("Net/ThemeName", "Adwaita").add_color("Gtk/Color").add_int(kScale, 2).bytes();
    EXPECT_EQ(xsettings_int(blob, kScale), 2) << (big ? "big endian" : "little endian");
  }
}

TEST(XsettingsInt, AbsentOrOfAnotherKindGivesNone) {
  // The string "2" must not be converted to a number. The integer before it shows that the same
  // blob is readable.
  const auto blob = Blob(false).add_int("Xft/DPI", 98304).add_string(kScale, "2").bytes();
  EXPECT_EQ(xsettings_int(blob, kScale), std::nullopt);
  EXPECT_EQ(xsettings_int(blob, "Xft/DPI"), 98304);
}

TEST(XsettingsInt, TruncatedBlobGivesNone) {
  auto blob = Blob(false).add_int("Net/Other", 1).add_int(kScale, 3).bytes();
  // The wanted setting comes last, so every shorter prefix lacks part of it, even where the header
  // still promises two records.
  for (std::size_t cut = 0; cut < blob.size(); ++cut) {
    const std::vector<std::uint8_t> part(blob.begin(), blob.begin() + static_cast<std::ptrdiff_t>(cut));
    EXPECT_EQ(xsettings_int(part, kScale), std::nullopt) << "cut at " << cut;
  }
  EXPECT_EQ(xsettings_int(blob, kScale), 3);
}

struct ScaleRow {
  const char* name;
  const char* env;
  std::optional<std::int32_t> xsettings;
  int expected;
};
void PrintTo(const ScaleRow& row, std::ostream* os) { *os << row.name; }

class GdkScale : public testing::TestWithParam<ScaleRow> {};

TEST_P(GdkScale, FollowsGdk) { EXPECT_EQ(choose_gdk_scale(GetParam().env, GetParam().xsettings), GetParam().expected); }

// An environment text that is set decides even when it holds no usable number: "0" and "abc" give
// 1, not the setting's 2.
INSTANTIATE_TEST_SUITE_P(Rows, GdkScale,
                         testing::Values(ScaleRow{"nothing_set", nullptr, std::nullopt, 1},
                                         ScaleRow{"xsettings_two", nullptr, 2, 2},
                                         ScaleRow{"xsettings_zero", nullptr, 0, 1}, ScaleRow{"env_wins", "3", 2, 3},
                                         ScaleRow{"env_zero_fixes_one", "0", 2, 1},
                                         ScaleRow{"env_garbage_fixes_one", "abc", 2, 1},
                                         ScaleRow{"env_leading_digits", "2x", std::nullopt, 2}),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
}  // namespace varnel::native
