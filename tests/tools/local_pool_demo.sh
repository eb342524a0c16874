#!/bin/sh
# Shows tandrelMiner mining with no outside pool: the pool simulator on
# 127.0.0.1, a fresh regtest payout address and the headless miner.
#
#   tests/tools/local_pool_demo.sh [miner options, e.g. --cpu --sweep-ms 500]
#
# Ctrl-C (or SIGTERM) stops it.  The exit status is the miner's, as the shell
# gives it: 130 after Ctrl-C (the miner ends by SIGINT), 143 after SIGTERM to
# this script (passed on to the miner as SIGTERM).  Settings,
# keys and log go to a temporary folder, so the user's own are never touched.
# TANDREL_MINER_BIN names another build of the miner (the tests of the
# sanitized build run their own).
set -eu
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../.." && pwd)
miner=${TANDREL_MINER_BIN:-"$root/build/tandrelMiner"}
if [ ! -x "$miner" ]; then
    echo "local_pool_demo: $miner is missing; run ./build.sh first" >&2
    exit 1
fi

tmp=$(mktemp -d "${TMPDIR:-/tmp}/tandrel-demo.XXXXXX")
sim_pid=""
miner_pid=""
cleanup() {
    if [ -n "$sim_pid" ]; then
        kill "$sim_pid" 2>/dev/null || true
        wait "$sim_pid" 2>/dev/null || true
    fi
    rm -rf "$tmp"
}
# The miner runs in the background only so that a signal to this script
# reaches it: sh runs no trap while it waits for a foreground command.  Its
# background commands ignore SIGINT, hence SIGTERM whatever the signal.
stop() {
    if [ -z "$miner_pid" ]; then exit "$1"; fi
    kill -TERM "$miner_pid" 2>/dev/null || true
}
trap cleanup EXIT
trap 'stop 129' HUP
trap 'stop 130' INT
trap 'stop 143' TERM
export XDG_CONFIG_HOME="$tmp"

addr=$("$miner" --genaddr regtest | sed -n 's/^  address : //p')
if [ -z "$addr" ]; then
    echo "local_pool_demo: tandrelMiner --genaddr regtest gave no address" >&2
    exit 1
fi

python3 "$here/pool_sim.py" --port 0 --scenario "$root/tests/fixtures/demo_pool.json" \
    --max-seconds 0 --log "$tmp/pool_events.jsonl" >"$tmp/pool.out" &
sim_pid=$!
port=""
tries=0
while [ -z "$port" ] && [ "$tries" -lt 100 ]; do
    sleep 0.1
    # Once it has ended, what it wrote is all there will be.
    kill -0 "$sim_pid" 2>/dev/null || tries=100
    tries=$((tries + 1))
    port=$(sed -n 's/^PORT \([0-9][0-9]*\)$/\1/p' "$tmp/pool.out")
done
if [ -z "$port" ]; then
    echo "local_pool_demo: the pool simulator did not start" >&2
    exit 1
fi

echo "→ payout address (regtest, key in $tmp/tandrelminer/keys.txt): $addr"
echo "→ pool simulator on 127.0.0.1:$port, events in $tmp/pool_events.jsonl"
echo "→ miner.log: $tmp/tandrelminer/miner.log"
echo "→ status every 5 s; Ctrl-C to stop"
"$miner" --headless --network regtest --addr "$addr" --pool "127.0.0.1:$port" "$@" &
miner_pid=$!
# A trapped signal ends wait early; the miner's own status comes after.
status=0
wait "$miner_pid" || status=$?
while kill -0 "$miner_pid" 2>/dev/null; do
    status=0
    wait "$miner_pid" || status=$?
done
exit "$status"
