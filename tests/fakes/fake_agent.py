#!/usr/bin/python3
"""Stand-in for the codex, claude and kiro-cli programs in tests.

FAKE_AGENT_SCENARIO names a JSON file: {"<first argument>": [steps...]}, or a list of steps
for any arguments. Every line read on standard input is appended to FAKE_AGENT_LOG; the
arguments go to FAKE_AGENT_LOG + ".args" as a JSON array. Steps:
  {"await": "method"}        read lines until one whose "method" is that text
  {"read": n}                read n lines
  {"read_all": true}         read standard input to its end (the prompt of a headless turn)
  {"send": value}            write the value as one compact JSON line
  {"raw": "text"}            write the text as it is
  {"big": n}                 write a line of n bytes (the newline included)
  {"stderr": "text"}         write the text to standard error ("repeat": n writes it n times)
  {"sleep": seconds}
  {"background": true}       leave a sleeping child in our process group; its pid is
                             written to FAKE_AGENT_LOG + ".bg"
  {"run": [argv...]}         run a program in the current folder and wait for it
  {"env": [names...]}        write those variables as a JSON object to FAKE_AGENT_LOG + ".env"
  {"exit": code}
  {"steps_from": path}       wait for that file (a test writes it once it knows the agent's
                             id and token), then run the steps it holds
Texts of "send", "raw" and "stderr" steps with "expand": true have ${NAME} replaced by that
environment variable. When the steps run out the program waits for its input to end.
"""
import json
import os
import subprocess
import sys
import time

log_path = os.environ.get("FAKE_AGENT_LOG")


def log_line(line):
    if log_path:
        with open(log_path, "ab") as f:
            f.write(line)


def read_line():
    line = sys.stdin.buffer.readline()
    if line:
        log_line(line)
    return line


def send(data):
    sys.stdout.buffer.write(data)
    sys.stdout.buffer.flush()


def expand(step, text):
    return os.path.expandvars(text) if step.get("expand") else text


def wait_for_file(path, seconds=60):
    end = time.monotonic() + seconds
    while not os.path.exists(path):
        if time.monotonic() > end:
            sys.exit("no steps appeared in " + path)
        time.sleep(0.02)
    with open(path) as f:
        return json.load(f)


# Runs the steps; an exit code ends the program, None goes on.
def run(scenario):
    for step in scenario:
        if "await" in step:
            while True:
                line = read_line()
                if not line:
                    return 0
                try:
                    if json.loads(line).get("method") == step["await"]:
                        break
                except (ValueError, AttributeError):
                    pass
        elif "read_all" in step:
            while read_line():
                pass
        elif "read" in step:
            for _ in range(step["read"]):
                if not read_line():
                    return 0
        elif "send" in step:
            text = json.dumps(step["send"], separators=(",", ":"))
            send(expand(step, text).encode() + b"\n")
        elif "raw" in step:
            send(expand(step, step["raw"]).encode())
        elif "stderr" in step:
            sys.stderr.buffer.write(expand(step, step["stderr"]).encode() * step.get("repeat", 1))
            sys.stderr.buffer.flush()
        elif "big" in step:
            send(b"x" * (step["big"] - 1) + b"\n")
        elif "sleep" in step:
            time.sleep(step["sleep"])
        elif "background" in step:
            child = subprocess.Popen(["/bin/sleep", "300"], stdin=subprocess.DEVNULL)
            with open(log_path + ".bg", "w") as f:
                f.write(str(child.pid))
        elif "run" in step:
            subprocess.run(step["run"], stdin=subprocess.DEVNULL, check=False)
        elif "env" in step:
            with open(log_path + ".env", "w") as f:
                json.dump({name: os.environ.get(name) for name in step["env"]}, f)
        elif "steps_from" in step:
            code = run(wait_for_file(step["steps_from"]))
            if code is not None:
                return code
        elif "exit" in step:
            return step["exit"]
    return None


def main():
    if log_path:
        with open(log_path + ".args", "w") as f:
            json.dump(sys.argv[1:], f)
    with open(os.environ["FAKE_AGENT_SCENARIO"]) as f:
        scenario = json.load(f)
    if isinstance(scenario, dict):
        scenario = scenario.get(sys.argv[1] if len(sys.argv) > 1 else "", [])
    code = run(scenario)
    if code is not None:
        return code
    while read_line():
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
