"""The settings page in the real window: opened by its key, searched, its look at both sizes and
its accessibility audit."""
import os

from harness import SIZES_WITH_MEDIUM, axe_audit, paint, screenshots, screenshots_at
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


def check_updates_row_label_is_tied_to_its_button(d, env):
    click_button(d, "App updates")
    d.wait_for("return !!document.querySelector('[data-setting=checkUpdates] button')")
    tied = d.js("""const row = document.querySelector('[data-setting=checkUpdates]');
      const label = row.querySelector('label'), button = row.querySelector('button');
      return [label?.textContent, label?.control === button, button.textContent.trim()];""")
    assert tied == ["Movane updates", True, "Check for updates"], tied
    # A click on the label is a click on the button: the update dialog opens.
    d.js("document.querySelector('[data-setting=checkUpdates] label').click()")
    d.wait_for("return !!document.querySelector('dialog[open] [aria-label=\"Close update dialog\"]')")
    d.js("document.querySelector('[aria-label=\"Close update dialog\"]').click()")
    d.wait_for("return !document.querySelector('dialog[open]')")
    paint(d)
    screenshots_at(d, "settings-updates", SIZES_WITH_MEDIUM)
    axe_audit(d, "settings-updates", "document.querySelector('.ws-settings')")


def check_reduce_motion_preference_stops_every_motion(d, env):
    d.js("document.body.insertAdjacentHTML('beforeend', '<span class=\"spin\" id=\"e2e-spinner\"></span>')")
    motion = ("const b = getComputedStyle(document.querySelector('.ws-button'));"
              "const s = getComputedStyle(document.getElementById('e2e-spinner'));"
              "return [b.transitionDuration, s.animationName];")
    try:
        assert not d.js("return matchMedia('(prefers-reduced-motion: reduce)').matches")
        assert d.js(motion) == ["0.09s", "spin"], d.js(motion)
        click_button(d, "Workspace")
        switch = "[data-setting=reduceMotion] input"
        d.wait_for(f"return !!document.querySelector('{switch}')")
        d.js(f"document.querySelector('{switch}').click()")
        d.wait_for("return document.documentElement.dataset.reducedMotion === 'true'")
        assert d.js(motion) == ["0s", "none"], d.js(motion)
        d.js(f"document.querySelector('{switch}').click()")
        d.wait_for("return document.documentElement.dataset.reducedMotion === 'false'")
        assert d.js(motion) == ["0.09s", "spin"], d.js(motion)
    finally:
        d.js("document.getElementById('e2e-spinner')?.remove()")


CHECKS = [check_opens_with_search_focused, check_search_by_typing, check_screenshots_and_audit,
          check_updates_row_label_is_tied_to_its_button, check_reduce_motion_preference_stops_every_motion]
