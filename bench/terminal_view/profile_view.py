#!/usr/bin/env python3
"""Where the page's main thread spends a flood: the dock's bash tab, then xterm.js alone.

Wraps the page's channel hook, setTimeout (xterm.js parses inside its timeouts), requestAnimationFrame
(it renders there) and the JSON text of the acknowledgements, and times each call
with performance.now(). Prints per case: the share of the wall time in each kind of task, what is
left (the engine's own style, layout and paint, or idle), bytes parsed per frame, and how often a
parse task ended before its 12 ms slice ran out, which means the emulator had nothing left to parse.
Usage: bench/terminal_view/profile_view.py <build dir>   (MOVANE_BENCH_BYTES sets the flood;
MOVANE_PROFILE_PRODUCER=cat floods with `cat` of a file instead of `head | base64`)"""
import contextlib
import json
import os
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

import bench_view  # noqa: E402  (sets up the e2e import path)
from bench_view import BYTES, TIMEOUT, Invalid, direct_write  # noqa: E402
from steps_terminal import ENTER, type_text  # noqa: E402

INSTRUMENT = """
if (!window.__prof) {
  const P = window.__prof = {on: false, events: [], frames: []};
  const now = () => performance.now();
  const timed = (kind, fn, size) => function (...args) {
    if (!P.on) return fn.apply(this, args);
    const s = now();
    try { return fn.apply(this, args); } finally { P.events.push([kind, s, now(), size ? size(args) : 0]); }
  };
  const hooks = window.__movane;
  hooks.channel = timed('message', hooks.channel.bind(hooks),
    a => a[1] && a[1].type === 'data' ? a[1].data.length : 0);
  const st = window.setTimeout.bind(window);
  window.setTimeout = (fn, ms, ...rest) => st(typeof fn === 'function'
    ? timed(String(fn).includes('_innerWrite') ? 'parse' : 'timeout', fn) : fn, ms, ...rest);
  const raf = window.requestAnimationFrame.bind(window);
  window.requestAnimationFrame = fn => raf(timed('frame', fn));
  // Every command goes out as JSON text, so the acknowledgements show in JSON.stringify.
  const stringify = JSON.stringify;
  JSON.stringify = function (value, ...rest) {
    if (P.on && value && value.cmd === 'terminal_ack') P.events.push(['ack', now(), now(), value.args.bytes]);
    return stringify.call(this, value, ...rest);
  };
  const tick = t => { if (P.on) P.frames.push(t); raf(tick); };
  raf(tick);
}
window.__prof.events = []; window.__prof.frames = []; window.__prof.on = true;
"""

COLLECT = """
const P = window.__prof; P.on = false;
return {events: P.events, frames: P.frames};
"""


def summary(name, data, wall_ms, parsed_bytes):
    events, frames = data["events"], data["frames"]
    busy = {}
    for kind, s, e, _ in events:
        busy[kind] = busy.get(kind, 0.0) + (e - s)
    # The channel hook runs inside a timeout only if something nests it; tasks do not overlap here.
    parts = ", ".join(f"{k} {v / wall_ms * 100:.0f}%" for k, v in sorted(busy.items()))
    rest = wall_ms - sum(busy.values())
    timeouts = [e - s for kind, s, e, _ in events if kind == "parse"]
    long_parse = [t for t in timeouts if t >= 11.5]
    short_parse = [t for t in timeouts if 0.3 <= t < 11.5]
    messages = [n for kind, _, _, n in events if kind == "message"]
    acks = [(s, n) for kind, s, _, n in events if kind == "ack"]
    gaps = [b - a for a, b in zip(frames, frames[1:])]
    gaps.sort()
    print(f"{name}: {wall_ms / 1000:.2f} s, {parsed_bytes / 1e6:.1f} MB, {len(frames)} frames "
          f"(median {gaps[len(gaps) // 2] if gaps else 0:.1f} ms), {parsed_bytes / max(1, len(frames)) / 1e3:.0f} kB a frame")
    print(f"  main thread: {parts}, engine or idle {rest / wall_ms * 100:.0f}%")
    print(f"  parse tasks: {len(timeouts)}, {len(long_parse)} used the whole 12 ms slice, "
          f"{len(short_parse)} ran out of data (sum {sum(short_parse):.0f} ms)")
    if messages:
        print(f"  channel messages: {len(messages)}, mean {sum(messages) / len(messages) / 1e3:.1f} kB, "
              f"{sum(1 for n in messages if n < 32768)} under 32 kB")
    if acks:
        print(f"  acknowledgements: {len(acks)}, mean {sum(n for _, n in acks) / len(acks) / 1e3:.1f} kB")
    # Backlog in the page: bytes arrived and not yet acknowledged, sampled at each frame.
    if messages and acks:
        arrivals = sorted((s, n) for kind, s, _, n in events if kind == "message")
        i = j = 0
        arrived = acked = 0
        empty = 0
        samples = []
        for f in frames:
            while i < len(arrivals) and arrivals[i][0] <= f:
                arrived += arrivals[i][1]
                i += 1
            while j < len(acks) and acks[j][0] <= f:
                acked += acks[j][1]
                j += 1
            samples.append(arrived - acked)
            if arrived - acked < 65536:
                empty += 1
        samples.sort()
        if samples:
            print(f"  page backlog at frame start: median {samples[len(samples) // 2] / 1e3:.0f} kB, "
                  f"under 64 kB in {empty} of {len(samples)} frames")


def window_processes(root):
    """The window's own process and its web processes, all started under the driver `root`."""
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/comm") as f:
                comm = f.read().strip()
        except OSError:
            continue
        if comm.startswith("movane") or comm.startswith("WebKitWebProces"):
            found.append(int(entry))
    under = set(bench_view.web_process_pids(root))
    return [p for p in found if p in under or not open(f"/proc/{p}/comm").read().startswith("WebKit")]


def thread_times(pids):
    times = {}
    for pid in pids:
        try:
            tasks = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tasks:
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    comm = f.read().strip()
                with open(f"/proc/{pid}/task/{tid}/stat") as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                with open(f"/proc/{pid}/comm") as f:
                    process = f.read().strip()
            except OSError:
                continue
            times[(pid, int(tid))] = (process, comm, int(fields[11]) + int(fields[12]))
    return times


def print_thread_use(before, after, seconds):
    tick = os.sysconf("SC_CLK_TCK")
    rows = []
    for key, (process, comm, end) in after.items():
        start = before.get(key, (process, comm, 0))[2]
        share = (end - start) / tick / seconds * 100
        if share >= 5:
            rows.append((share, process, comm))
    print("  threads over the flood: " + ", ".join(f"{p}/{c} {s:.0f}%" for s, p, c in sorted(rows, reverse=True)))


def main():
    producer = os.environ.get("MOVANE_PROFILE_PRODUCER", "base64")
    try:
        with contextlib.ExitStack() as stack:
            path = stack.enter_context(bench_view.flood_file()) if producer == "cat" else ""
            with bench_view.dock_terminal("movane-profile-view-") as (d, driver):
                profile(d, driver, bench_view.producer_command(producer, path))
    except Invalid as error:
        print(f"invalid: {error}")
        return 1
    return 0


def profile(d, driver, command):
    type_text(d, f"{command}; echo __BENCH_$((1+1))_DONE")
    d.js(bench_view.WATCH_MARKER % (bench_view.PANE, json.dumps("__BENCH_2_DONE")))
    d.js(INSTRUMENT)
    processes = window_processes(driver.pid)
    before = thread_times(processes)
    started = time.time()
    type_text(d, ENTER)
    try:
        d.wait_for("return window.__bench.t1 !== null", timeout=TIMEOUT)
    except Exception as error:
        raise Invalid(f"the marker never reached the screen within {TIMEOUT:.0f} s ({error})")
    after = thread_times(processes)
    flood_s = time.time() - started
    data = d.js(COLLECT)
    t = d.js("return window.__bench")
    shell_bytes = (BYTES + 56) // 57 * 78
    summary("shell tab", data, t["t1"] - t["t0"], shell_bytes)
    print_thread_use(before, after, flood_s)
    if os.environ.get("MOVANE_PROFILE_DUMP"):
        with open(os.environ["MOVANE_PROFILE_DUMP"], "w") as f:
            json.dump(data, f)
    d.js(INSTRUMENT)
    seconds, total, _ = direct_write(d)
    summary("xterm.js alone", d.js(COLLECT), seconds * 1000, total)


if __name__ == "__main__":
    sys.exit(main())
