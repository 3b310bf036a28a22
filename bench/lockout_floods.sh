#!/usr/bin/env bash
# Whether clients without credentials can lock the operator out: the real binary on 2 CPUs
# (taskset -c 0,1) under three floods on loopback, each from many 127.x.y.z source addresses,
# with an administrator's GET /api/auth/users asked every 50 ms on a fresh connection from an
# address of its own beside each. The floods: sign-in bodies sent one byte every 5 s (256
# connections from each of 17 addresses), idle connections (250 from each of 40 addresses), and
# wrong passwords for admin from 60 addresses, each asking again as soon as it is answered. The
# flooders open a new connection 100 ms after one closes. A first run without a flood gives the
# administrator's figures on the machine as it is. Prints how each flood was answered and the
# administrator's answers and latency percentiles. Not run by ctest.
#   bench/lockout_floods.sh [seconds per flood, default 20] [build flavour, default release]
# BRIX_SERVER names another binary, for a before-and-after pair; FLOODS names fewer runs.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
seconds=${1:-20}
server=${BRIX_SERVER:-$(scripts/build "${2:-release}" | tail -n 1)/brix-server}
scratch_stopped_at_exit
secret=$(printf 'f%.0s' {1..40})

for flood in ${FLOODS:-none slow-login-bodies idle-connections wrong-passwords}; do
  rm -rf "$work/data" && web_page "$work/data"
  port=$(free_port)
  ZUB_DATA_DIR=$work/data ZUB_SYSROOT=$work/data/root ZUB_HOST=127.0.0.1 ZUB_PORT=$port ZUB_OTA_ENABLED=0 \
    ZUB_BACKUP_AUTO_ENABLED=0 ZUB_STARLINK_ENDPOINT=http://127.0.0.1:1 ZUB_JWT_SECRET=$secret \
    ZUB_INITIAL_ADMIN_PASSWORD=bench-Pass1 taskset -c 0,1 "$server" 2>"$work/server.log" &
  pid=$!
  wait_until_healthy "$port"
  taskset -c 2-7 python3 bench/lockout_floods.py "$flood" "$port" "$secret" "$seconds"
  kill "$pid" && wait "$pid" 2>/dev/null || true
  pid=""
done
