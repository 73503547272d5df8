#!/usr/bin/env python3
"""Twelve agent panes streaming at once in the real window (Xvfb + WebKitWebDriver): the time from
a click on another agent's tab until the page has painted that agent's pane, over 40 clicks.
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
from harness import Driver, free_port, start_xvfb  # noqa: E402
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

CLICK = """
const done = arguments[arguments.length - 1];
const tabs = [...document.querySelectorAll('[role=tablist][aria-label="Agent terminals"] [role=tab]')];
const tab = tabs[%d];
const pane = document.getElementById(tab.getAttribute('aria-controls'));
const t0 = performance.now();
tab.click();
const wait = () => pane.hidden ? requestAnimationFrame(wait)
  : requestAnimationFrame(() => setTimeout(() => done(performance.now() - t0)));
wait();
"""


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
    try:
        d.wait_ready()
        d.start()
        checks_agents.check_open_agents_page(d, env)
        for i in range(AGENTS):
            checks_agents.start_worker(d, f"Stream {i + 1}")
        d.wait_for(f"return document.querySelectorAll('.ws-agent-pane .xterm').length === {AGENTS}", timeout=120)
        checks_agents.click_button(d, "Tabs")
        times = []
        for k in range(CLICKS):
            times.append(d.call("POST", d.s("/execute/async"), {"script": CLICK % (k * 5 % AGENTS), "args": []}))
        times.sort()
        p95 = times[int(len(times) * 0.95) - 1]
        print(f"  {AGENTS} agents streaming; tab click to painted pane over {CLICKS} clicks: median "
              f"{statistics.median(times):.0f} ms, p95 {p95:.0f} ms, max {times[-1]:.0f} ms  (goal: under 100 ms)")
        print(f"figure|agents: tab click to painted pane, 12 streaming, p95|{p95:.0f} ms|under 100 ms|"
              f"{'met' if p95 < 100 else 'missed'}")
        d.stop()
    finally:
        stop_driver(driver)
        xvfb.terminate()
        xvfb.wait(timeout=10)
        log.close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
