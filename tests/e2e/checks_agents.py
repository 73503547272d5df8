"""The agents page: a new worker for a new task with the fake Codex, its live pane, the committed
diff, a restart in the same worktree, a message read over the endpoint, and the emulator kept
through grid, tabs and the maximized pane."""
import json
import os
import time

from harness import Page, axe_audit, fake_agent_on_path, git_repo, invoke, paint, set_window_size

MESSAGE = "Also cover the logout path"

# What the fake Codex runs in its worktree. The first run prints, commits a note and ends; a run
# in a worktree that has the note streams lines and asks the endpoint for its messages.
WORKER = r"""
import json, os, re, subprocess, sys, time, urllib.request
args = open(f"/proc/{os.getppid()}/cmdline", "rb").read().split(b"\0")
url = next(m.group(1).decode() for a in args for m in [re.search(rb'url="([^"]+)"', a)] if m)
token = os.environ["MOVANE_MCP_TOKEN"]
def call(name, arguments):
    body = {"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": {"name": name, "arguments": arguments}}
    req = urllib.request.Request(url, data=json.dumps(body).encode(), headers={
        "Content-Type": "application/json", "Accept": "application/json, text/event-stream",
        "Authorization": "Bearer " + token})
    return urllib.request.urlopen(req, timeout=40).read().decode()
def say(text):
    sys.stdout.write(text + "\r\n")
    sys.stdout.flush()
if not os.path.exists("worker-note.txt"):
    for i in range(1, 121):
        say(f"worker line {i}")
        time.sleep(0.01)
    open("worker-note.txt", "w").write("written by the worker\n")
    subprocess.run(["git", "add", "worker-note.txt"], check=True)
    subprocess.run(["git", "commit", "-q", "-m", "Worker note"], check=True)
    say("worker committed")
    sys.exit(0)
say("worker restarted in " + os.getcwd())
got = False
for i in range(1, 1200):
    say(f"stream line {i}")
    if not got and i % 10 == 0 and MESSAGE in call("get_messages", {}):
        open(os.environ["FAKE_AGENT_LOG"] + ".messages", "w").write("received")
        got = True
        say("message received")
    time.sleep(0.1)
""".replace("MESSAGE", json.dumps(MESSAGE))


def prepare(env, tmp):
    env["MOVANE_TEST_PICK_FILE"] = os.path.join(tmp, "pick")
    env["E2E_REPO"] = git_repo(env, os.path.join(env["HOME"], "team-repo"), {"src/app.ts": "export const app = 1;\n"})
    script = os.path.join(tmp, "worker.py")
    with open(script, "w") as f:
        f.write(WORKER)
    fake_agent_on_path(env, tmp, "codex", [{"run": ["python3", script]}, {"exit": 0}])


def agents(d):
    project = d.js("return localStorage.getItem('tarvix-agentic.project.v1')")
    return json.loads(invoke(d, "team_snapshot", {"projectId": project})["ok"])["agents"]


def rows(d, agent_id):
    return d.js(f"return [...document.querySelectorAll('#agent-pane-{agent_id} .xterm-rows > div')]"
                ".map(r => r.textContent)")


def wait_rows(d, agent_id, text, timeout=30):
    d.wait_for(f"return [...document.querySelectorAll('#agent-pane-{agent_id} .xterm-rows > div')]"
               f".some(r => r.textContent.includes({json.dumps(text)}))", timeout=timeout)


def start_worker(d, title):
    page = Page(d)
    page.click(Page.button("New agent"), timeout=30)
    page.fill(Page.labelled("Task title"), title)
    page.fill(Page.labelled("Brief", "textarea"), "Write a note for " + title)
    page.fill(Page.labelled("Scope"), "src/")
    page.click(Page.button("Start worker"), timeout=30)
    d.wait_for("return !document.querySelector('.ws-worker-form')", timeout=30)


def check_open_agents_page(d, env):
    with open(env["MOVANE_TEST_PICK_FILE"], "w") as f:
        f.write(env["E2E_REPO"] + "\n")
    try:
        # The button stays disabled while the project list loads.
        d.wait_for("const b = document.querySelector('.ws-home .ws-button-primary'); return !!b && !b.disabled")
        d.js("document.querySelector('.ws-home .ws-button-primary').click()")
        d.wait_for("return !!document.querySelector('.ws-nav-views')", timeout=30)
    finally:
        os.remove(env["MOVANE_TEST_PICK_FILE"])
    d.js("[...document.querySelectorAll('.ws-nav-views button')].find(b => b.textContent.startsWith('Agents')).click()")
    d.wait_for("return [...document.querySelectorAll('h2')].some(h => h.textContent === 'Assemble your project team')")
    axe_audit(d, "agents-empty")


def check_new_worker_runs_and_commits(d, env):
    page = Page(d)
    start_worker(d, "Write the worker note")
    [worker] = agents(d)
    assert worker["role"] == "worker" and worker["taskId"] == "T-1", worker
    env["E2E_FIRST"] = worker["id"]
    wait_rows(d, worker["id"], "worker committed")
    d.wait_for(f"return document.querySelector('#agent-pane-{worker['id']} .ws-status-chip')?.textContent === 'exited'",
               timeout=30)
    wait_rows(d, worker["id"], "[Process exited with code 0")
    page.click(Page.button("Review diff", f"document.getElementById('agent-pane-{worker['id']}')"), timeout=30)
    d.wait_for("return document.querySelector('section[aria-label=\"Review T-1\"] pre')?.textContent.includes('worker-note.txt')")
    page.click(Page.button("Close diff"), timeout=30)


SHOT_SIZES = [(1280, 820), (960, 640), (720, 560)]


def shots(d, name):
    """`name`-WxH.png at the three window sizes; the large size is restored."""
    for w, h in SHOT_SIZES:
        set_window_size(d, w, h)
        paint(d)
        d.screenshot(f"{name}-{w}x{h}.png")
    set_window_size(d, *SHOT_SIZES[0])
    paint(d)


PANE_BOX = """const pane = document.querySelector('.ws-agent-pane:not([hidden])');
  const page = document.querySelector('.ws-agent-panes');
  const strip = document.querySelector('[role=tablist][aria-label="Agent terminals"]');
  const screen = pane.querySelector('.xterm-screen');
  const box = e => e && e.getBoundingClientRect();
  const style = getComputedStyle(page);
  return {pane: box(pane).toJSON(), strip: strip ? box(strip).toJSON() : null,
          screen: screen ? box(screen).toJSON() : null, inner: window.innerHeight,
          room: page.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight)};"""


def check_one_agent_layouts(d, env):
    page = Page(d)
    set_window_size(d, 1280, 820)
    paint(d)
    # A lone pane in the grid takes the page's width, and its emulator with it.
    grid = d.js(PANE_BOX)
    assert grid["pane"]["width"] >= grid["room"] - 2, grid
    assert grid["screen"] and grid["screen"]["width"] >= 0.9 * grid["pane"]["width"], grid
    shots(d, "agents-one-grid")
    axe_audit(d, "agents-one-grid", "{include: [['.ws-agents-page']], exclude: [['.xterm-rows']]}")
    page.click(Page.button("Tabs"), timeout=30)
    d.wait_for("return !!document.querySelector('[role=tablist][aria-label=\"Agent terminals\"]')")
    paint(d)
    # The tab strip keeps its own height; the pane fills the rest of the window, not below it.
    tabs = d.js(PANE_BOX)
    assert tabs["strip"]["height"] < 60, tabs
    assert tabs["pane"]["top"] < tabs["strip"]["bottom"] + 40, tabs
    assert tabs["pane"]["bottom"] <= tabs["inner"], tabs
    assert tabs["pane"]["height"] >= 0.72 * tabs["inner"] - 1, tabs
    shots(d, "agents-one-tabs")
    axe_audit(d, "agents-one-tabs", "{include: [['.ws-agents-page']], exclude: [['.xterm-rows']]}")
    page.click(Page.button("Grid"), timeout=30)
    d.wait_for("return !document.querySelector('[role=tablist][aria-label=\"Agent terminals\"]')")


def check_restart_in_same_worktree(d, env):
    page = Page(d)
    first = env["E2E_FIRST"]
    cwd = next(a for a in agents(d) if a["id"] == first)["cwd"]
    page.click(Page.button("Restart worker", f"document.getElementById('agent-pane-{first}')"), timeout=30)
    for _ in range(100):
        live = [a for a in agents(d) if a["status"] in ("starting", "running")]
        if live:
            break
        time.sleep(0.2)
    assert live and live[0]["cwd"] == cwd and live[0]["taskId"] == "T-1", (live, cwd)
    env["E2E_LIVE"] = live[0]["id"]
    # The folder itself is on the board; the printed line wraps at the pane's width.
    wait_rows(d, live[0]["id"], "worker restarted in")


def check_message_reaches_worker(d, env):
    page = Page(d)
    live = env["E2E_LIVE"]
    page.fill(Page.css(f"#agent-pane-{live} input[aria-label='Message worker']"), MESSAGE)
    page.click(Page.button("Send", f"document.getElementById('agent-pane-{live}')"), timeout=30)
    path = env["FAKE_AGENT_LOG"] + ".messages"
    for _ in range(150):
        if os.path.exists(path):
            break
        time.sleep(0.2)
    assert os.path.exists(path), "the worker never read the message through get_messages"
    d.wait_for(f"return document.querySelector('#agent-pane-{live} input[aria-label=\"Message worker\"]').value === ''")


def check_emulator_survives_layouts(d, env):
    page = Page(d)
    live = env["E2E_LIVE"]
    d.js(f"document.querySelector('#agent-pane-{live} .xterm').__e2eMark = 'kept';")
    wait_rows(d, live, "stream line 40", timeout=40)
    page.click(Page.button("Tabs"), timeout=30)
    d.wait_for(f"return document.getElementById('agent-pane-{live}').getAttribute('role') === 'tabpanel'")
    page.click(Page.button("Maximize agent pane", f"document.getElementById('agent-pane-{live}')"), timeout=30)
    d.wait_for(f"return !!document.querySelector('#agent-pane-{live}[data-maximized]')")
    page.click(Page.button("Grid"), timeout=30)
    d.wait_for(f"return !document.getElementById('agent-pane-{live}').hidden")
    assert d.js(f"return document.querySelector('#agent-pane-{live} .xterm').__e2eMark") == "kept", \
        "the emulator was built again"
    # The earliest line of this run is still in the scrollback.
    d.wait_for(f"""const screen = document.querySelector('#agent-pane-{live} .xterm-screen');
      for (let i = 0; i < 20; i++)
        screen.dispatchEvent(new WheelEvent('wheel', {{deltaY: -5000, deltaMode: 0, bubbles: true, cancelable: true}}));
      return [...document.querySelectorAll('#agent-pane-{live} .xterm-rows > div')]
        .some(r => r.textContent.includes('worker restarted in'));""", timeout=20)


def check_three_agents_look(d, env):
    start_worker(d, "Second note")
    d.wait_for("return document.querySelectorAll('.ws-agent-pane').length === 3", timeout=30)
    shots(d, "agents")
    # What the programs print keeps the colours they chose, so their rows are left out of the audit.
    axe_audit(d, "agents", "{include: [['.ws-agents-page']], exclude: [['.xterm-rows']]}")


CHECKS = [check_open_agents_page, check_new_worker_runs_and_commits, check_one_agent_layouts,
          check_restart_in_same_worktree,
          check_message_reaches_worker, check_emulator_survives_layouts, check_three_agents_look]
