#!/usr/bin/env python3
"""Runs a program as a job in the foreground of the terminal, in a process
group of its own, as a shell with job control starts one, but never takes
the terminal back while the job is stopped: a test can then stop and
continue the program with signals of its own (kill -TSTP, kill -CONT), and
the program alone decides what the terminal shows meanwhile.  Writes the
program's pid to PIDFILE once it runs and exits with its exit code.

    python3 foreground_job.py PIDFILE PROGRAM [ARG...]"""

from __future__ import annotations

import os
import signal
import sys


def main() -> int:
    pidfile, argv = sys.argv[1], sys.argv[2:]
    # Handing the terminal over and back is done from the background.
    signal.signal(signal.SIGTTOU, signal.SIG_IGN)
    pid = os.fork()
    if pid == 0:
        os.setpgid(0, 0)
        os.tcsetpgrp(sys.stdin.fileno(), os.getpid())
        signal.signal(signal.SIGTTOU, signal.SIG_DFL)
        os.execvp(argv[0], argv)
    try:
        os.setpgid(pid, pid)
        os.tcsetpgrp(sys.stdin.fileno(), pid)
    except OSError:
        pass  # the child did both itself already
    with open(pidfile + ".tmp", "w") as f:
        f.write(f"{pid}\n")
    os.replace(pidfile + ".tmp", pidfile)
    # Not WUNTRACED: a stop is the test's business, not this parent's.
    _, status = os.waitpid(pid, 0)
    os.tcsetpgrp(sys.stdin.fileno(), os.getpgrp())
    code = os.waitstatus_to_exitcode(status)
    return code if code >= 0 else 128 - code  # ended by a signal, as a shell says


if __name__ == "__main__":
    sys.exit(main())
