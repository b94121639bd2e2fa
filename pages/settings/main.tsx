import "../shared/kit/ui-kit.css";
import { StrictMode } from "react";
import { createRoot } from "react-dom/client";
import { AccountGlue, ADDRESS_OVERRIDE_KEY, resolveCenterUrl, type GlueHost } from "./account/glue";
import { applicationHost, type SettingsHost } from "./host";
import { SettingsPage } from "./SettingsPage";
import { startUpdates } from "./updates";

/** The account service address the build carries; empty means the default. */
const BUILD_ACCOUNT_URL = "";

function readOverride(): string | null {
  try {
    return localStorage.getItem(ADDRESS_OVERRIDE_KEY);
  } catch {
    return null;
  }
}

function glueHost(host: SettingsHost): GlueHost {
  return {
    openExternal: async (url) => {
      await host.settings.openExternal(url);
    },
    onOpenUrl: (handler) =>
      host.listen<string>("account://callback", (payload) => {
        if (typeof payload === "string") handler(payload);
      }),
    getStartupUrls: () => host.startupUrls(),
    readSnapshot: () =>
      host.invoke<string | null>("read_snapshot").then(
        (text) => (typeof text === "string" ? text : null),
        () => null,
      ),
    writeSnapshot: (data) =>
      host.invoke("write_snapshot", { data }).then(
        () => undefined,
        (error: unknown) =>
          host.invoke("debug_log", { msg: `account: snapshot write failed: ${String(error)}` }).then(
            () => undefined,
            () => undefined,
          ),
      ),
    debugLog: (msg) => void host.invoke("debug_log", { msg }).catch(() => undefined),
    fetch: (url, init) => window.fetch(url, init),
    crypto: window.crypto,
    now: () => Math.floor(Date.now() / 1000),
  };
}

async function start(): Promise<void> {
  const host = applicationHost(window);
  const root = document.getElementById("app");
  if (root === null) return;
  let glue: AccountGlue | null = null;
  let report: ((line: string) => void) | undefined;
  if (host !== null) {
    // The update check is off exactly in test mode; only then do the address override and loopback count.
    const testMode = await host.settings.updateEnabled().then(
      (enabled) => enabled === false,
      () => false,
    );
    if (testMode) report = (line) => void host.invoke("debug_log", { msg: `settings: ${line}` }).catch(() => undefined);
    glue = new AccountGlue(
      glueHost(host),
      resolveCenterUrl(BUILD_ACCOUNT_URL, testMode ? readOverride() : null, testMode),
    );
  }
  const darkQuery = typeof window.matchMedia === "function" ? window.matchMedia("(prefers-color-scheme: dark)") : null;
  createRoot(root).render(
    <StrictMode>
      {host === null ? (
        <p className="status-line">Varnel</p>
      ) : (
        <SettingsPage host={host} glue={glue} darkQuery={darkQuery} report={report} startUpdates={startUpdates} />
      )}
    </StrictMode>,
  );
}

void start();
