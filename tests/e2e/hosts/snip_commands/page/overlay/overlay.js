// A stand-in overlay page for the output-command tests: paints its frozen display, reports ready, sends
// heartbeats, then runs the steps of window.SNIP_PLAN in order (save, print, QR, text, element query) on crops of
// the frozen image, as PNG data URLs or (with `pixels`) as pixels beside the arguments; the first page of each
// session named by window.SNIP_PLAN.stallSessions (from 0) never starts. Each answer goes to the test report
// through snip_debug_event ("renderer-input" lines).
const ipc = window.__DESKTOP_IPC__;
const plan = window.SNIP_PLAN || { steps: [] };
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

function crop(image, [x, y, w, h]) {
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  canvas.getContext("2d").drawImage(image, x, y, w, h, 0, 0, w, h);
  return canvas.toDataURL("image/png");
}

// The crop's pixels as the real overlay hands them over; `claim` names another size than the bytes have.
function cropPixels(image, [x, y, w, h], claim) {
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  const ctx = canvas.getContext("2d", { willReadFrequently: true });
  ctx.drawImage(image, x, y, w, h, 0, 0, w, h);
  const [width, height] = claim || [w, h];
  return { size: { width, height }, rgba: ctx.getImageData(0, 0, w, h).data };
}

const PIXEL_COMMANDS = {
  save: "snip_save_image",
  print: "snip_print_image",
  qr: "snip_scan_qrcode",
  ocr: "snip_ocr_text",
};

async function run(step, image, session) {
  if (step.pixels) {
    const { size, rgba } = cropPixels(image, step.rect, step.claim);
    const args = step.do === "save" ? { ...size, request: { rect: step.rect, displayId, mode: step.mode } } : size;
    return ipc.invokeWithBytes(step.command || PIXEL_COMMANDS[step.do], args, rgba);
  }
  const url = step.rect ? crop(image, step.rect) : step.pngDataUrl;
  switch (step.do) {
    case "save":
      return ipc.invoke("snip_save_image", { request: { pngDataUrl: url, rect: step.rect, displayId, mode: step.mode } });
    case "print":
      return ipc.invoke("snip_print_image", { pngDataUrl: url });
    case "qr":
      return ipc.invoke("snip_scan_qrcode", { pngDataUrl: url });
    case "ocr":
      return ipc.invoke("snip_ocr_text", { pngDataUrl: url });
    case "elements":
      return ipc.invoke("snip_list_automation_elements", { displayId, point: step.point });
    case "cancel":
      return ipc.invoke("snip_finish_cancel", {});
    default:
      throw new Error(`unknown step ${step.do} in session ${session}`);
  }
}

async function main() {
  // The first page that runs in a session the plan names stalls for good, as a page whose start the engine never
  // completes; a page of the same session that runs after it starts. Sessions count the pages that started.
  const started = Number(localStorage.getItem("started") || "0");
  if ((plan.stallSessions || []).includes(started) && !localStorage.getItem(`stalled-${started}`)) {
    localStorage.setItem(`stalled-${started}`, "1");
    return;
  }
  const frozen = await ipc.invoke("snip_get_frozen", { displayId });
  const image = new Image();
  image.src = frozen.pngDataUrl;
  await image.decode();
  const stage = document.getElementById("stage");
  stage.width = frozen.physical.width;
  stage.height = frozen.physical.height;
  stage.getContext("2d").drawImage(image, 0, 0);
  if (frozen.bounds.x === 0 && frozen.bounds.y === 0) localStorage.setItem("started", String(started + 1));
  await ipc.invoke("snip_overlay_ready", { displayId, detail: null });
  setInterval(() => ipc.invoke("snip_renderer_heartbeat", {}), 1000);
  if (frozen.bounds.x !== 0 || frozen.bounds.y !== 0) return;
  // Sessions are numbered from 0 in the page's storage, which outlives the overlay windows.
  const session = Number(localStorage.getItem("session") || "0");
  localStorage.setItem("session", String(session + 1));
  for (const step of plan.steps) {
    if (step.session !== undefined && step.session !== session) continue;
    const answer = await outcome(run(step, image, session));
    await say(`${step.do}-result`, { session, step: step.name || step.do, ...answer });
  }
  await say("plan-done", { session });
}

main().catch((error) => say("page-error", { error: String(error) }));
