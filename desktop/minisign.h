#pragma once

#include "kit/result.h"

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace desktop {

// Verification of minisign signatures (libsodium's Ed25519 and BLAKE2b-512).
//
// Public-key file: an "untrusted comment:" line, then base64 of "Ed" + key id (8 bytes) + Ed25519 key (32 bytes).
// Signature file: an "untrusted comment:" line; base64 of the algorithm ("Ed": the signature covers the data
// itself; "ED": it covers the data's BLAKE2b-512 hash) + key id + signature (64 bytes); a "trusted comment:" line;
// base64 of the global signature (64 bytes) over the signature bytes followed by the trusted comment.

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// Parses a public-key file's text (the comment line may be absent: a lone base64 key line is accepted). Pure.
varnel::Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);

// Parses the packaged form of a public key: base64 of the whole public-key file. Pure.
varnel::Result<MinisignPublicKey> parse_packaged_public_key(std::string_view base64_text);

// Checks `signature_text` (a signature file's text) over `data` with `key`: the algorithm is "Ed" or "ED", the
// key ids match, the signature and the global signature verify, and the trusted comment names `file_name`
// (its tab-separated "file:" field). Answers the trusted comment. Pure; thread-safe.
varnel::Result<std::string> verify_minisign(std::span<const std::uint8_t> data, std::string_view signature_text,
                                            const MinisignPublicKey& key, std::string_view file_name);

// The part of verify_minisign that needs no data: the signature file is well formed and made with `key`, its
// global signature verifies the trusted comment, and the trusted comment names `file_name`. Answers the trusted
// comment. Pure; thread-safe.
varnel::Result<std::string> verify_minisign_comment(std::string_view signature_text, const MinisignPublicKey& key,
                                                    std::string_view file_name);

}  // namespace desktop
