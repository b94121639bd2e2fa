#pragma once

#include <cstdint>
#include <string>

#include "kit/result.h"

namespace varnel::kit {

// The one error of the sync feature: configuration, HTTP, network and local storage. Plain value.
struct SyncError {
  // NoFreeName: the client's own limit on numbered names ("-1" ... "-999") was reached on the server.
  enum class Kind { NotConfigured, InvalidUrl, AuthFailed, NotFound, Network, ServerError, Io, NoFreeName };
  Kind kind = Kind::Io;
  std::string detail;        // InvalidUrl, Network, Io, NoFreeName
  std::uint16_t status = 0;  // ServerError

  static SyncError not_configured() { return {Kind::NotConfigured, {}, 0}; }
  static SyncError invalid_url(std::string detail) { return {Kind::InvalidUrl, std::move(detail), 0}; }
  static SyncError auth_failed() { return {Kind::AuthFailed, {}, 0}; }
  static SyncError not_found() { return {Kind::NotFound, {}, 0}; }
  static SyncError network(std::string detail) { return {Kind::Network, std::move(detail), 0}; }
  static SyncError server_error(std::uint16_t status) { return {Kind::ServerError, {}, status}; }
  static SyncError io(std::string detail) { return {Kind::Io, std::move(detail), 0}; }
  static SyncError no_free_name(std::string detail) { return {Kind::NoFreeName, std::move(detail), 0}; }
  bool operator==(const SyncError&) const = default;
};

// The short text for pages and stored records, e.g. "sync_network: timed out".
std::string sync_error_code(const SyncError& error);
// The text log events carry, e.g. "network error: timed out".
std::string sync_error_text(const SyncError& error);

using SyncResult = Result<void, SyncError>;

}  // namespace varnel::kit
