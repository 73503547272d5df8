"""Steps shared by the terminal and settings checks and the terminal benchmark: opening a
project through the picker, keys through WebDriver actions, and reading the dock's emulator."""
import json
import os
import time

from harness import Page

CONTROL = "Control"
ENTER = "\r"

# The rows xterm.js's DOM renderer shows for the dock's shown tab.
SHOWN_ROWS = ("[...document.querySelectorAll('.ws-terminal-dock [role=tabpanel]:not([hidden]) .xterm-rows > div')]"
              ".map(r => r.textContent)")


def open_project(d, env, name="project"):
    """Opens a fresh folder through the folder picker's test answer; answers its path."""
    folder = os.path.join(env["HOME"], name)
    os.makedirs(folder, exist_ok=True)
    with open(env["MOVANE_TEST_PICK_FILE"], "w") as f:
        f.write(folder + "\n")
    try:
        Page(d).click(Page.with_text("button", "Open project folder"))
        d.wait_for("return !!document.querySelector('.ws-terminal-dock')")
    finally:
        os.remove(env["MOVANE_TEST_PICK_FILE"])
    return folder


def click_button(d, name):
    """Clicks the button whose accessible label or text is `name`."""
    Page(d).click(Page.button(name))


# WebKitWebDriver answers "unsupported operation" to key actions and element send-keys for this
# window, so keys are dispatched as the page's own events: a key-down for shortcuts, and for text the
# input event with which the emulator's hidden text area receives typing.
KEY_CODES = {"`": "Backquote", ",": "Comma", "o": "KeyO"}


def press(d, *keys):
    """Dispatches a key-down (Ctrl with one key) at the focused element, as a keyboard would."""
    key = [k for k in keys if k != CONTROL][0]
    Page(d).press(key, KEY_CODES.get(key, ""), ctrl=CONTROL in keys)


def type_text(d, text):
    """Types into the shown emulator: its text area receives the text as one input event."""
    d.js(f"""const area = document.querySelector('.ws-terminal-dock [role=tabpanel]:not([hidden]) .xterm-helper-textarea');
      area.dispatchEvent(new InputEvent('input', {{data: {json.dumps(text)}, inputType: 'insertText', bubbles: true}}));""")


def fill(d, selector, text):
    """Sets a React-controlled field's text the way typing does."""
    Page(d).fill(Page.css(selector), text)


def shown_rows(d):
    return d.js("return " + SHOWN_ROWS)


def wait_for_line(d, predicate_js, timeout=20):
    """Waits until a row of the shown emulator satisfies `line => ...`; answers the rows."""
    d.wait_for(f"return {SHOWN_ROWS}.some({predicate_js})", timeout=timeout)
    return shown_rows(d)


def run_in_shell(d, command, expect_js, timeout=20):
    """Types a command and Enter into the shown emulator and waits for a row it prints."""
    type_text(d, command + ENTER)
    return wait_for_line(d, expect_js, timeout)


def shown_tab(d):
    return d.js("const t = document.querySelector('.ws-terminal-dock [role=tab][aria-selected=true]');"
                "return t && {text: t.textContent, title: t.title};")


def wait_for_running_shell(d, timeout=30):
    d.wait_for("const t = document.querySelector('.ws-terminal-dock [role=tab][aria-selected=true]');"
               "return !!t && t.title.endsWith(' · running')", timeout=timeout)
    # The prompt: bash has drawn something on its first row.
    d.wait_for(f"return {SHOWN_ROWS}.some(r => r.trim() !== '')", timeout=timeout)
    time.sleep(0.2)


SHOWN_TERMINAL_ID = ("return document.querySelector('.ws-terminal-dock [role=tabpanel]:not([hidden]) .ws-terminal-pane')"
                     ".dataset.terminalId")


def open_new_tab(d):
    """Opens a default shell tab from the dock's tools; answers its terminal id once it runs."""
    before = d.js(SHOWN_TERMINAL_ID) if d.js("return !!document.querySelector('.ws-terminal-dock [role=tabpanel]:not([hidden])')") else None
    click_button(d, "New terminal")
    d.wait_for(f"const p = document.querySelector('.ws-terminal-dock [role=tabpanel]:not([hidden]) .ws-terminal-pane');"
               f"return !!p && p.dataset.terminalId !== {json.dumps(before)}")
    wait_for_running_shell(d)
    return d.js(SHOWN_TERMINAL_ID)


def select_tab(d, terminal_id):
    d.js(f"""[...document.querySelectorAll('.ws-terminal-dock [role=tab]')]
      .find(t => t.getAttribute('aria-controls').includes({json.dumps(terminal_id)})).click();""")
    d.wait_for(f"return document.querySelector('.ws-terminal-dock [role=tabpanel]:not([hidden]) .ws-terminal-pane')"
               f".dataset.terminalId === {json.dumps(terminal_id)}")


# In the page: types `text` into a tab's emulator (shown or not) and notes when a row of that tab's
# screen first satisfies `predicate`, both with performance.now(), in window.__timed.
TIMED_INPUT = """
const [id, text] = %s;
const pane = document.querySelector(`[data-terminal-id="${id}"]`);
const rows = pane.querySelector('.xterm-rows');
const test = %s;
window.__timed = {t0: 0, t1: null};
new MutationObserver((_, obs) => {
  if ([...rows.children].some(r => test(r.textContent))) { window.__timed.t1 = performance.now(); obs.disconnect(); }
}).observe(rows, {childList: true, subtree: true, characterData: true});
window.__timed.t0 = performance.now();
pane.querySelector('.xterm-helper-textarea')
  .dispatchEvent(new InputEvent('input', {data: text, inputType: 'insertText', bubbles: true}));
"""


def timed_input(d, terminal_id, text, predicate_js, timeout=30):
    """Types into a tab and answers the milliseconds until its screen shows a matching row."""
    d.js(TIMED_INPUT % (json.dumps([terminal_id, text]), predicate_js))
    d.wait_for("return window.__timed.t1 !== null", timeout=timeout)
    t = d.js("return window.__timed")
    return t["t1"] - t["t0"]


def type_into(d, terminal_id, text):
    d.js(f"""document.querySelector('[data-terminal-id="{terminal_id}"] .xterm-helper-textarea')
      .dispatchEvent(new InputEvent('input', {{data: {json.dumps(text)}, inputType: 'insertText', bubbles: true}}));""")


def buffer_lines(d, terminal_id):
    """Every logical line of a tab's emulator buffer (the page exposes it under WebDriver only)."""
    return d.js(f"return window.__movaneTerminalLines({json.dumps(terminal_id)})")
