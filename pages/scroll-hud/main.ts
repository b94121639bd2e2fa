import "./hud.css";
import { defineScrollHudBridge, type ScrollApi } from "../shared/bridge_objects";
import { rejectionText } from "../shared/bridge";
import { getStrings } from "../shared/i18n/catalogue";
import { escapeActions, hudView, parseStatus, renderKey, wantsThumbnail, type HudView } from "./hud_model";

const POLL_MS = 150;
const strings = getStrings(new URLSearchParams(window.location.search).get("lang") ?? "");
const api: ScrollApi | null = defineScrollHudBridge(window);

const el = (id: string): HTMLElement => document.getElementById(id) as HTMLElement;
const titleEl = el("hud-title");
const mainEl = el("hud-main");
const thumbEl = el("hud-thumb");
const feedbackEl = el("hud-feedback");
const hintEl = el("hud-hint");
const actionsEl = el("hud-actions");

let busy = false;
let lastPhase = "idle";
let lastKey = "";
// When the last status answer came (performance.now()): how old lastPhase is.
let lastStatusAt = -1;

/** True when the native side handled the action (its answer says so). */
async function finishHandled(action: string): Promise<boolean> {
  if (api === null) return false;
  try {
    const answer = (await api.finish(action)) as { handled?: unknown } | null;
    return answer !== null && typeof answer === "object" && answer.handled === true;
  } catch {
    return false;
  }
}

/** Runs the actions in order until one is handled (a button runs one; Escape falls back to a cancel). */
function runFinish(...actions: string[]): void {
  if (api === null || busy) return;
  busy = true;
  for (const b of actionsEl.querySelectorAll("button")) b.disabled = true;
  // Whatever the answer, the native side takes the next action again (a dismissed save dialog, a stop that
  // turned the capture to done): let the user act and draw the current state afresh.
  void (async () => {
    for (const action of actions) {
      if (await finishHandled(action)) break;
    }
  })().finally(() => {
    busy = false;
    lastKey = "";
  });
}

// Counts the previews asked for: a picture decoded after a newer preview was asked for is not shown.
let thumbAsked = 0;

function renderThumb(view: HudView, url: string | null): void {
  const asked = ++thumbAsked;
  if (view.thumb === "empty" || (view.thumb === "image" && url === null && view.thumbText === "")) {
    thumbEl.replaceChildren();
    thumbEl.hidden = true;
    return;
  }
  thumbEl.hidden = false;
  if (view.thumb === "image" && url !== null) {
    const img = document.createElement("img");
    img.alt = "";
    img.src = url;
    // The picture shown stays until the next one is decoded: replaced at once, the preview would go blank for as
    // long as each decode takes, at every step and when the capture is done. A picture that does not decode is
    // put in place all the same, as before.
    void img
      .decode()
      .catch(() => undefined)
      .then(() => {
        if (asked === thumbAsked) thumbEl.replaceChildren(img);
      });
  } else {
    const text = document.createElement("span");
    text.className = "placeholder";
    text.textContent = view.thumbText;
    thumbEl.replaceChildren(text);
  }
}

function render(view: HudView, url: string | null): void {
  titleEl.textContent = view.title;
  mainEl.textContent = view.main;
  hintEl.textContent = view.hint;
  feedbackEl.textContent = view.feedback;
  feedbackEl.className = view.tone === null ? "feedback" : `feedback ${view.tone}`;
  renderThumb(view, url);
  actionsEl.replaceChildren();
  for (const action of view.actions) {
    const button = document.createElement("button");
    button.type = "button";
    button.textContent = action.label;
    button.title = action.title;
    button.setAttribute("aria-label", action.label);
    button.dataset.action = action.id;
    if (action.primary) button.className = "primary";
    button.disabled = busy;
    button.addEventListener("click", () => runFinish(action.finish));
    actionsEl.append(button);
  }
}

async function poll(): Promise<void> {
  if (api === null) return;
  let status;
  try {
    status = parseStatus(await api.status());
  } catch (error) {
    void api.debugEvent("scroll-hud-poll-error", { message: rejectionText(error) }).catch(() => undefined);
    return;
  }
  if (status === null) return;
  lastPhase = status.phase;
  lastStatusAt = performance.now();
  const key = renderKey(status);
  if (key === lastKey) return;
  lastKey = key;
  const view = hudView(status, strings);
  if (view === null) {
    actionsEl.replaceChildren();
    return;
  }
  let url: string | null = null;
  if (wantsThumbnail(status.phase)) {
    try {
      const answer = await api.thumbnail();
      url = typeof answer === "string" && answer.startsWith("data:image/png;base64,") ? answer : null;
    } catch {
      url = null;
    }
  }
  render(view, url);
}

// One poll in flight at a time: the next starts 150 ms after the previous one ended.
function loop(): void {
  void poll().finally(() => window.setTimeout(loop, POLL_MS));
}

// In place before the first status ask (loop below): the program shows the panel only once that ask came, so a key
// typed into the shown panel always finds this handler.
window.addEventListener("keydown", (event) => {
  if (event.key !== "Escape") return;
  const actions = busy ? [] : escapeActions(lastPhase);
  const statusAgeMs = lastStatusAt < 0 ? null : Math.round(performance.now() - lastStatusAt);
  void api?.debugEvent("scroll-hud-escape", { lastPhase, statusAgeMs, busy, actions }).catch(() => undefined);
  if (busy) return;
  event.preventDefault();
  runFinish(...actions);
});
document.addEventListener("contextmenu", (event) => event.preventDefault(), { capture: true });

render(
  hudView({ phase: "idle", frames: 0, width: 0, height: 0, ready: false, reason: null, error: null }, strings)!,
  null,
);
loop();
