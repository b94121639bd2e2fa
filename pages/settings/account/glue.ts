// The account glue: owns the page's sign-in state and connects the client to the host (browser, deep link,
// snapshot) and to the account pane.
import { base64UrlDecodeText, type CryptoSource } from "./pkce";
import { AccountClient, AccountError, type FetchLike, type Session } from "./client";
import { SnapshotStore, SESSION_KEY, VERIFIER_KEY } from "./store";

export const PRODUCT_SLUG = "varnel";
export const PRODUCT_NAME = "Varnel";
export const REDIRECT_URI = "varnel://auth/callback";
export const DEFAULT_CENTER_URL = "https://account.varnel.app";
export const DEV_CENTER_URL = "http://127.0.0.1:8787";
export const ADDRESS_OVERRIDE_KEY = "orvest:account-url";

export interface GlueState {
  configured: boolean;
  centerUrl: string;
  redirectUri: string;
  loggedIn: boolean;
  email: string;
  syncedAt: number | null;
}

export type GlueErrorKind = "pkce_missing" | "unauthorized" | "server" | "network" | "unknown" | "not_configured";

export class GlueError extends Error {
  constructor(
    readonly kind: GlueErrorKind,
    message: string,
    readonly status: number | null = null,
  ) {
    super(message);
    this.name = "GlueError";
  }
}

export interface GlueHost {
  openExternal(url: string): Promise<void>;
  onOpenUrl(handler: (url: string) => void): Promise<() => void>;
  getStartupUrls(): Promise<string[]>;
  readSnapshot(): Promise<string | null>;
  writeSnapshot(text: string): Promise<void>;
  debugLog(message: string): void;
  fetch: FetchLike;
  crypto: CryptoSource;
  now(): number;
  sleep?: (ms: number) => Promise<void>;
}

function trimAddress(value: string | null | undefined): string {
  return (value ?? "").trim().replace(/\/+$/, "");
}

/** Loopback development origins: http on 127.0.0.1 or localhost. */
function isLoopback(address: string): boolean {
  try {
    const url = new URL(address);
    return url.protocol === "http:" && (url.hostname === "127.0.0.1" || url.hostname === "localhost");
  } catch {
    return false;
  }
}

/**
 * The account service address: the build's setting, the local-storage override, the default, first
 * non-empty wins. The override and the loopback development origin count only in test mode, where the
 * development origin is the default; a release build talks only to https addresses.
 */
export function resolveCenterUrl(buildSetting: string, override: string | null, testMode: boolean): string {
  const candidates = [
    trimAddress(buildSetting),
    testMode ? trimAddress(override) : "",
    testMode ? DEV_CENTER_URL : DEFAULT_CENTER_URL,
  ];
  for (const candidate of candidates) {
    if (candidate === "") continue;
    if (candidate.startsWith("https://")) return candidate;
    if (testMode && isLoopback(candidate)) return candidate;
  }
  return "";
}

/** The email in the access token's payload, or "". */
export function emailOf(accessToken: string): string {
  const pieces = accessToken.split(".");
  if (pieces.length !== 3) return "";
  try {
    const payload: unknown = JSON.parse(base64UrlDecodeText(pieces[1] ?? ""));
    if (payload !== null && typeof payload === "object") {
      const email = (payload as Record<string, unknown>)["email"];
      if (typeof email === "string") return email;
    }
  } catch {
    return "";
  }
  return "";
}

/** The URL without its query, then the lengths of code and state and the error value. Never the values. */
export function urlSummary(url: string): string {
  const cut = url.indexOf("?");
  const base = cut < 0 ? url : url.slice(0, cut);
  const params = new URLSearchParams(cut < 0 ? "" : url.slice(cut + 1).split("#")[0]);
  const parts: string[] = [];
  for (const name of ["code", "state"]) {
    const value = params.get(name);
    if (value !== null) parts.push(`${name}:len=${value.length}`);
  }
  const error = params.get("error");
  if (error !== null) parts.push(`error=${error}`);
  return `${base} ${parts.length === 0 ? "query-empty" : parts.join(" ")}`;
}

/** The query of a varnel://auth/callback URL, or null for any other URL. */
export function callbackQuery(url: string): URLSearchParams | null {
  let parsed: URL;
  try {
    parsed = new URL(url);
  } catch {
    return null;
  }
  if (parsed.protocol !== "varnel:") return null;
  const path = parsed.host === "" ? parsed.pathname : `/${parsed.host}${parsed.pathname}`;
  if (path !== "/auth/callback" && !(parsed.host === "auth" && parsed.pathname === "/callback")) return null;
  return parsed.searchParams;
}

export function toGlueError(error: unknown): GlueError {
  if (error instanceof GlueError) return error;
  if (error instanceof AccountError) {
    if (error.code === "pkce_missing") return new GlueError("pkce_missing", error.message, error.status);
    if (error.status === 401 || error.code === "unauthorized")
      return new GlueError("unauthorized", error.message, error.status);
    if (error.status !== null) return new GlueError("server", error.message, error.status);
    return new GlueError("unknown", error.message, null);
  }
  if (error instanceof TypeError) return new GlueError("network", error.message);
  return new GlueError("unknown", error instanceof Error ? error.message : String(error));
}

export class AccountGlue {
  private readonly m_store: SnapshotStore;
  private m_client: AccountClient | null = null;
  private m_state: GlueState;
  private m_init: Promise<void> | null = null;
  private m_unlisten: (() => void) | null = null;
  private readonly m_subscribers = new Set<(state: GlueState) => void>();
  private readonly m_errorListeners = new Set<(error: GlueError) => void>();

  constructor(
    private readonly m_host: GlueHost,
    private readonly m_centerUrl: string,
  ) {
    this.m_store = new SnapshotStore({
      readSnapshot: () => m_host.readSnapshot(),
      writeSnapshot: (text) => m_host.writeSnapshot(text),
    });
    // A sign-out made by the command line shows up when the page next writes the snapshot.
    this.m_store.onMerged = () => {
      if (this.m_state.loggedIn && this.m_client !== null && !this.m_client.hasSession()) this.publish(null);
    };
    this.m_state = {
      configured: m_centerUrl !== "",
      centerUrl: m_centerUrl,
      redirectUri: REDIRECT_URI,
      loggedIn: false,
      email: "",
      syncedAt: null,
    };
  }

  getState(): GlueState {
    return this.m_state;
  }

  subscribe(listener: (state: GlueState) => void): () => void {
    this.m_subscribers.add(listener);
    return () => this.m_subscribers.delete(listener);
  }

  onError(listener: (error: GlueError) => void): () => void {
    this.m_errorListeners.add(listener);
    return () => this.m_errorListeners.delete(listener);
  }

  init(): Promise<void> {
    if (this.m_init === null) this.m_init = this.start();
    return this.m_init;
  }

  async handleDeepLink(url: string): Promise<void> {
    await this.init();
    const query = callbackQuery(url);
    if (query === null || this.m_client === null) return;
    this.log(`deeplink recv ${urlSummary(url)}`);
    try {
      const session = await this.m_client.handleCallback(query);
      if (session !== null) this.publish(session);
    } catch (error) {
      if (error instanceof AccountError && (error.code === "pkce_missing" || error.code === "state_mismatch")) {
        // A repeated, stale or foreign callback: the pending sign-in (if any) stays as it was.
        if (error.code === "state_mismatch") this.log("deeplink state mismatch, ignored");
        return;
      }
      this.fail(error);
    }
  }

  async login(): Promise<void> {
    await this.init();
    if (this.m_client === null) throw new GlueError("not_configured", `账户中心地址未配置(${PRODUCT_NAME})`);
    try {
      const url = await this.m_client.createLoginUrl();
      this.log(`login authorize ${urlSummary(url)}`);
      this.m_client.warmUp();
      await this.m_host.openExternal(url);
      this.log("login browser opened");
    } catch (error) {
      this.log(`login browser open failed: ${error instanceof Error ? error.message : String(error)}`);
      throw toGlueError(error);
    }
  }

  async logout(): Promise<void> {
    await this.init();
    if (this.m_client !== null) await this.m_client.logout();
    else await this.m_store.remove(SESSION_KEY, VERIFIER_KEY);
    this.publish(null);
  }

  dispose(): void {
    this.m_unlisten?.();
    this.m_unlisten = null;
    this.m_subscribers.clear();
    this.m_errorListeners.clear();
  }

  private async start(): Promise<void> {
    let text: string | null = null;
    try {
      text = await this.m_host.readSnapshot();
    } catch (error) {
      this.log(`snapshot read skipped: ${String(error)}`);
    }
    this.m_store.seed(text);
    if (this.m_state.configured) {
      this.m_client = new AccountClient({
        centerUrl: this.m_centerUrl,
        productSlug: PRODUCT_SLUG,
        redirectUri: REDIRECT_URI,
        store: this.m_store,
        now: () => this.m_host.now(),
        fetch: this.m_host.fetch,
        crypto: this.m_host.crypto,
        ...(this.m_host.sleep === undefined ? {} : { sleep: this.m_host.sleep }),
      });
    }
    this.publish(this.m_client?.session() ?? null);
    try {
      this.m_unlisten = await this.m_host.onOpenUrl((url) => void this.handleDeepLink(url));
      this.log("deeplink runtime listener ready");
    } catch (error) {
      this.log(`deeplink listener subscribe failed: ${String(error)}`);
    }
    // The start URLs are handled after this promise settles: handleDeepLink waits for init itself.
    void this.m_host.getStartupUrls().then(
      async (urls) => {
        this.log(`deeplink startup getCurrent -> ${urls.length} urls`);
        for (const url of urls) await this.handleDeepLink(url).catch(() => undefined);
      },
      (error: unknown) => this.log(`deeplink startup getCurrent failed: ${String(error)}`),
    );
    if (this.m_client?.hasSession() === true) {
      try {
        this.publish(await this.m_client.refreshIfDue(false));
      } catch {
        // A failed refresh keeps the session; the next start tries again.
      }
    }
  }

  private publish(session: Session | null): void {
    this.m_state = {
      ...this.m_state,
      loggedIn: session !== null,
      email: session === null ? "" : emailOf(session.access_token),
      syncedAt: session === null ? null : session.obtained_at,
    };
    for (const listener of this.m_subscribers) listener(this.m_state);
  }

  private fail(error: unknown): void {
    const glueError = toGlueError(error);
    this.log(`callback failed: ${glueError.kind}${glueError.status === null ? "" : ` ${glueError.status}`}`);
    for (const listener of this.m_errorListeners) listener(glueError);
  }

  private log(message: string): void {
    this.m_host.debugLog(`account: ${message}`);
  }
}
