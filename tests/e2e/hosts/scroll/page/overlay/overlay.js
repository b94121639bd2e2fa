// A stand-in overlay page for the scrolling-capture tests: reports ready, keeps the heartbeat, and starts a
// scrolling capture of window.SNIP_PLAN.scroll ([x, y, w, h], display-relative pixels) as the toolbar would.
const ipc = window.__DESKTOP_IPC__;
const plan = window.SNIP_PLAN || {};
const displayId = Number(new URLSearchParams(location.search).get("displayId"));

function say(name, detail) {
  return ipc.invoke("snip_debug_event", { name, detail: { displayId, ...detail } });
}

async function main() {
  await ipc.invoke("snip_get_frozen", { displayId });
  await ipc.invoke("snip_overlay_ready", { displayId, detail: null });
  setInterval(() => ipc.invoke("snip_renderer_heartbeat", {}), 1000);
  if (plan.scroll) {
    const [x, y, width, height] = plan.scroll;
    const answer = await ipc.invoke("snip_scroll_start", { request: { rect: { x, y, width, height }, displayId } });
    await say("scroll-start-result", { answer });
  }
}

main().catch((error) => say("page-error", { error: String(error) }));
