import { describe, expect, it } from "vitest";
import { getStrings } from "../shared/i18n/catalogue";
import { draftGroup, mapRejection, missingItem, statusView, syncResultMessage } from "./sync_pane_logic";

const sync = getStrings("en").sync;

describe("sync pane rules", () => {
  it.each([
    ["a known code", "sync_auth_failed", "Authentication failed — check account and app password"],
    ["a known code with detail", "sync_network: connection refused", "Network error (connection refused)"],
    ["an empty detail", "sync_network: ", "Network error"],
    ["sync switched off", "sync_disabled", "Turn on sync first"],
    ["an unknown code stays as written", "boom: x", "boom: x"],
  ])("rejection text: %s", (_name, text, words) => {
    expect(mapRejection(text, sync).text).toBe(words);
  });

  it("checks server, then account, then password", () => {
    const draft = { enabled: true, serverUrl: " ", username: "", remoteDir: "", password: "" };
    expect(missingItem(draft, false, sync)).toBe(sync.missingServer);
    expect(missingItem({ ...draft, serverUrl: "https://x" }, false, sync)).toBe(sync.missingUsername);
    expect(missingItem({ ...draft, serverUrl: "https://x", username: "u" }, false, sync)).toBe(sync.missingPassword);
    expect(missingItem({ ...draft, serverUrl: "https://x", username: "u" }, true, sync)).toBeNull();
  });

  it("an emptied remote folder keeps the saved one", () => {
    const saved = { enabled: false, serverUrl: "", username: "", remoteDir: "Keep" };
    expect(
      draftGroup({ enabled: true, serverUrl: " s ", username: " u ", remoteDir: " ", password: "" }, saved),
    ).toEqual({
      enabled: true,
      serverUrl: "s",
      username: "u",
      remoteDir: "Keep",
    });
  });

  it("a pass with a failure names the mapped error", () => {
    expect(syncResultMessage({ uploaded: 1, failed: 1, error: "sync_server_error: HTTP 500" }, sync)).toEqual({
      text: "Synced 1, failed 1: Server error (HTTP 500)",
      ok: false,
    });
    expect(syncResultMessage({ uploaded: 2, failed: 0 }, sync)).toEqual({ text: "Synced 2 screenshot(s)", ok: true });
  });

  it("reads the status answer's nested phase", () => {
    expect(
      statusView({ phase: { phase: "syncing", pending: 3 }, last: { finishedAt: "t" }, failedPending: 2 }, sync),
    ).toEqual({
      phase: "syncing",
      pending: 3,
      lastAt: "t",
      failedPending: 2,
      storeProblem: null,
      setAside: null,
    });
  });

  it("says in words that captures are held in memory only", () => {
    const raw = {
      phase: { phase: "syncing", pending: 2 },
      unstored: 2,
      storeError: "sync_io: outbox write failed: No space left on device",
    };
    expect(statusView(raw, sync)?.storeProblem).toBe(
      "2 capture(s) not saved to disk (Local storage error (outbox write failed: No space left on device)): " +
        "they are lost if Varnel quits now; saving is retried while it runs",
    );
    expect(statusView({ ...raw, unstored: 0 }, sync)?.storeProblem).toBe(
      "Local storage error (outbox write failed: No space left on device)",
    );
    expect(mapRejection("sync_no_free_name: V/a.png and 999 numbered names taken", sync).text).toBe(
      "No free file name on the server (V/a.png and 999 numbered names taken)",
    );
  });

  it("says where uploads that could not be resumed were set aside, and when the queue itself was", () => {
    const raw = { phase: { phase: "idle" }, setAside: { blobs: 2, index: false, folder: "/d/outbox" } };
    expect(statusView(raw, sync)?.setAside).toBe(
      "2 queued capture(s) could not be uploaded and were set aside in /d/outbox (files ending in .bad)",
    );
    expect(statusView({ ...raw, setAside: { blobs: 3, index: true, folder: "/d/outbox" } }, sync)?.setAside).toBe(
      "The upload queue was damaged: it and 3 queued capture(s) were set aside in /d/outbox (files ending in .bad)",
    );
    expect(statusView({ ...raw, setAside: null }, sync)?.setAside).toBeNull();
  });
});
