#!/usr/bin/env bash
# One installation test in a fresh copy of the prepared prefix
# (e2e-prefix.sh), against a stand-in of its own that serves the test's
# package set, so entries run side by side and each asserts its own record.
#   e2e-entry.sh NAME TEST_PROGRAM STANDIN_PROGRAM [TEST_ARG...]
# runs the test NAME of the program (Install.NAME, WindowRun.NAME; TEST_ARGs
# go to the test program).
# The test's files go to build/win32/e2e/NAME (P:\e2e\NAME\ for Wine); the
# prefix copy and the packages go when it ends.
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
name=$1 program=$2 standin=$3
shift 3
base=$root/build/wine/e2e-base
[ -f "$base/.pym-e2e-ready" ] || { echo "e2e-entry: no prepared prefix $base" >&2; exit 1; }
work=$root/build/win32/e2e/$name
prefix=$root/build/wine/e2e/$name
rm -rf "$work" "$prefix"
mkdir -p "$work/packages" "$(dirname "$prefix")"
cp -a "$base" "$prefix"
bash "$root/tools/standin/standin-ctl.sh" start "$standin" "$work/standin" --packages "$work/packages" || exit 1
export PYM_WINEPREFIX=$prefix
export PYM_E2E_DIR="P:\\e2e\\$name\\" PYM_STANDIN_DIR="P:\\e2e\\$name\\standin\\"
bash "$root/tools/wine-run.sh" "$program" --gtest_filter="*.$name" --gtest_brief=1 "$@"
rc=$?
WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
bash "$root/tools/standin/standin-ctl.sh" stop "$work/standin"
# The program's logs and the fakes' records stay beside the test's files.
mkdir -p "$work/logs"
find "$prefix/drive_c/users" -name 'qv*.log*' -exec cp {} "$work/logs/" \; 2>/dev/null
cp -r "$prefix/drive_c/e2e" "$work/logs/records" 2>/dev/null
rm -rf "$prefix" "$work/packages"
exit $rc
