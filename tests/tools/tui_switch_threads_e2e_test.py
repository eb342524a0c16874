#!/usr/bin/env python3
"""End-to-end test of switching the live stratum back and forth between two
addresses that never answer a connect: the real tandrelMiner in a tmux
window, Enter in STRATUMS on one entry, then on the other, twice a second for
longer than a connect attempt takes to give up.  Each switch ends the plan
whose attempt is under way; a switch back must take that attempt over, so
the miner's threads stay within a few of what it had before the switching.

    python3 tui_switch_threads_e2e_test.py MINER

Prints one line per check and exits 1 when any failed."""

from __future__ import annotations

import json
import os
import select
import socket
import sys
import time

import tui_checks
from tui_checks import check, screen, tmux, wait_for, wait_screen

MINER = sys.argv[1]
tui_checks.session = SESSION = f"tandrel-switch-{os.getpid()}"
# Longer than the miner's 8 s connect time-out: attempts that were not taken
# over would pile up to one per switch made within it.
SWITCHING = 12.0
EVERY = 0.5
# The two attempts, and room for a thread the rest of the miner starts or
# ends meanwhile.
ROOM = 4


class DeadEndpoint:
    """A loopback address where a connect never completes, as behind a
    firewall that drops packets: a listener with a backlog of 0 whose one
    place in the queue is taken by a connection never accepted; the system
    then drops every further SYN."""

    def __init__(self, last: int):
        self.sockets: list[socket.socket] = []
        pid = os.getpid()
        for attempt in range(32):
            self.close()
            host = f"127.{1 + (pid >> 8) % 250}.{pid % 256}.{last + 2 * attempt}"
            if self.open(host):
                self.url = f"{host}:{self.sockets[0].getsockname()[1]}"
                return
        self.close()
        self.url = ""

    def open(self, host: str) -> bool:
        listener = socket.socket()
        self.sockets.append(listener)
        try:
            listener.bind((host, 0))
            listener.listen(0)
            filler = socket.create_connection(listener.getsockname(), timeout=2)
            self.sockets.append(filler)
        except OSError:
            return False
        probe = socket.socket()
        probe.setblocking(False)
        probe.connect_ex(listener.getsockname())
        _, answered, _ = select.select([], [probe], [], 1.5)
        probe.close()
        return not answered

    def close(self):
        for s in self.sockets:
            s.close()
        self.sockets = []


def threads(pid: int) -> int:
    try:
        return len(os.listdir(f"/proc/{pid}/task"))
    except OSError:
        return 0


def key(*keys: str) -> None:
    for k in keys:
        tmux("send-keys", "-t", SESSION, k)
        time.sleep(0.05)


def main() -> int:
    run = tui_checks.begin(MINER, "tandrel-switch-")
    if run is None:
        return 1
    work, addr = run
    first, second = DeadEndpoint(2), DeadEndpoint(3)
    try:
        if not check(bool(first.url and second.url),
                     "two loopback addresses that never answer a connect"):
            return 1
        config_file = os.path.join(work, "tandrelminer", "config.json")
        os.makedirs(os.path.dirname(config_file), exist_ok=True)
        with open(config_file, "w") as f:
            json.dump({"stratums": [
                {"name": "first", "url": first.url, "network": "regtest", "custom": True},
                {"name": "second", "url": second.url, "network": "regtest", "custom": True}],
                "selected": 0, "addrs": {"regtest": addr}}, f)
        pid_file = os.path.join(work, "pid")
        status = os.path.join(work, "status")
        outside = {"XDG_CONFIG_HOME": work, "TANDREL_GPU_BIN": os.path.join(work, "none"),
                   "TANDREL_API_BASE": "http://127.0.0.1:1",
                   "TANDREL_DATA_BASE": "http://127.0.0.1:1",
                   "TANDREL_TELEGRAM_BASE": "http://127.0.0.1:1",
                   "TANDREL_DONATE_HOST": "127.0.0.1"}
        options = [arg for name, value in outside.items() for arg in ("-e", f"{name}={value}")]
        command = (f"{sys.executable} {os.path.join(tui_checks.HERE, 'foreground_job.py')} "
                   f"{pid_file} {MINER}; echo $? > {status}; sleep 60")
        tmux("new-session", "-d", "-s", SESSION, "-x", "120", "-y", "40", *options, command)
        if not check(wait_screen("1·MINE"), "the UI is drawn", screen()):
            return 1
        wait_for(lambda: os.path.exists(pid_file) and os.path.getsize(pid_file) > 0, 10)
        with open(pid_file) as f:
            miner = int(f.read().strip())

        key("3")
        check(wait_screen("second"), "STRATUMS lists both entries", screen())
        # The miner's threads once it has settled, its first attempt under way.
        time.sleep(3)
        before = threads(miner)
        most = before
        switches = 0
        end = time.monotonic() + SWITCHING
        while time.monotonic() < end:
            key("Down" if switches % 2 == 0 else "Up", "Enter")
            switches += 1
            time.sleep(EVERY)
            most = max(most, threads(miner))
        check(wait_screen("switched to"), "the switches are made", screen())
        check(most <= before + ROOM,
              f"{switches} switches keep the threads within {ROOM} of the {before} before "
              f"(at most {most})")
        tui_checks.quit_with_q(status)
    finally:
        first.close()
        second.close()
        tui_checks.clean_up(work, [])
    return tui_checks.verdict()


if __name__ == "__main__":
    sys.exit(main())
