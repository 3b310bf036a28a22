#!/usr/bin/env bash
# The API while helpers hang: the real binary on 4 CPUs (taskset, so a blocking pool of 16) with a
# `vcgencmd`, a `systemctl` and an `rpicam-hello` first on PATH that never answer (each run ends
# at its limit), and trusted-network viewers: 32 each polling GET /api/system/alerts,
# /api/system/info, /api/vpn/status and /api/camera/info (each asking again 100 ms after its
# answer), and 24 looping POST /api/camera/video-probe clients. Meanwhile an administrator's
# GET /api/auth/users and the public GET /api/health are each asked every 50 ms; prints their
# latency percentiles, and how the pollers were answered. The clients run on the other CPUs.
# Not run by ctest.
#   bench/hung_helper_load.sh [seconds, default 30] [build flavour, default release]
# BRIX_SERVER names another binary, for a before-and-after pair.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
seconds=${1:-30}
server=${BRIX_SERVER:-$(scripts/build "${2:-release}" | tail -n 1)/brix-server}
scratch_stopped_at_exit

mkdir -p "$work/bin"
web_page
for helper in vcgencmd systemctl rpicam-hello; do
  printf '#!/bin/sh\nexec sleep 3600\n' > "$work/bin/$helper"
  chmod +x "$work/bin/$helper"
done
secret=$(printf 'h%.0s' {1..40})
port=$(free_port)
PATH=$work/bin:$PATH ZUB_DATA_DIR=$work ZUB_SYSROOT=$work/root ZUB_HOST=127.0.0.1 ZUB_PORT=$port ZUB_ARCH=aarch64 \
  ZUB_OTA_ENABLED=0 ZUB_BACKUP_AUTO_ENABLED=0 ZUB_STARLINK_ENDPOINT=http://127.0.0.1:1 ZUB_JWT_SECRET=$secret \
  ZUB_TRUST_LOCAL_CIDR=127.0.0.0/8 taskset -c 0-3 "$server" 2>"$work/server.log" &
pid=$!
wait_until_healthy "$port"

taskset -c 4-7 python3 - "$port" "$secret" "$seconds" <<'PY'
import collections, http.client, sys, threading, time
sys.path.insert(0, "bench")
from admin_token import admin_token
port, secret, seconds = int(sys.argv[1]), sys.argv[2].encode(), float(sys.argv[3])

def call(method, path, headers):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=120)
    started = time.monotonic()
    connection.request(method, path, headers=headers)
    response = connection.getresponse()
    response.read()
    connection.close()
    return response.status, (time.monotonic() - started) * 1000

end = time.monotonic() + seconds
lock = threading.Lock()
answers = collections.Counter()

def poller(method, path, pause):
    while time.monotonic() < end:
        status, _ = call(method, path, {})
        with lock:
            answers[(path, status)] += 1
        time.sleep(pause)

def measured(path, headers, into):
    while time.monotonic() < end:
        status, ms = call("GET", path, headers)
        into.append((status, ms))
        time.sleep(0.05)

gets = ["/api/system/alerts", "/api/system/info", "/api/vpn/status", "/api/camera/info"]
pollers = [threading.Thread(target=poller, args=("GET", path, 0.1)) for path in gets * 32]
pollers += [threading.Thread(target=poller, args=("POST", "/api/camera/video-probe", 0)) for _ in range(24)]
for thread in pollers:
    thread.start()
time.sleep(1)  # the helpers hang and the pollers pile up
figures = {"/api/auth/users": [], "/api/health": []}
auth = {"Authorization": "Bearer " + admin_token(secret)}
watchers = [threading.Thread(target=measured, args=("/api/auth/users", auth, figures["/api/auth/users"])),
            threading.Thread(target=measured, args=("/api/health", {}, figures["/api/health"]))]
for thread in watchers:
    thread.start()
for thread in watchers + pollers:
    thread.join()

def percentile(values, q):
    values = sorted(values)
    return values[min(len(values) - 1, int(q * len(values)))] if values else float("nan")

for path, runs in figures.items():
    ms = [m for _, m in runs]
    statuses = dict(collections.Counter(s for s, _ in runs))
    print(f"{path:18s} calls {len(ms):4d}  p50 {percentile(ms, .5):8.1f} ms  p99 {percentile(ms, .99):8.1f} ms  "
          f"max {max(ms, default=float('nan')):8.1f} ms  statuses {statuses}")
for (path, status), count in sorted(answers.items()):
    print(f"pollers {path:24s} {status}: {count}")
PY
