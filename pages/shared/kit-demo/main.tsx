// A page that shows every kit component and checks, inside the real web view, that the bridge, the
// content security policy and the theme work; it reports through the test host's "report" command.
import "../kit/tokens.css";
import "../kit/ui-kit.css";
import { StrictMode, type ReactElement } from "react";
import { createRoot } from "react-dom/client";
import { hasBridge, invokeNative, listenNative } from "../bridge";
import { getStrings } from "../i18n/catalogue";
import {
  AboutBlock,
  AccountBlock,
  GeneralGroup,
  NO_STORAGE,
  SegControl,
  SetRow,
  SyncGroup,
  SyncHistoryDialog,
  syncGroupLabels,
  syncHistoryLabels,
  ThemeController,
  TrayMenu,
  WinHeader,
} from "../kit";

const noop = (): void => undefined;
const strings = getStrings("de");

function Demo(): ReactElement {
  return (
    <>
      <section>
        <WinHeader title="Varnel" lang="en" onMinimize={noop} onMaximize={noop} onClose={noop} />
        <GeneralGroup lang="en" theme="system" onTheme={noop} onLang={noop} />
        <SetRow label="Seg" hint="hint">
          <SegControl
            value="b"
            options={[
              { value: "a", label: "A" },
              { value: "b", label: "B" },
            ]}
            onChange={noop}
            ariaLabel="seg"
          />
        </SetRow>
      </section>
      <section>
        <TrayMenu
          brand="Varnel"
          version="0.12.1"
          lang="en"
          onAction={noop}
          items={[
            { action: "snip", label: "Capture", hotkey: "F1" },
            { sep: true },
            { action: "quit", label: "Quit", danger: true },
          ]}
        />
      </section>
      <section>
        <AccountBlock
          lang="en"
          signedIn
          email="demo@example.com"
          lastSyncAt={1736942400}
          onSignin={noop}
          onLogout={noop}
        />
        <AboutBlock
          labels={{
            appName: "App",
            version: "Version",
            checkUpdate: "Check",
            checking: "…",
            terms: "Terms",
            privacy: "Privacy",
            contact: "Contact",
            report: "Report",
          }}
          appName="Varnel"
          version="0.12.1"
          onUpdateCheck={noop}
          onOpenUrl={noop}
          reportSubject="Varnel Problem Report"
        />
      </section>
      <section>
        <SyncGroup
          config={{ enabled: true, serverUrl: "https://dav.example/", username: "me", remoteDir: "Varnel" }}
          hasPassword={false}
          status={{ phase: "idle", lastAt: "2025-01-15 12:00:00" }}
          busy={null}
          message={null}
          historyCount={0}
          labels={syncGroupLabels(strings.sync)}
          onPersist={noop}
          onTest={noop}
          onSyncNow={noop}
          onOpenHistory={noop}
        />
        <SyncHistoryDialog
          open={false}
          records={[]}
          labels={syncHistoryLabels(strings.sync)}
          onClose={noop}
          onRetry={noop}
        />
      </section>
    </>
  );
}

function width(id: string): number {
  const element = document.getElementById(id);
  return element === null ? -1 : element.getBoundingClientRect().width;
}

function computed(selector: string, property: string): string {
  const element = document.querySelector(selector);
  return element === null ? "" : getComputedStyle(element).getPropertyValue(property).trim();
}

async function outcome(
  promise: Promise<unknown>,
): Promise<{ ok: boolean; value?: unknown; error?: unknown; type?: string }> {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error, type: typeof error };
  }
}

function themeState(controller: ThemeController): Record<string, unknown> {
  return {
    pref: controller.getPref(),
    dark: controller.isDark(),
    light: document.documentElement.classList.contains("light"),
    bg: computed(":root", "--bg"),
    body: computed("body", "background-color"),
  };
}

async function renderedOrTimeout(rendered: () => boolean, timeoutMs: number): Promise<void> {
  const deadline = performance.now() + timeoutMs;
  while (!rendered() && performance.now() < deadline) await new Promise((resolve) => setTimeout(resolve, 20));
}

async function run(): Promise<void> {
  const results: Record<string, unknown> = {};
  results.hasBridge = hasBridge();
  results.echo = await outcome(invokeNative("echo", { probe: null, n: 1 }));
  results.fail = await outcome(invokeNative("fail"));
  const stop = await outcome(listenNative("test://ping", noop));
  results.listen = { ok: stop.ok, type: typeof stop.value };

  const script = document.getElementById("csp-script");
  if (script !== null) script.style.width = "55px";
  results.csp = { nonce: width("csp-nonce"), attribute: width("csp-attr"), script: width("csp-script") };

  createRoot(document.getElementById("demo") as HTMLElement).render(
    <StrictMode>
      <Demo />
    </StrictMode>,
  );
  // The root renders in its own time (a loaded machine takes longer): measure once the demo is in the document.
  await renderedOrTimeout(() => document.querySelector(".tvk-sync .tvk-label") !== null, 15000);
  results.kit = {
    headerButtons: document.querySelectorAll(".tvk-winheader-controls button").length,
    dragRegions: document.querySelectorAll("[data-desktop-drag-region]").length,
    trayWidth: document.querySelector(".tvk-traymenu")?.getBoundingClientRect().width ?? -1,
    itemHeight: document.querySelector(".tvk-traymenu-item")?.getBoundingClientRect().height ?? -1,
    switchWidth: document.querySelector('input[type="checkbox"]')?.getBoundingClientRect().width ?? -1,
    pageOf: strings.sync.historyPageOf(1, 2),
    syncLabel: document.querySelector(".tvk-sync .tvk-label")?.textContent ?? "",
  };

  const controller = new ThemeController({ storage: NO_STORAGE });
  controller.init();
  const query = window.matchMedia("(prefers-color-scheme: dark)");
  results.theme = {
    desktopDark: query.matches,
    system: themeState(controller),
    light: (controller.setPref("light"), themeState(controller)),
    dark: (controller.setPref("dark"), themeState(controller)),
  };
  // The page is left light, so the test can read its colour from the screen.
  controller.setPref("light");
  await invokeNative("report", { event: "kit-demo", results });
}

run().catch((error: unknown) => {
  void invokeNative("report", { event: "kit-demo-error", error: String(error) }).catch(noop);
});
