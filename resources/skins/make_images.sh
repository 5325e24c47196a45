#!/usr/bin/env bash
# Draws the skins' images from simple shapes with ImageMagick, into OUTDIR:
#   make_images.sh CONVERT OUTDIR
# The same input gives the same bytes (no time stamps, no comments), so the
# skin archive is reproducible. The images carry no text: every visible text
# comes from the UI texts through the controls.
set -euo pipefail
convert=$1
out=$2
mkdir -p "$out"

# png NAME ARGS...: one 32-bit RGBA PNG without dates or comments.
png() {
  local name=$1; shift
  "$convert" "$@" -strip -define png:exclude-chunks=date,time +set date:create +set date:modify \
    "PNG32:$out/$name"
}

# Caption buttons, 24 by 24: a soft square behind the glyph when hot or pushed.
glyph_button() { # prefix glyph-draw
  local prefix=$1 glyph=$2
  png "${prefix}_normal.png" -size 24x24 xc:none -stroke '#8a8d93' -strokewidth 2 -fill none -draw "$glyph"
  png "${prefix}_hot.png" -size 24x24 xc:none -fill 'rgba(0,0,0,0.12)' -draw 'roundrectangle 0,0 23,23 4,4' \
    -stroke '#3c3c3c' -strokewidth 2 -fill none -draw "$glyph"
  png "${prefix}_pushed.png" -size 24x24 xc:none -fill 'rgba(0,0,0,0.23)' -draw 'roundrectangle 0,0 23,23 4,4' \
    -stroke '#1c1c1c' -strokewidth 2 -fill none -draw "$glyph"
  png "${prefix}_disabled.png" -size 24x24 xc:none -stroke '#d0d2d6' -strokewidth 2 -fill none -draw "$glyph"
}
glyph_button close 'line 7,7 16,16 line 16,7 7,16'
glyph_button minimal 'line 6,12 17,12'

# The tip bubble's small close cross, 14 by 14.
png tips_close_normal.png -size 14x14 xc:none -stroke '#df3636' -strokewidth 1.5 -draw 'line 3,3 10,10 line 10,3 3,10'
png tips_close_pressed.png -size 14x14 xc:none -fill 'rgba(223,54,54,0.2)' -draw 'circle 7,7 7,1' \
  -stroke '#a51f1f' -strokewidth 1.5 -draw 'line 3,3 10,10 line 10,3 3,10'

# The tip bubble: a rounded box with a pointer at the bottom edge (corner 16,16,16,20).
png info_bg_warning.png -size 64x64 xc:none -fill '#fff3f3' -stroke '#f2b8b8' -strokewidth 1 \
  -draw 'roundrectangle 0.5,0.5 63.5,55.5 10,10' -stroke none -draw 'polygon 26,55 38,55 32,63' \
  -stroke '#f2b8b8' -draw 'line 26,55 32,63 line 32,63 38,55'

# Box icons, 56 by 56: warning (orange, with an exclamation mark) and success (green, with a tick).
png warn.png -size 56x56 xc:none -fill '#ff9a1f' -draw 'circle 28,28 28,2' -fill white \
  -draw 'roundrectangle 25,12 31,34 3,3' -draw 'circle 28,42 28,38.5'
png success.png -size 56x56 xc:none -fill '#2bb673' -draw 'circle 28,28 28,2' -fill none -stroke white \
  -strokewidth 5 -draw 'stroke-linecap round stroke-linejoin round polyline 15,29 24,38 41,20'

# Buttons, 64 by 32, stretched with corner 20,0,20,0: blue pill (btn1) and white pill (btn2).
pill() { # name fill stroke
  png "$1" -size 64x32 xc:none -fill "$2" -stroke "$3" -strokewidth 1 -draw 'roundrectangle 0.5,0.5 63.5,31.5 15.5,15.5'
}
pill btn1_normal.png '#1398f0' '#1398f0'
pill btn1_hot.png '#3aa9f4' '#3aa9f4'
pill btn1_pushed.png '#0f7acc' '#0f7acc'
pill btn1_disabled.png '#a9d4f5' '#a9d4f5'
pill btn2_normal.png '#ffffff' '#c9cbd0'
pill btn2_hot.png '#f2f4f7' '#aeb1b8'
pill btn2_pushed.png '#e4e7ec' '#9a9ea6'
pill btn2_disabled.png '#f7f7f7' '#e1e2e5'

# Field background, stretched with corner 5,5,5,5 (or 5,0,5,0).
png folder_bk.png -size 32x32 xc:none -fill white -stroke '#c9cbd0' -strokewidth 1 \
  -draw 'roundrectangle 0.5,0.5 31.5,31.5 4,4'

# Check boxes, 16 by 16.
png check_normal.png -size 16x16 xc:none -fill white -stroke '#9a9ea6' -strokewidth 1 \
  -draw 'roundrectangle 0.5,0.5 15.5,15.5 3,3'
png check_selected.png -size 16x16 xc:none -fill '#1398f0' -draw 'roundrectangle 0,0 15,15 3,3' \
  -fill none -stroke white -strokewidth 2 -draw 'stroke-linecap round stroke-linejoin round polyline 3.5,8 6.5,11 12.5,4.5'

# The settings arrows, 8 by 8.
png arrow_down.png -size 8x8 xc:none -fill '#7a7b7f' -draw 'polygon 0,2 8,2 4,7'
png arrow_up.png -size 8x8 xc:none -fill '#7a7b7f' -draw 'polygon 0,6 8,6 4,1'

# Progress bar, 8 by 6, stretched with corner 3,0,3,0.
png progress_bk.png -size 8x6 xc:none -fill '#e3e6eb' -draw 'roundrectangle 0,0 7,5 3,3'
png progress_fore.png -size 8x6 xc:none -fill '#1398f0' -draw 'roundrectangle 0,0 7,5 3,3'

# Pictures: the banner of the download page and the first page's background.
png banner.png -size 600x338 gradient:'#0f6fc0-#4fb3f6' -fill 'rgba(255,255,255,0.15)' -draw 'circle 470,120 470,20' \
  -draw 'circle 120,300 120,230' -fill 'rgba(255,255,255,0.25)' -draw 'roundrectangle 210,120 390,220 18,18'
png background.png -size 600x400 gradient:'#e9f4fe-#ffffff' -fill '#1398f0' -draw 'circle 300,150 300,95' \
  -fill white -draw 'roundrectangle 282,120 318,180 6,6' -fill '#1398f0' -draw 'rectangle 290,128 310,150'

# The program's icon (icon 101): the background's drive on a blue disc, in
# 48, 32 and 16 pixels (bitmaps without dates).
"$convert" -size 48x48 xc:none -fill '#1398f0' -draw 'circle 24,24 24,2' -fill white \
  -draw 'roundrectangle 15,13 33,35 3,3' -fill '#1398f0' -draw 'rectangle 19,17 29,24' -strip \
  -define icon:auto-resize=48,32,16 "ICO:$out/pym.ico"
