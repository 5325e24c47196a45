#!/usr/bin/env bash
# The UI kit's benchmark: time from the program's start to the first painted
# frame of the skinned main window under Wine, and the kit's memory, over
# RUNS runs (default 15) of uikit_first_frame.exe; writes bench/uikit_results.md.
# Needs the win32 build (cmake --preset win32 && cmake --build --preset win32);
# starts its own Xvfb when there is no display.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-15}
program=$root/build/win32/bin/uikit_first_frame.exe
[ -x "$program" ] || { echo "build the win32 preset first ($program is missing)" >&2; exit 1; }

. tools/display.sh
pym_display_start 150 190
trap pym_display_stop EXIT

bash uikit/wine_unmanaged.sh uikit_first_frame.exe
. tools/wine-env.sh
pym_wine_prefix
wineserver -p 2>/dev/null || true
"$root/tools/wine-run.sh" "$program" >/dev/null  # a first start warms Wine's caches up

lines=()
walls=()
for _ in $(seq "$runs"); do
  t0=$(date +%s%N)
  line=$("$root/tools/wine-run.sh" "$program" | tr -d '\r')
  t1=$(date +%s%N)
  lines+=("$line")
  walls+=("$(( (t1 - t0) / 1000000 ))")
done

value() { sed -n "s/.*\"$1\":\\([-0-9.]*\\).*/\\1/p" <<<"$2"; }
stats() { # name values... -> "median max"
  shift
  printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { printf "%s %s", v[int((NR + 1) / 2)], v[NR] }'
}
column() { local key=$1 out=(); for l in "${lines[@]}"; do out+=("$(value "$key" "$l")"); done; stats x "${out[@]}"; }

read -r ff_med ff_max <<<"$(column first_frame_ms)"
read -r fm_med fm_max <<<"$(column from_main_ms)"
read -r ws_med ws_max <<<"$(column working_set_kib)"
read -r kws_med kws_max <<<"$(column kit_working_set_kib)"
read -r kp_med kp_max <<<"$(column kit_private_kib)"
read -r wall_med wall_max <<<"$(stats x "${walls[@]}")"

{
  echo "# UI kit: start to first frame"
  echo
  echo "\`bench/uikit_first_frame.sh\`, $runs runs of \`uikit_first_frame.exe\` under Wine $(wine --version 2>/dev/null | sed 's/wine-//') on Xvfb,"
  echo "$(nproc) cores, $(date -u +%Y-%m-%d). The program starts as \`Pym.exe\` will: kit set-up, the skin archive"
  echo "from its resources, the main window created at 500 by 400, sized to 600 by 400 by \`skin.xml\`, centred and"
  echo "shown; it stops the clock when the first frame has been put on the screen."
  echo
  echo "| measure | median | worst |"
  echo "|---|---|---|"
  echo "| process start to first frame (ms) | $ff_med | $ff_max |"
  echo "| of it, from \`main\` to first frame (ms) | $fm_med | $fm_max |"
  echo "| whole run as the shell sees it, Wine's start and exit included (ms) | $wall_med | $wall_max |"
  echo "| working set at the first frame (KiB) | $ws_med | $ws_max |"
  echo "| working set the kit added (KiB) | $kws_med | $kws_max |"
  echo "| private bytes the kit added (KiB) | $kp_med | $kp_max |"
  echo
  echo "Target: the first frame under one second on this machine. The main window issue holds to these figures."
} >bench/uikit_results.md
cat bench/uikit_results.md
