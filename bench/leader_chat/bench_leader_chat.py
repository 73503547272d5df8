#!/usr/bin/env python3
"""How the leader chat copes with the longest stored conversation: 200 messages of 24,000
characters each, in the real window under Xvfb. Reports the time to the first rendered list,
frame times while scrolling (40 and then all 200 messages rendered), and frame times while the
900 ms poll brings the same conversation again.

Any step that does not happen in time, or a request that fails, ends the run with "invalid".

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

# A person clicks the project once the home page shows it: its first contentful paint, then one
# more frame. Clicking earlier would count the window's own first paint as part of the open.
HOME_PAINTED = """
const start = performance.now();
const painted = () => performance.getEntriesByType('paint').some((e) => e.name === 'first-contentful-paint');
while (!painted()) {
  if (performance.now() - start > LIMIT) return {error: 'the home page did not paint within ' + LIMIT + ' ms'};
  await new Promise((r) => setTimeout(r, 5));
}
await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
return {};
"""

# Clicks the project in the sidebar and times, inside the page, the frame that first shows the
# conversation's messages, and the one with all 40 of the shown count.
OPEN = """
const button = [...document.querySelectorAll('.ws-nav-project')].find((b) => b.textContent.trim() === 'big');
if (!button) return {error: 'no project "big" in the sidebar'};
const start = performance.now();
button.click();
const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
const until = async (test) => {
  while (!test()) {
    if (performance.now() - start > LIMIT) return false;
    await new Promise((r) => setTimeout(r, 5));
  }
  await painted();
  return true;
};
const count = () => document.querySelectorAll('.ws-chat-message').length;
if (!(await until(() => count() > 0))) return {error: 'no message after ' + LIMIT + ' ms'};
const first = performance.now() - start;
if (!(await until(() => count() >= 40))) return {error: 'fewer than 40 messages after ' + LIMIT + ' ms'};
return {first, all: performance.now() - start};
"""

# The same from inside the open workspace: away to the agents view and back to the leader page,
# so the window's first composited frame after leaving the home page is not part of it.
REOPEN = """
const views = () => [...document.querySelectorAll('.ws-nav-view')];
if (views().length < 2) return {error: 'no agents and leader views in the sidebar'};
views()[1].click();
const away = performance.now();
while (document.querySelector('.ws-leader-chat')) {
  if (performance.now() - away > LIMIT) return {error: 'the leader page did not close'};
  await new Promise((r) => setTimeout(r, 5));
}
await new Promise((r) => setTimeout(r, 1000));
const start = performance.now();
views()[0].click();
const painted = () => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
while (document.querySelectorAll('.ws-chat-message').length === 0) {
  if (performance.now() - start > LIMIT) return {error: 'no message after ' + LIMIT + ' ms'};
  await new Promise((r) => setTimeout(r, 5));
}
await painted();
return {first: performance.now() - start};
"""

# What the poll costs: the whole 4.8 MB answer, and the answer for an unchanged revision.
SNAPSHOT = """
const call = (args) => window.webkit.messageHandlers.movane.postMessage(JSON.stringify({cmd: 'leader_chat_snapshot', args}));
const time = async (args) => {
  const t = [];
  let answer = null;
  for (let i = 0; i < 10; i++) {
    const start = performance.now();
    answer = JSON.parse(await call(args));
    t.push(performance.now() - start);
  }
  t.sort((a, b) => a - b);
  return {median: t[t.length >> 1], answer};
};
const whole = await time({projectId: PROJECT});
if (!Array.isArray(whole.answer.items) || whole.answer.items.length !== 200) return {error: 'the snapshot has no 200 items'};
const first = await time({projectId: PROJECT, since: ''});
const same = await time({projectId: PROJECT, since: first.answer.revision || ''});
if (same.answer.items !== undefined) return {error: 'an unchanged revision answered its items'};
return {whole: whole.median, same: same.median};
"""

LIMIT_MS = 120000


class Invalid(Exception):
    pass


def page(d, body):
    """Runs an async page script; a busy page may take long to answer, never forever."""
    script = ("const done = arguments[arguments.length - 1];"
              "(async () => {" + body + "})().then(done, e => done({error: String(e)}));")
    return checked(d.call("POST", d.s("/execute/async"), {"script": script, "args": []}, timeout=LIMIT_MS / 1000 + 60))


def frames(d, count, move):
    return page(d, FRAMES.replace("MOVE", "true" if move else "false").replace("COUNT", str(count)))


def report(name, r):
    print(f"{name:<34} frames {r['frames']:>4}  median {r['median']:6.1f} ms  p95 {r['p95']:6.1f} ms"
          f"  max {r['max']:6.1f} ms  over 50 ms {r['over50']}")


def checked(answer):
    if not isinstance(answer, dict) or "error" in answer:
        raise Invalid(str(answer.get("error") if isinstance(answer, dict) else answer))
    return answer


def wait(d, condition, what):
    try:
        d.wait_for(condition, timeout=LIMIT_MS / 1000)
    except AssertionError:
        raise Invalid(what) from None


def run(d):
    d.call("POST", d.s("/window/rect"), {"width": 1280, "height": 820})
    d.call("POST", d.s("/timeouts"), {"script": LIMIT_MS + 30000})
    wait(d, "return [...document.querySelectorAll('.ws-nav-project')].some(b => b.textContent.trim() === 'big')",
         "the sidebar did not list the project")
    page(d, HOME_PAINTED.replace("LIMIT", str(LIMIT_MS)))
    opened = page(d, OPEN.replace("LIMIT", str(LIMIT_MS)))
    print(f"{'open to first messages painted':<34} {opened['first']:8.0f} ms")
    print(f"{'open to 40 messages painted':<34} {opened['all']:8.0f} ms")
    d.js("const l = document.querySelector('.ws-chat-list'); l.scrollTop = l.scrollHeight;")
    report("scroll, 40 rendered", frames(d, 120, True))
    report("idle under the 900 ms poll", frames(d, 240, False))
    start = time.time()
    for shown in (80, 120, 160, 200):
        d.js("document.querySelector('.ws-chat-earlier').click()")
        wait(d, f"return document.querySelectorAll('.ws-chat-message').length === {shown}",
             f"{shown} messages were not rendered")
    print(f"{'show earlier until all rendered':<34} {(time.time() - start) * 1000:8.0f} ms (seen from the driver)")
    d.js("const l = document.querySelector('.ws-chat-list'); l.scrollTop = l.scrollHeight;")
    scroll = frames(d, 120, True)
    report("scroll, 200 rendered", scroll)
    idle = frames(d, 240, False)
    report("idle under the poll, 200 rendered", idle)
    snap = page(d, SNAPSHOT.replace("PROJECT", json.dumps(PROJECT_ID)))
    print(f"{'leader_chat_snapshot, 4.8 MB':<34} median {snap['whole']:6.1f} ms per call, page to page")
    print(f"{'leader_chat_snapshot, unchanged':<34} median {snap['same']:6.1f} ms per call (since = revision)")
    reopened = page(d, REOPEN.replace("LIMIT", str(LIMIT_MS)))
    print(f"{'reopen inside the workspace':<34} {reopened['first']:8.0f} ms to first messages painted")
    first = opened["first"]
    print(f"figure|leader chat: open to first messages painted|{first:.0f} ms|within 1000 ms|"
          f"{'met' if first <= 1000 else 'missed'}")
    print(f"figure|leader chat: scroll frame median, 200 shown|{scroll['median']:.1f} ms|under 20 ms|"
          f"{'met' if scroll['median'] < 20 else 'missed'}")
    print(f"figure|leader chat: idle frames over 50 ms under the poll|{idle['over50']}|none|"
          f"{'met' if idle['over50'] == 0 else 'missed'}")


def main():
    tmp = tempfile.mkdtemp(prefix="movane-bench-chat-")
    xvfb, display = start_xvfb()
    env = base_env(tmp, display)
    project = os.path.realpath(os.path.join(tmp, "big"))
    os.makedirs(project)
    seed(env["XDG_DATA_HOME"], project)
    port = free_port()
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=subprocess.DEVNULL,
                                   stderr=subprocess.DEVNULL, start_new_session=True)
    d = Driver(port)
    try:
        d.wait_ready()
        d.start()
        run(d)
        d.stop()
    except Exception as e:  # noqa: BLE001  (any failure means no figure)
        print(f"invalid: {type(e).__name__}: {e}", flush=True)
        return 1
    finally:
        stop_driver(driver_proc)
        xvfb.terminate()
        xvfb.wait(timeout=10)
        shutil.rmtree(tmp, ignore_errors=True)
    return 0


if __name__ == "__main__":
    if not os.access(BINARY, os.X_OK):
        print(f"invalid: missing {BINARY}")
        sys.exit(1)
    sys.exit(main())
