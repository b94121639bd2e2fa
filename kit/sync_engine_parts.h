#pragma once
// What the upload engine's modules (sync_engine*.cpp) share; not for use outside them.
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <string_view>

#include "kit/sync_engine.h"

namespace varnel::kit::sync_parts {

// The bytes as text, for the file writers; empty for none.
std::string_view as_text(const SyncBytes& bytes);
// Starts a named thread of the engine, which holds a handle to it; a thread that cannot start is fatal.
void start_detached(std::string_view name, std::function<void()> body);
// Logs an upload that could not be stored in the outbox and is held in memory.
void log_store_failure(const std::string& remote_path, const SyncError& error);
// Moves `from` to `<aside_dir>/<name>.bad` (".bad.1", ... when that name is taken), never replacing an earlier one.
// The name taken, or the error of the last try.
Result<std::filesystem::path> move_aside(const std::filesystem::path& from, const std::filesystem::path& aside_dir,
                                         const std::string& name);
// Removes one occurrence of `value`, if any.
void erase_one(std::multiset<std::string>& set, const std::string& value);

}  // namespace varnel::kit::sync_parts
