#!/usr/bin/env bash
# Runs one Windows program under the project's Wine prefix and passes its exit
# code on: the cross build's CMAKE_CROSSCOMPILING_EMULATOR.
set -u
. "$(dirname "$0")/wine-env.sh"
pym_wine_prefix || exit 1
program=$(realpath "$1")
shift
# Wine sees the build tree only (as P:); outside it the program would get
# "\\?\unix\..." paths, so start from there.
drive_p=$(realpath "${PYM_WINE_DRIVE_P:-$_pym_root/build/win32}")
case "$PWD/" in "$drive_p"/*) ;; *) cd "$drive_p" ;; esac
if [ -t 1 ]; then
  exec wine "$program" "$@"
fi
# Not on a terminal (ctest): the output goes through a file. Wine's own
# background processes (the desktop, rpcss) start when a program first needs
# them and inherit its output; holding ctest's pipe, they would keep the test
# counted as running until they end.
out=$(mktemp "${TMPDIR:-/tmp}/pym-wine-run.XXXXXX")
wine "$program" "$@" </dev/null >"$out" 2>&1 &
child=$!
trap 'kill "$child" 2>/dev/null; wait "$child"; cat "$out"; rm -f "$out"; exit 143' TERM INT
wait "$child"
rc=$?
cat "$out"
rm -f "$out"
exit "$rc"
