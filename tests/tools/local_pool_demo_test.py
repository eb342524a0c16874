#!/usr/bin/env python3
"""End-to-end test of local_pool_demo.sh, the README's first command: the
demo must mine (a share accepted, checked by the simulator) and, however it
is stopped, leave no simulator, no miner and no temporary folder behind.

    python3 local_pool_demo_test.py [MINER]

MINER (default: the script's own choice, build/tandrelMiner) is handed to
the script as TANDREL_MINER_BIN, so each build tests its own miner.  Runs the
script as a terminal would (own session, SIGINT not ignored), with TMPDIR
pointed at a folder of its own so that leftovers can be seen.  Every wait has
a deadline; prints one line per check and exits 1 when any failed."""

from __future__ import annotations

import json
import os
import queue
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "local_pool_demo.sh")
SHARE_WAIT = 60  # a share every few seconds is the demo's promise
STOP_WAIT = 15
WORKER = "demo-test"
MINER = sys.argv[1] if len(sys.argv) > 1 else None


def terminal_like():
    # A shell started in the background of a non-interactive shell, as ctest
    # may be, inherits an ignored SIGINT and could never trap it.
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    signal.signal(signal.SIGQUIT, signal.SIG_DFL)


def process_alive(pid: int) -> bool:
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            state = f.read().rsplit(")", 1)[1].split()[0]
    except (FileNotFoundError, ProcessLookupError, IndexError):
        return False
    return state not in ("Z", "X")  # a zombie has ended; only init may reap it


def parent_of(pid: int) -> int | None:
    try:
        with open(f"/proc/{pid}/stat", encoding="utf-8") as f:
            return int(f.read().rsplit(")", 1)[1].split()[1])
    except (OSError, IndexError, ValueError):
        return None


def pids_whose_args_hold(*parts: str, parent: int | None = None) -> list[int]:
    # With a parent, only its children: a process the miner is spawning
    # shows the miner's arguments until it has started its own program.
    found = []
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/cmdline", "rb") as f:
                args = f.read().decode("utf-8", "replace").split("\0")
        except OSError:
            continue
        if all(any(part in arg for arg in args) for part in parts) and \
                (parent is None or parent_of(int(entry)) == parent):
            found.append(int(entry))
    return found


class Demo:
    def __init__(self, tmpdir: str, *extra: str, root_script: str = SCRIPT):
        env = dict(os.environ, TMPDIR=tmpdir)
        env.pop("XDG_CONFIG_HOME", None)
        env.pop("TANDREL_MINER_BIN", None)
        if MINER and root_script == SCRIPT:
            env["TANDREL_MINER_BIN"] = MINER
        self.proc = subprocess.Popen(
            [root_script, *extra], stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
            stdin=subprocess.DEVNULL, env=env, start_new_session=True, preexec_fn=terminal_like)
        self.lines: list[str] = []
        self.queue: queue.Queue[str | None] = queue.Queue()
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.proc.stdout:
            self.queue.put(raw.decode("utf-8", "replace").rstrip("\n"))
        self.queue.put(None)

    def until(self, pattern: str, seconds: float) -> re.Match:
        deadline = time.monotonic() + seconds
        for line in self.lines:
            if m := re.search(pattern, line):
                return m
        while (left := deadline - time.monotonic()) > 0:
            try:
                line = self.queue.get(timeout=left)
            except queue.Empty:
                break
            if line is None:
                break
            self.lines.append(line)
            if m := re.search(pattern, line):
                return m
        raise AssertionError(f"no line matching {pattern!r} within {seconds} s; output:\n" +
                             "\n".join(self.lines))

    def wait(self, seconds: float) -> int:
        try:
            return self.proc.wait(timeout=seconds)
        except subprocess.TimeoutExpired:
            raise AssertionError(f"the script did not end within {seconds} s")

    def kill_all(self):
        try:
            os.killpg(self.proc.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        self.proc.wait()


def started(demo: Demo, tmpdir: str) -> dict:
    """What the script announced, once the miner runs."""
    addr = demo.until(r"^→ payout address \(regtest, key in .*\): (bcrt1\w+)$", 10).group(1)
    port = demo.until(r"^→ pool simulator on 127\.0\.0\.1:(\d+), events in (.*)$", 5)
    folder = demo.until(r"^→ miner\.log: (.*)/tandrelminer/miner\.log$", 5).group(1)
    demo.until(re.escape(f"tandrelMiner (headless) · network=regtest · pool=127.0.0.1:"
                         f"{port.group(1)} · addr={addr}"), 15)
    assert os.path.dirname(folder) == tmpdir, folder
    assert os.path.isdir(folder), folder
    assert port.group(2).startswith(folder + "/"), port.group(2)
    sims = pids_whose_args_hold("pool_sim.py", folder, parent=demo.proc.pid)
    miners = pids_whose_args_hold("--headless", f"127.0.0.1:{port.group(1)}",
                                  parent=demo.proc.pid)
    assert len(sims) == 1, sims
    assert len(miners) == 1, miners
    return {"addr": addr, "events": port.group(2), "folder": folder, "pids": sims + miners}


def cleaned_up(demo: Demo, run: dict, tmpdir: str):
    demo.wait(STOP_WAIT)
    deadline = time.monotonic() + 5
    while any(map(process_alive, run["pids"])) and time.monotonic() < deadline:
        time.sleep(0.1)
    assert not any(map(process_alive, run["pids"])), f"left running: {run['pids']}"
    assert not os.path.exists(run["folder"]), run["folder"]
    assert os.listdir(tmpdir) == [], os.listdir(tmpdir)


# ---------------------------------------------------------------------------


def share_accepted_then_sigint(tmpdir: str):
    demo = Demo(tmpdir, "--worker", WORKER)
    try:
        run = started(demo, tmpdir)
        demo.until(r"✓ share accepted", SHARE_WAIT)
        with open(run["events"], encoding="utf-8") as f:
            events = [json.loads(line) for line in f]
        submits = [e for e in events if e["event"] == "submit" and e["valid"]]
        assert submits, events
        # The miner's options came through: its login names the worker.
        assert submits[0]["login"] == f"{run['addr']}.{WORKER}", submits[0]
        assert submits[0]["share_difficulty"] < 1, submits[0]
        # Only the script hears it, so the script must stop the others.
        demo.proc.send_signal(signal.SIGINT)
        cleaned_up(demo, run, tmpdir)
    finally:
        demo.kill_all()


def sigterm_stops_it(tmpdir: str):
    demo = Demo(tmpdir)
    try:
        run = started(demo, tmpdir)
        demo.proc.send_signal(signal.SIGTERM)
        cleaned_up(demo, run, tmpdir)
    finally:
        demo.kill_all()


def ctrl_c_stops_it(tmpdir: str):
    # A terminal's Ctrl-C reaches every process of the foreground group.
    demo = Demo(tmpdir)
    try:
        run = started(demo, tmpdir)
        os.killpg(demo.proc.pid, signal.SIGINT)
        cleaned_up(demo, run, tmpdir)
    finally:
        demo.kill_all()


def exit_status_is_the_miners(tmpdir: str):
    # The last --addr wins, and the miner refuses this one with status 2.
    demo = Demo(tmpdir, "--addr", "nonsense")
    try:
        code = demo.wait(STOP_WAIT)
        demo.until(r"--addr nonsense is not a valid regtest address", 5)
        assert code == 2, code
        assert pids_whose_args_hold("pool_sim.py", tmpdir) == [], "simulator left running"
        assert os.listdir(tmpdir) == [], os.listdir(tmpdir)
    finally:
        demo.kill_all()


def missing_miner_says_build_first(tmpdir: str):
    # A checkout without build/: the script's own location is the root.
    root = os.path.join(tmpdir, "checkout")
    os.makedirs(os.path.join(root, "tests", "tools"))
    copy = os.path.join(root, "tests", "tools", "local_pool_demo.sh")
    shutil.copy(SCRIPT, copy)
    demo = Demo(tmpdir, root_script=copy)
    try:
        code = demo.wait(STOP_WAIT)
        demo.until(r"run \./build\.sh first", 5)
        assert code != 0, code
    finally:
        demo.kill_all()
    shutil.rmtree(root)
    assert os.listdir(tmpdir) == [], os.listdir(tmpdir)


CHECKS = [missing_miner_says_build_first, exit_status_is_the_miners, sigterm_stops_it,
          ctrl_c_stops_it, share_accepted_then_sigint]


def main() -> int:
    failed = 0
    for check in CHECKS:
        tmpdir = tempfile.mkdtemp(prefix="demo-test.")
        started_at = time.monotonic()
        try:
            check(tmpdir)
            print(f"ok    {check.__name__} ({time.monotonic() - started_at:.1f} s)", flush=True)
        except AssertionError as e:
            failed += 1
            print(f"FAIL  {check.__name__}: {e}", flush=True)
        finally:
            shutil.rmtree(tmpdir, ignore_errors=True)
    print(f"{len(CHECKS) - failed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
