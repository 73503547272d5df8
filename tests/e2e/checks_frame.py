"""The window's frame: home, opening a git repository, the sidebar, title, index badge, changes,
a session's task, a solo agent started from it, the workspace menu and the settings key."""
import json
import os
import time

from harness import Page, axe_audit, fake_agent_on_path, git_repo, invoke, paint, screenshots, x_window_id, x_windows

FILES = {"README.md": "# Sample\n", "src/main.rs": "fn main() {}\n", "src/app.ts": "export const app = 1;\n",
         "docs/notes.txt": "notes\n"}
TASK = "Add a greeting to the sample"


def prepare(env, tmp):
    env["MOVANE_TEST_PICK_FILE"] = os.path.join(tmp, "pick")
    env["E2E_REPO"] = git_repo(env, os.path.join(env["HOME"], "sample-repo"), FILES)
    # The fake Codex prints a line, stays a moment, then ends, so the heading follows it to "exited".
    fake_agent_on_path(env, tmp, "codex", [{"raw": "fake codex ready\r\n"}, {"sleep": 6}, {"exit": 0}])


def wait_title(env, title, timeout=10):
    end = time.time() + timeout
    while time.time() < end:
        if x_window_id(env["DISPLAY"], title):
            return
        time.sleep(0.1)
    raise AssertionError("no window titled " + title + "\n" + x_windows(env["DISPLAY"]))


def check_home(d, env):
    page = Page(d)
    d.wait_for("return [...document.querySelectorAll('h1')].some(h => h.textContent === 'Open your project')")
    assert page.text(Page.css(".ws-status-bar .ws-status-left")) == "No project selected"
    wait_title(env, "Open a project — Movane")
    screenshots(d, "home")
    axe_audit(d, "home")


def check_open_repository(d, env):
    page = Page(d)
    repo = env["E2E_REPO"]
    with open(env["MOVANE_TEST_PICK_FILE"], "w") as f:
        f.write(repo + "\n")
    try:
        page.click(Page.css(".ws-home .ws-button-primary"))
        d.wait_for("return !!document.querySelector('.ws-nav-projects [aria-pressed=\"true\"]')")
    finally:
        os.remove(env["MOVANE_TEST_PICK_FILE"])
    name = os.path.basename(repo)
    assert page.text(Page.css(".ws-nav-projects [aria-pressed='true'] .ws-nav-project-name")) == name
    d.wait_for(f"return !!document.querySelector('nav[aria-label={json.dumps(name + ' views')}]')")
    assert page.text(Page.css(".ws-nav-views [aria-current='page']")).strip() == "Team leader"
    assert page.text(Page.css(".ws-nav-views button:nth-child(2)")).replace(" ", "") == "Agents0"
    wait_title(env, "Team leader — Movane")


def check_index_badge(d, env):
    want = f"{len(FILES)} files indexed"
    d.wait_for(f"return document.querySelector('.ws-project-index [aria-live]')?.textContent === {json.dumps(want)}",
               timeout=40)


def check_changes_tab(d, env):
    page = Page(d)
    with open(os.path.join(env["E2E_REPO"], "README.md"), "a") as f:
        f.write("changed by the test\n")
    page.click(Page.css("button[aria-label='Show context panel']"))
    page.click(Page.with_text("[role='tab']", "Changes"))
    d.wait_for("return [...document.querySelectorAll('.ws-changes-files li')]"
               ".some(li => li.querySelector('.ws-changes-status').textContent === ' M'"
               " && li.querySelector('.ws-changes-path').textContent === 'README.md')")
    d.wait_for("return document.querySelector('[role=tab] .ws-count')?.textContent === '1'")


def check_session_saves_task(d, env):
    page = Page(d)
    page.click(Page.with_text(".ws-menu-trigger", "File"))
    page.click(Page.with_text(".ws-menu-item", "New session"))
    page.fill(Page.css("#task-input"), TASK)
    page.press("Enter", "Enter")
    d.wait_for(f"return document.querySelector('.ws-task .ws-task-text')?.textContent === {json.dumps(TASK)}")
    assert page.text(Page.css(".ws-session-heading h1")) == TASK
    assert page.text(Page.css(".ws-session-heading .ws-status-chip")) == "Ready"
    assert d.js("return document.getElementById('task-input').value") == ""
    screenshots(d, "workspace")
    axe_audit(d, "workspace")


def board_agents(d):
    project = d.js("return localStorage.getItem('tarvix-agentic.project.v1')")
    reply = invoke(d, "team_snapshot", {"projectId": project})
    return json.loads(reply["ok"])["agents"]


def check_start_agent(d, env):
    page = Page(d)
    session_id = d.js("return document.querySelector('.ws-session-heading').dataset.sessionId")
    page.click(Page.with_text(".ws-session-actions button", "Start agent"))
    # A launch shows the agents page; the session view comes back through the workspace menu.
    wait_title(env, "Agents — Movane", timeout=20)
    agents = board_agents(d)
    assert len(agents) == 1 and agents[0]["role"] == "solo" and agents[0]["sessionId"] == session_id, agents
    assert agents[0]["provider"] == "Codex", agents
    page.right_click(Page.css(".ws-toolbar"))
    d.wait_for("return !!document.querySelector('[role=menu][aria-label=\"Workspace actions\"]')")
    labels = d.js("return [...document.querySelectorAll('[role=menu] [role^=menuitem]')].map(e => e.textContent)")
    assert labels[:2] == ["New session", "Focus task input"] and "Refresh all usage limits" in labels, labels
    page.click(Page.with_text("[role='menu'] [role='menuitem']", "Focus task input"))
    d.wait_for("return document.querySelector('.ws-session-heading .ws-status-chip')?.textContent === 'running'")
    assert d.js("return [...document.querySelectorAll('.ws-session-actions button')].map(b => b.textContent.trim())") \
        == ["Open agent", "Stop"]
    with open(env["FAKE_AGENT_LOG"] + ".args") as f:
        args = json.load(f)
    assert any(TASK in a for a in args), args
    d.wait_for("return document.querySelector('.ws-session-heading .ws-status-chip')?.textContent === 'exited'",
               timeout=30)


def check_settings_key(d, env):
    page = Page(d)
    d.js("document.activeElement?.blur();")
    page.press(",", "Comma", ctrl=True)
    wait_title(env, "Settings — Movane")
    assert page.text(Page.css(".ws-breadcrumb-current")) == "Settings"
    paint(d)


CHECKS = [check_home, check_open_repository, check_index_badge, check_changes_tab, check_session_saves_task,
          check_start_agent, check_settings_key]
