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
exec wine "$program" "$@"
