// The overlay's test record: what the page publishes after every repaint for the end-to-end test driver. The
// page only writes it; nothing in the page reads it to decide what to do.
import type { ColorFormat } from "../magnifier/magnifier_layout";
import type { Point, Rect } from "../shared/geometry";
import type { FrozenScreen } from "./frozen";
import type { OverlayState } from "./overlay_state";
import type { OverlayDetection, OverlayTools } from "./seam";

export interface OverlayE2eState {
  rect: Rect | null;
  magnifier: boolean;
  colorFormat: ColorFormat;
  lastColorText: string;
  windowDetection: boolean;
  detectionMode: string;
  detectedCount: number;
  detectedList: Rect[];
  annotationCount: number;
  annotationKinds: string[];
  annotationTool: string;
  annotationWidth: number;
  selectedTextRotation: number | null;
  historyIndex: number;
  historyCount: number;
  pointerVisible: boolean;
  pointer: Point | null;
  selectedTextHandle: Point | null;
  canUndo: boolean;
  canRedo: boolean;
  highlight: Rect | null;
  highlightedElement: { controlType: string; name?: string } | null;
  highlightClientCenter: Point | null;
}

declare global {
  interface Window {
    __e2eState?: OverlayE2eState;
  }
}

export interface RecordSources {
  state: OverlayState;
  frozen: FrozenScreen;
  tools: OverlayTools;
  detection: OverlayDetection;
  magnifierVisible: boolean;
  scales: { kx: number; ky: number };
}

export function publishTestRecord(win: Window, from: RecordSources): void {
  const { state, frozen, detection } = from;
  const tools = from.tools.e2eState();
  const highlight = state.rect === null ? detection.highlight() : null;
  const { kx, ky } = from.scales;
  win.__e2eState = {
    rect: state.rect === null ? null : { ...state.rect },
    magnifier: from.magnifierVisible,
    colorFormat: state.magnifier.format,
    lastColorText: state.magnifier.lastColorText,
    windowDetection: detection.mode() !== "off",
    detectionMode: detection.mode(),
    detectedCount: frozen.windowRects.length,
    detectedList: frozen.windowRects.map((r) => ({ ...r })),
    annotationCount: tools.annotationCount,
    annotationKinds: [...tools.annotationKinds],
    annotationTool: tools.annotationTool,
    annotationWidth: tools.annotationWidth,
    selectedTextRotation: tools.selectedTextRotation,
    historyIndex: state.historyIndex,
    historyCount: frozen.historyImages.length,
    pointerVisible: state.pointerVisible,
    pointer: frozen.cursor === null ? null : { ...frozen.cursor },
    selectedTextHandle: tools.selectedTextHandle,
    canUndo: tools.canUndo,
    canRedo: tools.canRedo,
    highlight: highlight === null ? null : { ...highlight },
    highlightedElement: detection.e2eState().highlightedElement,
    highlightClientCenter:
      highlight === null
        ? null
        : { x: (highlight.x + highlight.width / 2) / kx, y: (highlight.y + highlight.height / 2) / ky },
  };
}
