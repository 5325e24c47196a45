#!/usr/bin/env bash
# Checks tools/wine-env.sh's prefix set-up against a stand-in wineboot: a
# prefix is marked ready only when wineboot made it, and a failed one is made
# again at the next call. Needs no Wine.
set -u
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/bin" "$work/p"
# wineboot: fails with FAKE_WINEBOOT=fail, makes no registry with
# FAKE_WINEBOOT=empty, else a prefix with its registry and a Z: drive.
cat >"$work/bin/wineboot" <<'SCRIPT'
#!/bin/sh
[ "${FAKE_WINEBOOT:-}" = fail ] && exit 1
mkdir -p "$WINEPREFIX/dosdevices"
[ "${FAKE_WINEBOOT:-}" = empty ] && exit 0
touch "$WINEPREFIX/system.reg"
ln -sfn / "$WINEPREFIX/dosdevices/z:"
exit 0
SCRIPT
printf '#!/bin/sh\nexit 0\n' >"$work/bin/wineserver"
chmod +x "$work/bin/wineboot" "$work/bin/wineserver"

failures=0
check() { # name expected-status
  local name=$1 want=$2 got=0
  (PATH="$work/bin:$PATH" PYM_WINEPREFIX="$work/prefix" PYM_WINE_DRIVE_P="$work/p" WINEARCH=win64 \
     bash -c ". '$here/wine-env.sh' && pym_wine_prefix" 2>/dev/null) || got=$?
  if { [ "$want" = 0 ] && [ "$got" != 0 ]; } || { [ "$want" != 0 ] && [ "$got" = 0 ]; }; then
    echo "FAIL: $name: status $got"; failures=$((failures + 1))
  fi
}
ready() { [ -f "$work/prefix/.pym-ready" ]; }

FAKE_WINEBOOT=fail check "wineboot fails" 1
ready && { echo "FAIL: a prefix whose wineboot failed is marked ready"; failures=$((failures + 1)); }
FAKE_WINEBOOT=empty check "wineboot makes no registry" 1
ready && { echo "FAIL: a prefix without its registry is marked ready"; failures=$((failures + 1)); }
FAKE_WINEBOOT=ok check "wineboot works" 0
ready || { echo "FAIL: the prefix is not marked ready"; failures=$((failures + 1)); }
[ -e "$work/prefix/dosdevices/z:" ] && { echo "FAIL: drive Z: stayed"; failures=$((failures + 1)); }
[ "$(readlink "$work/prefix/dosdevices/p:")" = "$work/p" ] || { echo "FAIL: P: does not map the build tree"; failures=$((failures + 1)); }
# A ready prefix is kept: wineboot is not asked again.
FAKE_WINEBOOT=fail check "ready prefix kept" 0
ready || { echo "FAIL: the ready prefix was made again"; failures=$((failures + 1)); }

[ $failures = 0 ] && echo "wine-env: all checks passed"
exit $((failures > 0))
