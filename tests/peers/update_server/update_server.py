#!/usr/bin/python3
"""A local update server for the update tests: Python's http.server on 127.0.0.1 at a port the
system picks, serving the files of a directory, with a few misbehaving paths.

usage: update_server.py PORT_FILE ROOT REQUEST_LOG [--tls]
  /status/<code>   answers that status with a short body
  /stall           takes the request and never answers
  /endless         a chunked body that never ends
  /redirect?to=U   302 to U
  anything else    the file of that name below ROOT (404 when there is none)
Every request appends "<path>\\t<User-Agent>" to REQUEST_LOG. The port is written to PORT_FILE
(whole, by a rename) once the server listens. With --tls it speaks HTTPS with a fresh
self-signed certificate, which a client that verifies peers must refuse."""
import http.server
import os
import shutil
import ssl
import subprocess
import sys
import tempfile
import threading
import time
import urllib.parse

PORT_FILE, ROOT, REQUEST_LOG = sys.argv[1:4]
TLS = "--tls" in sys.argv[4:]
log_lock = threading.Lock()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def do_GET(self):
        with log_lock, open(REQUEST_LOG, "a") as log:
            log.write("%s\t%s\n" % (self.path, self.headers.get("User-Agent", "")))
        url = urllib.parse.urlsplit(self.path)
        if url.path.startswith("/status/"):
            body = b"status body\n"
            self.send_response(int(url.path[len("/status/"):]))
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)
        elif url.path == "/stall":
            time.sleep(3600)
        elif url.path == "/endless":
            self.send_response(200)
            self.send_header("Transfer-Encoding", "chunked")
            self.end_headers()
            chunk = b"x" * 65536
            try:
                while True:
                    self.wfile.write(b"%x\r\n%s\r\n" % (len(chunk), chunk))
            except (BrokenPipeError, ConnectionResetError, ssl.SSLError):
                return
        elif url.path == "/redirect":
            target = urllib.parse.parse_qs(url.query)["to"][0]
            self.send_response(302)
            self.send_header("Location", target)
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            self.send_file(os.path.join(ROOT, url.path.lstrip("/")))

    def send_file(self, path):
        if not os.path.isfile(path):
            self.send_response(404)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_response(200)
        self.send_header("Content-Length", str(os.path.getsize(path)))
        self.end_headers()
        with open(path, "rb") as f:
            try:
                shutil.copyfileobj(f, self.wfile, 1 << 16)
            except (BrokenPipeError, ConnectionResetError):
                pass


def main():
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    if TLS:
        keys = tempfile.mkdtemp()
        cert, key = os.path.join(keys, "cert.pem"), os.path.join(keys, "key.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                        "-nodes", "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-days", "1", "-keyout", key, "-out", cert], check=True, capture_output=True)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cert, key)
        server.socket = context.wrap_socket(server.socket, server_side=True)
    with open(PORT_FILE + ".tmp", "w") as out:
        out.write(str(server.server_address[1]))
    os.rename(PORT_FILE + ".tmp", PORT_FILE)
    server.serve_forever()


if __name__ == "__main__":
    main()
