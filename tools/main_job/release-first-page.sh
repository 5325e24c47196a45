#!/usr/bin/env bash
# The release program as a user starts it: Pym.exe, with its built-in
# settings (the maker's hosts) and no probe, to its first page, then closed
# with a real click on its close button (and Return for the question that
# follows when the product is not installed).
#
# The built-in hosts must not be reached from here, and a test must not wait
# on them: the program runs in a network namespace of its own, which has no
# interface but a loopback that is down, so every connection it tries fails
# at once (no route), whatever this machine's network and name service are.
# Its log (kept beside the screenshot) says what it tried.
#   release-first-page.sh PYM.exe
# Leaves build/win32/main-job/release/ (screenshot, log, the X windows seen).
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
program=$(realpath "$1")
out=$root/build/win32/main-job/release
rm -rf "$out"
mkdir -p "$out"
base=$root/build/wine/e2e-base
[ -f "$base/.pym-e2e-ready" ] || { echo "no prepared prefix $base"; exit 1; }
command -v unshare >/dev/null || { echo "unshare (util-linux) is missing"; exit 1; }
unshare -n true 2>/dev/null || { echo "no network namespace can be made here (unshare -n)"; exit 1; }

unset DISPLAY
. "$root/tools/display.sh"
pym_display_start_any || { echo "no display"; exit 1; }
prefix=$root/build/wine/main-job/release
rm -rf "$prefix"
mkdir -p "$(dirname "$prefix")"
cp -a "$base" "$prefix"
export PYM_WINEPREFIX=$prefix
. "$root/tools/wine-env.sh"
wine reg add 'HKCU\Software\Wine\AppDefaults\Pym.exe\X11 Driver' /v Managed /d N /f >/dev/null 2>&1
pym_wine_prefix || exit 1
cleanup() {
  [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null
  WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
  pym_display_stop
  rm -rf "$prefix"
}
trap cleanup EXIT

# Started from P: (the build tree), in a network of its own; the Wine server
# starts inside it too.
start=$(date +%s.%N)
(cd "$root/build/win32" && exec unshare -n wine "$program" </dev/null >"$out/output.txt" 2>&1) &
pid=$!

# The first page: the program's top-level window, titled with the product
# name, mapped and painted with its skin (the background picture's blue
# circle at 300,150).
window=
for _ in $(seq 150); do
  kill -0 "$pid" 2>/dev/null || break
  for w in $(xdotool search --onlyvisible --name '^Salvadex$' 2>/dev/null); do
    eval "$(xdotool getwindowgeometry --shell "$w")"
    if [ "${WIDTH:-0}" -ge 600 ] && [ "${HEIGHT:-0}" -ge 400 ]; then
      import -display "$DISPLAY" -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/first.png" 2>/dev/null
      centre=$(convert "$out/first.png" -crop 1x1+300+150 +repage txt:- 2>/dev/null | tail -n 1)
      case "$centre" in *"#1398F0"*) window=$w; break 2 ;; esac
    fi
  done
  sleep 0.2
done
painted=$(echo "$(date +%s.%N) - $start" | bc)
xwininfo -root -tree >"$out/windows.txt" 2>/dev/null
copy_log() {
  find "$prefix/drive_c/users" -name 'qvPYM.log*' -exec cp {} "$out/" \; 2>/dev/null
}
if [ -z "$window" ]; then
  copy_log
  echo "FAIL: no painted first page of Pym.exe within 30 s (see $out)"
  exit 1
fi
echo "first page painted ${painted}s after the start (${WIDTH}x${HEIGHT} at ${X},${Y})"

# Closed as a user closes it: the close button (568,4, 24 by 24); a first
# page whose product is not installed then asks whether to leave: the box
# (the program's other visible window of its size) is answered with a click
# on its OK button, the blue one (found by its colour down the box's middle).
main_x=$X main_y=$Y
xdotool mousemove --sync $((main_x + 580)) $((main_y + 16)) click 1
for _ in $(seq 50); do
  kill -0 "$pid" 2>/dev/null || break
  box=
  for w in $(xdotool search --onlyvisible --class 'pym.exe' 2>/dev/null); do
    [ "$w" = "$window" ] && continue
    eval "$(xdotool getwindowgeometry --shell "$w")"
    [ "${WIDTH:-0}" -ge 200 ] && [ "${WIDTH:-0}" -lt 600 ] && box=$w && break
  done
  if [ -n "$box" ]; then
    sleep 0.3
    import -display "$DISPLAY" -window root -crop "${WIDTH}x${HEIGHT}+${X}+${Y}" +repage "$out/question.png" 2>/dev/null
    ok_rows=$(convert "$out/question.png" -crop "1x${HEIGHT}+$((WIDTH / 2))+0" +repage txt:- 2>/dev/null |
      awk -F'[ ,:]+' '/#1398F0/ { print $2 }')
    [ -n "$ok_rows" ] || { echo "FAIL: no OK button in the question box (see $out/question.png)"; exit 1; }
    ok_y=$(printf '%s\n' $ok_rows | awk '{ s += $1; n++ } END { printf "%d", s / n }')
    xdotool mousemove --sync $((X + WIDTH / 2)) $((Y + ok_y)) click 1
    echo "question box ${WIDTH}x${HEIGHT} at ${X},${Y}: OK clicked at its row $ok_y" >>"$out/output.txt"
    break
  fi
  sleep 0.1
done
ended=0
for _ in $(seq 100); do
  kill -0 "$pid" 2>/dev/null || { ended=1; break; }
  sleep 0.1
done
copy_log
if [ $ended = 0 ]; then
  echo "FAIL: Pym.exe still runs 20 s after its close button was clicked (see $out)"
  exit 1
fi
wait "$pid"
echo "exit status $?" >>"$out/output.txt"
pid=
# What it tried: nothing but the built-in hosts, and none of it reached.
log=$out/qvPYM.log
[ -f "$log" ] || { echo "FAIL: no log of the run"; exit 1; }
grep -q '\[INFO\] exit!' "$log" || { echo "FAIL: the log shows no exit (see $log)"; exit 1; }
if grep -Eo 'https?://[^/" ]+' "$log" | grep -Ev '^https?://([a-z0-9-]+\.)*brantivo\.com(:[0-9]+)?$' | sort -u |
  grep .; then
  echo "FAIL: the release program named hosts other than its built-in ones (above)"
  exit 1
fi
echo "release first page: shown and closed"
