/*
 * Walks a serialized XSETTINGS blob from front to back until the named setting turns up, and
 * chooses the window scale. Reader is a cursor that checks the remaining length before each read,
 * so a truncated blob gives none instead of a read past its end. An entry's size depends on its
 * type, so earlier entries must be parsed to reach later ones and an unknown type ends the walk.
 */
#include "native/xsettings.h"

#include <charconv>
#include <cstring>
#include <string_view>

namespace varnel::native {
namespace {

class Reader {
 public:
  Reader(std::span<const std::uint8_t> data, bool big_endian) : m_data(data), m_big(big_endian) {}

  bool skip(std::size_t n) {
    // m_pos never exceeds the size, so this subtraction cannot wrap, whereas m_pos + n could for a
    // huge n.
    if (m_data.size() - m_pos < n) return false;
    m_pos += n;
    return true;
  }
  std::optional<std::uint32_t> u32() {
    if (m_data.size() - m_pos < 4) return std::nullopt;
    const auto* p = m_data.data() + m_pos;
    m_pos += 4;
    // Each byte is widened before its shift, as p[0] << 24 on a plain int could reach the sign
    // bit. The bytes 0, 0, 0, 2 give 2 when big-endian.
    return m_big ? (std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3])
                 : (std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0]);
  }
  std::optional<std::uint16_t> u16() {
    if (m_data.size() - m_pos < 2) return std::nullopt;
    const auto* p = m_data.data() + m_pos;
    m_pos += 2;
    return static_cast<std::uint16_t>(m_big ? (p[0] << 8 | p[1]) : (p[1] << 8 | p[0]));
  }
  std::optional<std::uint8_t> u8() {
    if (m_pos >= m_data.size()) return std::nullopt;
    return m_data[m_pos++];
  }
  std::optional<std::string_view> text(std::size_t n) {
    if (m_data.size() - m_pos < n) return std::nullopt;
    // The view points into the blob and copies nothing, so it must not outlive those bytes.
    std::string_view s(reinterpret_cast<const char*>(m_data.data() + m_pos), n);
    m_pos += n;
    return s;
  }

 private:
  std::span<const std::uint8_t> m_data;
  bool m_big;
  std::size_t m_pos = 0;
};

// Rounds up to a multiple of 4: a name of 23 bytes gives 26 & ~3 = 24, so one padding byte follows
// it.
constexpr std::size_t pad4(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

}  // namespace

std::optional<std::int32_t> xsettings_int(std::span<const std::uint8_t> blob, std::string_view name) {
  if (blob.size() < 12) return std::nullopt;
  // First byte: the blob's byte order, 0 LSBFirst, 1 MSBFirst.
  Reader r(blob, blob[0] == 1);
  if (!r.skip(4) || !r.u32()) return std::nullopt;  // byte order and padding, serial
  const auto count = r.u32();
  if (!count) return std::nullopt;
  // The count comes from the blob and is not checked itself; one that is too large ends at the
  // first read that fails.
  for (std::uint32_t i = 0; i < *count; ++i) {
    const auto type = r.u8();
    if (!type || !r.skip(1)) return std::nullopt;
    const auto name_len = r.u16();
    if (!name_len) return std::nullopt;
    const auto setting = r.text(*name_len);
    if (!setting || !r.skip(pad4(*name_len) - *name_len) || !r.u32()) return std::nullopt;  // last-change serial
    switch (*type) {
      case 0: {  // integer
        const auto v = r.u32();
        if (!v) return std::nullopt;
        if (*setting == name) return static_cast<std::int32_t>(*v);
        break;
      }
      case 1: {  // string
        const auto len = r.u32();
        if (!len || !r.skip(pad4(*len))) return std::nullopt;
        break;
      }
      case 2:  // colour: four 16-bit channels
        if (!r.skip(8)) return std::nullopt;
        break;
      default:
        return std::nullopt;
    }
    // An integer match has returned already, so this one is a string or a colour and the search
    // stops.
    if (*setting == name) return std::nullopt;
  }
  return std::nullopt;
}

int choose_gdk_scale(const char* env, std::optional<std::int32_t> xsettings_value) {
  // Like GDK: a set GDK_SCALE fixes the scale (its leading digits; 0 or garbage counts as 1).
  if (env != nullptr) {
    int v = 0;
    // "2.5" gives 2. On no digits or an overflow from_chars leaves v at 0, which then becomes 1.
    std::from_chars(env, env + std::strlen(env), v);
    return v > 0 ? v : 1;
  }
  if (xsettings_value && *xsettings_value > 0) return *xsettings_value;
  return 1;
}

}  // namespace varnel::native
