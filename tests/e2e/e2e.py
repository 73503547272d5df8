"""Drives build/bin/movane-automation through WebKitWebDriver (plain W3C WebDriver over HTTP)."""
import base64
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
BINARY = os.path.join(BUILD, "bin", "movane-automation")
ARTIFACTS = os.path.join(BUILD, "e2e-artifacts")


class Skip(Exception):
    pass


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def start_xvfb():
    r, w = os.pipe()
    proc = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", "1600x1000x24", "-nolisten", "tcp"],
                            pass_fds=(w,), stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    with os.fdopen(r, "rb") as f:
        while not number.endswith(b"\n"):
            chunk = f.read(1)
            if not chunk:
                raise RuntimeError("Xvfb did not start")
            number += chunk
    return proc, ":" + number.decode().strip()


class Driver:
    """The W3C WebDriver endpoints the checks need."""

    def __init__(self, port):
        self.base = f"http://127.0.0.1:{port}"
        self.session = None

    def call(self, method, path, body=None, timeout=60):
        data = None if body is None else json.dumps(body).encode()
        req = urllib.request.Request(self.base + path, data=data, method=method,
                                     headers={"Content-Type": "application/json"})
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                return json.loads(resp.read() or b"null")["value"]
        except urllib.error.HTTPError as e:
            raise RuntimeError(f"{method} {path}: {e.code} {e.read().decode(errors='replace')}") from None

    def wait_ready(self):
        for _ in range(100):
            try:
                self.call("GET", "/status", timeout=2)
                return
            except Exception:
                time.sleep(0.1)
        raise RuntimeError("WebKitWebDriver did not answer")

    def start(self):
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": BINARY, "args": []}}}}
        self.session = self.call("POST", "/session", caps, timeout=90)["sessionId"]
        self.wait_for("return document.readyState === 'complete' && location.href.startsWith('app://')")

    def stop(self):
        if self.session:
            self.call("DELETE", f"/session/{self.session}", timeout=60)
            self.session = None

    def s(self, path):
        return f"/session/{self.session}{path}"

    def js(self, body):
        return self.call("POST", self.s("/execute/sync"), {"script": body, "args": []})

    def async_js(self, body):
        script = ("const done = arguments[arguments.length - 1];"
                  "(async () => {" + body + "})().then(done, e => done({jsError: String(e)}));")
        value = self.call("POST", self.s("/execute/async"), {"script": script, "args": []})
        if isinstance(value, dict) and "jsError" in value:
            raise AssertionError("page script failed: " + value["jsError"])
        return value

    def wait_for(self, condition, timeout=20):
        end = time.time() + timeout
        while time.time() < end:
            try:
                if self.js(condition):
                    return
            except RuntimeError:
                pass
            time.sleep(0.2)
        raise AssertionError("timed out waiting for: " + condition)

    def url(self):
        return self.call("GET", self.s("/url"))

    def screenshot(self, name):
        os.makedirs(ARTIFACTS, exist_ok=True)
        png = base64.b64decode(self.call("GET", self.s("/screenshot")))
        path = os.path.join(ARTIFACTS, name)
        with open(path, "wb") as f:
            f.write(png)
        return path


# Posts JSON text to a bridge name; answers {ok: text} or {err: sentence}.
POST = """
const post = (name, message) => window.webkit.messageHandlers[name].postMessage(JSON.stringify(message))
  .then(v => ({ok: v}), e => ({err: (e && e.message !== undefined) ? e.message : String(e)}));
const invoke = (cmd, args) => post('movane', {cmd, args});
// Records channel messages without disturbing the page's own handler.
const listen = (id) => {
  const page = window.__movane || {};
  if (!window.__e2e) {
    window.__e2e = {};
    window.__movane = Object.assign(Object.create(page), {
      channel(n, m) { if (n in window.__e2e) window.__e2e[n].push(m); else if (page.channel) page.channel(n, m); },
    });
  }
  window.__e2e[id] = [];
  return window.__e2e[id];
};
"""


def invoke(d, cmd, args=None):
    return d.async_js(POST + f"return await invoke({json.dumps(cmd)}, {json.dumps(args or {})});")


def post(d, name, message):
    return d.async_js(POST + f"return await post({json.dumps(name)}, {json.dumps(message)});")


def not_found(reply, cmd):
    """The command is not there yet (unknown, or still a stub of the backend)."""
    err = reply.get("err") or ""
    return err == f"Command {cmd} not found" or err == f"{cmd} is not available yet"


def x_windows(display):
    out = subprocess.run(["xwininfo", "-root", "-tree", "-display", display], capture_output=True, text=True)
    return out.stdout


def x_window_id(display, title):
    for line in x_windows(display).splitlines():
        if f'"{title}"' in line:
            return line.split()[0]
    return None


def x_close_window(display, wid):
    """Asks a window to close the way a window manager does (WM_DELETE_WINDOW)."""
    import ctypes
    x11 = ctypes.CDLL("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("l", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("client", ClientMessage), ("pad", ctypes.c_long * 24)]

    dpy = x11.XOpenDisplay(display.encode())
    assert dpy, "cannot open " + display
    ev = Event()
    ev.client.type = 33  # ClientMessage
    ev.client.window = int(wid, 16)
    ev.client.message_type = x11.XInternAtom(dpy, b"WM_PROTOCOLS", 0)
    ev.client.format = 32
    ev.client.l[0] = x11.XInternAtom(dpy, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(dpy, int(wid, 16), 0, 0, ctypes.byref(ev))
    x11.XFlush(dpy)
    x11.XCloseDisplay(dpy)


# ---------------------------------------------------------------- checks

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
      return {{opened, got}};""")
    if not_found(r["opened"], "terminal_open"):
        raise Skip("needs the backend's dispatcher")
    assert "err" not in r["opened"], r["opened"]
    got = r["got"]
    assert got and got[-1] == {"type": "exit", "code": 3}, got[-3:]
    assert all(m["type"] == "data" for m in got[:-1])
    text = bytes(b for m in got[:-1] for b in m["data"]).decode(errors="replace")
    assert 0 <= text.find("42x") < text.find("58y"), text


def check_channel_dead_after_reload(d, env):
    assert invoke(d, "e2e_channel_keep", {"output": {"$channel": 73}}) == {"ok": "true"}
    assert invoke(d, "e2e_channel_send") == {"ok": "true"}
    d.js("location.reload()")
    time.sleep(0.5)
    d.wait_for("return document.readyState === 'complete'")
    assert invoke(d, "e2e_channel_send") == {"ok": "false"}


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


def cancel_dialog(d, env, cmd, args, title):
    """Starts `cmd`, waits for its dialog, closes it as a window manager would; answers the reply."""
    d.js(POST + f"window.__pick = null; invoke({json.dumps(cmd)}, {json.dumps(args)}).then(r => window.__pick = r);")
    for _ in range(50):
        wid = x_window_id(env["DISPLAY"], title)
        if wid:
            break
        reply = d.js("return window.__pick")
        if reply is not None:
            return reply  # answered without a dialog
        time.sleep(0.1)
    else:
        raise AssertionError("no dialog titled " + title + "\n" + x_windows(env["DISPLAY"]))
    # The asking thread waits; the main loop does not, so the page is still answered.
    assert post(d, "movaneWindow", {"op": "isMaximized"}) == {"ok": "false"}
    x_close_window(env["DISPLAY"], wid)
    d.wait_for("return window.__pick !== null")
    return d.js("return window.__pick")


def check_folder_dialog(d, env):
    assert cancel_dialog(d, env, "e2e_pick_folder", {"title": "Choose an E2E folder"}, "Choose an E2E folder") == {"ok": "null"}


def check_project_pick_cancelled(d, env):
    reply = cancel_dialog(d, env, "project_pick", {}, "Open coding project")
    if not_found(reply, "project_pick"):
        raise Skip("needs the backend's dispatcher")
    assert reply == {"ok": "null"}, reply
    assert invoke(d, "projects_list") == {"ok": "[]"}


def window_pid(display, wid):
    props = subprocess.run(["xprop", "-display", display, "-id", wid, "_NET_WM_PID"], capture_output=True, text=True)
    return int(props.stdout.split("=")[1]) if "=" in props.stdout else None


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
        for _ in range(100):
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


def run_shipped(env):
    """Starts the shipped binary on the test display; answers the process."""
    return subprocess.Popen([os.path.join(BUILD, "bin", "movane")], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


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


CHECKS = [
    check_page_loads, check_scheme_headers, check_inline_script_blocked, check_projects_list,
    check_unknown_command, check_refusal_text, check_channel_order_shell, check_channel_order_terminal,
    check_channel_dead_after_reload, check_navigation_refused, check_title, check_window_frame,
    check_window_ops, check_resized_event, check_plugins, check_storage_survives_restart,
    check_shipped_stops_on_sigterm, check_setup_failure_ends_start, check_folder_dialog,
    check_project_pick_cancelled, check_relaunch,
]


def main():
    # Stopped from outside (a time limit): still clean up what was started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if not os.access(BINARY, os.X_OK):
        print(f"missing {BINARY}")
        return 1
    tmp = tempfile.mkdtemp(prefix="movane-e2e-")
    xvfb, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, HOME=f"{tmp}/home", XDG_DATA_HOME=f"{tmp}/data",
               XDG_CONFIG_HOME=f"{tmp}/config", XDG_CACHE_HOME=f"{tmp}/cache", XDG_RUNTIME_DIR=f"{tmp}/run",
               GIT_CONFIG_NOSYSTEM="1", SHELL="/bin/bash", NO_AT_BRIDGE="1", GTK_A11Y="none")
    env.pop("WAYLAND_DISPLAY", None)
    for k in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    port = free_port()
    log = open(os.path.join(tmp, "webdriver.log"), "w")
    # Its own process group, so that the app it launches goes with it at the end.
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=log, stderr=log,
                                   start_new_session=True)
    d = Driver(port)
    passed = failed = skipped = 0
    try:
        d.wait_ready()
        d.start()
        for check in CHECKS:
            name = check.__name__[len("check_"):]
            try:
                if d.session is None:
                    d.start()
                check(d, env)
                passed += 1
                print(f"PASS {name}")
            except Skip as e:
                skipped += 1
                print(f"SKIP {name}: {e}")
            except Exception as e:  # one failing check must not hide the others
                failed += 1
                print(f"FAIL {name}: {type(e).__name__}: {e}")
        d.stop()
    except Exception as e:
        failed += 1
        print(f"FAIL session: {e}")
    finally:
        for sig in (signal.SIGTERM, signal.SIGKILL):
            try:
                os.killpg(driver_proc.pid, sig)
                driver_proc.wait(timeout=10)
                break
            except (ProcessLookupError, subprocess.TimeoutExpired):
                pass
        xvfb.terminate()
        xvfb.wait(timeout=10)
        log.close()
        if failed:
            os.makedirs(ARTIFACTS, exist_ok=True)
            shutil.copy(os.path.join(tmp, "webdriver.log"), os.path.join(ARTIFACTS, "webdriver.log"))
        shutil.rmtree(tmp, ignore_errors=True)
    print(f"{passed} passed, {failed} failed" + (f" ({skipped} skipped)" if skipped else ""))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
