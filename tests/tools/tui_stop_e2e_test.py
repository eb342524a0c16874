#!/usr/bin/env python3
"""End-to-end test of leaving the terminal UI while a grinder holds on: the
real tandrelMiner in a tmux window of its own tmux server, against the pool
simulator, with a fake grinder that never says READY, one that never
answers its first job, or one whose list closes its output and lives on.  q,
Ctrl-C or SIGTERM must end the process within a few seconds and leave no
grinder behind; SIGTERM ends it by that signal.  And Ctrl-C while the
update asked for on leaving (u, u) waits for the new program's answer puts
the previous program back and ends the miner by SIGINT.

    python3 tui_stop_e2e_test.py MINER

Prints one line per check and exits 1 when any failed."""

from __future__ import annotations

import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time

import tui_checks
from tui_checks import check, screen, tmux, wait_for, wait_screen

MINER = sys.argv[1]
FAKES = os.path.join(tui_checks.HERE, "fake_grinders")
# Generous next to the 2 s the miner is allowed, far below the 45 s READY
# wait and the 30 s reply budget that held it before.
GONE_WITHIN = 5.0


def alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().rsplit(")", 1)[1].split()[0] != "Z"
    except (OSError, IndexError):
        return False


def children(pid: int) -> list[tuple[int, str]]:
    """(pid, name) of every process whose parent is `pid`."""
    out = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        name = stat[stat.find("(") + 1:stat.rfind(")")]
        if int(stat.rsplit(")", 1)[1].split()[1]) == pid:
            out.append((int(entry), name))
    return out


def sleeping_children(miner: int, work: str) -> list[int]:
    """The grinders that hold on: each fake ends in "sleep" where it stays."""
    return [p for p, name in children(miner) if name == "sleep"]


def engines_listers(miner: int, work: str) -> list[int]:
    """Once the engine's list runs (the second), every lister and its child,
    from the ids they wrote; none before."""
    try:
        with open(os.path.join(work, "lister_pids")) as f:
            lines = [line.split() for line in f if line.strip()]
    except OSError:
        return []
    return [int(p) for line in lines for p in line] if len(lines) >= 2 else []


def clean_up(pids: list[int], helper, work: str) -> None:
    """Ends a case however it went: its tmux server, what it started that
    still lives, its helper server and its folder."""
    tmux("kill-server")
    for pid in pids:
        if alive(pid):
            os.kill(pid, signal.SIGKILL)
    if helper is not None:
        helper.kill()
        helper.wait()
    shutil.rmtree(work, ignore_errors=True)


def leave_case(grinder: str, key: str, does: str, holders=sleeping_children) -> None:
    """`key` is what tmux sends, or "SIGTERM" for that signal to the miner;
    `holders` gives the grinder processes that hold on."""
    tui_checks.session = f"tandrel-stop-{os.getpid()}-{grinder}"
    what = f"{key} with a grinder that {does}"
    work = tempfile.mkdtemp(prefix="tandrel-stop-")
    sim = None
    pids: list[int] = []
    try:
        env = dict(os.environ, XDG_CONFIG_HOME=work, TANDREL_GPU_DIR=FAKES,
                   TANDREL_GPU_BIN=os.path.join(FAKES, grinder))
        addr, printed = tui_checks.new_address(MINER, env)
        if not check(bool(addr), f"{what}: a regtest address to mine to", printed):
            return
        sim, port, _ = tui_checks.start_sim(work, "sim", "--max-seconds", "120")
        if not check(bool(port), f"{what}: the pool simulator started"):
            return
        pid_file = os.path.join(work, "pid")
        status = os.path.join(work, "status")
        # A job of its own in the foreground, as a shell starts one: the
        # miner's end hangs nothing up, so a grinder it leaves would live on.
        # The pane then keeps the exit code as a shell says it.
        command = (f"{sys.executable} {os.path.join(tui_checks.HERE, 'foreground_job.py')} "
                   f"{pid_file} {MINER} --network regtest --addr {addr} "
                   f"--pool 127.0.0.1:{port} --gpus 1; echo $? > {status}; sleep 60")
        tmux("new-session", "-d", "-s", tui_checks.session, "-x", "120", "-y", "40",
             "-e", f"XDG_CONFIG_HOME={work}", "-e", f"TANDREL_GPU_DIR={FAKES}",
             "-e", f"TANDREL_GPU_BIN={os.path.join(FAKES, grinder)}",
             "-e", f"FAKE_LISTER_PIDS={os.path.join(work, 'lister_pids')}", command)
        if not check(wait_screen("1·MINE"), f"{what}: the UI is drawn", screen()):
            return
        wait_for(lambda: os.path.exists(pid_file), 10)
        with open(pid_file) as f:
            miner = int(f.read().strip())
        pids.append(miner)
        grinders: list[int] = []

        def holding_on() -> bool:
            grinders[:] = holders(miner, work)
            return bool(grinders)

        wait_for(holding_on, 30)
        pids.extend(grinders)
        if not check(bool(grinders), f"{what}: the grinder holds on", screen()):
            return

        if key == "SIGTERM":
            os.kill(miner, signal.SIGTERM)
        else:
            tmux("send-keys", "-t", tui_checks.session, key)
        asked = time.monotonic()
        gone = wait_for(lambda: not alive(miner), GONE_WITHIN)
        took = time.monotonic() - asked
        check(gone, f"{what}: the miner is gone {took:.1f} s after the key "
                    f"(at most {GONE_WITHIN:.0f} s)")
        check(wait_for(lambda: not any(alive(p) for p in grinders), 1),
              f"{what}: no grinder outlives the miner")
        if key == "SIGTERM":
            wait_for(lambda: os.path.exists(status) and os.path.getsize(status) > 0, 5)
            code = open(status).read().strip() if os.path.exists(status) else ""
            check(code == str(128 + signal.SIGTERM), f"{what}: the miner ends by the signal",
                  f"exit code {code!r}")
            check("1·MINE" not in screen(), f"{what}: the terminal is given back", screen())
    finally:
        clean_up(pids, sim, work)


def fingerprint(folder: str) -> dict[str, str]:
    """Every entry under `folder` by relative path: a file's SHA-256 and
    mode, a folder as such."""
    out = {}
    for root, dirs, files in os.walk(folder):
        for name in dirs:
            out[os.path.relpath(os.path.join(root, name), folder)] = "folder"
        for name in files:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                digest = hashlib.sha256(f.read()).hexdigest()
            out[os.path.relpath(path, folder)] = f"{digest} {os.lstat(path).st_mode:o}"
    return out


def publish_hanging_release(work: str) -> tuple[str, str]:
    """Release 0.2.42 whose program, asked its version, starts a child and
    never answers, writing both ids to a file; gives the routes file that
    serves it and announces it, and that file of ids."""
    pids = os.path.join(work, "asked_pids")
    payload = os.path.join(work, "payload")
    os.makedirs(payload)
    program = os.path.join(payload, "tandrelMiner")
    with open(program, "w") as f:
        f.write('#!/bin/sh\nif [ "$1" = --version ]; then\n'
                f'    sleep 3600 &\n    echo "$$ $!" > {pids}\n    wait\nfi\n')
    os.chmod(program, 0o755)
    releases = os.path.join(work, "releases")
    subprocess.run([os.path.join(tui_checks.HERE, "pack_release.sh"), releases, "0.2.42",
                    payload], check=True, capture_output=True)
    folder = os.path.join(releases, "0.2.42")
    routes = [{"path": f"/rel/0.2.42/{name}", "file": os.path.join(folder, name)}
              for name in os.listdir(folder)]
    routes.append({"path": "/api/blake_stats.php",
                   "json": {"ok": True, "miner_latest": "0.2.42"}})
    routes_file = os.path.join(work, "routes.json")
    with open(routes_file, "w") as f:
        json.dump(routes, f)
    return routes_file, pids


def update_case() -> None:
    tui_checks.session = f"tandrel-stop-{os.getpid()}-update"
    what = "C-c while the update on leaving asks the new program"
    work = tempfile.mkdtemp(prefix="tandrel-stop-")
    server = None
    pids: list[int] = []
    try:
        # An installation of its own, which the update may replace.
        app = os.path.join(work, "app")
        os.makedirs(app)
        program = os.path.join(app, "tandrelMiner")
        shutil.copy2(MINER, program)
        routes, asked_pids = publish_hanging_release(work)
        server, port = tui_checks.start_tool(work, "http", "fake_http.py", "--routes", routes,
                                             "--log", os.path.join(work, "http.log"),
                                             "--max-seconds", "120")
        if not check(bool(port), f"{what}: the release server started"):
            return
        local = f"http://127.0.0.1:{port}"
        before = fingerprint(app)
        pid_file = os.path.join(work, "pid")
        status = os.path.join(work, "status")
        # No pool answers and no grinder runs: nothing mines meanwhile.
        command = (f"{sys.executable} {os.path.join(tui_checks.HERE, 'foreground_job.py')} "
                   f"{pid_file} {program} --network regtest --pool 127.0.0.1:1 --gpus 0; "
                   f"echo $? > {status}; sleep 60")
        tmux("new-session", "-d", "-s", tui_checks.session, "-x", "120", "-y", "40",
             "-e", f"XDG_CONFIG_HOME={work}", "-e", f"TANDREL_GPU_BIN={os.path.join(work, 'none')}",
             "-e", f"TANDREL_API_BASE={local}", "-e", "TANDREL_DATA_BASE=http://127.0.0.1:1",
             "-e", f"TANDREL_RELEASE_BASE={local}/rel", command)
        if not check(wait_screen("1·MINE"), f"{what}: the UI is drawn", screen()):
            return
        wait_for(lambda: os.path.exists(pid_file), 10)
        with open(pid_file) as f:
            pids.append(int(f.read().strip()))

        # u offers the update once the announcement is in; u again leaves.
        def offered() -> bool:
            tmux("send-keys", "-t", tui_checks.session, "u")
            return wait_screen("⬆ update to v0.2.42", 2)

        if not check(wait_for(offered, 30), f"{what}: the update is offered", screen()):
            return
        tmux("send-keys", "-t", tui_checks.session, "u")
        asked: list[int] = []

        def asking() -> bool:
            if os.path.exists(asked_pids):
                with open(asked_pids) as f:
                    asked[:] = [int(p) for p in f.read().split()]
            return len(asked) == 2

        if not check(wait_for(asking, 40), f"{what}: the new program is asked", screen()):
            return
        pids.extend(asked)
        tmux("send-keys", "-t", tui_checks.session, "C-c")
        wait_for(lambda: os.path.exists(status) and os.path.getsize(status) > 0, GONE_WITHIN)
        code = open(status).read().strip() if os.path.exists(status) else ""
        check(code == str(128 + signal.SIGINT), f"{what}: the miner ends by the signal",
              f"exit code {code!r}\n{screen()}")
        check(wait_for(lambda: not any(alive(p) for p in asked), 1),
              f"{what}: the program asked and its child are gone")
        check("→ putting the previous program back" in screen(),
              f"{what}: the previous program is put back", screen())
        check(fingerprint(app) == before, f"{what}: the old files, no .old, no .update",
              json.dumps(fingerprint(app), indent=1))
    finally:
        clean_up(pids, server, work)


def main() -> int:
    if tui_checks.tmux_missing():
        return 1
    leave_case("never_ready", "q", "never says READY")
    leave_case("hangs_mid_sweep", "C-c", "never answers its job")
    leave_case("hangs_mid_sweep", "SIGTERM", "never answers its job")
    leave_case("never_ready", "SIGTERM", "never says READY")
    leave_case("lingering_lister", "q", "lists and lingers", engines_listers)
    update_case()
    return tui_checks.verdict()


if __name__ == "__main__":
    sys.exit(main())
