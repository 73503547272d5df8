#!/usr/bin/env python3
"""Steady output for a long time, in the real window (Xvfb + WebKitWebDriver).

Four dock terminals each print 400 short lines a round and sleep 0.1 s, without end, while the
shown tab changes every 10 s; the web process's RSS is sampled every 2 s. Then, in a fresh window,
four xterm.js terminals of the page's own (one shown at a time, switched at the same pace) are
written the same lines at the same pace straight from the page: the emulator's own share.
Goal: the web process of the dock's run stays within 300 MB of its first sample at every sample.

  bench/terminal_view/bench_soak.py <build dir>
MOVANE_SOAK_MINUTES (3) sets each run's length; MOVANE_SOAK_RUNS (shell,alone) picks the runs.
With JSC_logGC=1 in the environment, each run also reports what the page's engine allocated and
how it collected, read from the engine's log of every collection.
xterm.js alone starts a round as often as the dock's terminals managed theirs, or every
MOVANE_SOAK_ROUND_MS when it runs alone (at least 100 ms after the last one was parsed).
"""
import collections
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import bench_view  # noqa: E402  (sets up the e2e import path)
from bench_view import Invalid, processes_under, rss_mb, web_process_pids  # noqa: E402
from steps_terminal import ENTER, open_new_tab, select_tab, type_into  # noqa: E402

MINUTES = float(os.environ.get("MOVANE_SOAK_MINUTES", "3"))
RUNS = os.environ.get("MOVANE_SOAK_RUNS", "shell,alone").split(",")
TABS = 4
SWITCH_S = 10
SAMPLE_S = 2
CHECK_S = 300
BUDGET_MB = 300
LOOP = 'i=0; while :; do i=$((i+1)); seq -f "line %g of round $i $(date +%s.%N)" 1 400; sleep 0.1; done'

# The same rounds written straight into four xterm.js terminals of the page's own; window.__soak
# counts each terminal's rounds and shows one terminal at a time.
ALONE = """
const pane = document.querySelector('%s'), period = %f;
const hosts = [], rounds = [];
for (let k = 0; k < %d; k++) {
  const host = document.createElement('div');
  host.style.cssText = `position:fixed;left:0;top:0;width:${pane.clientWidth}px;height:${pane.clientHeight}px;z-index:99999`;
  host.hidden = k > 0;
  document.body.appendChild(host);
  const term = new Terminal({fontFamily: '"Martian Mono Variable", "DejaVu Sans Mono", monospace', fontSize: 12,
    lineHeight: 1.25, scrollback: 5000, cursorBlink: true, cursorStyle: 'bar'});
  term.open(host);
  hosts.push(host);
  rounds.push(0);
  const round = () => {
    const n = ++rounds[k];
    const now = (Date.now() / 1000).toFixed(9);
    let text = '';
    for (let line = 1; line <= 400; line++) text += `line ${line} of round ${n} ${now}\\r\\n`;
    // As often as a dock terminal managed its rounds, or with the loop's own sleep when alone.
    const started = performance.now();
    term.write(text, () => setTimeout(round, Math.max(100, period - (performance.now() - started))));
  };
  round();
}
window.__soak = {rounds, show: k => hosts.forEach((h, j) => { h.hidden = j !== k; })};
return true;
"""

ROUND = r"round (\d+) "
LAST_ROUND = """
const lines = window.__movaneTerminalLines(%s) || [];
for (let i = lines.length - 1; i >= 0; i--) { const m = lines[i].match(/%s/); if (m) return +m[1]; }
return 0;
"""


# One collection in JavaScriptCore's log: the heap's size when it started, its kind, the size after.
GC_LINE = re.compile(r"\[GC<(0x[0-9a-f]+)>: START \w+ (\d+)kb => (EdenCollection|FullCollection).*?=> (\d+)kb, p=", re.S)


def engine_heap_line(label, log_path):
    """What the page's engine allocated and collected, from the busiest heap in the log."""
    if os.environ.get("JSC_logGC") != "1":
        return None
    heaps = collections.defaultdict(list)
    with open(log_path, errors="replace") as log:
        for m in GC_LINE.finditer(log.read()):
            heaps[m.group(1)].append((int(m.group(2)), m.group(3) == "FullCollection", int(m.group(4))))
    if not heaps:
        return f"{label}: no collection in the engine's log"
    gcs = max(heaps.values(), key=len)
    allocated = sum(max(0, gcs[i][0] - gcs[i - 1][2]) for i in range(1, len(gcs))) / 1024
    full = sum(1 for g in gcs if g[1])
    return (f"{label}: engine heap allocated {allocated / MINUTES:.0f} MB a minute; {len(gcs)} collections, {full} "
            f"of them full; heap after a collection at most {max(g[2] for g in gcs) / 1024:.0f} MB, "
            f"last {gcs[-1][2] / 1024:.0f} MB")


class Samples:
    def __init__(self, label, pids, window):
        self.label, self.pids, self.window = label, pids, window
        self.rss, self.window_rss, self.start = [], [], time.time()

    def take(self):
        self.rss.append((time.time() - self.start, rss_mb(self.pids)))
        self.window_rss.append(rss_mb(self.window))

    def minute_line(self, minute):
        """The samples of the minute that just ended."""
        these = [mb for t, mb in self.rss if minute - 1 <= t / 60 < minute]
        if these:
            print(f"  {self.label} minute {minute}: web process {these[-1]:.0f} MB (low {min(these):.0f}, "
                  f"high {max(these):.0f}), window process {self.window_rss[-1]:.0f} MB", flush=True)

    def summary(self):
        first = self.rss[0][1]
        peak_t, peak = max(self.rss, key=lambda s: s[1])
        last = self.rss[-1][1]
        return first, peak, peak_t, last, min(self.window_rss), max(self.window_rss)


def soak(d, label, rounds_of, show):
    """Samples until MINUTES are over, switching the shown terminal every SWITCH_S; answers the
    samples and each terminal's rounds. A terminal that stops printing makes the run invalid."""
    pids = web_process_pids(d.driver_pid)
    window = processes_under(d.driver_pid, "movane-automati")
    if not pids:
        raise Invalid("no WebKitWebProcess found under the driver")
    samples = Samples(label, pids, window)
    start = time.time()
    end = start + MINUTES * 60
    shown, next_switch, next_minute = 0, start + SWITCH_S, 1
    checked, last_rounds = start, rounds_of()
    while time.time() < end:
        samples.take()
        now = time.time()
        if now >= next_switch:
            shown = (shown + 1) % TABS
            show(shown)
            next_switch += SWITCH_S
        if now - start >= next_minute * 60:
            samples.minute_line(next_minute)
            next_minute += 1
        # Reading a buffer makes garbage of its own (all 5000 lines), so only now and then.
        if now - checked >= CHECK_S or now + SAMPLE_S >= end:
            rounds = rounds_of()
            stalled = [k for k in range(TABS) if rounds[k] <= last_rounds[k]]
            if stalled:
                raise Invalid(f"{label}: terminal {stalled[0] + 1} printed no round for {now - checked:.0f} s "
                              f"(rounds {rounds})")
            checked, last_rounds = now, rounds
        time.sleep(max(0.0, SAMPLE_S - (time.time() - now)))
    samples.take()
    return samples, last_rounds


def shell_run():
    with bench_view.dock_terminal("movane-bench-soak-") as (d, driver):
        d.driver_pid = driver.pid
        ids = [d.js("return document.querySelector('.ws-terminal-dock [role=tabpanel]:not([hidden]) .ws-terminal-pane')"
                    ".dataset.terminalId")]
        while len(ids) < TABS:
            ids.append(open_new_tab(d))
        for tid in ids:
            type_into(d, tid, LOOP + ENTER)

        def rounds_of():
            return [d.js(LAST_ROUND % (json.dumps(tid), ROUND)) for tid in ids]

        result = soak(d, "dock", rounds_of, lambda k: select_tab(d, ids[k]))
    return result + (engine_heap_line("dock terminals", d.log_path),)


def alone_run(period_ms):
    with bench_view.dock_terminal("movane-bench-soak-") as (d, driver):
        d.driver_pid = driver.pid
        d.js(open(bench_view.XTERM, encoding="utf-8").read() + "\n;return true;")
        d.js(ALONE % (bench_view.PANE, period_ms, TABS))
        result = soak(d, "xterm.js alone", lambda: d.js("return window.__soak.rounds"),
                      lambda k: d.js(f"window.__soak.show({k})"))
    return result + (engine_heap_line("xterm.js alone", d.log_path),)


def report(label, samples, rounds, engine):
    first, peak, peak_t, last, window_low, window_high = samples.summary()
    if engine:
        print(engine, flush=True)
    print(f"{label}, {MINUTES:g} min: web process first sample {first:.0f} MB, peak {peak:.0f} MB at "
          f"{peak_t / 60:.1f} min ({peak - first:+.0f} MB), last {last:.0f} MB; window process {window_low:.0f}-"
          f"{window_high:.0f} MB; rounds per terminal {rounds} ({sum(rounds) / MINUTES:.0f} a minute in all)",
          flush=True)
    return peak - first


def main():
    try:
        growth, period_ms = {}, float(os.environ.get("MOVANE_SOAK_ROUND_MS", "0"))
        if "shell" in RUNS:
            samples, rounds, engine = shell_run()
            growth["shell"] = report("dock terminals", samples, rounds, engine)
            period_ms = MINUTES * 60000 * TABS / max(1, sum(rounds))
        if "alone" in RUNS:
            growth["alone"] = report("xterm.js alone", *alone_run(period_ms))
    except Invalid as error:
        print(f"invalid: {error}")
        return 1
    if "shell" in growth:
        g = growth["shell"]
        print(f"figure|terminal view: soak of steady output, {MINUTES:g} min, web process peak over its first "
              f"sample|{g:+.0f} MB|at most +{BUDGET_MB} MB|{'met' if g <= BUDGET_MB else 'missed'}")
    if "alone" in growth:
        print(f"figure|terminal view: soak, xterm.js alone, peak over its first sample|{growth['alone']:+.0f} MB|"
              f"reported|-")
    return 0


if __name__ == "__main__":
    sys.exit(main())
