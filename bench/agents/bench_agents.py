#!/usr/bin/env python3
"""Twelve agent panes streaming at once in the real window (Xvfb + WebKitWebDriver): the time from
a click on another agent's tab until the page has painted that agent's pane, over 40 clicks, with
where that time goes (the click's own handler, the render that shows the pane, the frames after it)
and how long the page's frames are while the twelve stream and nobody clicks.
Usage: bench/agents/bench_agents.py <build dir>"""
import json
import os
import statistics
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
os.environ["MOVANE_E2E_BUILD"] = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

from e2e import base_env, stop_driver  # noqa: E402
from harness import Driver, Page, free_port, start_xvfb  # noqa: E402
import checks_agents  # noqa: E402

AGENTS = 12  # the backend's terminal limit
CLICKS = 40
STREAM = r"""
import sys, time
for i in range(1, 30000):
    sys.stdout.write(f"stream line {i} " + "x" * 60 + "\r\n")
    sys.stdout.flush()
    time.sleep(0.01)
"""

# Answers [total, handler, shown, first frame] in ms from the click, and the pane's last row with
# text, so that a pane that never streams makes the run invalid.
CLICK = """
const done = arguments[arguments.length - 1];
const tabs = [...document.querySelectorAll('[role=tablist][aria-label="Agent terminals"] [role=tab]')];
const tab = tabs[%d];
const pane = document.getElementById(tab.getAttribute('aria-controls'));
if (!pane.hidden) { done(null); return; }
let shown = -1;
const seen = new MutationObserver(() => { if (!pane.hidden && shown < 0) shown = performance.now() - t0; });
seen.observe(pane, {attributes: true, attributeFilter: ['hidden']});
let first = -1;
requestAnimationFrame(() => { first = performance.now() - t0; });
const t0 = performance.now();
tab.click();
const handler = performance.now() - t0;
const wait = () => {
  if (pane.hidden) { requestAnimationFrame(wait); return; }
  requestAnimationFrame(() => setTimeout(() => {
    seen.disconnect();
    const rows = [...pane.querySelectorAll('.xterm-rows > div')].map(r => r.textContent).filter(t => t.trim());
    done([performance.now() - t0, handler, shown, first, rows[rows.length - 1] || '']);
  }));
};
wait();
"""

# Frame lengths over three seconds while all twelve stream.
FRAMES = """
const done = arguments[arguments.length - 1];
const gaps = [];
let last = performance.now();
const end = last + 3000;
const tick = (now) => {
  gaps.push(now - last);
  last = now;
  if (now < end) requestAnimationFrame(tick); else done(gaps);
};
requestAnimationFrame(tick);
"""


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def pct(values, p):
    values = sorted(values)
    return values[max(0, int(round(len(values) * p)) - 1)]


def measure(d, env):
    checks_agents.check_open_agents_page(d, env)
    for i in range(AGENTS):
        checks_agents.start_worker(d, f"Stream {i + 1}")
    d.wait_for(f"return document.querySelectorAll('.ws-agent-pane .xterm').length === {AGENTS}", timeout=180)
    Page(d).click(Page.button("Tabs"), timeout=30)
    # The switch itself sizes the hidden panes; the frames are taken once the page has settled.
    d.async_js("await new Promise(r => setTimeout(r, 8000));")
    frames = d.call("POST", d.s("/execute/async"), {"script": FRAMES, "args": []}, timeout=60)
    results, first_visit, repeat = [], [], []
    visited = set()
    order = [k * 5 % AGENTS for k in range(CLICKS + 1)]
    # The pane shown first (the last agent) is not clicked into; every other click shows a hidden pane.
    for k in range(1, CLICKS + 1):
        index = order[k]
        r = d.call("POST", d.s("/execute/async"), {"script": CLICK % index, "args": []}, timeout=60)
        if r is None:
            raise RuntimeError(f"tab {index} was already shown")
        total, handler, shown, first, row = r
        if "stream line" not in row:
            raise RuntimeError(f"pane {index} shows no stream: {row!r}")
        results.append(r)
        (repeat if index in visited else first_visit).append(total)
        visited.add(index)
    return frames, results, first_visit, repeat



def main():
    tmp = tempfile.mkdtemp(prefix="movane-bench-agents-")
    xvfb, display = start_xvfb()
    env = base_env(tmp, display)
    checks_agents.prepare(env, tmp)
    with open(os.path.join(tmp, "worker.py"), "w") as f:
        f.write(STREAM)
    port = free_port()
    log = open(os.path.join(tmp, "webdriver.log"), "w")
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=log, stderr=log,
                              start_new_session=True)
    d = Driver(port)
    start_load = load()
    try:
        d.wait_ready()
        d.start()
        frames, results, first_visit, repeat = measure(d, env)
        d.stop()
    except Exception as e:  # a run that did not measure what it says prints no figure
        print(f"  invalid: {type(e).__name__}: {e}")
        print("figure|agents: tab click to painted pane, 12 streaming, p95|invalid|under 100 ms|missed")
        return 1
    finally:
        stop_driver(driver)
        xvfb.terminate()
        xvfb.wait(timeout=10)
        log.close()
    times = [r[0] for r in results]
    p95 = pct(times, 0.95)
    column = lambda i: statistics.median(r[i] for r in results)  # noqa: E731
    print(f"  load at start {start_load}, at end {load()}")
    print(f"  frames while streaming, no clicks: median {statistics.median(frames):.0f} ms, "
          f"p95 {pct(frames, 0.95):.0f} ms, max {max(frames):.0f} ms over {len(frames)} frames")
    print(f"  {AGENTS} agents streaming; tab click to painted pane over {len(times)} clicks: median "
          f"{statistics.median(times):.0f} ms, p95 {p95:.0f} ms, max {max(times):.0f} ms  (goal: under 100 ms)")
    print(f"  medians from the click: handler {column(1):.1f} ms, pane shown {column(2):.1f} ms, "
          f"first frame {column(3):.1f} ms, painted {column(0):.1f} ms")
    print(f"  first visit of a pane: median {statistics.median(first_visit):.0f} ms, max {max(first_visit):.0f} ms "
          f"({len(first_visit)}); later visits: median {statistics.median(repeat):.0f} ms, "
          f"p95 {pct(repeat, 0.95):.0f} ms ({len(repeat)})")
    print(f"figure|agents: tab click to painted pane, 12 streaming, p95|{p95:.0f} ms|under 100 ms|"
          f"{'met' if p95 < 100 else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
