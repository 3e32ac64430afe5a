// The shell's Alt+Left and Alt+Right, in an isolated world of the top frame.
// The web engine's keyboard scrolling keeps these keys and never hands them
// back to the window, so the window cannot tell whether the page took them.
// Here each key the user pressed (never one a script made) asks the shell to
// go back or forward, once the page has had it: a key the page prevents stays
// the page's. Only this world can post to the handler.
(function () {
  "use strict";
  const channel = window.webkit.messageHandlers.__HANDLER__;
  const STEPS = { ArrowLeft: "back", ArrowRight: "forward" };
  window.addEventListener(
    "keydown",
    function (event) {
      if (!event.isTrusted || event.repeat) return;
      if (!event.altKey || event.ctrlKey || event.shiftKey || event.metaKey) return;
      const step = STEPS[event.key];
      if (!step) return;
      // After the whole dispatch, every listener of the page included.
      setTimeout(function () {
        if (!event.defaultPrevented) channel.postMessage(step);
      }, 0);
    },
    true,
  );
})();
