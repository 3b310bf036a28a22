#!/usr/bin/env bash
# Forwarding to ground stations, measured from outside against the kernel's floor: mavbench
# plays a flight controller over UDP and four UDP ground stations, and drives brix-server (the
# release build, through bench/mavbench/brix-hook.sh) and mavbench's floor relay in the same
# run, repeat by repeat, at 1,000 / 5,000 / 20,000 frames/s with 1 and 4 frames per datagram.
# Default runs give loss and latency; --rx-poll runs (the stations spin instead of sleeping)
# give CPU per frame. Prints mavbench's median table. Loopback only; not run by ctest.
#   bench/mavbench.sh   (MAVBENCH_DIR [../shared/mavbench], REPEATS [3], DURATION [5],
#                        POLL_DURATION [3], OUT [a fresh directory under /tmp])
set -euo pipefail
cd "$(dirname "$0")/.."
mavbench=$(realpath "${MAVBENCH_DIR:-../shared/mavbench}")
repeats=${REPEATS:-3}
BRIX_SERVER=$(pwd)/$(scripts/build release | tail -n 1)/brix-server
export BRIX_SERVER
export OUT=${OUT:-$(mktemp -d /tmp/brix-mavbench.XXXXXX)}
export MAVBENCH_RUNDIR=${MAVBENCH_RUNDIR:-$OUT/run}
"$mavbench/build.sh"
hook=$(pwd)/bench/mavbench/brix-hook.sh

for rep in $(seq 1 "$repeats"); do
    echo "== repeat $rep of $repeats"
    REPEATS=1 "$mavbench/run-suite.sh" "$mavbench/targets/echo-relay.sh" floor > /dev/null
    REPEATS=1 "$mavbench/run-suite.sh" "$hook" brix-server > /dev/null
    REPEATS=1 NO_IDLE=1 DURATION=${POLL_DURATION:-3} EXTRA_ARGS=--rx-poll \
        "$mavbench/run-suite.sh" "$mavbench/targets/echo-relay.sh" floor-rx-poll > /dev/null
    REPEATS=1 NO_IDLE=1 DURATION=${POLL_DURATION:-3} EXTRA_ARGS=--rx-poll \
        "$mavbench/run-suite.sh" "$hook" brix-server-rx-poll > /dev/null
done
"$mavbench/summarize.py" "$OUT"/*.jsonl
echo "runs: $OUT"
