"""What the tmux end-to-end tests share: one printed line per check, the
run's own tmux server, its screen and the waits on it, a pool simulator (or
a local data server) on a free port and the simulator's events, a fresh
address to mine to, the way out with q, and the clean-up and verdict.

A test sets `session` to a name of its own before it calls tmux."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
import sys
import tempfile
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


def miner_env(work: str) -> dict[str, str]:
    """What a run sets for the miner: `work` as its settings folder, and a
    grinder program that is not there, so that the CPU mines."""
    return {"XDG_CONFIG_HOME": work, "TANDREL_GPU_BIN": os.path.join(work, "none")}


def session_env(work: str) -> list[str]:
    """miner_env as options of `tmux new-session`."""
    return [option for name, value in miner_env(work).items()
            for option in ("-e", f"{name}={value}")]


def new_address(miner: str, env: dict, network: str = "regtest") -> tuple[str, str]:
    """A fresh address from --genaddr, and what the miner printed."""
    gen = subprocess.run([miner, "--genaddr", network], env=env, capture_output=True, text=True,
                         timeout=60)
    addr = next((line.split(":", 1)[1].strip() for line in gen.stdout.splitlines()
                 if line.startswith("  address :")), "")
    return addr, gen.stdout + gen.stderr


def begin(miner: str, prefix: str) -> tuple[str, str] | None:
    """The start of a run: a fresh folder for the miner's settings, and a
    regtest address to mine to; nothing (and the reason printed) without tmux
    or an address."""
    if tmux_missing():
        return None
    work = tempfile.mkdtemp(prefix=prefix)
    env = dict(os.environ, **miner_env(work))
    addr, printed = new_address(miner, env)
    if not check(bool(addr), "a regtest address to mine to", printed):
        shutil.rmtree(work, ignore_errors=True)
        return None
    return work, addr


def start_tool(work: str, name: str, script: str, *options: str) -> tuple[subprocess.Popen, str]:
    """One of the servers here (pool_sim.py, fake_http.py) on a free port,
    its output in <name>.out; gives it and the port it printed (empty when it
    did not start)."""
    out = os.path.join(work, f"{name}.out")
    child = subprocess.Popen(
        [sys.executable, os.path.join(HERE, script), "--port", "0", *options],
        stdout=open(out, "w"), stderr=subprocess.STDOUT)
    port = ""
    for _ in range(150):
        with open(out) as f:
            port = next((line.split()[1] for line in f if line.startswith("PORT ")), "")
        if port:
            break
        time.sleep(0.1)
    return child, port


def start_sim(work: str, name: str, *options: str) -> tuple[subprocess.Popen, str, str]:
    """A pool simulator on a free port logging to <name>.log; gives it, its
    port (empty when it did not start) and its log."""
    log = os.path.join(work, f"{name}.log")
    sim, port = start_tool(work, name, "pool_sim.py", "--log", log, *options)
    return sim, port, log


def sim_events(log: str) -> list[dict]:
    """The events a pool simulator has logged so far, one dict each."""
    if not os.path.exists(log):
        return []
    out = []
    with open(log) as f:
        for line in f:
            try:
                out.append(json.loads(line))
            except ValueError:
                pass  # a line being written
    return out


def quit_with_q(status: str) -> None:
    """Presses q and checks that the miner left with exit code 0, which the
    pane's command writes to `status`."""
    tmux("send-keys", "-t", session, "q")
    wait_for(lambda: os.path.exists(status) and os.path.getsize(status) > 0, 20)
    code = open(status).read().strip() if os.path.exists(status) else ""
    check(code == "0", f"q leaves with exit code 0 (got {code or 'nothing'})", screen())


def clean_up(work: str, children: list[subprocess.Popen]) -> None:
    """Ends the run's tmux server and its servers, and removes its folder."""
    tmux("kill-server")
    for child in children:
        child.kill()
        child.wait()
    shutil.rmtree(work, ignore_errors=True)
