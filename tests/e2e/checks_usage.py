"""The status bar's usage indicators in the real window: a right-click opens the indicator's own
menu (not the page's), its items and disabled rules, and what each item does; Kiro's numbers
come from the fake Kiro program."""
import json
import os

from harness import SIZES_WITH_MEDIUM, Page, axe_audit, fake_agent_on_path, paint, screenshots_at, set_window_size

USAGE = {"success": True, "data": {
    "usageBreakdowns": [{"resourceType": "CREDIT", "used": 12, "limit": 50, "hasLimit": True}],
    "billingCycleReset": "2031-08-01", "planName": "KIRO PRO", "overagesEnabled": False}}
MENU = "[role=menu][aria-label='Workspace actions']"
state = {}


def prepare(env, tmp):
    state["log"] = fake_agent_on_path(
        env, tmp, "kiro-cli",
        {"acp": [{"await": "initialize"}, {"send": {"id": 1, "result": {"protocolVersion": 1}}},
                 {"await": "_kiro/account/getUsage"}, {"send": {"id": 2, "result": USAGE}}]}, "kiro.log")


def usage_requests():
    try:
        with open(state["log"]) as f:
            return f.read().count("_kiro/account/getUsage")
    except FileNotFoundError:
        return 0


def indicator(name):
    return (f"[...document.querySelectorAll('.usage-indicator')]"
            f".find(i => i.querySelector('.usage-trigger span')?.textContent === {json.dumps(name)})")


def right_click(d, name):
    # The menu closes on the window's resize and blur, which can reach the page late after the
    # checks resized the window: a menu closed that way is opened again, a few times at most.
    for attempt in range(3):
        Page(d).right_click(f"{indicator(name)}.querySelector('.usage-trigger')")
        try:
            d.wait_for(f"return !!document.querySelector({json.dumps(MENU)})", timeout=5 if attempt < 2 else 20)
            return
        except AssertionError:
            if attempt == 2:
                raise


def menu_items(d):
    return d.js(f"return [...document.querySelectorAll({json.dumps(MENU + ' > *')})].map(e =>"
                " e.getAttribute('role') === 'separator' ? '-' :"
                " (e.getAttribute('aria-disabled') === 'true' ? '(off) ' : '') + e.textContent.trim())")


def choose(d, label):
    Page(d).click(Page.with_text(MENU + " [role=menuitem]", label))
    d.wait_for(f"return !document.querySelector({json.dumps(MENU)})")


def popover_open(d, name):
    return d.js(f"return !!document.querySelector('[role=dialog][aria-label={json.dumps(name + ' plan usage')}]')")


def close_popover(d):
    d.js("document.body.dispatchEvent(new PointerEvent('pointerdown', {bubbles: true}));")
    d.wait_for("return !document.querySelector('.usage-popover')")


def check_kiro_numbers_arrive(d, env):
    d.wait_for(f"return {indicator('Kiro')}?.querySelector('.usage-trigger').textContent.includes('24% mo')", timeout=30)


def check_menu_of_an_indicator_with_numbers(d, env):
    right_click(d, "Kiro")
    # The indicator's own menu, not the page's: nothing of the status bar's items.
    assert menu_items(d) == ["Show Kiro usage details", "Refresh Kiro usage", "-", "Copy usage summary"], menu_items(d)
    d.js("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
    # A resize closes the menu, so it is opened again at each size.
    for w, h in SIZES_WITH_MEDIUM:
        set_window_size(d, w, h)
        paint(d, 0.6)  # the resize that closes menus has been seen
        right_click(d, "Kiro")
        paint(d)
        d.screenshot(f"usage-menu-{w}x{h}.png")
        assert d.js(f"return !!document.querySelector({json.dumps(MENU)})"), f"the menu closed at {w}x{h}"
        d.js("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
        d.wait_for(f"return !document.querySelector({json.dumps(MENU)})")
    set_window_size(d, *SIZES_WITH_MEDIUM[0])
    right_click(d, "Kiro")
    choose(d, "Show Kiro usage details")
    d.wait_for("return !!document.querySelector('[role=dialog][aria-label=\"Kiro plan usage\"]')")
    close_popover(d)


def check_refresh_opens_the_popover_and_forces_a_check(d, env):
    before = usage_requests()
    right_click(d, "Kiro")
    choose(d, "Refresh Kiro usage")
    assert popover_open(d, "Kiro")
    d.wait_for(f"return {indicator('Kiro')}.querySelector('.usage-popover button').textContent.trim() === 'Refresh'",
               timeout=30)
    # Within the backend's 30-second cache only a forced check runs the program again.
    assert usage_requests() == before + 1, (before, usage_requests())
    close_popover(d)


def check_copy_summary_opens_the_popover_with_its_message(d, env):
    right_click(d, "Kiro")
    choose(d, "Copy usage summary")
    d.wait_for("return !!document.querySelector('.usage-popover .usage-message')")
    message = d.js("return document.querySelector('.usage-popover .usage-message').textContent")
    assert message in ("Usage summary copied.", "Could not access the clipboard. Try again."), message
    paint(d)
    screenshots_at(d, "usage-copied", SIZES_WITH_MEDIUM)
    axe_audit(d, "usage-copied", "document.querySelector('.usage-popover')")
    close_popover(d)


def check_menu_without_numbers(d, env):
    d.wait_for(f"return !!{indicator('Codex')}")
    right_click(d, "Codex")
    items = menu_items(d)
    assert items == ["Show Codex usage details", "Refresh Codex usage", "-", "(off) Copy usage summary"], items
    d.js("document.body.dispatchEvent(new KeyboardEvent('keydown', {key: 'Escape', bubbles: true}));")
    d.wait_for(f"return !document.querySelector({json.dumps(MENU)})")


def check_right_click_in_the_popover_is_not_the_indicator_menu(d, env):
    d.js(f"{indicator('Kiro')}.querySelector('.usage-trigger').click()")
    try:
        d.wait_for("return !!document.querySelector('.usage-popover')", timeout=5)
    except AssertionError:
        raise AssertionError(d.js(f"return [{indicator('Kiro')}?.outerHTML.slice(0, 300), document.querySelector('[role=menu]')?.outerHTML.slice(0, 200)]"))
    d.js("const el = document.querySelector('.usage-popover footer'); const r = el.getBoundingClientRect();"
         "el.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,"
         " clientX: r.left + 2, clientY: r.top + 2}));")
    paint(d)
    assert not d.js(f"return [...document.querySelectorAll({json.dumps(MENU + ' [role=menuitem]')})]"
                    ".some(e => e.textContent.includes('usage details'))")
    close_popover(d)


CHECKS = [check_kiro_numbers_arrive, check_menu_of_an_indicator_with_numbers,
          check_refresh_opens_the_popover_and_forces_a_check, check_copy_summary_opens_the_popover_with_its_message,
          check_menu_without_numbers, check_right_click_in_the_popover_is_not_the_indicator_menu]
