"""The frameless window under a real window manager (openbox on a display of its own), driven
by real X pointer events from xdotool: resizing at every edge and corner, moving by the title,
double-clicking the title to maximize and back, the title bar's buttons and menu, a usage
summary copied through the indicator's menu and pasted back, and the system's reduced-motion
setting."""
import json
import os
import time

import checks_usage
from harness import POST, start_window_manager, window_geometry, x_window_id, x_windows, xdotool

TITLE = "Open a project — Movane"
HOME = (100, 60)
SIZE = (1280, 820)
state = {}


def prepare(env, tmp):
    start_window_manager(env)
    checks_usage.prepare(env, tmp)  # Kiro's numbers, for copying a usage summary
    # The system's reduced-motion setting, as GTK reads it.
    os.makedirs(os.path.join(env["XDG_CONFIG_HOME"], "gtk-4.0"), exist_ok=True)
    with open(os.path.join(env["XDG_CONFIG_HOME"], "gtk-4.0", "settings.ini"), "w") as f:
        f.write("[Settings]\ngtk-enable-animations=false\n")


def wait_geometry(env, want, timeout=8, slack=2):
    """Waits until the window's (x, y, width, height) is within `slack` pixels of `want`."""
    end = time.time() + timeout
    got = None
    while time.time() < end:
        got = window_geometry(env, state["wid"])
        if all(abs(a - b) <= slack for a, b in zip(got, want)):
            return got
        time.sleep(0.1)
    raise AssertionError(f"window geometry {got}, wanted {want}")


def place(env):
    """Puts the window back at its home position and size."""
    if maximized(env):
        toggle = POST + "return await post('movaneWindow', {op: 'toggleMaximize'});"
        state["d"].async_js(toggle)
        state["d"].wait_for("return !document.querySelector('[aria-label=\"Restore window\"]')")
    xdotool(env, "windowsize", state["wid"], *SIZE)
    xdotool(env, "windowmove", state["wid"], *HOME)
    wait_geometry(env, (*HOME, *SIZE))
    state["d"].wait_for(f"return window.innerWidth === {SIZE[0]} && window.innerHeight === {SIZE[1]}")
    time.sleep(0.5)  # GTK learns the window's new place from the server a moment later


def maximized(env):
    reply = state["d"].async_js(POST + "return await post('movaneWindow', {op: 'isMaximized'});")
    return reply == {"ok": "true"}


def center_of(d, css):
    """The screen point at the middle of the element (the page fills the frameless window)."""
    x, y, w, h = window_geometry(state["env"], state["wid"])
    r = d.js(f"const r = document.querySelector({json.dumps(css)}).getBoundingClientRect();"
             "return [r.left + r.width / 2, r.top + r.height / 2];")
    return x + int(r[0]), y + int(r[1])


def drag(env, start, delta, steps=6):
    """Presses the left button at `start`, moves by `delta` in steps, and releases it."""
    xdotool(env, "mousemove", *start)
    time.sleep(0.1)
    presses = state["d"].js("return window.__presses")
    xdotool(env, "mousedown", 1)
    # The page has seen the press; give it a moment to hand it to the window system.
    state["d"].wait_for(f"return window.__presses > {presses}")
    time.sleep(0.4)
    for i in range(1, steps + 1):
        xdotool(env, "mousemove", start[0] + delta[0] * i // steps, start[1] + delta[1] * i // steps)
        time.sleep(0.05)
    time.sleep(0.2)
    xdotool(env, "mouseup", 1)


def check_window_is_managed(d, env):
    d.wait_for("return !!document.querySelector('.ws-titlebar')")
    end = time.time() + 10
    while time.time() < end and not x_window_id(env["DISPLAY"], TITLE):
        time.sleep(0.1)
    wid = x_window_id(env["DISPLAY"], TITLE)
    assert wid, x_windows(env["DISPLAY"])
    state.update(wid=wid, d=d, env=env)
    d.js("window.__presses = 0; document.addEventListener('mousedown', () => window.__presses++, true);")
    place(env)


def check_resize_zones_and_cursors(d, env):
    zones = d.js("return [...document.querySelectorAll('.ws-resize-zone')].map(z => {"
                 " const r = z.getBoundingClientRect(), s = getComputedStyle(z);"
                 " return [z.dataset.edge, s.cursor, r.left, r.top, r.width, r.height]; })")
    w, h = SIZE
    want = {"n": (10, 0, w - 20, 5), "s": (10, h - 5, w - 20, 5), "e": (w - 5, 10, 5, h - 20),
            "w": (0, 10, 5, h - 20), "ne": (w - 10, 0, 10, 10), "nw": (0, 0, 10, 10),
            "se": (w - 10, h - 10, 10, 10), "sw": (0, h - 10, 10, 10)}
    assert {z[0] for z in zones} == set(want), zones
    for edge, cursor, *rect in zones:
        assert cursor == f"{edge}-resize", (edge, cursor)
        assert tuple(round(v) for v in rect) == want[edge], (edge, rect)


# (edge, page point as fractions of the size plus pixels, pointer move, geometry change dx dy dw dh)
RESIZES = [
    ("e", (1, -2, 0.5, 0), (150, 0), (0, 0, 150, 0)),
    ("w", (0, 1, 0.5, 0), (-100, 0), (-100, 0, 100, 0)),
    ("s", (0.5, 0, 1, -2), (0, 80), (0, 0, 0, 80)),
    ("n", (0.5, 0, 0, 1), (0, -40), (0, -40, 0, 40)),
    ("se", (1, -3, 1, -3), (80, 60), (0, 0, 80, 60)),
    ("nw", (0, 2, 0, 2), (-50, -40), (-50, -40, 50, 40)),
]


def check_resize_at_edges_and_corners(d, env):
    for edge, (fx, px, fy, py), delta, change in RESIZES:
        place(env)
        x, y, w, h = window_geometry(env, state["wid"])
        start = (x + int(w * fx) + px, y + int(h * fy) + py)
        drag(env, start, delta)
        want = (x + change[0], y + change[1], w + change[2], h + change[3])
        try:
            wait_geometry(env, want)
        except AssertionError as e:
            raise AssertionError(f"edge {edge}: {e}") from None
    place(env)


def check_drag_title_moves(d, env):
    place(env)
    drag(env, center_of(d, ".ws-titlebar-title"), (60, 40))
    wait_geometry(env, (HOME[0] + 60, HOME[1] + 40, *SIZE))
    place(env)


def check_double_click_title_maximizes_and_restores(d, env):
    place(env)
    point = center_of(d, ".ws-titlebar-title")
    xdotool(env, "mousemove", *point)
    time.sleep(0.1)
    xdotool(env, "click", "--repeat", 2, "--delay", 120, 1)
    wait_geometry(env, (0, 0, 1600, 1000))
    d.wait_for("return !!document.querySelector('[aria-label=\"Restore window\"]')")
    assert maximized(env)
    assert d.js("return document.querySelectorAll('.ws-resize-zone').length") == 0
    # Maximized, the very edge is the page itself: a drag there resizes nothing.
    drag(env, (1600 - 2, 500), (-200, 0))
    time.sleep(0.5)
    wait_geometry(env, (0, 0, 1600, 1000))
    xdotool(env, "mousemove", *center_of(d, ".ws-titlebar-title"))
    time.sleep(0.1)
    xdotool(env, "click", "--repeat", 2, "--delay", 120, 1)
    wait_geometry(env, (*HOME, *SIZE))
    d.wait_for("return document.querySelectorAll('.ws-resize-zone').length === 8")
    assert not maximized(env)


def check_title_bar_buttons_and_menu_take_real_clicks(d, env):
    place(env)
    xdotool(env, "mousemove", *center_of(d, "[aria-label='Maximize window']"))
    time.sleep(0.1)
    xdotool(env, "click", 1)
    wait_geometry(env, (0, 0, 1600, 1000))
    d.wait_for("return !!document.querySelector('[aria-label=\"Restore window\"]')")
    xdotool(env, "mousemove", *center_of(d, "[aria-label='Restore window']"))
    time.sleep(0.1)
    xdotool(env, "click", 1)
    wait_geometry(env, (*HOME, *SIZE))
    xdotool(env, "mousemove", *center_of(d, "[aria-label='File']"))
    time.sleep(0.1)
    xdotool(env, "click", 1)
    d.wait_for("return !!document.querySelector('[role=group][aria-label=\"File actions\"]')")
    wait_geometry(env, (*HOME, *SIZE))  # a click on the menu moved nothing
    xdotool(env, "key", "Escape")
    d.wait_for("return !document.querySelector('[role=group][aria-label=\"File actions\"]')")


def check_system_reduced_motion_calms_buttons_only(d, env):
    assert d.js("return matchMedia('(prefers-reduced-motion: reduce)').matches"), "the GTK setting did not reach the page"
    assert d.js("return document.documentElement.dataset.reducedMotion") == "false"
    d.js("document.body.insertAdjacentHTML('beforeend', '<span class=\"spin\" id=\"e2e-spinner\"></span>')")
    try:
        style = d.js("const b = getComputedStyle(document.querySelector('.ws-button'));"
                     "const s = getComputedStyle(document.getElementById('e2e-spinner'));"
                     "return [b.transitionDuration, s.animationName, s.animationDuration];")
        assert style == ["0s", "spin", "1s"], style
    finally:
        d.js("document.getElementById('e2e-spinner').remove()")


def check_usage_summary_copied_by_real_clicks(d, env):
    place(env)
    d.wait_for(f"return {checks_usage.indicator('Kiro')}?.textContent.includes('24% mo')", timeout=30)
    d.js(f"{checks_usage.indicator('Kiro')}.querySelector('.usage-trigger').id = 'e2e-kiro'")
    xdotool(env, "mousemove", *center_of(d, "#e2e-kiro"))
    time.sleep(0.1)
    xdotool(env, "click", 3)
    d.wait_for(f"return !!document.querySelector({json.dumps(checks_usage.MENU)})")
    d.js(f"[...document.querySelectorAll({json.dumps(checks_usage.MENU + ' [role=menuitem]')})]"
         ".find(e => e.textContent.trim() === 'Copy usage summary').id = 'e2e-copy'")
    xdotool(env, "mousemove", *center_of(d, "#e2e-copy"))
    time.sleep(0.1)
    xdotool(env, "click", 1)
    d.wait_for("return document.querySelector('.usage-popover .usage-message')?.textContent === 'Usage summary copied.'")
    # Pasted back with the keyboard, the clipboard holds the summary's lines.
    d.js("document.body.insertAdjacentHTML('beforeend', '<textarea id=\"e2e-paste\"></textarea>');"
         "document.getElementById('e2e-paste').focus();")
    xdotool(env, "key", "ctrl+v")
    d.wait_for("return document.getElementById('e2e-paste').value !== ''")
    lines = d.js("const t = document.getElementById('e2e-paste'); const v = t.value; t.remove(); return v.split('\\n');")
    assert lines[:4] == ["Kiro (KIRO PRO) usage", "12 of 50 monthly credits used", "Monthly credits reset: 2031-08-01",
                         lines[3]] and lines[3].startswith("Last checked: 20"), lines


CHECKS = [check_window_is_managed, check_resize_zones_and_cursors, check_resize_at_edges_and_corners,
          check_drag_title_moves, check_double_click_title_maximizes_and_restores,
          check_title_bar_buttons_and_menu_take_real_clicks, check_usage_summary_copied_by_real_clicks,
          check_system_reduced_motion_calms_buttons_only]
