#!/usr/bin/python3
"""Reads a Prometheus text exposition on standard input with the reference
parser of python3-prometheus-client and prints every sample, one per line, as
a JSON array [name, labels, value], the value as Python's repr of the float
("nan", "inf", "3.0"). Exits 1 with the parser's complaint on standard error
when the text does not parse, or when a metric family is not a gauge.

Run it with Debian's /usr/bin/python3, which has that package.
"""

import json
import sys

from prometheus_client.parser import text_string_to_metric_families


def main() -> int:
    text = sys.stdin.buffer.read().decode("utf-8")
    try:
        families = list(text_string_to_metric_families(text))
    except Exception as err:  # the parser raises ValueError and others
        print(f"parse error: {err!r}", file=sys.stderr)
        return 1
    for family in families:
        if family.type != "gauge":
            print(f"{family.name}: type {family.type}, not gauge", file=sys.stderr)
            return 1
        for sample in family.samples:
            print(json.dumps([sample.name, sample.labels, repr(sample.value)], sort_keys=True))
    return 0


if __name__ == "__main__":
    sys.exit(main())
