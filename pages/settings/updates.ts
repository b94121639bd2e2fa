// The settings page's update parts: one controller on the page's schedule, its dialog, and the about pane's manual
// check. The page calls startUpdates once when it first renders and dispose when it goes away. This lives with the
// page rather than in shared/: it needs react-dom and the catalogue, which the shared chunk must not import.
import { createElement } from "react";
import { createRoot } from "react-dom/client";
import { invokeNative, listenNative } from "../shared/bridge";
import { getStrings } from "../shared/i18n/catalogue";
import { PAGE_CHECK_SCHEDULE, UpdateController, type UpdateAdapter } from "../shared/update/controller";
import { createFrameworkUpdateAdapter, type NativeCalls } from "../shared/update/framework_adapter";
import { UpdateDialog } from "../shared/update/UpdateDialog";

export type ToastKind = "info" | "error";

export interface ManualCheckDeps {
  controller: UpdateController;
  /** Whether update_auto_check_enabled answered true when the page started. */
  checkAllowed: boolean;
  language: string;
  toast: (text: string, kind: ToastKind) => void;
  setChecking: (checking: boolean) => void;
}

/** The about pane's "check for updates": runs a check now and tells the user what it found. */
export async function runManualCheck({
  controller,
  checkAllowed,
  language,
  toast,
  setChecking,
}: ManualCheckDeps): Promise<void> {
  const texts = getStrings(language).update;
  if (!checkAllowed) {
    toast(texts.unavailable, "error");
    return;
  }
  setChecking(true);
  try {
    const answer = await controller.checkNow();
    if (answer === "up-to-date") toast(texts.upToDate, "info");
    else if (answer === "available") toast(texts.availableToast(controller.getSnapshot().version ?? ""), "info");
    else toast(texts.checkFailed, "error");
  } catch {
    toast(texts.checkFailed, "error");
  } finally {
    setChecking(false);
  }
}

export interface UpdateParts {
  controller: UpdateController;
  /** The about pane's button: setChecking drives its "checking" label and disabled state. */
  manualCheck(setChecking: (checking: boolean) => void): Promise<void>;
  setLanguage(language: string): void;
  dispose(): void;
}

export interface StartUpdatesOptions {
  /** Where the dialog renders (an element of the settings page's body). */
  container: Element;
  language: string;
  toast: (text: string, kind: ToastKind) => void;
  native?: NativeCalls | undefined;
  adapter?: UpdateAdapter | undefined;
}

const bridgeCalls: NativeCalls = {
  invoke: (command, args) => invokeNative(command, args ?? {}),
  listen: (event, handler) => listenNative(event, handler),
};

/** Creates the page's controller, starts its schedule and renders its dialog. */
export function startUpdates(options: StartUpdatesOptions): UpdateParts {
  const native = options.native ?? bridgeCalls;
  const controller = new UpdateController(options.adapter ?? createFrameworkUpdateAdapter(native), {
    checkSchedule: PAGE_CHECK_SCHEDULE,
  });
  let language = options.language;
  let checkAllowed = false;
  const allowed = native.invoke<boolean>("update_auto_check_enabled").then(
    (answer) => {
      checkAllowed = answer === true;
    },
    () => undefined,
  );

  // An offer brings the settings window to the front.
  let lastPhase = controller.getSnapshot().phase;
  const unsubscribe = controller.subscribe(() => {
    const { phase } = controller.getSnapshot();
    if (phase === "offered" && lastPhase !== "offered") {
      native
        .invoke("settings_window_show")
        .catch((error: unknown) => console.error("show settings for update offer failed", error));
    }
    lastPhase = phase;
  });

  const root = createRoot(options.container);
  const render = (): void => root.render(createElement(UpdateDialog, { controller, language }));
  render();
  controller.startSchedule();

  return {
    controller,
    async manualCheck(setChecking) {
      await allowed;
      await runManualCheck({ controller, checkAllowed, language, toast: options.toast, setChecking });
    },
    setLanguage(next) {
      language = next;
      render();
    },
    dispose() {
      controller.dispose();
      unsubscribe();
      // The page may dispose from inside its own commit (an effect's cleanup); React unmounts a root only after that.
      queueMicrotask(() => root.unmount());
    },
  };
}
