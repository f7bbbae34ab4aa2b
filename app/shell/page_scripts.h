#pragma once

// Scripts the shell puts into every page it loads.

namespace tolvane::shell::scripts {

// Message channels between page and shell; both answer with a promise.
inline constexpr const char* CALL_CHANNEL = "kelCall";
inline constexpr const char* SHELL_CHANNEL = "kelShell";

// Shell messages sent by SHELL_SCRIPT.
inline constexpr const char* DRAG_MESSAGE = "drag";
inline constexpr const char* PAINTED_MESSAGE = "painted";

// window.kel.api: one function per published entry, returning a promise that
// resolves with the result or rejects with an Error carrying the message.
// __FUNCTIONS__ is replaced by the published list.
inline constexpr const char* API_SCRIPT = R"JS((() => {
  const channel = window.webkit.messageHandlers.kelCall;
  const functions = __FUNCTIONS__;
  const api = {};
  for (const entry of functions) {
    const method = entry.func;
    api[method] = async (...args) => {
      let reply;
      try {
        reply = JSON.parse(await channel.postMessage(JSON.stringify({ method, args })));
      } catch (error) {
        throw error instanceof Error ? error : new Error(String(error));
      }
      if (reply && reply.ok === true) return reply.value;
      throw new Error(reply && typeof reply.error === 'string' ? reply.error : method + ' failed');
    };
  }
  const kel = window.kel || {};
  kel.api = Object.freeze(api);
  kel.functions = Object.freeze(functions);
  window.kel = kel;
})();)JS";

// Moves the window from elements marked as drag region (controls inside one keep
// their clicks) and reports when the first frame after the load is on screen. The
// frame callback only starts that frame: its tiles are painted and composited on other
// threads afterwards (50-70 ms later under a software GL); the next frame callback
// comes once the compositor has presented it.
inline constexpr const char* SHELL_SCRIPT = R"JS((() => {
  const shell = window.webkit.messageHandlers.kelShell;
  const controls = 'button, a, input, select, textarea, label, [contenteditable], [role="button"]';
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest('.kel-drag-region');
    if (!region) return;
    const control = event.target.closest(controls);
    if (control && region.contains(control)) return;
    event.preventDefault();
    shell.postMessage('drag');
  }, true);
  window.addEventListener('load', () => {
    requestAnimationFrame(() => requestAnimationFrame(() => shell.postMessage('painted')));
  }, { once: true });
})();)JS";

inline constexpr const char* API_READY_SCRIPT = "window.dispatchEvent(new CustomEvent('kel:api-ready'));";

}  // namespace tolvane::shell::scripts
