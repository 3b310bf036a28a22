#!/usr/bin/env bash
# Resident memory of the whole server at work, beside the floor relay in the same run: mavbench
# plays a flight controller at 1,000 frames/s (one frame per datagram) and four UDP ground
# stations; the release server forwards through bench/mavbench/brix-hook.sh with the camera
# running a 320x240 test pattern to a loopback port (its preview mirror on another one).
# Midway through each run the process's smaps are read: Rss/Pss, anonymous against file-backed,
# and the mappings grouped (the binary, each shared object, heap, other anonymous). The camera's
# gst-launch child is shown on its own line. Two more samples follow an update check and a dish
# poll (against closed loopback ports), which load the modules those features live in, as a
# device's update thread does at its first poll. Loopback only; fake helpers first on PATH; not
# run by ctest.
#   bench/memory.sh   (MAVBENCH_DIR [../shared/mavbench], DURATION [8] s per run,
#                      BRIX_BUILD_DIR [a release build], ROUTER_RSS_MB [3.9, from mavbench's README])
set -euo pipefail
cd "$(dirname "$0")/.."
mavbench=$(realpath "${MAVBENCH_DIR:-../shared/mavbench}")
duration=${DURATION:-8}
router_mb=${ROUTER_RSS_MB:-3.9}
dir=${BRIX_BUILD_DIR:-$(scripts/build release | tail -n 1)}
export BRIX_SERVER=$(realpath "$dir/brix-server")
work=$(mktemp -d /tmp/brix-memory.XXXXXX)
export MAVBENCH_BIN=$work/bin MAVBENCH_RUNDIR=$work/run
hook=$(pwd)/bench/mavbench/brix-hook.sh
floor_hook=$mavbench/targets/echo-relay.sh
fc_port=${MAVBENCH_FC_PORT:-24550}
eps=${MAVBENCH_EPS:-127.0.0.1:24601,127.0.0.1:24602,127.0.0.1:24603,127.0.0.1:24604}
relay_pid="" relay_hook=""
cleanup() {
  [ -n "$relay_pid" ] && "$relay_hook" stop "$relay_pid" || true
  rm -rf "$work"
}
trap cleanup EXIT

. bench/lib.sh

# Nothing the server runs reaches a device or the network: fakes for the privileged and network
# helpers, loopback for every remote default.
mkdir -p "$work/fakes" "$work/fake-state"
for name in sudo systemctl ip ping vcgencmd tailscale journalctl; do
  ln -s "$(pwd)/tests/support/fakes/fake-helper" "$work/fakes/$name"
done
export PATH=$work/fakes:$PATH BRIX_FAKE_STATE=$work/fake-state
export ZUB_OTA_ENABLED=0 ZUB_BACKUP_AUTO_ENABLED=0 ZUB_STARLINK_ENDPOINT=127.0.0.1:9 \
  ZUB_SPEEDTEST_BASE_URL=http://127.0.0.1:9 ZUB_OTA_BASE_URL=http://127.0.0.1:9 \
  ZUB_CAMERA_WEBRTC_RTP_PORT=$(free_port)
camera_port=$(free_port)

"$mavbench/build.sh" > /dev/null

# The hook's template database, made once by the binary, then given a changed admin password
# (so the camera can be started without the first-login change) and the test-pattern camera.
pid=$("$hook" start | tail -n 1)
"$hook" stop "$pid"
sqlite3 "$MAVBENCH_RUNDIR/brix-template.db" "UPDATE users SET password_changed = 1; \
UPDATE camera_config SET camera_type = 'test', protocol = 'udp', destination_host = '127.0.0.1', \
destination_port = $camera_port, resolution_width = 320, resolution_height = 240, framerate = 30, \
bitrate = 500000, keyframe_interval = 1, hls_enabled = 1, custom_pipeline = NULL WHERE id = 1;"

# Signs in to the server PID runs (sets api and token), then starts the camera.
start_camera() {
  local data port
  data=$(cat "$MAVBENCH_RUNDIR/brix-$1.dir")
  port=$(sed -n 's|.*Listening on http://[^:]*:\([0-9]*\).*|\1|p' "$data/server.log" | head -n 1)
  api=http://127.0.0.1:$port/api
  token=$(curl -sf -H 'Content-Type: application/json' -d '{"username":"admin","password":"bench-Pass1"}' \
    "$api/auth/login" | python3 -c 'import json,sys; print(json.load(sys.stdin)["token"])')
  curl -sf -o /dev/null -X POST -H "Authorization: Bearer $token" "$api/camera/start"
}

# An update check, a dish poll: each fails against its closed port once its module is loaded.
check_update() { curl -s -o /dev/null -X POST -H "Authorization: Bearer $token" "$api/ota/check-now"; }
poll_dish() { curl -s -o /dev/null -H "Authorization: Bearer $token" "$api/network/starlink/status?refresh=true"; }

# Prints one line of totals and, with a label, the mapping groups of PID (KiB).
smaps_report() {
  python3 - "$@" <<'PY'
import os, sys
pid, label, groups = sys.argv[1], sys.argv[2], int(sys.argv[3])
def rollup(p):
    out = {}
    for line in open(f"/proc/{p}/smaps_rollup"):
        parts = line.split()
        if len(parts) == 3 and parts[2] == "kB":
            out[parts[0].rstrip(":")] = int(parts[1])
    return out
r = rollup(pid)
threads = len(os.listdir(f"/proc/{pid}/task"))
anon = r["Anonymous"]
print(f"{label:<28} Rss {r['Rss']/1024:6.1f} MB  Pss {r['Pss']/1024:6.1f} MB  anonymous {anon/1024:5.1f} MB  "
      f"file {(r['Rss']-anon)/1024:5.1f} MB  threads {threads}")
if not groups:
    sys.exit()
exe = os.path.realpath(f"/proc/{pid}/exe")
sizes, name = {}, None
for line in open(f"/proc/{pid}/smaps"):
    head = line.split()
    if "-" in head[0] and len(head) >= 5 and not head[0].endswith(":"):
        path = head[5] if len(head) > 5 else ""
        if path == exe: name = "the binary"
        elif path.startswith("/"): name = os.path.basename(path).split(".so")[0] + (".so" if ".so" in path else "")
        elif path in ("[heap]", "[stack]"): name = path
        else: name = "other anonymous (thread stacks, arenas)" if not path else path
    elif head[0] == "Rss:":
        sizes[name] = sizes.get(name, 0) + int(head[1])
shown = sorted(sizes.items(), key=lambda kv: -kv[1])
rest = shown[groups:]
for n, kb in shown[:groups]:
    print(f"    {n:<44} {kb:7d} KiB")
print(f"    {'the other ' + str(len(rest)) + ' groups':<44} {sum(kb for _, kb in rest):7d} KiB")
PY
}

# Runs the driver against the relay HOOK starts and samples it halfway; sets rss_kb.
measure() {
  local name=$1 target=$2 groups=$3
  relay_hook=$target
  relay_pid=$("$target" start | tail -n 1)
  [ "$name" = "brix-server" ] && start_camera "$relay_pid"
  taskset -c "${DRIVER_CPUS:-4-7}" "$MAVBENCH_BIN/mavbench" --relay "127.0.0.1:$fc_port" --eps "$eps" \
    --rate 1000 --fpd 1 --duration "$duration" --pid "$relay_pid" --label "$name" > "$work/$name.driver" 2>&1 &
  local driver=$!
  sleep $((duration / 2 + 1))
  rss_kb=$(awk '/^Rss:/ {print $2}' "/proc/$relay_pid/smaps_rollup")
  report+=("$(smaps_report "$relay_pid" "$name" "$groups")")
  local child
  for child in $(cat /proc/"$relay_pid"/task/*/children 2>/dev/null); do
    report+=("$(smaps_report "$child" "  its child $(cat "/proc/$child/comm")" 0)")
  done
  if [ "$name" = "brix-server" ]; then
    check_update
    report+=("$(smaps_report "$relay_pid" "  after an update check" 0)")
    poll_dish
    report+=("$(smaps_report "$relay_pid" "  and a dish poll" 0)")
  fi
  wait "$driver" || true
  # The run counts only if frames went through: the driver's forward line says how many.
  local forwarded
  forwarded=$(grep -o 'FC->EP x[0-9]*: rx [0-9]* dgrams [0-9]* frames; loss [0-9.]*%' "$work/$name.driver") ||
    { cat "$work/$name.driver" >&2; forwarded="no forwarding figure"; }
  report+=("  $name forwarded: ${forwarded#FC->EP }")
  "$target" stop "$relay_pid"
  relay_pid=""
}

report=()
measure floor "$floor_hook" 0
floor_kb=$rss_kb
measure brix-server "$hook" 12
brix_kb=$rss_kb

echo "RSS while forwarding 1,000 frames/s (1 frame per datagram); camera on a test pattern for brix"
printf '%s\n' "${report[@]}"
awk -v b="$brix_kb" -v f="$floor_kb" -v r="$router_mb" 'BEGIN {
  printf "brix-server %.1f MB = %.1fx the floor relay (%.1f MB), %.1fx the router (%.1f MB, mavbench README); goal <= 8 MB\n",
    b / 1024, b / f, f / 1024, b / 1024 / r, r
}'
