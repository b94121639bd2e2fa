// Calls the program's commands through the framework and right-clicks every kind of element, then reports.
const ipc = window.__DESKTOP_IPC__;

async function outcome(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error: String(error) };
  }
}

function contextMenuCancelled(target) {
  const event = new MouseEvent("contextmenu", { bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  return event.defaultPrevented;
}

async function run() {
  let seenByPage = 0;
  window.addEventListener("contextmenu", () => {
    seenByPage += 1;
  });
  const guard = {};
  for (const id of ["plain", "field", "area", "editable", "inside", "picture", "shape"]) {
    guard[id] = contextMenuCancelled(document.getElementById(id));
  }
  guard.document = contextMenuCancelled(document.documentElement);
  guard.seenByPage = seenByPage;

  const calls = {
    caseDiffers: await outcome(ipc.invoke("Snip_get_frozen", { displayId: 1 })),
    trailingBlank: await outcome(ipc.invoke("snip_get_frozen ", { displayId: 1 })),
    fraction: await outcome(ipc.invoke("snip_get_frozen", { displayId: 1.5 })),
    twoTo63: await outcome(ipc.invoke("snip_get_frozen", { displayId: 2 ** 63 })),
    minusOne: await outcome(ipc.invoke("snip_get_frozen", { displayId: -1 })),
    probeBad: await outcome(
      ipc.invoke("snip_finish_copy", {
        pngDataUrl: "data:image/png;base64,",
        rect: [1, 2, 3, 4],
        displayId: 1,
        probe: { x: 1, y: 2, before: [1, 2, 3], after: [1, 2, 3, 4] },
      }),
    ),
    elements: await outcome(ipc.invoke("snip_list_automation_elements", { displayId: 1, point: null })),
    otherWindowsCommand: await outcome(ipc.invoke("settings_save", { candidate: {} })),
    hudCommand: await outcome(ipc.invoke("snip_scroll_status", {})),
  };
  await ipc.invoke("report", { event: "probe", guard, calls });
}

run();
