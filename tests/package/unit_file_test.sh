#!/usr/bin/env bash
# The service unit passes systemd-analyze verify with nothing to say, and the sudoers rule passes
# visudo, in a throw-away root that holds the unit, an executable in the binary's place and the
# host's targets.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
mkdir -p "$root/lib/systemd/system" "$root/usr/local/bin"
cp "$source_dir/packaging/brix.service" "$root/lib/systemd/system/"
cp -a /lib/systemd/system/*.target "$root/lib/systemd/system/"
printf '#!/bin/sh\n' >"$root/usr/local/bin/brix-server"
chmod 0755 "$root/usr/local/bin/brix-server"

said=$(systemd-analyze verify --root="$root" brix.service 2>&1) || { echo "$said"; exit 1; }
[ -z "$said" ] || { echo "systemd-analyze verify: $said"; exit 1; }
visudo -cf "$source_dir/packaging/sudoers"
echo "1 passed, 0 failed"
