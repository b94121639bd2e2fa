// The overlay's pointer and key handling: DOM events become the tools' and the detection's hooks first, then the
// controller's actions (the selection's press, drag and release; the key map's actions). Page thread only.
import { cursorForHandle, hitTestSelection } from "./geometry";
import { dispatchKey, keyLogDetail, type KeyInput } from "./keymap";
import type { SnipOverlay } from "./overlay";
import type { StagePointer } from "./seam";
import { stillClick } from "./selection_drag";

function pointerOf(overlay: SnipOverlay, event: MouseEvent): StagePointer {
  return {
    point: overlay.toPhysical(event),
    button: event.button,
    shift: event.shiftKey,
    ctrl: event.ctrlKey,
    alt: event.altKey,
    event,
  };
}

/** Hears the stage's and the window's pointer, key, wheel and resize events for the overlay. */
export function listenToInput(overlay: SnipOverlay, win: Window): void {
  const stage = overlay.stage;
  stage.addEventListener("mousedown", (e) => {
    overlay.updateScales();
    onMouseDown(overlay, e);
  });
  stage.addEventListener("mousemove", (e) => {
    if (overlay.updateScales()) overlay.scheduleRedraw();
    if (overlay.drag === null) onMouseMove(overlay, e);
  });
  // A busy page hears a run of moves late and as one, at the last point: the pointer event that comes before the
  // mouse event carries the points the run went through, so a drag that went far and came back counts as one.
  win.addEventListener("pointermove", (e) => {
    if (overlay.drag !== null) overlay.dispatch({ kind: "travel", points: coalescedPoints(overlay, e) });
  });
  // A drag follows the pointer and ends at the release wherever they happen: over the toolbar or a toast as
  // well as over the stage (the window keeps the pointer while its button is held).
  win.addEventListener("mousemove", (e) => {
    if (overlay.drag !== null) onMouseMove(overlay, e);
  });
  win.addEventListener("mouseup", (e) => onMouseUp(overlay, e));
  stage.addEventListener("mouseleave", () => {
    overlay.dispatch({ kind: "pointer-left" });
    overlay.scheduleRedraw();
  });
  stage.addEventListener("dblclick", (e) => onDoubleClick(overlay, e));
  stage.addEventListener("contextmenu", (e) => onContextMenu(overlay, e));
  win.addEventListener("keydown", (e) => onKeyDown(overlay, e));
  win.addEventListener("keyup", (e) => {
    if (e.key === " " || e.code === "Space") overlay.dispatch({ kind: "space-up" });
  });
  win.addEventListener("wheel", (e) => onWheel(overlay, e), { passive: false });
  win.addEventListener("resize", () => {
    if (overlay.updateScales()) overlay.redraw();
  });
}

/** The points, in physical pixels, of the moves a pointer move stands for (the move itself without the list). */
function coalescedPoints(overlay: SnipOverlay, event: PointerEvent): { x: number; y: number }[] {
  const run = typeof event.getCoalescedEvents === "function" ? event.getCoalescedEvents() : [];
  return (run.length > 0 ? run : [event]).map((e) => overlay.toPhysical(e));
}

function onMouseDown(overlay: SnipOverlay, event: MouseEvent): void {
  const { tools, detection } = overlay;
  overlay.debugEvent("mousedown", { x: event.clientX, y: event.clientY, button: event.button });
  if (event.button !== 0) return;
  if (tools.textEditorOpen()) tools.commitTextEditor();
  const pointer = pointerOf(overlay, event);
  const p = pointer.point;
  overlay.debugEvent("annotation-mousedown", { tool: tools.tool(), hasRect: overlay.rect !== null, x: p.x, y: p.y });
  let pending = false;
  if (overlay.rect === null && detection.mode() !== "off") pending = detection.pointerDown(pointer);
  if (overlay.rect !== null && tools.pointerDown(pointer, overlay.rect)) {
    overlay.redraw();
    return;
  }
  overlay.dispatch({ kind: "press", point: p, tol: overlay.tol(), pendingHighlight: pending });
}

function onMouseMove(overlay: SnipOverlay, event: MouseEvent): void {
  if (overlay.drag !== null && (event.buttons & 1) === 0) {
    // The release went where the stage did not hear it: a move without the button ends the drag there.
    onMouseUp(overlay, event, true);
    return;
  }
  const { tools, detection } = overlay;
  const pointer = pointerOf(overlay, event);
  const p = pointer.point;
  overlay.dispatch({ kind: "pointer-moved", point: p });
  overlay.perf.count("mousemove");
  if (overlay.rect !== null && tools.pointerMove(pointer, overlay.rect)) {
    overlay.scheduleRedraw();
    return;
  }
  const drag = overlay.drag;
  if (drag === null) {
    if (overlay.rect === null) detection.pointerMove(pointer);
    overlay.stage.style.cursor = cursorForHandle(hitTestSelection(overlay.rect, p, overlay.tol()));
    overlay.scheduleRedraw();
    return;
  }
  // A press on a highlight stays a click while the pointer has never been farther than 8k pixels from it; past
  // that the highlight is dropped for good and the drag spans a free rectangle from the press point, wherever the
  // pointer is now and wherever the release comes.
  if (drag.pendingHighlight) {
    if (stillClick(drag, overlay.scales.k)) {
      overlay.scheduleRedraw();
      return;
    }
    detection.dropPending();
    overlay.debugEvent("highlight-press-dragged", { x: p.x, y: p.y });
  }
  overlay.dispatch({ kind: "drag-to", point: p });
  detection.clearHighlight();
  overlay.scheduleRedraw();
}

function onMouseUp(overlay: SnipOverlay, event: MouseEvent, buttonsUp = false): void {
  if (!buttonsUp && event.button !== 0) return;
  const pointer = pointerOf(overlay, event);
  if (overlay.rect !== null && overlay.tools.pointerUp(pointer, overlay.rect)) {
    overlay.redraw();
    return;
  }
  if (overlay.drag === null) return;
  overlay.dispatch({ kind: "travel", points: [pointer.point] });
  const drag = overlay.drag;
  const chosen = drag.pendingHighlight ? overlay.detection.pendingReleased(stillClick(drag, overlay.scales.k)) : null;
  overlay.dispatch({ kind: "release", chosen });
  if (overlay.rect !== null) overlay.setSelection(overlay.rect);
  overlay.redraw();
  for (const action of overlay.keyGate.release()) overlay.perform(action);
}

function onDoubleClick(overlay: SnipOverlay, event: MouseEvent): void {
  const tools = overlay.tools;
  overlay.debugEvent("dblclick", { x: event.clientX, y: event.clientY });
  // A double click would end the session: not while a polyline or a text is being made.
  if (event.button !== 0 || overlay.rect === null) return;
  if (tools.tool() !== "select" || tools.polylineDraftOpen() || tools.textEditorOpen()) return;
  void overlay.output.copyAndFinish();
}

function onContextMenu(overlay: SnipOverlay, event: MouseEvent): void {
  const tools = overlay.tools;
  event.preventDefault();
  overlay.debugEvent("contextmenu", { x: event.clientX, y: event.clientY, button: event.button });
  if (tools.textEditorOpen() || tools.gestureActive()) {
    tools.commitTextEditor();
    tools.discardGesture();
  } else if (tools.polylineDraftOpen()) {
    tools.finishPolylineDraft();
  } else if (overlay.rect !== null) {
    overlay.setSelection(null);
  } else {
    overlay.cancelSession();
    return;
  }
  overlay.redraw();
}

function onWheel(overlay: SnipOverlay, event: WheelEvent): void {
  const tools = overlay.tools;
  if (overlay.rect === null || tools.textEditorOpen() || tools.tool() === "select") return;
  if (tools.wheel(event.deltaY, overlay.rect)) {
    event.preventDefault();
    overlay.redraw();
  }
}

function onKeyDown(overlay: SnipOverlay, event: KeyboardEvent): void {
  const input: KeyInput = {
    key: event.key,
    code: event.code,
    ctrl: event.ctrlKey,
    shift: event.shiftKey,
    alt: event.altKey,
    meta: event.metaKey,
    repeat: event.repeat,
  };
  overlay.debugEvent("keydown", keyLogDetail(input));
  const decision = dispatchKey(input, {
    hasSelection: overlay.rect !== null,
    textEditorOpen: overlay.tools.textEditorOpen(),
    dragging: overlay.drag !== null,
    spaceMoving: overlay.drag?.space != null,
    magnifierVisible: overlay.magnifierVisible(),
    hasLastRegion: overlay.frozen.lastRegion !== null,
  });
  if (decision.preventDefault) event.preventDefault();
  if (decision.stopPropagation) event.stopPropagation();
  if (overlay.keyGate.hold(decision.action, overlay.drag !== null)) return;
  overlay.perform(decision.action);
}
