#!/usr/bin/env bash
# pym_mkpackage against md5sum: an inline and a file behaviour, padding, and
# the refusals (exit 2, nothing printed).
set -euo pipefail
tool=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
printf 'MZ fake image' >"$dir/image.exe"
printf '{"exit": 5, "runs": [{"exit": 1}]}' >"$dir/behaviour.json"

check() { # package printed-md5
  [ "$2" = "$(md5sum "$1" | cut -d' ' -f1)" ] || { echo "wrong MD5 for $1"; exit 1; }
  head -c 13 "$1" | cmp -s - "$dir/image.exe" || { echo "$1 does not begin with the image"; exit 1; }
}
a=$("$tool" "$dir/image.exe" '{"exit": 0}' "$dir/a.exe")
check "$dir/a.exe" "$a"
b=$("$tool" "$dir/image.exe" "$dir/behaviour.json" "$dir/b.exe")
check "$dir/b.exe" "$b"
[ "$a" != "$b" ] || { echo "two behaviours, one MD5"; exit 1; }
c=$("$tool" --size 100000 "$dir/image.exe" '{"exit": 0}' "$dir/c.exe")
check "$dir/c.exe" "$c"
[ "$(stat -c %s "$dir/c.exe")" = 100000 ] || { echo "padding missed the size"; exit 1; }
tail -c 32 "$dir/c.exe" | grep -q '{"exit":0}' || { echo "behaviour not at the end"; exit 1; }

for args in "--size 10 $dir/image.exe {} $dir/d.exe" "$dir/image.exe [1] $dir/d.exe" \
            "$dir/missing.exe {} $dir/d.exe" "$dir/image.exe $dir/missing.json $dir/d.exe" "$dir/image.exe {}"; do
  set +e
  # shellcheck disable=SC2086
  out=$("$tool" $args 2>/dev/null)
  rc=$?
  set -e
  [ "$rc" = 2 ] && [ -z "$out" ] || { echo "accepted: $args"; exit 1; }
done
echo ok
