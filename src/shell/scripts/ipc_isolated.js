// The shell's own script, in an isolated world of the top frame: the only
// script that can post to the native handler. It relays calls announced by
// the page-side IPC object and hands the answers back, as JSON text.
(function () {
  "use strict";
  const CALL = "__quorel_ipc_call";
  const REPLY = "__quorel_ipc_reply";
  const channel = window.webkit.messageHandlers.__HANDLER__;
  document.addEventListener(CALL, function (event) {
    if (typeof event.detail !== "string") return;
    let id = null;
    try {
      id = JSON.parse(event.detail).id;
    } catch (_) {
      return;
    }
    function answer(text) {
      document.dispatchEvent(new CustomEvent(REPLY, { detail: text }));
    }
    channel.postMessage(event.detail).then(answer, function (error) {
      answer(JSON.stringify({ id: id, ok: false, error: String(error && error.message) }));
    });
  });
})();
