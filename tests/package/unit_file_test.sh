#!/usr/bin/env bash
# The service unit and the update's apply unit pass systemd-analyze verify with nothing to say,
# and the sudoers rule passes visudo, in a throw-away root that holds the units, executables in
# the programs' places and the host's targets.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/lib/systemd/system" "$root/usr/local/bin" "$root/usr/local/sbin"
cp "$source_dir/packaging/brix.service" "$source_dir/packaging/zub-ota-apply.service" "$root/lib/systemd/system/"
cp -a /lib/systemd/system/*.target "$root/lib/systemd/system/"
for program in bin/brix-server sbin/zub-ota-apply sbin/zub-session-secret; do
  printf '#!/bin/sh\n' >"$root/usr/local/$program"
  chmod 0755 "$root/usr/local/$program"
done

said=$(systemd-analyze verify --root="$root" brix.service zub-ota-apply.service 2>&1) || { echo "$said"; exit 1; }
[ -z "$said" ] || { echo "systemd-analyze verify: $said"; exit 1; }
visudo -cf "$source_dir/packaging/sudoers"
echo "1 passed, 0 failed"
