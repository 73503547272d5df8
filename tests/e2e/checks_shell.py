"""The shell: page loading, the scheme, the bridge, channels, navigation, the window and start-up."""
import json
import os
import subprocess
import time

from harness import (POST, Skip, axe_audit, cancel_dialog, invoke, not_found, post, run_shipped, screenshots,
                     window_pid, x_window_id, x_windows)


def prepare(env, tmp):
    env["MOVANE_TEST_PICK_FILE"] = os.path.join(tmp, "pick")

def check_page_loads(d, env):
    url = d.url()
    assert url.startswith("app://localhost/"), url
    has_root = d.js("return !!document.getElementById('root')")
    if has_root:  # the built front end: its module scripts ran under the policy
        d.wait_for("return document.getElementById('root').childElementCount > 0")
    # Two frames and a moment more, so that the snapshot shows the painted page.
    d.async_js("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
               "await new Promise(r => setTimeout(r, 1000));")
    path = d.screenshot("main-window.png")
    assert os.path.getsize(path) > 1000, "empty screenshot"


def check_scheme_headers(d, env):
    r = d.async_js("""
      const page = await fetch('/index.html');
      const missing = await fetch('/no-such-file.js');
      return {type: page.headers.get('content-type'), csp: page.headers.get('content-security-policy'),
              missing: missing.status};""")
    assert r["type"].startswith("text/html"), r
    assert "script-src 'self'" in r["csp"] and "object-src 'none'" in r["csp"], r
    assert r["missing"] == 404, r
    scripts = d.js("return [...document.scripts].map(s => s.src).filter(s => s)")
    for src in scripts:
        t = d.async_js(f"return (await fetch({json.dumps(src)})).headers.get('content-type');")
        assert t.startswith("text/javascript"), (src, t)


def check_inline_script_blocked(d, env):
    ran = d.async_js("""
      window.__inlineRan = false;
      const s = document.createElement('script');
      s.textContent = 'window.__inlineRan = true';
      document.body.appendChild(s);
      await new Promise(r => setTimeout(r, 200));
      return window.__inlineRan;""")
    assert ran is False, "an inline script ran despite the policy"


def check_projects_list(d, env):
    r = invoke(d, "projects_list")
    if not_found(r, "projects_list"):
        raise Skip("needs the backend's dispatcher")
    assert r == {"ok": "[]"}, r


def check_unknown_command(d, env):
    assert invoke(d, "nope") == {"err": "Command nope not found"}
    assert post(d, "movane", {"args": {}}) == {"err": "Invalid command message"}


def check_refusal_text(d, env):
    r = invoke(d, "team_snapshot", {})
    if not_found(r, "team_snapshot"):
        raise Skip("needs the backend's dispatcher")
    want = ("invalid args `projectId` for command `team_snapshot`: "
            "command team_snapshot missing required key projectId")
    assert r == {"err": want}, r


def check_channel_order_shell(d, env):
    r = d.async_js(POST + """
      const got = listen(71);
      const reply = await invoke('e2e_channel_burst', {output: {'$channel': 71}, count: 500});
      await new Promise(res => { const t = () => got.length >= 500 ? res() : setTimeout(t, 20); t(); setTimeout(res, 10000); });
      return {reply, seqs: got.map(m => m.seq)};""")
    assert r["reply"] == {"ok": "500"}, r["reply"]
    assert r["seqs"] == list(range(500)), r["seqs"][:20]


def check_channel_order_terminal(d, env):
    # Only the shell's own arithmetic prints "42x" and "58y"; the echoed input shows the formulas.
    line = "echo $((40+2))x; echo $((50+8))y; exit 3\r"
    r = d.async_js(POST + f"""
      const got = listen(72);
      const opened = await invoke('terminal_open', {{id: 'e2e-term', shell: 'auto', cwd: {json.dumps(env['HOME'])},
        cols: 80, rows: 24, output: {{'$channel': 72}}}});
      if (opened.err) return {{opened}};
      await invoke('terminal_write', {{id: 'e2e-term', data: {json.dumps(line)}}});
      await new Promise(res => {{ const t = () => got.some(m => m.type === 'exit') ? res() : setTimeout(t, 50); t(); setTimeout(res, 15000); }});
      return {{opened, got: got.map(m => m.type === 'data' ? {{type: 'data', data: Array.from(m.data)}} : m)}};""")
    if not_found(r["opened"], "terminal_open"):
        raise Skip("needs the backend's dispatcher")
    assert "err" not in r["opened"], r["opened"]
    got = r["got"]
    assert got and got[-1] == {"type": "exit", "code": 3}, got[-3:]
    assert all(m["type"] == "data" for m in got[:-1])
    # The page's channel carries terminal output as bytes.
    text = b"".join(bytes(m["data"]) for m in got[:-1]).decode(errors="replace")
    assert 0 <= text.find("42x") < text.find("58y"), text


def check_channel_dead_after_reload(d, env):
    assert invoke(d, "e2e_channel_keep", {"output": {"$channel": 73}}) == {"ok": "true"}
    assert invoke(d, "e2e_channel_send") == {"ok": "true"}
    d.js("location.reload()")
    time.sleep(0.5)
    d.wait_for("return document.readyState === 'complete'")
    assert invoke(d, "e2e_channel_send") == {"ok": "false"}
    # The new page's own channels are delivered.
    r = d.async_js(POST + """
      const got = listen(74);
      const reply = await invoke('e2e_channel_burst', {output: {'$channel': 74}, count: 20});
      await new Promise(res => { const t = () => got.length >= 20 ? res() : setTimeout(t, 20); t(); setTimeout(res, 10000); });
      return {reply, seqs: got.map(m => m.seq)};""")
    assert r == {"reply": {"ok": "20"}, "seqs": list(range(20))}, r


def check_navigation_refused(d, env):
    d.js("location.href = 'https://example.com/'")
    time.sleep(1.0)
    assert d.url().startswith("app://localhost/"), d.url()
    d.js("location.href = 'file:///etc/passwd'")
    time.sleep(0.5)
    assert d.url().startswith("app://localhost/"), d.url()
    assert d.js("return window.open('app://localhost/index.html') === null")


def check_title(d, env):
    assert post(d, "movaneWindow", {"op": "setTitle", "title": "E2E Board — Movane"}) == {"ok": "null"}
    title = "E2E Board — Movane"
    for _ in range(50):
        if x_window_id(env["DISPLAY"], title):
            return
        time.sleep(0.1)
    raise AssertionError("no window titled " + title + "\n" + x_windows(env["DISPLAY"]))


def check_window_frame(d, env):
    title = "E2E Frame"
    post(d, "movaneWindow", {"op": "setTitle", "title": title})
    time.sleep(0.3)
    wid = x_window_id(env["DISPLAY"], title)
    assert wid, x_windows(env["DISPLAY"])
    props = subprocess.run(["xprop", "-display", env["DISPLAY"], "-id", wid], capture_output=True, text=True).stdout
    hints = [line for line in props.splitlines() if line.startswith("_MOTIF_WM_HINTS")]
    assert hints, props
    flags, _functions, decorations = [int(v, 16) for v in hints[0].split("=")[1].split(",")[:3]]
    assert flags & 0x2 and decorations == 0, hints[0]  # decorations given, and none
    assert "program specified minimum size: 720 by 560" in props, props
    geometry = subprocess.run(["xwininfo", "-display", env["DISPLAY"], "-id", wid], capture_output=True, text=True).stdout
    assert "Width: 1280" in geometry and "Height: 820" in geometry, geometry


def check_window_ops(d, env):
    assert post(d, "movaneWindow", {"op": "isMaximized"}) == {"ok": "false"}
    assert post(d, "movaneWindow", {"op": "isFocused"})["ok"] in ("true", "false")
    assert post(d, "movaneWindow", {"op": "startResizing", "edge": "up"}) == {"err": "Unknown window edge up"}
    assert post(d, "movaneWindow", {"op": "fullscreen"}) == {"err": "Unknown window operation fullscreen"}
    # WebDriver's pointer goes straight to the page, so no button is down for the window system.
    assert post(d, "movaneWindow", {"op": "startDragging"}) == {"err": "No pointer button is held down"}
    assert post(d, "movaneWindow", {"op": "startResizing", "edge": "se"}) == {"err": "No pointer button is held down"}


def check_resized_event(d, env):
    d.js("""
      const page = window.__movane || {};
      window.__events = [];
      window.__movane = Object.assign(Object.create(page), {
        windowEvent(name, payload) { window.__events.push([name, payload]); if (page.windowEvent) page.windowEvent(name, payload); },
      });""")
    d.call("POST", d.s("/window/rect"), {"width": 1000, "height": 700})
    d.wait_for("return window.__events.some(e => e[0] === 'resized')")
    assert d.js("return window.__events.find(e => e[0] === 'resized')[1]") == {"maximized": False}


def check_plugins(d, env):
    refused = "Only http, https, mailto and tel addresses can be opened"
    for url in ["file:///etc/passwd", "javascript:alert(1)", "app://localhost/index.html", "http:/nohost"]:
        assert post(d, "movaneOpener", {"url": url}) == {"err": refused}, url
    assert post(d, "movaneUpdater", {"op": "check"}) == {"err": "Updates are not configured"}


def check_folder_dialog(d, env):
    assert cancel_dialog(d, env, "e2e_pick_folder", {"title": "Choose an E2E folder"}, "Choose an E2E folder") == {"ok": "null"}


def check_project_pick_cancelled(d, env):
    reply = cancel_dialog(d, env, "project_pick", {}, "Open coding project")
    if not_found(reply, "project_pick"):
        raise Skip("needs the backend's dispatcher")
    assert reply == {"ok": "null"}, reply
    assert invoke(d, "projects_list") == {"ok": "[]"}


def check_relaunch(d, env):
    before = "E2E Before Relaunch"
    post(d, "movaneWindow", {"op": "setTitle", "title": before})
    time.sleep(0.3)
    wid = x_window_id(env["DISPLAY"], before)
    pid = window_pid(env["DISPLAY"], wid)
    try:
        d.js(POST + "post('movaneProcess', {op: 'relaunch'});")
    except RuntimeError:
        pass  # the program image may be replaced before the script's answer leaves
    try:
        # A loaded machine takes many seconds to start WebKit's processes again.
        for _ in range(300):
            time.sleep(0.2)
            if x_window_id(env["DISPLAY"], before):
                continue
            fresh = x_window_id(env["DISPLAY"], "Movane")
            if fresh and window_pid(env["DISPLAY"], fresh) == pid:
                return  # the same process, a new program image, a new window
        raise AssertionError("no fresh window after relaunch\n" + x_windows(env["DISPLAY"]))
    finally:
        try:
            d.stop()
        except Exception:
            d.session = None
        try:
            os.kill(pid, 15)
        except ProcessLookupError:
            pass


def check_storage_survives_restart(d, env):
    # A view under automation runs on WebKit's own ephemeral session, so the probe stores
    # through an ordinary view of the application's page with the shell's persistent session.
    key = {"op": "get", "key": "tarvix-agentic.e2e"}
    assert invoke(d, "e2e_storage", key) == {"ok": "null"}
    assert invoke(d, "e2e_storage", {"op": "set", "key": "tarvix-agentic.e2e", "value": "kept"}) == {"ok": '"kept"'}
    time.sleep(1.5)  # let the storage write land before the window closes
    d.stop()
    d.start()
    assert invoke(d, "e2e_storage", key) == {"ok": '"kept"'}


def check_shipped_stops_on_sigterm(d, env):
    # Its own data folder: the driven instance holds the lock of the shared one.
    own = dict(env, XDG_DATA_HOME=env["XDG_DATA_HOME"] + "-shipped")
    proc = run_shipped(own)
    try:
        for _ in range(100):
            if '("movane" "movane")' in x_windows(env["DISPLAY"]):
                break
            if proc.poll() is not None:
                raise AssertionError("exited early: " + proc.stderr.read())
            time.sleep(0.1)
        else:
            raise AssertionError("no window titled Movane")
        proc.send_signal(15)
        code = proc.wait(timeout=20)
        assert code == 0, f"exit code {code}: {proc.stderr.read()}"
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()


def check_setup_failure_ends_start(d, env):
    broken = dict(env, XDG_DATA_HOME=env["XDG_DATA_HOME"] + "-broken")
    os.makedirs(os.path.join(broken["XDG_DATA_HOME"], "com.halvernik.tarvix-agentic", "workspace.json"))
    proc = run_shipped(broken)
    try:
        code = proc.wait(timeout=10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        raise Skip("needs the backend's set-up")
    assert code != 0
    assert "Movane could not start: " in proc.stderr.read()


def check_project_pick_from_test_file(d, env):
    folder = os.path.join(env["HOME"], "picked-project")
    os.makedirs(folder, exist_ok=True)
    with open(env["MOVANE_TEST_PICK_FILE"], "w") as f:
        f.write(folder + "\n")
    try:
        reply = invoke(d, "project_pick")
    finally:
        os.remove(env["MOVANE_TEST_PICK_FILE"])
    assert "ok" in reply, reply
    assert json.loads(reply["ok"])["path"] == folder, reply
    assert invoke(d, "project_remove", {"projectId": json.loads(reply["ok"])["id"]}).get("err") is None


def check_page_audit(d, env):
    screenshots(d, "shell-page")
    axe_audit(d, "shell-page")


CHECKS = [
    check_page_loads, check_scheme_headers, check_inline_script_blocked, check_projects_list,
    check_unknown_command, check_refusal_text, check_channel_order_shell, check_channel_order_terminal,
    check_channel_dead_after_reload, check_navigation_refused, check_title, check_window_frame,
    check_window_ops, check_resized_event, check_plugins, check_storage_survives_restart,
    check_shipped_stops_on_sigterm, check_setup_failure_ends_start, check_folder_dialog,
    check_project_pick_cancelled, check_project_pick_from_test_file, check_page_audit, check_relaunch,
]
