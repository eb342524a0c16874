#!/usr/bin/env python3
"""Stratum (SV1) pool simulator for end-to-end tests of tandrelMiner.

Python 3.11 standard library only.  Listens on loopback only and ends by
itself (--max-seconds, default 60; 0 lifts the limit for long demo runs, which
then end on SIGINT or SIGTERM only).

SERVE (the default mode)
    python3 pool_sim.py [--port 0] [--scenario FILE] [--log FILE] [options]

  * The first stdout line is "PORT <n>" (flushed): the port actually bound.
    With --port 0 (the default) the system picks a free one.  Point the miner
    at 127.0.0.1:<n>.
  * Every event is one compact JSON line in the --log file (appended and
    flushed per line; default: stdout after the PORT line -- then keep reading
    stdout, or the pipe fills and the simulator blocks).  The submit verdict:
      {"event":"submit","conn":0,"id":101,"job":"fixture-share",
       "nonce":"0000a3f1","extranonce2":"00000000","ntime":"...",
       "valid":true,"block":false,"duplicate":false,"stale":false,
       "error":null,"hash":"0000000071...","diff":2.27,"share_difficulty":1,
       "answered":true,"reason":null,"t":0.412}
    (diff = 0xffff * 2^208 / hash; share_difficulty = the difficulty the
    share was judged against; duplicate true when a valid share for the same
    header came before (below); stale true for a voided job (below), and
    then hash and diff still tell what the share was worth; answered false
    when the connection stalled or was closing; t = seconds since start.)
    Other events: listen, connect (refused true/false), subscribe (params =
    the user agent), authorize (login, result), suggest_difficulty, action
    (what the script sent: do, and job = the id actually sent, value, from
    and count for a repeat, ...), bad_line, method, disconnect (reason),
    exit (reason).
  * Replies: subscribe -> [subscriptions, extranonce1, extranonce2_size];
    authorize -> true, or with "authorize": false result false and the
    error [24, "unauthorized worker", null] or the scenario's
    authorize_error; suggest_difficulty -> no reply; submit -> true, or the
    error [23, "low difficulty share", null], [21, "job not found", null],
    [21, "stale job", null], [22, "duplicate share", null] (only with
    reject_duplicates) or [20, "<reason>", null] for a submit that cannot
    be read.
  * A share is valid when its header hash, read big-endian, is at most
    floor(0xffff * 2^208 / d), d = the difficulty in force when the job was
    sent (or the current one, whichever is lower); it is a block when the
    hash is at most the target of the job's nBits (params[6]).  A block is
    always valid.  d may be below 1 and the target is exact: a float
    stands for the decimal it is written as (0.01 is 1/100).
  * clean_jobs: a notify whose params[8] is the boolean true voids every job
    sent before it on that connection, even one with the same prevhash; a
    later submit naming a voided job gets [21, "stale job", null] and its
    event "stale": true, "reason": "stale".  params[8] false or missing
    keeps the earlier jobs.  An id sent again after being voided is valid
    again.  A job object without "clean" is sent clean, so the default
    script with several jobs leaves only the last one valid, and
    malformed_notify copies params[8] of the job it breaks.  A job counts
    as sent only when it was queued (not while stalled or closing).
  * Duplicates: a valid share is a duplicate when one for the same header
    came before, from any connection with the same extranonce1: same job
    (id and work), extranonce2, ntime and nonce, the nonce compared as a
    number ("00004754", "4754" and "+4754" are one share) and hex without
    regard to case.  Flagged with or without reject_duplicates.

  Without --scenario the simulator sends set_difficulty (1) and the built-in
  job "fixture-share", whose share lies at nonce 0x00004754 with the
  default extranonce1 (--job block: "fixture-block", a block at nonce
  0x00002012 under nBits 1c0fff00, network difficulty just over 16).
  The same jobs are in tests/fixtures/pool_share_low_nonce.json and
  tests/fixtures/pool_block_low_nonce.json, whose "expect" field says what to
  wait for.

  Options (each also a scenario key of the same name with "_" for "-";
  a flag given wins over the scenario):
    --extranonce1 HEX        default 32 digits, so the work root does not
                             depend on extranonce2 (scenario: text or list,
                             one per connection, the last repeating)
    --extranonce2-size N     default 4
    --difficulty D           the set_difficulty of the default script
    --job share|block        (flag only) the built-in job when the scenario
                             has no jobs
    --refuse-first K         close the first K connections at once
    --drop-after N           close a connection after sending it N messages
    --reject-duplicates      answer a repeated share with error 22
    --stall                  after the jobs, send nothing more (not even
                             submit replies) but keep the socket open
    --garbage                send junk lines before the jobs
    --malformed-notify prevhash|ntime   after the jobs, a broken notify
    --sha256-job             send a SHA-256 shaped job instead of the jobs
    --huge-line              after the jobs, one line without a line feed
                             growing past 1 MiB, then stall
    --clean-every S          after the jobs (and the fault flags' actions),
                             the last job again every S seconds (more than
                             0) for the rest of the run, each time under a
                             fresh id (as fresh_id) with clean_jobs true:
                             the same prevhash, every earlier job voided.
                             Only in the script made without "script"; not
                             with --sha256-job
    --max-seconds S          stop by itself after S seconds (default 60;
                             0: no limit, stop on SIGINT or SIGTERM)

  Scenario file (JSON object; every key optional):
    {"comment": "...",
     "extranonce1": "a1b2...", "extranonce2_size": 4, "difficulty": 1,
     "jobs": [{"id": "j1", "prevhash": "<64 hex>", "coinb1": "<hex>",
               "coinb2": "", "merkle": [], "version": "20000000",
               "nbits": "1b0404cb", "ntime": "<16 hex>", "clean": true},
              {"id": "raw1", "params": [ ...notify params verbatim... ]}],
                                  # default: the built-in job (see --job)
     "script": [ actions ],       # every connection, or
     "scripts": [[...], [...]],   # the i-th accepted connection (refused
                                  # ones count) runs scripts[i], the last
                                  # one repeating
     "start_after": "authorize",  # or "subscribe" or "connect"
     "authorize": true,           # false: refuse every login
     "authorize_error": [24, "unauthorized worker", null],
                                  # the error of a refused login, any JSON
                                  # value (null: result false, error null)
     "refuse_first": 0, "drop_after": 0,
     "reject_duplicates": false, "max_seconds": 60,
     "recv_buffer": 2048,         # SO_RCVBUF of every connection, bytes, and
     "max_segment": 536,          # the TCP segment size it asks the miner
                                  # for: small ones keep the miner's socket
                                  # from taking much that the pool does not
                                  # read (see "deaf")
     "clean_every": 0.5,          # as --clean-every; absent: no such loop
     "expect": {...}}             # free-form, for the tests only
    Actions, run in order once the start_after request is answered:
      {"do": "difficulty", "value": 2}
      {"do": "notify", "job": "j1"}
      {"do": "notify", "job": "j1", "fresh_id": true, "clean": false}
                       (fresh_id: sent and registered as "j1.<n>", n = 1, 2,
                       3... counting the fresh notifies of the connection;
                       clean: params[8] of this send, true or false)
      {"do": "notify_raw", "params": [...]}
      {"do": "malformed_notify", "field": "prevhash" | "ntime", "job": "j1"}
                       (prevhash 62 digits, or ntime not hex; without "job"
                       it breaks the last job sent on the connection)
      {"do": "sha256_job"}
      {"do": "garbage"}
      {"do": "raw", "line": "text sent as is, a line feed added"}
      {"do": "sleep", "seconds": 1.5}            (default 1)
      {"do": "repeat", "from": 1, "times": 3}
                       (jump back to action 1 of the same script, 0-based;
                       times caps the jumps of this repeat per connection,
                       default unlimited; the loop, actions "from" up to
                       the repeat, must hold a sleep of more than 0 seconds,
                       else the scenario is refused)
      {"do": "huge_line", "bytes": 1114112, "then": "stall"|"newline"|"close"}
      {"do": "stall"}
      {"do": "deaf", "seconds": 8}
                       (reads nothing from the miner for that long, or to
                       the end without "seconds", then reads what came
                       meanwhile; the script goes on)
      {"do": "drop"}
    Without "script" the script is: difficulty, then a notify of every job,
    with the fault flags' actions put in, then the clean_every loop.

FIND-SHARE (offline fixture generation)
    python3 pool_sim.py find-share [--extranonce1 HEX] [--extranonce2 HEX]
        [--job JSON|FILE] [--difficulty D] [--block] [--max-nonce N]
        [--vary-prevhash --variant-from K --variant-count C] [--workers P]

  Scans nonces from 0 up to --max-nonce (default 2^32) and prints one JSON
  line with the first nonce whose hash meets the share target of D (with
  --block: the target of the job's nBits).  --job takes a job object as above
  (or a file holding one); default: the built-in share job.  With
  --vary-prevhash the last 8 hex digits of the prevhash are replaced by the
  variant number (K, K+1, ...) and each variant is scanned in turn; the
  printed job is the variant that hit.  Exit status 0 when found, 1 when not.
"""

from __future__ import annotations

import argparse
import hashlib
import json
import math
import re
import selectors
import signal
import socket
import struct
import sys
import time
from fractions import Fraction

# ---------------------------------------------------------------------------
# Proof-of-work arithmetic, written from the chain's rules (not from the
# miner's code) so that the simulator is an independent check.

DIFF1_TARGET = 0xFFFF << 208
MAX_TARGET = (1 << 256) - 1
_HEX = re.compile(r"[0-9a-fA-F]*")
_NONCE = re.compile(r"\+?[0-9a-fA-F]+")


def unhex(text) -> bytes | None:
    """Strict hex: an even number of digits of either case; else None."""
    if not isinstance(text, str) or len(text) % 2 or not _HEX.fullmatch(text):
        return None
    return bytes.fromhex(text)


def parse_u32(text) -> int | None:
    """An optional '+' then hex digits whose value is below 2^32."""
    if not isinstance(text, str) or not _NONCE.fullmatch(text):
        return None
    value = int(text.lstrip("+"), 16)
    return value if value < (1 << 32) else None


def b2b(data: bytes) -> bytes:
    return hashlib.blake2b(data, digest_size=32).digest()


def extranonce12(extranonce1: str, extranonce2: str) -> bytes:
    joined = (unhex(extranonce1) or b"") + (unhex(extranonce2) or b"")
    return joined[:12].ljust(12, b"\0")


def work_root(coinb1, extranonce1: str, extranonce2: str) -> bytes:
    return b2b(b"\0" + (unhex(coinb1) or b"") + extranonce12(extranonce1, extranonce2))


def header80(prevhash: bytes, nonce: int, ntime: bytes, root: bytes) -> bytes:
    return prevhash[:32] + struct.pack("<Q", nonce) + ntime[:8].ljust(8, b"\0") + root[:32]


def exact_difficulty(difficulty) -> Fraction:
    """A float stands for the decimal it was written as: 0.01 read from JSON
    or the command line means 1/100, not the binary fraction nearest to it,
    whose target would differ from the miner's by about 2^175."""
    if isinstance(difficulty, float):
        return Fraction(repr(difficulty))
    return Fraction(difficulty)


def share_target(difficulty) -> int:
    if not isinstance(difficulty, (int, float)) or not difficulty > 0:  # NaN too
        return MAX_TARGET
    if math.isinf(difficulty):
        return 0
    return min(int(Fraction(DIFF1_TARGET) / exact_difficulty(difficulty)), MAX_TARGET)


def nbits_target(nbits: int) -> int:
    """Compact form: mantissa (sign bit ignored) times 256^(exponent - 3),
    bytes beyond 32 dropped."""
    exponent, mantissa = nbits >> 24, nbits & 0x7FFFFF
    if exponent < 3:
        return mantissa >> (8 * (3 - exponent))
    return (mantissa << (8 * (exponent - 3))) & MAX_TARGET


def difficulty_of(value: int) -> float | None:
    """The difficulty a hash (or target) stands for; None for zero."""
    return DIFF1_TARGET / value if value else None


def job_nbits(params) -> int:
    value = parse_u32(params[6]) if len(params) > 6 else None
    return value or 0


# ---------------------------------------------------------------------------
# Jobs

# Precomputed with find-share (see tests/fixtures/pool_*_low_nonce.json).
DEFAULT_EXTRANONCE1 = "a1b2c3d4e5f60718293a4b5c6d7e8f90"
SHARE_JOB = {
    "id": "fixture-share",
    "prevhash": "edbe0c976a215aeed3ed831ea031d36b8a1f5d13487227d5c64f453900004c58",
    "coinb1": "0200000001000000000000000000000000000000000000000000000000000000000000",
    "coinb2": "",
    "merkle": [],
    "version": "20000000",
    "nbits": "1b0404cb",
    "ntime": "00000000665f1a2b",
    "clean": True,
}
SHARE_NONCE = "00004754"
BLOCK_JOB = dict(SHARE_JOB, id="fixture-block", nbits="1c0fff00",
                 prevhash="dccc7bfef38899991becb8487bc96fdc8dd26df54653d7e04b60b20a000ee707")
BLOCK_NONCE = "00002012"



def notify_params(job: dict) -> list:
    if "params" in job:
        return list(job["params"])
    return [
        job.get("id", ""),
        job.get("prevhash", ""),
        job.get("coinb1", ""),
        job.get("coinb2", ""),
        job.get("merkle", []),
        job.get("version", "20000000"),
        job.get("nbits", "1b0404cb"),
        job.get("ntime", "00000000665f1a2b"),
        job.get("clean", True),
    ]


def sha256_params() -> list:
    """Shaped like SHA-256 work: a long first coinbase part, a second part
    and merkle branches."""
    return [
        "sha256-1",
        "00" * 32,
        "01000000010000000000000000000000000000000000000000000000000000000000"
        "000000ffffffff20020862062f503253482f04b8864e5008" + "00" * 24,
        "072f736c7573682f000000000100f2052a010000001976a914d23fcdf86f7e756a"
        "64a7a9688ef9903327048ed988ac00000000",
        ["57351e8569cb9d036187a79fd1844fd930c1309efcd16c46af9bb9713b6ee734"],
        "00000002",
        "1c2ac4af",
        "504e86b9",
        False,
    ]


def malformed_params(params: list, field: str) -> list:
    broken = list(params) + [""] * max(0, 9 - len(params))
    if field == "ntime":
        broken[7] = "not-hex!"
    else:
        broken[1] = "ab" * 31  # 62 digits: one byte short
    return broken


def verify_submit(job_params: list, extranonce1: str, submit: list, difficulty) -> dict:
    """The pool's verdict on one mining.submit against the job it names.

    Gives valid, block, hash, diff, and an error (a stratum error triple) or
    None.  The caller has already matched the job id."""
    verdict = {"valid": False, "block": False, "hash": None, "diff": None, "error": None,
               "reason": None}

    def reject(code, text, reason):
        verdict["error"] = [code, text, None]
        verdict["reason"] = reason
        return verdict

    if not isinstance(submit, list) or len(submit) < 6 or not all(
            isinstance(x, str) for x in submit[:6]):
        return reject(20, "malformed submit", "expected six texts")
    _, _, extranonce2, ntime_text, nonce_text, version = submit[:6]
    expected_version = job_params[5] if len(job_params) > 5 and isinstance(job_params[5],
                                                                           str) else ""
    if version != expected_version:
        return reject(20, "malformed submit", "version differs from the job's params[5]")
    if unhex(extranonce2) is None:
        return reject(20, "malformed submit", "extranonce2 is not hex")
    ntime = unhex(ntime_text)
    if not ntime:
        return reject(20, "malformed submit", "ntime is not hex")
    nonce = parse_u32(nonce_text)
    if nonce is None:
        return reject(20, "malformed submit", "nonce is not a 32-bit hex number")
    prevhash = unhex(job_params[1]) if len(job_params) > 1 else None
    if prevhash is None or len(prevhash) < 32:
        return reject(20, "malformed submit", "job prevhash unusable")
    coinb1 = job_params[2] if len(job_params) > 2 else None
    root = work_root(coinb1, extranonce1, extranonce2)
    digest = b2b(header80(prevhash, nonce, ntime, root))
    value = int.from_bytes(digest, "big")
    nbits = job_nbits(job_params)
    verdict["hash"] = digest.hex()
    verdict["diff"] = difficulty_of(value)
    verdict["block"] = nbits != 0 and value <= nbits_target(nbits)
    verdict["valid"] = verdict["block"] or value <= share_target(difficulty)
    if not verdict["valid"]:
        return reject(23, "low difficulty share", "hash above the share target")
    return verdict


def share_key(job_id: str, job_params: list, extranonce1: str, submit: list) -> tuple:
    """Two submits are one share when they stand for one header, however the
    numbers are spelt ("00004754", "4754", "+4754"; hex case).  An id re-sent
    with other work is another job, so the work is part of the key."""
    return (job_id, json.dumps(job_params[1:8]), unhex(extranonce1), unhex(submit[2]),
            unhex(submit[3]), parse_u32(submit[4]))


# ---------------------------------------------------------------------------
# Scenario


def default_script(opts: dict, jobs: list) -> list:
    script = [{"do": "difficulty", "value": opts.get("difficulty", 1)}]
    if opts.get("garbage"):
        script.append({"do": "garbage"})
    if opts.get("sha256_job"):
        script.append({"do": "sha256_job"})
    else:
        script += [{"do": "notify", "job": job.get("id", "")} for job in jobs]
    if opts.get("malformed_notify"):
        script.append({"do": "malformed_notify", "field": opts["malformed_notify"]})
    if opts.get("huge_line"):
        script.append({"do": "huge_line"})
    if opts.get("stall"):
        script.append({"do": "stall"})
    if opts.get("clean_every") and jobs and not opts.get("sha256_job"):
        loop = len(script)
        script += [{"do": "sleep", "seconds": opts["clean_every"]},
                   {"do": "notify", "job": jobs[-1].get("id", ""), "fresh_id": True,
                    "clean": True},
                   {"do": "repeat", "from": loop}]
    return script


ACTIONS = {"difficulty", "notify", "notify_raw", "malformed_notify", "sha256_job", "garbage", "raw",
           "sleep", "huge_line", "stall", "deaf", "drop", "repeat"}


def is_number(value) -> bool:
    return isinstance(value, (int, float)) and not isinstance(value, bool)


def is_count(value) -> bool:
    return isinstance(value, int) and not isinstance(value, bool) and value >= 0


def sleep_seconds(action: dict) -> float:
    return float(action.get("seconds", 1))


def check_repeat(script: list, at: int, action: dict):
    start = action.get("from")
    if not is_count(start) or start > at:
        raise SystemExit(f"pool_sim: repeat at action {at} jumps to {start!r}; "
                         f"\"from\" must be an action index from 0 to {at}")
    if "times" in action and not is_count(action["times"]):
        raise SystemExit(f"pool_sim: repeat at action {at} has \"times\" {action['times']!r}; "
                         "it must be a whole number from 0 up")
    # Without a pause the loop would spin the simulator at full speed and
    # flood the miner with lines.
    if not any(a.get("do") == "sleep" and sleep_seconds(a) > 0 for a in script[start:at]):
        raise SystemExit(f"pool_sim: the loop of actions {start}..{at} holds no sleep of "
                         "more than 0 seconds")


def check_action(script: list, at: int, action, ids: set):
    if not isinstance(action, dict) or action.get("do") not in ACTIONS:
        raise SystemExit(f"pool_sim: unknown script action {action!r}")
    do = action["do"]
    if do in ("notify",) or ("job" in action and do != "notify_raw"):
        if action.get("job") not in ids:
            raise SystemExit(f"pool_sim: script names unknown job {action.get('job')!r}")
    for key in ("fresh_id", "clean"):
        if key in action and not isinstance(action[key], bool):
            raise SystemExit(f"pool_sim: {key} must be true or false in {action!r}")
    if do in ("sleep", "deaf") and not is_number(action.get("seconds", 1)):
        raise SystemExit(f"pool_sim: {do} seconds must be a number in {action!r}")
    if do == "repeat":
        check_repeat(script, at, action)


def check_scenario(scenario: dict):
    """Fails before the port is announced rather than in the middle of a run."""
    limit = scenario.get("max_seconds")
    if not is_number(limit) or not limit >= 0:
        raise SystemExit(f"pool_sim: max_seconds must be a number from 0 up, not {limit!r}")
    for key in ("recv_buffer", "max_segment"):
        if key in scenario and not (is_count(scenario[key]) and scenario[key] > 0):
            raise SystemExit(f"pool_sim: {key} must be a whole number of bytes, not "
                             f"{scenario[key]!r}")
    every = scenario.get("clean_every", 1)
    if not is_number(every) or not every > 0:
        raise SystemExit(f"pool_sim: clean_every must be a number above 0, not {every!r}")
    ids = {job.get("id", "") for job in scenario["jobs"]}
    scripts = scenario.get("scripts") or [scenario.get("script", [])]
    for script in scripts:
        for at, action in enumerate(script):
            check_action(script, at, action, ids)


def load_scenario(args) -> dict:
    scenario = {}
    if args.scenario:
        with open(args.scenario, encoding="utf-8") as f:
            scenario = json.load(f)
        if not isinstance(scenario, dict):
            raise SystemExit("pool_sim: the scenario must be a JSON object")
    flags = {
        "extranonce1": args.extranonce1,
        "extranonce2_size": args.extranonce2_size,
        "difficulty": args.difficulty,
        "refuse_first": args.refuse_first,
        "drop_after": args.drop_after,
        "max_seconds": args.max_seconds,
        "malformed_notify": args.malformed_notify,
        "clean_every": args.clean_every,
    }
    for key, value in flags.items():
        if value is not None:
            scenario[key] = value
    for key in ("stall", "garbage", "sha256_job", "huge_line", "reject_duplicates"):
        if getattr(args, key):
            scenario[key] = True
    scenario.setdefault("extranonce1", DEFAULT_EXTRANONCE1)
    scenario.setdefault("extranonce2_size", 4)
    scenario.setdefault("difficulty", 1)
    scenario.setdefault("max_seconds", 60)
    if "jobs" not in scenario:
        scenario["jobs"] = [BLOCK_JOB if args.job == "block" else SHARE_JOB]
    if "script" not in scenario and "scripts" not in scenario:
        scenario["script"] = default_script(scenario, scenario["jobs"])
    check_scenario(scenario)
    return scenario


# ---------------------------------------------------------------------------
# Server

MAX_LINE = 1 << 20
GARBAGE_LINES = [
    "this is not json",
    "{\"id\": 7, \"method\": ",
    "[1, 2, 3]",
    "\"a text\"",
    "{\"id\":null,\"method\":\"mining.unknown_thing\",\"params\":[]}",
    "\x00\x01\x02 binary \xff",
]


class Log:
    def __init__(self, path: str | None, start: float):
        self.file = open(path, "a", encoding="utf-8") if path else sys.stdout
        self.start = start

    def __call__(self, event: str, **fields):
        record = {"event": event, **fields, "t": round(time.monotonic() - self.start, 3)}
        self.file.write(json.dumps(record, separators=(",", ":")) + "\n")
        self.file.flush()


class Conn:
    def __init__(self, index: int, sock: socket.socket, scenario: dict):
        self.index = index
        self.sock = sock
        self.inbuf = bytearray()
        self.outbuf = bytearray()
        en1 = scenario["extranonce1"]
        if isinstance(en1, list):
            en1 = en1[min(index, len(en1) - 1)] if en1 else ""
        self.extranonce1 = en1
        scripts = scenario.get("scripts") or [scenario.get("script", [])]
        self.script = list(scripts[min(index, len(scripts) - 1)])
        self.pc = 0
        self.started = False
        self.due = 0.0
        self.sent = 0
        self.stalled = False
        self.closing = None  # reason, once the connection is to close
        self.closing_at = None
        self.deaf_until = None  # while the script keeps the miner unheard
        self.difficulty = None  # None until set_difficulty: the miner assumes 1
        self.jobs = {}  # job id -> (params, difficulty when sent)
        self.voided = {}  # the same, for jobs a later clean notify made stale
        self.last_params = None
        self.fresh = 0  # fresh_id notifies so far
        self.jumps = {}  # index of a repeat action -> jumps it made


class Server:
    def __init__(self, scenario: dict, port: int, log: Log):
        self.scenario = scenario
        self.log = log
        self.jobs = {job.get("id", ""): job for job in scenario.get("jobs", [])}
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        # Set on the listener, before listen(), so that every connection
        # starts with them (the window and the segment size are agreed in
        # the handshake).
        if scenario.get("recv_buffer"):
            self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF,
                                     scenario["recv_buffer"])
        if scenario.get("max_segment"):
            self.listener.setsockopt(socket.IPPROTO_TCP, socket.TCP_MAXSEG,
                                     scenario["max_segment"])
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(16)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.selector = selectors.DefaultSelector()
        self.selector.register(self.listener, selectors.EVENT_READ, None)
        self.conns: list[Conn] = []
        self.accepted = 0
        self.seen_shares = set()
        self.stop_reason = None

    # --- output -------------------------------------------------------------

    def queue(self, conn: Conn, line: bytes | str, newline: bool = True) -> bool:
        if conn.stalled or conn.closing:
            return False
        if isinstance(line, str):
            line = line.encode("utf-8", "surrogateescape")
        conn.outbuf += line + (b"\n" if newline else b"")
        conn.sent += 1
        limit = self.scenario.get("drop_after") or 0
        if limit and conn.sent >= limit:
            conn.closing = f"drop_after {limit}"
        self.update_interest(conn)
        return True

    def send_json(self, conn: Conn, value) -> bool:
        return self.queue(conn, json.dumps(value, separators=(",", ":")))

    def update_interest(self, conn: Conn):
        events = (0 if conn.deaf_until else selectors.EVENT_READ) | \
            (selectors.EVENT_WRITE if conn.outbuf else 0)
        # A deaf connection with nothing to send is out of the selector: it
        # takes no empty interest.
        try:
            if not events:
                self.selector.unregister(conn.sock)
            elif conn.sock.fileno() >= 0 and conn in self.conns:
                try:
                    self.selector.modify(conn.sock, events, conn)
                except KeyError:
                    self.selector.register(conn.sock, events, conn)
        except (KeyError, ValueError):
            pass

    def close(self, conn: Conn, reason: str):
        if conn not in self.conns:
            return
        self.conns.remove(conn)
        try:
            self.selector.unregister(conn.sock)
        except (KeyError, ValueError):
            pass
        conn.sock.close()
        self.log("disconnect", conn=conn.index, reason=reason)

    # --- script -------------------------------------------------------------

    def start_script(self, conn: Conn, trigger: str):
        if not conn.started and self.scenario.get("start_after", "authorize") == trigger:
            conn.started = True
            conn.due = time.monotonic()
            self.run_script(conn)

    def notify(self, conn: Conn, params: list, what: str):
        job_id = params[0] if params else None
        conn.last_params = params
        # A job the miner never got (stalled or closing) must not be judged
        # as sent, nor void the ones it did get.
        if not self.send_json(conn, {"id": None, "method": "mining.notify", "params": params}):
            return
        if len(params) > 8 and params[8] is True:
            conn.voided.update(conn.jobs)
            conn.jobs.clear()
        if isinstance(job_id, str):
            conn.voided.pop(job_id, None)
            conn.jobs[job_id] = (params, conn.difficulty if conn.difficulty is not None else 1)
        self.log("action", conn=conn.index, do=what, job=job_id)

    def notify_job(self, conn: Conn, action: dict):
        params = notify_params(self.jobs[action["job"]])
        if action.get("fresh_id"):
            conn.fresh += 1
            params[:1] = [f"{action['job']}.{conn.fresh}"]  # a raw job may have no params
        if "clean" in action:
            params += [""] * max(0, 9 - len(params))
            params[8] = action["clean"]
        self.notify(conn, params, "notify")

    def repeat(self, conn: Conn, action: dict):
        at = conn.pc - 1
        done = conn.jumps.get(at, 0)
        if "times" in action and done >= action["times"]:
            return
        conn.jumps[at] = done + 1
        conn.pc = action["from"]
        self.log("action", conn=conn.index, do="repeat", count=done + 1,
                 **{"from": action["from"]})

    def run_script(self, conn: Conn):
        while conn.started and conn.pc < len(conn.script) and not conn.stalled and \
                not conn.closing and time.monotonic() >= conn.due:
            action = conn.script[conn.pc]
            conn.pc += 1
            do = action.get("do")
            if do == "difficulty":
                value = action.get("value", 1)
                if self.send_json(conn, {"id": None, "method": "mining.set_difficulty",
                                         "params": [value]}):
                    conn.difficulty = value
                    self.log("action", conn=conn.index, do=do, value=value)
            elif do == "notify":
                self.notify_job(conn, action)
            elif do == "notify_raw":
                self.notify(conn, list(action.get("params", [])), do)
            elif do == "malformed_notify":
                job = self.jobs.get(action.get("job")) if action.get("job") else None
                base = notify_params(job) if job else (conn.last_params or notify_params(
                    SHARE_JOB))
                params = malformed_params(base, action.get("field", "prevhash"))
                params[0] = "malformed-" + str(params[0])
                self.notify(conn, params, do)
            elif do == "sha256_job":
                self.notify(conn, sha256_params(), do)
            elif do == "garbage":
                for line in GARBAGE_LINES:
                    self.queue(conn, line)
                self.log("action", conn=conn.index, do=do, lines=len(GARBAGE_LINES))
            elif do == "raw":
                self.queue(conn, action.get("line", ""))
                self.log("action", conn=conn.index, do=do)
            elif do == "sleep":
                conn.due = time.monotonic() + sleep_seconds(action)
            elif do == "repeat":
                self.repeat(conn, action)
            elif do == "huge_line":
                size = int(action.get("bytes", MAX_LINE + 65536))
                head = b'{"id":null,"method":"mining.notify","params":["'
                self.queue(conn, head + b"a" * max(0, size - len(head)), newline=False)
                self.log("action", conn=conn.index, do=do, bytes=size)
                then = action.get("then", "stall")
                if then == "newline":
                    self.queue(conn, b'"]}')
                elif then == "close":
                    conn.closing = "huge_line"
                else:
                    conn.stalled = True
            elif do == "stall":
                conn.stalled = True
                self.log("action", conn=conn.index, do=do)
            elif do == "deaf":
                seconds = action.get("seconds")
                conn.deaf_until = math.inf if seconds is None else time.monotonic() + seconds
                self.update_interest(conn)
                self.log("action", conn=conn.index, do=do, seconds=seconds)
            else:  # "drop"; check_scenario let nothing else through
                conn.closing = "drop"
                self.log("action", conn=conn.index, do=do)

    # --- input --------------------------------------------------------------

    def handle_line(self, conn: Conn, raw: bytes):
        text = raw.decode("utf-8", "replace").strip()
        if not text:
            return
        try:
            msg = json.loads(text)
        except ValueError:
            msg = None
        if not isinstance(msg, dict):
            self.log("bad_line", conn=conn.index, line=text[:200])
            return
        method, msg_id, params = msg.get("method"), msg.get("id"), msg.get("params")
        if method == "mining.subscribe":
            self.log("subscribe", conn=conn.index, params=params)
            subs = [["mining.set_difficulty", f"d{conn.index}"],
                    ["mining.notify", f"n{conn.index}"]]
            self.send_json(conn, {"id": msg_id, "result": [
                subs, conn.extranonce1, self.scenario["extranonce2_size"]], "error": None})
            self.start_script(conn, "subscribe")
        elif method == "mining.authorize":
            login = params[0] if isinstance(params, list) and params else None
            ok = bool(self.scenario.get("authorize", True))
            error = None if ok else self.scenario.get("authorize_error",
                                                      [24, "unauthorized worker", None])
            self.log("authorize", conn=conn.index, login=login, result=ok)
            self.send_json(conn, {"id": msg_id, "result": ok, "error": error})
            self.start_script(conn, "authorize")
        elif method == "mining.suggest_difficulty":
            self.log("suggest_difficulty", conn=conn.index, params=params)
        elif method == "mining.submit":
            self.handle_submit(conn, msg_id, params)
        else:
            self.log("method", conn=conn.index, method=method, id=msg_id)
            if msg_id is not None and method is not None:
                self.send_json(conn, {"id": msg_id, "result": None,
                                      "error": [20, "unknown method", None]})

    def judge(self, conn: Conn, job: tuple, params) -> dict:
        job_params, job_difficulty = job
        current = conn.difficulty if conn.difficulty is not None else 1
        return verify_submit(job_params, conn.extranonce1, params, min(job_difficulty, current))

    def handle_submit(self, conn: Conn, msg_id, params):
        job_id = params[1] if isinstance(params, list) and len(params) > 1 else None
        known = conn.jobs.get(job_id) if isinstance(job_id, str) else None
        voided = conn.voided.get(job_id) if isinstance(job_id, str) else None
        stale = voided is not None  # never both: a re-sent id leaves the voided ones
        duplicate = False
        if stale:
            # Still hashed, so the log tells what the late share was worth.
            verdict = self.judge(conn, voided, params)
            verdict.update(valid=False, block=False, error=[21, "stale job", None],
                           reason="stale")
        elif known is None:
            verdict = {"valid": False, "block": False, "hash": None, "diff": None,
                       "error": [21, "job not found", None], "reason": "unknown job"}
        else:
            verdict = self.judge(conn, known, params)
            if verdict["valid"]:
                key = share_key(job_id, known[0], conn.extranonce1, params)
                duplicate = key in self.seen_shares
                self.seen_shares.add(key)
                if duplicate and self.scenario.get("reject_duplicates"):
                    verdict.update(valid=False, block=False, error=[22, "duplicate share", None],
                                   reason="duplicate")
        answered = self.send_json(conn, {"id": msg_id, "result": verdict["error"] is None,
                                         "error": verdict["error"]})
        job = known or voided

        def field(i):
            return params[i] if isinstance(params, list) and len(params) > i else None

        self.log("submit", conn=conn.index, id=msg_id, login=field(0), job=job_id,
                 extranonce2=field(2), ntime=field(3), nonce=field(4), valid=verdict["valid"],
                 block=verdict["block"], duplicate=duplicate, stale=stale, error=verdict["error"],
                 hash=verdict["hash"], diff=verdict["diff"],
                 share_difficulty=job[1] if job else None, answered=answered,
                 reason=verdict["reason"])

    def on_readable(self, conn: Conn):
        try:
            data = conn.sock.recv(65536)
        except BlockingIOError:
            return
        except OSError as e:
            self.close(conn, f"error {e.errno}")
            return
        if not data:
            self.close(conn, "peer closed")
            return
        conn.inbuf += data
        while conn in self.conns:
            end = conn.inbuf.find(b"\n")
            if end < 0:
                break
            line = bytes(conn.inbuf[:end])
            del conn.inbuf[:end + 1]
            self.handle_line(conn, line)
        if len(conn.inbuf) > MAX_LINE:
            self.close(conn, "overlong line from the miner")

    def on_writable(self, conn: Conn):
        try:
            n = conn.sock.send(conn.outbuf)
        except BlockingIOError:
            return
        except OSError as e:
            self.close(conn, f"error {e.errno}")
            return
        del conn.outbuf[:n]
        self.update_interest(conn)

    def accept(self):
        try:
            sock, _ = self.listener.accept()
        except BlockingIOError:
            return
        index = self.accepted
        self.accepted += 1
        refused = index < int(self.scenario.get("refuse_first") or 0)
        self.log("connect", conn=index, refused=refused)
        if refused:
            sock.close()
            return
        sock.setblocking(False)
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        conn = Conn(index, sock, self.scenario)
        self.conns.append(conn)
        self.selector.register(sock, selectors.EVENT_READ, conn)
        self.start_script(conn, "connect")

    def serve(self, deadline: float):
        while self.stop_reason is None:
            now = time.monotonic()
            if now >= deadline:
                self.stop_reason = "max-seconds"
                break
            timeout = min(0.2, deadline - now)
            for conn in self.conns:
                if conn.started and conn.pc < len(conn.script) and not conn.stalled and \
                        not conn.closing:
                    timeout = min(timeout, max(0.0, conn.due - now))
                if conn.deaf_until:
                    timeout = min(timeout, max(0.0, conn.deaf_until - now))
            for key, events in self.selector.select(timeout):
                conn = key.data
                if conn is None:
                    self.accept()
                    continue
                if events & selectors.EVENT_READ and conn in self.conns:
                    self.on_readable(conn)
                if events & selectors.EVENT_WRITE and conn in self.conns:
                    self.on_writable(conn)
            for conn in list(self.conns):
                if conn.deaf_until and time.monotonic() >= conn.deaf_until:
                    conn.deaf_until = None
                    self.update_interest(conn)
                self.run_script(conn)
                if conn.closing and conn.closing_at is None:
                    conn.closing_at = time.monotonic()
                # A peer that stops reading cannot keep a closing connection
                # open for ever.
                if conn.closing and (not conn.outbuf or time.monotonic() - conn.closing_at > 2):
                    self.close(conn, conn.closing)
        for conn in list(self.conns):
            self.close(conn, "simulator exit")
        self.listener.close()


def serve_main(argv: list[str]) -> int:
    p = argparse.ArgumentParser(prog="pool_sim.py", description="stratum pool simulator")
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--scenario")
    p.add_argument("--log")
    p.add_argument("--max-seconds", type=float)
    p.add_argument("--extranonce1")
    p.add_argument("--extranonce2-size", type=int)
    p.add_argument("--difficulty", type=float)
    p.add_argument("--job", choices=["share", "block"], default="share")
    p.add_argument("--refuse-first", type=int)
    p.add_argument("--drop-after", type=int)
    p.add_argument("--reject-duplicates", action="store_true")
    p.add_argument("--stall", action="store_true")
    p.add_argument("--garbage", action="store_true")
    p.add_argument("--malformed-notify", choices=["prevhash", "ntime"])
    p.add_argument("--sha256-job", action="store_true")
    p.add_argument("--huge-line", action="store_true")
    p.add_argument("--clean-every", type=float)
    args = p.parse_args(argv)
    if args.difficulty is not None and args.difficulty.is_integer():
        args.difficulty = int(args.difficulty)
    scenario = load_scenario(args)

    start = time.monotonic()
    log = Log(args.log, start)
    server = Server(scenario, args.port, log)

    def on_signal(signum, _frame):
        server.stop_reason = signal.Signals(signum).name

    # Before the port is announced, so a test may signal as soon as it reads it.
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGINT, on_signal)
    print(f"PORT {server.port}", flush=True)
    log("listen", port=server.port)
    limit = float(scenario["max_seconds"])
    server.serve(start + limit if limit else math.inf)
    log("exit", reason=server.stop_reason)
    return 0


# ---------------------------------------------------------------------------
# find-share


def _scan(task):
    """First nonce in [lo, hi) whose hash is at most the target, or None."""
    prevhash, ntime, root, target, lo, hi = task
    limit = target.to_bytes(32, "big")
    header = bytearray(header80(prevhash, 0, ntime, root))
    pack, blake = struct.pack_into, hashlib.blake2b
    for nonce in range(lo, hi):
        pack("<I", header, 32, nonce)
        if blake(header, digest_size=32).digest() <= limit:
            return nonce
    return None


def find_main(argv: list[str]) -> int:
    p = argparse.ArgumentParser(prog="pool_sim.py find-share")
    p.add_argument("--extranonce1", default=DEFAULT_EXTRANONCE1)
    p.add_argument("--extranonce2", default="00000000")
    p.add_argument("--job", help="job object as JSON text, or a file holding one")
    p.add_argument("--difficulty", type=float, default=1.0)
    p.add_argument("--block", action="store_true", help="search the nBits target instead")
    p.add_argument("--max-nonce", type=lambda s: int(s, 0), default=1 << 32)
    p.add_argument("--vary-prevhash", action="store_true")
    p.add_argument("--variant-from", type=lambda s: int(s, 0), default=0)
    p.add_argument("--variant-count", type=lambda s: int(s, 0), default=1)
    p.add_argument("--workers", type=int, default=1)
    args = p.parse_args(argv)

    if args.job is None:
        job = dict(SHARE_JOB)
    elif args.job.lstrip().startswith("{"):
        job = json.loads(args.job)
    else:
        with open(args.job, encoding="utf-8") as f:
            job = json.load(f)
    max_nonce = min(args.max_nonce, 1 << 32)
    params = notify_params(job)
    ntime = unhex(params[7]) or b""
    root = work_root(params[2], args.extranonce1, args.extranonce2)
    target = nbits_target(job_nbits(params)) if args.block else share_target(args.difficulty)

    variants = range(args.variant_from, args.variant_from + args.variant_count) \
        if args.vary_prevhash else [None]

    def prevhash_of(variant):
        text = params[1] if variant is None else params[1][:-8] + f"{variant & 0xFFFFFFFF:08x}"
        return text

    base = unhex(params[1])
    if base is None or len(base) != 32:
        raise SystemExit("pool_sim: the job's prevhash must be 64 hex digits")
    chunk = 1 << 20 if not args.vary_prevhash else max_nonce
    tasks = ((variant, lo) for variant in variants for lo in range(0, max_nonce, chunk))

    def task_of(item):
        variant, lo = item
        return (unhex(prevhash_of(variant)), ntime, root, target, lo, min(lo + chunk, max_nonce))

    items = list(tasks) if len(variants) * -(-max_nonce // chunk) < 5_000_000 else None
    if items is None:
        raise SystemExit("pool_sim: search too large; narrow --variant-count or --max-nonce")
    found, tried, started, reported = None, 0, time.monotonic(), time.monotonic()
    if args.workers > 1:
        import multiprocessing
        pool = multiprocessing.Pool(args.workers)
        results = pool.imap(_scan, map(task_of, items))
    else:
        pool = None
        results = map(_scan, map(task_of, items))
    try:
        for item, nonce in zip(items, results):
            if nonce is not None:
                found = (item[0], nonce)
                tried += nonce - item[1] + 1
                break
            tried += min(item[1] + chunk, max_nonce) - item[1]
            if time.monotonic() - reported > 60:
                reported = time.monotonic()
                print(f"find-share: {tried} hashes, at variant {item[0]} nonce {item[1]}",
                      file=sys.stderr, flush=True)
    finally:
        if pool:
            pool.terminate()
    seconds = round(time.monotonic() - started, 1)
    if found is None:
        print(json.dumps({"found": False, "hashes": tried, "seconds": seconds}))
        return 1
    variant, nonce = found
    out_job = dict(job)
    if variant is not None:
        out_job["prevhash"] = prevhash_of(variant)
        if "params" in out_job:
            out_job["params"] = [out_job["params"][0], out_job["prevhash"]] + \
                list(out_job["params"][2:])
    digest = b2b(header80(unhex(prevhash_of(variant)), nonce, ntime, root))
    print(json.dumps({"found": True, "nonce": f"{nonce:08x}", "variant": variant,
                      "extranonce1": args.extranonce1, "extranonce2": args.extranonce2,
                      "job": out_job, "hash": digest.hex(),
                      "diff": difficulty_of(int.from_bytes(digest, "big")),
                      "hashes": tried, "seconds": seconds}))
    return 0


def main(argv: list[str]) -> int:
    if argv and argv[0] == "find-share":
        return find_main(argv[1:])
    if argv and argv[0] == "serve":
        argv = argv[1:]
    return serve_main(argv)


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
