#!/usr/bin/env python3
"""Self-test of pool_sim.py: its hash path against hand-built headers and
known digests, its fixtures, and a socket dialogue with a fake miner for the
normal path and every fault mode.  Prints one line per check and a final
"N passed, M failed"; exits 1 when anything failed."""

from __future__ import annotations

import hashlib
import json
import os
import select
import signal
import socket
import subprocess
import sys
import tempfile
import time
import traceback
from fractions import Fraction

HERE = os.path.dirname(os.path.abspath(__file__))
FIXTURES = os.path.join(os.path.dirname(HERE), "fixtures")
SIM = os.path.join(HERE, "pool_sim.py")
sys.path.insert(0, HERE)
import pool_sim  # noqa: E402

CHECKS = []


def check(fn):
    CHECKS.append(fn)
    return fn


def load_fixture(name: str) -> dict:
    with open(os.path.join(FIXTURES, name), encoding="utf-8") as f:
        return json.load(f)


def fixture_job(fixture: dict) -> dict:
    return next(j for j in fixture["jobs"] if j["id"] == fixture["expect"]["job"])


# ---------------------------------------------------------------------------
# Hash path

PREV = "101112131415161718191a1b1c1d1e1f202122232425262728292a2b2c2d2e2f"
ROOT = "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf"
NTIME = "00000000655f1a2b"


@check
def blake2b_256_known_digests():
    cases = [
        (b"", "0e5751c026e543b2e8ab2eb06099daa1d1e5df47778f7787faab45cdf12fe3a8"),
        (b"abc", "bddd813c634239723171ef3fee98579b94964e3bb1cb3e427262c8c068d52319"),
    ]
    for data, digest in cases:
        assert pool_sim.b2b(data).hex() == digest, data


@check
def header_is_prevhash_nonce_ntime_root():
    # Built by hand: 32 bytes prevhash in text order, the nonce as a
    # little-endian 64-bit number, 8 bytes of ntime, 32 bytes of work root.
    cases = [
        # (ntime, nonce, header tail after prevhash, digest)
        (NTIME, 0x1A2B3C4D, "4d3c2b1a00000000" + NTIME,
         "277f111791b1a90d72e527191c01e3b01708e598542055e9cee1fdf4bdb5232d"),
        (NTIME, 0xFFFFFFFF, "ffffffff00000000" + NTIME,
         "7bca3f88dc0b38cb875ce1034434fa47558b8f5dd83d2026b872956698271ff3"),
        ("abcd", 0, "0000000000000000" + "abcd000000000000",
         "ddc5e2c06c4efb0bf1c705bd1abe2da70a1f567d5f5a9414d777a8566d132cdd"),
    ]
    for ntime, nonce, tail, digest in cases:
        by_hand = bytes.fromhex(PREV + tail + ROOT)
        assert len(by_hand) == 80
        built = pool_sim.header80(bytes.fromhex(PREV), nonce, bytes.fromhex(ntime),
                                  bytes.fromhex(ROOT))
        assert built == by_hand, (built.hex(), by_hand.hex())
        assert hashlib.blake2b(by_hand, digest_size=32).hexdigest() == digest
        assert pool_sim.b2b(built).hex() == digest


@check
def work_root_hashes_zero_byte_coinbase_and_twelve_byte_extranonce():
    cases = [
        # (coinb1, extranonce1, extranonce2, preimage by hand, digest)
        ("0102ff", "aabbccdd", "08070605", "000102ffaabbccdd0807060500000000",
         "3330a99e5cbfd2e1fbd23c9bbecbc15e6f7cb260198b9e77cd98f3ae1d3fa198"),
        ("0102ff", "0011223344556677", "0807060504030201", "000102ff001122334455667708070605",
         "c7bfd78e2b76cc463268caf96e2095e617ec10469170d86cea24438c1f539cba"),
        ("0102fg", "aabbccdd", "08070605", "00aabbccdd0807060500000000",
         "ae04eb9f00ea1fce50d55034f6157cd8f91b53fd20179cacdca894080a0302f7"),
        ("00", "00112233445566778899aabbccddeeff", "0807060504030201",
         "000000112233445566778899aabb",
         "e0a597b6ca3e85c7e55fc9c7012b6cf35f81ea0ee130c74ddabf712c41d4258b"),
    ]
    for coinb1, en1, en2, preimage, digest in cases:
        assert hashlib.blake2b(bytes.fromhex(preimage), digest_size=32).hexdigest() == digest
        assert pool_sim.work_root(coinb1, en1, en2).hex() == digest, coinb1


@check
def strict_hex_and_nonce_parsing():
    assert pool_sim.unhex("0aF1") == b"\x0a\xf1"
    for bad in ("abc", "zz", " 0a", "0a ", "0_1a", None, 12):
        assert pool_sim.unhex(bad) is None, bad
    cases = [("1a2b3c4d", 0x1A2B3C4D), ("+1A2B3C4D", 0x1A2B3C4D), ("000000001", 1),
             ("ffffffff", 0xFFFFFFFF), ("100000000", None), ("-1", None), ("+", None),
             ("", None), ("1_0", None), (" 10", None)]
    for text, value in cases:
        assert pool_sim.parse_u32(text) == value, text


@check
def targets_from_nbits_and_difficulty():
    nbits_cases = [
        (0x1D00FFFF, "00000000ffff" + "00" * 26),
        (0x1D80FFFF, "00000000ffff" + "00" * 26),  # sign bit ignored
        (0x1B0404CB, "00000000000404cb" + "00" * 24),
        (0x03123456, "00" * 29 + "123456"),
        (0x02123456, "00" * 30 + "1234"),
        (0x01123456, "00" * 31 + "12"),
        (0x00123456, "00" * 32),
        (0x20123456, "123456" + "00" * 29),
        (0x22123456, "56" + "00" * 31),
        (0x23123456, "00" * 32),
    ]
    for nbits, target in nbits_cases:
        assert pool_sim.nbits_target(nbits).to_bytes(32, "big").hex() == target, hex(nbits)
    diff_cases = [
        (1, "00000000ffff" + "00" * 26),
        (2, "000000007fff8" + "0" * 51),
        (65536, "000000000000ffff" + "00" * 24),
        (0, "ff" * 32),
    ]
    for difficulty, target in diff_cases:
        got = pool_sim.share_target(difficulty).to_bytes(32, "big").hex()
        assert got == target, (difficulty, got)


# ---------------------------------------------------------------------------
# Fixtures and verdicts

FIXTURE_FILES = ["pool_share_low_nonce.json", "pool_block_low_nonce.json"]


@check
def fixtures_hold_what_they_claim():
    for name in FIXTURE_FILES:
        fixture = load_fixture(name)
        expect = fixture["expect"]
        assert "comment" in fixture, name
        params = pool_sim.notify_params(fixture_job(fixture))
        submit = ["addr.worker", expect["job"], expect["extranonce2"], params[7],
                  expect["nonce"], params[5]]
        verdict = pool_sim.verify_submit(params, fixture["extranonce1"], submit,
                                         fixture["difficulty"])
        assert verdict["valid"] and verdict["error"] is None, (name, verdict)
        assert verdict["block"] == expect["block"], (name, verdict)
        assert verdict["hash"] == expect["hash"], (name, verdict)
        # Low enough that the miner's first sweep reaches it.
        assert int(expect["nonce"], 16) < 0x10000, name
        # With a 16-byte extranonce1 the work root ignores extranonce2.
        other = submit[:2] + ["ffffffff"] + submit[3:]
        assert pool_sim.verify_submit(params, fixture["extranonce1"], other,
                                      fixture["difficulty"])["hash"] == expect["hash"], name
        if expect["block"]:
            # The miner only calls it a block when the nBits mean more than
            # 16 times the share difficulty.
            network = pool_sim.difficulty_of(pool_sim.nbits_target(int(params[6], 16)))
            assert network > 16 * max(1, fixture["difficulty"]), network


@check
def verdicts_for_bad_submits():
    fixture = load_fixture("pool_share_low_nonce.json")
    expect = fixture["expect"]
    params = pool_sim.notify_params(fixture_job(fixture))
    good = ["addr", expect["job"], expect["extranonce2"], params[7], expect["nonce"], params[5]]
    next_nonce = f"{int(expect['nonce'], 16) + 1:08x}"
    cases = [
        ("upper-case nonce with a plus sign", {4: "+" + expect["nonce"].upper()}, None),
        ("another nonce", {4: next_nonce}, 23),
        ("another ntime", {3: "00000000665f1a2c"}, 23),
        ("nonce past 32 bits", {4: "100000000"}, 20),
        ("nonce not hex", {4: "xyz"}, 20),
        ("extranonce2 not hex", {2: "0g"}, 20),
        ("version not the job's", {5: "20000001"}, 20),
    ]
    for what, changes, code in cases:
        submit = [changes.get(i, v) for i, v in enumerate(good)]
        verdict = pool_sim.verify_submit(params, fixture["extranonce1"], submit,
                                         fixture["difficulty"])
        got = verdict["error"][0] if verdict["error"] else None
        assert got == code, (what, verdict)
    short = pool_sim.verify_submit(params, fixture["extranonce1"], good[:5],
                                   fixture["difficulty"])
    assert short["error"][0] == 20
    # A higher share difficulty than the hash meets turns the share away.
    hard = pool_sim.verify_submit(params, fixture["extranonce1"], good, 1e12)
    assert hard["error"] == [23, "low difficulty share", None]


@check
def sub_one_difficulty_targets_are_exact():
    diff1 = 0xFFFF << 208
    cases = [(0.01, diff1 * 100), (0.5, diff1 * 2), (0.3, diff1 * 10 // 3),
             (0.00002, diff1 * 50000), (1e-05, diff1 * 100000), (2.5, diff1 * 2 // 5)]
    for difficulty, target in cases:
        assert pool_sim.share_target(difficulty) == target, difficulty
    # The binary fraction nearest 0.01 would put the target about 2^175
    # lower; the boundary hashes below fall in that gap.
    binary = int(Fraction(diff1) / Fraction(0.01))
    assert binary < diff1 * 100 - (1 << 170)
    assert pool_sim.share_target(float("inf")) == 0
    assert pool_sim.share_target(float("nan")) == pool_sim.MAX_TARGET


@check
def verdicts_at_the_edge_of_a_sub_one_target():
    fixture = load_fixture("pool_share_low_nonce.json")
    expect = fixture["expect"]
    params = pool_sim.notify_params(fixture_job(fixture))
    submit = ["addr", expect["job"], expect["extranonce2"], params[7], expect["nonce"], params[5]]
    target = (0xFFFF << 208) * 100  # floor(0xffff * 2^208 / 0.01)
    real_b2b = pool_sim.b2b
    cases = [(target - 1, True), (target, True), (target + 1, False)]
    try:
        for value, valid in cases:
            # The header hash cannot be steered, so the digest is stood in for.
            pool_sim.b2b = lambda _data, v=value: v.to_bytes(32, "big")
            verdict = pool_sim.verify_submit(params, fixture["extranonce1"], submit, 0.01)
            assert verdict["valid"] is valid, (value - target, verdict)
            assert verdict["block"] is False
            assert verdict["error"] == (None if valid else [23, "low difficulty share", None])
    finally:
        pool_sim.b2b = real_b2b


@check
def share_key_reads_numbers_not_spellings():
    params = pool_sim.notify_params(pool_sim.SHARE_JOB)
    en1 = pool_sim.DEFAULT_EXTRANONCE1

    def key(job="j", en2="0000000a", ntime=params[7], nonce="00004754", work=params):
        return pool_sim.share_key(job, work, en1, ["a", job, en2, ntime, nonce, params[5]])

    base = key()
    same = [key(nonce="4754"), key(nonce="+4754"), key(nonce="+00004754"),
            key(en2="0000000A"), key(ntime=params[7].upper())]
    other = [key(nonce="4755"), key(en2="0000000b"), key(ntime="00000000665f1a2c"),
             key(job="k"), key(work=pool_sim.notify_params(pool_sim.BLOCK_JOB))]
    assert all(k == base for k in same), same
    assert all(k != base for k in other), other
    # The clean flag is no part of the header.
    assert key(work=params[:8] + [False]) == base


@check
def scenario_checks_refuse_what_would_fail_mid_run():
    job = {"id": "j", "prevhash": PREV, "ntime": NTIME}
    notify, nap = {"do": "notify", "job": "j"}, {"do": "sleep", "seconds": 0.1}
    cases = [
        # (what, script or scenario changes, words the refusal must hold; None: accepted)
        ("loop with a sleep", [notify, nap, {"do": "repeat", "from": 0}], None),
        ("loop of one sleep", [nap, {"do": "repeat", "from": 0, "times": 0}], None),
        ("sleep of default length", [notify, {"do": "sleep"}, {"do": "repeat", "from": 0}],
         None),
        ("repeat past itself", [notify, nap, {"do": "repeat", "from": 3}], "from"),
        ("repeat before the script", [notify, nap, {"do": "repeat", "from": -1}], "from"),
        ("repeat without from", [notify, nap, {"do": "repeat"}], "from"),
        ("from as text", [notify, nap, {"do": "repeat", "from": "0"}], "from"),
        ("from as boolean", [notify, nap, {"do": "repeat", "from": False}], "from"),
        ("loop without a sleep", [nap, notify, {"do": "repeat", "from": 1}], "no sleep"),
        ("loop with a zero sleep", [notify, {"do": "sleep", "seconds": 0},
                                    {"do": "repeat", "from": 0}], "no sleep"),
        ("repeat of itself", [nap, {"do": "repeat", "from": 1}], "no sleep"),
        ("negative times", [notify, nap, {"do": "repeat", "from": 0, "times": -1}], "times"),
        ("fractional times", [notify, nap, {"do": "repeat", "from": 0, "times": 1.5}],
         "times"),
        ("sleep as text", [{"do": "sleep", "seconds": "1"}], "seconds"),
        ("clean as text", [{"do": "notify", "job": "j", "clean": "true"}], "clean"),
        ("fresh_id as number", [{"do": "notify", "job": "j", "fresh_id": 1}], "fresh_id"),
        ("negative max_seconds", {"max_seconds": -1}, "max_seconds"),
        ("max_seconds as text", {"max_seconds": "0"}, "max_seconds"),
        ("unlimited run", {"max_seconds": 0}, None),
    ]
    for what, change, words in cases:
        scenario = {"jobs": [job], "max_seconds": 5}
        scenario.update(change if isinstance(change, dict) else {"script": change})
        try:
            pool_sim.check_scenario(scenario)
        except SystemExit as e:
            assert words is not None and words in str(e), (what, str(e))
        else:
            assert words is None, f"{what}: accepted"
    # The second of several scripts is checked too.
    bad = {"jobs": [job], "max_seconds": 5,
           "scripts": [[notify], [notify, {"do": "repeat", "from": 0}]]}
    try:
        pool_sim.check_scenario(bad)
    except SystemExit as e:
        assert "no sleep" in str(e), str(e)
    else:
        raise AssertionError("a loop without a sleep in scripts[1] was accepted")


@check
def refused_scenario_stops_before_the_port_line():
    with tempfile.TemporaryDirectory() as tmp:
        path = os.path.join(tmp, "loop.json")
        with open(path, "w", encoding="utf-8") as f:
            json.dump({"script": [{"do": "notify", "job": "fixture-share"},
                                  {"do": "repeat", "from": 0}]}, f)
        out = subprocess.run([sys.executable, SIM, "--scenario", path], capture_output=True,
                             text=True, timeout=30)
    assert out.returncode != 0 and out.stdout == "", (out.returncode, out.stdout)
    assert "no sleep" in out.stderr, out.stderr


@check
def find_share_gives_the_first_nonce_meeting_the_target():
    job = {"id": "t", "prevhash": PREV, "coinb1": "00", "ntime": NTIME, "nbits": "1d00ffff"}
    out = subprocess.run(
        [sys.executable, SIM, "find-share", "--job", json.dumps(job), "--difficulty", "0.00002",
         "--extranonce1", "00" * 16],
        capture_output=True, text=True, timeout=120)
    assert out.returncode == 0, out.stderr
    result = json.loads(out.stdout)
    nonce = int(result["nonce"], 16)
    params = pool_sim.notify_params(job)
    target = pool_sim.share_target(0.00002)
    root = pool_sim.work_root("00", "00" * 16, "00000000")
    prev, ntime = bytes.fromhex(PREV), bytes.fromhex(NTIME)
    hashes = [int.from_bytes(pool_sim.b2b(pool_sim.header80(prev, n, ntime, root)), "big")
              for n in range(nonce + 1)]
    assert hashes[-1] <= target and all(h > target for h in hashes[:-1])
    assert result["hash"] == f"{hashes[-1]:064x}"
    submit = ["a", "t", "00000000", NTIME, result["nonce"], params[5]]
    assert pool_sim.verify_submit(params, "00" * 16, submit, 0.00002)["valid"]

    # Nothing below the target in a tiny range: exit status 1.
    out = subprocess.run(
        [sys.executable, SIM, "find-share", "--job", json.dumps(job), "--difficulty", "1e6",
         "--max-nonce", "16"], capture_output=True, text=True, timeout=60)
    assert out.returncode == 1 and json.loads(out.stdout)["found"] is False


# ---------------------------------------------------------------------------
# Socket dialogue


class Sim:
    """pool_sim.py in a child process, logging to a temporary file."""

    def __init__(self, *args, scenario: dict | None = None, max_seconds: float = 15):
        self.dir = tempfile.TemporaryDirectory()
        self.log_path = os.path.join(self.dir.name, "log.jsonl")
        cmd = [sys.executable, SIM, "--log", self.log_path, "--max-seconds", str(max_seconds)]
        if scenario is not None:
            path = os.path.join(self.dir.name, "scenario.json")
            with open(path, "w", encoding="utf-8") as f:
                json.dump(scenario, f)
            cmd += ["--scenario", path]
        self.proc = subprocess.Popen(cmd + list(args), stdout=subprocess.PIPE, text=True)
        first = self.proc.stdout.readline()
        assert first.startswith("PORT "), first
        self.port = int(first.split()[1])

    def events(self, name: str | None = None) -> list:
        with open(self.log_path, encoding="utf-8") as f:
            records = [json.loads(line) for line in f]
        return [r for r in records if name is None or r["event"] == name]

    def wait_event(self, name: str, count: int = 1, timeout: float = 5) -> list:
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = self.events(name)
            if len(found) >= count:
                return found
            time.sleep(0.02)
        raise AssertionError(f"no {count} {name} event(s) in {self.events()}")

    def close(self):
        if self.proc.poll() is None:
            self.proc.terminate()
        self.proc.wait(timeout=10)
        self.proc.stdout.close()
        self.dir.cleanup()


class Miner:
    """A fake miner: raw socket, line reader with time-outs."""

    def __init__(self, port: int):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=5)
        self.buf = b""

    def send(self, *messages):
        self.sock.sendall(b"".join(json.dumps(m).encode() + b"\n" for m in messages))

    def hello(self):
        self.send({"id": 1, "method": "mining.subscribe", "params": ["TaNDREL-GPU/BLAKE2b/test"]},
                  {"id": 2, "method": "mining.authorize", "params": ["addr.rig", "x"]},
                  {"id": 3, "method": "mining.suggest_difficulty", "params": [1]})

    def raw_line(self, timeout: float = 5) -> bytes | None:
        """The next line; None when the pool closed the connection."""
        deadline = time.monotonic() + timeout
        while b"\n" not in self.buf:
            left = deadline - time.monotonic()
            if left <= 0:
                raise TimeoutError("no line from the pool")
            ready, _, _ = select.select([self.sock], [], [], left)
            if not ready:
                continue
            try:
                data = self.sock.recv(65536)
            except ConnectionResetError:
                return None
            if not data:
                return None
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        return line

    def message(self, timeout: float = 5):
        line = self.raw_line(timeout)
        return None if line is None else json.loads(line)

    def until(self, pred, timeout: float = 5) -> list:
        seen = []
        while True:
            msg = self.message(timeout)
            assert msg is not None, f"closed before the awaited message; saw {seen}"
            seen.append(msg)
            if pred(msg):
                return seen

    def silent_for(self, seconds: float) -> bool:
        """True when nothing arrives and the socket stays open."""
        ready, _, _ = select.select([self.sock], [], [], seconds)
        return not ready and b"\n" not in self.buf

    def close(self):
        self.sock.close()


def is_notify(msg) -> bool:
    return isinstance(msg, dict) and msg.get("method") == "mining.notify"


@check
def dialogue_with_the_share_fixture():
    fixture = load_fixture("pool_share_low_nonce.json")
    expect = fixture["expect"]
    sim = Sim(scenario=fixture)
    try:
        miner = Miner(sim.port)
        miner.hello()
        seen = miner.until(is_notify)
        replies = {m["id"]: m for m in seen if m.get("id") is not None}
        subs, en1, en2_size = replies[1]["result"]
        assert en1 == fixture["extranonce1"] and en2_size == fixture["extranonce2_size"]
        assert [s[0] for s in subs] == ["mining.set_difficulty", "mining.notify"]
        assert replies[2]["result"] is True
        assert 3 not in replies  # suggest_difficulty is not answered
        assert {"id": None, "method": "mining.set_difficulty",
                "params": [fixture["difficulty"]]} in seen
        params = seen[-1]["params"]
        assert params == pool_sim.notify_params(fixture_job(fixture))

        def submit(msg_id, job, nonce):
            return {"id": msg_id, "method": "mining.submit",
                    "params": ["addr.rig", job, expect["extranonce2"], params[7], nonce,
                               params[5]]}

        bad_nonce = f"{int(expect['nonce'], 16) + 1:08x}"
        miner.send(submit(101, expect["job"], expect["nonce"]),
                   submit(102, expect["job"], bad_nonce),
                   submit(103, "no-such-job", expect["nonce"]))
        answers = {m["id"]: m for m in (miner.message() for _ in range(3))}
        assert answers[101]["result"] is True and answers[101]["error"] is None
        assert answers[102]["result"] is False
        assert answers[102]["error"] == [23, "low difficulty share", None]
        assert answers[103]["error"] == [21, "job not found", None]

        submits = {e["id"]: e for e in sim.wait_event("submit", 3)}
        assert submits[101]["valid"] is True and submits[101]["block"] is False
        assert submits[101]["job"] == expect["job"] and submits[101]["nonce"] == expect["nonce"]
        assert submits[101]["hash"] == expect["hash"]
        assert submits[102]["valid"] is False and submits[102]["error"][0] == 23
        assert submits[103]["valid"] is False and submits[103]["error"][0] == 21
        assert sim.events("subscribe")[0]["params"] == ["TaNDREL-GPU/BLAKE2b/test"]
        assert sim.events("authorize")[0]["login"] == "addr.rig"
        assert sim.events("suggest_difficulty")[0]["params"] == [1]
        miner.close()
        sim.wait_event("disconnect")
    finally:
        sim.close()


@check
def block_fixture_is_reported_as_block():
    fixture = load_fixture("pool_block_low_nonce.json")
    expect = fixture["expect"]
    sim = Sim(scenario=fixture)
    try:
        miner = Miner(sim.port)
        miner.hello()
        params = miner.until(is_notify)[-1]["params"]
        miner.send({"id": 101, "method": "mining.submit",
                    "params": ["addr.rig", expect["job"], expect["extranonce2"], params[7],
                               expect["nonce"], params[5]]})
        assert miner.until(lambda m: m.get("id") == 101)[-1]["result"] is True
        event = sim.wait_event("submit")[0]
        assert event["valid"] is True and event["block"] is True
        miner.close()
    finally:
        sim.close()


@check
def built_in_jobs_are_the_fixtures():
    for args, name in (([], "pool_share_low_nonce.json"),
                       (["--job", "block"], "pool_block_low_nonce.json")):
        fixture = load_fixture(name)
        sim = Sim(*args)
        try:
            miner = Miner(sim.port)
            miner.hello()
            seen = miner.until(is_notify)
            assert seen[0]["result"][1] == fixture["extranonce1"], name
            assert seen[-1]["params"] == pool_sim.notify_params(fixture_job(fixture)), name
            miner.close()
        finally:
            sim.close()


@check
def duplicates_are_flagged_and_rejected_on_request():
    fixture = load_fixture("pool_share_low_nonce.json")
    expect = fixture["expect"]
    for reject, second in ((False, True), (True, False)):
        sim = Sim(*(["--reject-duplicates"] if reject else []), scenario=fixture)
        try:
            miner = Miner(sim.port)
            miner.hello()
            params = miner.until(is_notify)[-1]["params"]
            for msg_id in (101, 102):
                miner.send({"id": msg_id, "method": "mining.submit",
                            "params": ["a", expect["job"], expect["extranonce2"], params[7],
                                       expect["nonce"], params[5]]})
            replies = miner.until(lambda m: m.get("id") == 102)
            assert replies[-2]["result"] is True
            assert replies[-1]["result"] is second, replies[-1]
            if reject:
                assert replies[-1]["error"] == [22, "duplicate share", None]
            events = sim.wait_event("submit", 2)
            assert [e["duplicate"] for e in events] == [False, True]
            miner.close()
        finally:
            sim.close()


@check
def duplicates_are_told_by_the_header_not_the_spelling():
    fixture = load_fixture("pool_share_low_nonce.json")
    expect = fixture["expect"]
    # With a 16-byte extranonce1 every extranonce2 gives the same valid hash.
    cases = [  # (nonce, extranonce2, duplicate)
        ("00004754", "00000000", False),
        ("4754", "00000000", True),
        ("+4754", "00000000", True),
        ("00004754", "0000000a", False),
        ("+00004754", "0000000A", True),
    ]
    for reject in (False, True):
        sim = Sim(*(["--reject-duplicates"] if reject else []), scenario=fixture)
        try:
            miner = Miner(sim.port)
            miner.hello()
            params = miner.until(is_notify)[-1]["params"]
            for n, (nonce, en2, _) in enumerate(cases):
                miner.send({"id": 101 + n, "method": "mining.submit",
                            "params": ["a", expect["job"], en2, params[7], nonce, params[5]]})
            last = 100 + len(cases)
            replies = {m["id"]: m for m in miner.until(lambda m: m.get("id") == last)}
            events = sim.wait_event("submit", len(cases))
            for n, (nonce, en2, duplicate) in enumerate(cases):
                event, reply = events[n], replies[101 + n]
                assert event["hash"] == expect["hash"], (nonce, event)
                assert event["duplicate"] is duplicate, (reject, nonce, en2, event)
                refused = reject and duplicate
                assert reply["result"] is not refused, (reject, nonce, reply)
                assert reply["error"] == ([22, "duplicate share", None] if refused else None)
                assert event["valid"] is not refused and event["stale"] is False
            miner.close()
        finally:
            sim.close()


def clean_jobs_scenario(fixture: dict) -> dict:
    # Every job here is the fixture's work under another id, so the
    # fixture's nonce is a valid share for any of them that is still live.
    share = fixture_job(fixture)
    raw8 = pool_sim.notify_params(dict(share, id="raw8"))[:8]
    raw1 = pool_sim.notify_params(dict(share, id="raw1"))[:8] + [1]
    return dict(fixture, jobs=[share, dict(share, id="twin", clean=False),
                               dict(share, id="c")], script=[
        {"do": "difficulty", "value": 1},
        {"do": "notify", "job": "fixture-share", "fresh_id": True, "clean": False},
        {"do": "notify", "job": "twin"},
        {"do": "notify", "job": "c"},  # clean: voids the two before it
        {"do": "notify", "job": "twin"},  # re-sent: valid again
        {"do": "notify", "job": "fixture-share", "fresh_id": True, "clean": False},
        {"do": "notify", "job": "fixture-share", "fresh_id": True, "clean": True},
        {"do": "notify_raw", "params": raw8},  # params[8] missing: voids nothing
        {"do": "notify_raw", "params": raw1},  # true-ish but not true: voids nothing
        {"do": "notify", "job": "twin", "clean": False},
    ])


@check
def clean_jobs_void_earlier_jobs_and_fresh_ids_count_up():
    fixture = load_fixture("pool_share_low_nonce.json")
    expect = fixture["expect"]
    sim = Sim(scenario=clean_jobs_scenario(fixture))
    try:
        miner = Miner(sim.port)
        miner.hello()
        notifies = []
        while len(notifies) < 9:
            notifies += [m["params"] for m in miner.until(is_notify) if is_notify(m)]
        sent = [p[0] for p in notifies]
        assert sent == ["fixture-share.1", "twin", "c", "twin", "fixture-share.2",
                        "fixture-share.3", "raw8", "raw1", "twin"], sent
        assert [p[8] if len(p) > 8 else "missing" for p in notifies] == \
            [False, False, True, False, False, True, "missing", 1, False]
        assert notifies[0][1:8] == notifies[4][1:8]  # same work, only the id changes
        actions = [e["job"] for e in sim.wait_event("action", 10) if e["do"] != "difficulty"]
        assert actions == sent, actions
        cases = [  # (job named, error, stale)
            ("fixture-share.1", [21, "stale job", None], True),  # voided by c
            ("c", [21, "stale job", None], True),  # voided by fixture-share.3
            ("fixture-share.2", [21, "stale job", None], True),  # the same
            ("fixture-share.3", None, False),  # kept through raw8, raw1 and twin
            ("raw8", None, False),
            ("raw1", None, False),
            ("twin", None, False),  # voided twice, re-sent after the last clean
            ("fixture-share", [21, "job not found", None], False),  # never sent as such
            ("fixture-share.4", [21, "job not found", None], False),
        ]
        for n, (job, _, _) in enumerate(cases):
            miner.send({"id": 201 + n, "method": "mining.submit",
                        "params": ["a", job, expect["extranonce2"], notifies[0][7],
                                   expect["nonce"], notifies[0][5]]})
        last = 200 + len(cases)
        replies = {m["id"]: m for m in miner.until(lambda m: m.get("id") == last)}
        events = {e["id"]: e for e in sim.wait_event("submit", len(cases))}
        for n, (job, error, stale) in enumerate(cases):
            reply, event = replies[201 + n], events[201 + n]
            assert reply["error"] == error and reply["result"] is (error is None), (job, reply)
            assert event["stale"] is stale and event["valid"] is (error is None), (job, event)
            assert event["reason"] == ("stale" if stale else None if error is None
                                       else "unknown job"), (job, event)
            # A stale share is still hashed: the log says it would have counted.
            assert event["hash"] == (expect["hash"] if error is None or stale else None), job
        miner.close()
    finally:
        sim.close()


@check
def clean_every_resends_the_job_clean_under_fresh_ids():
    fixture = load_fixture("pool_share_low_nonce.json")
    expect = fixture["expect"]
    sim = Sim("--clean-every", "0.4", scenario=fixture)
    try:
        miner = Miner(sim.port)
        miner.hello()
        notifies, times = [], []
        while len(notifies) < 4:
            notifies += [m["params"] for m in miner.until(is_notify) if is_notify(m)]
            times.append(time.monotonic())
        assert [p[0] for p in notifies] == ["fixture-share", "fixture-share.1",
                                            "fixture-share.2", "fixture-share.3"], notifies
        assert all(p[1:8] == notifies[0][1:8] for p in notifies)  # one prevhash, one work
        assert all(p[8] is True for p in notifies)
        gaps = [b - a for a, b in zip(times, times[1:])]
        assert all(0.3 < g < 2.0 for g in gaps), gaps
        # Each one voids the one before: only the latest takes a share.
        for n, job in enumerate(("fixture-share.2", "fixture-share.3")):
            miner.send({"id": 401 + n, "method": "mining.submit",
                        "params": ["a", job, expect["extranonce2"], notifies[0][7],
                                   expect["nonce"], notifies[0][5]]})
        replies = {m["id"]: m for m in miner.until(lambda m: m.get("id") == 402)}
        assert replies[401]["error"] == [21, "stale job", None], replies
        assert replies[402]["result"] is True, replies
        miner.close()
    finally:
        sim.close()
    # No gap, or one that is not a number, is refused before the run.
    for value in (0, -1, "1"):
        try:
            pool_sim.check_scenario({"jobs": [], "max_seconds": 5, "clean_every": value})
        except SystemExit as e:
            assert "clean_every" in str(e), str(e)
        else:
            raise AssertionError(f"clean_every {value!r} accepted")


@check
def clean_jobs_stays_per_connection():
    fixture = load_fixture("pool_share_low_nonce.json")
    expect = fixture["expect"]
    share = fixture_job(fixture)
    scenario = dict(fixture, jobs=[share, dict(share, id="c")], scripts=[
        [{"do": "notify", "job": "fixture-share"}],
        [{"do": "notify", "job": "fixture-share"}, {"do": "notify", "job": "c"}]])
    sim = Sim(scenario=scenario)
    try:
        first, second = Miner(sim.port), Miner(sim.port)
        for miner in (first, second):
            miner.hello()
        first.until(is_notify)
        second.until(lambda m: is_notify(m) and m["params"][0] == "c")
        submit = {"id": 301, "method": "mining.submit",
                  "params": ["a", "fixture-share", expect["extranonce2"], share["ntime"],
                             expect["nonce"], share["version"]]}
        first.send(submit)
        assert first.until(lambda m: m.get("id") == 301)[-1]["result"] is True
        second.send(dict(submit, params=submit["params"][:2] + ["00000001"] +
                         submit["params"][3:]))
        assert second.until(lambda m: m.get("id") == 301)[-1]["error"] == \
            [21, "stale job", None]
        first.close()
        second.close()
    finally:
        sim.close()


@check
def repeat_serves_jobs_in_turn():
    fixture = load_fixture("pool_share_low_nonce.json")
    ntime, version = fixture_job(fixture)["ntime"], fixture_job(fixture)["version"]
    loop = [{"do": "difficulty", "value": 1},
            {"do": "notify", "job": "fixture-share", "fresh_id": True},
            {"do": "sleep", "seconds": 0.05}]
    capped = dict(fixture, script=loop + [{"do": "repeat", "from": 1, "times": 2},
                                          {"do": "notify", "job": "fixture-share"}])
    sim = Sim(scenario=capped)
    try:
        for conn in range(2):  # the cap and the id counter are per connection
            miner = Miner(sim.port)
            miner.hello()
            got = [m["params"][0] for m in miner.until(
                lambda m: is_notify(m) and m["params"][0] == "fixture-share") if is_notify(m)]
            assert got == ["fixture-share.1", "fixture-share.2", "fixture-share.3",
                           "fixture-share"], (conn, got)
            assert miner.silent_for(0.3)
            miner.close()
        repeats = [e for e in sim.events("action") if e["do"] == "repeat"]
        assert [(e["conn"], e["from"], e["count"]) for e in repeats] == \
            [(0, 1, 1), (0, 1, 2), (1, 1, 1), (1, 1, 2)], repeats
    finally:
        sim.close()
    sim = Sim(scenario=dict(fixture, script=loop + [{"do": "repeat", "from": 1}]))
    try:
        miner = Miner(sim.port)
        miner.hello()
        got = []
        while len(got) < 6:
            got += [m["params"][0] for m in miner.until(is_notify) if is_notify(m)]
        assert got == [f"fixture-share.{n}" for n in range(1, 7)], got
        # Each round voids the one before: the job's own params[8] is true.
        expect = fixture["expect"]
        miner.send({"id": 401, "method": "mining.submit",
                    "params": ["a", got[0], expect["extranonce2"], ntime,
                               expect["nonce"], version]})
        assert miner.until(lambda m: m.get("id") == 401)[-1]["error"] == \
            [21, "stale job", None]
        miner.close()
    finally:
        sim.close()


@check
def refused_logins_carry_the_chosen_error():
    cases = [  # (scenario keys, result, error)
        ({}, True, None),
        ({"authorize": False}, False, [24, "unauthorized worker", None]),
        ({"authorize": False, "authorize_error": [99, "banned", {"why": "test"}]}, False,
         [99, "banned", {"why": "test"}]),
        ({"authorize": False, "authorize_error": "no"}, False, "no"),
        ({"authorize": False, "authorize_error": None}, False, None),
        ({"authorize": True, "authorize_error": [99, "unused", None]}, True, None),
    ]
    for keys, result, error in cases:
        sim = Sim(scenario=keys)
        try:
            miner = Miner(sim.port)
            miner.hello()
            reply = miner.until(lambda m: m.get("id") == 2)[-1]
            assert reply["result"] is result and "error" in reply, (keys, reply)
            assert reply["error"] == error, (keys, reply)
            assert sim.wait_event("authorize")[0]["result"] is result, keys
            miner.close()
        finally:
            sim.close()


@check
def difficulty_below_one_from_the_flag_and_the_script():
    fixture = load_fixture("pool_share_low_nonce.json")
    expect = fixture["expect"]
    scripted = dict(fixture, script=[{"do": "difficulty", "value": 0.01},
                                     {"do": "notify", "job": "fixture-share"}])
    for args, scenario in ((["--difficulty", "0.01"], fixture), ([], scripted)):
        sim = Sim(*args, scenario=scenario)
        try:
            miner = Miner(sim.port)
            miner.hello()
            seen = miner.until(is_notify)
            assert {"id": None, "method": "mining.set_difficulty", "params": [0.01]} in seen
            params = seen[-1]["params"]
            miner.send({"id": 101, "method": "mining.submit",
                        "params": ["a", expect["job"], expect["extranonce2"], params[7],
                                   expect["nonce"], params[5]]})
            assert miner.until(lambda m: m.get("id") == 101)[-1]["result"] is True
            event = sim.wait_event("submit")[0]
            assert event["valid"] is True and event["share_difficulty"] == 0.01, (args, event)
            miner.close()
        finally:
            sim.close()


@check
def refuses_the_first_connections():
    sim = Sim("--refuse-first", "2")
    try:
        for _ in range(2):
            miner = Miner(sim.port)
            miner.hello()
            assert miner.raw_line() is None  # closed at once, nothing sent
            miner.close()
        miner = Miner(sim.port)
        miner.hello()
        assert miner.message()["id"] == 1
        miner.close()
        assert [e["refused"] for e in sim.wait_event("connect", 3)] == [True, True, False]
    finally:
        sim.close()


@check
def drops_after_n_messages():
    sim = Sim("--drop-after", "3")
    try:
        miner = Miner(sim.port)
        miner.hello()
        got = [miner.message() for _ in range(3)]
        assert [m.get("id") for m in got] == [1, 2, None]  # then set_difficulty
        assert miner.raw_line() is None
        assert sim.wait_event("disconnect")[0]["reason"] == "drop_after 3"
        miner.close()
    finally:
        sim.close()


@check
def stall_keeps_the_socket_open_and_silent():
    fixture = load_fixture("pool_share_low_nonce.json")
    expect = fixture["expect"]
    sim = Sim("--stall", scenario=fixture)
    try:
        miner = Miner(sim.port)
        miner.hello()
        params = miner.until(is_notify)[-1]["params"]
        miner.send({"id": 101, "method": "mining.submit",
                    "params": ["a", expect["job"], expect["extranonce2"], params[7],
                               expect["nonce"], params[5]]})
        assert miner.silent_for(0.8)
        event = sim.wait_event("submit")[0]
        assert event["valid"] is True and event["answered"] is False
        assert not sim.events("disconnect")
        miner.close()
    finally:
        sim.close()


@check
def deaf_reads_nothing_for_a_while_and_keeps_little_in_the_pipe():
    fixture = load_fixture("pool_share_low_nonce.json")
    expect = fixture["expect"]
    scenario = dict(fixture, recv_buffer=2048, max_segment=536)
    scenario["script"] = [{"do": "difficulty", "value": 1},
                          {"do": "notify", "job": expect["job"]},
                          {"do": "deaf", "seconds": 1.5}]
    sim = Sim(scenario=scenario)
    try:
        miner = Miner(sim.port)
        miner.hello()
        params = miner.until(is_notify)[-1]["params"]
        submit = {"id": 101, "method": "mining.submit",
                  "params": ["a", expect["job"], expect["extranonce2"], params[7],
                             expect["nonce"], params[5]]}
        miner.send(submit)
        # A small window and small segments: the sender's socket soon takes
        # no more, where a default one takes megabytes.
        miner.sock.setblocking(False)
        filled = 0
        try:
            while filled < 4 << 20:
                filled += miner.sock.send(b" " * 4096)
        except BlockingIOError:
            pass
        assert filled < 1 << 20, filled
        assert not sim.events("submit"), "heard while deaf"
        event = sim.wait_event("submit")[0]
        assert event["valid"] is True
        assert sim.events("action")[-1]["do"] == "deaf"
        miner.close()
    finally:
        sim.close()


@check
def garbage_lines_come_before_the_job():
    sim = Sim("--garbage")
    try:
        miner = Miner(sim.port)
        miner.hello()
        lines = []
        while True:
            line = miner.raw_line()
            assert line is not None
            lines.append(line)
            try:
                if is_notify(json.loads(line)):
                    break
            except ValueError:
                pass
        junk = 0
        for line in lines:
            try:
                value = json.loads(line)
                junk += not isinstance(value, dict) or "mining.unknown" in str(value)
            except ValueError:
                junk += 1
        assert junk >= 4, lines
        miner.close()
    finally:
        sim.close()


@check
def malformed_notify_breaks_prevhash_or_ntime():
    for field in ("prevhash", "ntime"):
        sim = Sim("--malformed-notify", field)
        try:
            miner = Miner(sim.port)
            miner.hello()
            good = miner.until(is_notify)[-1]["params"]
            bad = miner.until(is_notify)[-1]["params"]
            assert len(bad) >= 8 and bad[0] != good[0]
            if field == "prevhash":
                assert len(bad[1]) == 62 and bad[7] == good[7]
            else:
                assert pool_sim.unhex(bad[7]) is None and bad[1] == good[1]
            miner.close()
        finally:
            sim.close()


@check
def sha256_job_has_the_sha256_shape():
    sim = Sim("--sha256-job")
    try:
        miner = Miner(sim.port)
        miner.hello()
        params = miner.until(is_notify)[-1]["params"]
        assert len(params[2]) >= 130 and params[3] != "" and len(params[4]) > 0
        assert miner.silent_for(0.3)  # and no BLAKE2b job after it
        miner.close()
    finally:
        sim.close()


@check
def huge_line_passes_one_mebibyte_without_a_line_feed():
    sim = Sim("--huge-line")
    try:
        miner = Miner(sim.port)
        miner.hello()
        miner.until(is_notify)
        assert b"\n" not in miner.buf
        received = len(miner.buf)
        deadline = time.monotonic() + 10
        # Read until the pool falls silent: then it stalls with the socket open.
        while time.monotonic() < deadline:
            ready, _, _ = select.select([miner.sock], [], [], 0.5)
            if not ready:
                break
            data = miner.sock.recv(1 << 16)
            assert data, "closed instead of stalling"
            assert b"\n" not in data
            received += len(data)
        assert received > (1 << 20), received
        miner.close()
    finally:
        sim.close()


@check
def scripts_per_connection_and_sleep():
    scenario = {
        "jobs": [{"id": "a", "prevhash": PREV, "ntime": NTIME},
                 {"id": "b", "prevhash": PREV, "ntime": NTIME}],
        "start_after": "subscribe",
        "scripts": [[{"do": "notify", "job": "a"}, {"do": "drop"}],
                    [{"do": "sleep", "seconds": 0.4}, {"do": "notify", "job": "b"}]],
    }
    sim = Sim(scenario=scenario)
    try:
        first = Miner(sim.port)
        first.send({"id": 1, "method": "mining.subscribe", "params": []})
        assert first.until(is_notify)[-1]["params"][0] == "a"
        assert first.raw_line() is None
        first.close()
        for _ in range(2):  # the last script repeats for later connections
            later = Miner(sim.port)
            started = time.monotonic()
            later.send({"id": 1, "method": "mining.subscribe", "params": []})
            assert later.until(is_notify)[-1]["params"][0] == "b"
            assert time.monotonic() - started >= 0.35
            later.close()
    finally:
        sim.close()


@check
def stops_by_itself_after_max_seconds():
    sim = Sim(max_seconds=0.5)
    try:
        miner = Miner(sim.port)
        assert sim.proc.wait(timeout=10) == 0
        assert miner.raw_line(timeout=5) is None  # closed on the way out
        assert sim.events("exit")[-1]["reason"] == "max-seconds"
        miner.close()
    finally:
        sim.close()


@check
def max_seconds_zero_runs_until_sigint():
    sim = Sim(max_seconds=0)
    try:
        miner = Miner(sim.port)
        miner.hello()
        miner.until(is_notify)
        # A limit of 0 taken literally would have ended the run by now.
        assert miner.silent_for(1.0)
        assert sim.proc.poll() is None
        sim.proc.send_signal(signal.SIGINT)
        assert sim.proc.wait(timeout=10) == 0
        assert miner.raw_line(timeout=5) is None
        assert sim.events("exit")[-1]["reason"] == "SIGINT"
        miner.close()
    finally:
        sim.close()


@check
def stops_on_sigterm():
    sim = Sim()
    try:
        sim.proc.terminate()
        assert sim.proc.wait(timeout=10) == 0
        assert sim.events("exit")[-1]["reason"] == "SIGTERM"
    finally:
        sim.close()


def main() -> int:
    passed = failed = 0
    for fn in CHECKS:
        try:
            fn()
        except Exception:  # noqa: BLE001 - every failure is reported the same way
            failed += 1
            print(f"FAIL {fn.__name__}")
            traceback.print_exc(limit=3, file=sys.stdout)
        else:
            passed += 1
            print(f"ok   {fn.__name__}")
    print(f"{passed} passed, {failed} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
