#!/usr/bin/env python3
"""Counts the 64-bit operations per nonce in hashkiln's kernel.

Runs the C preprocessor over gpu/blake2b.cl, so that the counts are those of
the fully unrolled rounds the device compiler sees, and counts in the body of
the per-nonce loop: additions, xors and rotations, the byte swaps and the
comparisons of the target test. Additions of a literal zero message word and
xors between two literals are left out: the compiler folds them. The hot path
is everything up to the test of the first digest word; the rest runs only for
a nonce whose first digest word passes (about one in 2^32 at a share target).

Usage: hashkiln_ops.py [path/to/blake2b.cl]
"""
import os
import re
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
LITERAL = r"(?:0x[0-9a-fA-F]+|\d+)UL"


def preprocessed(path):
    return subprocess.run(["cpp", "-P", "-x", "c", path], check=True, capture_output=True,
                          text=True, stdin=subprocess.DEVNULL, timeout=60).stdout


def loop_parts(text):
    start = text.index("for (uint i = 0; i < iter; ++i) {")
    test = "if (d0 > t0) continue;"
    split = text.index(test, start) + len(test)
    end = text.rindex("}", 0, text.rindex("}"))  # the loop's closing brace
    return text[start:split], text[split:end]


def count(code):
    code = re.sub(r"\+ \(0UL\)|\+ 0UL\b", "", code)  # zero message words
    code = re.sub(r"\(%s \^ %s\)" % (LITERAL, LITERAL), "K", code)  # folded constants
    code = code.replace("++i", "")
    loop = code.count("first + i")
    return {
        "add": code.count("+") - loop,
        "xor": code.count("^"),
        "rotate": code.count("rotate("),
        "byte swap": code.count("as_uchar8("),
        "compare": len(re.findall(r"<=|>=|==|(?<![<>])[<>](?![<>])", code)) - code.count("i < iter"),
        "loop": loop,
    }


def main():
    path = sys.argv[1] if len(sys.argv) > 1 else os.path.join(HERE, "..", "gpu", "blake2b.cl")
    hot, rare = loop_parts(preprocessed(path))
    for name, part in (("per nonce (hot path)", hot), ("rare path (word 0 passes)", rare)):
        c = count(part)
        total = c["add"] + c["xor"] + c["rotate"]
        print("%-26s add %d + xor %d + rotate %d = %d; byte swap %d, compare %d, loop add %d"
              % (name, c["add"], c["xor"], c["rotate"], total, c["byte swap"], c["compare"],
                 c["loop"]))


if __name__ == "__main__":
    main()
