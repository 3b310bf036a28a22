#!/usr/bin/env python3
"""The package on a booted Debian root, checked from inside it (run as root by boot-checks.service
once the system is up, the container's network being loopback only).

  boot_checks.py RESULT_FILE UPDATE_DIR NEW_VERSION PUBLIC_KEY_FILE

The service runs on port 80 without the no-new-privileges flag; a zub-ssh-keys written from the
guide lists and adds a key through the API, so the real sudo ran it as root; a hung root helper's
whole tree is gone once its route answered; an update served from UPDATE_DIR on loopback is
applied by the packaged apply unit, the service comes back on it and a second check applies
nothing; a removal keeps the database and a purge removes it. RESULT_FILE gets "ok" or the first
failure, and the container powers off.
"""
import json
import os
import subprocess
import sys
import time
import traceback
from pathlib import Path

from script_checks import api_call, check, wait_for

BASE = "http://127.0.0.1"
INITIAL_PASSWORD = "Boot-test-initial-2026"
NEW_PASSWORD = "Boot-test-changed-2026"
HANG_MARKER = Path("/run/zub-ssh-keys-hang")
HUNG_TREE = ("sleep 1001", "sleep 1002", "sleep 1003", "sleep 1004")



def run(*command):
    return subprocess.run(command, capture_output=True, text=True).stdout.strip()


class Api:
    token = None

    def call(self, method, path, body=None, timeout=60):
        status, text = api_call(BASE + path, method, body, self.token, timeout)
        # A refusal's body is the gate's text, not always JSON.
        return status, json.loads(text or b"null") if status < 400 else text.decode(errors="replace")

    def ok(self, method, path, body=None, expect=200, timeout=60):
        status, answer = self.call(method, path, body, timeout)
        check(status == expect, f"{method} {path}: {status} {str(answer)[:300]}, expected {expect}")
        return answer

    def sign_in(self, password):
        self.token = None
        self.token = self.ok("POST", "/api/auth/login", {"username": "admin", "password": password})["token"]


def main_pid():
    return int(run("systemctl", "show", "-p", "MainPID", "--value", "brix.service") or 0)


def serving(api):
    try:
        return api.call("GET", "/api/health", timeout=5)[0] == 200
    except OSError:
        return False


def the_service_runs_on_port_80_with_sudo_allowed(api):
    wait_for(lambda: serving(api), 90, f"no answer on port 80: {run('systemctl', 'status', 'brix.service')}")
    status = Path(f"/proc/{main_pid()}/status").read_text()
    check("NoNewPrivs:\t0" in status, f"the server runs with no-new-privileges: {status}")
    cgroup = Path(f"/proc/{main_pid()}/cgroup").read_text()
    check(cgroup.strip().endswith("/brix.service/server"), f"the server is not in its cgroup leaf: {cgroup}")


def a_guide_written_helper_runs_through_sudo(api, key):
    api.sign_in(INITIAL_PASSWORD)
    api.ok("PUT", "/api/auth/password", {"old_password": INITIAL_PASSWORD, "new_password": NEW_PASSWORD})
    api.sign_in(NEW_PASSWORD)
    fingerprint = api.ok("POST", "/api/system/ssh-keys", {"key": key})["fingerprint"]
    check(fingerprint.startswith("SHA256:"), f"add answered {fingerprint!r}")
    keys = api.ok("GET", "/api/system/ssh-keys")["keys"]
    check([k["fingerprint"] for k in keys] == [fingerprint], f"the list is {keys}")
    check(key in Path("/home/zub/.ssh/authorized_keys").read_text(), "the key is not in zub's authorized_keys")


def hung_tree():
    found = []
    for proc in Path("/proc").iterdir():
        try:
            line = (proc / "cmdline").read_bytes().replace(b"\0", b" ").decode().strip()
        except (OSError, ValueError):
            continue
        if line in HUNG_TREE or line.endswith("sleep 1003'"):
            found.append(f"{proc.name}: {line}")
    return found


def a_hung_helpers_whole_tree_ends_at_its_limit(api):
    HANG_MARKER.touch()
    try:
        started = time.monotonic()
        status, answer = api.call("GET", "/api/system/ssh-keys", timeout=120)
        check(status == 503, f"a hung list answered {status} {answer}")
        check(time.monotonic() - started >= 30, "the list answered before its limit")
        wait_for(lambda: not hung_tree(), 3, f"the hung helper left {hung_tree()}")
    finally:
        HANG_MARKER.unlink()


def apply_journal():
    return run("journalctl", "-u", "zub-ota-apply.service", "--no-pager", "--output=cat")


def an_update_is_applied_once(api, update_dir, new_version):
    server = subprocess.Popen([sys.executable, "-m", "http.server", "8765", "--bind", "127.0.0.1", "-d", update_dir],
                              stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    try:
        time.sleep(1)
        before = main_pid()
        try:
            api.call("POST", "/api/ota/check-now", timeout=600)
        except OSError:
            pass  # the restart may cut the answer
        wait_for(lambda: main_pid() not in (0, before) and serving(api), 120,
                 f"the service did not come back: {apply_journal()} {run('journalctl', '-u', 'brix.service', '-n', '30')}")
        check(f"zub-ota-apply: applied {new_version}" in apply_journal(), f"the apply unit said: {apply_journal()}")
        check(Path("/etc/zub/version").read_text().strip() == new_version, "/etc/zub/version names another version")
        check(Path("/usr/local/bin/brix-server.previous").exists(), "the previous binary was not kept")
        check(api.ok("GET", "/api/version")["build"] == new_version, "/api/version names another build")
        check(api.ok("GET", "/api/ota/status")["current_version"] == new_version, "the update status disagrees")

        api.sign_in(NEW_PASSWORD)
        after, applies = main_pid(), apply_journal().count("zub-ota-apply: applied")
        api.ok("POST", "/api/ota/check-now", timeout=600)
        status = api.ok("GET", "/api/ota/status")
        check(status["last_poll_ok"] and not status["upgrade_available"], f"the second poll saw {status}")
        time.sleep(3)
        check(main_pid() == after, "the second poll restarted the service")
        check(apply_journal().count("zub-ota-apply: applied") == applies, "the second poll applied again")
    finally:
        server.terminate()


def remove_keeps_the_database_and_purge_deletes_it():
    subprocess.run(["dpkg", "-r", "brix-server"], check=True, capture_output=True)
    check(Path("/var/lib/brix/zub.db").exists(), "a removal deleted the database")
    check(run("systemctl", "is-active", "brix.service") != "active", "the removed service still runs")
    subprocess.run(["dpkg", "-P", "brix-server"], check=True, capture_output=True)
    check(not Path("/var/lib/brix").exists(), "a purge kept /var/lib/brix")


def main():
    result_file, update_dir, new_version, key_file = sys.argv[1:5]
    api = Api()
    key = Path(key_file).read_text().strip()
    steps = [
        lambda: the_service_runs_on_port_80_with_sudo_allowed(api),
        lambda: a_guide_written_helper_runs_through_sudo(api, key),
        lambda: a_hung_helpers_whole_tree_ends_at_its_limit(api),
        lambda: an_update_is_applied_once(api, update_dir, new_version),
        remove_keeps_the_database_and_purge_deletes_it,
    ]
    names = ["port 80 without no-new-privileges", "a helper through sudo", "a hung helper's tree",
             "an update applied once", "remove and purge"]
    try:
        for name, step in zip(names, steps):
            started = time.monotonic()
            step()
            print(f"boot check passed: {name} ({time.monotonic() - started:.1f} s)", flush=True)
        Path(result_file).write_text("ok\n")
    except Exception:  # the result file tells the host, whatever went wrong
        Path(result_file).write_text(traceback.format_exc())
    finally:
        os.sync()
        subprocess.run(["systemctl", "--no-block", "poweroff"])


if __name__ == "__main__":
    main()
