"""The terminal dock in the real window: a bash tab in the project folder, output read back from
the emulator, resizing, exit codes, live preference changes, the Kiro login tab, look and audit."""
import json
import os
import time

from harness import REPO, axe_audit, paint, screenshots, set_window_size
from steps_terminal import (CONTROL, click_button, open_project, press, run_in_shell, shown_rows, shown_tab,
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


CHECKS = [
    check_toggle_opens_bash_in_project, check_output_read_back, check_resize_reaches_the_shell,
    check_screenshots_and_audit, check_exit_code_shown, check_text_size_applies_live,
    check_connect_kiro_opens_login_tab,
]
