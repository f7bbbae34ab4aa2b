#include "shell/page_scripts.h"

namespace tolvane::shell::scripts {
namespace {

constexpr const char* FUNCTIONS_PLACEHOLDER = "__FUNCTIONS__";
constexpr const char* POST_PLACEHOLDER = "__POST__";

constexpr const char* API_SCRIPT = R"JS((() => {
  const post = __POST__;
  const functions = __FUNCTIONS__;
  const api = {};
  for (const entry of functions) {
    const method = entry.func;
    api[method] = async (...args) => {
      let reply;
      try {
        reply = JSON.parse(await post(JSON.stringify({ method, args })));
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

// Controls inside a drag region keep their clicks. The frame callback only starts
// the first frame: its tiles are painted and composited on other threads afterwards
// (50-70 ms later under a software GL); the next frame callback comes once the
// compositor has presented it.
constexpr const char* SHELL_SCRIPT = R"JS((() => {
  const post = __POST__;
  const controls = 'button, a, input, select, textarea, label, [contenteditable], [role="button"]';
  document.addEventListener('mousedown', (event) => {
    if (event.button !== 0 || !(event.target instanceof Element)) return;
    const region = event.target.closest('.kel-drag-region');
    if (!region) return;
    const control = event.target.closest(controls);
    if (control && region.contains(control)) return;
    event.preventDefault();
    post('drag');
  }, true);
  window.addEventListener('load', () => {
    requestAnimationFrame(() => requestAnimationFrame(() => post('painted')));
  }, { once: true });
})();)JS";

std::string filled(std::string script, const std::string& placeholder, const std::string& value) {
    script.replace(script.find(placeholder), placeholder.size(), value);
    return script;
}

}  // namespace

std::string page_api_script(const Json& functions, const std::string& post_call) {
    const std::string list = functions.dump(-1, ' ', false, Json::error_handler_t::replace);
    return filled(filled(API_SCRIPT, POST_PLACEHOLDER, post_call), FUNCTIONS_PLACEHOLDER, list);
}

std::string shell_script(const std::string& post_message) {
    return filled(SHELL_SCRIPT, POST_PLACEHOLDER, post_message);
}

}  // namespace tolvane::shell::scripts
