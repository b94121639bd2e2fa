/*
 * Turns the results of the sync services into the JSON objects that the page commands answer with.
 * Each function copies its input into an ordered_json, which keeps members in the order they were
 * first assigned, so the order of the statements is the order in the answer. Absent values follow
 * two conventions, left out or written as null, and which one holds depends on the member and the
 * answer.
 */
#include "src/sync/sync_answers.h"

namespace varnel {

using nlohmann::ordered_json;

namespace {

// Serves two answers that differ only in a missing error: with `error_as_null` the member is
// written as null, otherwise it does not appear.
ordered_json summary_json(const PassSummary& summary, bool error_as_null) {
  ordered_json out;
  out["uploaded"] = summary.uploaded;
  out["skipped"] = summary.skipped;
  out["failed"] = summary.failed;
  if (summary.error) {
    out["error"] = *summary.error;
  } else if (error_as_null) {
    out["error"] = nullptr;
  }
  out["finishedAt"] = summary.finished_at;
  return out;
}

// Visitor for the phase variant, with one overload for each phase. A phase added to the variant
// without an overload here stops the build at std::visit.
struct PhaseWriter {
  ordered_json operator()(const SyncPhaseDisabled&) const { return named("disabled"); }
  ordered_json operator()(const SyncPhaseNotConfigured&) const { return named("notConfigured"); }
  ordered_json operator()(const SyncPhaseIdle&) const { return named("idle"); }
  ordered_json operator()(const SyncPhaseSyncing& syncing) const {
    ordered_json out = named("syncing");
    out["pending"] = syncing.pending;
    return out;
  }
  static ordered_json named(const char* phase) {
    ordered_json out;
    out["phase"] = phase;
    return out;
  }
};

}  // namespace

ordered_json pass_summary_json(const PassSummary& summary) { return summary_json(summary, false); }

ordered_json sync_status_json(const SyncStatus& status) {
  ordered_json out;
  // The phase is an object of its own, so its name sits one level down: three pending uploads give
  // "phase": {"phase": "syncing", "pending": 3}.
  out["phase"] = std::visit(PhaseWriter{}, status.phase);
  if (status.last) {
    out["last"] = summary_json(*status.last, true);
  }
  ordered_json config;
  config["enabled"] = status.config.enabled;
  config["serverUrl"] = status.config.server_url;
  config["username"] = status.config.username;
  config["remoteDir"] = status.config.remote_dir;
  out["config"] = std::move(config);
  out["hasPassword"] = status.has_password;
  out["failedPending"] = status.failed_pending;
  out["unstored"] = status.unstored;
  if (status.store_error) {
    out["storeError"] = *status.store_error;
  } else {
    out["storeError"] = nullptr;
  }
  if (status.set_aside) {
    ordered_json aside;
    aside["blobs"] = status.set_aside->blobs;
    aside["index"] = status.set_aside->index;
    aside["folder"] = status.set_aside->folder.string();
    out["setAside"] = std::move(aside);
  } else {
    out["setAside"] = nullptr;
  }
  return out;
}

ordered_json sync_history_json(const std::vector<HistoryRecord>& history) {
  // Made an array explicitly, because a default ordered_json is null and an empty history must
  // answer [].
  ordered_json out = ordered_json::array();
  for (const HistoryRecord& record : history) {
    ordered_json item;
    item["remotePath"] = record.remote_path;
    item["bytes"] = record.bytes;
    item["status"] = record.status;
    if (record.error) {
      item["error"] = *record.error;
    }
    item["attempts"] = record.attempts;
    item["finalOutcome"] = record.final_outcome;
    item["finishedAt"] = record.finished_at;
    out.push_back(std::move(item));
  }
  return out;
}
}  // namespace varnel
