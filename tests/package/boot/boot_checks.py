#!/usr/bin/env python3
"""The package on a booted Debian root, checked from inside it (run as root by boot-checks.service
once the system is up, the container's network being loopback only).

  boot_checks.py RESULT_FILE UPDATE_DIR NEW_VERSION PUBLIC_KEY_FILE

The service runs on port 80 without the no-new-privileges flag, and at every boot it is ready
within 10 s while the network never comes online; a zub-ssh-keys written from the guide lists and
adds a key through the API, so the real sudo ran it as root; a hung root helper's whole tree is
gone once its route answered. Updates are served from UPDATE_DIR on loopback
(manifest-<version>.json, <version>.tar.xz; the one offered is copied to manifest.json): NEW_VERSION
is applied by the packaged apply unit, served with its web interface, confirmed after a minute,
and a second check applies nothing; broken releases, each offered with the start-limit window
emptied as in the field, are each rolled back within their bound, with the reason in the outcome
and the status, and one that is ready and feeds the watchdog but never serves is never
confirmed; one with a foreign module is refused by its self-check and downloaded once; hostile
staging files are refused with nothing read out; applies cut at several points leave a whole
release serving; four good updates in a row are each out of service only for their restart; a
bundle the server's unpack refuses is fetched once; with the data directory on a file system of
its own, a start on it full serves, and an update offered while it is full is applied once space
is back; a release whose migration adds a column and renames one crashes in its trial, and the
confirmed release gets the database back, reads its link settings and starts the link; the power
goes (the host kills the container when the checks ask it to, and they go on at the next boot)
while a trial copies a database at its retention bound and again while the rollback gives it back,
and each time one whole database is left and the failed release never runs again; a release on
trial through three resets is rolled back at the boot after the third; a removal keeps the
database and a purge leaves nothing of the package's. Then the previous round's package is
installed (/root/boot/previous.deb) and applies and confirms this release as an update, the
upgrade to this package (/root/boot/brix.deb) runs its own release and the device boots, and this
package confirms the previous round's release and rolls a broken one back to it. RESULT_FILE gets
"ok" or the first failure, and the container powers off.
"""
import json
import os
import shutil
import sqlite3
import subprocess
import sys
import threading
import time
import traceback
from contextlib import closing
from pathlib import Path

from script_checks import api_call, check, wait_for

BASE = "http://127.0.0.1"
INITIAL_PASSWORD = "Boot-test-initial-2026"
NEW_PASSWORD = "Boot-test-changed-2026"
HANG_MARKER = Path("/run/zub-ssh-keys-hang")
HUNG_TREE = ("sleep 1001", "sleep 1002", "sleep 1003", "sleep 1004")
STATE = Path("/var/lib/zub-ota-apply")
# What the update status said after each rollback or refusal (what it must name, the answer), and
# how often each refused bundle was fetched; held to account once every case has run.
STATUS_SEEN = {}
DOWNLOADS = {}
MODULES = ("brix-preview.so", "brix-dish.so", "brix-ota.so", "libbrix-dish-proto.so")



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


def apply_journal(unit="zub-ota-apply.service"):
    return run("journalctl", "-u", unit, "--no-pager", "--output=cat")


def state_file(name):
    return json.loads(Path(STATE, name).read_text())


def page(url=BASE + "/"):
    """The body of a GET, or nothing when the server is not answering."""
    try:
        status, body = api_call(url, "GET", timeout=5)
        return body.decode(errors="replace") if status == 200 else ""
    except OSError:
        return None


def version_file():
    try:
        return Path("/etc/zub/version").read_text().strip()
    except OSError:
        return ""


def running_version(api):
    try:
        status, answer = api.call("GET", "/api/version", timeout=5)
        return answer["build"] if status == 200 else ""
    except (OSError, ValueError):
        return ""


class UpdateServer:
    """The update server on loopback: serves UPDATE_DIR, offers one release's manifest at a time,
    and counts the bundle downloads."""

    def __init__(self, update_dir):
        self.dir = Path(update_dir)
        self.log = open("/run/update-server.log", "w")
        self.process = subprocess.Popen(
            [sys.executable, "-m", "http.server", "8765", "--bind", "127.0.0.1", "-d", update_dir],
            stdout=self.log, stderr=subprocess.STDOUT)
        wait_for(lambda: page("http://127.0.0.1:8765/manifest.json") is not None, 10, "no update server")

    def offer(self, version):
        shutil.copy(self.dir / f"manifest-{version}.json", self.dir / "manifest.json")

    def downloads(self, version):
        return Path("/run/update-server.log").read_text().count(f"GET /{version}.tar.xz")

    def stop(self):
        self.process.terminate()
        self.log.close()


def check_now(api):
    """The poll an operator asks for; the restart after an apply may cut its answer."""
    try:
        api.call("POST", "/api/ota/check-now", timeout=600)
    except OSError:
        pass
    return time.monotonic()


def serves(api, version):
    return serving(api) and running_version(api) == version and version_file() == version


def restarted_into(api, version, before):
    """The server was started again (its main process is not BEFORE) and serves VERSION: the
    running server reads the version file at each request, so it names the new version before its
    restart."""
    return main_pid() not in (0, before) and serves(api, version)


def on_trial():
    return os.readlink(STATE / "current") != os.readlink(STATE / "confirmed")


def an_update_is_applied_and_confirmed(api, updates, new_version):
    before = main_pid()
    updates.offer(new_version)
    check_now(api)
    wait_for(lambda: main_pid() not in (0, before) and serves(api, new_version), 120,
             f"the service did not come back: {apply_journal()} {run('journalctl', '-u', 'brix.service', '-n', '30')}")
    check(f"zub-ota-apply: applied {new_version}" in apply_journal(), f"the apply unit said: {apply_journal()}")
    check(Path(f"/var/lib/zub-ota-apply/releases/{new_version}/brix-server").exists(), "the release is not in its directory")
    check(on_trial(), "the new release was confirmed before it proved itself")
    check(state_file("outcome.json")["result"] == "applied", f"outcome: {state_file('outcome.json')}")
    check(page() == f"page of {new_version}\n", f"the update's web interface is not served: {page()!r}")
    api.sign_in(NEW_PASSWORD)
    check(api.ok("GET", "/api/ota/status")["current_version"] == new_version, "the update status disagrees")
    # A minute after readiness the release is confirmed; nothing is left of the staging.
    wait_for(lambda: not on_trial(), 120, f"not confirmed: {apply_journal('zub-ota-confirm.service')}")
    # The line follows the switch of the link, and the journal takes it a moment later.
    wait_for(lambda: f"zub-ota-apply: {new_version} confirmed" in apply_journal("zub-ota-confirm.service"), 10,
             "no confirmation line")
    check(not any(Path("/var/lib/brix/updates/staging").iterdir()), "the staging directory kept files")

    after, applies = main_pid(), apply_journal().count("zub-ota-apply: applied")
    api.ok("POST", "/api/ota/check-now", timeout=600)
    status = api.ok("GET", "/api/ota/status")
    check(status["last_poll_ok"] and not status["upgrade_available"], f"the second poll saw {status}")
    time.sleep(3)
    check(main_pid() == after, "the second poll restarted the service")
    check(apply_journal().count("zub-ota-apply: applied") == applies, "the second poll applied again")


def rolled_back(api, updates, confirmed, version, reason, bound_s, fail=None):
    """Offers a broken release and waits until the confirmed one serves again; returns the seconds
    from the restart request."""
    updates.offer(version)
    requested = check_now(api)
    if fail:
        fail()
    wait_for(lambda: not on_trial() and serves(api, confirmed), bound_s,
             f"{version} was not rolled back within {bound_s} s: {apply_journal('zub-ota-rollback.service')} "
             f"{run('systemctl', 'status', 'brix.service')}")
    took = time.monotonic() - requested
    outcome = state_file("outcome.json")
    check(outcome["version"] == version and outcome["result"] == "rolled_back" and outcome["reason"] == reason,
          f"outcome of {version}: {outcome}")
    check(version in [entry["version"] for entry in state_file("refused.json")["versions"]], "not remembered as refused")
    check(not Path(f"/var/lib/zub-ota-apply/releases/{version}").exists(), f"the release {version} was kept")
    check(page() == f"page of {confirmed}\n", f"after the rollback of {version} the page is {page()!r}")
    api.sign_in(NEW_PASSWORD)
    STATUS_SEEN[version] = (f"rolled back from {version}: {reason}", json.dumps(api.ok("GET", "/api/ota/status")))
    print(f"boot check: {version} ({reason}) rolled back in {took:.1f} s (bound {bound_s} s)", flush=True)
    return took


def killed_until_rolled_back(api, version, signal="KILL"):
    """The release serves, its web interface with it, then crashes at every start."""
    def crashes():
        wait_for(lambda: serves(api, version) and page() == f"page of {version}\n", 120, f"{version} did not serve")
        for _ in range(5):
            pid = main_pid()
            if not on_trial():
                return
            if pid:
                subprocess.run(["kill", f"-{signal}", str(pid)])
            wait_for(lambda: not on_trial() or main_pid() not in (0, pid) and serving(api), 60, "no restart")
    return crashes


def broken_releases_come_back(api, updates, confirmed):
    """Each broken release as on a vehicle whose last start is long past: the start-limit window is
    emptied first, and the confirmed release serves again within each one's bound."""
    cases = [("2099-02-01", "signal SIGKILL", 120, killed_until_rolled_back(api, "2099-02-01")),
             ("2099-03-01", "exit status 1", 15, None),
             ("2099-04-01", "signal SIGSEGV", 15, None),
             ("2099-05-01", "no readiness within 30 s", 90, None),
             ("2099-06-01", "watchdog", 70, None),
             ("2099-06-15", "no answer to GET /api/health within 4 s", 60, None)]
    for version, reason, bound_s, fail in cases:
        subprocess.run(["systemctl", "reset-failed", "brix.service"], check=True)
        rolled_back(api, updates, confirmed, version, reason, bound_s, fail)
    # Ready and feeding the watchdog was never enough to be confirmed.
    confirmations = apply_journal("zub-ota-confirm.service")
    check("2099-06-15 confirmed" not in confirmations, f"a release that never served was confirmed: {confirmations}")


def a_bundle_the_server_refuses_is_fetched_once(api, updates, version, confirmed):
    wait_for(lambda: not on_trial(), 120, f"{confirmed} not confirmed: {apply_journal('zub-ota-confirm.service')}")
    updates.offer(version)
    for _ in range(3):
        check_now(api)
    check(serves(api, confirmed) and not on_trial(), "a bundle holding a FIFO was installed")
    status = api.ok("GET", "/api/ota/status")
    check(any(entry["version"] == version for entry in status["refused_versions"]), f"not refused: {status}")
    STATUS_SEEN[version] = ("bundle entry ./web/fifo has disallowed type fifo", json.dumps(status))
    DOWNLOADS[version] = updates.downloads(version)


def a_foreign_module_is_refused_and_fetched_once(api, updates, confirmed):
    version = "2099-07-01"
    updates.offer(version)
    check_now(api)
    check(serves(api, confirmed) and not on_trial(), "a release with a foreign module was installed")
    outcome = state_file("outcome.json")
    check(outcome["version"] == version and outcome["result"] == "refused" and "self-check" in outcome["reason"],
          f"outcome: {outcome}")
    check(not Path(f"/var/lib/zub-ota-apply/releases/{version}").exists(), "the refused release was kept")
    check_now(api)
    STATUS_SEEN[version] = (version, json.dumps(api.ok("GET", "/api/ota/status")))
    DOWNLOADS[version] = updates.downloads(version)


def the_status_said_what_happened():
    """What the operator saw after each rollback and refusal, and what the vehicle downloaded."""
    for version, (expected, status) in STATUS_SEEN.items():
        check(expected in status, f"after {version} the update status was {status}")
    for version, count in DOWNLOADS.items():
        check(count == 1, f"{version} was downloaded {count} times")


def apply_unit_fails_with(plant, expect):
    """Plants a hostile staging file as the server's user, runs the apply unit and returns its journal."""
    staging = Path("/var/lib/brix/updates/staging")
    subprocess.run(["setpriv", "--reuid=brix", "--regid=brix", "--init-groups", "sh", "-c", plant], check=True, cwd=staging)
    before = os.readlink(STATE / "current")
    started = time.monotonic()
    subprocess.run(["systemctl", "reset-failed", "zub-ota-apply.service"])
    ran = subprocess.run(["systemctl", "start", "--wait", "zub-ota-apply.service"], capture_output=True, timeout=60)
    check(ran.returncode != 0, f"the apply unit accepted {plant}")
    check(time.monotonic() - started < 30, f"the apply unit took {time.monotonic() - started:.0f} s over {plant}")
    said = run("journalctl", "-u", "zub-ota-apply.service", "-n", "10", "--no-pager", "--output=cat")
    check(expect in said, f"for {plant} the apply unit said {said!r}")
    check("root:" not in said and "SECRET" not in said, f"the apply unit showed what it read: {said!r}")
    check(os.readlink(STATE / "current") == before, "a hostile staging file changed the release")
    subprocess.run(["sh", "-c", "rm -rf /var/lib/brix/updates/staging/*"], check=True)


def hostile_staging_files_are_refused():
    Path("/root/secret").write_text("SECRET KEY\n")
    os.chmod("/root/secret", 0o600)
    staging = "/var/lib/brix/updates/staging"
    version = f"{staging}/2099-09-01"
    apply_unit_fails_with(f"ln -s /etc/shadow PENDING", "PENDING: Too many levels of symbolic links")
    apply_unit_fails_with(f"mkfifo PENDING", "PENDING is not a regular file")
    apply_unit_fails_with(f"mkdir -p {version} && echo {version} >PENDING && mkfifo {version}/manifest.json",
                          "manifest.json is not a regular file")
    apply_unit_fails_with(f"mkdir -p {version} && echo {version} >PENDING && echo '{{}}' >{version}/manifest.json"
                          f" && truncate -s 500M {version}/bundle.tar.xz", "bundle.tar.xz is a sparse file")
    apply_unit_fails_with(f"mkdir -p {version} && echo {version} >PENDING && ln -s /root/secret {version}/manifest.json",
                          "manifest.json: Too many levels of symbolic links")


def current_release_is_whole():
    current = STATE / os.readlink(STATE / "current")
    version = (current / "version").read_text().strip()
    check((current / "brix-server").exists() and all((current / m).exists() for m in MODULES),
          f"the release {current} is not whole")
    return version


def cut_applies_end_whole(api, updates, new_version):
    """Applies cut at several points (the unit killed, then the service started as a boot does)
    leave one whole release serving, and the next poll ends right."""
    for delay in (0.1, 0.25, 0.5, 0.8):
        if version_file() == new_version:
            break
        updates.offer(new_version)
        poll = threading.Thread(target=check_now, args=(api,))
        poll.start()
        wait_for(lambda: run("systemctl", "is-active", "zub-ota-apply.service") == "activating", 300, "no apply started")
        time.sleep(delay)
        subprocess.run(["systemctl", "kill", "-s", "KILL", "zub-ota-apply.service"])
        poll.join()
        # A boot starts with no start counted against the service's limit.
        subprocess.run(["systemctl", "reset-failed", "brix.service"])
        subprocess.run(["systemctl", "restart", "brix.service"], check=True)
        wait_for(lambda: serving(api), 90, f"nothing serves after an apply cut at {delay} s")
        version = current_release_is_whole()
        # An apply done before the cut restarts the server once more on its own.
        wait_for(lambda: running_version(api) == version == version_file(), 30,
                 f"after a cut at {delay} s the versions disagree: the server's {running_version(api)!r}, "
                 f"the release's {version!r}, the version file's {version_file()!r}")
        print(f"boot check: an apply cut at {delay} s left {version} serving", flush=True)
        api.sign_in(NEW_PASSWORD)
    check_now(api)
    wait_for(lambda: serves(api, new_version), 120, f"the poll after the cuts did not end on {new_version}")
    current_release_is_whole()


class OutageWatch:
    """Asks GET /api/health every 0.1 s from a thread of its own and keeps each span in which the
    server did not answer 200."""

    def __init__(self, api):
        self.api, self.outages, self.running = api, [], True
        self.thread = threading.Thread(target=self.watch)
        self.thread.start()

    def watch(self):
        down_since = None
        while self.running:
            up = serving(self.api)
            if not up and down_since is None:
                down_since = time.monotonic()
            elif up and down_since is not None:
                self.outages.append(time.monotonic() - down_since)
                down_since = None
            time.sleep(0.1)
        if down_since is not None:
            self.outages.append(float("inf"))

    def stop(self):
        self.running = False
        self.thread.join()
        return self.outages


def four_good_updates_in_five_minutes(api, updates, versions):
    """Good releases offered one after the other, each while the one before is on trial: each is
    applied, and the server is out of service for its restart and no longer; none is rolled back
    and the start limit stops none."""
    handled = apply_journal("zub-ota-rollback.service")
    watch = OutageWatch(api)
    started = time.monotonic()
    for version in versions:
        before = main_pid()
        updates.offer(version)
        check_now(api)
        wait_for(lambda: restarted_into(api, version, before), 60, f"{version} did not serve: {apply_journal()}")
        api.sign_in(NEW_PASSWORD)
    took = time.monotonic() - started
    outages = watch.stop()
    check(took < 300, f"four updates took {took:.0f} s")
    check(len(outages) <= len(versions) and all(outage < 10 for outage in outages),
          f"out of service for {outages} s over {len(versions)} updates")
    check(apply_journal("zub-ota-rollback.service") == handled,
          f"the failure handler ran: {apply_journal('zub-ota-rollback.service')}")
    wait_for(lambda: not on_trial(), 120, f"{versions[-1]} not confirmed: {apply_journal('zub-ota-confirm.service')}")
    print(f"boot check: {len(versions)} updates in {took:.1f} s, out of service "
          f"{', '.join(f'{outage:.1f}' for outage in outages)} s (bound 10 s each)", flush=True)


DATA = Path("/var/lib/brix")
DATA_ON_DISK = Path("/var/lib/brix.disk")
FILLER = DATA / "filler"
RESERVE = DATA / ".space-reserve"
MIB = 1 << 20


def free_bytes():
    stat = os.statvfs(DATA)
    return stat.f_bavail * stat.f_frsize


def fill_the_card():
    """Another writer takes every free byte of the data file system."""
    with open(FILLER, "ab") as filler:
        for _ in range(3):
            if free_bytes():
                os.posix_fallocate(filler.fileno(), filler.seek(0, os.SEEK_END), free_bytes())
    check(free_bytes() == 0, f"{free_bytes()} bytes left free")


def systemctl(*args):
    subprocess.run(["systemctl", *args], check=True, capture_output=True)


def data_directory_on_a_card_of_its_own():
    """The data directory moves onto a 192 MiB file system of its own, the server stopped."""
    systemctl("stop", "brix.service")
    subprocess.run(["cp", "-a", DATA, DATA_ON_DISK], check=True)
    owner = DATA.stat()
    subprocess.run(["mount", "-t", "tmpfs", "-o", f"size=192m,mode=0750,uid={owner.st_uid},gid={owner.st_gid}",
                    "card", DATA], check=True)
    subprocess.run(["cp", "-a", f"{DATA_ON_DISK}/.", DATA], check=True)
    shutil.rmtree(DATA_ON_DISK)


def data_directory_back_on_disk():
    systemctl("stop", "brix.service")
    subprocess.run(["cp", "-a", DATA, DATA_ON_DISK], check=True)
    subprocess.run(["umount", DATA], check=True)
    shutil.rmtree(DATA)
    DATA_ON_DISK.rename(DATA)
    systemctl("start", "brix.service")


def a_start_on_a_full_card_serves(api):
    """A server stopped cleanly and started with the data file system full opens its database on
    its reserve: it answers, the administrator signs in, and the alerts say why."""
    data_directory_on_a_card_of_its_own()
    systemctl("start", "brix.service")
    wait_for(lambda: RESERVE.exists() and RESERVE.stat().st_size >= 8 * MIB, 60,
             f"no reserve of 8 MiB: {RESERVE.exists() and RESERVE.stat().st_size}")
    systemctl("stop", "brix.service")
    fill_the_card()
    started = time.monotonic()
    systemctl("--no-block", "start", "brix.service")
    wait_for(lambda: serving(api), 30, f"nothing serves on a full card: {run('journalctl', '-u', 'brix.service', '-n', '30')}")
    took = time.monotonic() - started
    api.sign_in(NEW_PASSWORD)
    alerts = json.dumps(api.ok("GET", "/api/system/alerts"))
    check("data file system full" in alerts, f"the alerts on a full card: {alerts}")
    print(f"boot check: a start on a full card served in {took:.1f} s (bound 30 s)", flush=True)
    FILLER.unlink()


def an_update_on_a_full_card_applies_once_space_is_back(api, updates, version):
    """A good release offered while the card is full fails for that poll only: it is not refused,
    and once space is back the next poll applies it."""
    before = running_version(api)
    fill_the_card()
    updates.offer(version)
    check_now(api)
    status = api.ok("GET", "/api/ota/status")
    check(not status["last_poll_ok"] and running_version(api) == before, f"on a full card the poll saw {status}")
    check(version not in [entry["version"] for entry in status["refused_versions"]], f"{version} was refused: {status}")
    FILLER.unlink()
    before = main_pid()
    check_now(api)
    wait_for(lambda: restarted_into(api, version, before), 120,
             f"{version} was not applied once space was back: {apply_journal()}")
    print(f"boot check: on a full card the poll said {status['last_poll_error']!r}; "
          f"{version} applied once space was back", flush=True)
    data_directory_back_on_disk()
    wait_for(lambda: serves(api, version), 60, f"{version} does not serve with its data back on disk")


RESET = "reset"
PROGRESS = Path("/root/boot/progress")
DATABASE = DATA / "zub.db"
DATABASE_COPY = DATA / "update-copy"


def database_rows(query):
    """What a query reads from the live database, beside the running server."""
    with closing(sqlite3.connect(f"file:{DATABASE}?mode=ro", uri=True, timeout=10)) as db:
        return db.execute(query).fetchall()


def schema():
    return database_rows("SELECT MAX(version) FROM schema_version")[0][0]


def kept_rows():
    """The rows an operator wrote: the link's settings, the ground stations, the accounts."""
    return {"telemetry_config": database_rows("SELECT enabled, connection_type, udp_bind_port, udp_peer_port "
                                              "FROM telemetry_config ORDER BY id"),
            "telemetry_endpoints": database_rows("SELECT * FROM telemetry_endpoints ORDER BY id"),
            "users": database_rows("SELECT id, username FROM users ORDER BY id")}


def server_journal_since(moment):
    return run("journalctl", "-u", "brix.service", "--since", f"@{moment:.0f}", "--no-pager", "--output=cat")


def a_renaming_trial_that_crashes_gives_the_database_back(api, updates, version):
    """A release whose migration adds a column and renames udp_peer_host crashes at every start of
    its trial: the
    rollback puts back the copy its start kept, so the confirmed release reads the link's
    settings again and starts the flight-controller link; every row written before the update is
    there, the account added during the trial is not, and the operator is told."""
    wait_for(lambda: not on_trial(), 120, f"not confirmed: {apply_journal('zub-ota-confirm.service')}")
    confirmed = running_version(api)
    api.sign_in(NEW_PASSWORD)
    link = api.ok("GET", "/api/telemetry/config")
    link.update(enabled=True, connection_type="udp", udp_bind_port=14650, udp_peer_host="127.0.0.1",
                udp_peer_port=14651)
    api.ok("PUT", "/api/telemetry/config", link)
    before, known = kept_rows(), schema()
    pid = main_pid()
    updates.offer(version)
    check_now(api)
    wait_for(lambda: restarted_into(api, version, pid) and on_trial(), 120, f"{version} did not serve: {apply_journal()}")
    copy = json.loads((DATABASE_COPY / "copy.json").read_text())
    check(copy["release"] == version and copy["schema"] == known, f"the trial's copy: {copy}")
    check(schema() == known + 1, f"the trial's database is at schema {schema()}, not {known + 1}")
    api.sign_in(NEW_PASSWORD)
    check(api.ok("GET", "/api/telemetry/config")["udp_peer_host"] == "127.0.0.1", "the trial does not read its own column")
    api.ok("POST", "/api/auth/users", {"username": "trial", "password": "Trial-account-2026", "role": "readonly"})
    crashed = time.time()
    killed_until_rolled_back(api, version, "SEGV")()
    wait_for(lambda: not on_trial() and serves(api, confirmed), 60,
             f"{version} was not rolled back within 60 s: {apply_journal('zub-ota-rollback.service')}")
    took = time.time() - crashed
    outcome = state_file("outcome.json")
    check(outcome["version"] == version and outcome["reason"].startswith("signal SIGSEGV; the database went back")
          and "written during the trial" in outcome["reason"] and "users 1" in outcome["reason"],
          f"outcome: {outcome}")
    check(schema() == known and kept_rows() == before, f"after the rollback: schema {schema()}, rows {kept_rows()}")
    check(not DATABASE_COPY.exists() or not any(DATABASE_COPY.iterdir()), "the copy was kept after its return")
    api.sign_in(NEW_PASSWORD)
    check(api.ok("GET", "/api/telemetry/config")["udp_peer_host"] == "127.0.0.1", "the link's settings are lost")
    wait_for(lambda: "telemetry: auto-started from persisted config" in server_journal_since(crashed), 30,
             f"the link did not start: {server_journal_since(crashed)}")
    check("failed to load startup config" not in server_journal_since(crashed), server_journal_since(crashed))
    STATUS_SEEN[version] = ("the database went back", json.dumps(api.ok("GET", "/api/ota/status")))
    print(f"boot check: {version} crashed at every start of its trial at schema {known + 1}, rolled back with its "
          f"database at {known} in {took:.1f} s from the first crash (bound 60 s)", flush=True)




def reset_the_container():
    """Asks the host for a reset (the container's init killed, as a power cut ends it) and waits
    for it. Nothing is synced first, so the cut comes at once: what the processes wrote is in the
    host's page cache, which the kill leaves, as a power cut would not."""
    Path("/root/boot/reset").touch()
    time.sleep(60)
    check(False, "the host did not reset the container")


def trial_boots():
    """The boots the trial record counts; None when there is no record."""
    try:
        return state_file("trial.json")["boots"]
    except FileNotFoundError:
        return None


def a_release_on_trial_then_a_reset(api, updates, version):
    before = main_pid()
    updates.offer(version)
    check_now(api)
    wait_for(lambda: restarted_into(api, version, before) and on_trial(), 120,
             f"{version} did not serve: {apply_journal()}")
    check(trial_boots() == 1, f"the trial counts {trial_boots()} boots")
    return RESET


def still_on_trial_then_a_reset(api, version, boots):
    def step():
        wait_for(lambda: serves(api, version), 60, f"{version} does not serve after a reset")
        check(on_trial() and trial_boots() == boots, f"after a reset the trial counts {trial_boots()} boots")
        return RESET
    return step


def rolled_back_at_the_boot_after_three(api, version):
    confirmed = (STATE / os.readlink(STATE / "confirmed") / "version").read_text().strip()
    wait_for(lambda: not on_trial() and serves(api, confirmed), 60,
             f"{version} was not rolled back after three boots: {apply_journal('brix.service')}")
    outcome = state_file("outcome.json")
    reason = "not confirmed within 3 boots"
    check(outcome["version"] == version and outcome["result"] == "rolled_back" and outcome["reason"] == reason,
          f"outcome after three resets: {outcome}")
    check(version in [entry["version"] for entry in state_file("refused.json")["versions"]], "not remembered as refused")
    api.sign_in(NEW_PASSWORD)
    status = json.dumps(api.ok("GET", "/api/ota/status"))
    check(f"rolled back from {version}: {reason}" in status, f"after three resets the update status was {status}")


def ready_soon_after_the_boot(api):
    """At every boot the server serves within 10 s, while the network never comes online."""
    def timestamp(unit, name):
        return int(run("systemctl", "show", "-p", name, "--value", *([unit] if unit else [])) or 0) / 1e6
    booted = timestamp(None, "UserspaceTimestampMonotonic")
    wait_for(lambda: timestamp("brix.service", "ActiveEnterTimestampMonotonic") > booted, 60, "brix.service never started")
    ready = timestamp("brix.service", "ActiveEnterTimestampMonotonic") - booted
    online = timestamp("network-online.target", "ActiveEnterTimestampMonotonic")
    check(ready < 10, f"brix.service was ready {ready:.1f} s after the boot")
    check(not online or online - booted > ready, "the network came online before the server was ready")
    wait_for(lambda: serving(api), 10, "the server is ready but does not answer")
    print(f"boot check: brix.service ready {ready:.1f} s after the boot, with no online network (bound 10 s)",
          flush=True)


def remove_keeps_the_database_and_purge_deletes_it():
    subprocess.run(["dpkg", "-r", "brix-server"], check=True, capture_output=True)
    check(Path("/var/lib/brix/zub.db").exists(), "a removal deleted the database")
    check(run("systemctl", "is-active", "brix.service") != "active", "the removed service still runs")
    check(Path("/usr/local/bin").is_dir() and Path("/usr/local/sbin").is_dir(), "a removal deleted /usr/local's directories")
    check(not Path("/usr/local/bin/brix-server").is_symlink(), "a removal kept /usr/local/bin/brix-server")
    subprocess.run(["dpkg", "-P", "brix-server"], check=True, capture_output=True)
    left = [p for p in ("/var/lib/brix", "/var/lib/zub-ota-apply", "/usr/lib/brix-server", "/etc/zub/version",
                        "/etc/zub/brix.env", "/etc/sudoers.d/brix") if os.path.lexists(p)]
    left += [str(p) for p in Path("/usr/local/bin").glob("*brix*")]
    check(not left, f"a purge left {left}")
    check(Path("/usr/local/sbin/zub-ssh-keys").exists(), "a purge removed the image's own helper")


CUT = Path("/root/boot/cut-copy.json")
BALLAST_MIB = 375  # the database at its retention bound


def whole():
    return database_rows("PRAGMA quick_check") == [("ok",)]


def a_power_cut_while_the_trial_copies_the_database(api, updates, version):
    """The database grows to its retention bound, so that the copy a trial's start keeps takes a
    while, and the power goes while it is being written."""
    wait_for(lambda: not on_trial(), 120, f"not confirmed: {apply_journal('zub-ota-confirm.service')}")
    with closing(sqlite3.connect(DATABASE, timeout=30)) as db, db:
        db.execute("CREATE TABLE ballast (data BLOB)")
        db.execute("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < ?) "
                   "INSERT INTO ballast SELECT randomblob(1048576) FROM n", (BALLAST_MIB,))
    CUT.write_text(json.dumps({"confirmed": running_version(api), "schema": schema(), "rows": kept_rows()}))
    updates.offer(version)
    threading.Thread(target=check_now, args=(api,), daemon=True).start()
    wait_for(lambda: (DATABASE_COPY / "database.db.tmp").exists(), 120, f"no copy was begun: {apply_journal()}")
    return RESET


def the_trial_copies_again_then_a_power_cut_in_its_rollback(api, version):
    """After the cut the trial's start takes its copy whole; the release crashes at every start, and
    the power goes again as the rollback begins to put the copy back."""
    saved = json.loads(CUT.read_text())
    wait_for(lambda: serves(api, version) and on_trial(), 120, f"{version} does not serve after the cut")
    copy = json.loads((DATABASE_COPY / "copy.json").read_text())
    check(trial_boots() == 2 and copy["release"] == version and copy["schema"] == saved["schema"],
          f"after the cut: {trial_boots()} boots, the copy {copy}")
    check(whole(), "the database is not whole after a cut during its copy")
    # The copy of the boot before was cut, so this boot's start took it again.
    kept = [line for line in run("journalctl", "-b", "-u", "brix.service", "--output=cat").splitlines()
            if "kept a copy of the database" in line]
    check(kept, "the copy was whole before the power went: the database is too small for its copy to be cut")
    print(f"boot check: after the cut {kept[-1].split('ota: ', 1)[-1]}", flush=True)
    CUT.write_text(json.dumps({**saved, "taken_at": copy["taken_at"]}))

    def rollback_begun():
        if run("systemctl", "is-active", "zub-ota-rollback.service") in ("activating", "active"):
            return True
        if on_trial() and serves(api, version):
            subprocess.run(["kill", "-SEGV", str(main_pid())])
        return False
    wait_for(rollback_begun, 120, f"no rollback began: {apply_journal('zub-ota-rollback.service')}")
    return RESET


def after_the_cut_rollback_the_database_is_the_copy(api, version):
    """Wherever the cut came, the vehicle ends on the confirmed release with the database as it was
    before the trial, and the failed release never runs again (a trial still running when the
    rollback had not begun is crashed once more)."""
    saved = json.loads(CUT.read_text())

    def back():
        if on_trial() and serves(api, version):
            subprocess.run(["kill", "-SEGV", str(main_pid())])
        return not on_trial() and serves(api, saved["confirmed"])
    wait_for(back, 120, f"{version} was not rolled back after the cut: {apply_journal('zub-ota-rollback.service')}")
    rows = json.loads(json.dumps(kept_rows()))  # as the saved rows read back: lists, not tuples
    check(schema() == saved["schema"] and rows == saved["rows"] and whole(),
          f"after a cut rollback: schema {schema()}, rows {rows}, whole {whole()}")
    check(not DATABASE_COPY.exists() or not any(DATABASE_COPY.iterdir()), "the copy was kept after its return")
    outcome = state_file("outcome.json")
    check(outcome["version"] == version and "the database went back" in outcome["reason"], f"outcome: {outcome}")
    # The failed release never ran again: it would have kept a copy anew.
    check(saved["taken_at"] in outcome["reason"], f"the failed trial ran again after the cut: {outcome}")
    print(f"boot check: after a cut in the rollback: {outcome['reason']}", flush=True)
    with closing(sqlite3.connect(DATABASE, timeout=30)) as db, db:
        db.execute("DROP TABLE ballast")
    api.sign_in(NEW_PASSWORD)


FACTORY_VERSION = Path("/usr/lib/brix-server/factory/version")


def install(package):
    subprocess.run(["dpkg", "-i", package], check=True, capture_output=True)


def the_previous_package_runs_this_release_as_an_update(api, updates, version):
    """The previous round's package on a fresh device, and this release offered to it: its root
    program applies it, and its units confirm it."""
    os.makedirs("/etc/zub", exist_ok=True)
    shutil.copy("/root/boot/brix.env", "/etc/zub/brix.env")
    started = time.monotonic()
    install("/root/boot/previous.deb")
    previous = FACTORY_VERSION.read_text().strip()
    wait_for(lambda: serves(api, previous), 90, f"the previous package does not serve {previous}")
    installed = time.monotonic() - started
    api.sign_in(INITIAL_PASSWORD)
    api.ok("PUT", "/api/auth/password", {"old_password": INITIAL_PASSWORD, "new_password": NEW_PASSWORD})
    api.sign_in(NEW_PASSWORD)
    pid = main_pid()
    updates.offer(version)
    offered = check_now(api)
    wait_for(lambda: restarted_into(api, version, pid) and page() == f"page of {version}\n", 120,
             f"{version} did not serve under the previous package: {apply_journal()}")
    applied = time.monotonic() - offered
    wait_for(lambda: not on_trial(), 150, f"not confirmed: {apply_journal('zub-ota-confirm.service')}")
    print(f"boot check: the package of {previous} served {installed:.1f} s after its install, applied {version} "
          f"in {applied:.1f} s and confirmed it {time.monotonic() - offered:.1f} s after the check", flush=True)


def upgraded_to_this_package(api):
    """The package upgrade runs its own release and drops the update's, its database copy too."""
    install("/root/boot/brix.deb")
    release = FACTORY_VERSION.read_text().strip()
    wait_for(lambda: serves(api, release) and not on_trial(), 90, f"the upgraded package does not serve {release}")
    wait_for(lambda: not DATABASE_COPY.exists() or not any(DATABASE_COPY.iterdir()), 30,
             f"the update's database copy was kept: {list(DATABASE_COPY.iterdir())}")
    return RESET


def this_package_confirms_the_previous_release(api, updates, version):
    api.sign_in(NEW_PASSWORD)
    pid = main_pid()
    updates.offer(version)
    check_now(api)
    wait_for(lambda: restarted_into(api, version, pid) and on_trial(), 120, f"{version} did not serve: {apply_journal()}")
    check(trial_boots() == 1, f"the trial counts {trial_boots()} boots")
    wait_for(lambda: not on_trial(), 120, f"{version} not confirmed: {apply_journal('zub-ota-confirm.service')}")
    check(f"zub-ota-apply: {version} confirmed" in apply_journal("zub-ota-confirm.service"), "no confirmation line")


def main():
    result_file, update_dir, new_version, key_file = sys.argv[1:5]
    api = Api()
    key = Path(key_file).read_text().strip()
    updates = UpdateServer(update_dir)
    trial = "2099-11-01"
    steps = [
        ("port 80 without no-new-privileges", lambda: the_service_runs_on_port_80_with_sudo_allowed(api)),
        ("a helper through sudo", lambda: a_guide_written_helper_runs_through_sudo(api, key)),
        ("a hung helper's tree", lambda: a_hung_helpers_whole_tree_ends_at_its_limit(api)),
        ("an update applied once and confirmed", lambda: an_update_is_applied_and_confirmed(api, updates, new_version)),
        ("broken releases rolled back", lambda: broken_releases_come_back(api, updates, new_version)),
        ("a foreign module refused and fetched once",
         lambda: a_foreign_module_is_refused_and_fetched_once(api, updates, new_version)),
        ("hostile staging files refused", hostile_staging_files_are_refused),
        ("applies cut at several points", lambda: cut_applies_end_whole(api, updates, "2099-08-01")),
        ("four good updates within five minutes",
         lambda: four_good_updates_in_five_minutes(api, updates, ["2099-08-02", "2099-08-03", "2099-08-04", "2099-08-05"])),
        ("a bundle the server refuses fetched once",
         lambda: a_bundle_the_server_refuses_is_fetched_once(api, updates, "2099-09-01", "2099-08-05")),
        ("a start on a full card", lambda: a_start_on_a_full_card_serves(api)),
        ("an update on a full card applied once space is back",
         lambda: an_update_on_a_full_card_applies_once_space_is_back(api, updates, "2099-10-01")),
        ("a renaming trial that crashes gives the database back",
         lambda: a_renaming_trial_that_crashes_gives_the_database_back(api, updates, "2099-10-15")),
        ("a power cut while the trial copies the database",
         lambda: a_power_cut_while_the_trial_copies_the_database(api, updates, "2099-10-20")),
        ("the trial copies again, then a power cut in its rollback",
         lambda: the_trial_copies_again_then_a_power_cut_in_its_rollback(api, "2099-10-20")),
        ("after the cut rollback the database is the copy",
         lambda: after_the_cut_rollback_the_database_is_the_copy(api, "2099-10-20")),
        ("the status named each rollback and refusal", the_status_said_what_happened),
        ("a release on trial, then a reset", lambda: a_release_on_trial_then_a_reset(api, updates, trial)),
        ("on trial at the second boot, then a reset", still_on_trial_then_a_reset(api, trial, 2)),
        ("on trial at the third boot, then a reset", still_on_trial_then_a_reset(api, trial, 3)),
        ("rolled back at the boot after three", lambda: rolled_back_at_the_boot_after_three(api, trial)),
        ("remove and purge", remove_keeps_the_database_and_purge_deletes_it),
        ("the previous package runs this release as an update",
         lambda: the_previous_package_runs_this_release_as_an_update(api, updates, "2099-12-01")),
        ("upgraded to this package, then a boot", lambda: upgraded_to_this_package(api)),
        ("this package confirms the previous round's release",
         lambda: this_package_confirms_the_previous_release(api, updates, "2099-12-02")),
        ("this package rolls a broken release back to the previous round's",
         lambda: rolled_back(api, updates, "2099-12-02", "2099-12-03", "exit status 1", 20)),
    ]
    # The steps done at earlier boots of this run; the checks go on after the last.
    done = PROGRESS.read_text().splitlines() if PROGRESS.exists() else []
    try:
        ready_soon_after_the_boot(api)
        for name, step in steps:
            if name in done:
                continue
            started = time.monotonic()
            then = step()
            print(f"boot check passed: {name} ({time.monotonic() - started:.1f} s)", flush=True)
            with open(PROGRESS, "a") as progress:
                progress.write(name + "\n")
            if then == RESET:
                reset_the_container()
        Path(result_file).write_text("ok\n")
    except Exception:  # the result file tells the host, whatever went wrong
        Path(result_file).write_text(traceback.format_exc())
    finally:
        updates.stop()
        os.sync()
        subprocess.run(["systemctl", "--no-block", "poweroff"])


if __name__ == "__main__":
    main()
