"""The window's frame: home, opening a git repository, the sidebar, title, index badge, changes,
a session's task, a solo agent started from it, the workspace menu and the settings key."""
import json
import os
import subprocess
import time

from harness import REPO, axe_audit, invoke, paint, screenshots, x_window_id, x_windows

FILES = {"README.md": "# Sample\n", "src/main.rs": "fn main() {}\n", "src/app.ts": "export const app = 1;\n",
         "docs/notes.txt": "notes\n"}
GIT_ENV = {"GIT_AUTHOR_NAME": "E2E", "GIT_AUTHOR_EMAIL": "e2e@example.invalid", "GIT_COMMITTER_NAME": "E2E",
           "GIT_COMMITTER_EMAIL": "e2e@example.invalid"}
TASK = "Add a greeting to the sample"


def prepare(env, tmp):
    env["MOVANE_TEST_PICK_FILE"] = os.path.join(tmp, "pick")
    env.update(GIT_ENV)
    repo = os.path.join(env["HOME"], "sample-repo")
    for name, text in FILES.items():
        os.makedirs(os.path.dirname(os.path.join(repo, name)), exist_ok=True)
        with open(os.path.join(repo, name), "w") as f:
            f.write(text)
    for args in (["init", "-q", "-b", "main"], ["add", "."], ["commit", "-q", "-m", "start"]):
        subprocess.run(["git", "-C", repo] + args, env=env, check=True)
    env["E2E_REPO"] = repo
    # The fake Codex prints a line, stays a moment, then ends, so the heading follows it to "exited".
    bin_dir = os.path.join(tmp, "bin")
    os.makedirs(bin_dir)
    os.symlink(os.path.join(REPO, "tests", "fakes", "fake_agent.py"), os.path.join(bin_dir, "codex"))
    scenario = os.path.join(tmp, "scenario.json")
    with open(scenario, "w") as f:
        json.dump([{"raw": "fake codex ready\r\n"}, {"sleep": 6}, {"exit": 0}], f)
    env["FAKE_AGENT_SCENARIO"] = scenario
    env["FAKE_AGENT_LOG"] = os.path.join(tmp, "fake-agent.log")
    env["PATH"] = bin_dir + ":" + env["PATH"]


# WebKitWebDriver here refuses element clicks and input actions ("unsupported operation"), so
# the checks act through the page's own DOM events, which run the same handlers.
def find(d, css, timeout=20):
    d.wait_for(f"return !!document.querySelector({json.dumps(css)})", timeout=timeout)


def click(d, css):
    find(d, css)
    d.js(f"document.querySelector({json.dumps(css)}).click();")


def click_text(d, selector, text):
    d.wait_for(f"const el = [...document.querySelectorAll({json.dumps(selector)})]"
               f".find(e => e.textContent.trim() === {json.dumps(text)}); if (el) el.click(); return !!el;")


def type_text(d, css, text):
    """Sets a field's text the way typing does, so that React sees the change."""
    find(d, css)
    d.js(f"const el = document.querySelector({json.dumps(css)}); el.focus();"
         "const set = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set;"
         f"set.call(el, {json.dumps(text)}); el.dispatchEvent(new Event('input', {{bubbles: true}}));")


def key(d, key, code="", ctrl=False):
    """Presses a key on the focused element (or the page when nothing is focused)."""
    d.js("const t = document.activeElement || document.body;"
         f"t.dispatchEvent(new KeyboardEvent('keydown', {{key: {json.dumps(key)}, code: {json.dumps(code)},"
         f" ctrlKey: {json.dumps(ctrl)}, bubbles: true, cancelable: true}}));")


def right_click(d, css):
    find(d, css)
    d.js(f"const el = document.querySelector({json.dumps(css)}); const r = el.getBoundingClientRect();"
         "el.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,"
         " clientX: r.left + r.width / 2, clientY: r.top + r.height / 2}));")


def text_of(d, css):
    return d.js(f"const e = document.querySelector({json.dumps(css)}); return e ? e.textContent : null;")


def wait_title(env, title, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if x_window_id(env["DISPLAY"], title):
            return
        time.sleep(0.1)
    raise AssertionError("no window titled " + title + "\n" + x_windows(env["DISPLAY"]))


def check_home(d, env):
    d.wait_for("return [...document.querySelectorAll('h1')].some(h => h.textContent === 'Open your project')")
    assert text_of(d, ".ws-status-bar .ws-status-left") == "No project selected"
    wait_title(env, "Open a project — Movane")
    screenshots(d, "home")
    axe_audit(d, "home")


def check_open_repository(d, env):
    repo = env["E2E_REPO"]
    with open(env["MOVANE_TEST_PICK_FILE"], "w") as f:
        f.write(repo + "\n")
    try:
        click(d, ".ws-home .ws-button-primary")
        d.wait_for("return !!document.querySelector('.ws-nav-projects [aria-pressed=\"true\"]')")
    finally:
        os.remove(env["MOVANE_TEST_PICK_FILE"])
    name = os.path.basename(repo)
    assert text_of(d, ".ws-nav-projects [aria-pressed='true'] .ws-nav-project-name") == name
    d.wait_for(f"return !!document.querySelector('nav[aria-label={json.dumps(name + ' views')}]')")
    assert text_of(d, ".ws-nav-views [aria-current='page']").strip() == "Team leader"
    assert text_of(d, ".ws-nav-views button:nth-child(2)").replace(" ", "") == "Agents0"
    wait_title(env, "Team leader — Movane")


def check_index_badge(d, env):
    want = f"{len(FILES)} files indexed"
    d.wait_for(f"return document.querySelector('.ws-project-index [aria-live]')?.textContent === {json.dumps(want)}",
               timeout=40)


def check_changes_tab(d, env):
    with open(os.path.join(env["E2E_REPO"], "README.md"), "a") as f:
        f.write("changed by the test\n")
    click(d, "button[aria-label='Show context panel']")
    click_text(d, "[role='tab']", "Changes")
    d.wait_for("return [...document.querySelectorAll('.ws-changes-files li')]"
               ".some(li => li.querySelector('.ws-changes-status').textContent === ' M'"
               " && li.querySelector('.ws-changes-path').textContent === 'README.md')")
    d.wait_for("return document.querySelector('[role=tab] .ws-count')?.textContent === '1'")


def check_session_saves_task(d, env):
    click_text(d, ".ws-menu-trigger", "File")
    click_text(d, ".ws-menu-item", "New session")
    type_text(d, "#task-input", TASK)
    key(d, "Enter", "Enter")
    d.wait_for(f"return document.querySelector('.ws-task .ws-task-text')?.textContent === {json.dumps(TASK)}")
    assert text_of(d, ".ws-session-heading h1") == TASK
    assert text_of(d, ".ws-session-heading .ws-status-chip") == "Ready"
    assert d.js("return document.getElementById('task-input').value") == ""
    screenshots(d, "workspace")
    axe_audit(d, "workspace")


def board_agents(d):
    project = d.js("return localStorage.getItem('tarvix-agentic.project.v1')")
    reply = invoke(d, "team_snapshot", {"projectId": project})
    return json.loads(reply["ok"])["agents"]


def check_start_agent(d, env):
    session_id = d.js("return document.querySelector('.ws-session-heading').dataset.sessionId")
    click_text(d, ".ws-session-actions button", "Start agent")
    # A launch shows the agents page; the session view comes back through the workspace menu.
    wait_title(env, "Agents — Movane", timeout=20)
    agents = board_agents(d)
    assert len(agents) == 1 and agents[0]["role"] == "solo" and agents[0]["sessionId"] == session_id, agents
    assert agents[0]["provider"] == "Codex", agents
    right_click(d, ".ws-toolbar")
    d.wait_for("return !!document.querySelector('[role=menu][aria-label=\"Workspace actions\"]')")
    labels = d.js("return [...document.querySelectorAll('[role=menu] [role^=menuitem]')].map(e => e.textContent)")
    assert labels[:2] == ["New session", "Focus task input"] and "Refresh all usage limits" in labels, labels
    click_text(d, "[role='menu'] [role='menuitem']", "Focus task input")
    d.wait_for("return document.querySelector('.ws-session-heading .ws-status-chip')?.textContent === 'running'")
    assert d.js("return [...document.querySelectorAll('.ws-session-actions button')].map(b => b.textContent.trim())") \
        == ["Open agent", "Stop"]
    with open(env["FAKE_AGENT_LOG"] + ".args") as f:
        args = json.load(f)
    assert any(TASK in a for a in args), args
    d.wait_for("return document.querySelector('.ws-session-heading .ws-status-chip')?.textContent === 'exited'",
               timeout=30)


def check_settings_key(d, env):
    d.js("document.activeElement?.blur();")
    key(d, ",", "Comma", ctrl=True)
    wait_title(env, "Settings — Movane")
    assert text_of(d, ".ws-breadcrumb-current") == "Settings"
    paint(d)


CHECKS = [check_home, check_open_repository, check_index_badge, check_changes_tab, check_session_saves_task,
          check_start_agent, check_settings_key]
