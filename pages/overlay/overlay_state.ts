// The overlay page's own state as one value and the changes the page makes to it, without the DOM: the selection
// and its drag, the pointer, the magnifier, the history image shown, the captured pointer and the frame switch.
// The controller dispatches the actions and carries out what they cause outside the value (toolbar, repaint).
import type { Point, Rect } from "../shared/geometry";
import {
  copyColor,
  MAGNIFIER_OFF,
  switchColorFormat,
  toggleMagnifier,
  type MagnifierState,
} from "../magnifier/magnifier_state";
import type { Rgb } from "../magnifier/magnifier_layout";
import { clampRectToScreen, growEdge, hitTestSelection, nudgeRect } from "./geometry";
import type { KeyAction } from "./keymap";
import {
  dragTo,
  dropPendingHighlight,
  endSpaceMove,
  releasedSelection,
  startDrag,
  startSpaceMove,
  travelTo,
  type SelectionDrag,
} from "./selection_drag";

export interface OverlayState {
  /** The display in physical pixels, fixed for the session. */
  readonly width: number;
  readonly height: number;
  /** The region of the last capture, for R. */
  readonly lastRegion: Rect | null;
  readonly rect: Rect | null;
  readonly drag: SelectionDrag | null;
  /** The pointer's last point in physical pixels; (-1, -1) before the first move. */
  readonly lastMouse: Point;
  readonly mouseInside: boolean;
  readonly magnifier: MagnifierState;
  /** The history image shown; the count of history images is the session's own image. */
  readonly historyIndex: number;
  readonly pointerVisible: boolean;
  readonly frameOn: boolean;
}

export interface OverlayStart {
  width: number;
  height: number;
  lastRegion: Rect | null;
  historyCount: number;
  frameOn: boolean;
}

export function initialOverlayState(start: OverlayStart): OverlayState {
  return {
    width: start.width,
    height: start.height,
    lastRegion: start.lastRegion,
    rect: null,
    drag: null,
    lastMouse: { x: -1, y: -1 },
    mouseInside: false,
    magnifier: MAGNIFIER_OFF,
    historyIndex: start.historyCount,
    pointerVisible: true,
    frameOn: start.frameOn,
  };
}

/** The key actions that only change the state. */
export type OverlayKeyAction = Extract<
  KeyAction,
  {
    kind:
      "toggle-pointer" | "toggle-magnifier" | "color-format" | "space-move" | "select-all" | "last-region" | "arrow";
  }
>;

export type OverlayAction =
  | OverlayKeyAction
  /** Makes a rectangle (clamped to the display) the selection, or clears it. */
  | { kind: "select"; rect: Rect | null }
  /** The pointer is at a point (a drag has been there too). */
  | { kind: "pointer-moved"; point: Point }
  | { kind: "pointer-left" }
  /** A primary press the tools left to the stage; `pendingHighlight`: detection decides at the release. */
  | { kind: "press"; point: Point; tol: number; pendingHighlight: boolean }
  /** The pointer went through these points during the drag (a move's coalesced points, the release point). */
  | { kind: "travel"; points: readonly Point[] }
  /** The drag follows the pointer (a pending highlight is given up for good). */
  | { kind: "drag-to"; point: Point }
  /** Space came up during a drag. */
  | { kind: "space-up" }
  /** The drag ends; `chosen` is the detected rectangle a pending highlight turned into, if any. */
  | { kind: "release"; chosen: Rect | null }
  /** Another history image shows: selection and drag go with the old one. */
  | { kind: "history-shown"; index: number }
  /** C copied the colour of this pixel (the magnifier records its text). */
  | { kind: "color-copied"; pixel: Rgb }
  | { kind: "toggle-frame" };

/** The next state; the very same value when the action changes nothing. */
export function overlayReducer(state: OverlayState, action: OverlayAction): OverlayState {
  const { width: W, height: H } = state;
  switch (action.kind) {
    case "toggle-pointer":
      return { ...state, pointerVisible: !state.pointerVisible };
    case "toggle-magnifier":
      return { ...state, magnifier: toggleMagnifier(state.magnifier) };
    case "color-format":
      return { ...state, magnifier: switchColorFormat(state.magnifier) };
    case "space-move":
      return state.drag === null ? state : { ...state, drag: startSpaceMove(state.drag, state.rect, state.lastMouse) };
    case "space-up":
      return state.drag === null || state.drag.space === null
        ? state
        : { ...state, drag: endSpaceMove(state.drag, state.rect, state.lastMouse) };
    case "select-all":
      return overlayReducer(state, { kind: "select", rect: { x: 0, y: 0, width: W, height: H } });
    case "last-region":
      return state.lastRegion === null ? state : overlayReducer(state, { kind: "select", rect: state.lastRegion });
    case "arrow": {
      if (state.rect === null) return state;
      const rect =
        action.mode === "nudge"
          ? nudgeRect(state.rect, action.dir, W, H)
          : growEdge(state.rect, action.dir, action.mode === "grow" ? 1 : -1, W, H);
      return { ...state, rect };
    }
    case "select":
      return { ...state, rect: action.rect === null ? null : clampRectToScreen(action.rect, W, H) };
    case "pointer-moved": {
      const drag = state.drag === null ? null : travelTo(state.drag, [action.point]);
      return { ...state, drag, lastMouse: action.point, mouseInside: true };
    }
    case "pointer-left":
      return state.mouseInside ? { ...state, mouseInside: false } : state;
    case "press": {
      const drag =
        state.rect === null && action.pendingHighlight
          ? startDrag("new", action.point, null, true)
          : startDrag(hitTestSelection(state.rect, action.point, action.tol), action.point, state.rect);
      return { ...state, drag };
    }
    case "travel": {
      if (state.drag === null) return state;
      const drag = travelTo(state.drag, action.points);
      return drag === state.drag ? state : { ...state, drag };
    }
    case "drag-to": {
      if (state.drag === null) return state;
      const next = dragTo(dropPendingHighlight(state.drag), action.point, W, H);
      return { ...state, drag: next.drag, rect: next.rect };
    }
    case "release": {
      const drag = state.drag;
      if (drag === null) return state;
      const chosen = drag.pendingHighlight && action.chosen !== null ? action.chosen : state.rect;
      const rect = releasedSelection(drag, chosen);
      return { ...state, drag: null, rect: rect === null ? null : clampRectToScreen(rect, W, H) };
    }
    case "history-shown":
      return { ...state, historyIndex: action.index, rect: null, drag: null };
    case "color-copied":
      return { ...state, magnifier: copyColor(state.magnifier, action.pixel).state };
    case "toggle-frame":
      return { ...state, frameOn: !state.frameOn };
  }
}
