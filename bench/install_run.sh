#!/usr/bin/env bash
# The headless installation's benchmark: the installation of a 64 MiB
# product with its dependent and .NET packages by pym_driver.exe under Wine
# against the stand-in (a fresh copy of the prepared prefix, the stand-in's
# package set paced per connection), and in each round the same files fetched
# one after the other by pym_fetch.exe and their installers run one after the
# other. The ratio is the installation's wall time over the fetches' plus the
# installers'; target 1.15 at most. Writes bench/install_results.md.
#   RUNS (default 3 rounds), PACE (the stand-in's pacing query, default
#   chunk=16384&chunk_ms=62: some 260 KB/s a connection)
# Needs the native and win32 builds; starts its own Xvfb when there is no
# display.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
runs=${RUNS:-3}
pace=${PACE:-chunk=16384&chunk_ms=62}
test_program=$root/build/win32/bin/install_e2e_test.exe
standin=$root/build/native/bin/pym_standin
for f in "$test_program" "$standin" "$root/build/win32/bin/pym_driver.exe" "$root/build/win32/bin/pym_fetch.exe"; do
  [ -e "$f" ] || { echo "build the native and win32 presets first ($f is missing)" >&2; exit 1; }
done

. tools/display.sh
pym_display_start 150 190
trap pym_display_stop EXIT

bash tools/driver/e2e-prefix.sh "$test_program" >/dev/null

value() { sed -n "s/.*\"$1\":\\([-0-9.]*\\).*/\\1/p" <<<"$2"; }
median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

rows=() all=() verdict=
for p in "$pace" "none=1"; do
  out=$(mktemp)
  PYM_BENCH_RUNS=$runs PYM_BENCH_PACE=$p bash tools/driver/e2e-entry.sh DISABLED_Benchmark "$test_program" \
    "$standin" --gtest_also_run_disabled_tests | tee "$out"
  lines=$(grep '^bench ' "$out" | sed 's/^bench //' | tr -d '\r')
  rm -f "$out"
  [ -n "$lines" ] || { echo "the benchmark gave no figures" >&2; exit 1; }
  col() { local v=(); while read -r l; do v+=("$(value "$1" "$l")"); done <<<"$lines"; median "${v[@]}"; }
  ratio=$(col ratio)
  label=$([ "$p" = "$pace" ] && echo "paced, \`$p\` a connection (the target)" || echo "not paced (loopback speed; for comparison)")
  rows+=("| $label | $(col fetch_s) | $(col installers_s) | $(col install_s) | $ratio |")
  all+=("$lines")
  bytes=$(value product_bytes "$(head -1 <<<"$lines")")
  [ "$p" = "$pace" ] && verdict=$(awk -v r="$ratio" 'BEGIN { print (r <= 1.15) ? "pass" : "miss" }')
done
{
  echo "# The installation without a window: overhead over the downloads"
  echo
  echo "\`bench/install_run.sh\`, $runs rounds a setting under Wine $(wine --version 2>/dev/null | sed 's/wine-//') on Xvfb, $(nproc) cores,"
  echo "$(date +%Y-%m-%d). The product package is $bytes bytes, beside the .NET and two dependent packages"
  echo "(the sibling's option is off). Each round: the four packages fetched one after the other by"
  echo "\`pym_fetch.exe\` (MD5 checked), their installers run one after the other as the manager runs them"
  echo "(\`RunExeChecked\`), then the whole installation by \`pym_driver.exe\` from its start to its exit"
  echo "(configuration, probes, downloads, installs, product start, pages, track record, analytics)."
  echo "Medians, in seconds:"
  echo
  echo "| stand-in | downloads, one after the other | installers, one after the other | the installation | ratio |"
  echo "|---|---|---|---|---|"
  printf '%s\n' "${rows[@]}"
  echo
  echo "Target: the ratio at most 1.15 at a paced rate: **$verdict**. The installation downloads its packages"
  echo "side by side and runs the first installers while the product still downloads, which the baseline"
  echo "does not. Unpaced the downloads take about two seconds and its fixed costs (start-up, configuration"
  echo "requests, the install loop's one-second pass, the pages' pause, the track record, the analytics"
  echo "flush) weigh more: the ratio varies more from round to round there."
  echo
  echo "Rounds:"
  echo
  echo '```'
  printf '%s\n' "${all[@]}"
  echo '```'
} >bench/install_results.md
cat bench/install_results.md
