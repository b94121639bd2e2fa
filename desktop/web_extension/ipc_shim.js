// The framework's page interface, installed by the web-process extension into every page of the packaged
// origin before the page's own scripts run. `native` is the extension's object: send(command, argsJson)
// returns a call id, sendBytes(command, argsJson, buffer) the same for a call with a typed array or ArrayBuffer
// beside its arguments (0 when it could not be sent), label() the window label. Returns the dispatcher the
// extension calls for answers and events.
(function (native) {
  "use strict";
  const pending = new Map();
  const listeners = new Map();
  let nextListener = 1;

  // The name reaches native code as UTF-8 text: a NUL would end it there and a lone surrogate has no UTF-8 form,
  // so either would cut it to the name of another command.
  function wellFormedName(name) {
    for (let i = 0; i < name.length; i++) {
      const unit = name.charCodeAt(i);
      if (unit === 0) return false;
      if (unit >= 0xdc00 && unit <= 0xdfff) return false;
      if (unit >= 0xd800 && unit <= 0xdbff) {
        const next = i + 1 < name.length ? name.charCodeAt(i + 1) : 0;
        if (next < 0xdc00 || next > 0xdfff) return false;
        i++;
      }
    }
    return true;
  }

  function call(command, args, send) {
    return new Promise((resolve, reject) => {
      if (typeof command !== "string") {
        reject("command name must be a string");
        return;
      }
      if (!wellFormedName(command)) {
        reject("command name must be text without NUL or lone surrogates");
        return;
      }
      let text;
      try {
        text = JSON.stringify(args === undefined || args === null ? {} : args);
      } catch (error) {
        reject(String(error && error.message ? error.message : error));
        return;
      }
      const id = send(text === undefined ? "{}" : text);
      if (id === 0) {
        reject("the buffer could not be handed over");
        return;
      }
      pending.set(id, { resolve, reject });
    });
  }

  function invoke(command, args) {
    return call(command, args, (text) => native.send(command, text));
  }

  // The same with `bytes` (a typed array, not a DataView, or an ArrayBuffer) handed over beside the arguments as
  // they are: no JSON, no text encoding.
  function invokeWithBytes(command, args, bytes) {
    const isBuffer = bytes instanceof ArrayBuffer || (ArrayBuffer.isView(bytes) && !(bytes instanceof DataView));
    if (!isBuffer) return Promise.reject("bytes must be a typed array or an ArrayBuffer");
    return call(command, args, (text) => native.sendBytes(command, text, bytes));
  }

  // The handler is in place before the subscription is made: what the program kept for the first listener
  // comes right after the subscription, and may come before its answer has been handled here.
  function listen(event, handler) {
    if (typeof handler !== "function") return Promise.reject("handler must be a function");
    const id = nextListener++;
    listeners.set(id, { event: String(event), handler });
    return invoke("framework:event.listen", { event: String(event) }).then(
      () => () => {
        if (!listeners.delete(id)) return;
        invoke("framework:event.unlisten", { event: String(event) }).catch(() => {});
      },
      (reason) => {
        listeners.delete(id);
        throw reason;
      },
    );
  }

  const windowOps = Object.freeze({
    minimize: () => invoke("framework:window.minimize", {}).then(() => undefined),
    toggleMaximize: () => invoke("framework:window.toggle_maximize", {}).then(() => undefined),
    isMaximized: () => invoke("framework:window.is_maximized", {}),
    startDragging: () => invoke("framework:window.start_dragging", {}).then(() => undefined),
    close: () => invoke("framework:window.close", {}).then(() => undefined),
  });

  const ipc = Object.freeze({
    invoke,
    invokeWithBytes,
    listen,
    get label() {
      return native.label();
    },
    window: windowOps,
  });
  Object.defineProperty(window, "__DESKTOP_IPC__", { value: ipc, writable: false, configurable: false, enumerable: false });

  // Elements marked as drag regions move the window; a double click toggles maximise.
  window.addEventListener(
    "mousedown",
    (event) => {
      if (event.button !== 0) return;
      const target = event.target;
      if (!(target instanceof Element) || target.closest("[data-desktop-drag-region]") === null) return;
      if (target.closest("button, input, select, textarea, a, [data-desktop-no-drag]") !== null) return;
      const op = event.detail === 2 ? windowOps.toggleMaximize : windowOps.startDragging;
      op().catch(() => {});
    },
    true,
  );

  return {
    settle(id, ok, value) {
      const call = pending.get(id);
      if (call === undefined) return;
      pending.delete(id);
      if (ok) call.resolve(value);
      else call.reject(typeof value === "string" ? value : JSON.stringify(value));
    },
    event(name, payload) {
      for (const { event, handler } of Array.from(listeners.values())) {
        if (event !== name) continue;
        try {
          handler({ event: name, payload });
        } catch (error) {
          console.error(error);
        }
      }
    },
  };
})
