/*
 * Checks minisign signature files against a parsed public key, first the parts that need no data,
 * then the data itself. Both verify functions go through checked_parts, which splits the text into
 * lines, compares key ids, verifies the global signature over signature and trusted comment, and
 * matches the named file. verify_minisign then checks the remaining signature over the data or its
 * hash. Malformed input and failed checks come back as varnel::fail results with a message.
 */
#include "desktop/minisign.h"

#include <sodium.h>

#include <cstring>
#include <optional>
#include <vector>

namespace desktop {

namespace {

constexpr std::string_view kUntrusted = "untrusted comment:";
constexpr std::string_view kTrusted = "trusted comment: ";

bool sodium_ready() {
  // The static runs sodium_init() once, even with several threads arriving together. It returns 1
  // when the library was already initialised, hence ">= 0".
  static const bool ready = sodium_init() >= 0;
  return ready;
}

varnel::Result<std::vector<std::uint8_t>> decode_base64(std::string_view text) {
  // Four characters carry three bytes, and the extra 3 covers a remainder: a 100-character line
  // gets room for 78 bytes and decodes to 74.
  std::vector<std::uint8_t> out(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // With an end pointer given, decoding may stop early at a foreign character and still return 0,
  // so `end` must also be compared with the end of the text. No characters are ignored, not even
  // spaces.
  if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &length, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return varnel::fail("invalid base64");
  }
  out.resize(length);
  return out;
}

// Splits into lines on "\n", dropping a "\r" before it; a trailing newline gives no empty last line.
std::vector<std::string_view> lines_of(std::string_view text) {
  // The views point into `text`, which must outlive them. "a\r\nb\n" gives "a" and "b".
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

// The value of the tab-separated "file:" field of a trusted comment; nullopt when it has none.
std::optional<std::string_view> named_file(std::string_view comment) {
  while (true) {
    const auto tab = comment.find('\t');
    const std::string_view field = comment.substr(0, tab);
    // The first such field wins: "timestamp:1\tfile:a.tar" gives "a.tar".
    if (field.starts_with("file:")) return field.substr(5);
    if (tab == std::string_view::npos) return std::nullopt;
    comment.remove_prefix(tab + 1);
  }
}

}  // namespace

varnel::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
  auto lines = lines_of(text);
  if (!lines.empty() && lines.front().starts_with(kUntrusted)) lines.erase(lines.begin());
  if (lines.size() != 1) return varnel::fail("public key: expected one key line");
  auto bytes = decode_base64(lines.front());
  // 42 bytes are 2 of algorithm, 8 of key id and 32 of key, which the copies below rely on.
  if (!bytes || bytes->size() != 42) return varnel::fail("public key: malformed key line");
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd') return varnel::fail("public key: unsupported algorithm");
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), bytes->data() + 2, 8);
  std::memcpy(key.key.data(), bytes->data() + 10, 32);
  return key;
}

varnel::Result<MinisignPublicKey> parse_packaged_public_key(std::string_view base64_text) {
  auto file = decode_base64(base64_text);
  if (!file) return varnel::fail("public key: the packaged key is not base64");
  // The view into `file` need only last for this call, because the key's bytes are copied into
  // arrays.
  return parse_minisign_public_key(std::string_view(reinterpret_cast<const char*>(file->data()), file->size()));
}

namespace {

// A signature file taken apart and checked as far as it goes without the data.
struct SignatureParts {
  bool prehashed = false;
  std::vector<std::uint8_t> signature;  // 64 bytes
  std::string comment;
};

varnel::Result<SignatureParts> checked_parts(std::string_view signature_text, const MinisignPublicKey& key,
                                             std::string_view file_name) {
  if (!sodium_ready()) return varnel::fail("signature: libsodium failed to start");
  const auto lines = lines_of(signature_text);
  if (lines.size() != 4 || !lines[0].starts_with(kUntrusted) || !lines[2].starts_with(kTrusted)) {
    return varnel::fail("signature: malformed signature file");
  }
  auto sig = decode_base64(lines[1]);
  // 74 bytes are 2 of algorithm, 8 of key id and 64 of signature.
  if (!sig || sig->size() != 74) return varnel::fail("signature: malformed signature line");
  SignatureParts parts;
  parts.prehashed = (*sig)[0] == 'E' && (*sig)[1] == 'D';
  if (!parts.prehashed && !((*sig)[0] == 'E' && (*sig)[1] == 'd')) {
    return varnel::fail("signature: unsupported algorithm");
  }
  // A matching id proves nothing by itself; the signature checks with key.key do.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) {
    return varnel::fail("signature: made with another key (key id differs)");
  }
  parts.signature.assign(sig->begin() + 10, sig->end());
  parts.comment = std::string(lines[2].substr(kTrusted.size()));
  auto global = decode_base64(lines[3]);
  if (!global || global->size() != crypto_sign_BYTES) return varnel::fail("signature: malformed global signature");
  // Signing these bytes together ties the comment to this signature, so a comment taken from
  // another signature file fails.
  std::vector<std::uint8_t> signed_comment(parts.signature);
  signed_comment.insert(signed_comment.end(), parts.comment.begin(), parts.comment.end());
  if (crypto_sign_verify_detached(global->data(), signed_comment.data(), signed_comment.size(), key.key.data()) != 0) {
    return varnel::fail("signature: trusted comment does not verify");
  }
  // A valid signature for another file must not pass for this one.
  const auto named = named_file(parts.comment);
  // The comment is read for its file name only after it has verified. One without a "file:" field
  // is refused too, and the names must match exactly.
  if (!named || *named != file_name) return varnel::fail("signature: trusted comment names another file");
  return parts;
}

}  // namespace

varnel::Result<std::string> verify_minisign_comment(std::string_view signature_text, const MinisignPublicKey& key,
                                                    std::string_view file_name) {
  // The signature over the data is parsed here but not verified, so success says nothing about the
  // data itself.
  auto parts = checked_parts(signature_text, key, file_name);
  if (!parts) return varnel::fail(parts.error());
  return std::move(parts->comment);
}

varnel::Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text,
                                            const MinisignPublicKey& key, std::string_view file_name) {
  auto parts = checked_parts(signature_text, key, file_name);
  if (!parts) return varnel::fail(parts.error());
  bool valid = false;
  if (parts->prehashed) {
    std::array<std::uint8_t, crypto_generichash_BYTES_MAX> hash{};
    // The full 64-byte length matters: BLAKE2b mixes the output length into the hash, so a shorter
    // one would not be a prefix of this.
    crypto_generichash(hash.data(), hash.size(), data.data(), data.size(), nullptr, 0);
    valid = crypto_sign_verify_detached(parts->signature.data(), hash.data(), hash.size(), key.key.data()) == 0;
  } else {
    valid = crypto_sign_verify_detached(parts->signature.data(), data.data(), data.size(), key.key.data()) == 0;
  }
  if (!valid) return varnel::fail("signature: does not verify");
  return std::move(parts->comment);
}

}  // namespace desktop
