import { webcrypto } from "node:crypto";
import { describe, expect, it } from "vitest";
import { challengeOf, type CryptoSource } from "./pkce";
import { AccountGlue, emailOf, resolveCenterUrl, urlSummary, type GlueError, type GlueHost } from "./glue";
import type { FetchLike } from "./client";

const CENTER = "https://account.varnel.app";
const crypto = webcrypto as unknown as CryptoSource;

function token(payload: object): string {
  const part = Buffer.from(JSON.stringify(payload)).toString("base64url");
  return `h.${part}.s`;
}

/** A fake account service and host: answers by path, records every request and every snapshot write. */
function world(options: { snapshot?: object | null; refresh?: number; token?: number; now?: number } = {}) {
  let now = options.now ?? 100_000;
  let snapshot: string | null =
    options.snapshot === undefined || options.snapshot === null ? null : JSON.stringify(options.snapshot);
  const requests: { path: string; body: unknown }[] = [];
  const opened: string[] = [];
  const logs: string[] = [];
  let callback: ((url: string) => void) | null = null;
  const fetch: FetchLike = async (url, init) => {
    const path = url.slice(CENTER.length);
    requests.push({ path, body: init.body === undefined ? null : JSON.parse(init.body) });
    const answer = (status: number, body: unknown) => ({
      status,
      ok: status < 300,
      text: async () => JSON.stringify(body),
    });
    if (path === "/v1/auth/token") {
      const status = options.token ?? 200;
      return status === 200
        ? answer(200, { access_token: token({ email: "ann@example.com" }), refresh_token: "r1", expires_in: 3600 })
        : answer(status, { error: "bad_code", message: "code rejected" });
    }
    if (path === "/v1/auth/refresh") {
      const status = options.refresh ?? 200;
      return status === 200
        ? answer(200, { access_token: token({ email: "ann@example.com" }), refresh_token: "r2", expires_in: 3600 })
        : answer(status, {});
    }
    return answer(200, {});
  };
  const host: GlueHost = {
    openExternal: async (url) => {
      opened.push(url);
    },
    onOpenUrl: async (handler) => {
      callback = handler;
      return () => {
        callback = null;
      };
    },
    getStartupUrls: async () => [],
    readSnapshot: async () => snapshot,
    writeSnapshot: async (text) => {
      snapshot = text;
    },
    debugLog: (msg) => logs.push(msg),
    fetch,
    crypto,
    now: () => now,
    sleep: async () => undefined,
  };
  return {
    host,
    requests,
    opened,
    logs,
    snapshot: () => (snapshot === null ? null : (JSON.parse(snapshot) as Record<string, string>)),
    setSnapshot: (value: object | null) => {
      snapshot = value === null ? null : JSON.stringify(value);
    },
    deliver: (url: string) => callback?.(url),
    advance: (seconds: number) => {
      now += seconds;
    },
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

describe("account glue", () => {
  it("signs in: S256 challenge and state in the login URL, the matching callback exchanges the code", async () => {
    const w = world();
    const glue = new AccountGlue(w.host, CENTER);
    await glue.login();
    const url = new URL(w.opened[0] ?? "");
    expect(url.origin + url.pathname).toBe(`${CENTER}/login/`);
    expect(url.searchParams.get("code_challenge_method")).toBe("S256");
    expect(url.searchParams.get("redirect_uri")).toBe("varnel://auth/callback");
    const pending = JSON.parse(w.snapshot()?.["account.pkce.verifier"] ?? "{}") as { verifier: string; state: string };
    expect(url.searchParams.get("code_challenge")).toBe(await challengeOf(pending.verifier, crypto));
    expect(pending.verifier).toHaveLength(43);

    await glue.handleDeepLink(`varnel://auth/callback?code=abc&state=${pending.state}`);
    expect(w.requests.find((r) => r.path === "/v1/auth/token")?.body).toEqual({
      code: "abc",
      code_verifier: pending.verifier,
      client_id: "varnel",
    });
    expect(glue.getState()).toMatchObject({ loggedIn: true, email: "ann@example.com", syncedAt: 100_000 });
    const stored = w.snapshot() ?? {};
    expect(Object.keys(stored)).toEqual(["account.session"]);
    expect(JSON.parse(stored["account.session"] ?? "{}")).toMatchObject({ refresh_token: "r1", obtained_at: 100_000 });
    expect(w.logs.join("\n")).not.toContain("abc");
  });

  it("ignores a callback whose state is not the pending sign-in's, and keeps the verifier", async () => {
    const w = world();
    const glue = new AccountGlue(w.host, CENTER);
    const errors: GlueError[] = [];
    glue.onError((e) => errors.push(e));
    await glue.login();
    await glue.handleDeepLink("varnel://auth/callback?code=abc&state=forged");
    await glue.handleDeepLink("varnel://auth/callback?code=abc");
    expect(w.requests.some((r) => r.path === "/v1/auth/token")).toBe(false);
    expect(glue.getState().loggedIn).toBe(false);
    expect(errors).toEqual([]);
    expect(w.snapshot()?.["account.pkce.verifier"]).toBeDefined();
  });

  it("a callback without a pending sign-in, or with an error and no code, changes nothing", async () => {
    const w = world();
    const glue = new AccountGlue(w.host, CENTER);
    const errors: GlueError[] = [];
    glue.onError((e) => errors.push(e));
    await glue.handleDeepLink("varnel://auth/callback?code=abc&state=x");
    await glue.handleDeepLink("varnel://auth/callback?error=access_denied");
    await glue.handleDeepLink("varnel://auth/callback/extra?code=abc");
    expect(w.requests).toEqual([]);
    expect(errors).toEqual([]);
  });

  it("a refused token exchange reports an error and removes the verifier", async () => {
    const w = world({ token: 400 });
    const glue = new AccountGlue(w.host, CENTER);
    const errors: GlueError[] = [];
    glue.onError((e) => errors.push(e));
    await glue.login();
    const { state } = JSON.parse(w.snapshot()?.["account.pkce.verifier"] ?? "{}") as { state: string };
    w.deliver(`varnel://auth/callback?code=abc&state=${state}`);
    await settle();
    await settle();
    expect(errors.map((e) => [e.kind, e.status])).toEqual([["server", 400]]);
    expect(w.snapshot()?.["account.pkce.verifier"]).toBeUndefined();
  });

  it.each([
    ["refreshes a session within 300 s of its end", 3400, 200, true, "r2"],
    ["leaves a fresh session alone", 3000, 200, true, "r1"],
    ["a 401 refresh signs out and drops the session from the snapshot", 3400, 401, false, undefined],
    ["a failing refresh keeps the session", 3400, 500, true, "r1"],
  ])("at start %s", async (_name, age, refreshStatus, loggedIn, refreshToken) => {
    const session = {
      access_token: token({ email: "ann@example.com" }),
      refresh_token: "r1",
      expires_in: 3600,
      obtained_at: 100_000 - age,
    };
    const w = world({
      snapshot: { "account.session": JSON.stringify(session), other: "kept" },
      refresh: refreshStatus,
    });
    const glue = new AccountGlue(w.host, CENTER);
    await glue.init();
    expect(glue.getState().loggedIn).toBe(loggedIn);
    const stored = w.snapshot() ?? {};
    expect(stored["other"]).toBe("kept");
    const kept = stored["account.session"];
    expect(kept === undefined ? undefined : (JSON.parse(kept) as { refresh_token: string }).refresh_token).toBe(
      refreshToken,
    );
  });

  it("re-reads the snapshot before writing: a sign-out made elsewhere is not undone", async () => {
    const session = { access_token: "t", refresh_token: "r1", expires_in: 3600, obtained_at: 100_000 };
    const w = world({ snapshot: { "account.session": JSON.stringify(session) } });
    const glue = new AccountGlue(w.host, CENTER);
    await glue.init();
    expect(glue.getState().loggedIn).toBe(true);
    w.setSnapshot({ cli: "x" }); // the command line's logout removed the session
    await glue.login().catch(() => undefined);
    const stored = w.snapshot() ?? {};
    expect(stored["account.session"]).toBeUndefined();
    expect(stored["cli"]).toBe("x");
    expect(stored["account.pkce.verifier"]).toBeDefined();
    expect(glue.getState().loggedIn).toBe(false);
  });

  it("reuses the verifier for 600 s, then makes a new one", async () => {
    const w = world();
    const glue = new AccountGlue(w.host, CENTER);
    const challenge = (i: number) => new URL(w.opened[i] ?? "").searchParams.get("code_challenge");
    await glue.login();
    w.advance(10);
    await glue.login();
    w.advance(660);
    await glue.login();
    expect(challenge(0)).toBe(challenge(1));
    expect(challenge(2)).not.toBe(challenge(1));
  });

  it("sign-out posts the refresh token and forgets session and verifier", async () => {
    const session = { access_token: "t", refresh_token: "r1", expires_in: 3600, obtained_at: 100_000 };
    const w = world({ snapshot: { "account.session": JSON.stringify(session), "account.pkce.verifier": "{}" } });
    const glue = new AccountGlue(w.host, CENTER);
    await glue.logout();
    expect(w.requests.find((r) => r.path === "/v1/auth/logout")?.body).toEqual({ refresh_token: "r1" });
    expect(w.snapshot()).toEqual({});
    expect(glue.getState().loggedIn).toBe(false);
  });

  it("login without an address is not_configured", async () => {
    const glue = new AccountGlue(world().host, "");
    await expect(glue.login()).rejects.toMatchObject({ kind: "not_configured" });
  });
});

describe("account helpers", () => {
  it.each([
    ["release ignores the override and loopback", "", "http://127.0.0.1:8787/", false, CENTER],
    ["test mode takes the loopback override", "", "http://127.0.0.1:8787/", true, "http://127.0.0.1:8787"],
    ["test mode refuses a plain http remote override", "", "http://evil.example", true, "http://127.0.0.1:8787"],
    ["test mode talks to the development origin by default", "", null, true, "http://127.0.0.1:8787"],
    ["release talks to the service's own origin", "", null, false, CENTER],
    ["the build setting wins", "https://acc.example/", "http://127.0.0.1:8787", true, "https://acc.example"],
  ])("address: %s", (_name, build, override, testMode, expected) => {
    expect(resolveCenterUrl(build, override, testMode)).toBe(expected);
  });

  it("reads the email from the token payload only", () => {
    expect(emailOf(token({ email: "a@b.c" }))).toBe("a@b.c");
    expect(emailOf(token({ sub: 1 }))).toBe("");
    expect(emailOf("nodots")).toBe("");
  });

  it("summarises URLs without codes or states", () => {
    expect(urlSummary("varnel://auth/callback?code=secret&state=xy")).toBe(
      "varnel://auth/callback code:len=6 state:len=2",
    );
    expect(urlSummary("varnel://auth/callback")).toBe("varnel://auth/callback query-empty");
  });
});
