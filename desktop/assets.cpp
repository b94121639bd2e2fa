/*
 * Builds a table of brotli-compressed page files from a folder and turns a request path into a
 * body, a MIME type and, for HTML, a content security policy. Script hashing is done once, in
 * from_directory: hashes of .js files go into one list for the whole table, while inline-script
 * hashes stay with their page. serve_asset does the work of each request: it resolves the path,
 * decompresses the entry, fills in nonces and has compose_csp join the base policy with both sets
 * of hashes and the same nonces. Serving only reads the table.
 */
#include "desktop/assets.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <brotli/decode.h>
#include <brotli/encode.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/sha.h>

namespace desktop {
namespace {

// The cast matters: std::tolower is undefined for negative values, which a plain char can hold for
// bytes above 127.
char lower(char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); }

// Only the text is lowered, so word must already be lower case or it can never match.
bool iequals_at(std::string_view text, std::size_t at, std::string_view word) {
  if (at + word.size() > text.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    if (lower(text[at + i]) != word[i]) return false;
  }
  return true;
}

std::size_t ifind(std::string_view text, std::string_view word, std::size_t from) {
  for (std::size_t i = from; i + word.size() <= text.size(); ++i) {
    if (iequals_at(text, i, word)) return i;
  }
  return std::string_view::npos;
}

// A fixed set, unlike std::isspace, which follows the C locale and also accepts vertical tab.
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string_view trim(std::string_view s) {
  while (!s.empty() && is_space(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_space(s.back())) s.remove_suffix(1);
  return s;
}

// Parses the attribute names of a start tag's inside ("type=module src='/a.js' defer") and tells whether one
// of them is `name`.
bool has_attribute(std::string_view inside, std::string_view name) {
  std::size_t i = 0;
  while (i < inside.size()) {
    while (i < inside.size() && (is_space(inside[i]) || inside[i] == '/')) ++i;
    std::size_t start = i;
    while (i < inside.size() && !is_space(inside[i]) && inside[i] != '=' && inside[i] != '/') ++i;
    std::string attr;
    // Lowered because HTML attribute names ignore case; the caller passes name in lower case.
    for (std::size_t k = start; k < i; ++k) attr.push_back(lower(inside[k]));
    while (i < inside.size() && is_space(inside[i])) ++i;
    if (i < inside.size() && inside[i] == '=') {
      ++i;
      while (i < inside.size() && is_space(inside[i])) ++i;
      // The value is skipped as a unit, so a name inside it is not mistaken for an attribute: in
      // data-x="a src" only data-x is seen.
      if (i < inside.size() && (inside[i] == '"' || inside[i] == '\'')) {
        char quote = inside[i++];
        while (i < inside.size() && inside[i] != quote) ++i;
        if (i < inside.size()) ++i;
      } else {
        while (i < inside.size() && !is_space(inside[i])) ++i;
      }
    }
    if (attr == name) return true;
    if (start == i) ++i;
  }
  return false;
}

std::string base64(const unsigned char* data, std::size_t size) {
  // Four characters for every started group of three bytes: a 32-byte digest gives 4 * 11 = 44.
  // EVP_EncodeBlock also writes a final NUL, which lands on the string's own terminator and is not
  // counted in n.
  std::string out(4 * ((size + 2) / 3), '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), data, static_cast<int>(size));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

bool ends_with(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

// The token must not be empty, since an empty one matches at every position and the loop would not
// end.
std::string replace_all(std::string text, std::string_view token, std::string_view value) {
  std::size_t at = 0;
  while ((at = text.find(token, at)) != std::string::npos) {
    text.replace(at, token.size(), value);
    // Continue behind the inserted text, so a value that contains the token is not replaced again.
    at += value.size();
  }
  return text;
}

}  // namespace

// The single quotes are part of the CSP source syntax, so the result can go into a directive as it
// is.
std::string sha256_source(std::string_view bytes) {
  std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
  SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
  return "'sha256-" + base64(digest.data(), digest.size()) + "'";
}

// Returns the exact bytes between the tags, untrimmed, because the browser hashes the same text
// and one changed space would give another hash. For "<script>a()</script>" the tag ends at 7, the
// body runs from 8 to 11, and the search goes on at 19.
std::vector<std::string> inline_scripts(std::string_view html) {
  std::vector<std::string> out;
  std::size_t at = 0;
  while ((at = ifind(html, "<script", at)) != std::string_view::npos) {
    std::size_t after_name = at + 7;
    // "<scripts>" or "<script-x>" is another element.
    if (after_name < html.size() && !is_space(html[after_name]) && html[after_name] != '>' && html[after_name] != '/') {
      at = after_name;
      continue;
    }
    // Find the closing '>' outside quotes, since an attribute value may itself contain one.
    std::size_t tag_end = after_name;
    char quote = 0;
    while (tag_end < html.size()) {
      char c = html[tag_end];
      if (quote != 0) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '>') {
        break;
      }
      ++tag_end;
    }
    // An unfinished start tag, or below a missing end tag, stops the scan; scripts found so far
    // are still returned.
    if (tag_end >= html.size()) break;
    std::string_view inside = html.substr(after_name, tag_end - after_name);
    std::size_t body_start = tag_end + 1;
    std::size_t close = ifind(html, "</script", body_start);
    if (close == std::string_view::npos) break;
    // A script with src loads its code from elsewhere and its inline body does not run, so it
    // needs no hash here.
    if (!has_attribute(inside, "src")) out.emplace_back(html.substr(body_start, close - body_start));
    at = close + 8;
  }
  return out;
}

// Adds sources to the base policy and keeps its directives in order. "default-src 'self';
// script-src 'self'" with one hash H becomes "default-src 'self'; script-src 'self' H".
std::string compose_csp(std::string_view base_policy, const std::vector<std::string>& script_hashes,
                        const std::vector<std::string>& page_hashes, std::string_view style_nonce,
                        std::string_view script_nonce) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  while (start <= base_policy.size()) {
    std::size_t end = base_policy.find(';', start);
    if (end == std::string_view::npos) end = base_policy.size();
    std::string_view d = trim(base_policy.substr(start, end - start));
    if (!d.empty()) directives.emplace_back(d);
    // For the last piece end equals the policy's size, so start moves past it and the loop ends.
    start = end + 1;
  }
  auto name_of = [](const std::string& d) { return d.substr(0, d.find(' ')); };
  // Names are compared case-sensitively, and a directive the policy lacks is appended as a bare
  // name. The returned reference points into the vector, so a later call that appends may
  // invalidate it.
  auto find_directive = [&](std::string_view name) -> std::string& {
    for (auto& d : directives) {
      if (name_of(d) == name) return d;
    }
    directives.emplace_back(name);
    return directives.back();
  };
  // All additions to script must be finished before style-src is looked up below, because that
  // lookup can grow the vector.
  std::string& script = find_directive("script-src");
  for (const auto& h : script_hashes) script += " " + h;
  for (const auto& h : page_hashes) script += " " + h;
  if (!script_nonce.empty()) script += " 'nonce-" + std::string(script_nonce) + "'";
  // An empty nonce adds nothing. This matters because browsers ignore 'unsafe-inline' in a
  // directive once it holds a nonce or a hash.
  if (!style_nonce.empty()) find_directive("style-src") += " 'nonce-" + std::string(style_nonce) + "'";
  std::string out;
  for (const auto& d : directives) {
    if (!out.empty()) out += "; ";
    out += d;
  }
  return out;
}

std::string new_nonce() {
  std::array<unsigned char, 16> bytes{};
  if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) {
    // The OpenSSL generator does not fail once seeded from the kernel; a nonce must never repeat.
    std::abort();
  }
  // 16 bytes encode to 24 characters ending in "=="; without the padding 22 remain. The two
  // replacements below leave only letters, digits, '-' and '_'.
  std::string out = base64(bytes.data(), bytes.size());
  while (!out.empty() && out.back() == '=') out.pop_back();
  std::replace(out.begin(), out.end(), '+', '-');
  std::replace(out.begin(), out.end(), '/', '_');
  return out;
}

std::string mime_type_for(std::string_view path) {
  struct Kind {
    std::string_view ext;
    std::string_view mime;
  };
  static constexpr std::array<Kind, 14> kKinds{{
      {".html", "text/html"},
      {".htm", "text/html"},
      {".js", "text/javascript"},
      {".mjs", "text/javascript"},
      {".css", "text/css"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".woff2", "font/woff2"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain"},
  }};
  std::string lowered;
  for (char c : path) lowered.push_back(lower(c));
  // The dot is part of each suffix, so ".js" matches neither "a.mjs" nor "a.json".
  for (const auto& k : kKinds) {
    if (ends_with(lowered, k.ext)) return std::string(k.mime);
  }
  return "application/octet-stream";
}

std::string brotli_compress(std::string_view bytes) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 16, '\0');
  // size goes in as the buffer's capacity and comes back as the compressed length.
  std::size_t size = out.size();
  if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_TEXT, bytes.size(),
                            reinterpret_cast<const uint8_t*>(bytes.data()), &size,
                            reinterpret_cast<uint8_t*>(out.data())) != BROTLI_TRUE) {
    std::abort();  // only fails when the output buffer is too small, which the bound above rules out
  }
  out.resize(size);
  return out;
}

// size must be the exact uncompressed length: a longer stream does not fit the buffer and a
// shorter one fails the got check.
varnel::Result<std::string> brotli_decompress(std::string_view compressed, std::size_t size) {
  std::string out(size, '\0');
  std::size_t got = size;
  auto result = BrotliDecoderDecompress(compressed.size(), reinterpret_cast<const uint8_t*>(compressed.data()), &got,
                                        reinterpret_cast<uint8_t*>(out.data()));
  if (result != BROTLI_DECODER_RESULT_SUCCESS || got != size) return varnel::fail("brotli stream corrupt");
  return out;
}

varnel::Result<AssetTable> AssetTable::from_directory(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  if (!fs::is_directory(dir, ec)) return varnel::fail("not a folder: " + dir);
  std::vector<fs::path> paths;
  for (fs::recursive_directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    std::string ext = it->path().extension().string();
    // The comparison is case-sensitive, and files with any other extension stay out of the table.
    if (ext == ".html" || ext == ".js" || ext == ".css") paths.push_back(it->path());
  }
  if (ec) return varnel::fail("cannot read " + dir + ": " + ec.message());
  // Directory order is unspecified; sorting gives the script hashes, and so the policy header, the
  // same order on every run.
  std::sort(paths.begin(), paths.end());
  std::map<std::string, AssetEntry, std::less<>> files;
  std::vector<std::string> script_hashes;
  for (const auto& p : paths) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream buffer;
    buffer << in.rdbuf();
    // Tests the file stream, not the buffer: an empty file sets the buffer's fail bit but is valid
    // and becomes an entry of size 0.
    if (!in) return varnel::fail("cannot read " + p.string());
    std::string bytes = buffer.str();
    // Keys look like request paths: "js/a.js" below the folder becomes "/js/a.js".
    std::string key = "/" + fs::relative(p, dir).generic_string();
    AssetEntry entry;
    entry.size = bytes.size();
    if (p.extension() == ".js") script_hashes.push_back(sha256_source(bytes));
    if (p.extension() == ".html") {
      for (const auto& script : inline_scripts(bytes)) entry.inline_script_hashes.push_back(sha256_source(script));
    }
    entry.compressed = brotli_compress(bytes);
    files.emplace(std::move(key), std::move(entry));
  }
  return AssetTable(std::move(files), std::move(script_hashes));
}

// The pointer refers to an entry inside the table, so it must not outlive the table.
const AssetEntry* AssetTable::find(std::string_view path) const {
  auto it = m_files.find(path);
  return it == m_files.end() ? nullptr : &it->second;
}

// The first hit wins: "/about" tries itself, then "/about.html", then "/about/index.html". "/"
// ends at "/index.html", and so does an empty path.
std::optional<std::string> AssetTable::resolve(std::string_view path) const {
  if (find(path) != nullptr) return std::string(path);
  std::string html = std::string(path) + ".html";
  if (find(html) != nullptr) return html;
  std::string index = std::string(path);
  if (index.empty() || index.back() != '/') index += "/";
  index += "index.html";
  if (find(index) != nullptr) return index;
  return std::nullopt;
}

varnel::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path, std::string_view base_policy) {
  auto key = table.resolve(path);
  if (!key) return varnel::fail("asset not found: " + std::string(path));
  // Not null, because resolve returns only keys that find has just confirmed.
  const AssetEntry* entry = table.find(*key);
  auto body = brotli_decompress(entry->compressed, entry->size);
  if (!body) return varnel::fail("asset corrupt: " + *key);
  ServedAsset out;
  out.mime_type = mime_type_for(*key);
  out.body = std::move(*body);
  // Relies on the exact string from mime_type_for; adding a charset there would silently drop the
  // nonces and the policy.
  if (out.mime_type == "text/html") {
    std::string style_nonce;
    std::string script_nonce;
    if (out.body.find(kStyleNoncePlaceholder) != std::string::npos) {
      // A fresh nonce for each response; the body and the header must carry the same one.
      // from_directory hashes inline scripts before this replacement, so a placeholder within a
      // script's own text would make its stored hash no longer match.
      style_nonce = new_nonce();
      out.body = replace_all(std::move(out.body), kStyleNoncePlaceholder, style_nonce);
    }
    if (out.body.find(kScriptNoncePlaceholder) != std::string::npos) {
      script_nonce = new_nonce();
      out.body = replace_all(std::move(out.body), kScriptNoncePlaceholder, script_nonce);
    }
    // Every page gets the hashes of all the table's .js files, but only its own inline ones.
    out.csp = compose_csp(base_policy, table.script_hashes(), entry->inline_script_hashes, style_nonce, script_nonce);
  }
  return out;
}

}  // namespace desktop
