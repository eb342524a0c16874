#!/usr/bin/env python3
"""End-to-end test of the terminal UI: the real tandrelMiner, without
--headless, in a tmux window against the pool simulator.  Keys go in with
`tmux send-keys`, the screen comes out with `tmux capture-pane`.

    python3 tui_e2e_test.py MINER

Checks that the MINE tab appears and goes live, that a share is accepted,
that tabs switch and the pause key pauses, that the settings edited on
STRATUMS and SETUP (a stratum, the address, the worker, the bell, the block
sound, the donation, a generated address) show on screen and land in
config.json (the key in keys.txt, never on screen), that two pools on one
host show apart by their ports and a long name stops short of its URL, that
a resized window is drawn at its new size, that q leaves with exit code 0, and that the terminal is then
off the alternate screen and back in canonical mode with echo.  Every wait
has a deadline; prints one line per check and exits 1 when any failed."""

from __future__ import annotations

import json
import os
import sys
import tempfile
import time

import tui_checks
from tui_checks import check, screen, tmux, wait_for, wait_gone, wait_screen

MINER = sys.argv[1]
tui_checks.session = SESSION = f"tandrel-tui-{os.getpid()}"


def send(*keys: str) -> None:
    tmux("send-keys", "-t", SESSION, *keys)


def type_text(text: str) -> None:
    # -l sends the characters as they are, never as key names.
    tmux("send-keys", "-t", SESSION, "-l", text)


def saved_config(work: str) -> dict:
    try:
        with open(os.path.join(work, "tandrelminer", "config.json")) as f:
            return json.load(f)
    except (OSError, ValueError):
        return {}


def wait_config(work: str, test, limit: float = 10) -> dict:
    end = time.monotonic() + limit
    config = saved_config(work)
    while time.monotonic() < end and not test(config):
        time.sleep(0.2)
        config = saved_config(work)
    return config


def walk_settings(work: str, addr: str, other_addr: str) -> None:
    """Edits the settings through the tabs and reads each result both on the
    screen and in config.json."""
    send("3")
    check(wait_screen("STRATUMS · same BLAKE2b chain"), "3 shows STRATUMS", screen())
    send("a")
    type_text("walkpool,127.0.0.1:3999,regtest")
    send("Enter")
    check(wait_screen("stratum added"), "a stratum is added", screen())
    check(wait_screen("walkpool"), "the new stratum is listed", screen())
    config = wait_config(work, lambda c: any(s.get("name") == "walkpool"
                                             for s in c.get("stratums", [])))
    entry = next((s for s in config.get("stratums", []) if s.get("name") == "walkpool"), {})
    check(entry.get("url") == "127.0.0.1:3999" and entry.get("network") == "regtest"
          and entry.get("custom") is True, "config.json holds the new stratum", json.dumps(entry))

    # Two pools on one host, told apart by the port alone, and a name too long
    # for its column: at 120 columns both URLs show whole, and the name is cut
    # so that a blank stands before its URL.
    host = "stratum.a-rather-long-pool-host.example"
    for name, port in (("a pool name of exactly forty characters!", 23334),
                       ("the same host on its other port", 23335)):
        send("a")
        type_text(f"{name},{host}:{port},regtest")
        send("Enter")
    # The keys of the second may still be on their way: wait for both.
    check(wait_for(lambda: f"{host}:23334" in screen() and f"{host}:23335" in screen()),
          "STRATUMS shows both ports of one host", screen())
    check(f"a pool name of exactly forty charact… {host}:23334" in screen(),
          "a long name is cut before its URL", screen())

    send("6")
    check(wait_screen("SETUP · address, worker, alerts"), "6 shows SETUP", screen())
    send("e")
    type_text("bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4")
    send("Enter")
    check(wait_screen("not a valid regtest address"), "a mainnet address is refused on regtest",
          screen())
    check(saved_config(work).get("addrs", {}).get("regtest") != "bc1qw508d6qejxtdg4y5r3zarvary0c5xw7kv8f3t4",
          "the refused address is not saved")
    send("e")
    type_text(other_addr)
    send("Enter")
    check(wait_screen("address saved"), "a regtest address is taken", screen())
    check(wait_screen(other_addr), "SETUP shows the new address", screen())
    config = wait_config(work, lambda c: c.get("addrs", {}).get("regtest") == other_addr)
    check(config.get("addrs", {}).get("regtest") == other_addr, "config.json holds the address",
          json.dumps(config.get("addrs")))

    send("w")
    type_text("rig1")
    send("Enter")
    check(wait_screen(f"worker saved — mining as {other_addr}.rig1"), "the worker is set",
          screen())
    config = wait_config(work, lambda c: c.get("worker") == "rig1")
    check(config.get("worker") == "rig1", "config.json holds the worker", str(config.get("worker")))
    send("w")
    for _ in range(4):
        send("BSpace")
    send("Enter")
    check(wait_screen("worker cleared — mining as your bare address"), "the worker is cleared",
          screen())
    config = wait_config(work, lambda c: c.get("worker") == "")
    check(config.get("worker") == "", "config.json holds no worker", str(config.get("worker")))

    bell = saved_config(work).get("alerts", {}).get("bell")
    send("b")
    check(wait_screen("bell off" if bell else "bell on"), "b switches the bell", screen())
    config = wait_config(work, lambda c: c.get("alerts", {}).get("bell") == (not bell))
    check(config.get("alerts", {}).get("bell") == (not bell), "config.json holds the bell")

    send("s")
    check(wait_screen("block sound off (x plays it)"), "s switches the block sound off", screen())
    config = wait_config(work, lambda c: c.get("alerts", {}).get("sound") == "off")
    check(config.get("alerts", {}).get("sound") == "off", "config.json holds the sound off")
    check(wait_screen("sound off · bell"), "SETUP shows the sound off", screen())

    donate = saved_config(work).get("donate", 2.0)
    send("+")
    config = wait_config(work, lambda c: c.get("donate") == donate + 1)
    check(config.get("donate") == donate + 1, "+ raises the donation in config.json",
          str(config.get("donate")))
    send("-")
    config = wait_config(work, lambda c: c.get("donate") == donate)
    check(config.get("donate") == donate, "- lowers it again", str(config.get("donate")))
    check("off (testnet/regtest)" in screen(), "SETUP shows no donation on regtest", screen())

    send("g")
    check(wait_screen("WIF saved to"), "g generates an address and saves its key", screen())
    keys = os.path.join(work, "tandrelminer", "keys.txt")
    lines = open(keys).read().splitlines() if os.path.exists(keys) else []
    fields = lines[-1].split("\t") if lines else []
    check(len(fields) == 3 and fields[0] == "regtest", "keys.txt gets network, address and WIF",
          "\n".join(lines))
    if len(fields) == 3:
        config = wait_config(work, lambda c: c.get("addrs", {}).get("regtest") == fields[1])
        check(config.get("addrs", {}).get("regtest") == fields[1],
              "config.json holds the generated address")
        check(fields[2] not in screen(), "the WIF is never drawn")
        check(oct(os.stat(keys).st_mode & 0o777) == "0o600", "keys.txt is owner-only")
    send("1")
    check(wait_screen("YOUR HASHRATE"), "1 comes back to MINE after the walk", screen())


def main() -> int:
    if tui_checks.tmux_missing():
        return 1
    work = tempfile.mkdtemp(prefix="tandrel-tui-")
    sim = None
    try:
        env = dict(os.environ, **tui_checks.miner_env(work))
        addr, printed = tui_checks.new_address(MINER, env)
        if not check(bool(addr), "a regtest address to mine to", printed):
            return 1
        other_addr, _ = tui_checks.new_address(MINER, env)
        sim, port, _ = tui_checks.start_sim(work, "sim", "--max-seconds", "240")
        if not check(bool(port), "the pool simulator started"):
            return 1

        status = os.path.join(work, "status")
        stty = os.path.join(work, "stty")
        # The pane runs the miner, then writes its exit code and the terminal's
        # modes as the miner left them, and stays open to be read.
        command = (f"{MINER} --network regtest --addr {addr} --pool 127.0.0.1:{port}; "
                   f"echo $? > {status}; stty -a > {stty}; sleep 60")
        tmux("new-session", "-d", "-s", SESSION, "-x", "120", "-y", "40",
             *tui_checks.session_env(work), command)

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
        walk_settings(work, addr, other_addr)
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
        tui_checks.clean_up(work, [sim] if sim is not None else [])
    return tui_checks.verdict()


if __name__ == "__main__":
    sys.exit(main())
