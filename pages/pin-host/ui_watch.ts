// When the page's open UI outside the pins (menu, toolbars, text editor, magnifier) may have moved: after any
// change of the page's elements, once a frame, while the page shows pins.

/** Page thread only. */
export class UiWatch {
  private m_queued = false;
  private m_watching = false;
  private readonly m_observer: MutationObserver;

  /** `send` reports where the open UI is; it runs after layout, at most once a frame. */
  constructor(
    private readonly m_doc: Document,
    private readonly m_win: Window,
    private readonly m_send: () => void,
  ) {
    // The toolbar, its More panel and the text editor open, close and move in code of their own: any change to
    // the page's elements may have moved one of them.
    this.m_observer = new MutationObserver(() => this.queue());
    m_win.addEventListener("pagehide", () => this.watch(false), { once: true });
  }

  queue(): void {
    if (this.m_queued) return;
    this.m_queued = true;
    const run = (): void => {
      this.m_queued = false;
      this.m_send();
    };
    if (typeof this.m_win.requestAnimationFrame === "function") this.m_win.requestAnimationFrame(run);
    else this.m_win.setTimeout(run, 0);
  }

  /**
   * The page's elements are watched only while it shows pins. A page closed with its observer still connected
   * stays alive in the web process that all pages share (about 0.75 MiB for each pin host ever closed); the last
   * pin's close sends an empty snapshot first, which disconnects it.
   */
  watch(on: boolean): void {
    if (on === this.m_watching) return;
    this.m_watching = on;
    if (!on) {
      this.m_observer.disconnect();
      return;
    }
    this.m_observer.observe(this.m_doc.body, {
      subtree: true,
      childList: true,
      attributes: true,
      attributeFilter: ["style", "hidden", "class"],
    });
  }
}
