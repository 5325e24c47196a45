#!/usr/bin/env bash
# Lets the kit's test programs run unmanaged in the test prefix: under Xvfb
# no window manager answers Wine's map and unmap requests, so a managed
# window would wait two seconds each time it goes. Set per program
# (AppDefaults), so nothing else in the prefix changes.
set -euo pipefail
. "$(dirname "$0")/../tools/wine-env.sh"
pym_wine_prefix
for exe in "$@"; do
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
done
