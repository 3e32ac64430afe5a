// Dialog facility: alert and confirm become native message dialogs.
(function () {
  "use strict";
  const ipc = window.__DESKTOP_INTERNALS__;
  if (!ipc) return;
  window.alert = function (message) {
    ipc.invoke("dialog_message", { message: String(message) }).catch(function () {});
  };
  window.confirm = function (message) {
    return ipc.invoke("dialog_confirm", { message: String(message) });
  };
})();
