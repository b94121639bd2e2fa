// Reports to the framework every mouse button press and release the page is given, for a window whose keys
// wait until its page has seen the clicks before them. Not imported by any page: the framework runs the built
// file (BUTTON_REPORT_FILE in vite.config.ts) as a classic script at document start, before any page script, so
// that, capturing on the window, it sees every press and release before the page's own handlers. Buttons 0-2
// count (the framework's 1-3); events a page dispatches itself (input it kept while booting, given again) were
// reported when they came. It listens to pointer events, not mouse events: a page that takes a press as a pointer
// event and prevents its default (a pin, its annotation layer) is given no mousedown or mouseup at all, and every
// key after such a click would wait out the framework's patience. A pointer event comes for the first button down
// and the last one up; a button pressed or let go while another is down comes as a move that names it. It also defines the one global the framework calls, kFrameQuestionFunction in
// desktop/packaged_context.h: asked with a number, it posts that number once the page has drawn its next frame
// (the view hands a page its mouse events at the pace of its frames). And it echoes the framework's key sync: a
// key release no keyboard makes, handed to the view behind the keys before a click, which holds the click until the
// page has taken them.

interface MessageHandler {
  postMessage(message: number): void;
}
type WithHandlers = {
  webkit?: { messageHandlers?: Partial<Record<string, MessageHandler>> };
  __desktopAskFrame?: (question: number) => void;
};

// Within a function of its own: as a classic script, names at its top level would be globals of the page.
(() => {
  /** The script message channel the framework listens on (desktop::kButtonSeenChannel). */
  const channel = "buttonSeen";
  const post = (message: number): void => {
    (window as WithHandlers).webkit?.messageHandlers?.[channel]?.postMessage(message);
  };
  const report = (event: PointerEvent): void => {
    if (!event.isTrusted || event.button < 0 || event.button > 2) return;
    post(0);
  };
  addEventListener("pointerdown", report, true);
  addEventListener("pointerup", report, true);
  // A move names no button (-1) unless one changed with it.
  addEventListener("pointermove", report, true);
  // A key sync is echoed as -1 and goes no further: the page never sees it.
  addEventListener(
    "keyup",
    (event: KeyboardEvent): void => {
      const sync = event.key === "Unidentified" && event.ctrlKey && event.shiftKey && event.altKey;
      if (!event.isTrusted || !sync) return;
      event.preventDefault();
      event.stopImmediatePropagation();
      post(-1);
    },
    true,
  );
  // A button report is 0; the answer to a frame question is its number (above 0).
  (window as WithHandlers).__desktopAskFrame = (question: number): void => {
    requestAnimationFrame(() => post(question));
  };
})();

export {};
