# Sourced by the scripts that run Windows programs: the project's own Wine
# prefix (never ~/.wine), quiet, with nothing that could open an install
# dialog, and without drive Z: (the host's root). Drive P: maps the build
# tree, so tests can start the programs built beside them.
#
# PYM_WINEPREFIX (PYM_WINEPREFIX32 for the 32-bit one) overrides where the
# prefix lives; PYM_WINE_DRIVE_P names the
# folder that P: maps (default: the win32 build tree). WINEARCH=win32 selects
# a 32-bit Windows in a prefix of its own (build/wine/prefix32), for the
# branches that differ from a 64-bit one.
_pym_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export WINEARCH=${WINEARCH:-win64}
if [ "$WINEARCH" = win32 ]; then
  export WINEPREFIX=${PYM_WINEPREFIX32:-$_pym_root/build/wine/prefix32}
else
  export WINEPREFIX=${PYM_WINEPREFIX:-$_pym_root/build/wine/prefix}
fi
export WINEDEBUG=${WINEDEBUG:--all}
export WINEDLLOVERRIDES="mscoree,mshtml,winemenubuilder.exe="

# Makes the prefix once (marked ready only when wineboot made it: a failed
# one is made again next time) and points P: at the build tree; non-zero when
# the prefix could not be made.
pym_wine_prefix() {
  if [ ! -f "$WINEPREFIX/.pym-ready" ]; then
    mkdir -p "$(dirname "$WINEPREFIX")"
    (
      flock 9
      if [ ! -f "$WINEPREFIX/.pym-ready" ]; then
        rm -rf "$WINEPREFIX"
        booted=0
        wineboot --init >/dev/null 2>&1 && booted=1
        wineserver --wait || true
        if [ $booted = 0 ] || [ ! -f "$WINEPREFIX/system.reg" ]; then
          echo "wine-env: wineboot could not make the prefix $WINEPREFIX" >&2
          exit 1
        fi
        rm -f "$WINEPREFIX/dosdevices/z:"
        touch "$WINEPREFIX/.pym-ready"
      fi
    ) 9>"$(dirname "$WINEPREFIX")/.prefix.lock" || return 1
  fi
  local p=${PYM_WINE_DRIVE_P:-$_pym_root/build/win32}
  if [ "$(readlink "$WINEPREFIX/dosdevices/p:" 2>/dev/null)" != "$p" ]; then
    ln -sfn "$p" "$WINEPREFIX/dosdevices/p:"
  fi
  rm -f "$WINEPREFIX/dosdevices/z:"
}
