#!/usr/bin/env python3
"""Steady output for a long time, in the real window (Xvfb + WebKitWebDriver).

Four dock terminals each print 400 short lines a round and sleep 0.1 s, without end, while the
shown tab changes every 10 s; the web process's RSS is sampled every 2 s. Then, in a fresh window,
four xterm.js terminals of the page's own (one shown at a time, switched at the same pace) are
written the same lines at the same pace straight from the page: the emulator's own share.
Goal: the web process of the dock's run stays within 300 MB of its first sample at every sample.

  bench/terminal_view/bench_soak.py [--load [N]] <build dir>
MOVANE_SOAK_MINUTES (3) sets each run's length; MOVANE_SOAK_RUNS (shell,alone) picks the runs.
Both runs go side by side, at the same time, each in its own window, so that both see the same
machine. `--load` starts N busy loops (6 by default) on the processors this script may use (pin it
with taskset) for the whole run and stops them at the end.
With JSC_logGC=1 in the environment, each run also reports what the page's engine allocated and
how it collected, read from the engine's log of every collection.
xterm.js alone prints a round 100 ms after the last one was parsed, as the dock's loop sleeps
0.1 s after each; MOVANE_SOAK_ROUND_MS sets a longer period instead.
"""
import collections
import json
import os
import re
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))


def load_option(argv):
    """Takes `--load [N]` out of `argv` (bench_view reads the build dir as the first argument):
    the number of busy loops, or 0."""
    if "--load" not in argv:
        return 0
    at = argv.index("--load")
    count = 6
    if at + 1 < len(argv) and argv[at + 1].isdigit():
        count = int(argv.pop(at + 1))
    argv.pop(at)
    return count


LOAD = load_option(sys.argv)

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
BESIDE_ALONE_MB = 100
BUSY_LOOP = ["sh", "-c", "while :; do :; done"]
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


class EngineLog:
    """The collections of the busiest heap in JavaScriptCore's log (the page's), read as the log
    grows: (heap size at the start in kB, whether it was a full one, size after in kB)."""

    def __init__(self, log_path):
        self.path, self.offset, self.rest = log_path, 0, ""
        self.heaps = collections.defaultdict(list)
        self.reported = 0

    def read(self):
        if os.environ.get("JSC_logGC") != "1":
            return []
        with open(self.path, errors="replace") as log:
            log.seek(self.offset)
            text = self.rest + log.read()
            self.offset = log.tell()
        end = 0
        for m in GC_LINE.finditer(text):
            self.heaps[m.group(1)].append((int(m.group(2)), m.group(3) == "FullCollection", int(m.group(4))))
            end = m.end()
        self.rest = text[end:][-65536:]
        return max(self.heaps.values(), key=len) if self.heaps else []

    def minute_text(self):
        """The collections since the last call, for the minute line."""
        gcs = self.read()
        these, self.reported = gcs[max(0, self.reported - 1):], len(gcs)
        if len(these) < 2:
            return ""
        allocated = sum(max(0, these[i][0] - these[i - 1][2]) for i in range(1, len(these))) / 1024
        full = sum(1 for g in these[1:] if g[1])
        return (f"; engine {allocated:.0f} MB allocated, {len(these) - 1} collections ({full} full), heap after "
                f"up to {max(g[2] for g in these[1:]) / 1024:.0f} MB")


def engine_heap_line(label, log_path):
    """What the page's engine allocated and collected over the run, from the busiest heap."""
    if os.environ.get("JSC_logGC") != "1":
        return None
    gcs = EngineLog(log_path).read()
    if not gcs:
        return f"{label}: no collection in the engine's log"
    allocated = sum(max(0, gcs[i][0] - gcs[i - 1][2]) for i in range(1, len(gcs))) / 1024
    full = sum(1 for g in gcs if g[1])
    # The young-only regime: young collections in a row, each keeping a little more.
    streak, longest = 0, 0
    for g in gcs:
        streak = 0 if g[1] else streak + 1
        longest = max(longest, streak)
    return (f"{label}: engine heap allocated {allocated / MINUTES:.0f} MB a minute; {len(gcs)} collections, {full} "
            f"of them full, at most {longest} young ones in a row; heap after a collection at most "
            f"{max(g[2] for g in gcs) / 1024:.0f} MB, last {gcs[-1][2] / 1024:.0f} MB")


class Samples:
    def __init__(self, label, pids, window, engine):
        self.label, self.pids, self.window, self.engine = label, pids, window, engine
        self.rss, self.window_rss, self.start = [], [], time.time()

    def take(self):
        self.rss.append((time.time() - self.start, rss_mb(self.pids)))
        self.window_rss.append(rss_mb(self.window))

    def minute_line(self, minute):
        """The samples of the minute that just ended."""
        these = [mb for t, mb in self.rss if minute - 1 <= t / 60 < minute]
        if these:
            print(f"  {self.label} minute {minute}: web process {these[-1]:.0f} MB (low {min(these):.0f}, "
                  f"high {max(these):.0f}), window process {self.window_rss[-1]:.0f} MB{self.engine.minute_text()}",
                  flush=True)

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
    samples = Samples(label, pids, window, EngineLog(d.log_path))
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


def side_by_side(runs, period_ms):
    """Runs each of `runs` in a thread of its own, at the same time; answers their reports' inputs
    by name, or raises the first run's failure."""
    results, failures = {}, []

    def run(name, body):
        try:
            results[name] = body()
        except Exception as error:  # noqa: BLE001  (the run's failure ends the benchmark below)
            failures.append(error)

    bodies = {"shell": shell_run, "alone": lambda: alone_run(period_ms)}
    threads = [threading.Thread(target=run, args=(name, bodies[name])) for name in runs]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    if failures:
        raise failures[0]
    return results


def start_load(count):
    """`count` busy loops on this script's processors until the answer is called."""
    if not count:
        return lambda: None, ""
    loops = [subprocess.Popen(BUSY_LOOP) for _ in range(count)]

    def stop():
        for loop in loops:
            loop.kill()
        for loop in loops:
            loop.wait()

    cpus = ",".join(str(c) for c in sorted(os.sched_getaffinity(0)))
    return stop, f" beside {count} busy loops on processors {cpus}"


def main():
    stop_load, beside = start_load(LOAD)
    print(f"soak{beside}, load average {os.getloadavg()[0]:.1f} at the start", flush=True)
    try:
        period_ms = float(os.environ.get("MOVANE_SOAK_ROUND_MS", "0"))
        results = side_by_side([r for r in ("shell", "alone") if r in RUNS], period_ms)
    except Invalid as error:
        print(f"invalid: {error}")
        return 1
    finally:
        stop_load()
    print(f"load average {os.getloadavg()[0]:.1f} at the end", flush=True)
    growth = {}
    if "shell" in results:
        growth["shell"] = report("dock terminals", *results["shell"])
    if "alone" in results:
        growth["alone"] = report("xterm.js alone", *results["alone"])
    name = f"soak of steady output{beside and ' beside busy loops'}, {MINUTES:g} min"
    if "shell" in growth:
        g = growth["shell"]
        print(f"figure|terminal view: {name}, web process peak over its first sample|{g:+.0f} MB|"
              f"at most +{BUDGET_MB} MB|{'met' if g <= BUDGET_MB else 'missed'}")
    if "alone" in growth:
        print(f"figure|terminal view: {name}, xterm.js alone, peak over its first sample|{growth['alone']:+.0f} MB|"
              f"reported|-")
    if len(growth) == 2:
        over = growth["shell"] - growth["alone"]
        print(f"figure|terminal view: {name}, dock's growth over xterm.js alone's|{over:+.0f} MB|"
              f"at most +{BESIDE_ALONE_MB} MB|{'met' if over <= BESIDE_ALONE_MB else 'missed'}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
