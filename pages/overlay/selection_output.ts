// The selection's way out of the overlay: copy, save, print and what the toolbar's actions hand on. An output is
// the frozen screen's crop when it would be exactly those pixels (the program crops its own copy), else the
// rendered selection with the annotations, the captured pointer and the device frame, as pixels.
import { rejectionText } from "../shared/bridge";
import {
  FROZEN_CROP_REFUSED,
  type FrozenCrop,
  type OutputImage,
  type PixelProbe,
  type SelectionPixels,
} from "../shared/bridge_types";
import type { Rect } from "../shared/geometry";
import { canvasPixels } from "./canvas_pixels";
import { frozenCropRect, sendCropOrRendered } from "./frozen_crop";
import { freeCanvas } from "./frozen_image";
import { cropSelection, maybeFrame, outputRect, renderOutput } from "./output";
import type { SnipOverlay } from "./overlay";

/** An output of the selection as it goes to the program, with the rectangle and the probe of its pixels. */
export interface SelectionOutput {
  image: OutputImage;
  rect: Rect;
  probe: PixelProbe | null;
}

/** Page thread only; one per overlay. */
export class OverlayOutput {
  private m_finishing = false;

  constructor(private readonly m_overlay: SnipOverlay) {}

  private renderInput(): Parameters<typeof renderOutput>[0] {
    const o = this.m_overlay;
    return {
      source: o.source.canvas,
      sx: o.scales.sx,
      sy: o.scales.sy,
      kSum: o.scales.kx + o.scales.ky,
      tools: o.tools,
      pointer: o.capturedPointer(),
    };
  }

  /** The selection's frozen pixels only; null without a selection. */
  cropSelectionPixels(): SelectionPixels | null {
    const rect = this.m_overlay.rect;
    if (rect === null) return null;
    const canvas = cropSelection(this.renderInput(), rect);
    const pixels = canvasPixels(canvas);
    freeCanvas(canvas);
    return pixels;
  }

  /** The rendered output inside the device frame when the frame is on. */
  private frame(canvas: HTMLCanvasElement): Promise<HTMLCanvasElement> {
    const o = this.m_overlay;
    return maybeFrame(canvas, { on: o.frameOn, id: o.frameId, language: o.frozen.language }, (frame, message) =>
      o.debugEvent("frame-compose-failed", { frame, message }),
    );
  }

  /**
   * The framed output of the selection as pixels, with the probe of the unframed output. The program encodes
   * them, in parallel, for every output.
   */
  private async outputPixels(): Promise<{ pixels: SelectionPixels; rect: Rect; probe: PixelProbe | null } | null> {
    const o = this.m_overlay;
    if (o.rect === null) return null;
    if (o.tools.textEditorOpen()) o.tools.commitTextEditor();
    const alive = o.alive();
    const rect = outputRect(o.rect);
    const out = renderOutput(this.renderInput(), rect);
    const probe = o.tools.pixelProbe(out.ctx, rect, (x, y) => o.readPixel(x, y));
    alive();
    const framed = await this.frame(out.canvas);
    const pixels = canvasPixels(framed);
    alive();
    freeCanvas(out.canvas);
    freeCanvas(framed);
    return { pixels, rect, probe };
  }

  /** The frozen screen's crop under the selection when an output would be exactly those pixels, else null. */
  private frozenCrop(): FrozenCrop | null {
    const o = this.m_overlay;
    if (o.rect === null) return null;
    const rect = frozenCropRect(
      {
        frozenImage: o.source.showsFrozenPixels(),
        sx: o.scales.sx,
        sy: o.scales.sy,
        frameOn: o.frameOn,
        paintsNothing: o.tools.paintsNothing(),
        pointer: o.capturedPointer(),
      },
      outputRect(o.rect),
    );
    return rect === null ? null : { frozenCrop: { displayId: o.frozen.displayId, rect } };
  }

  /**
   * Hands the selection's output to `send`: the frozen screen's crop when the output would be exactly that, else
   * the rendered pixels with their probe. A crop the program refuses is sent again as rendered pixels, so no
   * output is lost. undefined without a selection.
   */
  async send<T>(kind: string, send: (output: SelectionOutput) => Promise<T>): Promise<T | undefined> {
    const o = this.m_overlay;
    if (o.rect === null) return undefined;
    if (o.tools.textEditorOpen()) o.tools.commitTextEditor();
    const crop = this.frozenCrop();
    return sendCropOrRendered<SelectionOutput, T>(
      crop === null ? null : { image: crop, rect: crop.frozenCrop.rect, probe: null },
      async () => {
        const output = await this.outputPixels();
        return output === null ? null : { image: output.pixels, rect: output.rect, probe: output.probe };
      },
      (output) => {
        o.debugEvent("output-image", { kind, road: "frozenCrop" in output.image ? "frozen" : "page" });
        return send(output);
      },
      (error) => {
        const message = rejectionText(error);
        if (!message.startsWith(FROZEN_CROP_REFUSED)) return false;
        o.debugEvent("frozen-crop-refused", { kind, message });
        return true;
      },
    );
  }

  async copyAndFinish(): Promise<void> {
    const o = this.m_overlay;
    if (o.rect === null || this.m_finishing) return;
    this.m_finishing = true;
    o.detection.cancelQuery();
    try {
      await this.send("copy", (output) =>
        o.api.finishCopy(output.image, output.rect, o.frozen.displayId, output.probe),
      );
    } catch (error) {
      o.debugEvent("copy-error", { message: String(error) });
      o.outputFailed("copy");
    } finally {
      this.m_finishing = false;
    }
  }

  async saveAndFinish(mode: "quick" | "dialog"): Promise<void> {
    const o = this.m_overlay;
    // One output at a time: a second save key while the first is under way would only be refused.
    if (o.rect === null || this.m_finishing) return;
    this.m_finishing = true;
    o.detection.cancelQuery();
    try {
      const sent = await this.send("save", (output) =>
        o.api.saveImage(output.image, { rect: output.rect, displayId: o.frozen.displayId, mode }),
      );
      if (sent === undefined) return;
      const answer = sent as { saved?: unknown; format?: unknown } | null;
      o.debugEvent("save-result", { mode, saved: answer?.saved ?? null, format: answer?.format ?? null });
      // A dialog save answers "not saved" also when the user cancelled; a quick save that wrote nothing failed.
      if (mode === "quick" && answer?.saved !== true) o.outputFailed("save", mode);
    } catch (error) {
      o.debugEvent("save-error", { mode, message: String(error) });
      o.outputFailed("save", mode);
    } finally {
      this.m_finishing = false;
    }
  }

  async printSelection(): Promise<void> {
    const o = this.m_overlay;
    try {
      const sent = await this.send("print", (output) => o.api.printImage(output.image));
      if (sent === undefined) return;
      const answer = sent as { printed?: unknown; error?: unknown } | null;
      o.debugEvent("print-result", { printed: answer?.printed ?? null, error: answer?.error ?? null });
    } catch (error) {
      o.debugEvent("print-error", { message: String(error) });
    }
  }
}
