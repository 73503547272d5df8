#!/usr/bin/env python3
"""Twelve dock terminals flooding at once, in the real window (Xvfb + WebKitWebDriver).

Each tab runs `cat` of the same base64 file; the benchmark times the floods from the last Enter
until every tab's emulator holds its marker, samples the web process's RSS over them, and then
writes the same bytes into twelve xterm.js terminals of the page's own, alone, twice: from one
array (no garbage of their own) and decoded from fresh base64 text per 64 KiB chunk, as output
arrives through the channel. Figures are reported, not judged.

  bench/terminal_view/bench_twelve.py <build dir>
MOVANE_BENCH_TABS (12) and MOVANE_BENCH_BYTES (10000000 a tab) size the run.
"""
import json
import os
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
os.environ.setdefault("MOVANE_BENCH_BYTES", "10000000")

import bench_view  # noqa: E402  (sets up the e2e import path)
from bench_view import BASE64_TEXT, BYTES, PANE, TIMEOUT, Invalid, PeakRss, rss_mb, settled_rss, web_process_pids  # noqa: E402
from steps_terminal import ENTER, click_button, type_text, wait_for_running_shell  # noqa: E402

TABS = int(os.environ.get("MOVANE_BENCH_TABS", "12"))

# Twelve terminals of the page's own, the first one shown and the others hidden like the dock's
# hidden tabs, each fed a few chunks ahead from its write callbacks.
DIRECT_WRITE = """
const tabs = %d, fresh = %s, pane = document.querySelector('%s');
""" + BASE64_TEXT + """const hosts = [], terms = [];
for (let k = 0; k < tabs; k++) {
  const host = document.createElement('div');
  host.style.cssText = `position:fixed;left:0;top:0;width:${pane.clientWidth}px;height:${pane.clientHeight}px;z-index:99999`;
  host.hidden = k > 0;
  document.body.appendChild(host);
  const term = new Terminal({fontSize: 12, lineHeight: 1.25, scrollback: 5000});
  term.open(host);
  hosts.push(host);
  terms.push(term);
}
const t0 = performance.now();
await Promise.all(terms.map(term => new Promise(resolve => {
  let next = 0, pending = 0;
  const feed = () => {
    while (pending < 4 && next < total) {
      const end = Math.min(total, next + 65536);
      const piece = fresh ? Uint8Array.fromBase64(data.subarray(next, end).toBase64()) : data.subarray(next, end);
      pending++;
      term.write(piece, () => {
        pending--;
        if (end === total) resolve(); else feed();
      });
      next = end;
    }
  };
  feed();
})));
const ms = performance.now() - t0;
terms.forEach(t => t.dispose());
hosts.forEach(h => h.remove());
return {ms};
"""

LAST_LINES = "const l = window.__movaneTerminalLines(%s); return l ? l.slice(-8).join('\\n') : ''"


def floods(d, pids, path):
    for i in range(TABS):
        if i:
            click_button(d, "New terminal")
            wait_for_running_shell(d)
        # Each tab waits for the first line on a fifo, so that all of them start together.
        type_text(d, f"read < {path}.go; cat {path}; echo __TWELVE_$(({i}+1000))" + ENTER)
    ids = d.js("return [...document.querySelectorAll('[data-terminal-id]')].map(e => e.dataset.terminalId)")
    if len(ids) != TABS:
        raise Invalid(f"{len(ids)} terminals open, not {TABS}")
    idle = settled_rss(pids)
    sampler = PeakRss(pids)
    sampler.start()
    started = time.time()
    with open(f"{path}.go", "w") as go:
        go.write("go\n" * TABS)
    done = set()
    try:
        while len(done) < TABS:
            if time.time() - started > TIMEOUT:
                raise Invalid(f"{TABS - len(done)} of {TABS} markers never reached their emulators within {TIMEOUT:.0f} s")
            for tid in ids:
                if tid not in done and "__TWELVE_1" in d.js(LAST_LINES % json.dumps(tid)):
                    done.add(tid)
            time.sleep(0.1)
    finally:
        sampler.done.set()
        sampler.join()
    seconds = time.time() - started
    return seconds, idle, max(sampler.peak, rss_mb(pids)), settled_rss(pids)


def direct(d, pids, fresh):
    idle = settled_rss(pids)
    sampler = PeakRss(pids)
    sampler.start()
    try:
        r = d.async_js(DIRECT_WRITE % (TABS, "true" if fresh else "false", PANE, BYTES))
    finally:
        sampler.done.set()
        sampler.join()
    return r["ms"] / 1000, idle, max(sampler.peak, rss_mb(pids))


def main():
    try:
        with bench_view.flood_file() as path:
            os.mkfifo(f"{path}.go")
            with bench_view.dock_terminal("movane-bench-twelve-") as (d, driver):
                pids = web_process_pids(driver.pid)
                if not pids:
                    raise Invalid("no WebKitWebProcess found under the driver")
                seconds, idle, peak, settled = floods(d, pids, path)
                print(f"{TABS} tabs flooding at once, {BYTES} bytes of base64 each: {seconds:.2f} s; web process RSS "
                      f"idle {idle:.0f} MB, peak {peak:.0f} MB ({peak - idle:+.0f} MB), {settled:.0f} MB "
                      f"({settled - idle:+.0f} MB) once settled with every buffer full", flush=True)
            with bench_view.dock_terminal("movane-bench-twelve-") as (d, driver):
                d.js(open(bench_view.XTERM, encoding="utf-8").read() + "\n;return true;")
                pids = web_process_pids(driver.pid)
                alone = {}
                for fresh, name in ((False, "from one array"), (True, "decoded from fresh base64 text per chunk")):
                    alone[fresh] = direct(d, pids, fresh)
                    print(f"{TABS} xterm.js terminals alone, {name}: {alone[fresh][0]:.2f} s; web process peak "
                          f"{alone[fresh][2] - alone[fresh][1]:+.0f} MB over idle", flush=True)
        print(f"figure|terminal view: {TABS} floods at once / {TABS} xterm.js alone|{seconds / alone[False][0]:.2f}x|reported|-")
        print(f"figure|terminal view: web process peak RSS over idle, {TABS} floods at once|{peak - idle:+.0f} MB|reported|-")
    except Invalid as error:
        print(f"invalid: {error}")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
