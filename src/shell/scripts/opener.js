// Opener facility: a link that would open a new window (target "_blank", or a
// Ctrl/Shift click) is handed to the system's default handler instead.
(function () {
  "use strict";
  const ipc = window.__DESKTOP_INTERNALS__;
  if (!ipc) return;
  window.addEventListener("click", function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const link = event.composedPath().find(function (el) {
      return el instanceof Element && el.tagName === "A";
    });
    if (!link || !link.href) return;
    if (link.target !== "_blank" && !event.ctrlKey && !event.shiftKey) return;
    if (["http:", "https:", "mailto:", "tel:"].indexOf(link.protocol) === -1) return;
    event.preventDefault();
    ipc.invoke("opener_open_url", { url: link.href }).catch(function () {});
  });
})();
