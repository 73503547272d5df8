"""The terminal dock in the real window: a bash tab in the project folder, output read back from
the emulator, resizing, exit codes, live preference changes, the Kiro login tab, look and audit."""
import hashlib
import json
import os
import time

from harness import REPO, SIZES_WITH_MEDIUM, Page, axe_audit, paint, screenshots, screenshots_at, set_window_size
from steps_terminal import (CONTROL, ENTER, buffer_lines, click_button, open_new_tab, open_project, press,
                            run_in_shell, select_tab, shown_rows, shown_tab, timed_input, type_into, type_text,
                            wait_for_line, wait_for_running_shell)


def prepare(env, tmp):
    env["MOVANE_TEST_PICK_FILE"] = os.path.join(tmp, "pick")
    env["PATH"] = os.path.join(REPO, "tests", "fakes") + os.pathsep + env["PATH"]
    scenario = os.path.join(tmp, "kiro-scenario.json")
    with open(scenario, "w") as f:
        json.dump({"whoami": [{"exit": 1}], "login": [{"raw": "Open the browser to sign in to Kiro\n"}, {"sleep": 60}]}, f)
    env["FAKE_AGENT_SCENARIO"] = scenario
    env["FAKE_AGENT_LOG"] = os.path.join(tmp, "kiro.log")


def check_toggle_opens_bash_in_project(d, env):
    folder = open_project(d, env)
    assert d.js("return document.querySelector('.ws-terminal-dock').hidden") is True
    press(d, CONTROL, "`")
    wait_for_running_shell(d)
    tab = shown_tab(d)
    assert tab["title"].startswith("Bash · " + folder + " · "), tab
    rows = run_in_shell(d, "pwd", f"r => r.trim() === {json.dumps(folder)}")
    assert any(r.strip() == folder for r in rows), rows


# Where the leader page's composer controls are, and whether a click at their centre reaches them.
COMPOSER_PLACES = """
const view = document.querySelector('.ws-view').getBoundingClientRect();
const dock = document.querySelector('.ws-terminal-dock');
const dockTop = dock.hidden ? Infinity : dock.getBoundingClientRect().top;
const model = [...document.querySelectorAll('label')].find(l => l.textContent === 'Leader model');
const controls = {send: document.querySelector('button[aria-label="Send message to leader"]'),
  provider: document.querySelector('select[aria-label="Leader coding agent"]'),
  model: model && document.getElementById(model.htmlFor)};
return Object.fromEntries(Object.entries(controls).map(([name, el]) => {
  if (!el) return [name, 'missing'];
  const r = el.getBoundingClientRect();
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  const whole = r.top >= view.top && r.bottom <= view.bottom && r.bottom <= dockTop;
  return [name, whole && (hit === el || el.contains(hit)) ? 'ok' : [r.top, r.bottom, view.bottom, dockTop, hit && hit.className]];
}));
"""


def check_dock_leaves_the_leader_composer_whole(d, env):
    """The dock gives way: Send and both pickers of the leader page stay whole and clickable, also
    with a draft long enough to grow the text area to its highest."""
    page = Page(d)
    draft = "//textarea[@aria-label='Message the team leader']"
    page.fill(Page.xpath(draft), "\n".join(f"line {n}" for n in range(20)))
    for shown in (True, False):
        if not shown:
            press(d, CONTROL, "`")
            d.wait_for("return document.querySelector('.ws-terminal-dock').hidden === true")
        for w, h in SIZES_WITH_MEDIUM:
            set_window_size(d, w, h)
            paint(d)
            places = d.js(COMPOSER_PLACES)
            assert places == {"send": "ok", "provider": "ok", "model": "ok"}, (w, h, shown, places)
            dock = d.js("return document.querySelector('.ws-terminal-dock').getBoundingClientRect().height")
            assert not shown or dock >= 140, (w, h, dock)
            d.screenshot(f"leader-dock-{'open' if shown else 'closed'}-{w}x{h}.png")
    set_window_size(d, *SIZES_WITH_MEDIUM[0])
    page.fill(Page.xpath(draft), "")
    press(d, CONTROL, "`")
    wait_for_running_shell(d)


def check_output_read_back(d, env):
    rows = run_in_shell(d, "echo $((6*7))", "r => r.trim() === '42'")
    assert any(r.strip() == "42" for r in rows), rows
    assert not any("6*7" in r and r.strip().startswith("42") for r in rows), rows


def stty_size(d, marker):
    rows = run_in_shell(d, f"echo {marker} $(stty size)", f"r => /^{marker} \\d+ \\d+/.test(r.trim())")
    line = next(r.strip() for r in rows if r.strip().startswith(marker + " ") and r.split()[1:2] != ["$(stty"])
    _, lines, cols = line.split()
    return int(lines), int(cols)


def check_resize_reaches_the_shell(d, env):
    big = stty_size(d, "BIG")
    set_window_size(d, 720, 560)
    paint(d, 0.5)
    small = stty_size(d, "SMALL")
    shown = len(shown_rows(d))
    set_window_size(d, 1280, 820)
    paint(d, 0.5)
    assert small[1] < big[1], (big, small)
    assert small[0] == shown, (small, shown)


# Pointer events on the dock's separator, as the mouse sends them (its pointer id is 1).
SEPARATOR_DRAG = """
const ys = %s;
const bar = document.querySelector('[role=separator][aria-label="Terminal height"]');
const at = (type, y) => bar.dispatchEvent(new PointerEvent(type, {pointerId: 1, pointerType: 'mouse', isPrimary: true,
  button: 0, buttons: type === 'pointerup' ? 0 : 1, clientX: 200, clientY: y, bubbles: true, cancelable: true}));
at('pointerdown', ys[0]);
for (const y of ys.slice(1)) at('pointermove', y);
at('pointerup', ys[ys.length - 1]);
return JSON.parse(localStorage.getItem('tarvix-agentic.preferences.v1')).terminalHeight;
"""
DOCK_HEIGHT = "return Math.round(document.querySelector('.ws-terminal-dock').getBoundingClientRect().height)"


def check_separator_click_keeps_the_chosen_height(d, env):
    """In a 560 px window the dock shows less than the height chosen; a click on its separator
    keeps the choice, which shows again once the window is tall enough."""
    paint(d)
    top = d.js("return document.querySelector('.ws-terminal-dock').getBoundingClientRect().top")
    start = d.js(DOCK_HEIGHT)
    y = int(top) + 1
    assert d.js(SEPARATOR_DRAG % json.dumps([y, y - 30, y - (300 - start)])) == 300, start
    paint(d)
    assert d.js(DOCK_HEIGHT) == 300
    set_window_size(d, 720, 560)
    paint(d)
    shown = d.js(DOCK_HEIGHT)
    assert shown < 300, shown
    y = int(d.js("return document.querySelector('.ws-terminal-dock').getBoundingClientRect().top")) + 1
    stored = d.js(SEPARATOR_DRAG % json.dumps([y, y]))
    set_window_size(d, 1280, 820)
    paint(d)
    assert (stored, d.js(DOCK_HEIGHT)) == (300, 300), (shown, stored)
    screenshots_at(d, "terminal-dock-chosen-height", SIZES_WITH_MEDIUM)


def check_screenshots_and_audit(d, env):
    paint(d)
    screenshots(d, "terminal-dock")
    axe_audit(d, "terminal-dock", "document.querySelector('.ws-terminal-dock')")


def check_exit_code_shown(d, env):
    rows = run_in_shell(d, "exit 3", "r => r.includes('[Process exited with code 3')")
    line = next(r for r in rows if "[Process exited" in r).strip()
    assert line.startswith("[Process exited with code 3") and line.endswith("]"), line
    d.wait_for("const t = document.querySelector('.ws-terminal-dock [role=tab][aria-selected=true]');"
               "return !!t && t.textContent.endsWith('Exit 3')")
    assert shown_tab(d)["title"].endswith(" · exited")


def font_size(d):
    return d.js("const r = document.querySelector('.ws-terminal-dock [role=tabpanel]:not([hidden]) .xterm-rows');"
                "return r && getComputedStyle(r).fontSize")


def check_text_size_applies_live(d, env):
    click_button(d, "New terminal")
    wait_for_running_shell(d)
    assert font_size(d) == "12px", font_size(d)
    cols_before = d.js("return document.querySelector('.ws-terminal-dock [role=tabpanel]:not([hidden]) .xterm-rows > div').textContent.length")
    press(d, CONTROL, ",")
    d.wait_for("return !!document.querySelector('[aria-label=\"Search settings\"]')")
    click_button(d, "Terminal")
    d.js("""const label = [...document.querySelectorAll('label')].find(l => l.textContent === 'Terminal text size');
      const select = document.getElementById(label.htmlFor);
      select.value = '16';
      select.dispatchEvent(new Event('change', {bubbles: true}));""")
    d.wait_for("const r = document.querySelector('.ws-terminal-dock [role=tabpanel]:not([hidden]) .xterm-rows');"
               "return r && getComputedStyle(r).fontSize === '16px'")
    rows = run_in_shell(d, "echo $((2+3))", "r => r.trim() === '5'")
    assert rows


def check_connect_kiro_opens_login_tab(d, env):
    click_button(d, "AI accounts")
    d.wait_for("return [...document.querySelectorAll('button')].some(b => b.textContent === 'Connect Kiro')")
    d.wait_for("return document.body.textContent.includes('CLI: ')")
    click_button(d, "Connect Kiro")
    d.wait_for("const t = document.querySelector('.ws-terminal-dock [role=tab][aria-selected=true]');"
               "return !!t && t.textContent.startsWith('Kiro login')")
    wait_for_line(d, "r => r.includes('Open the browser to sign in to Kiro')")
    with open(env["FAKE_AGENT_LOG"] + ".args") as f:
        assert json.load(f) == ["login"]
    d.wait_for("return document.body.textContent.includes('Choose your sign-in method in the Kiro login terminal')")


def check_flood_finishes_and_another_tab_answers(d, env):
    flood = open_new_tab(d)
    other = open_new_tab(d)
    type_into(d, flood, "head -c 30000000 /dev/urandom | base64; echo DONE" + ENTER)
    wait_for_flood = f"const l = window.__movaneTerminalLines({json.dumps(flood)}); return l.length > 200"
    d.wait_for(wait_for_flood, timeout=60)
    # Measured in the page from the keystroke, so a slow WebDriver round trip does not count.
    ms = timed_input(d, other, "echo hi" + ENTER, "r => r.trim() === 'hi'")
    tail = d.js(f"return window.__movaneTerminalLines({json.dumps(flood)}).slice(-60)")
    assert not any(l.strip() == "DONE" for l in tail), "the flood ended before the second tab was tried"
    assert ms < 1000, f"echo hi took {ms:.0f} ms behind the other tab's flood"
    select_tab(d, flood)
    wait_for_line(d, "r => r.trim() === 'DONE'", timeout=480)


def page_process_environments(home):
    """The environments of the WebKitWebProcess processes of this check's own window."""
    found = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/comm") as f:
                if not f.read().startswith("WebKitWebProces"):
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                entries = f.read().decode(errors="replace").split("\0")
        except OSError:
            continue
        environment = dict(e.split("=", 1) for e in entries if "=" in e)
        if environment.get("HOME") == home:
            found.append(environment)
    return found


def check_page_engine_collects_in_short_cycles(d, env):
    # Without it a flood's garbage grows the web process by hundreds of MB between collections.
    environments = page_process_environments(env["HOME"])
    assert environments, "no web process of this window found"
    assert all(e.get("JSC_gcMaxHeapSize") == "67108864" for e in environments), \
        [e.get("JSC_gcMaxHeapSize") for e in environments]


def check_ctrl_c_stops_a_flood_at_once(d, env):
    tab = open_new_tab(d)
    run_in_shell(d, "PS1='READY$ '", "r => r.trimEnd() === 'READY$'")
    type_into(d, tab, "yes" + ENTER)
    d.wait_for("return " + "[...document.querySelectorAll('.ws-terminal-dock [role=tabpanel]:not([hidden]) .xterm-rows > div')]"
               ".filter(r => r.textContent.trim() === 'y').length > 5", timeout=30)
    d.wait_for("return [...document.querySelectorAll('.ws-terminal-dock [role=tabpanel]:not([hidden]) .xterm-rows > div')]"
               ".every(r => r.textContent.trimEnd() !== 'READY$')", timeout=30)
    ms = timed_input(d, tab, "\x03", "r => r.trimEnd() === 'READY$'")
    assert ms < 2000, f"the prompt came back {ms:.0f} ms after Ctrl+C"


def check_cat_keeps_every_byte(d, env):
    # 5 MB of four-byte characters two cells wide fit the largest scrollback (20,000 lines).
    press(d, CONTROL, ",")
    d.wait_for("return !!document.querySelector('[aria-label=\"Search settings\"]')")
    click_button(d, "Terminal")
    for name, value in (("Scrollback history", "20000"), ("Terminal text size", "11")):
        d.js(f"""const label = [...document.querySelectorAll('label')].find(l => l.textContent === {json.dumps(name)});
          const select = document.getElementById(label.htmlFor);
          select.value = {json.dumps(value)};
          select.dispatchEvent(new Event('change', {{bubbles: true}}));""")
    set_window_size(d, 1600, 1000)
    paint(d, 0.5)
    tab = open_new_tab(d)
    chars = [chr(0x20000 + (i * 7919) % 0xA6DF) for i in range(1_250_000)]
    lines = ["".join(chars[i:i + 2000]) for i in range(0, len(chars), 2000)]
    content = ("\n".join(lines) + "\n").encode()
    path = os.path.join(env["HOME"], "five-mb.txt")
    with open(path, "wb") as f:
        f.write(content)
    assert len(content) >= 5_000_000
    type_into(d, tab, f"echo BEGIN; cat {path}; echo END" + ENTER)
    d.wait_for(f"return window.__movaneTerminalLines({json.dumps(tab)}).some(l => l === 'END')", timeout=240)
    shown = d.async_js(f"""const lines = window.__movaneTerminalLines({json.dumps(tab)});
      const body = lines.slice(lines.indexOf('BEGIN') + 1, lines.indexOf('END'));
      const bytes = new TextEncoder().encode(body.join('\\n') + '\\n');
      const digest = await crypto.subtle.digest('SHA-256', bytes);
      // Lines that differ from the file's shape, to tell lost bytes from a reflowed screen.
      const odd = body.map((l, i) => [i, [...l].length]).filter(x => x[1] !== 2000).slice(0, 5);
      return {{odd, lines: body.length, sha: [...new Uint8Array(digest)].map(b => b.toString(16).padStart(2, '0')).join('')}};""")
    set_window_size(d, 1280, 820)
    assert shown.get("lines") == len(lines), shown
    assert shown["sha"] == hashlib.sha256(content).hexdigest(), ("the emulator's buffer differs from the file", shown)


def check_character_split_between_reads_is_shown(d, env):
    # Two reads of the pty, so two data events: the first ends inside U+20000 (F0 A0 80 80),
    # the second inside the dash (E2 80 94).
    command = r"printf 'SPLIT \360\240\200'; sleep 0.5; printf '\200 \342\200'; sleep 0.5; printf '\224 END\n'"
    rows = run_in_shell(d, command, "r => r.trim().startsWith('SPLIT') && r.includes('END')")
    shown = next(r.strip() for r in rows if r.strip().startswith("SPLIT") and r.strip().endswith("END"))
    assert shown == "SPLIT \U00020000 \u2014 END", shown


def check_hidden_tab_parses_without_rendering(d, env):
    hidden = open_new_tab(d)
    shown = open_new_tab(d)
    d.js(f"""window.__hiddenRowChanges = 0;
      new MutationObserver(m => {{ window.__hiddenRowChanges += m.length; }})
        .observe(document.querySelector('[data-terminal-id={json.dumps(hidden)}] .xterm-rows'),
                 {{childList: true, subtree: true, characterData: true}});""")
    type_into(d, hidden, "seq 1 5000 | sed 's/^/hidden line /'; echo HIDDEN_DONE" + ENTER)
    d.wait_for(f"return window.__movaneTerminalLines({json.dumps(hidden)}).includes('HIDDEN_DONE')", timeout=60)
    assert d.js("return window.__hiddenRowChanges") == 0, "a hidden tab's rows were rendered while it scrolled"
    select_tab(d, hidden)
    rows = wait_for_line(d, "r => r.trim() === 'HIDDEN_DONE'")
    assert any(r.strip() == "hidden line 5000" for r in rows), rows
    # Its scroll bar followed the output while hidden (brought up to date once a frame): at the end.
    d.wait_for(f"""const bar = document.querySelector('[data-terminal-id={json.dumps(hidden)}] .scrollbar.vertical');
      const slider = bar && bar.querySelector('.slider');
      return !!slider && slider.offsetHeight > 0 && slider.offsetHeight < bar.clientHeight / 2
        && Math.abs(slider.offsetTop + slider.offsetHeight - bar.clientHeight) <= 1""")
    select_tab(d, shown)


SELECTION_BOXES = ("return document.querySelectorAll("
                   "'.ws-terminal-dock [role=tabpanel]:not([hidden]) .xterm-selection > div').length")


def check_selection_follows_output(d, env):
    type_text(d, "sleep 2; seq 1 300; echo SEQ_DONE" + ENTER)
    page = Page(d)
    page.right_click(Page.css(".ws-terminal-dock [role=tabpanel]:not([hidden]) .ws-terminal-pane"))
    page.click(Page.with_text("[role=menu] [role=menuitem]", "Select all"))
    d.wait_for(SELECTION_BOXES + " > 0")
    wait_for_line(d, "r => r.trim() === 'SEQ_DONE'")
    paint(d)
    assert d.js(SELECTION_BOXES) > 0, "the selection was lost from the screen once output scrolled"
    type_text(d, "echo CLEARED" + ENTER)  # typing clears the selection
    d.wait_for(SELECTION_BOXES + " === 0")
    wait_for_line(d, "r => r.trim() === 'CLEARED'")


CHECKS = [
    check_toggle_opens_bash_in_project, check_dock_leaves_the_leader_composer_whole, check_output_read_back, check_resize_reaches_the_shell,
    check_separator_click_keeps_the_chosen_height,
    check_screenshots_and_audit, check_exit_code_shown, check_text_size_applies_live,
    check_connect_kiro_opens_login_tab, check_flood_finishes_and_another_tab_answers,
    check_page_engine_collects_in_short_cycles, check_ctrl_c_stops_a_flood_at_once,
    check_character_split_between_reads_is_shown, check_hidden_tab_parses_without_rendering,
    check_selection_follows_output, check_cat_keeps_every_byte,
]
