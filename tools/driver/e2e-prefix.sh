#!/usr/bin/env bash
# Makes the Wine prefix every installation test copies, once per test run: a
# fresh 64-bit Windows (never one other tests have written to) with the fake
# browser registered where the manager looks for browsers.
#   e2e-prefix.sh TEST_PROGRAM
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$1
export PYM_WINEPREFIX=$root/build/wine/e2e-base
. "$root/tools/wine-env.sh"
WINEPREFIX=$PYM_WINEPREFIX wineserver -k >/dev/null 2>&1
rm -rf "$PYM_WINEPREFIX"
pym_wine_prefix || exit 1
rm -f "$PYM_WINEPREFIX/.pym-e2e-ready"
# Drive P: (the build tree) is one folder for every test that runs side by
# side, and it outlives the run: as a fixed drive the program could choose it
# for its packages and its run configuration. A network drive it never
# chooses; the drive type is read when the prefix's drives are set up.
wine reg add 'HKLM\Software\Wine\Drives' /v p: /d network /f /reg:64 >/dev/null 2>&1 || exit 1
wineserver -w
bash "$root/tools/wine-run.sh" "$program" --gtest_filter=PreparedPrefix.* --gtest_brief=1 || exit 1
# The registry on disk before anyone copies the prefix.
timeout 60 wineserver -w || wineserver -k
touch "$PYM_WINEPREFIX/.pym-e2e-ready"
