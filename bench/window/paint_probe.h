#pragma once
// The page script both windows of the benchmark run from document start: a MutationObserver
// waits until the page's root shows `wait_text` (empty: any render); two animation frames later
// the frame holding it has been painted, and the page phases go to the script message handler
// `handler` as {cmd: "bench_painted", args: {origin, dom, shown, painted}} (ms since the
// navigation started, and that start on the epoch clock).
#include <string>

#include <nlohmann/json.hpp>

inline std::string paint_probe_script(const std::string& wait_text, const std::string& handler) {
  return "(() => {\nconst text = " + nlohmann::json(wait_text).dump() +
         ";\nconst handler = " + nlohmann::json(handler).dump() + ";\n" + R"js(
const shown = () => {
  const root = document.getElementById('root');
  return !!root && root.childElementCount > 0 && root.textContent.includes(text);
};
const phases = {origin: performance.timeOrigin};
document.addEventListener('DOMContentLoaded', () => { phases.dom = performance.now(); });
const report = () => {
  phases.painted = performance.now();
  window.webkit.messageHandlers[handler].postMessage(JSON.stringify({cmd: 'bench_painted', args: phases}));
};
let done = false;
const check = () => {
  if (done || !shown()) return;
  done = true;
  phases.shown = performance.now();
  observer.disconnect();
  requestAnimationFrame(() => requestAnimationFrame(report));
};
const observer = new MutationObserver(check);
observer.observe(document, {childList: true, subtree: true, characterData: true});
})();
)js";
}
