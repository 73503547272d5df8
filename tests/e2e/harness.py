"""What every end-to-end check module shares: Xvfb, a plain W3C WebDriver client for
WebKitWebDriver, the bridge helpers, X window look-ups, screenshots and the accessibility audit."""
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

BUILD = os.path.abspath(os.environ.get("MOVANE_E2E_BUILD", "build"))
BINARY = os.path.join(BUILD, "bin", "movane-automation")
ARTIFACTS = os.path.join(BUILD, "e2e-artifacts")
REPO = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))


GIT_ENV = {"GIT_AUTHOR_NAME": "E2E", "GIT_AUTHOR_EMAIL": "e2e@example.invalid", "GIT_COMMITTER_NAME": "E2E",
           "GIT_COMMITTER_EMAIL": "e2e@example.invalid"}


def git_repo(env, path, files):
    """A repository at `path` holding `files` (name to text) in one commit on main."""
    env.update(GIT_ENV)
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(path, name)), exist_ok=True)
        with open(os.path.join(path, name), "w") as f:
            f.write(text)
    for args in (["init", "-q", "-b", "main"], ["add", "."], ["commit", "-q", "-m", "start"]):
        subprocess.run(["git", "-C", path] + args, env=env, check=True)
    return path


def fake_agent_on_path(env, tmp, program, scenario, log_name="fake-agent.log"):
    """Puts the fake agent first on PATH as `program`, playing `scenario`; returns its log."""
    bin_dir = os.path.join(tmp, "bin")
    os.makedirs(bin_dir, exist_ok=True)
    os.symlink(os.path.join(REPO, "tests", "fakes", "fake_agent.py"), os.path.join(bin_dir, program))
    path = os.path.join(tmp, program + "-scenario.json")
    with open(path, "w") as f:
        json.dump(scenario, f)
    env["FAKE_AGENT_SCENARIO"] = path
    env["FAKE_AGENT_LOG"] = os.path.join(tmp, log_name)
    env["PATH"] = bin_dir + ":" + env["PATH"]
    return env["FAKE_AGENT_LOG"]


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

    def __init__(self, port, binary=None):
        self.base = f"http://127.0.0.1:{port}"
        self.binary = binary or BINARY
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
        caps = {"capabilities": {"alwaysMatch": {"webkitgtk:browserOptions": {"binary": self.binary, "args": []}}}}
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


def window_pid(display, wid):
    props = subprocess.run(["xprop", "-display", display, "-id", wid, "_NET_WM_PID"], capture_output=True, text=True)
    return int(props.stdout.split("=")[1]) if "=" in props.stdout else None


def run_shipped(env):
    """Starts the shipped binary on the test display; answers the process."""
    return subprocess.Popen([os.path.join(BUILD, "bin", "movane")], env=env, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)


def paint(d, settle=0.3):
    """Two frames and a moment more, so that a snapshot shows the painted page."""
    d.async_js("await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"
               f"await new Promise(r => setTimeout(r, {int(settle * 1000)}));")


def set_window_size(d, width, height):
    """Sets the page's viewport to width x height (the window is frameless, so the two agree)."""
    d.call("POST", d.s("/window/rect"), {"width": width, "height": height})
    d.wait_for(f"return window.innerWidth === {width} && window.innerHeight === {height}", timeout=10)


SIZES = [(1280, 820), (720, 560)]


def screenshots(d, name):
    """Keeps `name`-1280x820.png and `name`-720x560.png, then restores the large size."""
    return screenshots_at(d, name, SIZES)


AXE = os.path.join(REPO, "tests", "npm", "node_modules", "axe-core", "axe.min.js")


def axe_audit(d, name, context="document"):
    """Runs axe-core in the page; fails on violations of impact serious or critical.

    The report of every violation is kept as `name`-axe.json beside the screenshots."""
    if not os.path.exists(AXE):
        raise AssertionError("axe-core is not installed: " + AXE)
    if not d.js("return typeof window.axe === 'object'"):
        source = open(AXE, encoding="utf-8").read()
        d.js(source + "\n;return true;")
    result = d.async_js(f"const r = await window.axe.run({context}, {{resultTypes: ['violations']}});"
                        "return r.violations.map(v => ({id: v.id, impact: v.impact, help: v.help,"
                        " nodes: v.nodes.slice(0, 5).map(n => n.target.join(' ') + ' ' + n.html.slice(0, 160))}));")
    os.makedirs(ARTIFACTS, exist_ok=True)
    with open(os.path.join(ARTIFACTS, f"{name}-axe.json"), "w") as f:
        json.dump(result, f, indent=2)
    bad = [v for v in result if v["impact"] in ("serious", "critical")]
    assert not bad, f"{name}: accessibility violations: " + json.dumps(bad, indent=1)
    return result


# Three window sizes, for views whose layout changes between them.
SIZES_WITH_MEDIUM = [(1280, 820), (960, 640), (720, 560)]


def screenshots_at(d, name, sizes):
    """Keeps `name`-WxH.png for each size, then restores the first one."""
    paths = []
    for w, h in sizes:
        set_window_size(d, w, h)
        paint(d)
        paths.append(d.screenshot(f"{name}-{w}x{h}.png"))
    set_window_size(d, *sizes[0])
    return paths


def start_window_manager(env):
    """Gives a module an X display of its own, managed by openbox, for checks that need real
    window-manager behaviour (moves, resizes, maximize) driven by real X events from xdotool.
    Call it from the module's prepare(); both programs stop when the run ends."""
    import atexit
    xvfb, display = start_xvfb()
    env["DISPLAY"] = display
    wm = subprocess.Popen(["openbox", "--sm-disable"], env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL)

    def stop():
        for proc in (wm, xvfb):
            proc.terminate()
            try:
                proc.wait(timeout=10)
            except subprocess.TimeoutExpired:
                proc.kill()
                proc.wait()

    atexit.register(stop)
    end = time.time() + 20
    while time.time() < end:  # openbox is up once it names itself on the root window
        out = subprocess.run(["xprop", "-display", display, "-root", "_NET_SUPPORTING_WM_CHECK"],
                             capture_output=True, text=True).stdout
        if "window id" in out:
            return display
        time.sleep(0.1)
    raise RuntimeError("openbox did not start on " + display)


def xdotool(env, *args):
    """Runs xdotool on the module's display; answers its output."""
    out = subprocess.run(["xdotool", *[str(a) for a in args]], env=env, capture_output=True, text=True,
                         timeout=30)
    if out.returncode != 0:
        raise AssertionError(f"xdotool {' '.join(map(str, args))}: {out.stderr.strip()}")
    return out.stdout


def window_geometry(env, wid):
    """(x, y, width, height) of a window on the screen, as `xdotool getwindowgeometry` reports it."""
    out = xdotool(env, "getwindowgeometry", "--shell", wid)
    values = dict(line.split("=", 1) for line in out.split() if "=" in line)
    return int(values["X"]), int(values["Y"]), int(values["WIDTH"]), int(values["HEIGHT"])


class Page:
    """Acts on the page through its own DOM events, which run the same handlers as real input:
    WebKitWebDriver refuses element clicks, key actions and send-keys for this window.

    Elements are named by locators: JavaScript expressions answering the element or null."""

    def __init__(self, d):
        self.d = d

    @staticmethod
    def css(selector):
        return f"document.querySelector({json.dumps(selector)})"

    @staticmethod
    def xpath(path):
        return f"document.evaluate({json.dumps(path)}, document, null, 9, null).singleNodeValue"

    @staticmethod
    def with_text(selector, text, enabled=False):
        """The first element matching `selector` whose trimmed text is `text` (and, if asked, not disabled)."""
        also = " && !e.disabled" if enabled else ""
        return (f"[...document.querySelectorAll({json.dumps(selector)})]"
                f".find(e => e.textContent.trim() === {json.dumps(text)}{also})")

    @staticmethod
    def button(name, within="document"):
        """The enabled button whose accessible name (its aria-label, else its text) is `name`."""
        return (f"[...{within}.querySelectorAll('button')].find(b =>"
                f" (b.getAttribute('aria-label') || b.textContent.trim()) === {json.dumps(name)} && !b.disabled)")

    @staticmethod
    def labelled(label, tag="input"):
        """The `tag` field inside the label whose text starts with `label`."""
        return Page.xpath(f"//label[starts-with(normalize-space(.), {json.dumps(label)})]//{tag}")

    def wait_for(self, node, timeout=20):
        self.d.wait_for(f"return !!({node})", timeout=timeout)

    def click(self, node, timeout=20):
        """Clicks the element once it is there."""
        self.d.wait_for(f"const el = {node}; if (el) el.click(); return !!el;", timeout=timeout)

    def fill(self, node, text, timeout=20):
        """Sets a field's text the way typing does, so that React sees the change."""
        self.wait_for(node, timeout)
        self.d.js(f"const el = {node}; el.focus();"
                  "const set = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(el), 'value').set;"
                  f"set.call(el, {json.dumps(text)}); el.dispatchEvent(new Event('input', {{bubbles: true}}));")

    def press(self, key, code="", ctrl=False, on=None):
        """Presses a key on the element `on`, else on the focused one (or the page when nothing is focused)."""
        if on is not None:
            self.wait_for(on)
        self.d.js(f"const t = {on or 'document.activeElement || document.body'};"
                  f"t.dispatchEvent(new KeyboardEvent('keydown', {{key: {json.dumps(key)}, code: {json.dumps(code)},"
                  f" ctrlKey: {json.dumps(ctrl)}, bubbles: true, cancelable: true}}));")

    def right_click(self, node, timeout=20):
        """Opens the element's context menu at its centre."""
        self.wait_for(node, timeout)
        self.d.js(f"const el = {node}; const r = el.getBoundingClientRect();"
                  "el.dispatchEvent(new MouseEvent('contextmenu', {bubbles: true, cancelable: true, button: 2,"
                  " clientX: r.left + r.width / 2, clientY: r.top + r.height / 2}));")

    def text(self, node):
        """The element's text, or None when it is not there."""
        return self.d.js(f"const e = {node}; return e ? e.textContent : null;")
