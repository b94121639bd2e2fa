#include "desktop/json_text.h"

#include <openssl/rand.h>

#include <cstring>
#include <vector>

namespace desktop {
namespace {

// Strings from this length on are taken out of the text before parsing.
constexpr std::size_t kLongString = 16 * 1024;

bool plain_ascii(const char* data, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    auto c = static_cast<unsigned char>(data[i]);
    if (c < 0x20 || c > 0x7e || c == '"' || c == '\\') return false;
  }
  return true;
}

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

std::string fresh_marker() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // seeded from the kernel; does not fail
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "varnel-long-";
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out + "-";
}

void restore(nlohmann::json& value, const std::string& marker, std::vector<std::string>& longs) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    if (s.size() > marker.size() && s.compare(0, marker.size(), marker) == 0) {
      std::size_t index = std::stoul(s.substr(marker.size()));
      if (index < longs.size()) value = std::move(longs[index]);
    }
  } else if (value.is_structured()) {
    for (auto& child : value) restore(child, marker, longs);
  }
}

// Collects small pieces and hands them on in runs; long plain strings pass through without a copy.
class Pieces {
 public:
  explicit Pieces(const std::function<void(std::string_view)>& sink) : m_sink(sink) {}
  Pieces(const Pieces&) = delete;
  Pieces& operator=(const Pieces&) = delete;
  ~Pieces() { flush(); }
  void add(std::string_view piece) {
    m_buffer.append(piece);
    if (m_buffer.size() >= 64 * 1024) flush();
  }
  void add(char c) { m_buffer.push_back(c); }
  void add_long(std::string_view piece) {
    flush();
    m_sink(piece);
  }
  void flush() {
    if (m_buffer.empty()) return;
    m_sink(m_buffer);
    m_buffer.clear();
  }

 private:
  const std::function<void(std::string_view)>& m_sink;
  std::string m_buffer;
};

template <class Json>
void write(const Json& value, Pieces& out) {
  switch (value.type()) {
    case nlohmann::json::value_t::object: {
      out.add('{');
      bool first = true;
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (!first) out.add(',');
        first = false;
        out.add(Json(it.key()).dump());
        out.add(':');
        write(it.value(), out);
      }
      out.add('}');
      return;
    }
    case nlohmann::json::value_t::array: {
      out.add('[');
      bool first = true;
      for (const auto& child : value) {
        if (!first) out.add(',');
        first = false;
        write(child, out);
      }
      out.add(']');
      return;
    }
    case nlohmann::json::value_t::string: {
      const auto& s = value.template get_ref<const std::string&>();
      if (s.size() >= kLongString && plain_ascii(s.data(), s.size())) {
        out.add('"');
        out.add_long(s);
        out.add('"');
      } else {
        out.add(value.dump());
      }
      return;
    }
    default:
      out.add(value.dump());
  }
}

template <class Json>
std::string text_of(const Json& value) {
  std::string out;
  std::function<void(std::string_view)> sink = [&out](std::string_view piece) { out.append(piece); };
  {
    Pieces pieces(sink);
    write(value, pieces);
  }
  return out;
}

}  // namespace

std::optional<nlohmann::json> parse_json_text(std::string_view text) {
  std::string reduced;
  std::vector<std::string> longs;
  std::string marker;
  std::size_t i = 0;
  std::size_t copied = 0;  // text[copied, i) is still to be copied into `reduced`
  while (i < text.size()) {
    if (text[i] != '"') {
      ++i;
      continue;
    }
    // A string literal: find its end, stepping over escapes.
    std::size_t start = i;
    std::size_t j = i + 1;
    bool escaped = false;
    for (;;) {
      const void* quote = std::memchr(text.data() + j, '"', text.size() - j);
      if (quote == nullptr) return std::nullopt;  // unterminated string
      std::size_t q = static_cast<const char*>(quote) - text.data();
      const void* slash = std::memchr(text.data() + j, '\\', q - j);
      if (slash == nullptr) {
        j = q;
        break;
      }
      escaped = true;
      j = static_cast<std::size_t>(static_cast<const char*>(slash) - text.data()) + 2;  // skip the escaped char
      if (j > text.size()) return std::nullopt;
    }
    std::size_t end = j + 1;  // one past the closing quote
    std::size_t body = end - start - 2;
    if (!escaped && body >= kLongString) {
      std::size_t k = end;
      while (k < text.size() && is_space(text[k])) ++k;
      bool is_key = k < text.size() && text[k] == ':';
      if (!is_key && plain_ascii(text.data() + start + 1, body)) {
        if (marker.empty()) marker = fresh_marker();
        reduced.append(text.data() + copied, start - copied);
        reduced += "\"" + marker + std::to_string(longs.size()) + "\"";
        longs.emplace_back(text.substr(start + 1, body));
        copied = end;
      }
    }
    i = end;
  }
  if (longs.empty()) {
    auto parsed = nlohmann::json::parse(text, nullptr, false);
    if (parsed.is_discarded()) return std::nullopt;
    return parsed;
  }
  reduced.append(text.data() + copied, text.size() - copied);
  auto parsed = nlohmann::json::parse(reduced, nullptr, false);
  if (parsed.is_discarded()) return std::nullopt;
  restore(parsed, marker, longs);
  return parsed;
}

std::string json_text(const nlohmann::json& value) { return text_of(value); }

std::string json_text(const nlohmann::ordered_json& value) { return text_of(value); }

void write_json_text(const nlohmann::json& value, const std::function<void(std::string_view)>& sink) {
  Pieces pieces(sink);
  write(value, pieces);
}

void write_json_text(const nlohmann::ordered_json& value, const std::function<void(std::string_view)>& sink) {
  Pieces pieces(sink);
  write(value, pieces);
}

}  // namespace desktop
