#!/usr/bin/env bash
# Memory and descriptors of the real binary under hostile floods on loopback: an endless chunk
# extension, an endless trailer, 100 unauthenticated 4 MiB logo uploads at once, and 1,000
# connections from one address. Prints the server's resident memory and open descriptors idle
# and after each flood, and how the flood was answered. Not run by ctest.
#   bench/floods.sh [build flavour, default release]
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lib.sh
dir=$(scripts/build "${1:-release}" | tail -n 1)
scratch_stopped_at_exit

port=$(free_port)
web_page
ZUB_DATA_DIR=$work ZUB_SYSROOT=$work/root ZUB_HOST=127.0.0.1 ZUB_PORT=$port ZUB_OTA_ENABLED=0 \
  ZUB_BACKUP_AUTO_ENABLED=0 ZUB_INITIAL_ADMIN_PASSWORD=bench-Pass1 ZUB_JWT_SECRET=$(printf 'b%.0s' {1..40}) \
  "$dir/brix-server" 2>/dev/null &
pid=$!
until curl -s -o /dev/null "http://127.0.0.1:$port/index.html"; do sleep 0.01; done

python3 - "$pid" "$port" <<'PY'
import os, socket, sys, threading, time
pid, port = int(sys.argv[1]), int(sys.argv[2])
HOST = b"Host: zub.local\r\n"

def usage():
    rss = next(int(l.split()[1]) for l in open(f"/proc/{pid}/status") if l.startswith("VmRSS:"))
    return rss / 1024, len(os.listdir(f"/proc/{pid}/fd"))

def report(name, answer, peak=None):
    rss, fds = usage()
    extra = f"  peak {peak:7.1f} MiB" if peak is not None else ""
    print(f"{name:34s} RSS {rss:7.1f} MiB  descriptors {fds:5d}{extra}  {answer}")

def status_of(s):
    s.settimeout(10)
    data = b""
    try:
        while b"\r\n" not in data:
            got = s.recv(4096)
            if not got: break
            data += got
    except OSError:
        pass
    return data.split(b" ")[1].decode() if data.startswith(b"HTTP/") else "none"

def endless(start, filler, total=64 << 20):
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(start)
    piece, sent, peak = filler * 65536, 0, 0.0
    try:
        while sent < total:
            s.sendall(piece); sent += len(piece)
            peak = max(peak, usage()[0])
    except OSError:
        pass
    answer = status_of(s)
    s.close()
    return f"answered {answer} after {sent >> 10} KiB accepted by the socket", peak

report("idle", "")
chunked = b"POST /api/auth/login HTTP/1.1\r\n" + HOST + b"Transfer-Encoding: chunked\r\n\r\n"
answer, peak = endless(chunked + b"1;name=", b"x"); report("endless chunk extension", answer, peak)
answer, peak = endless(chunked + b"0\r\nX-Trailer: ", b"y"); report("endless trailer", answer, peak)

body = b"\x89PNG" + b"p" * (4 * 1024 * 1024 - 4)
head = b"POST /api/branding/logo HTTP/1.1\r\n" + HOST + b"Content-Type: image/png\r\nContent-Length: %d\r\n\r\n" % len(body)
answers, peak = [], [0.0]
def upload():
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(head)
    try:
        s.sendall(body)
    except OSError:
        pass
    answers.append(status_of(s)); s.close()
def watch(stop):
    while not stop.is_set():
        peak[0] = max(peak[0], usage()[0]); time.sleep(0.005)
stop = threading.Event(); watcher = threading.Thread(target=watch, args=(stop,)); watcher.start()
uploads = [threading.Thread(target=upload) for _ in range(100)]
for t in uploads: t.start()
for t in uploads: t.join()
stop.set(); watcher.join()
report("100 unauthenticated 4 MiB logos", f"answers {sorted(set(answers))} x{len(answers)}", peak[0])

held, answers = [], {}
for _ in range(1000):
    s = socket.create_connection(("127.0.0.1", port)); held.append(s)
time.sleep(0.5)
_, fds_during = usage()
for s in held:
    s.setblocking(False)
    try:
        data = s.recv(64)
    except BlockingIOError:
        data = b""
    code = data.split(b" ")[1].decode() if data.startswith(b"HTTP/") else "open"
    answers[code] = answers.get(code, 0) + 1
other = socket.socket(); other.bind(("127.0.0.2", 0)); other.connect(("127.0.0.1", port))
other.sendall(b"GET /index.html HTTP/1.1\r\n" + HOST + b"\r\n")
served = status_of(other)
report("1000 connections from 127.0.0.1", f"{answers}, server held {fds_during} descriptors, 127.0.0.2 got {served}")
for s in held: s.close()
other.close()
time.sleep(0.5)
report("after the floods", "")
PY
