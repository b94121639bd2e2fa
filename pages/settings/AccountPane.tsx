// The account pane: the sign-in state of the glue, Sign in and Sign out.
import { useCallback, useEffect, useRef, useState, type ReactElement } from "react";
import type { Strings } from "../shared/i18n/catalogue";
import { AccountCard, type KitLanguage } from "../shared/kit";
import type { AccountGlue, GlueState } from "./account/glue";
import type { SettingsHost } from "./host";

export interface AccountPaneState {
  state: GlueState | null;
  busy: boolean;
  error: "login" | "logout" | null;
  signIn(): void;
  signOut(): void;
}

/** The pane's state, started with the page: init, state and error subscriptions, the login-request listener. */
export function useAccountPane(glue: AccountGlue | null, host: SettingsHost | null): AccountPaneState {
  const [state, setState] = useState<GlueState | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<"login" | "logout" | null>(null);
  const stateRef = useRef<GlueState | null>(null);

  const signIn = useCallback(() => {
    if (glue === null || stateRef.current?.loggedIn === true) return;
    setError(null);
    setBusy(true);
    glue.login().catch(() => {
      setBusy(false);
      setError("login");
    });
  }, [glue]);

  const signOut = useCallback(() => {
    if (glue === null) return;
    setError(null);
    glue.logout().catch(() => setError("logout"));
  }, [glue]);

  useEffect(() => {
    if (glue === null) return undefined;
    const offState = glue.subscribe((next) => {
      stateRef.current = next;
      setState(next);
      if (next.loggedIn) setBusy(false);
    });
    const offError = glue.onError(() => {
      setBusy(false);
      setError("login");
    });
    glue.init().then(
      () => {
        stateRef.current = glue.getState();
        setState(glue.getState());
      },
      (reason: unknown) => console.error("account init failed", reason),
    );
    return () => {
      offState();
      offError();
    };
  }, [glue]);

  const signInRef = useRef(signIn);
  signInRef.current = signIn;
  useEffect(() => {
    if (host === null) return undefined;
    let stop: (() => void) | null = null;
    let live = true;
    host
      .listen("account://login-request", () => signInRef.current())
      .then(
        (unlisten) => {
          if (live) stop = unlisten;
          else unlisten();
        },
        () => undefined,
      );
    return () => {
      live = false;
      stop?.();
    };
  }, [host]);

  return { state, busy, error, signIn, signOut };
}

export function AccountPane({
  account,
  lang,
  t,
}: {
  account: AccountPaneState;
  lang: KitLanguage;
  t: Strings;
}): ReactElement {
  const { state, busy, error } = account;
  const errorText = error === "login" ? t.account.loginFailed : error === "logout" ? t.account.logoutFailed : null;
  return (
    <div className="card">
      <AccountCard
        lang={lang}
        loading={state === null}
        busy={busy}
        error={errorText}
        signedIn={state?.loggedIn === true}
        email={state?.email ?? ""}
        lastSyncAt={state?.syncedAt ?? null}
        onSignin={account.signIn}
        onLogout={account.signOut}
      />
    </div>
  );
}
