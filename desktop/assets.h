#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kit/result.h"

namespace desktop {

// The token that pages carry in the nonce attribute of their one inline style element; every response
// replaces it by a fresh nonce.
inline constexpr std::string_view kStyleNoncePlaceholder = "__DESKTOP_STYLE_NONCE__";
// The same for script elements; no packaged page uses it today.
inline constexpr std::string_view kScriptNoncePlaceholder = "__DESKTOP_SCRIPT_NONCE__";

// One packaged file: its bytes Brotli-compressed, and for an HTML page the hash sources of its inline scripts.
struct AssetEntry {
  std::string compressed;
  std::size_t size = 0;  // uncompressed size in bytes
  std::vector<std::string> inline_script_hashes;
};

// The packaged page files keyed by absolute path ("/settings/index.html", "/assets/index-AbCd1234.js"), plus
// the hash source of every script file. Immutable after construction; read from any thread.
class AssetTable {
 public:
  AssetTable() = default;
  AssetTable(std::map<std::string, AssetEntry, std::less<>> files, std::vector<std::string> script_hashes)
      : m_files(std::move(files)), m_script_hashes(std::move(script_hashes)) {}

  // Reads a pages build output folder as the build step does: every .html, .js and .css file below `dir`.
  static varnel::Result<AssetTable> from_directory(const std::string& dir);

  // Exact match on the path; no fallback.
  const AssetEntry* find(std::string_view path) const;
  // The key that serves `path`: the exact path, else path + ".html", else path + "/index.html" (a trailing
  // "/" is not doubled). nullopt when none exists.
  std::optional<std::string> resolve(std::string_view path) const;
  const std::vector<std::string>& script_hashes() const { return m_script_hashes; }
  const std::map<std::string, AssetEntry, std::less<>>& files() const { return m_files; }

 private:
  std::map<std::string, AssetEntry, std::less<>> m_files;
  std::vector<std::string> m_script_hashes;
};

// The page files embedded into the program at build time.
const AssetTable& packaged_assets();

// One answer of the asset scheme.
struct ServedAsset {
  std::string body;                // decompressed, placeholders replaced
  std::string mime_type;           // "text/html; charset=utf-8", ...
  std::optional<std::string> csp;  // the composed Content-Security-Policy, for HTML pages only
};

// Serves `path` (query already removed) from `table` under `base_policy`: look-up with the two fallbacks,
// decompression, and for HTML a fresh nonce per placeholder kind plus the composed policy. Fails with
// "asset not found: <path>" or "asset corrupt: <path>". Thread-safe.
varnel::Result<ServedAsset> serve_asset(const AssetTable& table, std::string_view path, std::string_view base_policy);

// Composes the served policy: the directives of `base_policy` in their order, with the script hash list and
// the page's hashes appended to script-src, "'nonce-<n>'" appended to style-src (and to script-src for a
// script nonce); a directive the base lacks is added at the end. Joined by "; ". Pure.
std::string compose_csp(std::string_view base_policy, const std::vector<std::string>& script_hashes,
                        const std::vector<std::string>& page_hashes, std::string_view style_nonce,
                        std::string_view script_nonce = {});

// "'sha256-" + base64(SHA-256(bytes)) + "'": a 53-character CSP hash source. Pure.
std::string sha256_source(std::string_view bytes);
// The texts of the inline script elements (script elements without a src attribute) of an HTML page, exactly
// as written between their tags, in document order. Pure.
std::vector<std::string> inline_scripts(std::string_view html);
// A fresh random nonce: 22 characters of URL-safe base64 over 128 random bits. Thread-safe.
std::string new_nonce();
// The content type for a file path by its extension ("application/octet-stream" when unknown). Pure.
std::string mime_type_for(std::string_view path);

// Brotli helpers of the build step and the server.
std::string brotli_compress(std::string_view bytes);
varnel::Result<std::string> brotli_decompress(std::string_view compressed, std::size_t size);

}  // namespace desktop
