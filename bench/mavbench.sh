#!/usr/bin/env bash
# Forwarding to ground stations, measured from outside against the kernel's floor: mavbench
# plays a flight controller over UDP and four UDP ground stations, and drives brix-server (the
# release build, through bench/mavbench/brix-hook.sh) and mavbench's floor relay in the same
# run, repeat by repeat. Default runs (1,000 / 5,000 / 20,000 frames/s with 1 and 4 frames per
# datagram, and an idle flight controller) give loss, latency and RSS; --rx-poll runs (the
# stations spin instead of sleeping) at 1 frame per datagram give CPU per frame. Prints
# mavbench's median table, then the forwarding rows beside their yardsticks
# (bench/mavbench/rows.py). About six minutes. Loopback only; not run by ctest.
#   bench/mavbench.sh   (MAVBENCH_DIR [../shared/mavbench], REPEATS [3], DURATION [4],
#                        POLL_DURATION [3], POLL_RATES [1000 20000], OUT [a fresh directory
#                        under /tmp]; mavbench's MAVBENCH_* ports, CPUs and binary directory)
set -euo pipefail
cd "$(dirname "$0")/.."
mavbench=$(realpath "${MAVBENCH_DIR:-../shared/mavbench}")
repeats=${REPEATS:-3}
BRIX_SERVER=$(pwd)/$(scripts/build release | tail -n 1)/brix-server
export BRIX_SERVER
export OUT=${OUT:-$(mktemp -d /tmp/brix-mavbench.XXXXXX)}
export MAVBENCH_RUNDIR=${MAVBENCH_RUNDIR:-$OUT/run}
export DURATION=${DURATION:-4}
"$mavbench/build.sh"
hook=$(pwd)/bench/mavbench/brix-hook.sh
poll=(NO_IDLE=1 FPDS=1 RATES="${POLL_RATES:-1000 20000}" DURATION="${POLL_DURATION:-3}" EXTRA_ARGS=--rx-poll)

for rep in $(seq 1 "$repeats"); do
    echo "== repeat $rep of $repeats"
    REPEATS=1 "$mavbench/run-suite.sh" "$mavbench/targets/echo-relay.sh" floor > /dev/null
    REPEATS=1 "$mavbench/run-suite.sh" "$hook" brix-server > /dev/null
    env REPEATS=1 "${poll[@]}" "$mavbench/run-suite.sh" "$mavbench/targets/echo-relay.sh" floor-rx-poll > /dev/null
    env REPEATS=1 "${poll[@]}" "$mavbench/run-suite.sh" "$hook" brix-server-rx-poll > /dev/null
done
"$mavbench/summarize.py" "$OUT"/*.jsonl
bench/mavbench/rows.py "$OUT"
echo "runs: $OUT"
