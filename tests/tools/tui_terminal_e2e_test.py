#!/usr/bin/env python3
"""End-to-end test of the terminal handed over and back: the real
tandrelMiner, without --headless, in tmux windows against the pool
simulator.

    python3 tui_terminal_e2e_test.py MINER

Pastes go in the way a terminal pastes: tmux `paste-buffer -p` brackets the
text once the program asked for bracketed paste.  A pasted "q" with no
prompt open leaves the program running; two pasted lines in the STRATUMS "a"
prompt stay text in the prompt: nothing is added, the custom entry under the
cursor is not deleted, the program keeps running.

Suspend and resume, twice:
- the miner as a job in the foreground below a parent without job control
  (foreground_job.py), so the test's own `kill -TSTP` and `kill -CONT` stop
  and continue it: while stopped it is in state T, and the terminal is back
  on the normal screen in canonical mode with echo; once continued the UI is
  drawn again and takes keys;
- the miner as a job of an interactive bash, as a user runs it: after
  `kill -TSTP` bash says it stopped, a `kill -CONT` while bash holds the
  terminal leaves it stopped without drawing over the shell, and `fg` brings
  the UI back, drawn and taking keys.

Prints one line per check and exits 1 when any failed."""

from __future__ import annotations

import json
import os
import signal
import subprocess
import sys
import tempfile
import time

import tui_checks
from tui_checks import check, tmux, wait_for

MINER = sys.argv[1]
HERE = os.path.dirname(os.path.abspath(__file__))
tui_checks.session = SERVER = f"tandrel-term-{os.getpid()}"
TAB_BAR = "1·MINE"
MINE = "YOUR HASHRATE"
STRATUMS = "STRATUMS · same BLAKE2b chain"
PROMPT = "new stratum (name,host:port,network)"


def keys(target: str, *names: str) -> None:
    tmux("send-keys", "-t", target, *names)


def paste(target: str, text: str) -> None:
    """Pastes `text` as a terminal does: bracketed when the program asked."""
    tmux("set-buffer", "-b", "pasted", "--", text)
    tmux("paste-buffer", "-p", "-d", "-b", "pasted", "-t", target)


def pane(target: str) -> str:
    return tmux("capture-pane", "-p", "-t", target)


def wait_pane(target: str, text: str, limit: float = tui_checks.WAIT) -> bool:
    return wait_for(lambda: text in pane(target), limit)


def state(pid: int) -> str:
    """The process's state letter; empty once it is gone."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0]
    except (OSError, IndexError):
        return ""


def running(pid: int) -> bool:
    return state(pid) not in ("", "Z", "X")


def alternate(target: str) -> str:
    return tmux("display-message", "-p", "-t", target, "#{alternate_on}").strip()


def modes(target: str) -> str:
    """The pane terminal's modes as stty prints them."""
    tty = tmux("display-message", "-p", "-t", target, "#{pane_tty}").strip()
    return subprocess.run(["stty", "-a", "-F", tty], capture_output=True, text=True).stdout


def cooked(target: str) -> bool:
    m = f" {modes(target)}"
    return " icanon" in m and " echo" in m


def stratum_names(work: str) -> list[str]:
    try:
        with open(os.path.join(work, "tandrelminer", "config.json")) as f:
            return [s.get("name", "") for s in json.load(f).get("stratums", [])]
    except (OSError, ValueError):
        return []


def child_of(parent: int) -> int:
    """The pid of a child of `parent`; 0 when it has none."""
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                fields = f.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if int(fields[1]) == parent:
            return int(entry)
    return 0


def check_paste(work: str, target: str, pid: int) -> None:
    paste(target, "q")
    keys(target, "3")
    check(wait_pane(target, STRATUMS), "a pasted q with no prompt open does not quit",
          pane(target))
    check(running(pid), "the miner runs on after the pasted q", state(pid))

    keys(target, "a")
    keys(target, "-l", "walkpool,127.0.0.1:3999,regtest")
    keys(target, "Enter")
    check(wait_pane(target, "stratum added"), "a custom stratum is added by typing", pane(target))
    check(wait_for(lambda: "walkpool" in stratum_names(work), 10), "config.json holds it",
          str(stratum_names(work)))
    # The cursor onto the new entry, the last one, which "d" would delete.
    keys(target, "-N", "40", "Down")
    before = stratum_names(work)

    keys(target, "a")
    check(wait_pane(target, PROMPT), "a opens the new stratum prompt", pane(target))
    paste(target, "name,127.0.0.1:8,regtest\nd")
    check(wait_pane(target, "name,127.0.0.1:8,regtestd", 10),
          "the prompt holds the two pasted lines as one text", pane(target))
    time.sleep(1)
    shown = pane(target)
    check(running(pid) and PROMPT in shown, "the miner runs on with the prompt open", shown)
    check("stratum added" not in shown and "deleted" not in shown,
          "the line break ran no Enter and the d deleted nothing", shown)
    keys(target, "Escape")
    check(wait_for(lambda: PROMPT not in pane(target), 10), "Esc closes the prompt",
          pane(target))
    check(stratum_names(work) == before, "config.json lost and gained no entry",
          f"{before} → {stratum_names(work)}")


def check_kill_stop_and_continue(target: str, pid: int) -> None:
    keys(target, "1")
    check(wait_pane(target, MINE), "MINE shows before the stop", pane(target))
    if not check(running(pid), "the miner runs before the stop", state(pid)):
        return
    os.kill(pid, signal.SIGTSTP)
    check(wait_for(lambda: state(pid) == "T", 10), "kill -TSTP stops the miner (state T)",
          state(pid))
    check(wait_for(lambda: alternate(target) == "0", 10),
          "while stopped the normal screen is back", alternate(target))
    check(cooked(target), "while stopped the terminal is in canonical mode with echo",
          modes(target))
    check(TAB_BAR not in pane(target), "the UI is off the screen while stopped", pane(target))

    os.kill(pid, signal.SIGCONT)
    check(wait_pane(target, TAB_BAR, 10), "kill -CONT draws the UI again", pane(target))
    check(alternate(target) == "1" and not cooked(target),
          "the UI holds the terminal again: alternate screen, raw mode", modes(target))
    check(MINE in pane(target), "the whole frame is drawn, not only what changed",
          pane(target))
    keys(target, "3")
    check(wait_pane(target, STRATUMS, 10), "it takes keys again: 3 shows STRATUMS",
          pane(target))


def check_shell_job(target: str, command: str) -> None:
    """The miner as a job of an interactive bash: stopped from outside,
    continued behind the shell's back, then brought back with fg."""
    check(wait_pane(target, "bash-"), "bash is ready: its prompt shows", pane(target))
    keys(target, "-l", command)
    keys(target, "Enter")
    check(wait_pane(target, TAB_BAR), "the miner's UI is drawn under bash", pane(target))
    shell = int(tmux("display-message", "-p", "-t", target, "#{pane_pid}").strip() or 0)
    pid = child_of(shell)  # the miner, the one job
    if not check(pid > 0, "the miner is a child of the shell"):
        return

    os.kill(pid, signal.SIGTSTP)
    check(wait_for(lambda: state(pid) == "T", 10), "kill -TSTP stops it (state T)", state(pid))
    check(wait_pane(target, "Stopped", 10) and alternate(target) == "0",
          "bash says it stopped, on the normal screen", pane(target))

    os.kill(pid, signal.SIGCONT)
    time.sleep(1)
    check(wait_for(lambda: state(pid) == "T", 10),
          "continued behind the shell's back it stops again at the terminal", state(pid))
    check(alternate(target) == "0" and TAB_BAR not in pane(target),
          "and draws nothing over the shell", pane(target))

    keys(target, "-l", "fg")
    keys(target, "Enter")
    check(wait_pane(target, TAB_BAR, 10) and alternate(target) == "1",
          "fg brings the UI back, drawn", pane(target))
    keys(target, "3")
    check(wait_pane(target, STRATUMS, 10), "it takes keys after fg", pane(target))
    keys(target, "q")
    check(wait_for(lambda: not running(pid), 20), "q leaves", state(pid))
    check(wait_for(lambda: alternate(target) == "0", 10), "the shell has the normal screen",
          alternate(target))


def main() -> int:
    if tui_checks.tmux_missing():
        return 1
    work = tempfile.mkdtemp(prefix="tandrel-term-")
    sim = None
    try:
        sim, port, _ = tui_checks.start_sim(work, "sim", "--max-seconds", "280")
        if not check(bool(port), "the pool simulator started"):
            return 1
        env = dict(os.environ, **tui_checks.miner_env(work))
        addr, printed = tui_checks.new_address(MINER, env)
        if not check(bool(addr), "a regtest address to mine to", printed):
            return 1
        command = f"{MINER} --network regtest --addr {addr} --pool 127.0.0.1:{port}"
        session_env = tui_checks.session_env(work)

        pidfile = os.path.join(work, "miner.pid")
        status = os.path.join(work, "status")
        tmux("new-session", "-d", "-s", "job", "-x", "120", "-y", "40", *session_env,
             f"{sys.executable} {os.path.join(HERE, 'foreground_job.py')} {pidfile} {command}; "
             f"echo $? > {status}; sleep 60")
        check(wait_pane("job", TAB_BAR), "the tab bar is drawn", pane("job"))
        pid = int(open(pidfile).read()) if os.path.exists(pidfile) else 0
        if not check(pid > 0, "the miner's pid is known"):
            return 1
        check_paste(work, "job", pid)
        check_kill_stop_and_continue("job", pid)
        keys("job", "q")
        check(wait_for(lambda: os.path.exists(status) and os.path.getsize(status) > 0, 20)
              and open(status).read().strip() == "0", "q leaves with exit code 0")

        tmux("new-session", "-d", "-s", "shell", "-x", "120", "-y", "40", *session_env,
             "bash --norc --noprofile -i")
        check_shell_job("shell", command)
    finally:
        tui_checks.clean_up(work, [sim] if sim is not None else [])
    return tui_checks.verdict()


if __name__ == "__main__":
    sys.exit(main())
