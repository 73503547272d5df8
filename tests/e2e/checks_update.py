"""Self-update in the real window: a copy of the app in a temporary folder, a release made by
scripts/release and served over loopback HTTPS, found, verified, installed and restarted into."""
import atexit
import base64
import json
import os
import shutil
import signal
import subprocess
import threading
import time

from harness import BINARY, POST, REPO, Page, axe_audit, screenshots, window_pid, x_windows

CA = os.path.join(REPO, "tests", "fixtures", "usage")
NOTES = "## What changed\n\n- Faster start-up\n- See [the parser](src/parser.rs)\n"
state = {}


def start_feed_server(tmp):
    routes = os.path.join(tmp, "routes.json")
    with open(routes, "w") as f:
        f.write("{}")
    server = subprocess.Popen(
        ["python3", os.path.join(REPO, "tests", "fixtures", "updater", "feed_server.py"),
         "--cert", os.path.join(CA, "server.pem"), "--key", os.path.join(CA, "server.key"),
         "--routes", routes, "--log", os.path.join(tmp, "feed.log")],
        stdout=subprocess.PIPE, text=True)
    atexit.register(lambda: (server.kill(), server.wait()))
    line = server.stdout.readline()
    assert line.startswith("PORT "), line
    return server, routes, int(line.split()[1])


def prepare(env, tmp):
    # The installed app: a copy whose file the update replaces.
    app = os.path.join(tmp, "app", "movane")
    os.makedirs(os.path.dirname(app))
    shutil.copy2(BINARY, app)
    orig = os.path.join(tmp, "orig", "movane")
    os.makedirs(os.path.dirname(orig))
    shutil.copy2(BINARY, orig)
    env["MOVANE_E2E_BINARY"] = app

    # The new release: records that it was started, then brings the window back.
    marker = os.path.join(tmp, "started-by-update")
    new = os.path.join(tmp, "new-movane")
    with open(new, "w") as f:
        f.write(f'#!/bin/sh\necho "$$" > "{marker}"\nexec "{orig}" "$@"\n')
        # Bulk that does not compress, so that the download shows its progress for a while.
        f.write("".join("# " + base64.b64encode(os.urandom(600)).decode() + "\n" for _ in range(500)))
    os.chmod(new, 0o755)

    server, routes, port = start_feed_server(tmp)
    keys = os.path.join(tmp, "keys")
    os.makedirs(keys)
    subprocess.run(["minisign", "-G", "-W", "-p", f"{keys}/test.pub", "-s", f"{keys}/test.key"], check=True,
                   stdout=subprocess.DEVNULL)
    notes = os.path.join(tmp, "notes.md")
    with open(notes, "w") as f:
        f.write(NOTES)
    out = os.path.join(tmp, "release")
    subprocess.run([os.path.join(REPO, "scripts", "release"), "--host", f"127.0.0.1:{port}",
                    "--secret-key", f"{keys}/test.key", "--public-key", f"{keys}/test.pub", "--out", out,
                    "--notes", notes, "--executable", new, "--version", "0.2.0"], check=True,
                   stdout=subprocess.DEVNULL)
    with open(routes, "w") as f:
        json.dump({"/agentic/latest.json": {"file": f"{out}/latest.json"},
                   "/agentic/movane-0.2.0-linux-x86_64.tar.gz": {"file": f"{out}/movane-0.2.0-linux-x86_64.tar.gz",
                                                                  "hold": os.path.join(tmp, "release-download")}}, f)

    with open(f"{keys}/test.pub", "rb") as f:
        env["MOVANE_TEST_UPDATE_PUBKEY"] = base64.b64encode(f.read()).decode()
    env["MOVANE_TEST_UPDATE_FEED"] = f"https://127.0.0.1:{port}/agentic/latest.json"
    env["MOVANE_TEST_UPDATE_CA"] = os.path.join(CA, "test-ca.pem")
    env["NO_PROXY"] = env["no_proxy"] = "127.0.0.1"
    state.update(app=app, marker=marker, tmp=tmp)


MENU_ITEM = "button, [role=menuitem]"


def stopped(pid):
    """Gone, or a process that will never run again: dead and not yet reaped, or SIGKILL pending."""
    try:
        with open(f"/proc/{pid}/status") as f:
            fields = dict(line.split(":", 1) for line in f if ":" in line)
    except (FileNotFoundError, ProcessLookupError):
        return True
    if fields["State"].split()[0] in ("Z", "X"):
        return True
    sigkill = 1 << (signal.SIGKILL - 1)
    return any(int(fields[name], 16) & sigkill for name in ("SigPnd", "ShdPnd"))


def open_from_menu(d):
    page = Page(d)
    page.click(Page.css('[aria-label="Application menu"]'))
    page.click(Page.with_text(MENU_ITEM, "Check for updates…", enabled=True))
    d.wait_for("return !!document.querySelector('dialog[open]')")


def check_dialog_shows_the_release(d, env):
    open_from_menu(d)
    d.wait_for("return document.querySelector('dialog[open]').textContent.includes('Movane 0.2.0 is available')",
               timeout=30)
    text = d.js("return document.querySelector('dialog[open]').textContent")
    for part in ("Movane updates", "You have version 0.1.1.", "What’s new", "Faster start-up",
                 "Installing stops running agents and terminals"):
        assert part in text, (part, text)
    focused = d.js("return document.activeElement && document.activeElement.textContent.trim()")
    assert focused == "Close", focused
    assert d.js("return !!document.querySelector('[aria-label=\"Update available\"]')")
    screenshots(d, "update-available")
    axe_audit(d, "update-dialog", "document.querySelector('dialog[open]')")


def check_install_stops_terminals_and_restarts_into_the_new_package(d, env):
    pid_file = os.path.join(state["tmp"], "terminal.pid")
    r = d.async_js(POST + f"""
      listen(91);
      const opened = await invoke('terminal_open', {{id: 'e2e-update-term', shell: 'auto',
        cwd: {json.dumps(env['HOME'])}, cols: 80, rows: 24, output: {{'$channel': 91}}}});
      if (opened.err) return opened;
      return await invoke('terminal_write', {{id: 'e2e-update-term', data: {json.dumps(f"echo $$ > {pid_file}" + chr(13))}}});""")
    assert "err" not in r, r
    for _ in range(100):
        if os.path.exists(pid_file) and open(pid_file).read().strip():
            break
        time.sleep(0.1)
    terminal_pid = int(open(pid_file).read())

    # Watches the executable's file: when it changes, the terminal must already be killed.
    app_inode = os.stat(state["app"]).st_ino
    seen = {}

    def watch():
        end = time.time() + 120
        while time.time() < end and "replaced" not in seen:
            try:
                if os.stat(state["app"]).st_ino != app_inode:
                    seen["replaced"] = "terminal stopped" if stopped(terminal_pid) else "terminal alive"
            except FileNotFoundError:
                pass
            time.sleep(0.001)

    watcher = threading.Thread(target=watch, daemon=True)
    watcher.start()
    old_window = [line for line in x_windows(env["DISPLAY"]).splitlines() if "Movane" in line]
    Page(d).click(Page.with_text(MENU_ITEM, "Install and restart", enabled=True))
    d.wait_for("return /\\d+%/.test(document.querySelector('.ws-update-progress')?.textContent ?? '')")
    text = d.js("return document.querySelector('dialog[open]').textContent")
    assert "Downloading update…" in text and " of " in text, text
    assert d.js("return !!document.querySelector('[aria-label=\"Downloading update…\"]')")
    screenshots(d, "update-downloading")
    d.session = None  # the process is about to be replaced; the session ends with it
    open(os.path.join(state["tmp"], "release-download"), "w").close()
    for _ in range(300):
        if os.path.exists(state["marker"]):
            break
        time.sleep(0.1)
    assert os.path.exists(state["marker"]), "the new package was not started"
    watcher.join(timeout=10)
    assert seen.get("replaced") == "terminal stopped", seen
    with open(state["app"]) as f:
        assert "started-by-update" in f.read(), "the executable was not replaced by the package"
    restarted = int(open(state["marker"]).read())
    # The relaunch replaces the process before any handle is closed: the package must be gone already.
    left = [n for n in os.listdir(os.path.dirname(state["app"])) if n.startswith(".movane-update-")]
    assert not left, left
    # The window comes back from the new package (same process, new image); a loaded machine
    # takes many seconds to start WebKit's processes again.
    for _ in range(600):
        windows = [line for line in x_windows(env["DISPLAY"]).splitlines() if "Movane" in line]
        fresh = [w for w in windows if w not in old_window and window_pid(env["DISPLAY"], w.split()[0]) == restarted]
        if fresh:
            break
        time.sleep(0.1)
    else:
        raise AssertionError("no window came back: " + "\n".join(windows))
    os.kill(restarted, signal.SIGTERM)


CHECKS = [check_dialog_shows_the_release, check_install_stops_terminals_and_restarts_into_the_new_package]
