#!/usr/bin/env bash
# Screenshots of the skinned windows under Xvfb, held against the approved
# images in app/approved with a tolerance, and one real click through the
# X server. The shots stay under OUT_DIR as the run's artefacts.
#
#   screenshots.sh BIN_DIR OUT_DIR [--approve]
#
# --approve copies the shots over the approved images (after a change of the
# skins or images; make them in this set-up: Wine draws "Segoe UI" as
# DejaVu Sans). The mask is not shot: without a compositor Xvfb shows a
# per-pixel-alpha window's colour without its alpha, so its pixels are
# checked in the back buffer instead (aux_windows_test).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
bin=$(realpath "$1")
out=$2
approve=${3:-}
approved=$here/approved
mkdir -p "$out"
: "${DISPLAY:?a display is needed}"

convert=$(command -v convert-im6.q16 || command -v /usr/bin/convert)
compare=$(command -v compare-im6.q16 || command -v /usr/bin/compare)
import=$(command -v import-im6.q16 || command -v /usr/bin/import)

run() { "$root/tools/wine-run.sh" "$@"; }
# The probe's client; its console output comes with CR LF.
probe_ask() { run "$bin/pym_probe.exe" "$probe" "$@" | tr -d '\r'; return "${PIPESTATUS[0]}"; }
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# shoot NAME ADDRESS: the window's pixels from the screen into OUT_DIR/NAME.png.
shoot() {
  local rect
  rect=$(probe_ask wait "$2" 30) || { fail "$1: no window $2"; return; }
  read -r x y w h <<<"$rect"
  "$import" -window root -crop "${w}x${h}+${x}+${y}" +repage "$out/$1.png"
}

# judge NAME: the shot against the approved image; no large black areas.
judge() {
  local shot=$out/$1.png ref=$approved/$1.png
  [ -f "$shot" ] || return
  local dark
  dark=$("$convert" "$shot" -colorspace gray -threshold 4% -negate -format '%[fx:mean]' info:)
  awk -v d="$dark" 'BEGIN { exit !(d < 0.02) }' || fail "$1: $dark of its pixels are black"
  if [ -n "$approve" ]; then
    cp "$shot" "$ref"
    echo "approved $1"
    return
  fi
  [ -f "$ref" ] || { fail "$1: no approved image"; return; }
  local size_shot size_ref
  size_shot=$("$convert" "$shot" -format '%wx%h' info:)
  size_ref=$("$convert" "$ref" -format '%wx%h' info:)
  [ "$size_shot" = "$size_ref" ] || { fail "$1: $size_shot, approved $size_ref"; return; }
  local differing
  differing=$("$compare" -metric AE -fuzz 15% "$shot" "$ref" "$out/$1.diff.png" 2>&1 >/dev/null || true)
  local total=$(( ${size_shot%x*} * ${size_shot#*x} ))
  awk -v n="${differing%% *}" -v t="$total" 'BEGIN { exit !(n + 0 <= t * 0.01) }' ||
    fail "$1: $differing of $total pixels differ from the approved image"
  echo "$1: $differing of $total pixels differ"
}

# scene NAME "ARGUMENTS" SHOT=ADDRESS...: the gallery with those arguments
# (its scene and language), each window shot and judged.
scene() {
  local name=$1 arguments=$2; shift 2
  probe="pym-shots-$$-$name"
  # shellcheck disable=SC2086 # the scene and its language are two words
  PYM_PROBE_NAME=$probe run "$bin/pym_gallery.exe" $arguments &
  local gallery=$!
  for pair in "$@"; do shoot "${pair%%=*}" "${pair#*=}"; done
  for pair in "$@"; do judge "${pair%%=*}"; done
  if [ "$name" = boxes ]; then real_click; fi
  probe_ask quit >/dev/null || true
  wait "$gallery" || true
}

# A click through the X server at the OK button of the information box:
# the window closes (result 1 closes and destroys it).
real_click() {
  command -v xdotool >/dev/null || { fail "xdotool is missing"; return; }
  local rect
  rect=$(probe_ask rect pym_messagebox/information btn_ok) || { fail "no OK button"; return; }
  read -r x y w h <<<"$rect"
  xdotool mousemove $((x + w / 2)) $((y + h / 2)) click 1 mousemove 1020 760
  for _ in $(seq 50); do
    probe_ask rect pym_messagebox/information >/dev/null 2>&1 || { echo "real click: closed"; return; }
    sleep 0.1
  done
  fail "the information box did not close on a real click"
}

# The pointer away from the windows, so no button is shot in its hot state.
command -v xdotool >/dev/null && xdotool mousemove 1020 760
scene boxes "boxes English" information=pym_messagebox/information warning=pym_messagebox/warning \
  offer=pym_messagebox/offer error=pym_messagebox/error redeembox=pym_redeembox privacybox=pym_privacybox \
  selectfolder=pym_selectfolder
# The offer's boxes for a German user: the offer's texts come from the server
# in German (the program's own texts are English in every language, so its
# other boxes look as above).
scene boxes_de "boxes Deutsch" offer_de=pym_messagebox/offer redeembox_de=pym_redeembox
scene main main main=pym_gallery_main

if [ "$failures" -gt 0 ]; then
  echo "$failures failed"
  exit 1
fi
echo "screenshots: all held"
