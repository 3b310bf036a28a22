#!/usr/bin/env bash
# Load benchmark of the HTTP server against nginx on the same machine, in the same run.
# wrk drives 64 keep-alive connections on loopback at: a static file of the web directory
# served by brix, a small JSON answer from brix (from a trusted peer: no database lookup), the
# public variant report (the same shape of answer with one settings query), the small JSON
# answer behind a session token (one user lookup per request), the same while four clients sign
# in without pause (a bcrypt check each), an HLS segment behind a stream token (one user lookup
# per request), and the same static file served by nginx.
# Prints requests per second and p99 latency of each, and the ratios. Not run by ctest.
#   bench/http_load.sh [seconds per run, default 10]
set -euo pipefail
cd "$(dirname "$0")/.."
duration=${1:-10}
connections=64
threads=4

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

# The static file: a typical small stylesheet of the web interface.
mkdir -p "$work/web/assets" "$work/hls" "$work/nginx"
echo '<!doctype html><title>Zub</title>' > "$work/web/index.html"
head -c 8192 /dev/urandom | base64 -w 100 > "$work/web/assets/app.css"
file_path=/assets/app.css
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
coproc SERVER { ZUB_INITIAL_ADMIN_PASSWORD=$admin_password exec "$dir/bench/brix_load_server" "$work"; }
server_pid=$SERVER_PID
read -r brix_port <&"${SERVER[0]}"
read -r session_token <&"${SERVER[0]}"
read -r stream_token <&"${SERVER[0]}"
wait_for_port "$brix_port"

# nginx as the current user from a throw-away configuration, on a free loopback port.
nginx_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat > "$work/nginx/nginx.conf" <<CONF
worker_processes auto;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events { worker_connections 1024; }
http {
  include /etc/nginx/mime.types;
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/web;
  }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
wait_for_port "$nginx_port"

# Runs wrk and prints "<requests per second> <p99 latency>".
measure() {
  local url=$1 output
  shift
  # A short pass first, so both servers have their connections and caches warm.
  wrk -t"$threads" -c"$connections" -d2s "$@" "$url" > /dev/null
  output=$(wrk -t"$threads" -c"$connections" -d"${duration}s" --latency "$@" "$url")
  local rps p99
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$output")
  p99=$(awk '$1 == "99%" {print $2}' <<<"$output")
  echo "$rps $p99"
}

read -r brix_file_rps brix_file_p99 < <(measure "http://127.0.0.1:$brix_port$file_path")
read -r brix_json_rps brix_json_p99 < <(measure "http://127.0.0.1:$brix_port/api/bench/json")
read -r brix_session_rps brix_session_p99 < <(measure "http://127.0.0.1:$brix_port/api/bench/json" \
  -H "Authorization: Bearer $session_token")
read -r brix_variant_rps brix_variant_p99 < <(measure "http://127.0.0.1:$brix_port/api/variant")
# Four clients sign in back to back for as long as the gated run below lasts, warm-up included.
cat > "$work/login.lua" <<LUA
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/json"
wrk.body = '{"username":"admin","password":"$admin_password"}'
LUA
wrk -t4 -c4 -d"$((duration + 3))s" -s "$work/login.lua" "http://127.0.0.1:$brix_port/api/auth/login" \
  > "$work/logins.txt" &
login_pid=$!
read -r brix_busy_rps brix_busy_p99 < <(measure "http://127.0.0.1:$brix_port/api/bench/json" \
  -H "Authorization: Bearer $session_token")
wait "$login_pid"
logins=$(awk '/requests in/ {print $1}' "$work/logins.txt")
login_errors=$(awk '/Non-2xx/ {print $NF}' "$work/logins.txt")
read -r brix_stream_rps brix_stream_p99 < <(measure "http://127.0.0.1:$brix_port/hls/seg.ts?stream_token=$stream_token")
read -r nginx_file_rps nginx_file_p99 < <(measure "http://127.0.0.1:$nginx_port$file_path")

printf '%-22s %14s %10s\n' "run ($connections connections)" "requests/s" "p99"
printf '%-22s %14s %10s\n' "brix static file" "$brix_file_rps" "$brix_file_p99"
printf '%-22s %14s %10s\n' "brix JSON answer" "$brix_json_rps" "$brix_json_p99"
printf '%-22s %14s %10s\n' "brix variant (query)" "$brix_variant_rps" "$brix_variant_p99"
printf '%-22s %14s %10s\n' "brix JSON, session" "$brix_session_rps" "$brix_session_p99"
printf '%-22s %14s %10s\n' "  while 4 sign in" "$brix_busy_rps" "$brix_busy_p99"
printf '%-22s %14s %10s\n' "brix HLS, stream token" "$brix_stream_rps" "$brix_stream_p99"
printf '%-22s %14s %10s\n' "nginx static file" "$nginx_file_rps" "$nginx_file_p99"
echo "sign-ins during the gated run: ${logins:-0} (non-2xx: ${login_errors:-0})"
awk -v bf="$brix_file_rps" -v bj="$brix_json_rps" -v nf="$nginx_file_rps" -v bv="$brix_variant_rps" \
    -v bs="$brix_session_rps" 'BEGIN {
  printf "nginx/brix static file: %.2fx (target: at most 2x)\n", nf / bf
  printf "brix JSON / nginx static file: %.2fx (target: at least 1x)\n", bj / nf
  printf "public JSON with a query / without: %.2fx\n", bv / bj
  printf "gated JSON / same for a trusted peer: %.2fx (target: at least 0.5x)\n", bs / bj
}'
echo "gated JSON p99 while 4 sign in: $brix_busy_p99 (target: under 20 ms)"
