# What the benchmark scripts share; sourced, not run.

# A TCP port on 127.0.0.1 that was free a moment ago.
free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Writes DIR/nginx.conf: nginx as the current user from a throw-away configuration with its
# files in DIR, listening on 127.0.0.1:PORT and serving ROOT, with WORKERS worker processes of
# CONNECTIONS connections each, and the extra directives given for the http and server blocks.
#   nginx_conf DIR PORT ROOT WORKERS CONNECTIONS [HTTP_DIRECTIVES] [SERVER_DIRECTIVES]
nginx_conf() {
  local dir=$1 port=$2 root=$3 workers=$4 connections=$5 http_extra=${6:-} server_extra=${7:-}
  mkdir -p "$dir"
  cat > "$dir/nginx.conf" <<CONF
worker_processes $workers;
worker_rlimit_nofile $((connections * 2));
pid $dir/nginx.pid;
error_log $dir/error.log warn;
$( [ "$(id -u)" -eq 0 ] && echo "user root;" )
events { worker_connections $connections; }
http {
  access_log off;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  $http_extra
  server {
    listen 127.0.0.1:$port;
    root $root;
    $server_extra
  }
}
CONF
}

# Makes the scratch directory $work and sets $pid empty; at exit, stops the process whose id the
# script put in $pid and removes $work.
scratch_stopped_at_exit() {
  work=$(mktemp -d)
  pid=""
  trap '[ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
}

# The web interface's one page in DIR/web (DIR: the data directory, $work unless given), so the
# server starts with a web folder to serve.
#   web_page [DIR]
web_page() {
  local dir=${1:-$work}
  mkdir -p "$dir/web"
  echo '<!doctype html><title>Zub</title>' > "$dir/web/index.html"
}

# Returns once the server on 127.0.0.1:PORT answers GET /api/health.
wait_until_healthy() { until curl -s -o /dev/null "http://127.0.0.1:$1/api/health"; do sleep 0.05; done; }
