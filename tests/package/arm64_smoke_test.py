#!/usr/bin/env python3
"""The arm64 binary on an emulated CPU (qemu-aarch64-static with the arm64 sysroot's libraries).

  arm64_smoke_test.py SIGNER_KEY COMMAND...

COMMAND runs the server: `qemu-aarch64-static -L SYSROOT build/arm64/brix-server`.

Over a throw-away local tree it answers /api/health, signs the administrator in and has the
password changed, forwards a flight controller's MAVLink heartbeat to a ground station, takes a
backup and stops cleanly on SIGTERM; `--ota-verify-staging` accepts a staging directory that
scripts/sign-update signed with SIGNER_KEY (the key the server was built to trust), and refuses it
once its bundle changed and one whose envelope another key signed. Everything stays on loopback; sudo and systemctl are the test fakes.
"""
import json
import os
import random
import socket
import sqlite3
import subprocess
import sys
import tempfile
import time
import urllib.error
from pathlib import Path

from script_checks import api_call, check, wait_for

SOURCE = Path(__file__).resolve().parents[2]
FAKES = SOURCE / "tests/support/fakes"
NEW_PASSWORD = "Emulated-arm64-2026"


def free_port(kind):
    # Below the kernel's ephemeral range, so no socket bound to port 0 is handed it meanwhile.
    for _ in range(100):
        port = random.randint(20000, 32000)
        with socket.socket(socket.AF_INET, kind) as probe:
            try:
                probe.bind(("127.0.0.1", port))
                return port
            except OSError:
                continue
    raise RuntimeError("no free port")


class Server:
    def __init__(self, emulated, root, log):
        self.port = free_port(socket.SOCK_STREAM)
        data = root / "var/lib/brix"
        (data / "web").mkdir(parents=True)
        self.data = data
        bin_dir = root.parent / "bin"
        bin_dir.mkdir()
        (bin_dir / "sudo").symlink_to(FAKES / "fake-sudo")
        (bin_dir / "systemctl").symlink_to(FAKES / "fake-helper")
        state = root.parent / "fake-state"
        state.mkdir()
        env = {
            "PATH": f"{bin_dir}:/usr/bin:/bin",
            "BRIX_FAKE_STATE": str(state),
            "ZUB_SYSROOT": str(root),
            "ZUB_DATA_DIR": str(data),
            "ZUB_JWT_SECRET": "k" * 40,
            "ZUB_HOST": "127.0.0.1",
            "ZUB_PORT": str(self.port),
            "ZUB_LOG": "info",
            # Nothing reaches past loopback: no update checks, no scheduled backups, no dish,
            # no speed-test service.
            "ZUB_OTA_ENABLED": "0",
            "ZUB_BACKUP_AUTO_ENABLED": "0",
            "ZUB_STARLINK_ENDPOINT": "http://127.0.0.1:1",
            "ZUB_SPEEDTEST_BASE_URL": "http://127.0.0.1:1",
            "ZUB_SPEEDTEST_DNS_HOST": "localhost",
        }
        self.log = log
        self.process = subprocess.Popen(emulated, env=env, stdin=subprocess.DEVNULL, stderr=log.open("wb"))
        self.token = None

    def log_text(self):
        return self.log.read_text(errors="replace")

    def call(self, method, path, body=None, expect=200):
        status, text = api_call(f"http://127.0.0.1:{self.port}{path}", method, body, self.token, 30)
        check(status == expect, f"{method} {path}: {status} {text[:300]!r}, expected {expect}")
        # A refusal's body is the gate's text, not always JSON.
        return json.loads(text) if text and status < 400 else None

    def wait_until_serving(self, deadline_s=120):
        until = time.monotonic() + deadline_s
        while time.monotonic() < until:
            check(self.process.poll() is None, f"the server ended: {self.log_text()[-2000:]}")
            try:
                return self.call("GET", "/api/health")
            except (urllib.error.URLError, ConnectionError):
                time.sleep(0.1)
        check(False, "no answer from /api/health")

    def sign_in(self, password):
        self.token = None
        answer = self.call("POST", "/api/auth/login", {"username": "admin", "password": password})
        self.token = answer["token"]
        return answer



def heartbeat_frame():
    # node-mavlink's flight-controller heartbeat, committed with the codec's golden frames.
    golden = json.loads((SOURCE / "tests/peers/mavlink/golden_frames.json").read_text())
    beat = next(f for f in golden["received"] if f["message"] == "HEARTBEAT" and f["sys"] == 1)
    return bytes.fromhex(beat["frame"])


def signs_in_and_changes_the_password(server):
    initial = (server.data / "initial-admin-password").read_text().strip()
    check(server.sign_in(initial)["must_change_password"], "the first sign-in does not ask for a new password")
    server.call("PUT", "/api/auth/password", {"old_password": initial, "new_password": NEW_PASSWORD})
    # The change ends every older session, the one that made it too.
    server.call("GET", "/api/auth/users", expect=401)
    check(not server.sign_in(NEW_PASSWORD)["must_change_password"], "the new password still has to be changed")
    server.call("GET", "/api/auth/users")


def forwards_the_flight_controllers_heartbeat(server):
    frame = heartbeat_frame()
    link_port = free_port(socket.SOCK_DGRAM)
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as fc, \
            socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as station:
        fc.bind(("127.0.0.1", 0))
        station.bind(("127.0.0.1", 0))
        station.settimeout(0.2)
        # The API refuses loopback endpoints, so the ground station is stored directly; the
        # configuration change below starts the link with the stored endpoints.
        with sqlite3.connect(server.data / "zub.db") as database:
            database.execute("INSERT INTO telemetry_endpoints (id, name, host, port, protocol, enabled) "
                             "VALUES ('station', 'ground station', '127.0.0.1', ?, 'udp', 1)",
                             (station.getsockname()[1],))
        database.close()
        server.call("PUT", "/api/telemetry/config", {
            "enabled": True, "connection_type": "udp", "serial_port": "", "baud_rate": 57600,
            "protocol": "mavlink2", "udp_bind_port": link_port, "udp_peer_host": None, "udp_peer_port": None})

        # The link may still be opening: repeat the heartbeat as a flight controller does.
        def forwarded():
            fc.sendto(frame, ("127.0.0.1", link_port))
            try:
                while True:
                    if station.recv(2048) == frame:
                        return True
            except socket.timeout:
                return False
        wait_for(forwarded, 60, f"the heartbeat never reached the ground station: {server.log_text()[-2000:]}")


def takes_a_backup(server):
    made = server.call("POST", "/api/backup/create", expect=201)
    backup = server.data / "backups" / made["filename"]
    check(backup.read_bytes().startswith(b"SQLite format 3\0"), f"{backup} is not a database")
    listed = server.call("GET", "/api/backup/list")["backups"]
    check(made["filename"] in [b["filename"] for b in listed], f"{made['filename']} is not listed: {listed}")


def verifies_a_signed_staging_directory(emulated, signer_key, work):
    def stage(name, key):
        staging = work / name / "2026-12-17.3"
        staging.mkdir(parents=True)
        bundle = staging / "bundle.tar.xz"
        bundle.write_bytes(b"bundle bytes")
        manifest = subprocess.run([SOURCE / "scripts/sign-update", key, bundle, "2026-12-17.3",
                                   "https://updates.invalid/2026-12-17.3.tar.xz"], capture_output=True, check=True).stdout
        (staging / "manifest.json").write_bytes(manifest)
        return staging

    def verify(staging, expected, what):
        ran = subprocess.run([*emulated, "--ota-verify-staging", str(staging)], capture_output=True, timeout=120)
        check(ran.returncode == expected, f"--ota-verify-staging of {what}: exit {ran.returncode}, expected {expected}: "
              f"{ran.stderr.decode(errors='replace')}")

    signed = stage("signed", signer_key)
    verify(signed, 0, "a staging directory signed by the trusted key")
    (signed / "bundle.tar.xz").write_bytes(b"other bytes")
    verify(signed, 3, "a bundle the manifest does not name")
    # A whole envelope signed by any other key: its digest matches, only the anchor refuses it.
    other_key = work / "other-signer.pem"
    subprocess.run(["openssl", "genpkey", "-algorithm", "ed25519", "-out", other_key], check=True)
    verify(stage("other-signer", other_key), 3, "an envelope signed by another key")


def main():
    signer_key, emulated = sys.argv[1], sys.argv[2:]
    with tempfile.TemporaryDirectory(prefix="brix-arm64-") as work_dir:
        work = Path(work_dir)
        server = Server(emulated, work / "root", work / "server.log")
        try:
            check(server.wait_until_serving()["status"] == "ok", "/api/health is not ok")
            signs_in_and_changes_the_password(server)
            forwards_the_flight_controllers_heartbeat(server)
            takes_a_backup(server)
            server.process.terminate()
            check(server.process.wait(timeout=60) == 0, f"exit {server.process.returncode}: {server.log_text()[-2000:]}")
        finally:
            if server.process.poll() is None:
                server.process.kill()
                server.process.wait()
        verifies_a_signed_staging_directory(emulated, signer_key, work)
    print("arm64 smoke test: 1 passed, 0 failed")


if __name__ == "__main__":
    try:
        main()
    except AssertionError as failed:
        sys.exit(f"arm64 smoke test: {failed}")
