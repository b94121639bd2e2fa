// Drives the page bridge from a page and reports what arrived.
const ipc = window.__DESKTOP_IPC__;
const role = new URLSearchParams(location.search).get("role") ?? "";
// The viewport as the page's first script sees it, before any window is shown.
const startViewport = [window.innerWidth, window.innerHeight];

async function outcome(promise) {
  try {
    return { ok: true, value: await promise };
  } catch (error) {
    return { ok: false, error, type: typeof error };
  }
}

// FNV-1a of the bytes, with their count: what the host computes of what arrived.
function digest(bytes) {
  let h = 0x811c9dc5;
  for (let i = 0; i < bytes.length; i++) h = Math.imul(h ^ bytes[i], 0x01000193) >>> 0;
  return { size: bytes.length, fnv: h };
}

function report(event, fields) {
  return ipc.invoke("report", { event, ...fields });
}

async function run() {
  const results = {};
  results.hasIpc = ipc !== undefined;
  results.label = ipc.label;
  results.subscribe = await outcome(
    ipc.listen("test://ping", (event) => {
      report("page-event", { payload: event.payload, name: event.event });
    }),
  );
  if (results.subscribe.ok) results.subscribe.value = typeof results.subscribe.value;
  // Sent before any page listened: kept for the first page that does.
  await outcome(ipc.listen("test://kept", (event) => void report("kept-event", { payload: event.payload })));
  results.echo = await outcome(ipc.invoke("echo", { a: 1, text: "grüße", list: [true, null] }));
  results.fail = await outcome(ipc.invoke("fail", {}));
  results.unknown = await outcome(ipc.invoke("no_such_command", {}));
  // Names that UTF-8 text would cut to "echo": refused, never run as echo. A paired surrogate is a name like any.
  results.cutNames = [];
  for (const name of ["echo\u0000x", "echo\uD800", "echo\uDC00", "echo\uD800x"]) {
    results.cutNames.push(await outcome(ipc.invoke(name, { a: 1 })));
  }
  results.pairedName = await outcome(ipc.invoke("echo\uD83D\uDE00", {}));
  results.worker = await outcome(ipc.invoke("from_worker", {}));
  results.badArgs = await outcome(ipc.invoke("big", { size: "many" }));
  results.isMaximized = await outcome(ipc.window.isMaximized());
  results.secureContext = window.isSecureContext;
  try {
    const digest = await crypto.subtle.digest("SHA-256", new TextEncoder().encode("abc"));
    results.subtle = new Uint8Array(digest)[0];
  } catch (error) {
    results.subtle = String(error);
  }
  try {
    localStorage.setItem("probe", role);
    results.localStorage = localStorage.getItem("probe");
  } catch (error) {
    results.localStorage = String(error);
  }
  if (role === "settings") {
    const size = 32 * 1024 * 1024;
    const started = performance.now();
    const big = await outcome(ipc.invoke("big", { size }));
    results.big = {
      ok: big.ok,
      length: big.ok ? big.value.length : -1,
      head: big.ok ? big.value.slice(0, 22) : big.error,
      ms: performance.now() - started,
    };
    const object = await outcome(ipc.invoke("big", { size: 16 * 1024 * 1024, object: true }));
    results.bigObject = object.ok
      ? { keys: Object.keys(object.value), length: object.value.pngDataUrl.length, scale: object.value.scaleFactor }
      : object;
    const arg = "x".repeat(8 * 1024 * 1024);
    results.bigArg = await outcome(ipc.invoke("big_arg", { text: arg }));
    // 2.4 MB of escapes in the argument text: the reader must not rescan the string at each one.
    const escapedStarted = performance.now();
    const escaped = await outcome(ipc.invoke("big_arg", { text: "\n".repeat(1200 * 1000) }));
    results.escapedArg = { ...escaped, ms: performance.now() - escapedStarted };
    // Buffers beside the arguments: a view into the middle of a larger buffer sends only its own bytes.
    const whole = new Uint8Array(6 * 1024 * 1024 + 16);
    for (let i = 0; i < whole.length; i++) whole[i] = (i * 31 + (i >> 8)) & 255;
    const view = new Uint8ClampedArray(whole.buffer, 8, 6 * 1024 * 1024);
    results.bytes = { page: digest(view), sent: await outcome(ipc.invokeWithBytes("bytes_digest", { n: 1 }, view)) };
    const buffer = whole.buffer.slice(0, 1000);
    results.bytesBuffer = {
      page: digest(new Uint8Array(buffer)),
      sent: await outcome(ipc.invokeWithBytes("bytes_digest", { n: 2 }, buffer)),
    };
    results.bytesEmpty = await outcome(ipc.invokeWithBytes("bytes_digest", {}, new Uint8Array(0)));
    results.bytesNone = await outcome(ipc.invoke("bytes_digest", {}));
    results.bytesNotBuffer = await outcome(ipc.invokeWithBytes("bytes_digest", {}, "text"));
    results.bytesFramework = await outcome(ipc.invokeWithBytes("framework:window.is_maximized", {}, view));
  } else {
    // A buffer beside the arguments passes the same allow-list as any call.
    results.bytesDenied = await outcome(ipc.invokeWithBytes("bytes_digest", {}, new Uint8Array(4)));
  }
  // An inline script that no hash admits must not run.
  window.__inlineRan = false;
  const script = document.createElement("script");
  script.textContent = "window.__inlineRan = true;";
  document.head.appendChild(script);
  results.inlineRan = window.__inlineRan;
  results.startViewport = startViewport;
  await report("page-results", { role, results });
  if (role === "other") {
    const before = location.href;
    setTimeout(() => {
      report("still-here", { href: location.href, before });
    }, 800);
    location.assign("https://example.invalid/elsewhere");
    // What a file dropped on the view would do.
    setTimeout(() => location.assign("file:///etc/hostname"), 100);
  }
}

window.__noArgHook = (...args) => {
  report("hook-noarg", { count: args.length });
};
window.__testHook = (value) => {
  report("hook", { length: value.length, head: value.slice(0, 22) });
};

document.addEventListener("mousedown", () => {
  report("page-click", {});
});

// Holds large buffers until the host says to let them go, then asks for the web process's memory back.
async function holdMemory() {
  const held = [];
  for (let i = 0; i < 4; i++) held.push(new Uint8Array(48 * 1024 * 1024).fill(i + 1));
  window.__dropMemory = () => {
    held.length = 0;
    ipc.invoke("release_memory", {}).then(() => report("memory-dropped", {}));
  };
  await report("memory-held", { bytes: held.reduce((sum, b) => sum + b.length, 0) });
}

(role === "memory" ? holdMemory() : run()).catch((error) => {
  if (ipc !== undefined) report("page-error", { error: String(error) });
});
