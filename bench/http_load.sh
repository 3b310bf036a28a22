#!/usr/bin/env bash
# Load benchmark of the HTTP server against nginx on the same machine, in the same run. wrk
# drives keep-alive connections on loopback; each row is measured back to back with its
# yardstick:
#   static files of 1 KiB and 100 KiB at 64 connections, against nginx with sendfile on;
#   the public variant report, against nginx serving the same bytes with the same content type;
#   a small JSON answer behind a session token (one user lookup per request), against the same
#   answer for a trusted peer;
#   the same gated answer while four clients sign in without pause (a bcrypt check each): its
#   p99, beside the gated p99 without sign-ins;
#   the 1 KiB file at 1,000 connections, against nginx at 1,000;
#   an HLS segment behind a stream token, against the gated JSON answer.
# Prints requests per second and p99 latency of each side and their ratios, and fails when any
# answer of either side was not a 2xx (or a connection failed). Not run by ctest.
#   bench/http_load.sh [seconds per run, default 8]
# BRIX_LOAD_SERVER names another build of brix_load_server, for a before-and-after pair.
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
duration=${1:-8}
connections=64
many_connections=1000
threads=4

# wrk and both servers each hold a descriptor per connection.
ulimit -n "$(ulimit -Hn)"

dir=$(scripts/build bench | tail -n 1)
work=$(mktemp -d)
server_pid=""
nginx_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The static files: a small and a large asset of the web interface.
web_page
mkdir -p "$work/web/assets" "$work/web/api" "$work/hls" "$work/nginx"
# (head cuts base64 short, which a pipeline under pipefail would count as a failure)
head -c 1024 < <(head -c 768 /dev/urandom | base64 -w 64) > "$work/web/assets/small.css"
head -c 102400 < <(head -c 76800 /dev/urandom | base64 -w 100) > "$work/web/assets/large.js"
# A small HLS segment, fetched with a stream token.
head -c 4096 /dev/urandom > "$work/hls/seg.ts"

wait_for_port() {
  local port=$1
  for _ in $(seq 1 200); do
    (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && return 0
    sleep 0.05
  done
  echo "port $port never accepted" >&2
  return 1
}

# brix: the server prints its ephemeral port once it listens.
admin_password=bench-Pass1
coproc SERVER { ZUB_OTA_ENABLED=0 ZUB_BACKUP_AUTO_ENABLED=0 ZUB_STARLINK_ENDPOINT=127.0.0.1:9 \
  ZUB_SPEEDTEST_BASE_URL=http://127.0.0.1:9 ZUB_INITIAL_ADMIN_PASSWORD=$admin_password \
  exec "${BRIX_LOAD_SERVER:-$dir/bench/brix_load_server}" "$work"; }
server_pid=$SERVER_PID
read -r brix_port <&"${SERVER[0]}"
read -r session_token <&"${SERVER[0]}"
read -r stream_token <&"${SERVER[0]}"
wait_for_port "$brix_port"
brix="http://127.0.0.1:$brix_port"

# nginx serves the variant report's own bytes, fetched once, with its content type.
curl -sS -o "$work/web/api/variant" "$brix/api/variant"
variant_type=$(curl -sS -o /dev/null -w '%{content_type}' "$brix/api/variant")

# nginx as the current user from a throw-away configuration, on a free loopback port.
nginx_port=$(free_port)
nginx_conf "$work/nginx" "$nginx_port" "$work/web" auto 4096 \
  "include /etc/nginx/mime.types; sendfile on; tcp_nopush on; keepalive_requests 1000000;" \
  "location = /api/variant { types { } default_type \"$variant_type\"; }"
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
wait_for_port "$nginx_port"
nginx="http://127.0.0.1:$nginx_port"

# Runs wrk at the given connection count and prints "<requests per second> <p99 in ms>
# <non-2xx and socket errors>".
measure() {
  local count=$1 url=$2 output
  shift 2
  # A short pass first, so both servers have their connections and caches warm.
  wrk -t"$threads" -c"$count" -d2s "$@" "$url" > /dev/null
  output=$(wrk -t"$threads" -c"$count" -d"${duration}s" --latency "$@" "$url")
  awk '
    function ms(text) {
      if (text ~ /us$/) return substr(text, 1, length(text) - 2) / 1000
      if (text ~ /ms$/) return substr(text, 1, length(text) - 2) + 0
      if (text ~ /s$/) return substr(text, 1, length(text) - 1) * 1000
      return text
    }
    /^Requests\/sec:/ { rps = $2 }
    $1 == "99%" { p99 = ms($2) }
    /Non-2xx/ { errors += $NF }
    /Socket errors/ { for (i = 4; i <= NF; i += 2) errors += $i }
    END { printf "%s %.3f %d\n", rps, p99, errors }' <<<"$output"
}

rows=()
# One row: name, goal, then the measured side and the yardstick as "<rps> <p99> <errors>".
row() {
  rows+=("$1|$2|$3|$4")
}

auth=(-H "Authorization: Bearer $session_token")
small=/assets/small.css
large=/assets/large.js

row "static 1 KiB, $connections conn" "rps >= 1x nginx" \
  "$(measure $connections "$brix$small")" "$(measure $connections "$nginx$small")"
row "static 100 KiB, $connections conn" "rps >= 1x nginx" \
  "$(measure $connections "$brix$large")" "$(measure $connections "$nginx$large")"
row "public JSON /api/variant" "rps >= 1x nginx" \
  "$(measure $connections "$brix/api/variant")" "$(measure $connections "$nginx/api/variant")"
trusted=$(measure $connections "$brix/api/bench/json")
gated=$(measure $connections "$brix/api/bench/json" "${auth[@]}")
row "gated (bearer) vs trusted" "rps >= 0.8x trusted" "$gated" "$trusted"

# Four clients sign in back to back for as long as the gated run below lasts, warm-up included.
cat > "$work/login.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"username":"admin","password":"$admin_password"}'
LUA
wrk -t4 -c4 -d"$((duration + 3))s" -s "$work/login.lua" "$brix/api/auth/login" > "$work/logins.txt" &
login_pid=$!
busy=$(measure $connections "$brix/api/bench/json" "${auth[@]}")
wait "$login_pid"
logins=$(awk '/requests in/ {print $1}' "$work/logins.txt")
login_errors=$(awk '/Non-2xx/ {print $NF}' "$work/logins.txt")
row "gated while 4 sign in" "p99 < 5 ms" "$busy" "$gated"

row "static 1 KiB, $many_connections conn" "p99 <= 1x nginx" \
  "$(measure $many_connections "$brix$small")" "$(measure $many_connections "$nginx$small")"
row "HLS, stream token" "vs gated JSON" "$(measure $connections "$brix/hls/seg.ts?stream_token=$stream_token")" "$gated"

failed=0
printf '%-28s %12s %9s %12s %9s %8s %8s  %s\n' "row" "brix rps" "p99 ms" "yard rps" "p99 ms" "rps x" "p99 x" "goal"
for entry in "${rows[@]}"; do
  IFS='|' read -r name goal measured yardstick <<<"$entry"
  read -r rps p99 errors <<<"$measured"
  read -r yard_rps yard_p99 yard_errors <<<"$yardstick"
  [ "$((errors + yard_errors))" -eq 0 ] || failed=1
  awk -v name="$name" -v goal="$goal" -v rps="$rps" -v p99="$p99" -v yrps="$yard_rps" -v yp99="$yard_p99" \
      -v errors="$errors" -v yerrors="$yard_errors" 'BEGIN {
    note = (errors + yerrors > 0) ? sprintf("  (errors: %d / %d)", errors, yerrors) : ""
    printf "%-28s %12.0f %9.2f %12.0f %9.2f %8.2f %8.2f  %s%s\n", name, rps, p99, yrps, yp99, rps / yrps, p99 / yp99, goal, note
  }'
done
echo "yardsticks: nginx for the static and variant rows, the trusted peer for the gated row, the gated run"
echo "without sign-ins for the sign-in row, the gated JSON answer for the HLS row"
echo "sign-ins during the gated run: ${logins:-0} (non-2xx: ${login_errors:-0})"
if [ "$failed" -ne 0 ] || [ "${login_errors:-0}" -ne 0 ]; then
  echo "FAILED: some answers were not the expected ones (see the errors above)" >&2
  exit 1
fi
