#!/usr/bin/env bash
# Start-up cost of the real binary: the time from exec to the first answered request on a fresh
# data directory (all migrations, initial password) and on an existing one, and the resident
# memory once idle. Loopback only. Not run by ctest.
#   bench/startup.sh [runs per case, default 5]
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
dir=$(scripts/build release | tail -n 1)
binary=$dir/brix-server
work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Sets elapsed to the milliseconds from exec until GET /index.html answers; leaves the server
# running in $pid.
start_and_time() {
  local data=$1 port
  port=$(free_port)
  local start=$(date +%s%N)
  ZUB_DATA_DIR=$data ZUB_SYSROOT=$data/root ZUB_HOST=127.0.0.1 ZUB_PORT=$port ZUB_OTA_ENABLED=0 \
    ZUB_BACKUP_AUTO_ENABLED=0 ZUB_INITIAL_ADMIN_PASSWORD=bench-Pass1 ZUB_JWT_SECRET=$(printf 'b%.0s' {1..40}) \
    "$binary" 2>/dev/null &
  pid=$!
  until curl -s -o /dev/null "http://127.0.0.1:$port/index.html"; do sleep 0.002; done
  elapsed=$(( ($(date +%s%N) - start) / 1000000 ))
}

stop() { kill "$pid"; wait "$pid" || true; pid=""; }

report() {
  local name=$1; shift
  printf '%-28s' "$name"; printf ' %6s ms' "$@"; echo
}

fresh=() existing=()
for i in $(seq 1 "$runs"); do
  data=$work/run$i; mkdir -p "$data/web"; echo ok > "$data/web/index.html"
  start_and_time "$data"; fresh+=("$elapsed"); stop
  start_and_time "$data"; existing+=("$elapsed")
  if [ "$i" -eq "$runs" ]; then
    sleep 2
    rss=$(awk '/VmRSS/ {print $2}' "/proc/$pid/status")
    threads=$(ls "/proc/$pid/task" | wc -l)
  fi
  stop
done
report "exec to first answer, fresh" "${fresh[@]}"
report "exec to first answer, existing" "${existing[@]}"
echo "idle resident memory: ${rss} KiB, ${threads} threads"
