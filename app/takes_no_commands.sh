#!/usr/bin/env bash
# The release program carries nothing of the window-state probe of the test
# builds: no probe code, no pipe name, no probe variable. Held against a test
# program that links the probe, so the check is known to find it.
#
#   takes_no_commands.sh RELEASE.exe PROBED.exe
set -euo pipefail
release=$1
probed=$2

# count FILE PATTERN: the lines (grep -P, bytes) of FILE that hold PATTERN.
count() { LC_ALL=C grep -caP "$2" "$1" || true; }
# The texts as the programs hold them: names of code, and wide (UTF-16) strings.
patterns=(
  'uikit_probe'
  'p\x00y\x00m\x00_\x00p\x00r\x00o\x00b\x00e\x00'
  'P\x00Y\x00M\x00_\x00P\x00R\x00O\x00B\x00E\x00'
  '\\\x00p\x00i\x00p\x00e\x00\\\x00'
)
failed=0
for exe in "$release" "$probed"; do
  [ -s "$exe" ] || { echo "FAIL: no program $exe"; exit 1; }
done
for p in "${patterns[@]}"; do
  [ "$(count "$probed" "$p")" -gt 0 ] || { echo "FAIL: the check does not find $p in $probed"; failed=1; }
  [ "$(count "$release" "$p")" -eq 0 ] || { echo "FAIL: $release holds $p"; failed=1; }
done
[ "$failed" -eq 0 ] && echo "$(basename "$release") holds nothing of the probe"
exit "$failed"
