#!/usr/bin/env python3
"""Terminal output and keystroke echo measured in the real window (Xvfb + WebKitWebDriver).

1. Output to the screen: a bash tab of the dock runs `cat` of a file holding the base64 text of
   50 MB (written before the window opens), and in a second, fresh window
   `head -c 50000000 /dev/urandom | base64`; each timed from Enter until the emulator shows the
   marker printed after it, beside the page's own xterm.js writing the same amount of base64 text
   handed to it directly (no backend, no channel), in the same page right after the flood. `cat`
   writes large blocks, as a program that prints a lot does; base64 writes one line per write to a
   terminal, which limits how fast it can go at all. The goal is judged on `cat`.
2. Keystroke echo: 200 keys typed through WebDriver into the bash tab; per key, the time from the
   emulator's text area receiving it until the echo's data event reaches the page, and until the
   emulator shows it. (WebKitWebDriver refuses key actions for this window, so each key is the input
   event of the emulator's text area, dispatched by WebDriver's execute-script.)
Usage: bench/terminal_view/bench_view.py <build dir>"""
import contextlib
import json
import os
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
os.environ["MOVANE_E2E_BUILD"] = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
sys.path.insert(0, os.path.join(REPO, "tests", "e2e"))

import harness  # noqa: E402
from e2e import base_env, stop_driver  # noqa: E402
from harness import Driver, free_port, paint, start_xvfb  # noqa: E402
from steps_terminal import (CONTROL, ENTER, click_button, open_new_tab, open_project, press, run_in_shell,  # noqa: E402
                            timed_input, type_into, type_text, wait_for_running_shell)

BYTES = int(os.environ.get("MOVANE_BENCH_BYTES", "50000000"))  # a smaller run for a quick look
# MOVANE_BENCH_SKIP_ECHO=1 stops after the flood and renderer figures.
# The flood must show its marker by then; a run that does not is invalid, not a figure.
TIMEOUT = float(os.environ.get("MOVANE_BENCH_TIMEOUT", "300"))
KEYS = 200
CTRL_C_RUNS = 5
XTERM = os.path.join(REPO, "ui", "node_modules", "@xterm", "xterm", "lib", "xterm.js")
WEBGL = os.path.join(REPO, "ui", "node_modules", "@xterm", "addon-webgl", "lib", "addon-webgl.js")
PANE = ".ws-terminal-dock [role=tabpanel]:not([hidden])"

WATCH_MARKER = """
window.__bench = {t0: performance.now(), t1: null};
const rows = document.querySelector('%s .xterm-rows');
const seen = () => [...rows.children].some(r => r.textContent.startsWith(%s));
new MutationObserver((_, obs) => {
  if (seen()) { window.__bench.t1 = performance.now(); obs.disconnect(); }
}).observe(rows, {childList: true, subtree: true, characterData: true});
"""

# The page's own copy of what either producer prints for %d random bytes, as `data` (`total` long).
BASE64_TEXT = """
// base64 text as the shell prints it: 76 characters a line, CR LF after each.
const alphabet = new TextEncoder().encode('ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/');
const total = Math.ceil(%d / 57) * 78;
const data = new Uint8Array(total);
const random = new Uint8Array(65536);
for (let i = 0; i < total; i += 65536) {
  crypto.getRandomValues(random);
  const n = Math.min(65536, total - i);
  for (let j = 0; j < n; j++) data[i + j] = alphabet[random[j] & 63];
}
for (let i = 76; i < total; i += 78) { data[i] = 13; data[i + 1] = 10; }
"""

DIRECT_WRITE = """
const pane = document.querySelector('%s');
const host = document.createElement('div');
host.style.cssText = `position:fixed;left:0;top:0;width:${pane.clientWidth}px;height:${pane.clientHeight}px;z-index:99999`;
document.body.appendChild(host);
const rowsOfPane = pane.querySelector('.xterm-rows');
const font = rowsOfPane ? getComputedStyle(rowsOfPane).fontSize : '12';
const term = new Terminal({fontFamily: '"Martian Mono Variable", "DejaVu Sans Mono", monospace',
  fontSize: parseInt(font), lineHeight: 1.25, scrollback: 5000, cursorBlink: true, cursorStyle: 'bar'});
term.open(host);
let renderer = 'dom';
if (%s) {
  try {
    const webgl = new WebglAddon.WebglAddon();
    term.loadAddon(webgl);
    renderer = 'webgl';
  } catch (e) { renderer = 'dom (webgl refused: ' + e.message + ')'; }
}
""" + BASE64_TEXT + """const chunk = 65536;
const t0 = performance.now();
// Fed as fast as it parses, a few chunks ahead: handed 50 MB at once, xterm.js discards output.
await new Promise(resolve => {
  let next = 0, pending = 0;
  const feed = () => {
    while (pending < 16 && next < total) {
      const end = Math.min(total, next + chunk);
      pending++;
      term.write(data.subarray(next, end), () => {
        pending--;
        if (end === total) resolve(); else feed();
      });
      next = end;
    }
  };
  feed();
});
const ms = performance.now() - t0;
term.dispose();
host.remove();
return {ms, bytes: total, renderer};
"""

ECHO_SETUP = """
window.__echo = {expect: null, t0: 0, data: null, samples: []};
const hooks = window.__movane;
const original = hooks.channel;
hooks.channel = (id, message) => {
  const e = window.__echo;
  // Only the echo: another tab's flood arrives in large batches.
  if (e.expect !== null && e.data === null && message && message.type === 'data' && message.data.length < 24 &&
      message.data.includes(0x78)) e.data = performance.now();
  original(id, message);
};
document.addEventListener('input', event => {
  if (window.__echo.expect !== null) window.__echo.t0 = performance.now();
}, true);
const rows = document.querySelector('%s .xterm-rows');
new MutationObserver(() => {
  const e = window.__echo;
  if (e.expect === null || e.t0 === 0) return;
  if ([...rows.children].some(r => r.textContent.trimEnd() === e.expect)) {
    e.samples.push({data: e.data === null ? null : e.data - e.t0, painted: performance.now() - e.t0});
    e.expect = null; e.t0 = 0; e.data = null;
  }
}).observe(rows, {childList: true, subtree: true, characterData: true});
""" % PANE


class Invalid(Exception):
    pass


def processes_under(root, name):
    """The processes under `root` whose name starts with `name`."""
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open(f"/proc/{entry}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{entry}/comm") as f:
                    parents[int(entry)] = (int(fields[1]), f.read().strip())
            except OSError:
                pass
    found = []
    for pid, (_, comm) in parents.items():
        if not comm.startswith(name):
            continue
        up = pid
        while up in parents and up != root:
            up = parents[up][0]
        if up == root:
            found.append(pid)
    return found


def web_process_pids(root):
    """The WebKitWebProcess processes started under `root` (through the bubblewrap sandbox)."""
    return processes_under(root, "WebKitWebProces")


def rss_mb(pids):
    total = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/status") as f:
                total += next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))
        except (OSError, StopIteration):
            pass
    return total / 1024


class PeakRss(threading.Thread):
    def __init__(self, pids):
        super().__init__(daemon=True)
        self.pids, self.peak, self.done = pids, 0.0, threading.Event()

    def run(self):
        while not self.done.wait(0.2):
            self.peak = max(self.peak, rss_mb(self.pids))


def producer_command(producer, path):
    return f"cat {path}" if producer == "cat" else f"head -c {BYTES} /dev/urandom | base64"


def base64_shown_bytes():
    """What either producer puts on the terminal: base64 text, CR LF after every 76 characters."""
    text = 4 * -(-BYTES // 3)
    return text + 2 * -(-text // 76)


def settled_rss(pids, limit=15.0):
    """The web process's RSS once the garbage of what ran before is collected: it stops falling."""
    end = time.time() + limit
    last = rss_mb(pids)
    while time.time() < end:
        time.sleep(1.0)
        now = rss_mb(pids)
        if now > last - 5:
            return now
        last = now
    return last


def shell_output(d, pids, command, number):
    # The shell computes the marker, so the typed command line itself never shows it.
    marker = f"__BENCH_{number + 1}_DONE"
    type_text(d, f"{command}; echo __BENCH_$(({number}+1))_DONE")
    idle = settled_rss(pids)
    sampler = PeakRss(pids)
    sampler.start()
    # The clock starts here, after the wait for the idle figure, and not before it.
    d.js(WATCH_MARKER % (PANE, json.dumps(marker)))
    type_text(d, ENTER)
    try:
        d.wait_for("return window.__bench.t1 !== null", timeout=TIMEOUT)
    except Exception as error:
        raise Invalid(f"the marker after {BYTES} bytes never reached the screen within {TIMEOUT:.0f} s ({error})")
    finally:
        sampler.done.set()
        sampler.join()
    t = d.js("return window.__bench")
    return (t["t1"] - t["t0"]) / 1000, idle, max(sampler.peak, rss_mb(pids))


def direct_write(d, webgl=False):
    if not d.js("return typeof window.Terminal === 'function'"):
        d.js(open(XTERM, encoding="utf-8").read() + "\n;return true;")
    if webgl and not d.js("return typeof window.WebglAddon === 'object'"):
        d.js(open(WEBGL, encoding="utf-8").read() + "\n;return true;")
    r = d.async_js(DIRECT_WRITE % (PANE, "true" if webgl else "false", BYTES))
    return r["ms"] / 1000, r["bytes"], r["renderer"]


def echo(d):
    run_in_shell(d, "PS1='$ '; clear", "r => r.trimEnd() === '$'")
    d.js(ECHO_SETUP)
    samples = []
    for i in range(KEYS):
        n = i % 20 + 1
        if n == 1 and i > 0:
            type_text(d, "\x15")  # Ctrl+U clears the line
            d.wait_for(f"return [...document.querySelectorAll('{PANE} .xterm-rows > div')].some(r => r.textContent.trimEnd() === '$')")
        d.js(f"window.__echo.expect = {json.dumps('$ ' + 'x' * n)}")
        type_text(d, "x")
        d.wait_for("return window.__echo.expect === null", timeout=10)
    samples = d.js("return window.__echo.samples")
    return samples


def ctrl_c(d):
    """`yes` in a tab of its own, then Ctrl+C: the milliseconds until the prompt is back, each time."""
    tab = open_new_tab(d)
    run_in_shell(d, "PS1='READY$ '", "r => r.trimEnd() === 'READY$'")
    rows = f"[...document.querySelectorAll('{PANE} .xterm-rows > div')]"
    times = []
    for _ in range(CTRL_C_RUNS):
        type_into(d, tab, "yes" + ENTER)
        d.wait_for(f"return {rows}.filter(r => r.textContent.trim() === 'y').length > 5 && "
                   f"{rows}.every(r => r.textContent.trimEnd() !== 'READY$')", timeout=30)
        time.sleep(1)  # a flood under way, its window full
        times.append(timed_input(d, tab, "\x03", "r => r.trimEnd() === 'READY$'"))
    return times


def bare_pty_read(command):
    """The flood's own command read straight off a pty by a bare loop: how fast the program and
    the kernel's terminal deliver it at all (base64 writes a line at a time to a terminal)."""
    import pty
    pid, fd = pty.fork()
    if pid == 0:
        os.execvp("bash", ["bash", "-c", command])
    start, total = time.time(), 0
    while True:
        try:
            got = os.read(fd, 16384)
        except OSError:
            break
        if not got:
            break
        total += len(got)
    seconds = time.time() - start
    os.close(fd)
    os.waitpid(pid, 0)
    return seconds, total


def pct(values, p):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(p / 100 * (len(ordered) - 1))))]


@contextlib.contextmanager
def dock_terminal(prefix):
    """The window under its own Xvfb with a project open and a shell running in the dock; yields
    the WebDriver session and the WebKitWebDriver process. Ends everything it started."""
    tmp = tempfile.mkdtemp(prefix=prefix)
    xvfb, display = start_xvfb()
    env = base_env(tmp, display)
    env["MOVANE_TEST_PICK_FILE"] = os.path.join(tmp, "pick")
    port = free_port()
    log = open(os.path.join(tmp, "webdriver.log"), "w")
    driver = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=log, stderr=log,
                              start_new_session=True)
    d = Driver(port)
    d.log_path = log.name
    try:
        d.wait_ready()
        d.start()
        d.call("POST", d.s("/timeouts"), {"script": int(TIMEOUT * 1000)})  # the page's own writes take long
        open_project(d, env)
        press(d, CONTROL, "`")
        wait_for_running_shell(d)
        paint(d)
        yield d, driver
    finally:
        stop_driver(driver)
        log.close()
        xvfb.terminate()
        xvfb.wait(timeout=10)


@contextlib.contextmanager
def flood_file():
    """A file holding the base64 text of BYTES random bytes, 76 characters a line, as base64
    prints it; removed afterwards."""
    with tempfile.TemporaryDirectory(prefix="movane-bench-flood-") as folder:
        path = os.path.join(folder, "flood.b64")
        with open(path, "wb") as out:
            subprocess.run(["bash", "-c", f"head -c {BYTES} /dev/urandom | base64"], stdout=out, check=True)
        yield path


def main():
    try:
        with flood_file() as path:
            # Each producer floods a fresh window, so that neither starts with the other's garbage.
            floods = {}
            with dock_terminal("movane-bench-view-") as (d, driver):
                floods["cat"] = flood(d, driver, "cat", path)
            with dock_terminal("movane-bench-view-") as (d, driver):
                floods["base64"] = flood(d, driver, "base64", path)
                return report(d, floods)
    except Invalid as error:
        print(f"invalid: {error}")
        return 1


def verdict(met):
    return "met" if met else "missed"


def flood(d, driver, producer, path):
    """The flood in the dock's shell, then xterm.js alone in the same page: both see the same load."""
    pids = web_process_pids(driver.pid)
    window = processes_under(driver.pid, "movane-automati")
    if not pids or not window:
        raise Invalid("no WebKitWebProcess or window process found under the driver")
    window_before = settled_rss(window)
    shell_s, idle_mb, peak_mb = shell_output(d, pids, producer_command(producer, path), 1)
    print(f"{producer}: {BYTES} bytes of base64 shown in {shell_s:.2f} s", flush=True)
    direct_idle = settled_rss(pids)
    window_after = settled_rss(window)
    sampler = PeakRss(pids)
    sampler.start()
    try:
        direct_s, direct_bytes, _ = direct_write(d)
    finally:
        sampler.done.set()
        sampler.join()
    bare_s, bare_bytes = bare_pty_read(producer_command(producer, path))
    shell_bytes = base64_shown_bytes()
    print(f"output to screen, {producer}: shell tab {shell_s:.2f} s ({shell_bytes / shell_s / 1e6:.1f} MB/s), "
          f"xterm.js write alone {direct_s:.2f} s ({direct_bytes / direct_s / 1e6:.1f} MB/s), "
          f"ratio {shell_s / direct_s:.2f}x (goal at most 1.5x)")
    print(f"  web process RSS: idle {idle_mb:.0f} MB, peak during the flood {peak_mb:.0f} MB, "
          f"{peak_mb - idle_mb:+.0f} MB (goal at most +150 MB); xterm.js alone {sampler.peak - direct_idle:+.0f} MB "
          f"over idle, {direct_bytes / 1e6:.0f} MB of it the text it is handed")
    # The window process relays every message; what it keeps after the flood is a leak.
    print(f"  window process RSS: {window_before:.0f} MB before the flood, {window_after:.0f} MB after it "
          f"({window_after - window_before:+.0f} MB kept)")
    print(f"  bare pty read of the same command: {bare_s:.2f} s ({bare_bytes / bare_s / 1e6:.1f} MB/s), "
          f"{bare_s / direct_s:.2f}x xterm.js alone, shell tab {shell_s / bare_s:.2f}x of it", flush=True)
    if bare_bytes != shell_bytes:
        raise Invalid(f"the bare pty read of {producer} got {bare_bytes} bytes, not {shell_bytes}")
    return shell_s, direct_s, peak_mb - idle_mb


def report(d, floods):
    webgl_s, _, renderer = direct_write(d, webgl=True)
    direct_s = floods["base64"][1]
    print(f"renderer: xterm.js alone with the DOM renderer {direct_s:.2f} s, with {renderer} {webgl_s:.2f} s "
          f"(WebGL/DOM {webgl_s / direct_s:.2f}x)")
    # The goal is judged on cat, which the program does not limit; base64 is reported beside it.
    cat_ratio = floods["cat"][0] / floods["cat"][1]
    base64_ratio = floods["base64"][0] / floods["base64"][1]
    growth = max(g for _, _, g in floods.values())
    print(f"figure|terminal view: cat flood to screen / xterm.js alone|{cat_ratio:.2f}x|at most 1.5x|"
          f"{verdict(cat_ratio <= 1.5)}")
    print(f"figure|terminal view: base64 flood to screen / xterm.js alone|{base64_ratio:.2f}x|reported|-")
    print(f"figure|terminal view: web process peak RSS over idle, floods|{growth:+.0f} MB|at most +150 MB|"
          f"{verdict(growth <= 150)}")
    if os.environ.get("MOVANE_BENCH_SKIP_ECHO"):
        return 0
    stops = ctrl_c(d)
    print(f"yes, then Ctrl+C: the prompt back after {', '.join(f'{ms:.0f}' for ms in stops)} ms")
    print(f"figure|terminal view: yes then Ctrl+C to the prompt, median|{statistics.median(stops):.0f} ms|reported|-")
    # Echo in a second tab while the first floods without end.
    type_text(d, "cat /dev/urandom | base64" + ENTER)
    time.sleep(1)
    click_button(d, "New terminal")
    wait_for_running_shell(d)
    samples = echo(d)
    data = [s["data"] for s in samples if s["data"] is not None]
    painted = [s["painted"] for s in samples]
    print(f"keystroke echo in a second tab while the first floods, over {len(samples)} keys: data event median "
          f"{statistics.median(data):.1f} ms, p95 {pct(data, 95):.1f} ms; shown on screen median "
          f"{statistics.median(painted):.1f} ms, p95 {pct(painted, 95):.1f} ms (goal median under 16 ms)")
    shown = statistics.median(painted)
    print(f"figure|terminal view: keystroke echo shown beside a flood, median|{shown:.1f} ms|under 16 ms|"
          f"{verdict(shown < 16)}")
    try:
        d.stop()
    except RuntimeError as error:
        # Every figure is in by now; a window already gone at the end measures nothing less.
        print(f"note: ending the session: {error}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
