#!/usr/bin/env python3
"""One of two devices flashed from one image, checked from inside it (run as root by
device-checks.service once the system is up, the network being loopback only).

  device_checks.py RESULT_FILE TOKEN_FILE PEER_TOKEN_FILE

The administrator signs in with the image's initial password, changes it and signs in again; the
session works here and is written to TOKEN_FILE. A session of the other device, when
PEER_TOKEN_FILE holds one, is refused here. RESULT_FILE gets "ok" or the first failure, and the
container powers off.
"""
import json
import os
import subprocess
import sys
import traceback
from pathlib import Path

from script_checks import api_call, check, wait_for

BASE = "http://127.0.0.1"
INITIAL_PASSWORD = "Boot-test-initial-2026"
NEW_PASSWORD = "Device-own-2026"


def call(method, path, body=None, token=None):
    return api_call(BASE + path, method, body, token)


def sign_in(password):
    status, body = call("POST", "/api/auth/login", {"username": "admin", "password": password})
    check(status == 200, f"sign-in: {status} {body[:200]}")
    return json.loads(body)["token"]


def serving():
    try:
        return call("GET", "/api/health")[0] == 200
    except OSError:
        return False


def main():
    result_file, token_file, peer_token_file = sys.argv[1:4]
    try:
        wait_for(serving, 120, "the service does not answer /api/health")
        first = sign_in(INITIAL_PASSWORD)
        status, body = call("PUT", "/api/auth/password",
                            {"old_password": INITIAL_PASSWORD, "new_password": NEW_PASSWORD}, first)
        check(status == 200, f"password change: {status} {body[:200]}")
        token = sign_in(NEW_PASSWORD)
        status, body = call("GET", "/api/auth/users", token=token)
        check(status == 200, f"this device's own session: {status} {body[:200]}")
        Path(token_file).write_text(token + "\n")
        peer = Path(peer_token_file)
        if peer.exists():
            status, body = call("GET", "/api/auth/users", token=peer.read_text().strip())
            check(status == 401, f"the other device's session answered {status} {body[:200]}, expected 401")
        Path(result_file).write_text("ok\n")
    except Exception:  # the result file tells the host, whatever went wrong
        Path(result_file).write_text(traceback.format_exc())
    finally:
        os.sync()
        subprocess.run(["systemctl", "--no-block", "poweroff"])


if __name__ == "__main__":
    main()
