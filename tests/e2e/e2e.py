"""Runs every check module (checks_*.py) against build/bin/movane-automation under one Xvfb.

Each module gets its own home, data folder and WebKitWebDriver, so one module's projects and
preferences never reach another. A module lists its checks in CHECKS and may define
prepare(env, tmp) to change the environment before the app starts (PATH with fake agents, ...) and
finish(tmp) to undo what prepare set up outside the folder (a mount);
MOVANE_E2E_BINARY set there names another copy of the app to launch.
Usage: e2e.py <build-dir> [module ...]   (module names without "checks_" and ".py")."""
import glob
import importlib
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import traceback

if len(sys.argv) > 1:
    os.environ["MOVANE_E2E_BUILD"] = os.path.abspath(sys.argv[1])
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import harness  # noqa: E402  (reads MOVANE_E2E_BUILD)
from harness import ARTIFACTS, BINARY, Driver, Skip, free_port, start_xvfb  # noqa: E402


def base_env(tmp, display):
    env = dict(os.environ, DISPLAY=display, HOME=f"{tmp}/home", XDG_DATA_HOME=f"{tmp}/data",
               XDG_CONFIG_HOME=f"{tmp}/config", XDG_CACHE_HOME=f"{tmp}/cache", XDG_RUNTIME_DIR=f"{tmp}/run",
               GIT_CONFIG_NOSYSTEM="1", SHELL="/bin/bash", NO_AT_BRIDGE="1", GTK_A11Y="none")
    env.pop("WAYLAND_DISPLAY", None)
    for k in ("HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"):
        os.makedirs(env[k], mode=0o700, exist_ok=True)
    return env


def stop_driver(proc):
    for sig in (signal.SIGTERM, signal.SIGKILL):
        try:
            os.killpg(proc.pid, sig)
            proc.wait(timeout=10)
            return
        except (ProcessLookupError, subprocess.TimeoutExpired):
            pass


def where(error):
    """Where in the checks and the harness the error was raised, each line followed by its caller."""
    frames = traceback.extract_tb(error.__traceback__)
    return " < ".join(f"{os.path.basename(f.filename)}:{f.lineno}" for f in reversed(frames)
                      if os.path.basename(f.filename).startswith(("checks_", "steps_", "harness")))


def run_module(module, display, counts):
    tmp = tempfile.mkdtemp(prefix=f"movane-e2e-{module.__name__}-")
    env = base_env(tmp, display)
    if hasattr(module, "prepare"):
        module.prepare(env, tmp)
    port = free_port()
    log_path = os.path.join(tmp, "webdriver.log")
    log = open(log_path, "w")
    # Its own process group, so that the app it launches goes with it at the end.
    driver_proc = subprocess.Popen(["WebKitWebDriver", f"--port={port}"], env=env, stdout=log, stderr=log,
                                   start_new_session=True)
    d = Driver(port, env.get("MOVANE_E2E_BINARY"))
    failed_here = False
    prefix = module.__name__[len("checks_"):]
    try:
        d.wait_ready()
        d.start()
        for check in module.CHECKS:
            name = f"{prefix}.{check.__name__[len('check_'):]}"
            try:
                if d.session is None:
                    d.start()
                check(d, env)
                counts["passed"] += 1
                print(f"PASS {name}", flush=True)
            except Skip as e:
                counts["skipped"] += 1
                print(f"SKIP {name}: {e}", flush=True)
            except Exception as e:  # one failing check must not hide the others
                counts["failed"] += 1
                failed_here = True
                print(f"FAIL {name}: {type(e).__name__}: {e} ({where(e)})", flush=True)
        d.stop()
    except Exception as e:
        counts["failed"] += 1
        failed_here = True
        print(f"FAIL {prefix} session: {e}", flush=True)
    finally:
        stop_driver(driver_proc)
        log.close()
        if failed_here:
            os.makedirs(ARTIFACTS, exist_ok=True)
            shutil.copy(log_path, os.path.join(ARTIFACTS, f"webdriver-{prefix}.log"))
        if hasattr(module, "finish"):
            module.finish(tmp)
        shutil.rmtree(tmp, ignore_errors=True)


def main():
    # Stopped from outside (a time limit): still clean up what was started.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    if not os.access(BINARY, os.X_OK):
        print(f"missing {BINARY}")
        return 1
    here = os.path.dirname(os.path.abspath(__file__))
    wanted = sys.argv[2:]
    names = sorted(os.path.basename(p)[:-3] for p in glob.glob(os.path.join(here, "checks_*.py")))
    if wanted:
        names = [n for n in names if n[len("checks_"):] in wanted]
    xvfb, display = start_xvfb()
    counts = {"passed": 0, "failed": 0, "skipped": 0}
    try:
        for name in names:
            run_module(importlib.import_module(name), display, counts)
    finally:
        xvfb.terminate()
        xvfb.wait(timeout=10)
    skipped = counts["skipped"]
    print(f"{counts['passed']} passed, {counts['failed']} failed" + (f" ({skipped} skipped)" if skipped else ""))
    return 1 if counts["failed"] else 0


if __name__ == "__main__":
    sys.exit(main())
