#!/usr/bin/env bash
# zub-session-secret over device roots and boards of files: a copied card on another board makes
# its own secret whatever machine id it carries, a board without some identity keeps its secret
# from start to start, and a record that is missing, empty or strange is not taken. Needs root
# (the record is root's); exits 77 (skipped) otherwise.
set -euo pipefail
script=$(cd "$(dirname "$0")/../.." && pwd)/packaging/zub-session-secret
[ "$(id -u)" = 0 ] || { echo "session secret test: needs root" >&2; exit 77; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "session secret test: $*" >&2; exit 1; }

# A board of files: board NAME MACHINE_ID SERIAL UUID MAC... (an empty value: the board lacks it).
board() {
  local name=$1 machine=$2 serial=$3 uuid=$4
  shift 4
  local b=$work/board-$name
  rm -rf "$b"
  mkdir -p "$b/etc" "$b/proc/device-tree" "$b/sys/class/dmi/id" "$b/sys/class/net/lo"
  [ -z "$machine" ] || echo "$machine" >"$b/etc/machine-id"
  [ -z "$serial" ] || printf '%s\0' "$serial" >"$b/proc/device-tree/serial-number"
  [ -z "$uuid" ] || echo "$uuid" >"$b/sys/class/dmi/id/product_uuid"
  echo 00:00:00:00:00:00 >"$b/sys/class/net/lo/address"
  echo 0 >"$b/sys/class/net/lo/addr_assign_type"
  local n=0
  for mac in "$@"; do
    mkdir -p "$b/sys/class/net/eth$n/device"
    echo "$mac" >"$b/sys/class/net/eth$n/address"
    echo 0 >"$b/sys/class/net/eth$n/addr_assign_type"
    n=$((n + 1))
  done
  # A made-up address of a virtual interface is no identity.
  mkdir -p "$b/sys/class/net/veth0"
  echo "0e:00:00:00:00:0$n" >"$b/sys/class/net/veth0/address"
  echo 1 >"$b/sys/class/net/veth0/addr_assign_type"
}

# Runs `ensure` on device root DEVICE booted on board BOARD; prints its output.
start() { ZUB_SYSROOT=$work/$1 ZUB_IDENTITY_ROOT=$work/board-$2 sh "$script" ensure; }
secret_of() { sed -n 's/^ZUB_JWT_SECRET=//p' "$work/$1/etc/zub/session.env"; }

machine=0123456789abcdef0123456789abcdef
board a "$machine" 10000000abcd0001 4c4c4544-0031-3010-8030-b1c04f333231 "dc:a6:32:00:00:01" "dc:a6:32:00:00:02"
board b "$machine" 10000000abcd0002 4c4c4544-0031-3010-8030-b1c04f333232 "dc:a6:32:00:00:03"

# The first start makes the secret and records what it is keyed to; later starts keep it.
start image a >/dev/null
first=$(secret_of image)
[ "${#first}" = 64 ] || fail "no secret made"
[ "$(stat -c '%a %u' "$work/image/etc/zub/session.env")" = "600 0" ] || fail "the record is not root's alone"
for line in "# machine $machine" "# board-serial 10000000abcd0001" "# product-uuid 4c4c4544-0031-3010-8030-b1c04f333231" \
  "# mac dc:a6:32:00:00:01 dc:a6:32:00:00:02"; do
  grep -qx "$line" "$work/image/etc/zub/session.env" || fail "the record lacks '$line'"
done
start image a >/dev/null
[ "$(secret_of image)" = "$first" ] || fail "a second start on the same board made a new secret"
[ -z "$(find "$work/image/etc/zub" -name '.session.env.*')" ] || fail "a temporary file was left"

# The booted root copied twice, each copy on a board of its own, the machine id going with it.
cp -a "$work/image" "$work/copy-a"
cp -a "$work/image" "$work/copy-b"
start copy-a a >/dev/null
said=$(start copy-b b)
[ "$(secret_of copy-a)" = "$first" ] || fail "the copy on the same board lost its secret"
[ "$(secret_of copy-b)" != "$first" ] || fail "a copy on another board kept the image's secret"
case $said in *"another board-serial another product-uuid another mac"*) ;; *) fail "the journal does not say why: $said" ;; esac

# Each source decides alone: a board that differs only in one of them is another machine, and
# one that lacks some of them (or gained a network device) is the same.
declare -A cases=(
  [only-serial]="$machine|10000000abcd0009|4c4c4544-0031-3010-8030-b1c04f333231|dc:a6:32:00:00:01|new"
  [only-uuid]="$machine|10000000abcd0001|4c4c4544-0031-3010-8030-b1c04f339999|dc:a6:32:00:00:01|new"
  [only-mac]="$machine|10000000abcd0001|4c4c4544-0031-3010-8030-b1c04f333231|dc:a6:32:00:00:09|new"
  [only-machine]="fedcba9876543210fedcba9876543210|10000000abcd0001|4c4c4544-0031-3010-8030-b1c04f333231|dc:a6:32:00:00:01|new"
  [no-serial-no-dmi]="$machine|||dc:a6:32:00:00:02|kept"
  [no-identity-now]="||||kept"
  [dongle-added]="$machine|10000000abcd0001|4c4c4544-0031-3010-8030-b1c04f333231|dc:a6:32:00:00:01 0c:00:00:00:00:07|kept"
)
for name in "${!cases[@]}"; do
  IFS='|' read -r m s u macs outcome <<<"${cases[$name]}"
  # shellcheck disable=SC2086 # the addresses are separate arguments
  board "$name" "$m" "$s" "$u" $macs
  cp -a "$work/image" "$work/device-$name"
  start "device-$name" "$name" >/dev/null
  now=$(secret_of "device-$name")
  if [ "$outcome" = kept ]; then
    [ "$now" = "$first" ] || fail "$name: made a new secret"
    start "device-$name" "$name" >/dev/null
    [ "$(secret_of "device-$name")" = "$first" ] || fail "$name: a second start made a new secret"
  else
    [ "$now" != "$first" ] || fail "$name: kept the secret of another machine"
  fi
done

# Records that name no machine are none of this one's: empty, without a source (a secret made
# while the machine had no id), an older record of another machine id.
old=$(printf '%064d' 7)
declare -A records=(
  [empty]=""
  [no-source]=$'# Made by zub-session-secret\n# machine \nZUB_JWT_SECRET='"$old"
  [other-machine]=$'# machine ffffffffffffffffffffffffffffffff\nZUB_JWT_SECRET='"$old"
  [no-secret]=$'# machine '"$machine"$'\nZUB_JWT_SECRET=short'
)
for name in "${!records[@]}"; do
  mkdir -p "$work/record-$name/etc/zub"
  printf '%s' "${records[$name]}" >"$work/record-$name/etc/zub/session.env"
  start "record-$name" a >/dev/null
  now=$(secret_of "record-$name")
  { [ "${#now}" = 64 ] && [ "$now" != "$old" ]; } || fail "$name: the record was taken"
done
# Made where nothing could be told (a chroot), and started there again: kept.
board bare "" "" ""
mkdir -p "$work/chroot/etc/zub"
start chroot bare >/dev/null
made=$(secret_of chroot)
start chroot bare >/dev/null
[ "$(secret_of chroot)" = "$made" ] || fail "a machine without identities made a new secret at its second start"
start chroot a >/dev/null
[ "$(secret_of chroot)" != "$made" ] || fail "an image's secret outlived the first start on a board"
# An older record of this machine keeps its secret and learns the board's identities.
mkdir -p "$work/older/etc/zub"
printf '# machine %s\nZUB_JWT_SECRET=%s\n' "$machine" "$old" >"$work/older/etc/zub/session.env"
start older a >/dev/null
[ "$(secret_of older)" = "$old" ] || fail "an upgrade ended the sessions of this machine"
grep -qx "# board-serial 10000000abcd0001" "$work/older/etc/zub/session.env" || fail "the older record learnt nothing"
start older b >/dev/null
[ "$(secret_of older)" != "$old" ] || fail "a copy of the upgraded card kept its secret"

# A record that is not a regular file of root's is refused, and what it leads to left alone.
mkdir -p "$work/strange/etc/zub"
echo "keep" >"$work/target"
ln -s "$work/target" "$work/strange/etc/zub/session.env"
if start strange a 2>/dev/null; then fail "a linked record was taken"; fi
[ "$(cat "$work/target")" = keep ] || fail "the link's target was written"
rm "$work/strange/etc/zub/session.env"
printf '# machine %s\nZUB_JWT_SECRET=%s\n' "$machine" "$old" >"$work/strange/etc/zub/session.env"
chown 1234 "$work/strange/etc/zub/session.env"
if start strange a 2>/dev/null; then fail "a record of another owner was taken"; fi
echo "session secret test: ok" >&2
