#!/usr/bin/env python3
"""hashkiln driven through its command line and standard streams.

The reference for every search is Python's own BLAKE2b, so the grinder's
kernel and its host check are both held against an independent hash. The
kernel runs on the first OpenCL device of any type (TANDREL_GPU_DEVICES=all),
which on a machine without a GPU is a CPU runtime such as PoCL. Each start of
the grinder builds the kernel, so the tests start it as few times as they can,
and every search range is 4000 nonces or fewer in eight work items: PoCL
compiles the kernel anew for each work-group size it meets.

Usage: HASHKILN_BIN=/path/to/hashkiln hashkiln_cli_test.py [TestCase[.test]]
"""
import hashlib
import os
import re
import shutil
import subprocess
import tempfile
import unittest

BIN = os.environ.get("HASHKILN_BIN", "")
KERNEL_DIR = os.path.dirname(BIN)

# A header with one nonce whose digest starts with 36 zero bits, so that a
# share target (bits 0..4) is met within a short range.
PREV = "0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2173c6186"
NTIME = "d3f81d42678cb1d6"
ROOT = "fb20456a8fb4d9fe23486d92b7dc01264b7095badf04294e7398bde2072c5176"
HIT = 0x721DE0C9
NONCE_END = 1 << 32


def digest(nonce):
    data = (bytes.fromhex(PREV) + nonce.to_bytes(8, "little") + bytes.fromhex(NTIME) +
            bytes.fromhex(ROOT))
    return hashlib.blake2b(data, digest_size=32).digest()


def reference(bits, start, end, top_word=None):
    """The nonces at or below the bits' target, or with a top word, below
    every number that begins with it (the lower 192 bits all ones)."""
    if top_word is None:
        target = ((1 << 224) - 1) >> bits
    else:
        target = (top_word << 192) | ((1 << 192) - 1)
    return [n for n in range(start, min(end, NONCE_END))
            if int.from_bytes(digest(n), "big") <= target]


def answers(lines):
    """The lines cut after each END line: one list per job answered."""
    out = [[]]
    for line in lines:
        out[-1].append(line)
        if line.startswith("END"):
            out.append([])
    return out[:-1] if not out[-1] else out


def env(**extra):
    e = dict(os.environ, TANDREL_GPU_DEVICES="all")
    e.pop("TANDREL_GPU_ITER", None)
    e.update(extra)
    return e


def gpu_only_env():
    e = env()
    del e["TANDREL_GPU_DEVICES"]
    return e


def run(args, environ=None, cwd=None, stdin=None, timeout=600):
    return subprocess.run([BIN] + args, env=environ or env(), cwd=cwd or KERNEL_DIR,
                          input=stdin, capture_output=True, text=True, timeout=timeout)


def device_names(environ):
    r = run(["list"], environ)
    assert r.returncode == 0, r
    return r.stdout.splitlines()


class ListMode(unittest.TestCase):
    def test_lists_devices_one_per_line(self):
        every = device_names(env())
        if not every:
            self.skipTest("no OpenCL device of any type")
        self.assertTrue(all(name.strip() for name in every), every)
        # The GPUs are among all devices; extra arguments change nothing.
        gpus = device_names(gpu_only_env())
        for name in gpus:
            self.assertIn(name, every)
        self.assertEqual(run(["list", "extra", "args"]).stdout.splitlines(), every)


class OneShot(unittest.TestCase):
    def test_reports_exactly_the_reference_set(self):
        if not device_names(env()):
            self.skipTest("no OpenCL device")
        start, span = HIT - 2500, 4000
        want = reference(4, start, start + span)
        self.assertIn(HIT, want)
        r = run([PREV, NTIME, ROOT, "4", "0", str(start), str(span)])
        self.assertEqual(r.returncode, 0, r.stderr)
        got = r.stdout.splitlines()
        self.assertEqual(sorted(got), ["%08x" % n for n in want])
        self.assertRegex(r.stderr, r"^hashkiln · .+ · bits=4 · swept 4000 nonces "
                                   r"\(\d+\.\d\d GH/s\)\n$")

    def test_range_is_cut_at_two_to_the_thirty_two(self):
        if not device_names(env()):
            self.skipTest("no OpenCL device")
        start = NONCE_END - 4000
        r = run([PREV, NTIME, ROOT, "0", "0", str(start)])  # default span 2^32
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.splitlines(), ["%08x" % n for n in reference(0, start, NONCE_END)])
        self.assertIn("swept 4000 nonces", r.stderr)


class Daemon(unittest.TestCase):
    def test_answers_job_lines_until_input_ends(self):
        names = device_names(env())
        if not names:
            self.skipTest("no OpenCL device")
        job = "%s %s %s %%d %%d %%d" % (PREV, NTIME, ROOT)
        # (line sent, lines expected back; "END" stands for "END <rate>")
        exchanges = [
            (job % (0, HIT - 1000, 4000), ["%08x" % n for n in reference(0, HIT - 1000, HIT + 3000)]
             + ["END"]),
            (job % (224, 0, 100), ["END 0"]),
            (job % (-1, 0, 100), ["END 0"]),
            ("%s %s %s 0 0 100" % (PREV, NTIME[:14], ROOT), ["END 0"]),
            ("%s %s %s 0 0 100" % (PREV[:63], NTIME, ROOT), ["END 0"]),
            ("%s %s %s 0 0" % (PREV, NTIME, ROOT), ["END 0"]),
            ("", ["END 0"]),
            # A line longer than the 511-byte read arrives as two pieces.
            ("x" * 600, ["END 0", "END 0"]),
            (job % (0, 5, 0), ["END 0.00"]),
            (job % (0, NONCE_END, 1000), ["END 0.00"]),
            (job % (4, HIT - 3999, 4000), ["%08x" % n for n in reference(4, HIT - 3999, HIT + 1)]
             + ["END"]),
            # Below difficulty 1 the seventh field, the target's top word,
            # replaces the bits (here one hash in 256 meets it); past it
            # nothing counts, and a broken word is no job.
            (job % (0, 1000, 4000) + " 00ffffffffffffff",
             ["%08x" % n for n in reference(0, 1000, 5000, 0x00FFFFFFFFFFFFFF)] + ["END"]),
            (job % (30, 1000, 4000) + " 00FFFFFFFFFFFFFF later fields",
             ["%08x" % n for n in reference(0, 1000, 5000, 0x00FFFFFFFFFFFFFF)] + ["END"]),
            (job % (0, 1000, 4000) + " 00ffffffffffff", ["END 0"]),
        ]
        self.assertEqual(len(exchanges[0][1]), 2)
        r = run(["daemon", "0", "ignored"], env(TANDREL_GPU_ITER="8"),
                stdin="".join(line + "\n" for line, _ in exchanges))
        self.assertEqual(r.returncode, 0, r.stderr)
        err = r.stderr.splitlines()
        self.assertEqual(err[0], "READY " + names[0])
        self.assertEqual(err[1], "hashkiln: TANDREL_GPU_ITER=8 → out of range, using 512 "
                                 "nonces per launch")
        out = r.stdout.splitlines()
        want = [w for _, lines in exchanges for w in lines]
        self.assertEqual(len(out), len(want), out)
        # Within one answer the nonces come in the order the device found them.
        got_answers, want_answers = answers(out), answers(want)
        self.assertEqual(len(got_answers), len(want_answers), out)
        for got, expected in zip(got_answers, want_answers):
            self.assertEqual(sorted(got[:-1]), expected[:-1], out)
            if expected[-1] == "END":
                self.assertRegex(got[-1], r"^END \d+\.\d\d$")
            else:
                self.assertEqual(got[-1], expected[-1])

    def test_iter_report_only_when_set(self):
        names = device_names(env())
        if not names:
            self.skipTest("no OpenCL device")
        r = run(["daemon", "0"], env(TANDREL_GPU_ITER="4096"), stdin="")
        self.assertEqual((r.returncode, r.stdout), (0, ""))
        self.assertEqual(r.stderr, "READY %s\nhashkiln: TANDREL_GPU_ITER=4096 → custom nonces "
                                   "per launch\n" % names[0])


class Failures(unittest.TestCase):
    def check(self, args, message, environ=None, cwd=None):
        r = run(args, environ, cwd, stdin="")
        self.assertEqual(r.returncode, 2, r)
        self.assertEqual(r.stdout, "")
        if isinstance(message, re.Pattern):
            self.assertRegex(r.stderr, message)
        else:
            self.assertEqual(r.stderr, message)

    def test_usage_and_bad_arguments(self):
        usage = ("usage: %s <prevhash64> <ntime8_16> <work_root64> <bits> [device] [nonce_start]"
                 " [span]\n   or: %s daemon <device>\n" % (BIN, BIN))
        cases = [
            ([], usage),
            (["bogus"], usage),
            (["daemon"], usage),
            ([PREV, NTIME, ROOT], usage),
            ([PREV[:62], NTIME, ROOT, "0"], "bad prevhash (64 hex)\n"),
            ([PREV, NTIME + "00", ROOT, "0"], "bad ntime8 (16 hex)\n"),
            ([PREV, NTIME, "z" + ROOT[1:], "0"], "bad work_root (64 hex)\n"),
            ([PREV, NTIME, ROOT, "224"], "bits out of range\n"),
            ([PREV, NTIME, ROOT, "-1"], "bits out of range\n"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.check(args, message)

    def test_device_set_up_failures(self):
        count = len(device_names(env()))
        if not count:
            self.skipTest("no OpenCL device")
        cases = [
            (["daemon", "-1"], "device -1 does not exist (have %d)\n" % count),
            ([PREV, NTIME, ROOT, "0", str(count)],
             "device %d does not exist (have %d)\n" % (count, count)),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                self.check(args, message)

    def test_kernel_source_missing_or_broken(self):
        if not device_names(env()):
            self.skipTest("no OpenCL device")
        with tempfile.TemporaryDirectory() as empty:
            self.check(["daemon", "0"], "blake2b.cl: No such file or directory\n", cwd=empty)
            with open(os.path.join(empty, "blake2b.cl"), "w") as f:
                f.write("__kernel void search_b2b(__global uint* out) { out[0] = nope; }\n")
            self.check(["daemon", "0"], re.compile(r"BUILD:\n(.|\n)*nope"), cwd=empty)

    def test_no_gpu_without_the_all_setting(self):
        if device_names(gpu_only_env()):
            self.skipTest("this machine has an OpenCL GPU")
        self.check(["daemon", "0"], "no OpenCL GPU device found (install your vendor's OpenCL "
                   "ICD: NVIDIA driver / AMD ROCm or AMDGPU / Intel)\n", gpu_only_env())


if __name__ == "__main__":
    if not os.path.isfile(BIN):
        raise SystemExit("set HASHKILN_BIN to the built hashkiln")
    unittest.main(verbosity=2)
