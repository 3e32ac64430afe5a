// The page-side IPC object. Runs in the page's own world at document start,
// top frame only. It cannot reach the native side by itself: it hands each
// call, as JSON text in a DOM event, to the shell's script in an isolated
// world, which alone can post to the native handler. Frames never get this
// object, and no page script ever sees the native channel.
//
// The asset server's base address carries its secret. The isolated script
// keeps it and hands it over only to a page of an origin that may call
// commands; everywhere else convertFileSrc gives the plain asset.localhost
// address. Both scripts run at document start, before the page's own, in
// either order: the one that comes second completes the exchange.
(function () {
  "use strict";
  if (window.__DESKTOP_INTERNALS__) return;
  const CALL = "__quorel_ipc_call";
  const REPLY = "__quorel_ipc_reply";
  const ASSET_ASK = "__quorel_asset_ask";
  const ASSET_BASE = "__quorel_asset_base";
  let assetBase = "";

  function takeAssetBase(event) {
    if (typeof event.detail !== "string") return;
    document.removeEventListener(ASSET_BASE, takeAssetBase);
    assetBase = event.detail;
  }
  document.addEventListener(ASSET_BASE, takeAssetBase);
  document.dispatchEvent(new CustomEvent(ASSET_ASK));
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
    if (scheme === "asset" && assetBase) return assetBase + encoded;
    return "https://" + scheme + ".localhost/" + encoded;
  }

  Object.defineProperty(window, "__DESKTOP_INTERNALS__", {
    value: Object.freeze({ invoke: invoke, convertFileSrc: convertFileSrc }),
    writable: false,
    configurable: false,
    enumerable: false,
  });
})();
