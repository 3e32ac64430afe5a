// The page-side IPC object. Runs in the page's own world at document start,
// top frame only. It cannot reach the native side by itself: it hands each
// call, as JSON text in a DOM event, to the shell's script in an isolated
// world, which alone can post to the native handler. Frames never get this
// object, and no page script ever sees the native channel.
(function () {
  "use strict";
  if (window.__DESKTOP_INTERNALS__) return;
  const ASSET_BASE = "@ASSET_BASE@";
  const CALL = "__quorel_ipc_call";
  const REPLY = "__quorel_ipc_reply";
  const pending = new Map();
  let next = 1;

  document.addEventListener(REPLY, function (event) {
    let answer;
    try {
      answer = JSON.parse(event.detail);
    } catch (_) {
      return;
    }
    const waiter = pending.get(answer.id);
    if (!waiter) return;
    pending.delete(answer.id);
    if (answer.ok) waiter.resolve(answer.value);
    else waiter.reject(answer.error);
  });

  function invoke(command, args) {
    return new Promise(function (resolve, reject) {
      const id = next++;
      pending.set(id, { resolve: resolve, reject: reject });
      const detail = JSON.stringify({
        id: id,
        command: String(command),
        args: args === undefined ? {} : args,
      });
      document.dispatchEvent(new CustomEvent(CALL, { detail: detail }));
    });
  }

  function convertFileSrc(path, protocol) {
    const scheme = protocol === undefined ? "asset" : String(protocol);
    const encoded = encodeURIComponent(String(path));
    if (scheme === "asset" && ASSET_BASE) return ASSET_BASE + encoded;
    return "https://" + scheme + ".localhost/" + encoded;
  }

  Object.defineProperty(window, "__DESKTOP_INTERNALS__", {
    value: Object.freeze({ invoke: invoke, convertFileSrc: convertFileSrc }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
