#!/usr/bin/env python3
"""How the leader chat copes with the longest stored conversation: 200 messages of 24,000
characters each, in the real window under Xvfb. Reports the time to the first rendered list,
frame times while scrolling (40 and then all 200 messages rendered), and frame times while the
900 ms poll brings the same conversation again.

Usage: bench_leader_chat.py <build dir>"""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
if len(sys.argv) > 1:
    os.environ["MOVANE_E2E_BUILD"] = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.join(HERE, "..", "..", "tests", "e2e"))

from harness import BINARY, Driver, free_port, start_xvfb  # noqa: E402
from e2e import base_env, stop_driver  # noqa: E402

PROJECT_ID = "3f0d2c1b-4a5e-4f60-8b7c-9d0e1f2a3b4c"


def long_answer(n):
    """About 24,000 characters of the Markdown a leader writes: headings, lists, code, a table."""
    block = (f"## Step {n}\n\nThe parser reads **tokens** and `spans`; see [lexer](src/lexer.rs:{n + 1}).\n\n"
             "- first item with some words in it\n- second item with `code`\n\n"
             "```rust\nfn parse(input: &str) -> Result<Ast, Error> {\n    todo!()\n}\n```\n\n"
             "| column | value |\n|---|---|\n| a | 1 |\n| b | 2 |\n\n")
    text = ""
    while len(text) < 24000:
        text += block
    return text[:24000]


def seed(data_home, project):
    items = []
    for i in range(200):
        if i % 2 == 0:
            items.append({"id": f"m{i}", "role": "user", "text": ("Please plan the next step. " * 900)[:24000],
                          "provider": "Claude Code"})
        else:
            items.append({"id": f"m{i}", "role": "assistant", "text": long_answer(i), "provider": "Claude Code"})
    folder = os.path.join(data_home, "com.halvernik.tarvix-agentic")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    with open(os.path.join(folder, "workspace.json"), "w") as f:
        json.dump({"projects": [{"id": PROJECT_ID, "name": "big", "path": project}], "memories": {},
                   "removed_projects": [], "boards": {}, "leader_chats": {PROJECT_ID: items}}, f)


FRAMES = """
const list = document.querySelector('.ws-chat-list');
const deltas = [];
let last = performance.now();
await new Promise((done) => {
  let n = 0;
  const step = (now) => {
    deltas.push(now - last);
    last = now;
    if (MOVE) list.scrollTop = Math.max(0, list.scrollTop - 400);
    if (++n < COUNT) requestAnimationFrame(step); else done();
  };
  requestAnimationFrame(step);
});
deltas.sort((a, b) => a - b);
return {frames: deltas.length, median: deltas[deltas.length >> 1], p95: deltas[Math.floor(deltas.length * 0.95)],
        max: deltas[deltas.length - 1], over50: deltas.filter((d) => d > 50).length};
"""


def frames(d, count, move):
    return d.async_js(FRAMES.replace("MOVE", "true" if move else "false").replace("COUNT", str(count)))


def report(name, r):
    print(f"{name:<34} frames {r['frames']:>4}  median {r['median']:6.1f} ms  p95 {r['p95']:6.1f} ms"
          f"  max {r['max']:6.1f} ms  over 50 ms {r['over50']}")


def main():
    tmp = tempfile.mkdtemp(prefix="movane-bench-chat-")
    xvfb, display = start_xvfb()
    env = base_env(tmp, display)
    project = os.path.realpath(os.path.join(tmp, "big"))
    os.makedirs(project)
    seed(env["XDG_DATA_HOME"], project)
    env["MOVANE_TEST_PICK_FILE"] = os.path.join(tmp, "pick")
    with open(env["MOVANE_TEST_PICK_FILE"], "w") as f:
        f.write(project)
    port = free_port()
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
    d = Driver(port)
    try:
        d.wait_ready()
        d.start()
        d.call("POST", d.s("/window/rect"), {"width": 1280, "height": 820})
        d.call("POST", d.s("/timeouts"), {"script": 600000})
        d.wait_for("return [...document.querySelectorAll('main button')].some(b => b.textContent.includes('Open project folder'))")
        # Timed from here: the page may be too busy to answer a script while it renders.
        start = time.time()
        d.js("[...document.querySelectorAll('main button')].find(b => b.textContent.includes('Open project folder')).click()")
        d.wait_for("return document.querySelectorAll('.ws-chat-message').length >= 40", timeout=600)
        print(f"{'open to 40 rendered messages':<34} {(time.time() - start) * 1000:8.0f} ms (seen from the driver)")
        report("scroll, 40 rendered", frames(d, 120, True))
        report("idle under the 900 ms poll", frames(d, 240, False))
        start = time.time()
        for shown in (80, 120, 160, 200):
            d.js("document.querySelector('.ws-chat-earlier').click()")
            d.wait_for(f"return document.querySelectorAll('.ws-chat-message').length === {shown}", timeout=600)
        print(f"{'show earlier until all rendered':<34} {(time.time() - start) * 1000:8.0f} ms (seen from the driver)")
        d.js("const l = document.querySelector('.ws-chat-list'); l.scrollTop = l.scrollHeight;")
        report("scroll, 200 rendered", frames(d, 120, True))
        report("idle under the poll, 200 rendered", frames(d, 240, False))
        d.stop()
    finally:
        stop_driver(driver_proc)
        xvfb.terminate()
        xvfb.wait(timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if not os.access(BINARY, os.X_OK):
        print(f"missing {BINARY}")
        sys.exit(1)
    sys.exit(main())
