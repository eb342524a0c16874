"""What the tmux end-to-end tests share: one printed line per check, the
run's own tmux server, its screen and the waits on it, a pool simulator on a
free port and a fresh address to mine to.

A test sets `session` to a name of its own before it calls tmux."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
WAIT = 60
session = ""
failures: list[str] = []


def check(ok: bool, what: str, context: str = "") -> bool:
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
        if context:
            print(context, flush=True)
    return ok


def tmux_missing() -> bool:
    """True, and said, when tmux is not installed."""
    if shutil.which("tmux") is not None:
        return False
    print("tmux is not installed: ./build.sh --deps installs it", flush=True)
    return True


def verdict() -> int:
    """The run's exit code, 1 when any check failed, after saying how many."""
    if not failures:
        return 0
    print(f"{len(failures)} check(s) failed", flush=True)
    return 1


def tmux(*args: str) -> str:
    return subprocess.run(["tmux", "-L", session, *args], check=False, capture_output=True,
                          text=True).stdout


def screen() -> str:
    return tmux("capture-pane", "-p", "-t", session)


def wait_for(test, limit: float = WAIT) -> bool:
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if test():
            return True
        time.sleep(0.2)
    return False


def wait_screen(text: str, limit: float = WAIT) -> bool:
    return wait_for(lambda: text in screen(), limit)


def wait_gone(text: str, limit: float = 10) -> bool:
    return wait_for(lambda: text not in screen(), limit)


def new_address(miner: str, env: dict, network: str = "regtest") -> tuple[str, str]:
    """A fresh address from --genaddr, and what the miner printed."""
    gen = subprocess.run([miner, "--genaddr", network], env=env, capture_output=True, text=True,
                         timeout=60)
    addr = next((line.split(":", 1)[1].strip() for line in gen.stdout.splitlines()
                 if line.startswith("  address :")), "")
    return addr, gen.stdout + gen.stderr


def start_sim(work: str, name: str, *options: str) -> tuple[subprocess.Popen, str, str]:
    """A pool simulator on a free port logging to <name>.log; gives it, its
    port (empty when it did not start) and its log."""
    out = os.path.join(work, f"{name}.out")
    log = os.path.join(work, f"{name}.log")
    sim = subprocess.Popen(
        [sys.executable, os.path.join(HERE, "pool_sim.py"), "--port", "0", "--log", log,
         *options],
        stdout=open(out, "w"), stderr=subprocess.STDOUT)
    port = ""
    for _ in range(150):
        with open(out) as f:
            port = next((line.split()[1] for line in f if line.startswith("PORT ")), "")
        if port:
            break
        time.sleep(0.1)
    return sim, port, log
