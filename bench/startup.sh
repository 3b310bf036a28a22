#!/usr/bin/env bash
# Start-up cost of the real binary: the time from exec to the first answered request on a fresh
# data directory (all migrations, initial password) and on an existing one, and, once idle, the
# resident memory and the shared objects mapped; beside them, nginx's exec to first answer for
# the same file, as the yardstick. Loopback only. Not run by ctest.
#   bench/startup.sh [runs per case, default 5]
# BRIX_BUILD_DIR names an existing build directory to measure instead of a fresh release build.
set -euo pipefail
cd "$(dirname "$0")/.."
runs=${1:-5}
dir=${BRIX_BUILD_DIR:-$(scripts/build release | tail -n 1)}
binary=$dir/brix-server
. bench/lib.sh
scratch_stopped_at_exit

# Returns once GET /index.html on the port answers 200. Bash builtins only, so the probe forks
# nothing between attempts and the figure is not rounded up to a process start.
first_answer() {
  local port=$1 line
  while :; do
    if exec 3<>"/dev/tcp/127.0.0.1/$port"; then
      printf 'GET /index.html HTTP/1.1\r\nHost: localhost\r\nConnection: close\r\n\r\n' >&3
      read -r line <&3 || line=
      exec 3<&-
      [[ $line == "HTTP/1.1 200"* ]] && return 0
    fi
  done 2>/dev/null
}

now_us() { echo "${EPOCHREALTIME/./}"; }

# Sets elapsed to the milliseconds from exec until GET /index.html answers; leaves the server
# running in $pid.
start_and_time() {
  local data=$1 port
  port=$(free_port)
  local start=$(now_us)
  ZUB_DATA_DIR=$data ZUB_SYSROOT=$data/root ZUB_HOST=127.0.0.1 ZUB_PORT=$port ZUB_OTA_ENABLED=0 \
    ZUB_BACKUP_AUTO_ENABLED=0 ZUB_INITIAL_ADMIN_PASSWORD=bench-Pass1 ZUB_JWT_SECRET=$(printf 'b%.0s' {1..40}) \
    "$binary" 2>/dev/null &
  pid=$!
  first_answer "$port"
  elapsed=$(awk -v a="$start" -v b="$(now_us)" 'BEGIN { printf "%.1f", (b - a) / 1000 }')
}

stop() { kill "$pid"; wait "$pid" || true; pid=""; }

# nginx as the current user from a throw-away configuration, one worker, serving the same file.
nginx_time() {
  local data=$1 port
  port=$(free_port)
  nginx_conf "$data/nginx" "$port" "$data/web" 1 64
  local start=$(now_us)
  nginx -p "$data/nginx" -c "$data/nginx/nginx.conf" -g 'daemon off;' 2>/dev/null &
  pid=$!
  first_answer "$port"
  elapsed=$(awk -v a="$start" -v b="$(now_us)" 'BEGIN { printf "%.1f", (b - a) / 1000 }')
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print (NR % 2) ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2}'; }

report() {
  local name=$1; shift
  printf '%-32s median %6s ms  (' "$name" "$(median "$@")"; printf ' %s' "$@"; echo ' )'
}

fresh=() existing=() nginx=()
for i in $(seq 1 "$runs"); do
  data=$work/run$i; mkdir -p "$data/web"; echo ok > "$data/web/index.html"
  start_and_time "$data"; fresh+=("$elapsed"); stop
  start_and_time "$data"; existing+=("$elapsed")
  if [ "$i" -eq "$runs" ]; then
    sleep 2
    rss=$(awk '/^Rss:/ {print $2}' "/proc/$pid/smaps_rollup")
    pss=$(awk '/^Pss:/ {print $2}' "/proc/$pid/smaps_rollup")
    objects=$(awk '$6 ~ /\.so/ {print $6}' "/proc/$pid/maps" | sort -u | wc -l)
    threads=$(ls "/proc/$pid/task" | wc -l)
  fi
  stop
  nginx_time "$data"; nginx+=("$elapsed"); stop
done
report "exec to first answer, fresh" "${fresh[@]}"
report "exec to first answer, existing" "${existing[@]}"
report "nginx exec to first answer" "${nginx[@]}"
awk -v b="$(median "${existing[@]}")" -v n="$(median "${nginx[@]}")" \
  'BEGIN { printf "existing database / nginx: %.2fx (goal: at most 30 ms)\n", b / n }'
echo "idle: Rss ${rss} KiB, Pss ${pss} KiB, ${objects} shared objects mapped, ${threads} threads"
