"""The settings page in the real window: opened by its key, searched, its look at both sizes and
its accessibility audit."""
import os

from harness import axe_audit, paint, screenshots
from steps_terminal import CONTROL, click_button, fill, open_project, press


def prepare(env, tmp):
    env["MOVANE_TEST_PICK_FILE"] = os.path.join(tmp, "pick")


def check_opens_with_search_focused(d, env):
    open_project(d, env)
    press(d, CONTROL, ",")
    d.wait_for("return document.activeElement && document.activeElement.getAttribute('aria-label') === 'Search settings'")
    assert d.js("return document.querySelector('.ws-settings-nav [aria-current=page]').textContent") == "Session defaults"


def check_search_by_typing(d, env):
    fill(d, "[aria-label='Search settings']", "refresh")
    d.wait_for("return document.querySelectorAll('.ws-settings-row').length === 3")
    labels = d.js("return [...document.querySelectorAll('.ws-settings-row .ws-settings-label')].map(l => l.textContent)")
    assert labels == ["Automatic usage checks", "Refresh interval", "Refresh when returning to the app"], labels
    click_button(d, "Terminal")
    d.wait_for("return document.querySelectorAll('.ws-settings-row').length === 3")


def check_screenshots_and_audit(d, env):
    click_button(d, "Session defaults")
    paint(d)
    screenshots(d, "settings-page")
    axe_audit(d, "settings-page", "document.querySelector('.ws-settings')")
    click_button(d, "AI accounts")
    d.wait_for("return !document.body.textContent.includes('Checking Kiro CLI…')")
    paint(d)
    screenshots(d, "settings-accounts")
    axe_audit(d, "settings-accounts", "document.querySelector('.ws-settings')")


CHECKS = [check_opens_with_search_focused, check_search_by_typing, check_screenshots_and_audit]
