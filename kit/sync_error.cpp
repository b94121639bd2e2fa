/*
 * Turns a SyncError into text, once as a code with a fixed "sync_" prefix and once as a readable
 * phrase. Both functions switch on the kind and use detail or status only for the kinds that carry
 * them: a ServerError with status 503 gives "sync_server_error: HTTP 503" and "server error (HTTP
 * 503)".
 */
#include "kit/sync_error.h"

namespace varnel::kit {

std::string sync_error_code(const SyncError& error) {
  using enum SyncError::Kind;
  switch (error.kind) {
    case NotConfigured:
      return "sync_not_configured";
    case InvalidUrl:
      return "sync_invalid_url: " + error.detail;
    case AuthFailed:
      return "sync_auth_failed";
    case NotFound:
      return "sync_not_found";
    case Network:
      return "sync_network: " + error.detail;
    case ServerError:
      return "sync_server_error: HTTP " + std::to_string(error.status);
    case Io:
      return "sync_io: " + error.detail;
    case NoFreeName:
      return "sync_no_free_name: " + error.detail;
  }
  // Reached only if kind holds a value outside the enumerators. With no default label, compilers
  // can warn when a new kind lacks a case.
  return "sync_io: " + error.detail;
}

std::string sync_error_text(const SyncError& error) {
  using enum SyncError::Kind;
  switch (error.kind) {
    case NotConfigured:
      return "sync not configured (server/username/password missing)";
    case InvalidUrl:
      return "invalid server url: " + error.detail;
    case AuthFailed:
      return "authentication failed (check username/app password)";
    case NotFound:
      return "remote path not found";
    case Network:
      return "network error: " + error.detail;
    case ServerError:
      return "server error (HTTP " + std::to_string(error.status) + ")";
    case Io:
      return "io error: " + error.detail;
    case NoFreeName:
      return "no free file name on the server: " + error.detail;
  }
  return "io error: " + error.detail;
}

}  // namespace varnel::kit
