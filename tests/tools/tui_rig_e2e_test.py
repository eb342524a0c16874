#!/usr/bin/env python3
"""End-to-end test of the RIG tab: the real tandrelMiner in a tmux window
against two pool simulators on two ports, a 70/30 split set with the RIG
keys, and the shares that then reach each pool.

    python3 tui_rig_e2e_test.py MINER

Each simulator logs the shares it gets, so its log says which pool got
what.  The miner's one worker (the CPU: the grinder program is missing)
starts on the first pool alone; Right and three "+" move 30 % of it to the
second pool.  Checks that config.json then holds the split as the settings
file lays it out, that both pools are live on the grid, and that over a
minute or two the first pool gets between half and nine tenths of the
shares (all of them, were the split ignored).  Prints one line per check and exits 1
when any failed."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import time

import tui_checks
from tui_checks import check, screen, tmux, wait_for, wait_screen

MINER = sys.argv[1]
# A minute at least; longer, up to three, until enough shares came to tell
# 70 % from all or nothing: a busy machine gives the miner less of itself.
MEASURE_SECONDS = 60
MEASURE_LIMIT = 180
ENOUGH_SHARES = 60
# The miner mines a difficulty below 1 as the pool sends it: at this one the
# CPU finds several shares a second on a quiet machine, and enough to judge
# the split within the limit on a busy one.
DIFFICULTY = "0.002"
# A 4-byte extranonce1, as the demo pool's, leaves extranonce2 inside the
# work root: every roll of it gives new headers, so a fast CPU never runs out
# of work on either pool (it did with the simulator's long default) and the
# shares follow the time each pool is mined.
SIM_OPTIONS = ("--extranonce1", "0a1b2c3d", "--max-seconds", "300", "--difficulty", DIFFICULTY)
tui_checks.session = SESSION = f"tandrel-rig-{os.getpid()}"


def key(*keys: str) -> None:
    for k in keys:
        tmux("send-keys", "-t", SESSION, k)
        time.sleep(0.3)


def accepted(log: str) -> int:
    return sum(1 for e in tui_checks.sim_events(log) if e.get("event") == "submit" and e.get("valid"))


def authorized(log: str) -> bool:
    return any(e.get("event") == "authorize" and e.get("result") for e in tui_checks.sim_events(log))


def pool_line() -> str:
    return next((line for line in screen().splitlines() if "per pool now" in line), "")


def main() -> int:
    run = tui_checks.begin(MINER, "tandrel-rig-")
    if run is None:
        return 1
    work, addr = run
    sims: list[subprocess.Popen] = []
    try:
        sim_a, port_a, log_a = tui_checks.start_sim(work, "simA", *SIM_OPTIONS)
        sims.append(sim_a)
        sim_b, port_b, log_b = tui_checks.start_sim(work, "simB", *SIM_OPTIONS)
        sims.append(sim_b)
        if not check(bool(port_a and port_b), "two pool simulators started"):
            return 1

        # Both pools as regtest entries, the first one selected; start-up
        # adds the built-in entries after them.
        config_file = os.path.join(work, "tandrelminer", "config.json")
        os.makedirs(os.path.dirname(config_file), exist_ok=True)
        with open(config_file, "w") as f:
            json.dump({"stratums": [
                {"name": "simA", "url": f"127.0.0.1:{port_a}", "network": "regtest",
                 "custom": True},
                {"name": "simB", "url": f"127.0.0.1:{port_b}", "network": "regtest",
                 "custom": True}],
                "selected": 0, "addrs": {"regtest": addr}}, f)

        status = os.path.join(work, "status")
        tmux("new-session", "-d", "-s", SESSION, "-x", "160", "-y", "40",
             *tui_checks.session_env(work), f"{MINER}; echo $? > {status}; sleep 60")

        check(wait_screen("● LIVE"), "the miner goes live on the first pool", screen())
        key("8")
        check(wait_screen("RIG · who mines where"), "8 shows the RIG tab", screen())
        check(wait_screen("100%·"), "the worker mines the selected pool alone", screen())

        key("Right", "+", "+", "+")
        check(wait_screen("worker 0 → simA 70% + simB 30%"), "three + on simB give 70/30",
              screen())
        check(wait_screen("changes save instantly"), "the split is applied after the pause",
              screen())
        saved = open(config_file).read() if os.path.exists(config_file) else ""
        check('  "gpu_pools": {\n    "0": "simA:70+simB:30"\n  },\n' in saved,
              "config.json holds the split", saved)

        both_live = wait_for(lambda: authorized(log_b) and accepted(log_b) > 0)
        check(both_live, "the second pool is mined too")
        live = wait_for(lambda: "simA" in pool_line() and "simB" in pool_line()
                        and "○" not in pool_line(), 20)
        check(live, "both pools are live on the grid", screen())

        start_a, start_b = accepted(log_a), accepted(log_b)
        began = time.monotonic()

        def counted() -> tuple[int, int]:
            return accepted(log_a) - start_a, accepted(log_b) - start_b

        time.sleep(MEASURE_SECONDS)
        wait_for(lambda: sum(counted()) >= ENOUGH_SHARES, MEASURE_LIMIT - MEASURE_SECONDS)
        got_a, got_b = counted()
        total = got_a + got_b
        share = got_a / total if total else 0.0
        print(f"     shares in {time.monotonic() - began:.0f} s: simA {got_a}, simB {got_b}",
              flush=True)
        check(total >= 30, f"enough shares to judge the split ({total})")
        check(0.5 <= share <= 0.9, f"the first pool's part is near 70 % ({share:.2f})")
        line = pool_line()
        check("simA" in line and "simB" in line and "○" not in line,
              "both pools are still live", screen())

        tui_checks.quit_with_q(status)
        saved = open(config_file).read() if os.path.exists(config_file) else ""
        check('  "gpu_pools": {\n    "0": "simA:70+simB:30"\n  },\n' in saved,
              "the split is still in config.json afterwards", saved)
    finally:
        tui_checks.clean_up(work, sims)
    return tui_checks.verdict()


if __name__ == "__main__":
    sys.exit(main())
