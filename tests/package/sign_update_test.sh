#!/usr/bin/env bash
# scripts/sign-update against the server's own check: a staging directory it signed verifies
# (exit 0), and one whose bundle, version or signature was changed afterwards does not (exit 3);
# a version the device could not compare is refused before anything is signed.
# The test build trusts the RFC 8032 test-vector-1 key, so the envelope is signed with its seed.
# Usage: sign_update_test.sh BRIX_SERVER
set -euo pipefail
server=$1
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
# The seed wrapped as PKCS #8 (a fixed 16-byte prefix), the PEM form openssl reads.
python3 -c 'import base64, sys; print("-----BEGIN PRIVATE KEY-----\n" + base64.b64encode(bytes.fromhex(sys.argv[1])).decode() + "\n-----END PRIVATE KEY-----")' \
  302e020100300506032b657004220420"9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60" >"$work/key.pem"

[ "$("$source_dir/scripts/sign-update" --anchor "$work/key.pem")" = \
  d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a ]

stage() {  # stage DIR VERSION: a signed staging directory for VERSION at DIR
  mkdir -p "$1"
  printf 'bundle bytes' >"$1/bundle.tar.xz"
  "$source_dir/scripts/sign-update" "$work/key.pem" "$1/bundle.tar.xz" "$2" "https://updates.invalid/$2.tar.xz" \
    --min-from 2026-01-01 >"$1/manifest.json"
}
expect() {  # expect STATUS DIR
  local status=0
  "$server" --ota-verify-staging "$2" 2>"$work/err" || status=$?
  [ "$status" -eq "$1" ] || { echo "--ota-verify-staging $2: exit $status, expected $1: $(cat "$work/err")"; exit 1; }
}

stage "$work/good/2026-12-17.3" 2026-12-17.3
expect 0 "$work/good/2026-12-17.3"

stage "$work/bundle/2026-12-17.3" 2026-12-17.3
printf 'other bytes' >"$work/bundle/2026-12-17.3/bundle.tar.xz"
expect 3 "$work/bundle/2026-12-17.3"

stage "$work/renamed/2026-12-17.3" 2026-12-17.3
mv "$work/renamed/2026-12-17.3" "$work/renamed/2026-12-17.4"
expect 3 "$work/renamed/2026-12-17.4"

stage "$work/claims/2026-12-17.3" 2026-12-17.3
sed -i 's/"min_from":"2026-01-01"/"min_from":"2026-01-02"/' "$work/claims/2026-12-17.3/manifest.json"
expect 3 "$work/claims/2026-12-17.3"
for version in 1.2.0 2026-02-30 2026-12-17+1 2026-12-17. "2026-12-17 " 2026-12-17.18446744073709551616; do
  if "$source_dir/scripts/sign-update" "$work/key.pem" "$work/good/2026-12-17.3/bundle.tar.xz" "$version" \
    https://updates.invalid/b.tar.xz >/dev/null 2>"$work/err"; then
    echo "sign-update signed the version '$version'"; exit 1
  fi
done
for version in 2026-12-17 2026-12-17.1 2026-12-17-rc.1_a; do
  "$source_dir/scripts/sign-update" "$work/key.pem" "$work/good/2026-12-17.3/bundle.tar.xz" "$version" \
    https://updates.invalid/b.tar.xz >/dev/null || { echo "sign-update refused the version '$version'"; exit 1; }
done
echo "6 passed, 0 failed"
