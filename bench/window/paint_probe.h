#pragma once
// The page script both windows of the benchmark run from document start: a MutationObserver
// waits until the page's root shows `wait_text` (empty: any render); two animation frames later
// the frame holding it has been painted, and the page phases go to the script message handler
// `handler` as {cmd: "bench_painted", args: {origin, dom, render, shown, painted, calls}} (ms
// since the navigation started, and that start on the epoch clock): `render` is the root's first
// child, `calls` each command the page sent through the "movane" handler until the text showed,
// with its answer.
#include <string>

#include <nlohmann/json.hpp>

inline std::string paint_probe_script(const std::string& wait_text, const std::string& handler) {
  return "(() => {\nconst text = " + nlohmann::json(wait_text).dump() +
         ";\nconst handler = " + nlohmann::json(handler).dump() + ";\n" + R"js(
const shown = () => {
  const root = document.getElementById('root');
  return !!root && root.childElementCount > 0 && root.textContent.includes(text);
};
const phases = {origin: performance.timeOrigin, calls: []};
document.addEventListener('DOMContentLoaded', () => { phases.dom = performance.now(); });
const commands = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.movane;
if (commands) {
  const post = commands.postMessage.bind(commands);
  commands.postMessage = (text) => {
    let cmd = '?';
    try { cmd = JSON.parse(text).cmd; } catch (e) {}
    const call = {cmd, sent: performance.now()};
    if (!done) phases.calls.push(call);
    const reply = post(text);
    reply.then(() => { call.answered = performance.now(); }, () => { call.answered = performance.now(); });
    return reply;
  };
}
const report = () => {
  phases.painted = performance.now();
  window.webkit.messageHandlers[handler].postMessage(JSON.stringify({cmd: 'bench_painted', args: phases}));
};
let done = false;
const check = () => {
  if (phases.render === undefined) {
    const root = document.getElementById('root');
    if (root && root.childElementCount > 0) phases.render = performance.now();
  }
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
