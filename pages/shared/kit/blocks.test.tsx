// @vitest-environment jsdom
import { act, createRef } from "react";
import { afterEach, describe, expect, it, vi } from "vitest";
import { getStrings } from "../i18n/catalogue";
import { AccountBlock } from "./AccountBlock";
import { blur, click, focus, key, render, texts, type } from "./render_for_test";
import { syncGroupLabels, syncHistoryLabels } from "./sync_labels";
import { SyncGroup, type SyncConfig, type SyncGroupHandle, type SyncGroupProps } from "./SyncGroup";
import { SyncHistoryDialog } from "./SyncHistoryDialog";
import type { HistoryRecord } from "./sync_logic";

const noop = (): void => undefined;

afterEach(() => {
  document.body.replaceChildren();
});

describe("AccountBlock", () => {
  it("shows the loading line even when signed in, with the error below", () => {
    const { container } = render(
      <AccountBlock lang="en" loading signedIn error="boom" onSignin={noop} onLogout={noop} />,
    );
    expect(texts(container, "p")).toEqual(["Loading account…", "boom"]);
    expect(container.querySelector("button")).toBeNull();
  });

  it("invites to sign in, reads opening and is disabled while busy", () => {
    const onSignin = vi.fn();
    const { container, rerender } = render(<AccountBlock signedIn={false} onSignin={onSignin} onLogout={noop} />);
    expect(texts(container, ".tvk-account-empty-title")).toEqual(["登录 Orvest 账户"]);
    click(container.querySelector("button"));
    expect(onSignin).toHaveBeenCalledTimes(1);
    rerender(<AccountBlock lang="es" busy signedIn={false} onSignin={onSignin} onLogout={noop} />);
    const button = container.querySelector("button");
    expect(button?.textContent).toBe("Abriendo…");
    expect(button?.disabled).toBe(true);
  });

  it.each([
    ["  bob@example.com", "B"],
    ["", "?"],
    ["   ", "?"],
    ["émile@example.com", "É"],
  ])("signed in as %j shows the avatar letter %s", (email, letter) => {
    const { container } = render(<AccountBlock lang="en" signedIn email={email} onSignin={noop} onLogout={noop} />);
    expect(texts(container, ".tvk-account-avatar")).toEqual([letter]);
    expect(container.querySelector(".tvk-account-email")?.getAttribute("title")).toBe(email);
  });

  it("dates the last sync in the language's locale, the dash without one, and signs out", () => {
    const onLogout = vi.fn();
    const at = Date.UTC(2025, 0, 15, 12) / 1000;
    const { container, rerender } = render(
      <AccountBlock lang="en" signedIn email="a@b" lastSyncAt={at} onSignin={noop} onLogout={onLogout} />,
    );
    expect(texts(container, ".tvk-account-value")).toEqual(["Jan 15, 2025"]);
    click(container.querySelector("button"));
    expect(onLogout).toHaveBeenCalledTimes(1);
    rerender(<AccountBlock lang="xx" signedIn email="a@b" lastSyncAt={at} onSignin={noop} onLogout={noop} />);
    expect(texts(container, ".tvk-account-value")).toEqual(["Jan 15, 2025"]);
    rerender(<AccountBlock lang="de" signedIn email="a@b" lastSyncAt={at} onSignin={noop} onLogout={noop} />);
    expect(texts(container, ".tvk-account-value")).toEqual([
      new Date(at * 1000).toLocaleDateString("de-DE", { year: "numeric", month: "short", day: "numeric" }),
    ]);
    rerender(<AccountBlock lang="de" busy signedIn email="a@b" lastSyncAt={null} onSignin={noop} onLogout={noop} />);
    expect(texts(container, ".tvk-account-value")).toEqual(["—"]);
    expect(container.querySelector("button")?.disabled).toBe(true);
  });
});

const sync = getStrings("en").sync;
const config: SyncConfig = { enabled: true, serverUrl: "https://dav.example/", username: "me", remoteDir: "Varnel" };

function group(overrides: Partial<SyncGroupProps> = {}): SyncGroupProps {
  return {
    config,
    hasPassword: false,
    status: null,
    busy: null,
    message: null,
    historyCount: 0,
    labels: syncGroupLabels(sync),
    onPersist: noop,
    onTest: noop,
    onSyncNow: noop,
    onOpenHistory: noop,
    ...overrides,
  };
}

const inputs = (root: HTMLElement) => {
  const all = [...root.querySelectorAll("input")];
  return { enable: all[0], server: all[1], user: all[2], password: all[3], remote: all[4] };
};

describe("SyncGroup", () => {
  it("takes the field values from settings that arrive after the first render", () => {
    const empty: SyncConfig = { enabled: false, serverUrl: "", username: "", remoteDir: "Varnel" };
    const { container, rerender } = render(<SyncGroup {...group({ config: empty })} />);
    rerender(<SyncGroup {...group()} />);
    const f = inputs(container);
    expect([f.server?.value, f.user?.value, f.remote?.value]).toEqual(["https://dav.example/", "me", "Varnel"]);
    expect(f.enable?.checked).toBe(true);
  });

  it("keeps what the user is typing when the settings change under the field", () => {
    const onPersist = vi.fn();
    const { container, rerender } = render(<SyncGroup {...group({ onPersist })} />);
    const f = inputs(container);
    focus(f.server);
    type(f.server, "  https://typed.example/  ");
    rerender(<SyncGroup {...group({ onPersist, config: { ...config, enabled: false } })} />);
    expect(f.server?.value).toBe("  https://typed.example/  ");
    blur(f.server);
    expect(onPersist).toHaveBeenCalledWith({ serverUrl: "https://typed.example/" });
  });

  it.each([
    ["server unchanged after trimming", 1, " https://dav.example/ ", []],
    ["account changed", 2, " you ", [{ username: "you" }]],
    ["remote folder emptied", 4, "   ", []],
    ["remote folder unchanged", 4, "Varnel", []],
    ["remote folder changed", 4, " Shots/2025 ", [{ remoteDir: "Shots/2025" }]],
  ] as const)("on leaving the field: %s", (_name, index, text, sent) => {
    const onPersist = vi.fn();
    const { container } = render(<SyncGroup {...group({ onPersist })} />);
    const field = container.querySelectorAll("input")[index];
    focus(field);
    type(field, text);
    blur(field);
    expect(onPersist.mock.calls.map((c) => c[0])).toEqual(sent);
  });

  it("sends the password on Enter, also when empty, and empties the field", () => {
    const onPersist = vi.fn();
    const { container } = render(<SyncGroup {...group({ onPersist })} />);
    const { password } = inputs(container);
    expect(password?.getAttribute("autocomplete")).toBe("new-password");
    expect(password?.value).toBe("");
    const first = key(password, "Enter");
    type(password, "s3cret");
    key(password, "Enter");
    expect(first.defaultPrevented).toBe(true);
    expect(onPersist.mock.calls.map((c) => c[0])).toEqual([{ password: "" }, { password: "s3cret" }]);
    expect(password?.value).toBe("");
  });

  it("flips the switch through onPersist", () => {
    const onPersist = vi.fn();
    const { container } = render(<SyncGroup {...group({ onPersist })} />);
    click(inputs(container).enable);
    expect(onPersist).toHaveBeenCalledWith({ enabled: false });
  });

  it.each([
    ["no status", null, ""],
    ["syncing without a count", { phase: "syncing" }, "Uploading 0 screenshot(s)… · Never synced"],
    [
      "syncing three",
      { phase: "syncing", pending: 3, lastAt: "2025-01-02 10:00:00" },
      "Uploading 3 screenshot(s)… · Last sync: 2025-01-02 10:00:00",
    ],
    ["off", { phase: "disabled" }, "Sync is off · Never synced"],
    ["not configured", { phase: "notConfigured" }, "Fill in server, account and password to enable · Never synced"],
    ["another phase", { phase: "idle", lastAt: "t" }, "Ready · Last sync: t"],
  ])("status line with %s", (_name, status, line) => {
    const { container } = render(<SyncGroup {...group({ status })} />);
    const node = container.querySelector(".tvk-sync-status");
    expect(node?.textContent).toBe(line);
    expect(node?.getAttribute("aria-live")).toBe("polite");
  });

  it("disables both actions while busy and names the busy one; shows message, retries and history", () => {
    const onOpenHistory = vi.fn();
    const { container, rerender } = render(
      <SyncGroup
        {...group({
          busy: "now",
          message: "Synced 2 screenshot(s)",
          status: { phase: "idle", failedPending: 2 },
          historyCount: 7,
          onOpenHistory,
        })}
      />,
    );
    const buttons = [...container.querySelectorAll("button")];
    expect(buttons.slice(0, 2).map((b) => [b.textContent, b.disabled])).toEqual([
      ["Test connection", true],
      ["Syncing…", true],
    ]);
    expect(texts(container, ".tvk-sync-message")).toEqual(["Synced 2 screenshot(s)"]);
    expect(texts(container, ".tvk-sync-pending")).toEqual([
      "2 upload(s) waiting to retry — they will send automatically",
    ]);
    expect(texts(container, ".tvk-sync-history-count")).toEqual(["7"]);
    click(buttons[2]);
    expect(onOpenHistory).toHaveBeenCalledTimes(1);
    rerender(<SyncGroup {...group({ busy: "test", status: { phase: "idle", failedPending: 0 } })} />);
    expect(texts(container, "button")).toEqual(["Testing…", "Sync now"]);
    expect(texts(container, ".tvk-sync-history-count")).toEqual(["No uploads yet"]);
    expect(container.querySelector(".tvk-sync-pending")).toBeNull();
    expect(container.querySelector(".tvk-sync-message")).toBeNull();
  });

  it("shows whether a password is stored", () => {
    const { container, rerender } = render(<SyncGroup {...group({ hasPassword: true })} />);
    expect(container.textContent).toContain("Saved");
    rerender(<SyncGroup {...group({ hasPassword: false })} />);
    expect(container.textContent).toContain("Not saved yet — type it and press Enter");
  });

  it("lets the page read the current fields and empty the password", () => {
    const handle = createRef<SyncGroupHandle>();
    const { container } = render(<SyncGroup {...group({ handleRef: handle })} />);
    const f = inputs(container);
    focus(f.user);
    type(f.user, " other ");
    type(f.password, "pw");
    expect(handle.current?.read()).toEqual({
      enabled: true,
      serverUrl: "https://dav.example/",
      username: " other ",
      remoteDir: "Varnel",
      password: "pw",
    });
    act(() => handle.current?.clearPassword());
    expect(handle.current?.read().password).toBe("");
  });
});

function records(count: number, make: (i: number) => Partial<HistoryRecord> = () => ({})): HistoryRecord[] {
  return Array.from({ length: count }, (_, i) => ({
    remotePath: `Varnel/2025/shot-${i + 1}.png`,
    status: "success",
    attempts: 1,
    finishedAt: "2025-01-02 10:00:00",
    ...make(i),
  }));
}

describe("SyncHistoryDialog", () => {
  const labels = syncHistoryLabels(sync);
  const footer = (root: HTMLElement) => {
    const buttons = [...root.querySelectorAll<HTMLButtonElement>(".tvk-sync-history-footer button")];
    return {
      prev: buttons[0],
      next: buttons[1],
      close: buttons[2],
      page: root.querySelector(".tvk-sync-history-page")?.textContent,
    };
  };

  it("renders nothing while closed", () => {
    const { container } = render(
      <SyncHistoryDialog open={false} records={records(3)} labels={labels} onClose={noop} onRetry={noop} />,
    );
    expect(container.querySelector("dialog")).toBeNull();
  });

  it.each([
    [0, "No uploads yet", "Page 1 / 1", true, true, 0],
    [50, "50 records", "Page 1 / 1", true, true, 50],
    [51, "51 records", "Page 1 / 2", true, false, 50],
    [120, "120 records", "Page 1 / 3", true, false, 50],
  ])("with %i records", (count, note, page, prevDisabled, nextDisabled, rows) => {
    const { container } = render(
      <SyncHistoryDialog open records={records(count)} labels={labels} onClose={noop} onRetry={noop} />,
    );
    const dialog = container.querySelector("dialog");
    expect(dialog?.open).toBe(true);
    expect(texts(container, ".field-note")).toEqual([note]);
    const f = footer(container);
    expect([f.page, f.prev?.disabled, f.next?.disabled]).toEqual([page, prevDisabled, nextDisabled]);
    expect(container.querySelectorAll(".card-group .row")).toHaveLength(rows);
  });

  it("pages to the second page of 51 records, holding one record, and back", () => {
    const { container } = render(
      <SyncHistoryDialog open records={records(51)} labels={labels} onClose={noop} onRetry={noop} />,
    );
    click(footer(container).next);
    expect(footer(container).page).toBe("Page 2 / 2");
    expect(texts(container, ".card-group .row")).toEqual(["shot-51.png · Uploaded · 2025-01-02 10:00:00"]);
    expect(footer(container).next?.disabled).toBe(true);
    click(footer(container).prev);
    expect(footer(container).page).toBe("Page 1 / 2");
  });

  it("writes attempts above one, the error, and retries only records given up", () => {
    const onRetry = vi.fn();
    const list = records(3, (i) =>
      i === 0
        ? { status: "failed", finalOutcome: true, attempts: 3, error: "sync_server_error: HTTP 500" }
        : i === 1
          ? { status: "failed", finalOutcome: false, attempts: 2 }
          : { attempts: 1 },
    );
    const { container } = render(
      <SyncHistoryDialog open records={list} labels={labels} onClose={noop} onRetry={onRetry} />,
    );
    expect(texts(container, ".tvk-sync-history-text")).toEqual([
      "shot-1.png · Failed ×3 · 2025-01-02 10:00:00 · sync_server_error: HTTP 500",
      "shot-2.png · Retrying ×2 · 2025-01-02 10:00:00",
      "shot-3.png · Uploaded · 2025-01-02 10:00:00",
    ]);
    expect(texts(container, ".field-note")).toEqual(["3 records · 1 failed"]);
    const retry = container.querySelectorAll(".card-group button");
    expect(retry).toHaveLength(1);
    click(retry[0]);
    expect(onRetry).toHaveBeenCalledWith("Varnel/2025/shot-1.png");
  });

  it("does not count a failure without its final outcome", () => {
    const list = records(2, () => ({ status: "failed", finalOutcome: false }));
    const { container } = render(
      <SyncHistoryDialog open records={list} labels={labels} onClose={noop} onRetry={noop} />,
    );
    expect(texts(container, ".field-note")).toEqual(["2 records"]);
    expect(container.querySelectorAll(".card-group button")).toHaveLength(0);
  });

  it("turns Escape into onClose without closing by itself", () => {
    const onClose = vi.fn();
    const { container } = render(
      <SyncHistoryDialog open records={records(1)} labels={labels} onClose={onClose} onRetry={noop} />,
    );
    const dialog = container.querySelector("dialog");
    const escape = key(dialog, "Escape");
    expect(escape.defaultPrevented).toBe(true);
    const cancel = new Event("cancel", { cancelable: true });
    dialog?.dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(dialog?.open).toBe(true);
    click(footer(container).close);
    expect(onClose).toHaveBeenCalledTimes(3);
  });

  it("opens on page 1 every time", () => {
    const props = { records: records(120), labels, onClose: noop, onRetry: noop };
    const { container, rerender } = render(<SyncHistoryDialog open {...props} />);
    click(footer(container).next);
    click(footer(container).next);
    expect(footer(container).page).toBe("Page 3 / 3");
    expect(container.querySelectorAll(".card-group .row")).toHaveLength(20);
    rerender(<SyncHistoryDialog open={false} {...props} />);
    expect(container.querySelector("dialog")).toBeNull();
    rerender(<SyncHistoryDialog open {...props} />);
    expect(footer(container).page).toBe("Page 1 / 3");
  });

  it("holds the page within the records when they shrink", () => {
    const props = { labels, onClose: noop, onRetry: noop };
    const { container, rerender } = render(<SyncHistoryDialog open records={records(120)} {...props} />);
    click(footer(container).next);
    click(footer(container).next);
    rerender(<SyncHistoryDialog open records={records(60)} {...props} />);
    expect(footer(container).page).toBe("Page 2 / 2");
    expect(container.querySelectorAll(".card-group .row")).toHaveLength(10);
  });
});
