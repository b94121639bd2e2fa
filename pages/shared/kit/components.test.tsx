// @vitest-environment jsdom
import { afterEach, describe, expect, it, vi } from "vitest";
import { DRAG_REGION_ATTRIBUTE } from "../conventions";
import { AboutBlock, type AboutLabels } from "./AboutBlock";
import { GeneralGroup } from "./GeneralGroup";
import { isKitLanguage } from "./languages";
import { click, render, texts } from "./render_for_test";
import { SegControl } from "./SegControl";
import { SetRow } from "./SetRow";
import { TrayMenu } from "./TrayMenu";
import { WinHeader } from "./WinHeader";

const noop = (): void => undefined;

function setUserAgent(userAgent: string, maxTouchPoints: number): void {
  vi.spyOn(navigator, "userAgent", "get").mockReturnValue(userAgent);
  // jsdom has no maxTouchPoints; define it for the test and drop it afterwards.
  Object.defineProperty(navigator, "maxTouchPoints", { configurable: true, get: () => maxTouchPoints });
}

afterEach(() => {
  vi.restoreAllMocks();
  delete (navigator as unknown as Record<string, unknown>)["maxTouchPoints"];
  document.body.replaceChildren();
});

describe("isKitLanguage", () => {
  it.each([
    ["zh", true],
    ["en", true],
    ["de", true],
    ["ja", true],
    ["es", true],
    ["zh-CN", false],
    ["EN", false],
    ["fr", false],
    ["", false],
    ["toString", false],
    ["__proto__", false],
    ["constructor", false],
  ])("%s → %s", (code, yes) => {
    expect(isKitLanguage(code)).toBe(yes);
  });
});

describe("WinHeader", () => {
  const linux = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) Version/17.0 Safari/605.1.15";
  const mac = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";

  it("on macOS shows no buttons even with every callback and clears the system buttons", () => {
    setUserAgent(mac, 0);
    const { container } = render(<WinHeader title="Varnel" onMinimize={noop} onMaximize={noop} onClose={noop} />);
    const header = container.querySelector("header.tvk-winheader");
    expect(header?.getAttribute("data-macos")).toBe("true");
    expect(container.querySelectorAll("button")).toHaveLength(0);
  });

  it("treats a touch device that names a Macintosh as not macOS", () => {
    setUserAgent(mac, 5);
    const { container } = render(<WinHeader title="Varnel" onMinimize={noop} onClose={noop} />);
    expect(container.querySelectorAll("button")).toHaveLength(2);
  });

  it("elsewhere shows minimise and close, drags from header and title but not from buttons", () => {
    setUserAgent(linux, 0);
    const onMinimize = vi.fn();
    const onClose = vi.fn();
    const { container } = render(<WinHeader title="Varnel" lang="en" onMinimize={onMinimize} onClose={onClose} />);
    const buttons = [...container.querySelectorAll("button")];
    expect(buttons.map((b) => b.getAttribute("aria-label"))).toEqual(["Minimize", "Close"]);
    expect(buttons.map((b) => b.title)).toEqual(["Minimize", "Close"]);
    expect(container.querySelector("header")?.hasAttribute(DRAG_REGION_ATTRIBUTE)).toBe(true);
    expect(container.querySelector(".tvk-winheader-brand")?.hasAttribute(DRAG_REGION_ATTRIBUTE)).toBe(true);
    expect(buttons.some((b) => b.closest(`[${DRAG_REGION_ATTRIBUTE}]`) !== container.querySelector("header"))).toBe(
      false,
    );
    expect(buttons.every((b) => !b.hasAttribute(DRAG_REGION_ATTRIBUTE))).toBe(true);
    click(buttons[0]);
    click(buttons[1]);
    expect(onMinimize).toHaveBeenCalledTimes(1);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(container.querySelector("header")?.hasAttribute("data-macos")).toBe(false);
  });

  it.each([
    [undefined, false, ["最小化", "最大化", "关闭"]],
    ["de", true, ["Minimieren", "Wiederherstellen", "Schließen"]],
    ["fr", false, ["Minimize", "Maximize", "Close"]],
  ])("speaks %s (maximised %s)", (lang, maximized, labels) => {
    setUserAgent(linux, 0);
    const { container } = render(
      <WinHeader title="Varnel" lang={lang} maximized={maximized} onMinimize={noop} onMaximize={noop} onClose={noop} />,
    );
    expect([...container.querySelectorAll("button")].map((b) => b.getAttribute("aria-label"))).toEqual(labels);
  });
});

describe("SetRow and SegControl", () => {
  it("binds the label, puts the hint on its own line only when given", () => {
    const { container } = render(
      <>
        <SetRow label="Server" htmlFor="srv" hint="note">
          <input id="srv" />
        </SetRow>
        <SetRow label="Plain">x</SetRow>
      </>,
    );
    expect(container.querySelector("label")?.htmlFor).toBe("srv");
    expect(texts(container, ".tvk-row-hint")).toEqual(["note"]);
    expect(container.querySelectorAll(".tvk-row.tvk-setrow .tvk-control")).toHaveLength(2);
  });

  it("presses nothing when the value matches no option, and disables per option", () => {
    const onChange = vi.fn();
    const options = [
      { value: "a", label: "A" },
      { value: "b", label: "B", disabled: true },
    ];
    const { container, rerender } = render(
      <SegControl value="zzz" options={options} onChange={onChange} ariaLabel="pick" />,
    );
    expect(container.querySelectorAll('[aria-pressed="true"]')).toHaveLength(0);
    const buttons = [...container.querySelectorAll("button")];
    expect(buttons.map((b) => b.disabled)).toEqual([false, true]);
    click(buttons[0]);
    expect(onChange).toHaveBeenCalledWith("a");
    rerender(<SegControl value="a" options={options} onChange={onChange} ariaLabel="pick" disabled />);
    expect(texts(container, '[aria-pressed="true"]')).toEqual(["A"]);
    expect([...container.querySelectorAll("button")].every((b) => b.disabled)).toBe(true);
    expect(container.querySelector(".tvk-seg")?.getAttribute("aria-label")).toBe("pick");
  });
});

describe("GeneralGroup", () => {
  it("lists only kit languages from langs, in the order given", () => {
    const { container } = render(
      <GeneralGroup lang="en" theme="system" langs={["en", "fr", "zh"]} onTheme={noop} onLang={noop} />,
    );
    expect(texts(container, "option")).toEqual(["English", "中文"]);
  });

  it("lists all five in table order without langs, and reports choices", () => {
    const onTheme = vi.fn();
    const onLang = vi.fn();
    const { container } = render(<GeneralGroup lang="ja" theme="dark" onTheme={onTheme} onLang={onLang} />);
    expect(texts(container, "option")).toEqual(["中文", "English", "Deutsch", "日本語", "Español"]);
    expect(texts(container, "button")).toEqual(["システムに従う", "ライト", "ダーク"]);
    expect(texts(container, '[aria-pressed="true"]')).toEqual(["ダーク"]);
    click(container.querySelectorAll("button")[1]);
    expect(onTheme).toHaveBeenCalledWith("light");
    const select = container.querySelector("select");
    expect(select?.value).toBe("ja");
  });

  it.each([
    [undefined, ["Theme", "Language"]],
    ["zh", ["主题", "语言"]],
    ["xx", ["Theme", "Language"]],
  ])("labels for lang %s", (lang, labels) => {
    const { container } = render(<GeneralGroup lang={lang} theme="system" onTheme={noop} onLang={noop} />);
    expect(texts(container, ".tvk-label")).toEqual(labels);
  });

  it("disables both controls", () => {
    const { container } = render(<GeneralGroup lang="en" theme="system" disabled onTheme={noop} onLang={noop} />);
    expect(container.querySelector("select")?.disabled).toBe(true);
    expect([...container.querySelectorAll("button")].every((b) => b.disabled)).toBe(true);
  });
});

describe("TrayMenu", () => {
  const items = [
    { action: "snip", label: "Capture", hotkey: "F1" },
    { action: "pin", label: "Pin", hotkey: "" },
    { sep: true as const },
    { action: "preferences", label: "Preferences…" },
    { sep: true as const },
    { action: "quit", label: "Quit", danger: true },
  ];

  it("shows no brand row, and so no version, without a brand", () => {
    const { container } = render(<TrayMenu items={items} onAction={noop} version="1.2.3" lang="en" />);
    expect(container.querySelector(".tvk-traymenu-brand")).toBeNull();
    expect(container.textContent).not.toContain("1.2.3");
  });

  it("draws items and separators in order and runs an item's action", () => {
    const onAction = vi.fn();
    const { container } = render(<TrayMenu items={items} onAction={onAction} brand="Varnel" version="" lang="en" />);
    const menu = container.querySelector('[role="menu"]');
    expect(menu?.getAttribute("aria-label")).toBe("Tray menu");
    expect(texts(container, ".tvk-traymenu-brand-text")).toEqual(["Varnel"]);
    expect(container.querySelectorAll(".tvk-traymenu-version")).toHaveLength(1);
    expect([...container.querySelectorAll('[role="menuitem"]')].map((n) => n.getAttribute("data-action"))).toEqual([
      "snip",
      "pin",
      "preferences",
      "quit",
    ]);
    expect(container.querySelectorAll('[role="separator"]')).toHaveLength(2);
    expect(container.querySelectorAll(".tvk-traymenu-hotkey")).toHaveLength(2);
    expect(container.querySelector('[data-action="quit"]')?.classList.contains("is-danger")).toBe(true);
    click(container.querySelector('[data-action="pin"]'));
    expect(onAction).toHaveBeenCalledWith("pin");
  });

  it.each([
    [undefined, "菜单"],
    ["ja", "メニュー"],
    ["it", "Tray menu"],
  ])("names the menu for lang %s", (lang, name) => {
    const { container } = render(<TrayMenu items={[]} onAction={noop} lang={lang} />);
    expect(container.querySelector('[role="menu"]')?.getAttribute("aria-label")).toBe(name);
  });
});

describe("AboutBlock", () => {
  const labels: AboutLabels = {
    appName: "App",
    version: "Version",
    checkUpdate: "Check",
    checking: "Checking…",
    terms: "Terms",
    privacy: "Privacy",
    contact: "Contact",
    report: "Report",
  };

  it("shows the ellipsis without the v while the version is empty", () => {
    const { container } = render(
      <AboutBlock labels={labels} appName="Varnel" version="" onOpenUrl={noop} reportSubject="x" />,
    );
    expect(texts(container, ".tvk-about-version")).toEqual(["…"]);
    expect(container.querySelectorAll(".tvk-btn")).toHaveLength(0);
  });

  it("links the maker's pages and mail with the subject encoded", () => {
    const onOpenUrl = vi.fn();
    const { container } = render(
      <AboutBlock
        labels={labels}
        appName="Varnel"
        version="0.12.1"
        checking
        onUpdateCheck={noop}
        onOpenUrl={onOpenUrl}
        reportSubject="Varnel Problem Report"
      />,
    );
    expect(texts(container, ".tvk-about-version")).toEqual(["v0.12.1"]);
    const check = container.querySelector<HTMLButtonElement>(".tvk-btn");
    expect(check?.textContent).toBe("Checking…");
    expect(check?.disabled).toBe(true);
    for (const link of container.querySelectorAll(".tvk-about-link")) click(link);
    expect(onOpenUrl.mock.calls.map((c) => c[0])).toEqual([
      "https://varnel.app/terms",
      "https://varnel.app/privacy",
      "mailto:support@varnel.app",
      "mailto:support@varnel.app?subject=Varnel%20Problem%20Report",
    ]);
  });

  it("hides the version part when asked and offers logs only with both label and callback", () => {
    const { container, rerender } = render(
      <AboutBlock
        labels={{ ...labels, openLogs: "Logs" }}
        appName="Varnel"
        version="1"
        updateHidden
        onUpdateCheck={noop}
        onOpenUrl={noop}
        reportSubject=""
      />,
    );
    expect(container.querySelector(".tvk-about-version")).toBeNull();
    expect(container.textContent).not.toContain("Logs");
    const onOpenLogs = vi.fn();
    rerender(
      <AboutBlock
        labels={{ ...labels, openLogs: "Logs", aboutHint: "Hint" }}
        appName="Varnel"
        version="1"
        onOpenLogs={onOpenLogs}
        onOpenUrl={noop}
        reportSubject=""
      />,
    );
    const logs = [...container.querySelectorAll("button")].find((b) => b.textContent === "Logs");
    click(logs);
    expect(onOpenLogs).toHaveBeenCalledTimes(1);
    expect(texts(container, ".tvk-about-hint")).toEqual(["Hint"]);
  });
});
