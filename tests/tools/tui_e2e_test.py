#!/usr/bin/env python3
"""End-to-end test of the terminal UI: the real tandrelMiner, without
--headless, in a tmux window against the pool simulator.  Keys go in with
`tmux send-keys`, the screen comes out with `tmux capture-pane`.

    python3 tui_e2e_test.py MINER

Checks that the MINE tab appears and goes live, that a share is accepted,
that tabs switch and the pause key pauses, that a resized window is drawn at
its new size, that q leaves with exit code 0, and that the terminal is then
off the alternate screen and back in canonical mode with echo.  Every wait
has a deadline; prints one line per check and exits 1 when any failed."""

from __future__ import annotations

import os
import shutil
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
MINER = sys.argv[1]
WAIT = 60
SESSION = f"tandrel-tui-{os.getpid()}"
failures: list[str] = []


def check(ok: bool, what: str, context: str = "") -> bool:
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)
        if context:
            print(context, flush=True)
    return ok


def tmux(*args: str) -> str:
    return subprocess.run(["tmux", "-L", SESSION, *args], check=False, capture_output=True,
                          text=True).stdout


def screen() -> str:
    return tmux("capture-pane", "-p", "-t", SESSION)


def wait_screen(text: str, limit: float = WAIT) -> bool:
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if text in screen():
            return True
        time.sleep(0.2)
    return False


def wait_gone(text: str, limit: float = 10) -> bool:
    end = time.monotonic() + limit
    while time.monotonic() < end:
        if text not in screen():
            return True
        time.sleep(0.2)
    return False


def main() -> int:
    if shutil.which("tmux") is None:
        print("tmux is not installed: ./build.sh --deps installs it", flush=True)
        return 1
    work = tempfile.mkdtemp(prefix="tandrel-tui-")
    sim = None
    try:
        env = dict(os.environ, XDG_CONFIG_HOME=work, TANDREL_GPU_BIN=os.path.join(work, "none"))
        gen = subprocess.run([MINER, "--genaddr", "regtest"], env=env, capture_output=True,
                             text=True, timeout=60)
        addr = next((line.split(":", 1)[1].strip() for line in gen.stdout.splitlines()
                     if line.startswith("  address :")), "")
        if not check(bool(addr), "a regtest address to mine to", gen.stdout + gen.stderr):
            return 1
        sim_out = os.path.join(work, "sim.out")
        sim = subprocess.Popen(
            [sys.executable, os.path.join(HERE, "pool_sim.py"), "--port", "0", "--max-seconds",
             "240", "--log", os.path.join(work, "sim.log")],
            stdout=open(sim_out, "w"), stderr=subprocess.STDOUT)
        port = ""
        for _ in range(150):
            with open(sim_out) as f:
                for line in f:
                    if line.startswith("PORT "):
                        port = line.split()[1]
            if port:
                break
            time.sleep(0.1)
        if not check(bool(port), "the pool simulator started"):
            return 1

        status = os.path.join(work, "status")
        stty = os.path.join(work, "stty")
        # The pane runs the miner, then writes its exit code and the terminal's
        # modes as the miner left them, and stays open to be read.
        command = (f"{MINER} --network regtest --addr {addr} --pool 127.0.0.1:{port}; "
                   f"echo $? > {status}; stty -a > {stty}; sleep 60")
        tmux("new-session", "-d", "-s", SESSION, "-x", "120", "-y", "40", "-e",
             f"XDG_CONFIG_HOME={work}", "-e", f"TANDREL_GPU_BIN={os.path.join(work, 'none')}",
             command)

        check(wait_screen("1·MINE"), "the tab bar is drawn", screen())
        check(wait_screen("YOUR HASHRATE") and "WORKERS" in screen(), "the MINE tab shows",
              screen())
        check(wait_screen("● LIVE"), "the header goes live once connected", screen())
        check(wait_screen("share accepted"), "a share is accepted and shows in the log", screen())

        tmux("send-keys", "-t", SESSION, "p")
        check(wait_screen("mining paused"), "p pauses mining", screen())
        check(wait_screen("⏸ PAUSED"), "the header says the miner is paused", screen())
        tmux("send-keys", "-t", SESSION, "p")
        check(wait_screen("mining resumed"), "p again resumes it", screen())

        tmux("send-keys", "-t", SESSION, "2")
        check(wait_gone("YOUR HASHRATE"), "2 switches away from MINE", screen())
        tmux("send-keys", "-t", SESSION, "1")
        check(wait_screen("YOUR HASHRATE"), "1 comes back to MINE", screen())

        tmux("resize-window", "-t", SESSION, "-x", "80", "-y", "24")
        end = time.monotonic() + 10
        widths: set[int] = set()
        while time.monotonic() < end:
            lines = screen().splitlines()
            widths = {len(line) for line in lines if line.startswith("╭")}
            if widths == {80}:
                break
            time.sleep(0.2)
        check(widths == {80}, "a resized window is drawn at its new width", screen())

        tmux("send-keys", "-t", SESSION, "q")
        end = time.monotonic() + 20
        while time.monotonic() < end and not (os.path.exists(stty) and os.path.getsize(stty)):
            time.sleep(0.2)
        code = open(status).read().strip() if os.path.exists(status) else ""
        check(code == "0", f"q leaves with exit code 0 (got {code or 'nothing'})", screen())
        modes = open(stty).read() if os.path.exists(stty) else ""
        check(" icanon" in f" {modes}" and " echo" in f" {modes}" and "-icanon" not in modes,
              "the terminal is back in canonical mode with echo", modes)
        alternate = tmux("display-message", "-p", "-t", SESSION, "#{alternate_on}").strip()
        check(alternate == "0", "the alternate screen is left", alternate)
    finally:
        tmux("kill-server")
        if sim is not None:
            sim.kill()
            sim.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        print(f"{len(failures)} check(s) failed", flush=True)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
