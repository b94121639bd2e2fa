#pragma once
// What the upload engine's modules (sync_engine*.cpp) share; not for use outside them.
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
// Logs an upload dropped because another engine holds the data folder.
void log_locked_out(const std::string& remote_path);
// Removes one occurrence of `value`, if any.
void erase_one(std::multiset<std::string>& set, const std::string& value);

}  // namespace varnel::kit::sync_parts
