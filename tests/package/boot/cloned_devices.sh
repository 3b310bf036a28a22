#!/usr/bin/env bash
# Two devices flashed from one image: IMAGE_ROOT (the package installed in a chroot, never
# booted) is copied twice and each copy booted on its own (systemd-nspawn --boot
# --private-network: loopback only). Each must make its own session secret at its first start,
# none in brix.env, and device A's administrator session must answer 401 on device B. Run by
# scripts/test-systemd before the image root's own boot; the console logs go to LOG_DIR.
#   cloned_devices.sh IMAGE_ROOT WORK_DIR LOG_DIR
set -euo pipefail
image=$1
work=$2
logs=$3
here=$(cd "$(dirname "$0")" && pwd)
fail() { echo "cloned devices: $*" >&2; exit 1; }

for device in a b; do
  root=$work/device-$device
  cp -a "$image" "$root"
  mkdir -p "$root/root/device"
  cp "$here/device_checks.py" "$here/../script_checks.py" "$root/root/device/"
  cp "$here/device-checks.service" "$root/etc/systemd/system/device-checks.service"
  ln -s /etc/systemd/system/device-checks.service "$root/etc/systemd/system/multi-user.target.wants/device-checks.service"
done
for device in a b; do
  root=$work/device-$device
  [ "$device" = b ] && cp "$work/device-a/root/device/token" "$root/root/device/peer-token"
  timeout 600 systemd-nspawn --quiet --boot --private-network --register=no --keep-unit -D "$root" \
    >"$logs/console-device-$device.log" 2>&1 || true
  [ -f "$root/root/device/result" ] || fail "device $device left no result: $(tail -n 20 "$logs/console-device-$device.log")"
  [ "$(cat "$root/root/device/result")" = ok ] || fail "device $device: $(cat "$root/root/device/result")"
done

secret_of() { sed -n 's/^ZUB_JWT_SECRET=//p' "$work/device-$1/etc/zub/session.env"; }
{ [ -n "$(secret_of a)" ] && [ -n "$(secret_of b)" ]; } || fail "a device made no session secret at its first start"
[ "$(secret_of a)" != "$(secret_of b)" ] || fail "both devices hold the same session secret"
! grep -q ZUB_JWT_SECRET "$image/etc/zub/brix.env" || fail "the image holds a session secret"
[ "$(stat -c '%a %u' "$work/device-a/etc/zub/session.env")" = "600 0" ] || fail "session.env is not root's alone"
rm -rf --one-file-system "$work/device-a" "$work/device-b"
echo "cloned devices: own secrets, a session of one refused by the other" >&2
