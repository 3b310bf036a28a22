#!/bin/sh
# mavbench target hook for brix-server (see ../shared/mavbench/README.md): `start` runs the
# release binary on a fresh data directory whose stored configuration has the UDP link on the
# flight controller's port enabled (the boot auto-start opens it) and one UDP endpoint row per
# ground station, then prints the PID once the link is up and the GStreamer registry warm-up
# has ended (so it never competes with the measured forwarding); `stop PID` ends it. The endpoint
# rows are written straight into the database: the API refuses loopback hosts, and a stored
# address is used as stored. Loopback only.
#   BRIX_SERVER [build/release/brix-server]  and mavbench's MAVBENCH_* variables
set -e
FC_PORT=${MAVBENCH_FC_PORT:-24550}
EPS=${MAVBENCH_EPS:-127.0.0.1:24601,127.0.0.1:24602,127.0.0.1:24603,127.0.0.1:24604}
CPUS=${MAVBENCH_RELAY_CPUS:-2}
RUNDIR=${MAVBENCH_RUNDIR:-/tmp/mavbench-run}
BIN=${BRIX_SERVER:-$(dirname "$0")/../../build/release/brix-server}

. "$(dirname "$0")/../lib.sh"

# Runs the server on DATA until PATTERN shows in its log (or it gives up after 20 s).
serve() {
    data=$1 pattern=$2 pin=$3
    ZUB_DATA_DIR=$data ZUB_SYSROOT=$data/root ZUB_HOST=127.0.0.1 ZUB_PORT=$(free_port) ZUB_LOG=info \
        ZUB_OTA_ENABLED=0 ZUB_BACKUP_AUTO_ENABLED=0 ZUB_INITIAL_ADMIN_PASSWORD=bench-Pass1 \
        ZUB_JWT_SECRET=bench-secret-0123456789abcdef0123456789 \
        taskset -c "$pin" "$BIN" > "$data/server.log" 2>&1 &
    PID=$!
    for _ in $(seq 1 200); do
        grep -q "$pattern" "$data/server.log" 2>/dev/null && return 0
        kill -0 "$PID" 2>/dev/null || break
        sleep 0.1
    done
    cat "$data/server.log" >&2
    return 1
}

case "$1" in
start)
    mkdir -p "$RUNDIR"
    template=$RUNDIR/brix-template.db
    if [ ! -f "$template" ]; then
        # A migrated database, made once by the binary itself.
        seed=$(mktemp -d "$RUNDIR/brix-seed.XXXXXX")
        mkdir -p "$seed/web" && echo ok > "$seed/web/index.html"
        serve "$seed" "Listening on" "$CPUS"
        kill "$PID" && while kill -0 "$PID" 2>/dev/null; do sleep 0.05; done
        cp "$seed/zub.db" "$template"
        rm -rf "$seed"
    fi
    data=$(mktemp -d "$RUNDIR/brix.XXXXXX")
    mkdir -p "$data/web" && echo ok > "$data/web/index.html"
    cp "$template" "$data/zub.db"
    sql="UPDATE telemetry_config SET enabled = 1, connection_type = 'udp', udp_bind_port = $FC_PORT, \
udp_peer_host = NULL, udp_peer_port = NULL WHERE id = 1;"
    n=0
    for ep in $(echo "$EPS" | tr ',' ' '); do
        n=$((n + 1))
        sql="$sql INSERT INTO telemetry_endpoints (id, name, host, port, protocol) \
VALUES ('bench-$n', 'station $n', '${ep%:*}', ${ep##*:}, 'udp');"
    done
    sqlite3 "$data/zub.db" "$sql"
    serve "$data" "Starting telemetry on udp://0.0.0.0:$FC_PORT" "$CPUS"
    # The camera's GStreamer registry warm-up (gst-inspect-1.0) runs beside the link at every
    # start; the measurement begins once it has written the registry and ended (60 s at most).
    for _ in $(seq 1 600); do
        [ -f "$data/root/run/zub/gstreamer/registry.bin" ] && ! pgrep -P "$PID" -x gst-inspect-1.0 > /dev/null && break
        sleep 0.1
    done
    echo "$data" > "$RUNDIR/brix-$PID.dir"
    echo "$PID"
    ;;
stop)
    PID=$2
    [ -n "$PID" ] || { echo "stop needs a PID" >&2; exit 2; }
    if kill "$PID" 2>/dev/null; then
        for _ in $(seq 1 15); do kill -0 "$PID" 2>/dev/null || break; sleep 0.2; done
        kill -9 "$PID" 2>/dev/null || true
    fi
    if [ -f "$RUNDIR/brix-$PID.dir" ]; then
        rm -rf "$(cat "$RUNDIR/brix-$PID.dir")" "$RUNDIR/brix-$PID.dir"
    fi
    ;;
*) echo "usage: $0 start | stop PID" >&2; exit 2 ;;
esac
