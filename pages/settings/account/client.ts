// The account client: login URL, token exchange, refresh and logout against the account service.
import { challengeOf, makeState, makeVerifier, type CryptoSource } from "./pkce";
import { SESSION_KEY, VERIFIER_KEY, type SnapshotStore } from "./store";

export class AccountError extends Error {
  constructor(
    readonly code: string,
    message: string,
    readonly status: number | null = null,
  ) {
    super(message);
    this.name = "AccountError";
  }
}

export interface Session {
  access_token: string;
  refresh_token?: string;
  expires_in: number;
  obtained_at: number;
  [member: string]: unknown;
}

export type FetchLike = (
  url: string,
  init: { method: string; headers?: Record<string, string>; body?: string },
) => Promise<{
  status: number;
  ok: boolean;
  text(): Promise<string>;
}>;

export interface ClientOptions {
  centerUrl: string;
  productSlug: string;
  redirectUri: string;
  store: SnapshotStore;
  now: () => number;
  fetch: FetchLike;
  crypto: CryptoSource;
  sleep?: (ms: number) => Promise<void>;
}

interface VerifierRecord {
  verifier: string;
  at: number;
  state?: string;
}

export const VERIFIER_REUSE_SECONDS = 600;
export const REFRESH_MARGIN_SECONDS = 300;
const RETRY_DELAYS_MS = [700, 1400];

function readJson(text: string | null): unknown {
  if (text === null) return null;
  try {
    return JSON.parse(text);
  } catch {
    return null;
  }
}

/** The stored session, or null when none is stored or it is unreadable. */
export function readSession(text: string | null): Session | null {
  const value = readJson(text);
  if (value === null || typeof value !== "object" || Array.isArray(value)) return null;
  const s = value as Record<string, unknown>;
  if (typeof s["access_token"] !== "string" || typeof s["expires_in"] !== "number") return null;
  const obtained = typeof s["obtained_at"] === "number" ? s["obtained_at"] : 0;
  return { ...(s as Session), obtained_at: obtained };
}

function readVerifier(text: string | null): VerifierRecord | null {
  const value = readJson(text);
  if (value === null || typeof value !== "object") return null;
  const v = value as Record<string, unknown>;
  if (typeof v["verifier"] !== "string" || v["verifier"] === "" || typeof v["at"] !== "number") return null;
  return { verifier: v["verifier"], at: v["at"], ...(typeof v["state"] === "string" ? { state: v["state"] } : {}) };
}

function isNetworkFailure(error: unknown): boolean {
  return error instanceof TypeError;
}

export class AccountClient {
  constructor(private readonly m: ClientOptions) {}

  hasSession(): boolean {
    return readSession(this.m.store.get(SESSION_KEY)) !== null;
  }

  session(): Session | null {
    return readSession(this.m.store.get(SESSION_KEY));
  }

  /** The sign-in page's URL. A verifier made less than 600 s ago is reused, with its state. */
  async createLoginUrl(): Promise<string> {
    const now = this.m.now();
    let record = readVerifier(this.m.store.get(VERIFIER_KEY));
    if (record === null || record.state === undefined || !(now - record.at < VERIFIER_REUSE_SECONDS)) {
      record = { verifier: makeVerifier(this.m.crypto), at: now, state: makeState(this.m.crypto) };
      await this.m.store.set(VERIFIER_KEY, JSON.stringify(record));
    }
    const challenge = await challengeOf(record.verifier, this.m.crypto);
    const query = [
      ["client_id", this.m.productSlug],
      ["redirect_uri", this.m.redirectUri],
      ["code_challenge", challenge],
      ["code_challenge_method", "S256"],
      ["state", record.state ?? ""],
    ]
      .map(([name, value]) => `${name}=${encodeURIComponent(value ?? "")}`)
      .join("&");
    return `${this.m.centerUrl}/login/?${query}`;
  }

  /**
   * Exchanges the callback's code for a session. Nothing without a code; "pkce_missing" without a pending
   * verifier; "state_mismatch" when the callback's state is not the pending sign-in's (the verifier stays).
   */
  async handleCallback(query: URLSearchParams): Promise<Session | null> {
    const code = query.get("code");
    if (code === null || code === "") return null;
    const record = readVerifier(this.m.store.get(VERIFIER_KEY));
    if (record === null) throw new AccountError("pkce_missing", "No pending PKCE verifier — call login() first");
    if (record.state === undefined || query.get("state") !== record.state) {
      throw new AccountError("state_mismatch", "The callback does not belong to the pending sign-in");
    }
    await this.m.store.remove(VERIFIER_KEY);
    const answer = await this.post("/v1/auth/token", {
      code,
      code_verifier: record.verifier,
      client_id: this.m.productSlug,
    });
    return this.storeSession(answer.body);
  }

  /** The session, refreshed when it is within 300 s of its end (or always when forced); null when none is left. */
  async refreshIfDue(force = false): Promise<Session | null> {
    const session = this.session();
    if (session === null) return null;
    if (!force && this.m.now() < session.obtained_at + session.expires_in - REFRESH_MARGIN_SECONDS) return session;
    const answer = await this.post("/v1/auth/refresh", { refresh_token: session.refresh_token ?? "" }, [401]);
    if (answer.status === 401) {
      await this.m.store.remove(SESSION_KEY);
      return null;
    }
    return this.storeSession(answer.body);
  }

  /** Ends the session on the service (failures ignored) and forgets it and any pending verifier. */
  async logout(): Promise<void> {
    const session = this.session();
    if (session !== null && typeof session.refresh_token === "string" && session.refresh_token !== "") {
      await this.post("/v1/auth/logout", { refresh_token: session.refresh_token }).catch(() => undefined);
    }
    await this.m.store.remove(SESSION_KEY, VERIFIER_KEY);
  }

  /** The warm-up request; never retried, failures ignored. */
  warmUp(): void {
    void this.m.fetch(`${this.m.centerUrl}/healthz`, { method: "GET" }).catch(() => undefined);
  }

  private async storeSession(body: unknown): Promise<Session> {
    if (body === null || typeof body !== "object" || Array.isArray(body)) {
      throw new AccountError("bad_answer", "The account service answered without a session");
    }
    const session = { ...(body as Record<string, unknown>), obtained_at: this.m.now() } as Session;
    await this.m.store.set(SESSION_KEY, JSON.stringify(session));
    return session;
  }

  private async post(
    path: string,
    body: unknown,
    passStatuses: number[] = [],
  ): Promise<{ status: number; body: unknown }> {
    const sleep = this.m.sleep ?? ((ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms)));
    let lastFailure: unknown;
    for (let attempt = 0; attempt < 3; attempt += 1) {
      if (attempt > 0) await sleep(RETRY_DELAYS_MS[attempt - 1] ?? 0);
      let response;
      try {
        response = await this.m.fetch(`${this.m.centerUrl}${path}`, {
          method: "POST",
          headers: { "Content-Type": "text/plain;charset=UTF-8" },
          body: JSON.stringify(body),
        });
      } catch (error) {
        if (!isNetworkFailure(error)) throw error;
        lastFailure = error;
        continue;
      }
      const text = await response.text().catch(() => "");
      const parsed = readJson(text);
      if (response.ok || passStatuses.includes(response.status)) return { status: response.status, body: parsed };
      let message = `HTTP ${response.status}`;
      let code = "request_failed";
      if (parsed !== null && typeof parsed === "object") {
        const p = parsed as Record<string, unknown>;
        if (typeof p["error"] === "string") code = p["error"];
        if (typeof p["message"] === "string") message = p["message"];
      }
      throw new AccountError(code, message, response.status);
    }
    throw lastFailure;
  }
}
