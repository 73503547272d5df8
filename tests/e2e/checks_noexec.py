"""A data folder on a file system mounted noexec (a tmpfs, where the checks run as root): the
window's page extension cannot be mapped from there, so it is loaded from the runtime folder and
the page still gets its channel messages, a terminal's output among them."""
import glob
import os
import subprocess

from harness import Skip
from steps_terminal import CONTROL, open_project, press, run_in_shell, wait_for_running_shell

state = {}


def prepare(env, tmp):
    env["MOVANE_TEST_PICK_FILE"] = os.path.join(tmp, "pick")
    if os.geteuid() != 0:
        return
    data = env["XDG_DATA_HOME"]
    subprocess.run(["mount", "-t", "tmpfs", "-o", "noexec,size=64m,mode=0700", "tmpfs", data], check=True)
    state["mounted"] = data


def finish(tmp):
    if "mounted" in state:
        subprocess.run(["umount", "-l", state.pop("mounted")], check=False)


def check_a_terminal_shows_its_output_with_the_data_folder_on_noexec(d, env):
    if "mounted" not in state:
        raise Skip("mounting a noexec tmpfs needs root")
    open_project(d, env)
    press(d, CONTROL, "`")
    wait_for_running_shell(d)
    run_in_shell(d, "echo $((6 * 7))-from-noexec", "r => r.trim() === '42-from-noexec'")
    assert glob.glob(os.path.join(env["XDG_RUNTIME_DIR"], "*", "page-extension", "movane-page.so"))


CHECKS = [check_a_terminal_shows_its_output_with_the_data_folder_on_noexec]
