#!/usr/bin/env python3
"""Shares the real miner sends to a pool whose every job voids the ones before.

Runs tandrelMiner headless on regtest, grinding on the CPU only, against the
pool simulator sending the same job again every --every seconds under a fresh
id with clean_jobs true and one previous-block hash (--every 0: one steady
job). After a warm-up it measures for --seconds: the miner's own rate, read
from its local API every 0.25 s, and the shares the simulator received. Per
round it prints the mean rate, the share difficulty, the shares expected at
that rate (rate × time / (difficulty × 2^32)), the shares submitted, accepted
and stale, submitted / expected against 0.85 with its one-sigma noise
(1 / sqrt(expected)), and the load average; with several rounds, the median
ratio last.

Usage: clean_jobs_bench.py --miner build/tandrelMiner [--sim tests/tools/pool_sim.py]
           [--every 0.5] [--difficulty 0.001] [--seconds 60] [--warmup 10]
           [--rounds 1] [--miner-arg=--sweep-ms --miner-arg=60 ...]
"""
import argparse
import json
import math
import os
import shutil
import signal
import socket
import statistics
import subprocess
import sys
import tempfile
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
GOAL = 0.85
# A valid regtest payout address; the simulator credits any login.
ADDRESS = "bcrt1qw508d6qejxtdg4y5r3zarvary0c5xw7kygt080"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def rate_ghs(api_port):
    """The miner's current total rate; None while its API does not answer."""
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{api_port}/", timeout=2) as reply:
            return float(json.load(reply)["hashrate_ghs"])
    except (OSError, ValueError, KeyError):
        return None


def start_sim(args, folder, limit):
    log = os.path.join(folder, "sim.log")
    cmd = [sys.executable, args.sim, "--log", log, "--max-seconds", str(limit),
           "--difficulty", repr(args.difficulty), "--extranonce1", "a1b2c3d4"]
    if args.every > 0:
        cmd += ["--clean-every", repr(args.every)]
    sim = subprocess.Popen(cmd, stdout=subprocess.PIPE, text=True)
    first = sim.stdout.readline()
    if not first.startswith("PORT "):
        sim.kill()
        sim.wait()
        raise SystemExit(f"clean_jobs_bench: the simulator did not start: {first!r}")
    return sim, int(first.split()[1]), log, time.monotonic()


def start_miner(args, folder, pool_port, api_port, limit):
    env = dict(os.environ)
    env.pop("APPDATA", None)
    env.update({
        "XDG_CONFIG_HOME": folder,
        # No grinder: the CPU takes over on every logical processor.
        "TANDREL_GPU_BIN": os.path.join(folder, "none"),
        "TANDREL_DONATE_HOST": "127.0.0.1",
        "TANDREL_API_BASE": "https://127.0.0.1:9",
        "TANDREL_DATA_BASE": "https://127.0.0.1:9",
        "TANDREL_TELEGRAM_BASE": "https://127.0.0.1:9",
    })
    cmd = ["timeout", "-s", "KILL", str(limit), args.miner, "--headless", "--network",
           "regtest", "--addr", ADDRESS, "--pool", f"127.0.0.1:{pool_port}", "--donate", "0",
           "--api-port", str(api_port), "--no-sound", *args.miner_arg]
    out = open(os.path.join(folder, "miner.out"), "w")
    return subprocess.Popen(cmd, env=env, stdout=out, stderr=subprocess.STDOUT,
                            start_new_session=True), out


def stop(child, send):
    """SIGTERM, then SIGKILL after 10 s; `send` reaches the child (or its group)."""
    if child.poll() is not None:
        return
    send(signal.SIGTERM)
    try:
        child.wait(timeout=10)
    except subprocess.TimeoutExpired:
        send(signal.SIGKILL)
        child.wait()


def submits_between(log, start, end):
    """Submit events whose simulator time lies in [start, end)."""
    found = []
    with open(log, encoding="utf-8") as f:
        for line in f:
            event = json.loads(line)
            if event.get("event") == "submit" and start <= event["t"] < end:
                found.append(event)
    return found


def one_round(args):
    limit = int(args.warmup + args.seconds + 30)
    folder = tempfile.mkdtemp(prefix="clean_jobs_bench.")
    sim = miner = out = None
    done = False
    try:
        sim, pool_port, log, sim_start = start_sim(args, folder, limit)
        api_port = free_port()
        miner, out = start_miner(args, folder, pool_port, api_port, limit)
        measure_from = time.monotonic() + args.warmup
        while time.monotonic() < measure_from:
            if miner.poll() is not None:
                raise SystemExit("clean_jobs_bench: the miner ended early (see miner.out)")
            time.sleep(0.25)
        rates = []
        start = time.monotonic()
        end = start + args.seconds
        while time.monotonic() < end:
            rate = rate_ghs(api_port)
            if rate is not None:
                rates.append(rate)
            time.sleep(0.25)
        end = time.monotonic()
        load = os.getloadavg()
        submits = submits_between(log, start - sim_start, end - sim_start)
        done = True
    finally:
        if miner is not None:
            stop(miner, lambda sig: os.killpg(miner.pid, sig))
        if sim is not None:
            stop(sim, sim.send_signal)
        if out is not None:
            out.close()
        if sim is not None:
            sim.stdout.close()
        if args.keep or not done:
            print(f"logs kept in {folder}", file=sys.stderr)
        else:
            shutil.rmtree(folder, ignore_errors=True)
    rate = statistics.fmean(rates) if rates else 0.0
    expected = rate * 1e9 * (end - start) / (args.difficulty * 2**32)
    sent = len(submits)
    accepted = sum(1 for s in submits if s["valid"])
    stale = sum(1 for s in submits if s["stale"])
    ratio = sent / expected if expected > 0 else float("nan")
    noise = 1 / math.sqrt(expected) if expected > 0 else float("nan")
    print(f"every_s {args.every}  difficulty {args.difficulty}  measured_s {end - start:.1f}  "
          f"rate_ghs {rate:.4f} ({len(rates)} samples)  expected {expected:.1f}  "
          f"submitted {sent}  accepted {accepted}  stale {stale}  "
          f"ratio {ratio:.3f} (goal >= {GOAL}; noise ±{noise:.3f})  "
          f"loadavg {load[0]:.2f} {load[1]:.2f} {load[2]:.2f}", flush=True)
    return ratio


def main():
    p = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    p.add_argument("--miner", required=True, help="path of tandrelMiner")
    p.add_argument("--sim", default=os.path.join(HERE, "..", "tests", "tools", "pool_sim.py"))
    p.add_argument("--every", type=float, default=0.5,
                   help="seconds between clean jobs; 0: one steady job")
    p.add_argument("--difficulty", type=float, default=0.001)
    p.add_argument("--seconds", type=float, default=60)
    p.add_argument("--warmup", type=float, default=10)
    p.add_argument("--rounds", type=int, default=1)
    p.add_argument("--miner-arg", action="append", default=[],
                   help="one more option for the miner (repeat for each word)")
    p.add_argument("--keep", action="store_true", help="keep each round's folder and logs")
    args = p.parse_args()
    ratios = [one_round(args) for _ in range(max(1, args.rounds))]
    if len(ratios) > 1:
        print(f"median ratio {statistics.median(ratios):.3f} of {len(ratios)} rounds "
              f"(goal >= {GOAL})")
    return 0


if __name__ == "__main__":
    sys.exit(main())
