/*
 * Converts between JSON text and nlohmann values while sparing long plain strings the byte-by-byte
 * work. parse_json_text scans the text once, swaps each long plain string value for a short
 * numbered marker, parses the reduced text, and restore() then moves the strings into the tree. In
 * the other direction write() walks a value and feeds a Pieces buffer, which hands long plain
 * strings straight to the sink. Both directions rest on the same test: a string counts as plain
 * when its JSON text is its own bytes between quotes.
 */
#include "desktop/json_text.h"

#include <openssl/rand.h>

#include <cstring>
#include <set>
#include <vector>

namespace desktop {

// Works in one pass over the input, so a '~' it writes is not escaped again: "a/b~c" becomes
// "a~1b~0c".
std::string json_pointer_token(std::string_view key) {
  std::string out;
  for (char c : key) {
    if (c == '~') {
      out += "~0";
    } else if (c == '/') {
      out += "~1";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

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

// Twelve random bytes become 24 hex digits, so parsed text cannot be expected to hold a string
// that restore() would take for a marker. The final "-" keeps the index that follows apart from
// the hex digits.
std::string fresh_marker() {
  unsigned char bytes[12];
  if (RAND_bytes(bytes, sizeof bytes) != 1) std::abort();  // seeded from the kernel; does not fail
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out = "desktop-long-";
  for (unsigned char b : bytes) {
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 15]);
  }
  return out + "-";
}

// Visits values but not object keys, which is why keys must stay in the reduced text. Each index
// occurs in one marker, so its string can be moved out instead of copied.
void restore(nlohmann::json& value, const std::string& marker, std::vector<std::string>& longs) {
  if (value.is_string()) {
    const auto& s = value.get_ref<const std::string&>();
    // The strict ">" leaves at least one character for stoul, which throws when it finds no
    // digits.
    if (s.size() > marker.size() && s.compare(0, marker.size(), marker) == 0) {
      std::size_t index = std::stoul(s.substr(marker.size()));
      // `s` refers into `value` and dangles once the assignment replaces it, so the index is read
      // first.
      if (index < longs.size()) value = std::move(longs[index]);
    }
  } else if (value.is_structured()) {
    for (auto& child : value) restore(child, marker, longs);
  }
}

// Follows the parser's events to name, as JSON Pointers, the members whose key came again in the same object
// (the parsed value keeps only the last of them).
class KeyWatch {
 public:
  explicit KeyWatch(std::vector<std::string>& repeated) : m_repeated(repeated) {}
  bool operator()(nlohmann::json::parse_event_t event, const nlohmann::json& value) {
    using Event = nlohmann::json::parse_event_t;
    switch (event) {
      case Event::object_start:
      case Event::array_start:
        // child_pointer() is evaluated while the parent is still the last frame. The root gets "",
        // an array under key "a" gets "/a", and an object that is its third element gets "/a/2".
        m_frames.push_back(Frame{event == Event::object_start, child_pointer(), {}, {}, 0});
        break;
      case Event::key: {
        Frame& top = m_frames.back();
        top.key = value.get<std::string>();
        // A key that comes three times is reported twice, once for each repeat.
        if (!top.keys.insert(top.key).second) m_repeated.push_back(top.pointer + "/" + json_pointer_token(top.key));
        break;
      }
      case Event::object_end:
      case Event::array_end:
        m_frames.pop_back();
        // The container just closed was itself an element of its parent, so the parent's index
        // moves on only after the pop.
        next_element();
        break;
      case Event::value:
        next_element();
        break;
    }
    // Returning false would make the parser discard the value.
    return true;
  }

 private:
  struct Frame {
    bool object = false;
    std::string pointer;
    std::string key;             // of the member being read, in an object
    std::set<std::string> keys;  // seen so far, in an object
    std::size_t index = 0;       // of the element being read, in an array
  };
  std::string child_pointer() const {
    if (m_frames.empty()) return "";
    const Frame& top = m_frames.back();
    return top.pointer + "/" + (top.object ? json_pointer_token(top.key) : std::to_string(top.index));
  }
  void next_element() {
    if (!m_frames.empty() && !m_frames.back().object) ++m_frames.back().index;
  }
  std::vector<std::string>& m_repeated;
  std::vector<Frame> m_frames;
};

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
    // What is already buffered comes earlier in the text and must go out first.
    flush();
    m_sink(piece);
  }
  void flush() {
    if (m_buffer.empty()) return;
    // The view points into m_buffer, which is cleared next, so a sink must use or copy the bytes
    // during the call.
    m_sink(m_buffer);
    m_buffer.clear();
  }

 private:
  // Only referred to, yet still called by the destructor's flush, so the function must outlive
  // this object.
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
        // dump() on a string value supplies the quotes and escapes that the key needs.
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
    // The inner block destroys `pieces` before `out` is returned; for a short value that final
    // flush delivers the whole text.
    Pieces pieces(sink);
    write(value, pieces);
  }
  return out;
}

}  // namespace

std::optional<nlohmann::json> parse_json_text(std::string_view text, std::vector<std::string>* repeated_keys) {
  std::string reduced;
  std::vector<std::string> longs;
  std::string marker;
  std::size_t i = 0;
  std::size_t copied = 0;  // text[copied, i) is still to be copied into `reduced`
  std::size_t depth = 0;   // of the arrays and objects open at i
  while (i < text.size()) {
    const char c = text[i];
    if (c == '[' || c == '{') {
      // Deeper text is refused before it reaches code that walks values recursively.
      if (++depth > kMaxJsonDepth) return std::nullopt;
    } else if ((c == ']' || c == '}') && depth > 0) {
      // An unmatched closer at depth 0 is left for parse() to refuse; decrementing there would
      // wrap the unsigned counter.
      --depth;
    }
    if (c != '"') {
      ++i;
      continue;
    }
    // A string literal: find its end, stepping over escapes. Each byte is looked at once.
    std::size_t start = i;
    std::size_t j = i + 1;
    bool escaped = false;
    for (;;) {
      j = text.find_first_of("\\\"", j);
      if (j == std::string_view::npos) return std::nullopt;  // unterminated string
      if (text[j] == '"') break;
      escaped = true;
      j += 2;  // the backslash and the escaped character
      if (j >= text.size()) return std::nullopt;
    }
    std::size_t end = j + 1;  // one past the closing quote
    // For "abc" with its opening quote at 10, j is 14, end is 15 and body is 3.
    std::size_t body = end - start - 2;
    if (!escaped && body >= kLongString) {
      // A string followed by a colon is a key and stays in place, since restore() does not visit
      // keys and KeyWatch must see the real name.
      std::size_t k = end;
      while (k < text.size() && is_space(text[k])) ++k;
      bool is_key = k < text.size() && text[k] == ':';
      if (!is_key && plain_ascii(text.data() + start + 1, body)) {
        if (marker.empty()) marker = fresh_marker();
        reduced.append(text.data() + copied, start - copied);
        // The first long string, whatever its size, shrinks to 41 characters here: a 38-character
        // marker, the index 0 and two quotes. The index is taken before the string is added to
        // `longs`.
        reduced += "\"" + marker + std::to_string(longs.size()) + "\"";
        longs.emplace_back(text.substr(start + 1, body));
        copied = end;
      }
    }
    // Jumping over the whole literal keeps brackets inside strings out of the depth count.
    i = end;
  }
  if (!longs.empty()) {
    reduced.append(text.data() + copied, text.size() - copied);
    // `reduced` lives until the function returns, so the view stays valid through the parse.
    // Without long strings the caller's text is parsed uncopied.
    text = reduced;
  }
  std::optional<nlohmann::json> parsed;
  if (repeated_keys != nullptr) {
    repeated_keys->clear();
    KeyWatch watch(*repeated_keys);
    parsed = nlohmann::json::parse(
        text, [&watch](int, nlohmann::json::parse_event_t event, nlohmann::json& value) { return watch(event, value); },
        false);
  } else {
    // The final false turns off exceptions: invalid text yields a discarded value, tested below.
    parsed = nlohmann::json::parse(text, nullptr, false);
  }
  if (parsed->is_discarded()) {
    if (repeated_keys != nullptr) repeated_keys->clear();
    return std::nullopt;
  }
  if (!longs.empty()) restore(*parsed, marker, longs);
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
