#!/usr/bin/env bash
# The service unit and the update's units (apply, confirm, rollback, revive) pass systemd-analyze verify
# with nothing to say, and the sudoers rule passes visudo, in a throw-away root that holds the
# units, executables in the programs' places and the host's targets.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
units=(brix.service zub-ota-apply.service zub-ota-confirm.service zub-ota-rollback.service zub-ota-revive.service
  zub-ota-revive.timer)
mkdir -p "$root/lib/systemd/system" "$root/usr/local/bin" "$root/usr/lib/brix-server" "$root/bin"
for unit in "${units[@]}"; do cp "$source_dir/packaging/$unit" "$root/lib/systemd/system/"; done
cp -a /lib/systemd/system/*.target "$root/lib/systemd/system/"
for program in usr/local/bin/brix-server usr/lib/brix-server/zub-ota-apply usr/lib/brix-server/zub-session-secret bin/sleep bin/systemctl bin/sh; do
  printf '#!/bin/sh\n' >"$root/$program"
  chmod 0755 "$root/$program"
done

said=$(systemd-analyze verify --root="$root" "${units[@]}" 2>&1) || { echo "$said"; exit 1; }
[ -z "$said" ] || { echo "systemd-analyze verify: $said"; exit 1; }
visudo -cf "$source_dir/packaging/sudoers"
echo "1 passed, 0 failed"
