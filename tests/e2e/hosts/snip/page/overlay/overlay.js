// A stand-in overlay page for the session tests: sends heartbeats, fetches its frozen display, paints it, reports
// ready, and then does what window.SNIP_PLAN asks. Everything it learns goes to the test report through
// snip_debug_event ("renderer-input" lines).
const ipc = window.__DESKTOP_IPC__;
const plan = window.SNIP_PLAN || {};
const displayId = Number(new URLSearchParams(location.search).get("displayId"));

async function outcome(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error: String(error && error.message ? error.message : error) };
  }
}

function say(name, detail) {
  return ipc.invoke("snip_debug_event", { name, detail: { displayId, ...detail } });
}

async function cropDataUrl(image, [x, y, w, h]) {
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  canvas.getContext("2d").drawImage(image, x, y, w, h, 0, 0, w, h);
  return canvas.toDataURL("image/png");
}

async function main() {
  // Beats from the start, as the packaged page does: on a busy machine its boot alone can outlast the watchdog.
  if (!plan.noHeartbeat) {
    ipc.invoke("snip_renderer_heartbeat", {});
    setInterval(() => ipc.invoke("snip_renderer_heartbeat", {}), 1000);
  }
  const t0 = performance.now();
  const frozen = await ipc.invoke("snip_get_frozen", { displayId });
  const t1 = performance.now();
  const image = new Image();
  image.src = frozen.pngDataUrl;
  await image.decode();
  const t2 = performance.now();
  const stage = document.getElementById("stage");
  stage.width = frozen.physical.width;
  stage.height = frozen.physical.height;
  stage.getContext("2d").drawImage(image, 0, 0);
  const t3 = performance.now();
  const { pngDataUrl, ...rest } = frozen;
  await say("frozen", {
    keys: Object.keys(frozen),
    innerWidth: window.innerWidth,
    innerHeight: window.innerHeight,
    urlPrefix: pngDataUrl.slice(0, 22),
    imageWidth: image.naturalWidth,
    imageHeight: image.naturalHeight,
    ...rest,
  });
  if (!plan.noReady) {
    await ipc.invoke("snip_overlay_ready", {
      displayId,
      detail: { fetchMs: Math.round(t1 - t0), decodeMs: Math.round(t2 - t1), paintMs: Math.round(t3 - t2) },
    });
  }
  if (plan.fetchHistory) {
    const fetched = [];
    for (const url of frozen.historyImages) {
      try {
        const response = await fetch(url);
        const bytes = new Uint8Array(await response.arrayBuffer());
        fetched.push({ url, status: response.status, size: bytes.length, png: bytes[1] === 0x50 && bytes[2] === 0x4e });
      } catch (error) {
        fetched.push({ url, error: String(error) });
      }
    }
    await say("history", { fetched });
  }
  // Only the overlay of the display at the origin acts, so a plan runs once per session, and only in the first
  // session (the one without history).
  if (frozen.bounds.x !== 0 || frozen.bounds.y !== 0 || frozen.historyImages.length > 0) return;
  if (plan.copyColor) {
    await say("color-result", await outcome(ipc.invoke("snip_copy_color", { text: plan.copyColor })));
  }
  if (plan.badCopy) {
    const bad = await outcome(
      ipc.invoke("snip_finish_copy", { pngDataUrl: plan.badCopy, rect: [0, 0, 1, 1], displayId, probe: null }),
    );
    await say("bad-copy-result", bad);
  }
  if (plan.frozenCrops) {
    // Copies that ask for a crop of the frozen screen in place of pixels, in turn: each answer is reported before
    // the next is asked (one that is taken ends the session). "display" is "own", "unknown" or a number; "raw" is
    // sent as the crop argument as it is.
    for (const [index, crop] of plan.frozenCrops.entries()) {
      const id = crop.display === "own" ? displayId : crop.display === "unknown" ? displayId + 12345 : crop.display;
      const frozenCrop = "raw" in crop ? crop.raw : { displayId: id, rect: crop.rect };
      const rect = crop.rect || [0, 0, 1, 1];
      const answer = await outcome(ipc.invoke("snip_finish_copy", { rect, displayId, probe: null, frozenCrop }));
      await say("crop-result", { index, ...answer });
    }
  }
  if (plan.copy) {
    if (plan.copyDelayMs) await new Promise((resolve) => setTimeout(resolve, plan.copyDelayMs));
    const url = await cropDataUrl(image, plan.copy);
    const copied = await outcome(
      ipc.invoke("snip_finish_copy", { pngDataUrl: url, rect: plan.copy, displayId, probe: null }),
    );
    await say("copy-result", copied);
  }
  if (plan.cancel) {
    await say("cancel-result", await outcome(ipc.invoke("snip_finish_cancel", {})));
  }
}

main().catch((error) => say("page-error", { error: String(error) }));
