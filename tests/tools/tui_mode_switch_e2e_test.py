#!/usr/bin/env python3
"""End-to-end test of a switch between two STRATUMS entries on one address:
the real tandrelMiner in a tmux window against the pool simulator, with a
local data server (fake_http.py) in place of the pool services.

    python3 tui_mode_switch_e2e_test.py MINER

The settings hold two entries on the simulator's one host:port, as a
gateway's ORVANTS and PELLIX-PRIME entries are: the first is selected, so
MINE shows the window pool's tiles.  Enter on the second in STRATUMS must
bring the syndicate's tiles and panel within one poll cycle, keep the
pool's one connection, and Enter on the first brings the window back.
Prints one line per check and exits 1 when any failed."""

from __future__ import annotations

import json
import os
import subprocess
import sys
import time

import tui_checks
from tui_checks import check, screen, tmux, wait_gone, wait_screen

MINER = sys.argv[1]
FIXTURES = os.path.join(os.path.dirname(tui_checks.HERE), "fixtures")
# The poller starts a cycle at its next check once the modes in use change;
# a full cycle comes every 15 s, so this is one cycle and the fetches.
POLL_CYCLE = 20
ORVANTS = "ORVANTS · my gateway"
PRIME = "PELLIX-PRIME · my gateway"
tui_checks.session = SESSION = f"tandrel-modes-{os.getpid()}"


def key(*keys: str) -> None:
    for k in keys:
        tmux("send-keys", "-t", SESSION, k)
        time.sleep(0.3)


def start_data_server(work: str) -> tuple[subprocess.Popen, str]:
    """The window and syndicate APIs from the fixtures; every other path 404."""
    def fixture(name: str) -> str:
        return os.path.join(FIXTURES, name)

    routes = [
        {"prefix": "/orvants_api.php", "file": fixture("orvants_stats.json")},
        {"prefix": "/pellix_api.php?mode=miners", "file": fixture("pellix_miners.json")},
        {"prefix": "/pellix_api.php?mode=pool", "file": fixture("pellix_pool.json")},
        {"prefix": "/pellix_api.php?mode=coinbase", "file": fixture("pellix_coinbase.json")},
    ]
    routes_file = os.path.join(work, "routes.json")
    with open(routes_file, "w") as f:
        json.dump(routes, f)
    return tui_checks.start_tool(work, "http", "fake_http.py", "--routes", routes_file, "--log",
                                 os.path.join(work, "http.log"), "--max-seconds", "300")


def connects(log: str) -> int:
    return sum(1 for e in tui_checks.sim_events(log) if e.get("event") == "connect")


def switch_to(entry: int, name: str) -> None:
    """Enter on STRATUMS entry `entry` (counted from 0), then back to MINE."""
    key("3", *(["Up"] * 8), *(["Down"] * entry), "Enter")
    check(wait_screen(f"switched to {name}"), f"the status says the switch to {name}", screen())
    key("1")


def main() -> int:
    run = tui_checks.begin(MINER, "tandrel-modes-")
    if run is None:
        return 1
    work, addr = run
    children: list[subprocess.Popen] = []
    try:
        sim, port, sim_log = tui_checks.start_sim(work, "sim", "--max-seconds", "300")
        children.append(sim)
        server, http_port = start_data_server(work)
        children.append(server)
        if not check(bool(port and http_port), "the pool simulator and the data server started"):
            return 1

        # Two entries on the simulator's one address; start-up adds the
        # built-in entries after them.
        config_file = os.path.join(work, "tandrelminer", "config.json")
        os.makedirs(os.path.dirname(config_file), exist_ok=True)
        url = f"127.0.0.1:{port}"
        with open(config_file, "w") as f:
            json.dump({"stratums": [
                {"name": ORVANTS, "url": url, "network": "regtest", "custom": True},
                {"name": PRIME, "url": url, "network": "regtest", "custom": True}],
                "selected": 0, "addrs": {"regtest": addr}}, f)

        local = f"http://127.0.0.1:{http_port}"
        outside = {"TANDREL_API_BASE": local, "TANDREL_DATA_BASE": local,
                   "TANDREL_TELEGRAM_BASE": "http://127.0.0.1:1",
                   "TANDREL_DONATE_HOST": "127.0.0.1"}
        options = [arg for name, value in outside.items() for arg in ("-e", f"{name}={value}")]
        status = os.path.join(work, "status")
        tmux("new-session", "-d", "-s", SESSION, "-x", "120", "-y", "40", "-e",
             f"XDG_CONFIG_HOME={work}", "-e", f"TANDREL_GPU_BIN={os.path.join(work, 'none')}",
             *options, f"{MINER}; echo $? > {status}; sleep 60")

        check(wait_screen("● LIVE"), "the miner goes live on the gateway entry", screen())
        check(wait_screen("◈ IN THE WINDOW"), "MINE shows the window pool's tiles", screen())
        check("⋈ ORVANTS BLAKE2b" in screen(), "the header names the window pool", screen())
        before = connects(sim_log)

        switch_to(1, PRIME)
        check(wait_screen("◈ IN THE COINBASE", POLL_CYCLE),
              "the syndicate's tiles show within one poll cycle", screen())
        check(wait_screen("🌌 PELLIX · who is in the coinbase", 5),
              "the syndicate's panel shows", screen())
        check("🌌 PELLIX BLAKE2b" in screen() and "syndicate · your node" in screen(),
              "the header names the own-node syndicate", screen())
        check(wait_gone("◈ IN THE WINDOW"), "the window pool's tiles are gone", screen())
        check(connects(sim_log) == before, "the pool's connection is kept",
              f"{before} connect(s) before, {connects(sim_log)} after")

        switch_to(0, ORVANTS)
        check(wait_screen("◈ IN THE WINDOW", POLL_CYCLE),
              "back on the first entry, the window pool's tiles return", screen())
        check("⋈ ORVANTS BLAKE2b" in screen(), "the header names the window pool again",
              screen())

        tui_checks.quit_with_q(status)
    finally:
        tui_checks.clean_up(work, children)
    return tui_checks.verdict()

if __name__ == "__main__":
    sys.exit(main())
