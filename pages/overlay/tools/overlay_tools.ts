// The overlay's annotation layer, toolbar and output actions, joined to the page's controller through the
// host port. The controller calls these methods from its pointer, key and paint handlers.
import { applyPixelEffects, drawRotationHandle, drawShape, drawShapes, EffectCache } from "../../toolbar/draw";
import { isTool, toAnnotationPoint, type Pt, type Shape, type Tool } from "../../toolbar/shapes";
import { showToast } from "../../toolbar/toast";
import { AnnotationToolbar, OVERLAY_ACTIONS, type ToolbarAction } from "../../toolbar/toolbar";
import { AnnotationTools } from "../../toolbar/tools";
import { rejectionText } from "../../shared/bridge";
import { OverlayDetection } from "./detection_glue";
import type { HPoint, HRect, OverlayHost } from "./host";
import { buildPixelProbe, contextPixel, cropSelectionPng, renderOutput, type Rendered } from "./output";
import { ocrToast, parseSaveAnswer, parseScanAnswer, pinToast, qrToast, saveToast, type Toast } from "./output_messages";
import { TextEditor } from "./text_editor";

export type EscapeStep = "close-text-editor" | "discard-annotation-drag" | "discard-polyline-draft";

const intRect = (r: HRect): HRect => ({
  x: Math.round(r.x),
  y: Math.round(r.y),
  width: Math.max(1, Math.round(r.width)),
  height: Math.max(1, Math.round(r.height)),
});

export class OverlayTools {
  readonly tools: AnnotationTools;
  readonly toolbar: AnnotationToolbar;
  readonly detection: OverlayDetection;
  private m_editor: TextEditor | undefined;
  private readonly m_effects = new EffectCache();
  private readonly m_imageTags = new WeakMap<object, string>();
  private m_imageCount = 0;
  private m_copying = false;
  private m_shift = false;

  constructor(
    private readonly m_host: OverlayHost,
    private readonly m_doc: Document = document,
  ) {
    const texts = m_host.strings.toolbar;
    this.tools = new AnnotationTools((name, detail) => m_host.debugEvent(name, detail));
    const actions = OVERLAY_ACTIONS.filter((a) => a !== "ocr" || m_host.ocrEnabled);
    this.toolbar = new AnnotationToolbar(
      texts,
      {
        tool: (tool) => this.chooseTool(tool),
        color: (value) => this.tools.setColor(value),
        width: (value) => this.setWidth(value, true),
        opacity: (value) => this.tools.setOpacity(value),
        undo: () => this.undo(),
        redo: () => this.redo(),
        clear: () => this.clearAll(),
        action: (action) => void this.runAction(action),
        commitText: () => this.commitTextEditor(),
      },
      { actions },
      m_doc,
    );
    this.detection = new OverlayDetection(m_host, m_doc.defaultView ?? window);
    const win = m_doc.defaultView ?? window;
    win.addEventListener("keydown", (e) => (this.m_shift = e.shiftKey), true);
    win.addEventListener("keyup", (e) => (this.m_shift = e.shiftKey), true);
  }

  get textEditorOpen(): boolean {
    return this.m_editor !== undefined;
  }

  get textEditorFocused(): boolean {
    return this.m_editor?.focused ?? false;
  }

  get shapes(): readonly Shape[] {
    return this.tools.shapes;
  }

  // ---- tool and style

  chooseTool(tool: Tool): void {
    this.tools.setTool(tool);
    this.m_host.debugEvent("annotation-tool", { tool });
    this.m_host.redraw();
  }

  /** Width from the toolbar (fromToolbar, no redraw of its own), the keys or the wheel. */
  setWidth(value: unknown, fromToolbar = false): void {
    const width = this.tools.setWidth(value);
    this.toolbar.setWidth(width);
    if (!fromToolbar) this.m_host.redraw();
  }

  stepWidth(delta: number): void {
    this.setWidth(this.tools.style.width + delta);
  }

  /** The wheel changes the width with a selection, no editor and a drawing tool; true when it did. */
  wheel(deltaY: number): boolean {
    if (this.m_host.selection() === null || this.m_editor !== undefined || this.tools.tool === "select") return false;
    this.stepWidth(deltaY < 0 ? 1 : -1);
    return true;
  }

  undo(): void {
    this.tools.undo();
    this.m_host.redraw();
  }

  redo(): void {
    this.tools.redo();
    this.m_host.redraw();
  }

  clearAll(): void {
    this.tools.clear();
    this.m_host.redraw();
  }

  /** Forgets all annotations and drafts (another history image was stepped to). */
  reset(): void {
    this.cancelTextEditor(false);
    this.tools.reset();
    this.m_effects.clear();
  }

  // ---- pointer

  /** A primary press while there is a selection; true when the annotation tools took it. */
  press(p: HPoint, shift = false): boolean {
    const sel = this.m_host.selection();
    if (sel === null) return false;
    const ap = toAnnotationPoint(p, sel);
    const outcome = this.tools.press(ap, shift);
    if (outcome === "none") return false;
    if (outcome === "text-editor") this.openTextEditor(ap);
    this.m_host.redraw();
    return true;
  }

  /** A pointer move; true when an annotation gesture, text rotation or polyline draft took it. */
  move(p: HPoint, shift = false): boolean {
    if (!this.tools.hasGesture && !this.tools.hasPolylineDraft) return false;
    const sel = this.m_host.selection();
    if (sel === null) return false;
    if (this.tools.move(toAnnotationPoint(p, sel), shift || this.m_shift)) this.m_host.scheduleRedraw();
    return true;
  }

  /** Release of the primary button; true when the tools took it. */
  release(): boolean {
    if (!this.tools.release()) return false;
    this.m_host.redraw();
    return true;
  }

  /** The first step of the Escape chain that belongs to the tools, applied; undefined when none does. */
  escape(): EscapeStep | undefined {
    if (this.m_editor !== undefined) {
      this.cancelTextEditor();
      return "close-text-editor";
    }
    if (this.tools.hasGesture) {
      this.tools.dropGesture();
      this.m_host.redraw();
      return "discard-annotation-drag";
    }
    if (this.tools.hasPolylineDraft) {
      this.tools.discardPolylineDraft();
      this.m_host.redraw();
      return "discard-polyline-draft";
    }
    return undefined;
  }

  /** Right click: commits the editor and drops a gesture, or finishes a polyline; true when it did. */
  contextMenu(): boolean {
    if (this.m_editor !== undefined || this.tools.hasGesture) {
      this.commitTextEditor();
      this.tools.dropGesture();
      this.m_host.redraw();
      return true;
    }
    if (this.tools.hasPolylineDraft) {
      this.tools.finishPolylineDraft();
      this.m_host.redraw();
      return true;
    }
    return false;
  }

  /** Whether a double click may copy: the select tool, nothing being drawn or typed. */
  get idle(): boolean {
    return this.tools.tool === "select" && !this.tools.hasGesture && !this.tools.hasPolylineDraft && this.m_editor === undefined;
  }

  // ---- text editor

  private openTextEditor(anchor: Pt): void {
    this.cancelTextEditor(false);
    const sel = this.m_host.selection();
    if (sel === null) return;
    const { kx, ky, k } = this.m_host;
    const texts = this.m_host.strings.toolbar;
    const px = sel.x + anchor.x;
    const py = sel.y + anchor.y;
    const left = px / kx;
    const top = py / ky;
    const width = Math.max(100, (sel.x + sel.width) / kx - left);
    // The text area's border and padding (5 CSS px) are moved outside the press point, so the first glyph
    // starts where the committed text is drawn.
    this.m_editor = new TextEditor(
      anchor,
      this.tools.style,
      { left: left - 5, top: top - 5, width, k },
      { commit: () => this.commitTextEditor(), placeholder: texts.textPlaceholder, label: texts.textAria },
      this.m_doc,
    );
    this.m_host.debugEvent("annotation-text-open", { x: anchor.x, y: anchor.y });
    this.m_editor.focus();
    this.toolbar.hide();
  }

  /** Adds the typed text (when any) and closes the editor. */
  commitTextEditor(): void {
    const editor = this.m_editor;
    if (editor === undefined) return;
    this.m_editor = undefined;
    const size = editor.clientSize;
    const { kx, ky } = this.m_host;
    // The text area's padding is not part of the text's box.
    const added = this.tools.addText(editor.anchor, editor.text, (size.width - 8) * kx, (size.height - 8) * ky);
    if (added) this.m_host.debugEvent("annotation-text-commit", { length: editor.text.trim().length });
    editor.remove();
    this.afterEditorClosed();
  }

  cancelTextEditor(redraw = true): void {
    const editor = this.m_editor;
    if (editor === undefined) return;
    this.m_editor = undefined;
    editor.remove();
    if (redraw) this.afterEditorClosed();
  }

  private afterEditorClosed(): void {
    if (this.m_host.selection() !== null) this.showToolbar();
    this.m_host.redraw();
  }

  // ---- painting

  private imageTag(): string {
    const source = this.m_host.image().source as object;
    let tag = this.m_imageTags.get(source);
    if (tag === undefined) {
      this.m_imageCount += 1;
      tag = `img${this.m_imageCount}`;
      this.m_imageTags.set(source, tag);
    }
    return tag;
  }

  /** Mosaic and blur on the stage inside the selection; call on the undimmed image. */
  paintEffects(ctx: CanvasRenderingContext2D): void {
    const sel = this.m_host.selection();
    if (sel === null) return;
    const shapes = this.tools.shapes;
    if (!shapes.some((s) => s.kind === "mosaic" || s.kind === "blur")) return;
    ctx.save();
    ctx.beginPath();
    ctx.rect(sel.x, sel.y, sel.width, sel.height);
    ctx.clip();
    applyPixelEffects(ctx, clipEffects(shapes, sel), sel.x, sel.y, this.m_effects, this.imageTag());
    ctx.restore();
  }

  /** Shapes, the draft, the polyline draft and the selected text's handle, clipped to the selection. */
  paintAnnotations(ctx: CanvasRenderingContext2D): void {
    const sel = this.m_host.selection();
    if (sel === null) return;
    ctx.save();
    ctx.beginPath();
    ctx.rect(sel.x, sel.y, sel.width, sel.height);
    ctx.clip();
    ctx.translate(sel.x, sel.y);
    drawShapes(ctx, this.tools.shapes);
    const draft = this.tools.visibleDraft;
    if (draft !== undefined) drawShape(ctx, draft);
    const poly = this.tools.polylineDraft;
    if (poly !== undefined) drawShape(ctx, poly);
    const text = this.tools.selectedText;
    if (text !== undefined) drawRotationHandle(ctx, text, this.m_host.k);
    ctx.restore();
  }

  /** Pushes the toolbar state; part of every stage redraw. */
  updateToolbar(): void {
    const s = this.tools.state;
    this.toolbar.update({ tool: s.tool, ...s.style, canUndo: s.canUndo, canRedo: s.canRedo, frameOn: this.m_host.frameOn() });
  }

  showToolbar(): void {
    if (this.m_host.selection() === null) return;
    this.toolbar.show(this.m_host.selectionClientRect());
  }

  hideToolbar(): void {
    this.toolbar.hide();
  }

  /** The tools' part of the page's test state. */
  e2eState(): Record<string, unknown> {
    const shapes = this.tools.shapes;
    const text = this.tools.selectedText;
    const sel = this.m_host.selection();
    let handle: { x: number; y: number } | null = null;
    if (text !== undefined && sel !== null) {
      const cx = text.rect.x + text.rect.width / 2;
      const cy = text.rect.y + text.rect.height / 2;
      const r = ((text.rotation ?? 0) * Math.PI) / 180;
      handle = { x: (sel.x + cx + Math.sin(r) * 24) / this.m_host.kx, y: (sel.y + cy - Math.cos(r) * 24) / this.m_host.ky };
    }
    return {
      annotationCount: shapes.length,
      annotationKinds: shapes.map((s) => s.kind),
      annotationTool: this.tools.tool,
      annotationWidth: this.tools.style.width,
      selectedTextRotation: text === undefined ? null : text.rotation ?? 0,
      selectedTextHandle: handle,
      canUndo: this.tools.history.canUndo,
      canRedo: this.tools.history.canRedo,
      textEditorOpen: this.m_editor !== undefined,
      toolbarVisible: this.toolbar.visible,
    };
  }

  // ---- output

  /** The selection rendered at physical size, with its shapes as they are now. */
  render(): Rendered | undefined {
    const sel = this.m_host.selection();
    if (sel === null) return undefined;
    const rect = intRect(sel);
    return renderOutput(
      {
        image: this.m_host.image(),
        rect,
        shapes: this.tools.shapes,
        cursor: this.m_host.pointerVisible() ? this.m_host.cursor : null,
        pointerScale: this.m_host.kx + this.m_host.ky,
      },
      this.m_doc,
    );
  }

  private async framedPng(rendered: Rendered): Promise<string> {
    const framed = await this.m_host.maybeFrame(rendered.canvas);
    return framed.toDataURL("image/png");
  }

  private toast(t: Toast | undefined): void {
    if (t !== undefined) showToast(t.text, t.kind, this.m_doc);
  }

  async runAction(action: ToolbarAction): Promise<void> {
    switch (action) {
      case "copy":
        return this.copyAndFinish();
      case "save":
        return this.saveAndFinish("dialog");
      case "print":
        return this.printSelection();
      case "qr":
        return this.scanQr();
      case "ocr":
        return this.recognizeText();
      case "pin":
        return this.pinSelection();
      case "scroll":
        return this.startScroll();
      case "frame":
        this.m_host.toggleFrame();
        this.m_host.redraw();
        return;
    }
  }

  /** Copy and finish. A failed copy keeps the session and says so; a second copy waits for the first. */
  async copyAndFinish(): Promise<void> {
    this.commitTextEditor();
    const sel = this.m_host.selection();
    if (sel === null || this.m_copying) return;
    this.m_copying = true;
    try {
      const done = this.m_host.perfStart("copy-ms");
      const rendered = this.render();
      if (rendered === undefined) return;
      this.detection.cancelScheduled();
      const rect = intRect(sel);
      let probe = null;
      try {
        probe = buildPixelProbe(contextPixel(rendered.ctx), (x, y) => this.m_host.readPixel(x, y), rect, rendered.shapes);
      } catch {
        probe = null;
      }
      const url = await this.framedPng(rendered);
      await this.m_host.api.finishCopy(url, rect, this.m_host.displayId, probe);
      done();
    } catch (error) {
      this.m_host.debugEvent("copy-error", { message: rejectionText(error) });
      this.toast({ text: this.m_host.strings.toolbar.copyFailed, kind: "error" });
    } finally {
      this.m_copying = false;
    }
  }

  async saveAndFinish(mode: "quick" | "dialog"): Promise<void> {
    this.commitTextEditor();
    const rendered = this.render();
    const sel = this.m_host.selection();
    if (rendered === undefined || sel === null) return;
    const texts = this.m_host.strings.toolbar;
    try {
      const url = await this.framedPng(rendered);
      const answer = parseSaveAnswer(await this.m_host.api.saveImage({ pngDataUrl: url, rect: intRect(sel), displayId: this.m_host.displayId, mode }));
      this.m_host.debugEvent("save-result", { mode, saved: answer.saved, format: answer.format ?? null });
      this.toast(saveToast(texts, mode, answer));
    } catch (error) {
      this.m_host.debugEvent("save-error", { mode, message: rejectionText(error) });
      this.toast(saveToast(texts, mode, undefined));
    }
  }

  async printSelection(): Promise<void> {
    this.commitTextEditor();
    const rendered = this.render();
    if (rendered === undefined) return;
    try {
      const url = await this.framedPng(rendered);
      const answer = (await this.m_host.api.printImage(url)) as { printed?: unknown; error?: unknown } | null;
      this.m_host.debugEvent("print-result", { printed: answer?.printed ?? null, error: answer?.error ?? null });
    } catch (error) {
      this.m_host.debugEvent("print-error", { message: rejectionText(error) });
    }
  }

  private crop(): string | undefined {
    const sel = this.m_host.selection();
    return sel === null ? undefined : cropSelectionPng(this.m_host.image(), intRect(sel), this.m_doc);
  }

  async scanQr(): Promise<void> {
    this.commitTextEditor();
    const crop = this.crop();
    if (crop === undefined) return;
    const texts = this.m_host.strings.toolbar;
    try {
      const answer = parseScanAnswer(await this.m_host.api.scanQrcode(crop));
      this.m_host.debugEvent("qr-scan-result", { found: answer.found, copied: answer.copied ?? null });
      this.toast(qrToast(texts, answer));
    } catch (error) {
      this.m_host.debugEvent("qr-scan-error", { message: rejectionText(error) });
      this.toast(qrToast(texts, undefined));
    }
  }

  async recognizeText(): Promise<void> {
    this.commitTextEditor();
    if (!this.m_host.ocrEnabled) return;
    const crop = this.crop();
    if (crop === undefined) return;
    const texts = this.m_host.strings.toolbar;
    try {
      const answer = parseScanAnswer(await this.m_host.api.ocrText(crop));
      this.m_host.debugEvent("ocr-result", { found: answer.found, chars: answer.found ? answer.text.length : 0 });
      this.toast(ocrToast(texts, answer));
    } catch (error) {
      const message = rejectionText(error);
      this.m_host.debugEvent("ocr-error", { message });
      this.toast(ocrToast(texts, undefined, message));
    }
  }

  async pinSelection(): Promise<void> {
    this.commitTextEditor();
    const rendered = this.render();
    const sel = this.m_host.selection();
    if (rendered === undefined || sel === null) return;
    try {
      const url = await this.framedPng(rendered);
      const answer = await this.m_host.api.pinSelection(url, intRect(sel), this.m_host.displayId);
      this.m_host.debugEvent("pin-result", { answer: answer ?? null });
      if (answer === false) this.toast(pinToast(this.m_host.strings.toolbar, ""));
    } catch (error) {
      const message = rejectionText(error);
      this.m_host.debugEvent("pin-error", { message });
      this.toast(pinToast(this.m_host.strings.toolbar, message));
    }
  }

  async startScroll(): Promise<void> {
    this.commitTextEditor();
    const sel = this.m_host.selection();
    if (sel === null) return;
    const rect = intRect(sel);
    this.m_host.debugEvent("scroll-start-requested", { rect });
    this.toolbar.hide();
    try {
      const answer = (await this.m_host.api.scrollStart({ rect, displayId: this.m_host.displayId })) as { started?: unknown } | null;
      const started = answer?.started === true;
      this.m_host.debugEvent("scroll-start-result", { started });
      if (!started) this.showToolbar();
    } catch (error) {
      this.m_host.debugEvent("scroll-start-error", { message: rejectionText(error) });
      this.showToolbar();
    }
  }
}

/** Effect shapes cut to the selection, so a shrunken selection never blurs pixels outside it. */
function clipEffects(shapes: readonly Shape[], sel: HRect): Shape[] {
  return shapes.map((s) => {
    if (s.kind !== "mosaic" && s.kind !== "blur") return s;
    const x0 = Math.max(0, s.rect.x);
    const y0 = Math.max(0, s.rect.y);
    const x1 = Math.min(sel.width, s.rect.x + s.rect.width);
    const y1 = Math.min(sel.height, s.rect.y + s.rect.height);
    return { ...s, rect: { x: x0, y: y0, width: Math.max(0, x1 - x0), height: Math.max(0, y1 - y0) } };
  });
}

export { isTool };
