#!/usr/bin/env bash
# A crowd of system-information requests with nothing hung: the real binary on 4 CPUs (taskset)
# and 64 trusted-network viewers that each send GET /api/system/info at the same moment, in ten
# rounds. Prints, per round, how the 64 were answered and the time until the last answer, beside
# one lone request's time (one probe run: the 200 ms CPU window and the helpers). Not run by ctest.
#   bench/info_burst.sh [build flavour, default release]
# BRIX_SERVER names another binary, for a before-and-after pair.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
server=${BRIX_SERVER:-$(scripts/build "${1:-release}" | tail -n 1)/brix-server}
scratch_stopped_at_exit

web_page
port=$(free_port)
ZUB_DATA_DIR=$work ZUB_SYSROOT=$work/root ZUB_HOST=127.0.0.1 ZUB_PORT=$port ZUB_ARCH=aarch64 \
  ZUB_OTA_ENABLED=0 ZUB_BACKUP_AUTO_ENABLED=0 ZUB_STARLINK_ENDPOINT=http://127.0.0.1:1 \
  ZUB_JWT_SECRET=$(printf 'b%.0s' {1..40}) ZUB_TRUST_LOCAL_CIDR=127.0.0.0/8 taskset -c 0-3 "$server" 2>"$work/server.log" &
pid=$!
wait_until_healthy "$port"

taskset -c 4-7 python3 - "$port" <<'PY'
import collections, http.client, sys, threading, time
port = int(sys.argv[1])

def get():
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    connection.request("GET", "/api/system/info")
    response = connection.getresponse()
    response.read()
    connection.close()
    return response.status

for round in range(10):
    started = time.monotonic()
    get()
    lone = (time.monotonic() - started) * 1000
    time.sleep(0.3)  # the lone request's pass has ended
    statuses = collections.Counter()
    lock = threading.Lock()
    barrier = threading.Barrier(64)
    def one():
        barrier.wait()
        status = get()
        with lock:
            statuses[status] += 1
    threads = [threading.Thread(target=one) for _ in range(64)]
    for thread in threads:
        thread.start()
    started = time.monotonic()
    for thread in threads:
        thread.join()
    crowd = (time.monotonic() - started) * 1000
    print(f"round {round}: lone {lone:6.1f} ms  64 at once: last answer {crowd:6.1f} ms  statuses {dict(statuses)}")
    time.sleep(0.3)
PY
