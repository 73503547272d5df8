"""The team leader page: leader chat with the fake and the real Claude Code, file links, memory,
worker approval through the real endpoint, and the review-before-merge rule."""
import atexit
import json
import os
import subprocess
import time

from harness import REPO, SIZES, Page, Skip, axe_audit, invoke, paint, screenshots, set_window_size

FAKES = os.path.join(REPO, "tests", "fakes")
REAL_CLAUDE = os.path.join(REPO, "tests", "npm-cli", "node_modules", "@anthropic-ai", "claude-code-linux-x64", "claude")
PROJECT_ID = "5b0f4f1e-8a63-4c8e-9a55-2f8f0c0b7d11"
WORKER_ID = "0c6a2b7e-1d3f-4e6a-8b9c-7a1e2d3f4a5b"
STAND_IN_ANSWER = "Hello from the stand-in."
state = {}


def git(folder, *args):
    subprocess.run(["git", "-C", folder, *args], check=True, capture_output=True,
                   env=dict(os.environ, GIT_CONFIG_NOSYSTEM="1", HOME=state["home"]))


def seed_repository(tmp):
    """A project with one commit, and a finished worker branch in its own worktree."""
    project = os.path.realpath(os.path.join(tmp, "app"))
    os.makedirs(os.path.join(project, "src"))
    with open(os.path.join(project, "src", "main.rs"), "w") as f:
        f.write("".join(f"// line {n}\n" for n in range(1, 3)) + "fn main() {\n    println!(\"hi\");\n}\n")
    subprocess.run(["git", "init", "-q", "-b", "main", project], check=True)
    git(project, "config", "user.email", "dev@example.com")
    git(project, "config", "user.name", "Dev")
    git(project, "add", "-A")
    git(project, "commit", "-qm", "Initial commit")
    worktree = os.path.realpath(os.path.join(tmp, "seed-worktree"))
    git(project, "worktree", "add", "-q", "-b", "tarvix/task-seed", worktree)
    with open(os.path.join(worktree, "feature.txt"), "w") as f:
        f.write("the seeded feature\n")
    git(worktree, "add", "-A")
    git(worktree, "commit", "-qm", "Seeded feature")
    return project, worktree


def seed_workspace(data_home, project, worktree):
    """The project as removed from the sidebar, so that picking its folder brings back its board."""
    board = {
        "settings": {"leaderProvider": "Codex", "workerProvider": "Codex", "leaderModel": "", "workerModel": "",
                     "yolo": False},
        "revision": 1, "goal": "",
        "tasks": [{"id": "T-1", "title": "Seeded feature", "description": "", "scope": "", "dependsOn": [],
                   "status": "review", "progress": "", "summary": "Adds feature.txt", "agentId": WORKER_ID}],
        "agents": [{"id": WORKER_ID, "provider": "Codex", "model": "", "role": "worker", "status": "exited",
                    "taskId": "T-1", "sessionId": None, "terminalId": None, "cwd": worktree,
                    "branch": "tarvix/task-seed", "code": 0}],
        "requests": [{"id": "9d8c7b6a-5f4e-4d3c-8b2a-1f0e9d8c7b6a", "action": "request_merge", "taskId": "T-1",
                      "reason": "Seeded merge", "status": "pending"}],
        "events": [],
    }
    folder = os.path.join(data_home, "com.halvernik.tarvix-agentic")
    os.makedirs(folder, mode=0o700, exist_ok=True)
    database = {"projects": [], "memories": {},
                "removed_projects": [{"id": PROJECT_ID, "name": "app", "path": project}],
                "boards": {PROJECT_ID: board}, "leader_chats": {}}
    with open(os.path.join(folder, "workspace.json"), "w") as f:
        json.dump(database, f, indent=2)


def start_stand_in(tmp):
    """The Messages API stand-in for the real Claude Code program; it lives as long as this run."""
    scenario = os.path.join(tmp, "messages.json")
    with open(scenario, "w") as f:
        json.dump([[{"text": STAND_IN_ANSWER}]], f)
    proc = subprocess.Popen(["python3", os.path.join(FAKES, "messages_api.py"), scenario, os.path.join(tmp, "api.log")],
                            stdout=subprocess.PIPE, text=True)
    atexit.register(proc.kill)
    return proc.stdout.readline().strip()


def prepare(env, tmp):
    state["home"] = env["HOME"]
    project, worktree = seed_repository(tmp)
    seed_workspace(env["XDG_DATA_HOME"], project, worktree)
    state.update(project=project, tmp=tmp, bin=os.path.join(tmp, "bin"),
                 scenario=os.path.join(tmp, "scenario.json"), log=os.path.join(tmp, "agent.log"))
    os.makedirs(state["bin"])
    for name in ("claude", "codex"):
        os.symlink(os.path.join(FAKES, name), os.path.join(state["bin"], name))
    env["PATH"] = state["bin"] + ":" + env["PATH"]
    env["FAKE_AGENT_SCENARIO"] = state["scenario"]
    env["FAKE_AGENT_LOG"] = state["log"]
    env["MOVANE_TEST_PICK_FILE"] = os.path.join(tmp, "pick")
    with open(env["MOVANE_TEST_PICK_FILE"], "w") as f:
        f.write(project)
    env["ANTHROPIC_BASE_URL"] = "http://127.0.0.1:" + start_stand_in(tmp)
    env["ANTHROPIC_API_KEY"] = "stand-in-key"


def leader_scenario(steps):
    """The fake leader's turn: the prompt is read first, the Claude Code stream follows."""
    with open(state["scenario"], "w") as f:
        json.dump({"--print": [{"read_all": True}, {"send": {"type": "system", "subtype": "init"}}, *steps]}, f)


def assistant(*content):
    return {"send": {"type": "assistant", "message": {"content": list(content)}}}


# Asks the real endpoint for a worker with the leader's own address and token (the newest agent
# configuration: the leader's, written for this turn).
REQUEST_WORKER = """
import glob, json, os, urllib.request
configs = glob.glob(os.path.join(os.environ["XDG_DATA_HOME"], "com.halvernik.tarvix-agentic", "agents", "*", "mcp.json"))
config = json.load(open(max(configs, key=os.path.getmtime)))
body = {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
        "params": {"name": "request_worker", "arguments": {"taskId": "T-2", "reason": "The parser needs a worker."}}}
req = urllib.request.Request(config["mcpServers"]["tarvix"]["url"], data=json.dumps(body).encode(),
                             headers={"Content-Type": "application/json", "Accept": "application/json, text/event-stream"})
open(os.environ["FAKE_AGENT_LOG"] + ".mcp", "wb").write(urllib.request.urlopen(req).read())
"""


def button(label):
    return f"//button[normalize-space()={json.dumps(label)} or @aria-label={json.dumps(label)}]"


COMPOSER = "//textarea[@aria-label='Message the team leader']"


def wait_text(d, text, timeout=30):
    d.wait_for(f"return document.body.innerText.includes({json.dumps(text)})", timeout=timeout)


def board(d):
    r = invoke(d, "team_snapshot", {"projectId": PROJECT_ID})
    assert "ok" in r, r
    return json.loads(r["ok"])


def chat_state(d):
    return d.js("const c = document.querySelector('.ws-chat-state'); return c ? c.textContent : null")


def send_message(d, text):
    page = Page(d)
    d.wait_for("const t = document.querySelector('textarea[aria-label=\"Message the team leader\"]');"
               " return t && !t.disabled")
    page.fill(Page.xpath(COMPOSER), text)
    page.press("Enter", on=Page.xpath(COMPOSER))


def set_leader_provider(d, provider):
    """Picks the leader's coding agent in the composer; the select sends the settings. A change
    made while the page is busy (locked) is not sent, so it is made again until it is saved."""
    select = "document.querySelector('select[aria-label=\"Leader coding agent\"]')"
    end = time.time() + 60
    while board(d)["settings"]["leaderProvider"] != provider:
        assert time.time() < end, "the leader provider was not saved"
        d.wait_for(f"const s = {select}; return s && !s.disabled", timeout=30)
        d.js(f"const s = {select}; s.value = {json.dumps(provider)}; s.dispatchEvent(new Event('change', {{bubbles: true}}));")
        stop = time.time() + 5
        while board(d)["settings"]["leaderProvider"] != provider and time.time() < stop:
            time.sleep(0.2)
    d.wait_for(f"return {select}.value === {json.dumps(provider)}", timeout=30)


def check_open_project(d, env):
    page = Page(d)
    page.click(Page.xpath("//main//button[normalize-space()='Open project folder' and not(@disabled)]"))
    d.wait_for("return !!document.querySelector('section[aria-label=\"Leader conversation\"]')")
    wait_text(d, "What should we build?")
    assert d.js("return document.querySelector('.ws-leader-head h1').textContent") == " Leader · app"
    # The leader talks through Claude Code.
    set_leader_provider(d, "Claude Code")


MODELS_FAILED = "Could not load models. Retry or enter a custom model ID."
KEY_HINT = "Enter to send · Shift + Enter for a new line"

# Where the composer's parts are, seen from the page: the Send button's box and what is drawn at
# its centre, the hint's widths, and the conversation's box beside the composer's and the dock's.
COMPOSER_LAYOUT = """
const box = (el) => { const r = el.getBoundingClientRect(); return {top: r.top, bottom: r.bottom, left: r.left, right: r.right}; };
const send = document.querySelector('button[aria-label="Send message to leader"]');
const r = send.getBoundingClientRect();
const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
const hint = document.querySelector('.ws-chat-hint');
const dock = document.querySelector('.ws-terminal-dock');
const warning = document.querySelector('.ws-chat-tools .model-picker-status');
return {width: innerWidth, height: innerHeight, send: box(send), sendHit: !!hit && hit.closest('button') === send,
        hint: hint.textContent, hintShown: hint.offsetWidth > 0, hintScroll: hint.scrollWidth, hintClient: hint.clientWidth,
        list: box(document.querySelector('.ws-chat-list')), composer: box(document.querySelector('.ws-chat-composer')),
        dock: dock && !dock.hidden ? box(dock) : null, warning: warning ? warning.textContent : null};
"""


def toggle_dock(d, shown):
    d.js("window.dispatchEvent(new KeyboardEvent('keydown', {key: '`', code: 'Backquote', ctrlKey: true, bubbles: true}))")
    d.wait_for("const dock = document.querySelector('.ws-terminal-dock');"
               f" return !!dock && dock.hidden === {'false' if shown else 'true'}")


def check_composer_at_small_sizes(d, env):
    """The Send button, the key hint and the conversation stay usable in small windows, with
    the model picker's warning in the composer and with the terminal dock open."""
    # Kiro's program is not on PATH here, so its models cannot be listed.
    set_leader_provider(d, "Kiro")
    d.wait_for("const w = document.querySelector('.ws-chat-tools .model-picker-status');"
               f" return !!w && w.textContent === {json.dumps(MODELS_FAILED)}", timeout=30)
    for width, height, dock in ((1280, 820, False), (960, 640, True), (720, 560, False)):
        name = f"{width}x{height}" + (" with the dock" if dock else "")
        set_window_size(d, width, height)
        if dock:
            toggle_dock(d, True)
        paint(d)
        at = d.js(COMPOSER_LAYOUT)
        d.screenshot(f"leader-composer-{width}x{height}" + ("-dock" if dock else "") + ".png")
        send = at["send"]
        assert at["warning"] == MODELS_FAILED, (name, at)
        assert 0 <= send["left"] and send["right"] <= at["width"] and 0 <= send["top"] and send["bottom"] <= at["height"], (name, at)
        assert at["sendHit"], (name, "the Send button is covered", at)
        assert at["hint"] == KEY_HINT and at["hintShown"] and at["hintScroll"] <= at["hintClient"], (name, "the hint is cut", at)
        assert at["list"]["bottom"] <= at["composer"]["top"] + 0.5, (name, "the composer covers the conversation", at)
        assert at["list"]["bottom"] - at["list"]["top"] >= 48, (name, "no room left for the conversation", at)
        if dock:
            assert at["dock"] and send["bottom"] <= at["dock"]["top"], (name, "the Send button is under the dock", at)
            axe_audit(d, "leader-960x640-dock", PAGE)
            toggle_dock(d, False)
    axe_audit(d, "leader-720x560", PAGE)
    set_window_size(d, *SIZES[0])
    set_leader_provider(d, "Claude Code")


def check_leader_turn(d, env):
    page = Page(d)
    page.click(Page.xpath(button("Add task")))
    page.fill(Page.xpath("//label[normalize-space(text())='Task title']/input"), "Build the parser")
    page.click(Page.xpath(button("Create task")))
    wait_text(d, "Build the parser")
    assert [t["id"] for t in board(d)["tasks"]] == ["T-1", "T-2"]

    leader_scenario([
        {"sleep": 2},
        assistant({"type": "text", "text": "## Plan\n\nStart in [main](src/main.rs:3), the **entry point**.\n\n<b>raw</b>\n\n| step | file |\n|---|---|\n| 1 | main.rs |"},
                  {"type": "tool_use", "name": "mcp__tarvix__get_board", "input": {}}),
        {"run": ["python3", "-c", REQUEST_WORKER]},
        assistant({"type": "text", "text": "Asked for a worker on T-2."}),
        {"send": {"type": "result", "result": "Asked for a worker on T-2.", "is_error": False}},
        {"exit": 0},
    ])
    send_message(d, "Plan the parser")
    d.wait_for("return document.querySelector('.ws-chat-state.is-working') !== null", timeout=15)
    wait_text(d, "Leader is working…")
    d.wait_for("const h = document.querySelector('.ws-chat-markdown h2'); return h && h.textContent === 'Plan'")
    assert d.js("return document.querySelector('.ws-chat-markdown strong').textContent") == "entry point"
    assert d.js("return document.querySelector('.ws-chat-markdown b')") is None, "raw HTML was rendered"
    head = d.js("const th = document.querySelector('.ws-chat-markdown .ws-markdown-table th');"
                " return th && getComputedStyle(th).backgroundColor")
    assert head == "rgb(40, 40, 44)", head  # #28282C
    d.wait_for("return [...document.querySelectorAll('.ws-tool-call-label')].some(l => l.textContent === 'Get Board')")
    d.wait_for("return document.querySelector('.ws-chat-state').textContent === 'Ready'", timeout=30)
    wait_text(d, "Asked for a worker on T-2.")
    d.wait_for("return [...document.querySelectorAll('.ws-approval-title')]"
               ".some(p => p.textContent === 'Start worker · T-2')", timeout=10)
    approvals = d.js("return document.querySelector('.ws-approvals h3').textContent")
    assert approvals.startswith("Needs your approval"), approvals


def check_file_link(d, env):
    page = Page(d)
    page.click(Page.xpath("//button[@title='Preview src/main.rs:3']"))
    d.wait_for("return !!document.querySelector('dialog.ws-chat-source-preview[open] ol[aria-label=\"Source excerpt\"]')")
    rows = d.js("return [...document.querySelectorAll('.ws-source-excerpt li')].map(li => li.textContent)")
    assert rows == ["3fn main() {", '4    println!("hi");', "5}"], rows
    assert d.js("return document.activeElement.getAttribute('aria-label')") == "Close source preview"
    paint(d)
    d.screenshot("leader-source-preview-1280x820.png")
    # Escape reaches a modal dialog as its cancel event.
    d.js("document.querySelector('dialog.ws-chat-source-preview').dispatchEvent(new Event('cancel', {cancelable: true}))")
    d.wait_for("return document.querySelector('dialog.ws-chat-source-preview') === null")


def check_approve_worker(d, env):
    page = Page(d)
    page.click(Page.xpath("//li[contains(@class,'ws-approval')][.//p[normalize-space()='Start worker · T-2']]"
                          "//button[normalize-space()='Approve and start']"))
    end = time.time() + 30
    while True:
        agents = [a for a in board(d)["agents"] if a["taskId"] == "T-2"]
        if agents and agents[-1]["status"] in ("starting", "running"):
            break
        assert time.time() < end, board(d)
        time.sleep(0.3)
    # A launched agent is shown on the agents page; come back to the leader.
    d.wait_for("return document.querySelector('.ws-leader-workspace') === null", timeout=10)
    page.click(Page.xpath("//button[contains(@class,'ws-nav-view')][.//span[normalize-space()='Team leader']]"))
    try:
        d.wait_for("return [...document.querySelectorAll('.ws-agent-row .ws-agent-name')]"
                   ".some(n => n.textContent === 'T-2')")
    except AssertionError:
        raise AssertionError(d.js("return [...document.querySelectorAll('button')].map(b => b.textContent.trim()).join(' | ')"))


def check_stop_turn(d, env):
    page = Page(d)
    leader_scenario([{"sleep": 120}])
    send_message(d, "Take your time")
    d.wait_for("return document.querySelector('.ws-chat-state.is-working') !== null", timeout=15)
    page.press("Escape", on=Page.xpath(COMPOSER))
    wait_text(d, "Response stopped. You can send another message to continue.", timeout=30)
    d.wait_for("return document.querySelector('.ws-chat-state').textContent === 'Ready'")


def notes(d):
    r = invoke(d, "project_memory", {"projectId": PROJECT_ID})
    return [(n["key"], n["content"], n["author"]) for n in json.loads(r["ok"])]


def check_memory(d, env):
    page = Page(d)
    page.click(Page.xpath("//button[@role='tab' and normalize-space()='Project memory']"))
    panel = "//section[@aria-label='Project memory']"
    page.click(Page.xpath(panel + button("Note")))
    page.fill(Page.xpath(panel + "//label[contains(., 'Key')]/input"), "testing")
    page.fill(Page.xpath(panel + "//textarea"), "Run make test")
    save = Page.xpath(panel + "//button[normalize-space()='Save note' and not(@disabled)]")
    page.click(save)
    try:
        d.wait_for("return [...document.querySelectorAll('.ws-memory-note summary')].some(s => s.textContent === 'testing')",
                   timeout=30)
    except AssertionError:
        shown = d.js(f"return {Page.xpath(panel)}.innerText")
        raise AssertionError(f"the note is not shown; the panel shows {shown!r}; saved: {notes(d)}")
    assert notes(d) == [("testing", "Run make test", "you")], notes(d)

    page.click(Page.xpath(panel + "//summary[normalize-space()='testing']"))
    page.click(Page.xpath(panel + button("Edit")))
    page.fill(Page.xpath(panel + "//textarea"), "Run make test JOBS=2")
    page.click(save)
    end = time.time() + 10
    while notes(d) != [("testing", "Run make test JOBS=2", "you")]:
        assert time.time() < end, notes(d)
        time.sleep(0.2)
    wait_text(d, "Run make test JOBS=2")

    page.click(Page.xpath(panel + "//button[@aria-label='Delete memory testing']"))
    wait_text(d, "No saved notes yet.")
    assert notes(d) == []
    page.click(Page.xpath("//button[@role='tab' and normalize-space()='Board']"))


def disabled(d, xpath):
    return d.js(f"return document.evaluate({json.dumps(xpath)}, document, null, 9, null).singleNodeValue.disabled")


def merge_row():
    return "//li[contains(@class,'ws-approval')][.//p[normalize-space()='Merge worker branch · T-1']]"


def check_merge_after_review(d, env):
    page = Page(d)
    approve = merge_row() + "//button[normalize-space()='Approve merge']"
    page.wait_for(Page.xpath(approve))
    assert disabled(d, approve) is True
    page.click(Page.xpath(merge_row() + "//button[normalize-space()='Review diff']"))
    d.wait_for("const s = document.querySelector('section[aria-label=\"Diff for T-1\"]');"
               " return s && s.textContent.includes('+the seeded feature')")
    end = time.time() + 20
    while disabled(d, approve):
        assert time.time() < end, "Approve merge stayed disabled after the review"
        time.sleep(0.2)
    page.click(Page.xpath(approve))
    end = time.time() + 30
    while True:
        log = subprocess.run(["git", "-C", state["project"], "log", "--merges", "--format=%s"],
                             capture_output=True, text=True).stdout
        if "tarvix/task-seed" in log:
            break
        assert time.time() < end, "no merge commit; board: " + json.dumps(board(d))[:2000]
        time.sleep(0.3)
    # The board records the outcome once git has made the commit.
    end = time.time() + 10
    while (statuses := [t["status"] for t in board(d)["tasks"] if t["id"] == "T-1"]) != ["done"]:
        assert time.time() < end, statuses
        time.sleep(0.2)


# The audit covers this page; the title and status bars have their own checks.
PAGE = "document.querySelector('.ws-leader-workspace')"


def check_page_look(d, env):
    page = Page(d)
    d.wait_for("return document.querySelector('.ws-chat-message') !== null")
    screenshots(d, "leader")
    axe_audit(d, "leader", PAGE)
    page.click(Page.xpath("//button[@role='tab' and normalize-space()='Project memory']"))
    paint(d)
    axe_audit(d, "leader-memory", PAGE)
    page.click(Page.xpath("//button[@role='tab' and normalize-space()='Board']"))
    page.click(Page.xpath(button("Activities")))
    d.wait_for("return !!document.getElementById('team-activities')")
    screenshots(d, "leader-activities")
    axe_audit(d, "leader-activities", PAGE)
    page.click(Page.xpath(button("Close activities")))


def long_answer():
    """About 14,000 characters in sections, each with a heading line inside its code block."""
    return "".join(
        f"## Section {n}\n\nThe parser reads **tokens**; see [lexer](src/main.rs:{n % 3 + 1}).\n\n"
        "- first item with a few words in it\n- second item with `code`\n\n"
        f"```rust\n## not a heading {n}\nfn parse(input: &str) -> Result<Ast, Error> {{\n    todo!()\n}}\n```\n\n"
        "| column | value |\n|---|---|\n| a | 1 |\n| b | 2 |\n\n" + "More words about the step. " * 20 + "\n\n"
        for n in range(1, 25))


# The long answer's article: the only one cut into parts.
LONG_ANSWER = "[...document.querySelectorAll('.ws-chat-assistant')].find((a) => a.querySelectorAll('.ws-markdown-part').length > 1)"

# One step up: what is drawn at the top of the list moves by exactly the step, whatever is
# parsed above it meanwhile.
SCROLL_STEP = """
const list = document.querySelector('.ws-chat-list');
const answer = LONG_ANSWER;
if (list.scrollTop < 300) return null;
const top = list.getBoundingClientRect().top;
const anchor = [...answer.querySelectorAll('.ws-markdown-part > *')].find((e) => e.getBoundingClientRect().top >= top);
const before = anchor.getBoundingClientRect().top;
list.scrollTop -= 300;
for (let i = 0; i < 3; i++) await new Promise((r) => requestAnimationFrame(r));
await new Promise((r) => setTimeout(r, 80));
return {moved: anchor.getBoundingClientRect().top - before, waiting: answer.querySelectorAll('.ws-markdown-part:empty').length};
""".replace("LONG_ANSWER", LONG_ANSWER)


def check_long_answer(d, env):
    """A long answer shows its end at once, parses the rest as it comes near the view, and
    the view does not jump while it does."""
    text = long_answer()
    leader_scenario([assistant({"type": "text", "text": text}),
                     {"send": {"type": "result", "result": "done", "is_error": False}}, {"exit": 0}])
    send_message(d, "Write the long plan")
    last = "More words about the step."
    d.wait_for("const a = [...document.querySelectorAll('.ws-chat-assistant h2')].pop();"
               " return !!a && a.textContent === 'Section 24'", timeout=30)
    d.wait_for("return document.querySelector('.ws-chat-state').textContent === 'Ready'", timeout=30)
    paint(d)
    waiting = d.js(f"return {LONG_ANSWER}.querySelectorAll('.ws-markdown-part:empty').length")
    assert waiting > 0, "the whole long answer was parsed at once"
    steps = 0
    while True:
        step = d.async_js(SCROLL_STEP)
        if step is None:
            break
        steps += 1
        assert abs(step["moved"] - 300) <= 1, (steps, step)
        assert steps < 200, "the list never reached its top"
    answer = d.js(f"const a = {LONG_ANSWER};"
                  " return {waiting: a.querySelectorAll('.ws-markdown-part:empty').length,"
                  " headings: [...a.querySelectorAll('h2')].map(h => h.textContent),"
                  " code: a.querySelectorAll('pre').length, tables: a.querySelectorAll('.ws-markdown-table').length,"
                  " text: a.querySelector('.ws-chat-markdown').textContent.includes(" + json.dumps(last) + ")}")
    assert answer["waiting"] == 0, answer
    assert answer["headings"] == [f"Section {n}" for n in range(1, 25)], answer
    assert (answer["code"], answer["tables"], answer["text"]) == (24, 24, True), answer
    # A file link of a part parsed late opens its preview.
    Page(d).click(Page.xpath("//button[@title='Preview src/main.rs:2']"))
    d.wait_for("return !!document.querySelector('dialog.ws-chat-source-preview[open] ol[aria-label=\"Source excerpt\"]')")
    d.js("document.querySelector('dialog.ws-chat-source-preview').dispatchEvent(new Event('cancel', {cancelable: true}))")
    d.wait_for("return document.querySelector('dialog.ws-chat-source-preview') === null")


def check_real_claude_turn(d, env):
    if not os.path.exists(REAL_CLAUDE):
        if os.environ.get("CI"):
            raise AssertionError(REAL_CLAUDE + " is not installed")
        raise Skip(REAL_CLAUDE + " is not installed (scripts/setup installs it)")
    link = os.path.join(state["bin"], "claude")
    os.remove(link)
    os.symlink(REAL_CLAUDE, link)
    send_message(d, "Say hi")
    d.wait_for("return [...document.querySelectorAll('.ws-chat-assistant .ws-chat-markdown')]"
               f".some(m => m.textContent.trim() === {json.dumps(STAND_IN_ANSWER)})", timeout=150)
    d.wait_for("return document.querySelector('.ws-chat-state').textContent === 'Ready'", timeout=60)


CHECKS = [check_open_project, check_composer_at_small_sizes, check_leader_turn, check_file_link, check_approve_worker, check_stop_turn,
          check_memory, check_merge_after_review, check_page_look, check_long_answer, check_real_claude_turn]
