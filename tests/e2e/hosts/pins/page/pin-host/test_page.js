// Draws every pin of a snapshot as a picture at its bounds (minus the host's origin), keeping the last image of a
// pin whose snapshot leaves it out, and reports what each snapshot carried.
const ipc = window.__DESKTOP_IPC__;
const images = new Map();
let shown = -1;
document.documentElement.style.background = "transparent";
document.body.style.cssText = "margin:0;background:transparent;overflow:hidden";

function render(snapshot) {
  if (typeof snapshot.revision === "number" && snapshot.revision < shown) return;
  shown = snapshot.revision ?? shown;
  const host = snapshot.hostBounds;
  document.body.replaceChildren();
  for (const pin of snapshot.pins) {
    if (typeof pin.dataUrl === "string") images.set(pin.id, pin.dataUrl);
    const img = document.createElement("img");
    img.src = images.get(pin.id) ?? "";
    img.style.cssText = `position:absolute;left:${pin.bounds.x - host.x}px;top:${pin.bounds.y - host.y}px;` +
      `width:${pin.bounds.width}px;height:${pin.bounds.height}px;opacity:${pin.opacity}`;
    document.body.append(img);
  }
  ipc.invoke("report", {
    event: "snapshot",
    revision: snapshot.revision ?? null,
    pins: snapshot.pins.map((p) => ({ id: p.id, hasImage: typeof p.dataUrl === "string", text: p.text ?? null,
                                      bounds: p.bounds, clickThrough: p.clickThrough })),
  });
}

window.__onPinHostSnapshot = render;
(async () => {
  await ipc.invoke("pin_host_ready", {});
  render(await ipc.invoke("pin_host_get_snapshot", {}));
})();
