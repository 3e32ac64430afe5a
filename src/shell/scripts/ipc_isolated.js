// The shell's own script, in an isolated world of the top frame: the only
// script that can post to the native handler. It relays calls announced by
// the page-side IPC object and hands the answers back, as JSON text.
(function () {
  "use strict";
  const CALL = "__quorel_ipc_call";
  const REPLY = "__quorel_ipc_reply";
  const ASSET_ASK = "__quorel_asset_ask";
  const ASSET_BASE = "__quorel_asset_base";
  const channel = window.webkit.messageHandlers.__HANDLER__;

  // Only the origins to which this window grants commands learn the asset
  // base; this world's location is the document's own, out of the page's reach.
  const granted = __ASSET_ORIGINS__;
  const assetBase = granted.indexOf(location.origin) !== -1 ? __ASSET_BASE__ : "";
  function giveAssetBase() {
    document.dispatchEvent(new CustomEvent(ASSET_BASE, { detail: assetBase }));
  }
  document.addEventListener(ASSET_ASK, giveAssetBase, { once: true });
  giveAssetBase();
  // The spelling dictionaries are loaded when the user first enters a field,
  // not at start-up (a present handler says they are still to load).
  const typing = window.webkit.messageHandlers.__TYPING_HANDLER__;
  if (typing) {
    document.addEventListener("focusin", function entered(event) {
      const t = event.target;
      if (!t || !(t.isContentEditable || ["input", "textarea", "iframe"].includes(t.localName)))
        return;
      document.removeEventListener("focusin", entered, true);
      typing.postMessage("");
    }, true);
  }

  // A copy of a selection that holds an asset (a result's picture, say)
  // gives its text alone: the rich copy would carry the asset's address, and
  // with it the secret, to the clipboard. First of all listeners, so that the
  // page's own, after it, may still put what it wants there.
  const secret = assetBase ? assetBase.split("/")[3] : "";
  window.addEventListener(
    "copy",
    function (event) {
      const selection = window.getSelection();
      if (!secret || !event.clipboardData || !selection || selection.rangeCount === 0) return;
      const copied = document.createElement("div");
      for (let i = 0; i < selection.rangeCount; i++)
        copied.appendChild(selection.getRangeAt(i).cloneContents());
      if (copied.innerHTML.indexOf(secret) === -1) return;
      event.clipboardData.setData("text/plain", selection.toString());
      event.preventDefault();
    },
    true,
  );
  document.addEventListener(CALL, function (event) {
    if (typeof event.detail !== "string") return;
    // The id, for the answer; the native side judges the text itself and
    // refuses what it cannot read, so that no promise is left waiting.
    let id = null;
    try {
      id = JSON.parse(event.detail).id;
    } catch (_) {
      // Past this parser's own limits: the page-side object writes the id
      // first.
      const lead = /^\{"id":(-?\d+),/.exec(event.detail);
      if (lead) id = Number(lead[1]);
    }
    function answer(text) {
      document.dispatchEvent(new CustomEvent(REPLY, { detail: text }));
    }
    channel.postMessage(event.detail).then(answer, function (error) {
      answer(JSON.stringify({ id: id, ok: false, error: String(error && error.message) }));
    });
  });
})();
