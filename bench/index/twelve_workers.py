#!/usr/bin/env python3
"""Twelve workers on one large repository, through the backend (movane-dispatch) with the fake
agent programs: the project's own first pass, then twelve worker launches (task, team_prepare,
terminal_open), each worker asking `search_project` on the endpoint as soon as its terminal runs.
Reports each first answer from its request, the backend's CPU and threads over the launches, the
disk of the indexes, the leader's `get_board` latency meanwhile, and what stays after the workers
stop (inotify watches, CPU while idle). Any refused or failed request prints "invalid".

Usage: bench/index/twelve_workers.py <build dir> [--at-once] [--workers N] [--tree DIR]
       [--idle SECONDS] [--dispatch PATH]
The tree (/usr/include and /usr/share/perl in one git repository, about 26,000 files) is built
once under $TMPDIR and reused."""
import argparse
import http.client
import json
import os
import queue
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.abspath(os.path.join(HERE, "..", ".."))
TICKS = os.sysconf("SC_CLK_TCK")
QUERY = "printf format"


class Invalid(Exception):
    pass


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def build_tree(tree):
    ready = tree + ".ready"
    if os.path.exists(ready):
        return
    shutil.rmtree(tree, ignore_errors=True)
    os.makedirs(tree)
    for source, name in (("/usr/include", "include"), ("/usr/share/perl", "perl")):
        subprocess.run(["cp", "-r", source, os.path.join(tree, name)], check=True)
    git = ["git", "-c", "user.name=bench", "-c", "user.email=bench@localhost", "-C", tree]
    subprocess.run(git + ["init", "-q"], check=True)
    subprocess.run(git + ["add", "-A"], check=True)
    subprocess.run(git + ["commit", "-qm", "tree"], check=True)
    open(ready, "w").close()


def forget_worktrees(tree):
    """The run's worktrees went with its data folder: the tree's repository forgets them and their
    branches, so the next run starts from the same repository."""
    git = ["git", "-C", tree]
    subprocess.run(git + ["worktree", "prune"], check=False)
    branches = subprocess.run(git + ["for-each-ref", "--format=%(refname:short)", "refs/heads/tarvix/"],
                              capture_output=True, text=True).stdout.split()
    if branches:
        subprocess.run(git + ["branch", "-q", "-D"] + branches, check=False)


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICKS


def children_cpu_seconds(pid):
    """Children that ended and were waited for: git and the agent programs."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[13]) + int(fields[14])) / TICKS


def status_field(pid, name):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(name + ":"):
                return int(line.split()[1])
    return 0


def inotify_watches(pid):
    count = 0
    fd_dir = f"/proc/{pid}/fd"
    for fd in os.listdir(fd_dir):
        try:
            if os.readlink(os.path.join(fd_dir, fd)) != "anon_inode:inotify":
                continue
            with open(f"/proc/{pid}/fdinfo/{fd}") as f:
                count += sum(1 for line in f if line.startswith("inotify wd:"))
        except OSError:
            pass
    return count


def disk_bytes(folder):
    total = 0
    for root, _, files in os.walk(folder):
        for name in files:
            try:
                total += os.lstat(os.path.join(root, name)).st_blocks * 512
            except OSError:
                pass
    return total


def pct(values, p):
    values = sorted(values)
    return values[min(len(values) - 1, int(round(p / 100 * (len(values) - 1))))]


class Backend:
    """movane-dispatch as a child: one command at a time, channel messages dropped."""

    def __init__(self, program, env):
        self.proc = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.answers = queue.Queue()
        self.lock = threading.Lock()
        threading.Thread(target=self._read, daemon=True).start()
        first = self.answers.get(timeout=60)
        if "ready" not in first:
            raise Invalid(f"no ready line: {first}")
        self.ready = first["ready"]

    def _read(self):
        for line in self.proc.stdout:
            message = json.loads(line)
            if "channel" not in message:
                self.answers.put(message)
        self.answers.put({"err": "the backend ended"})

    def call(self, cmd, args=None, timeout=600):
        with self.lock:
            self.proc.stdin.write(json.dumps({"cmd": cmd, "args": args or {}}) + "\n")
            self.proc.stdin.flush()
            answer = self.answers.get(timeout=timeout)
        if "ok" not in answer:
            raise Invalid(f"{cmd}: {answer.get('err')}")
        return answer["ok"]

    def close(self):
        self.proc.stdin.close()
        try:
            self.proc.wait(timeout=60)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


class Agent:
    """One agent's side of the endpoint, with the token from its mcp.json."""

    def __init__(self, data_dir, agent_id, port):
        with open(os.path.join(data_dir, "agents", agent_id, "mcp.json")) as f:
            url = json.load(f)["mcpServers"]["tarvix"]["url"]
        self.path = url[url.index("/mcp/"):]
        self.port = port
        self.rpc = 0

    def tool(self, name, arguments, timeout=300):
        self.rpc += 1
        body = json.dumps({"jsonrpc": "2.0", "id": self.rpc, "method": "tools/call",
                           "params": {"name": name, "arguments": arguments}})
        c = http.client.HTTPConnection("127.0.0.1", self.port, timeout=timeout)
        try:
            c.request("POST", self.path, body, {"Content-Type": "application/json",
                                                "Accept": "application/json, text/event-stream"})
            r = c.getresponse()
            text = r.read().decode()
        finally:
            c.close()
        if r.status != 200:
            raise Invalid(f"{name}: HTTP {r.status}")
        result = json.loads(text)["result"]
        if result.get("isError"):
            raise Invalid(f"{name}: {result['content'][0]['text']}")
        return json.loads(result["content"][0]["text"])


def first_answer(agent, results, index):
    start = time.monotonic()
    try:
        answer = agent.tool("search_project", {"query": QUERY})
        if not answer.get("results"):
            raise Invalid(f"search_project found nothing: {json.dumps(answer)[:200]}")
        results[index] = time.monotonic() - start
    except Exception as e:  # noqa: BLE001 - any failure makes the run invalid
        results[index] = e


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("build")
    parser.add_argument("--at-once", action="store_true", help="do not wait for an answer before the next launch")
    parser.add_argument("--workers", type=int, default=12)
    parser.add_argument("--tree", default=os.path.join(tempfile.gettempdir(), "movane-twelve-tree"))
    parser.add_argument("--idle", type=float, default=35, help="seconds of idle CPU measured after the stop")
    parser.add_argument("--dispatch", help="the movane-dispatch to measure (default: the build's)")
    opts = parser.parse_args()
    dispatch = opts.dispatch or os.path.join(os.path.abspath(opts.build), "bin", "movane-dispatch")

    build_tree(opts.tree)
    home = tempfile.mkdtemp(prefix="movane-twelve-")
    data_dir = os.path.join(home, "data", "com.halvernik.tarvix-agentic")
    os.makedirs(data_dir)
    os.makedirs(os.path.join(home, "bin"))
    os.symlink(os.path.join(REPO, "tests", "fakes", "fake_agent.py"), os.path.join(home, "bin", "codex"))
    scenario = os.path.join(home, "scenario.json")
    with open(scenario, "w") as f:
        f.write("[]")  # the fake then waits for its input to end
    with open(os.path.join(data_dir, "workspace.json"), "w") as f:
        json.dump({"projects": [{"id": "p", "name": "tree", "path": opts.tree}]}, f)
    env = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, "data"),
               XDG_CONFIG_HOME=os.path.join(home, "config"), GIT_CONFIG_NOSYSTEM="1",
               PATH=os.path.join(home, "bin") + ":" + os.environ["PATH"], FAKE_AGENT_SCENARIO=scenario,
               GIT_AUTHOR_NAME="bench", GIT_AUTHOR_EMAIL="bench@localhost",
               GIT_COMMITTER_NAME="bench", GIT_COMMITTER_EMAIL="bench@localhost")

    print(f"== twelve workers: {opts.workers} workers, {'at once' if opts.at_once else 'one after another'}, "
          f"{os.cpu_count()} hardware threads, affinity {len(os.sched_getaffinity(0))} cores, load {load()}",
          flush=True)
    backend = Backend(dispatch, env)
    pid = backend.proc.pid
    port = backend.ready["port"]
    try:
        cpu0, t0 = cpu_seconds(pid), time.monotonic()
        status = backend.call("project_index_status", {"projectId": "p"})
        if status.get("error") or not status.get("files"):
            raise Invalid(f"the project's pass: {status}")
        pass_wall, pass_cpu = time.monotonic() - t0, cpu_seconds(pid) - cpu0
        pass_rss = status_field(pid, "VmHWM") / 1024
        print(f"project first pass: {pass_wall:.1f} s, {pass_cpu:.1f} CPU-s, peak RSS {pass_rss:.0f} MiB, "
              f"{status['files']} files", flush=True)

        watches_project = inotify_watches(pid)
        leader_id = backend.call("team_prepare", {"input": {"projectId": "p", "provider": "Codex",
                                                            "role": "leader"}})["id"]
        leader = Agent(data_dir, leader_id, port)
        board_times, board_errors, stop = [], [], threading.Event()

        def poll_board():
            while not stop.is_set():
                start = time.monotonic()
                try:
                    leader.tool("get_board", {})
                    board_times.append(time.monotonic() - start)
                except Exception as e:  # noqa: BLE001
                    board_errors.append(e)
                time.sleep(0.02)

        threads_peak = [status_field(pid, "Threads")]

        def sample_threads():
            while not stop.is_set():
                threads_peak.append(status_field(pid, "Threads"))
                time.sleep(0.05)

        pollers = [threading.Thread(target=poll_board), threading.Thread(target=sample_threads)]
        for t in pollers:
            t.start()

        cpu0, t0, children0 = cpu_seconds(pid), time.monotonic(), children_cpu_seconds(pid)
        answers = [None] * opts.workers
        askers, workers = [], []
        for i in range(opts.workers):
            task = backend.call("team_create_task", {"projectId": "p", "title": f"task {i}",
                                                     "description": "look around", "scope": ""})
            agent = backend.call("team_prepare", {"input": {"projectId": "p", "provider": "Codex", "role": "worker",
                                                            "taskId": task}})
            backend.call("terminal_open", {"id": f"w{i}", "shell": "auto", "cwd": "", "cols": 80, "rows": 24,
                                           "output": {"$channel": 100 + i}, "agentId": agent["id"]})
            workers.append(agent["id"])
            asker = threading.Thread(target=first_answer, args=(Agent(data_dir, agent["id"], port), answers, i))
            asker.start()
            askers.append(asker)
            if not opts.at_once:
                asker.join()
                if isinstance(answers[i], float):
                    print(f"worker {i + 1}: first answer {answers[i]:.1f} s, "
                          f"{time.monotonic() - t0:.0f} s into the launches", flush=True)
        for asker in askers:
            asker.join()
        launch_wall, launch_cpu = time.monotonic() - t0, cpu_seconds(pid) - cpu0
        launch_children = children_cpu_seconds(pid) - children0
        stop.set()
        for t in pollers:
            t.join()
        failed = [a for a in answers if not isinstance(a, float)]
        if failed:
            raise Invalid(f"a worker's search: {failed[0]}")
        if board_errors:
            raise Invalid(f"the leader's get_board: {board_errors[0]}")

        print("first answers (s): " + " ".join(f"{a:.1f}" for a in answers))
        print(f"first answer min / median / max: {min(answers):.1f} / {statistics.median(answers):.1f} / "
              f"{max(answers):.1f} s")
        print(f"launches: {launch_wall:.1f} s, {launch_cpu:.1f} CPU-s ({launch_cpu / pass_cpu:.1f}x the project's "
              f"pass), peak threads {max(threads_peak)}; children that ended (git): {launch_children:.1f} CPU-s")
        indexes = disk_bytes(os.path.join(data_dir, "indexes"))
        print(f"disk: indexes {indexes / 2**30:.2f} GiB in all ({opts.workers + 1} indexes)")
        ms = [t * 1000 for t in board_times]
        print(f"leader get_board during the launches: {len(ms)} calls, median {statistics.median(ms):.1f} ms, "
              f"p99 {pct(ms, 99):.0f} ms, max {max(ms):.0f} ms")

        watches_running = inotify_watches(pid)
        for agent_id in workers:
            backend.call("team_stop", {"agentId": agent_id})
        time.sleep(3)  # every index worker finishes its cycle
        watches = inotify_watches(pid)
        cpu0 = cpu_seconds(pid)
        time.sleep(opts.idle)
        idle = (cpu_seconds(pid) - cpu0) * 60 / opts.idle
        print(f"inotify watches: {watches_running} while running, {watches} after the stop; "
              f"idle CPU after the stop {idle:.1f} CPU-s a minute (over {opts.idle:.0f} s)")
        print(f"load at the end: {load()}")
        mode = "at once" if opts.at_once else "one by one"
        worst, ratio = max(answers), launch_cpu / pass_cpu
        print(f"figure|index {opts.workers} workers ({mode}): slowest first answer|{worst:.1f} s|within 3 s|"
              f"{'met' if worst <= 3 else 'missed'}")
        print(f"figure|index {opts.workers} workers ({mode}): launch CPU / project pass|{ratio:.1f}x|within 2x|"
              f"{'met' if ratio <= 2 else 'missed'}")
        print(f"figure|index {opts.workers} workers ({mode}): inotify watches after the stop|{watches}|"
              f"at most the project's {watches_project}|{'met' if watches <= watches_project else 'missed'}")
    except (Invalid, queue.Empty) as e:
        print(f"invalid: {e}")
        return 1
    finally:
        backend.close()
        shutil.rmtree(home, ignore_errors=True)
        forget_worktrees(opts.tree)
    return 0


if __name__ == "__main__":
    sys.exit(main())
