#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "kit/result.h"

// Where the WebDAV password lives: the Secret Service, or in test mode a map in memory.
namespace varnel {

// Passwords by user name, taken as given (no trimming). Thread-safe.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Status set(const std::string& user, const std::string& password) = 0;
  // The stored password, nullopt when there is none, or the store's error text.
  virtual Result<std::optional<std::string>> get(const std::string& user) = 0;
  // Succeeds also when nothing was stored.
  virtual Status remove(const std::string& user) = 0;
};

class MemoryCredentialStore final : public CredentialStore {
 public:
  Status set(const std::string& user, const std::string& password) override;
  Result<std::optional<std::string>> get(const std::string& user) override;
  Status remove(const std::string& user) override;

 private:
  std::mutex m_mutex;
  std::map<std::string, std::string> m_passwords;
};

// One item per (service, account) in the user's default Secret Service collection.
class SecretServiceCredentialStore final : public CredentialStore {
 public:
  explicit SecretServiceCredentialStore(std::string service) : m_service(std::move(service)) {}
  Status set(const std::string& user, const std::string& password) override;
  Result<std::optional<std::string>> get(const std::string& user) override;
  Status remove(const std::string& user) override;
  const std::string& service() const { return m_service; }

 private:
  std::string m_service;
};

}  // namespace varnel
