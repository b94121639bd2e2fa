/*
 * Turns the program's records into the JSON that pages receive, and that JSON into text. The
 * builders use ordered_json, which keeps members in the order they are assigned, so the order of
 * the statements is the order on the wire. Small builders feed the larger ones: rect_json serves
 * the frozen screen, and summary_json serves both the single pass and the sync status. answer_text
 * is the last step and the one that can report bad text.
 */
#include "src/app/command_answers.h"

namespace varnel {

using nlohmann::ordered_json;

ordered_json rect_json(const Rect& rect) {
    ordered_json out;
    out["x"] = rect.x;
    out["y"] = rect.y;
    out["width"] = rect.width;
    out["height"] = rect.height;
    return out;
}

ordered_json frozen_screen_json(const FrozenScreen& screen) {
    ordered_json out;
    out["displayId"] = screen.display_id;
    out["bounds"] = rect_json(screen.bounds);
    out["scaleFactor"] = screen.scale_factor;
    ordered_json physical;
    physical["width"] = screen.physical_width;
    physical["height"] = screen.physical_height;
    out["physical"] = std::move(physical);
    // Either the image or its URL can be missing; the page then gets an empty string, so this
    // member is a string in both cases. The local shared pointer keeps the text alive while it is
    // copied.
    const std::shared_ptr<const std::string> url = screen.png ? screen.png->data_url() : nullptr;
    out["pngDataUrl"] = url ? *url : std::string();
    out["language"] = screen.language;
    // Started as an array on purpose: a default ordered_json is null, so without this an empty
    // list would reach the page as null instead of [].
    ordered_json windows = ordered_json::array();
    for (const Rect& rect : screen.window_rects) {
        windows.push_back(rect_json(rect));
    }
    out["windowRects"] = std::move(windows);
    out["lastRegion"] = screen.last_region ? rect_json(*screen.last_region) : ordered_json(nullptr);
    ordered_json history = ordered_json::array();
    for (const std::string& image : screen.history_images) {
        history.push_back(image);
    }
    out["historyImages"] = std::move(history);
    if (screen.cursor) {
        ordered_json cursor;
        cursor["x"] = screen.cursor->x;
        cursor["y"] = screen.cursor->y;
        out["cursor"] = std::move(cursor);
    } else {
        out["cursor"] = nullptr;
    }
    out["ocrEnabled"] = screen.ocr_enabled;
    out["frameShot"] = screen.frame_shot;
    out["frameShotFrame"] = screen.frame_shot_frame;
    return out;
}

namespace {

// A present error is written as its text. An absent one becomes null when error_as_null is set and
// is otherwise left out: 3 uploaded, 1 skipped, 0 failed and no error gives
// {"uploaded":3,"skipped":1,"failed":0,"finishedAt":...} for sync, and the same with "error":null
// before finishedAt inside sync_status.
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

// Visitor for the phase variant. std::visit needs an overload for each alternative, so a new phase
// without one fails to compile. Syncing alone carries a second member, pending.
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
    out["phase"] = std::visit(PhaseWriter{}, status.phase);
    if (status.last) {
        out["last"] = summary_json(*status.last, true);
    }
    // The password itself is not copied into the answer; hasPassword just tells the page whether
    // there is one.
    ordered_json config;
    config["enabled"] = status.config.enabled;
    config["serverUrl"] = status.config.server_url;
    config["username"] = status.config.username;
    config["remoteDir"] = status.config.remote_dir;
    out["config"] = std::move(config);
    out["hasPassword"] = status.has_password;
    out["failedPending"] = status.failed_pending;
    return out;
}

ordered_json sync_history_json(const std::vector<HistoryRecord>& history) {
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

namespace {
template <class Json>
Result<std::string> dump_strict(const Json& value) {
    try {
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict);
    } catch (const nlohmann::json::exception& error) {
        return fail(error.what());
    }
}
}  // namespace

Result<std::string> answer_text(const ordered_json& value) { return dump_strict(value); }
Result<std::string> answer_text(const nlohmann::json& value) { return dump_strict(value); }

}  // namespace varnel
