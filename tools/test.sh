#!/usr/bin/env bash
# The test command: sets the machine up, builds both configurations and runs
# every test suite (native with ASan/UBSan, again under ThreadSanitizer, and
# the Windows build under Wine). Exits non-zero when any step fails; every
# suite runs even when an earlier one failed.
set -uo pipefail
cd "$(dirname "$0")/.."
root=$PWD

bash tools/setup.sh || exit 1

failed=()
step() { # name command...
  local name=$1; shift
  printf '\n=== %s\n' "$name"
  if ! "$@"; then failed+=("$name"); fi
}

# Code layout: the project's own sources follow .clang-format.
format_check() {
  git ls-files -- '*.cpp' '*.h' | xargs -r clang-format --dry-run -Werror
}

# A display for the windowed programs.
. tools/display.sh
pym_display_start 90 140 || true

. tools/wine-env.sh
cleanup() {
  for arch in win64 win32; do
    WINEARCH=$arch bash -c '. tools/wine-env.sh && wineserver -k' >/dev/null 2>&1 || true
  done
  pym_display_stop
}
trap cleanup EXIT

step "format" format_check
step "native: configure" cmake --preset native
step "native: build" cmake --build --preset native
step "native: tests (ASan, UBSan)" ctest --preset native
step "native-tsan: configure" cmake --preset native-tsan
step "native-tsan: build" cmake --build --preset native-tsan
step "native-tsan: tests (TSan)" ctest --preset native-tsan
step "win32: configure" cmake --preset win32
step "win32: build" cmake --build --preset win32
# For each prefix (64-bit Windows, and 32-bit Windows for the branches that
# differ): one Wine server for the many short starts, with Wine's own
# background processes started here: started by a test instead, they would
# inherit its output pipe and keep ctest waiting for it to close.
wine_ready() {
  WINEARCH=$1 bash -c '. tools/wine-env.sh && pym_wine_prefix && { wineserver -p; wine cmd.exe /c exit; } </dev/null >/dev/null 2>&1'
}
wine_ready win64
wine_ready win32
step "win32: tests under Wine" ctest --preset win32

echo
if [ ${#failed[@]} -gt 0 ]; then
  printf 'FAILED: %s\n' "${failed[@]}"
  exit 1
fi
echo "all steps passed"
