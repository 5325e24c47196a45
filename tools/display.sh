# Sourced by scripts that run windowed programs under Wine: when there is no
# DISPLAY, starts an Xvfb of its own on a free display number from FIRST to
# LAST (pym_display_start FIRST LAST) and exports DISPLAY; pym_display_stop
# ends it again.
_pym_xvfb=
pym_display_start() {
  [ -n "${DISPLAY:-}" ] && return 0
  local n
  for n in $(seq "$1" "$2"); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    _pym_xvfb=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.1; done
    return 0
  done
  return 1
}
pym_display_stop() {
  [ -n "$_pym_xvfb" ] && kill "$_pym_xvfb" 2>/dev/null
  _pym_xvfb=
}
# The same with a display number the X server chooses itself (-displayfd):
# scripts that run side by side each get a display of their own, with no
# race between looking for a free number and taking it.
pym_display_start_any() {
  [ -n "${DISPLAY:-}" ] && return 0
  local numfile n
  numfile=$(mktemp "${TMPDIR:-/tmp}/pym-display.XXXXXX")
  Xvfb -displayfd 5 -screen 0 1024x768x24 -nolisten tcp 5>"$numfile" >/dev/null 2>&1 &
  _pym_xvfb=$!
  for _ in $(seq 100); do
    n=$(head -n 1 "$numfile" 2>/dev/null)
    [ -n "$n" ] && break
    sleep 0.1
  done
  rm -f "$numfile"
  [ -n "$n" ] || { pym_display_stop; return 1; }
  export DISPLAY=":$n"
}
