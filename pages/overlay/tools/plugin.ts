// Plugs the annotation layer, the detection and the toolbar into the overlay's controller, and carries out
// the toolbar's actions that leave the overlay or use the selection.
import { showToast } from "../../toolbar/toast";
import { AnnotationToolbar, OVERLAY_ACTIONS, type ToolbarAction } from "../../toolbar/toolbar";
import { rejectionText } from "../../shared/bridge";
import type { SnipOverlay } from "../overlay";
import { AnnotationLayer } from "./annotation_layer";
import { OverlayDetection } from "./detection_glue";
import { ocrToast, parseScanAnswer, pinToast, qrToast, saveToast, type Toast } from "./output_messages";

export interface OverlayToolsHandle {
  layer: AnnotationLayer;
  detection: OverlayDetection;
  toolbar: AnnotationToolbar;
}

function toast(doc: Document, t: Toast | undefined): void {
  if (t !== undefined) showToast(t.text, t.kind, doc);
}

/** Builds the layer, detection and toolbar for an overlay that has not started yet. */
export function installOverlayTools(overlay: SnipOverlay, doc: Document = document): OverlayToolsHandle {
  const win = doc.defaultView ?? window;
  const texts = overlay.strings.toolbar;
  let imageTag = "";
  let imageSeen = -1;
  const layer = new AnnotationLayer(
    {
      strings: overlay.strings,
      scales: () => overlay.scales,
      selection: () => overlay.rect,
      imageTag: () => {
        if (imageSeen !== overlay.historyIndex) {
          imageSeen = overlay.historyIndex;
          imageTag = `history-${overlay.historyIndex}`;
        }
        return imageTag;
      },
      debugEvent: (name, detail) => overlay.debugEvent(name, detail),
      redraw: () => overlay.redraw(),
      showToolbar: () => {
        if (overlay.rect !== null) overlay.toolbar.show(overlay.selectionClientRect());
      },
      hideToolbar: () => overlay.toolbar.hide(),
      setToolbarWidth: (width) => overlay.toolbar.setWidth(width),
    },
    doc,
  );

  const detection = new OverlayDetection(
    {
      api: overlay.api,
      displayId: overlay.frozen.displayId,
      windowRects: overlay.frozen.windowRects,
      hasSelection: () => overlay.rect !== null,
      dragging: () => overlay.drag !== null,
      lastMouse: () => overlay.lastMouse,
      mouseInside: () => overlay.mouseInside,
      scheduleRedraw: () => overlay.scheduleRedraw(),
      debugEvent: (name, detail) => overlay.debugEvent(name, detail),
      perfCount: (name) => overlay.perf.count(name),
      perfStart: (name) => {
        const stop = overlay.perf.start(name);
        return () => void stop();
      },
    },
    win,
  );

  const actions = OVERLAY_ACTIONS.filter((a) => a !== "ocr" || overlay.frozen.ocrEnabled);
  const toolbar = new AnnotationToolbar(
    texts,
    {
      tool: (tool) => {
        layer.chooseTool(tool);
        overlay.redraw();
      },
      color: (value) => layer.setColor(value),
      width: (value) => layer.setWidth(value),
      opacity: (value) => layer.setOpacity(value),
      undo: () => {
        layer.undo();
        overlay.redraw();
      },
      redo: () => {
        layer.redo();
        overlay.redraw();
      },
      clear: () => {
        layer.clearAnnotations();
        overlay.redraw();
      },
      action: (action) => void runAction(overlay, toolbar, action, doc),
      commitText: () => {
        if (layer.textEditorOpen()) {
          layer.commitTextEditor();
          overlay.redraw();
        }
      },
    },
    { actions, onPlaced: (layout) => overlay.debugEvent("toolbar-layout", layout) },
    doc,
  );

  overlay.tools = layer;
  overlay.detection = detection;
  overlay.toolbar = toolbar;
  overlay.outputFailed = (kind, mode) => {
    if (kind === "copy") toast(doc, { text: texts.copyFailed, kind: "error" });
    else toast(doc, saveToast(texts, mode ?? "dialog", undefined));
  };
  watchFrameTimes(overlay, win);
  overlay.stage.addEventListener("mouseleave", () => {
    detection.leave();
    overlay.scheduleRedraw();
  });
  return { layer, detection, toolbar };
}

/**
 * Keeps the individual repaint times (the perf counters only keep sums and maxima) and reports them once a
 * second while there are any, so frame-time percentiles can be measured from outside the page.
 */
function watchFrameTimes(overlay: SnipOverlay, win: Window): void {
  const perf = overlay.perf;
  const record = perf.record.bind(perf);
  let redraws: number[] = [];
  let gaps: number[] = [];
  perf.record = (name: string, value: number): void => {
    record(name, value);
    if (name === "redraw-ms" && redraws.length < 600) redraws.push(Math.round(value * 100) / 100);
    else if (name === "frame-gap-ms" && gaps.length < 600) gaps.push(Math.round(value * 100) / 100);
  };
  win.setInterval(() => {
    if (redraws.length === 0) return;
    overlay.debugEvent("frame-times", { redrawMs: redraws, frameGapMs: gaps });
    redraws = [];
    gaps = [];
  }, 1000);
}

async function runAction(
  overlay: SnipOverlay,
  toolbar: AnnotationToolbar,
  action: ToolbarAction,
  doc: Document,
): Promise<void> {
  const texts = overlay.strings.toolbar;
  switch (action) {
    case "copy":
      return overlay.output.copyAndFinish();
    case "save":
      return overlay.output.saveAndFinish("dialog");
    case "print":
      return overlay.output.printSelection();
    case "frame":
      overlay.toggleFrame();
      return;
    case "qr": {
      const crop = overlay.output.cropSelectionPixels();
      if (crop === null) return;
      try {
        const answer = parseScanAnswer(await overlay.api.scanQrcode(crop));
        overlay.debugEvent("qr-scan-result", { found: answer.found, copied: answer.copied ?? null });
        toast(doc, qrToast(texts, answer));
      } catch (error) {
        overlay.debugEvent("qr-scan-error", { message: rejectionText(error) });
        toast(doc, qrToast(texts, undefined));
      }
      return;
    }
    case "ocr": {
      if (!overlay.frozen.ocrEnabled) return;
      if (overlay.rect === null) return;
      // Recognition takes a moment: say so before the selection's pixels are even handed over.
      toast(doc, { text: texts.ocrWorking, kind: "info" });
      const crop = overlay.output.cropSelectionPixels();
      if (crop === null) return;
      try {
        const answer = parseScanAnswer(await overlay.api.ocrText(crop));
        overlay.debugEvent("ocr-result", {
          found: answer.found,
          chars: answer.found ? answer.text.length : 0,
          copied: answer.copied ?? null,
          // A recognition error's fixed code text (found false with a text); never recognised text.
          error: !answer.found && answer.text !== "" ? answer.text : null,
        });
        toast(doc, ocrToast(texts, answer));
      } catch (error) {
        const message = rejectionText(error);
        overlay.debugEvent("ocr-error", { message });
        toast(doc, ocrToast(texts, undefined, message));
      }
      return;
    }
    case "pin": {
      try {
        const answer = await overlay.output.send("pin", (output) =>
          overlay.api.pinSelection(output.image, output.rect, overlay.frozen.displayId),
        );
        if (answer === undefined) return;
        overlay.debugEvent("pin-result", { answer: answer ?? null });
        if (answer === false) toast(doc, pinToast(texts, ""));
      } catch (error) {
        const message = rejectionText(error);
        overlay.debugEvent("pin-error", { message });
        toast(doc, pinToast(texts, message));
      }
      return;
    }
    case "scroll": {
      const rect = overlay.rect;
      if (rect === null) return;
      const request = {
        rect: {
          x: Math.round(rect.x),
          y: Math.round(rect.y),
          width: Math.round(rect.width),
          height: Math.round(rect.height),
        },
        displayId: overlay.frozen.displayId,
      };
      overlay.debugEvent("scroll-start-requested", { rect: request.rect });
      toolbar.hide();
      try {
        const answer = (await overlay.api.scrollStart(request)) as { started?: unknown } | null;
        const started = answer?.started === true;
        overlay.debugEvent("scroll-start-result", { started });
        if (!started && overlay.rect !== null) toolbar.show(overlay.selectionClientRect());
      } catch (error) {
        overlay.debugEvent("scroll-start-error", { message: rejectionText(error) });
        if (overlay.rect !== null) toolbar.show(overlay.selectionClientRect());
      }
      return;
    }
  }
}
