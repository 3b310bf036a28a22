#!/usr/bin/env bash
# What an idle server costs: the real binary started on a fresh data directory and left alone
# (no client, no camera, no telemetry link); after a settling pause, measures over a minute the
# processor time it took (user and system, from /proc/PID/stat) and its wake-ups (context
# switches of all its threads, voluntary and not, from /proc/PID/task/*/status). Not run by ctest.
#   bench/idle_cost.sh [seconds, default 60] [build flavour, default release]
# BRIX_SERVER names another binary, for a before-and-after pair.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
seconds=${1:-60}
server=${BRIX_SERVER:-$(scripts/build "${2:-release}" | tail -n 1)/brix-server}
scratch_stopped_at_exit

web_page
port=$(free_port)
ZUB_DATA_DIR=$work ZUB_SYSROOT=$work/root ZUB_HOST=127.0.0.1 ZUB_PORT=$port ZUB_OTA_ENABLED=0 \
  ZUB_BACKUP_AUTO_ENABLED=0 ZUB_STARLINK_ENDPOINT=http://127.0.0.1:1 ZUB_JWT_SECRET=$(printf 'i%.0s' {1..40}) \
  "$server" 2>"$work/server.log" &
pid=$!
wait_until_healthy "$port"
sleep 10  # start-up work (the GStreamer registry warm-up) ends

cpu_ticks() { awk '{print $14 + $15}' "/proc/$pid/stat"; }
switches() { cat /proc/"$pid"/task/*/status 2>/dev/null | awk '/ctxt_switches/ {n += $2} END {print n}'; }
ticks_before=$(cpu_ticks) switches_before=$(switches)
sleep "$seconds"
ticks_after=$(cpu_ticks) switches_after=$(switches)
hz=$(getconf CLK_TCK)
awk -v t=$((ticks_after - ticks_before)) -v s=$((switches_after - switches_before)) -v hz="$hz" -v secs="$seconds" \
  'BEGIN { printf "idle over %d s: CPU %.1f ms per minute, %.2f wake-ups per second\n", secs, t * 1000 / hz * 60 / secs, s / secs }'
