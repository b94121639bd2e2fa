// The overlay's boot: fetch this display's frozen screen, paint it, build the controller, fill the key
// hints and report ready. Any failure cancels the session for every display.
import type { OverlaySnipApi } from "../shared/bridge_objects";
import { parseDisplayId } from "../shared/start_params";
import { publishFrozenSize } from "../shared/test_globals";
import { SnipOverlay } from "./overlay";
import { decodePngDataUrl, type FrozenImage } from "./frozen_image";
import { parseFrozenPixels, parseFrozenScreen, type FrozenScreen } from "./frozen";
import { renderKeyHints } from "./key_hints";
import { holdEarlyInput } from "./early_input";
import { getStrings } from "../shared/i18n/catalogue";

/** What the page plugs into the controller before it starts (annotation layer, detection, toolbar). */
export type OverlayPlugin = (overlay: SnipOverlay) => void;

export interface BootOptions {
  api: OverlaySnipApi;
  doc?: Document;
  win?: Window;
  plugins?: readonly OverlayPlugin[];
}

interface LoadedFrozen {
  frozen: FrozenScreen;
  image: FrozenImage;
  fetchedAt: number;
}

/**
 * The frozen screen and its image: the pixels as they were read when the program keeps them (nothing to encode or
 * decode on the way), else the PNG of `snip_get_frozen`. Null when there is no frozen screen for the display.
 */
async function loadFrozen(api: OverlaySnipApi, displayId: number): Promise<LoadedFrozen | null> {
  const pixels = parseFrozenPixels(await api.getFrozenPixels(displayId).catch(() => null));
  if (typeof pixels === "string") throw new Error(pixels);
  if (pixels !== null) {
    const fetchedAt = performance.now();
    const data = new Uint8ClampedArray(pixels.bytes);
    return { frozen: pixels.frozen, image: new ImageData(data, pixels.width, pixels.height), fetchedAt };
  }
  const answer = await api.getFrozenScreen(displayId);
  if (answer === null || answer === undefined) return null;
  const frozen = parseFrozenScreen(answer);
  if (typeof frozen === "string") throw new Error(frozen);
  const fetchedAt = performance.now();
  return { frozen, image: await decodePngDataUrl(frozen.pngDataUrl, "failed to load frozen screen bitmap"), fetchedAt };
}

export async function bootOverlay(options: BootOptions): Promise<SnipOverlay | null> {
  const { api } = options;
  const doc = options.doc ?? document;
  const win = options.win ?? window;
  const displayId =
    parseDisplayId(win.location.search) ?? Number(new URLSearchParams(win.location.search).get("displayId"));
  // The running page beats every second; a boot slowed by a busy machine (a 4K page can take seconds) beats at
  // its start and between its steps, so that the watchdog does not take a booting page for a dead one.
  const beat = (): void => void api.heartbeat().catch(() => undefined);
  const endEarlyInput = holdEarlyInput(win);
  try {
    const t0 = performance.now();
    beat();
    const loaded = await loadFrozen(api, displayId);
    if (loaded === null) {
      endEarlyInput(false);
      console.error("[overlay] no frozen screen for display", displayId);
      await api.finishCancel().catch(() => undefined);
      return null;
    }
    beat();
    const { frozen, image } = loaded;
    const t1 = loaded.fetchedAt;
    const t2 = performance.now();

    const stage = doc.getElementById("stage");
    if (!(stage instanceof HTMLCanvasElement)) throw new Error("stage canvas missing");
    stage.width = frozen.physical.width;
    stage.height = frozen.physical.height;
    const ctx = stage.getContext("2d", { alpha: false });
    if (ctx === null) throw new Error("canvas 2d context unavailable");
    publishFrozenSize(frozen.physical, win);
    const overlay = new SnipOverlay({ api, frozen, stage, ctx, image, win });
    for (const plugin of options.plugins ?? []) plugin(overlay);
    overlay.start();
    // From here the controller hears keys and the mouse itself.
    endEarlyInput(true);

    const hints = doc.getElementById("key-hints");
    if (hints !== null) {
      const strings = getStrings(frozen.language);
      renderKeyHints(hints, strings.hints.title, strings.hints.rows);
    }
    const t3 = performance.now();
    await api.overlayReady(displayId, {
      fetchMs: Math.round(t1 - t0),
      decodeMs: Math.round(t2 - t1),
      paintMs: Math.round(t3 - t2),
    });
    // The colour lookups read the pixels once; do it now that the window shows, not before.
    win.setTimeout(() => overlay.warmPixels(), 0);
    return overlay;
  } catch (error) {
    endEarlyInput(false);
    console.error("[overlay] boot failed:", error);
    await api.finishCancel().catch(() => undefined);
    return null;
  }
}
