#!/usr/bin/env bash
# Whether clients can lock the operator out: the real binary on 2 CPUs (taskset -c 0,1) under
# floods on loopback, each from many 127.x.y.z source addresses, with an administrator's GET
# /api/auth/users asked every 50 ms on a fresh connection from an untrusted address of its own
# beside each. The floods: sign-in bodies sent one byte every 5 s (256 connections from each of
# 17 addresses), idle connections (250 from each of 40 addresses), wrong passwords for admin
# from 60 addresses, each asking again as soon as it is answered; 64 keep-alive connections with
# a session from one address, asking without pause; 8 keep-alive connections from each of 64 and
# of 80 addresses asking GET /api/health every 2 s; the same from each of 17 trusted-network
# addresses, 256 each; and 4 clients signing in again and again while 64 signed-in connections
# load the server. The flooders open a new connection 100 ms after one closes. A first run
# without a flood gives the administrator's figures on the machine as it is. Prints how each
# flood was answered, the administrator's answers and latency percentiles, and the server's
# resident memory before the flood, at its end and REST seconds (default 60) after it. Not run
# by ctest.
#   bench/lockout_floods.sh [seconds per flood, default 20] [build flavour, default release]
# BRIX_SERVER names another binary, for a before-and-after pair; FLOODS names fewer runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
seconds=${1:-20}
server=${BRIX_SERVER:-$(scripts/build "${2:-release}" | tail -n 1)/brix-server}
scratch_stopped_at_exit
secret=$(printf 'f%.0s' {1..40})

rest=${REST:-60}
rss() { awk '/^VmRSS/ {printf "%.1f MB", $2 / 1024}' "/proc/$1/status"; }
# Each flooder holds hundreds of descriptors.
ulimit -n "$(ulimit -Hn)"

all="none slow-login-bodies idle-connections wrong-passwords session-connections public-keepalive-64"
all+=" public-keepalive-80 trusted-keepalive sign-ins-under-load"
for flood in ${FLOODS:-$all}; do
  rm -rf "$work/data" && web_page "$work/data"
  port=$(free_port)
  trust=""
  [ "$flood" = trusted-keepalive ] && trust=127.0.1.0/24
  ZUB_DATA_DIR=$work/data ZUB_SYSROOT=$work/data/root ZUB_HOST=127.0.0.1 ZUB_PORT=$port ZUB_OTA_ENABLED=0 \
    ZUB_BACKUP_AUTO_ENABLED=0 ZUB_STARLINK_ENDPOINT=http://127.0.0.1:1 ZUB_JWT_SECRET=$secret \
    ZUB_TRUST_LOCAL_CIDR=$trust ZUB_INITIAL_ADMIN_PASSWORD=bench-Pass1 taskset -c 0,1 "$server" \
    2>"$work/server.log" &
  pid=$!
  wait_until_healthy "$port"
  before=$(rss "$pid")
  taskset -c 2-7 python3 bench/lockout_floods.py "$flood" "$port" "$secret" "$seconds" &
  flooders=$!
  # The flood's last moment, just before its clients stop.
  sleep "$((seconds + 2))"
  peak=$(rss "$pid")
  wait "$flooders"
  [ "$flood" = none ] || sleep "$rest"
  echo "  resident: before $before, at the flood's end $peak, ${rest} s after $(rss "$pid")"
  kill "$pid" && wait "$pid" 2>/dev/null || true
  pid=""
done
