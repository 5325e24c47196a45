#!/usr/bin/env bash
# The main job on this machine: an installation by the program itself, as a
# user makes it.
#
#   tools/main_job.sh [happy|failing|resume|fulldrive|refusedfolder|offer] [--no-build]
#
# Sets up what it needs (the machine, the builds, a display, a fresh copy of
# the installation tests' Wine prefix with the fake browser registered),
# starts the stand-in of the maker's services with a complete scenario (a
# runtime configuration and real fake packages), runs the test build
# PymTest.exe under Wine pointed at it (its settings file), and drives it
# from the first page to the finish page with real pointer clicks at the
# controls' places (xdotool; the probe of the test build tells where they
# are): agree, Install, Start. At each page it keeps a screenshot and the
# probe's dump of every window (JSON) beside it; at the end the program's
# logs, the fakes' records and the stand-in's journal of requests, and
# checks what they say (tools/main_job/check.py). Everything stays in one
# folder, named at the end.
#
# Scenarios: "happy" (the default) ends on the finish page and starts the
# product; "failing": the product's installer fails every time, the retry
# budget of 8 runs out and the run ends on the failed page (closed there);
# "resume": the program is killed during the product's download and started
# again, which resumes the download and ends on the finish page;
# "fulldrive": the drive is full (a setting of the test build), the Install
# click's box offers the clean-up, which a click takes, and the installation
# goes on to the finish page; "refusedfolder": the server forbids protected
# folders and the default folder is one, so the Install click's box refuses
# it, its OK closes it and the run stays on the first page (then closed);
# "offer": the first page's close button brings the retention offer, whose
# box's "continue" a click takes, and the installation ends on the finish
# page. Each box is kept as a screenshot with the dump beside it.
#
# Exit status: 0 the installation finished (and every check held), 1 it did
# not (or a check failed), 2 the set-up failed. In "failing" the
# and "refusedfolder" the installation does not finish: 1 with "ended as the
# scenario expects" when the checks of that scenario held.
#
# --no-build skips the set-up and the builds (the test command's entries run
# it so). PYM_MAIN_JOB_OUT names the folder (default
# build/win32/main-job/SCENARIO; under the build tree, which Wine sees as P:).
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
scenario=happy build=1
for arg in "$@"; do
  case "$arg" in
    happy | failing | resume | fulldrive | refusedfolder | offer) scenario=$arg ;;
    --no-build) build=0 ;;
    *) echo "usage: tools/main_job.sh [happy|failing|resume|fulldrive|refusedfolder|offer] [--no-build]" >&2; exit 2 ;;
  esac
done
cd "$root"
say() { printf '[main job] %s\n' "$*"; }
fail_setup() { say "set-up failed: $*"; exit 2; }

if [ $build = 1 ]; then
  bash tools/setup.sh >/dev/null || fail_setup "tools/setup.sh"
  say "building (native stand-in and package tool, the Windows programs)"
  { cmake --preset native && cmake --build --preset native --target pym_standin pym_mkpackage &&
    cmake --preset win32 && cmake --build --preset win32; } >build-main-job.log 2>&1 ||
    fail_setup "the build; see $root/build-main-job.log"
  rm -f build-main-job.log
fi
. tools/main_job/lib.sh
main_job_setup "$scenario"

start_program
case $scenario in
  happy | failing)
    run_to_download "" || say "the run did not reach the download page"
    ;;
  resume)
    if run_to_download ""; then
      # Killed once the product's partial file holds enough to resume from.
      wait_page killable 180 || say "the download never got far enough to kill"
      keep_page killed-download
      pid=$(python3 tools/main_job/check.py pid "$out/pages/killed-download.json")
      say "killing the program (Windows process $pid) during the download"
      (cd "$root/build/win32" && wine taskkill /f /pid "$pid" </dev/null >>"$out/logs/program-output.txt" 2>&1)
      end_program 20
      sleep 1
      # Where the journal stands, so the checks tell the second run's
      # requests from the first's.
      curl -s "http://127.0.0.1:$http_port/__requests" |
        python3 -c 'import json, sys; print(len(json.load(sys.stdin)))' >"$out/journal-at-kill.txt"
      start_program
      wait_page download 90 && keep_page resumed-download || say "the second run did not resume its download"
    else
      say "the run did not reach the download page"
    fi
    ;;
  fulldrive | refusedfolder)
    # Agree, Install: the check of the folder shows its box.
    if wait_page first 90; then
      keep_page first
      python3 tools/main_job/check.py selected cbx_agree "$out/last-dump.json" 2>/dev/null || click cbx_agree
      click btn_install
      if wait_box pym_messagebox 60; then
        keep_box "$scenario-box" pym_messagebox
        # The clean-up is the full drive's second button; the refusal has OK.
        if [ $scenario = fulldrive ]; then click btn_cancel pym_messagebox; else click btn_ok pym_messagebox; fi
      else
        say "no box after the Install click"
      fi
      if [ $scenario = fulldrive ]; then
        wait_page download 120 && keep_page download || say "the run did not reach the download page"
      fi
    else
      say "the run did not show its first page"
    fi
    ;;
  offer)
    # Agree, then the first page's close: the retention offer's box.
    if wait_page first 90; then
      keep_page first
      python3 tools/main_job/check.py selected cbx_agree "$out/last-dump.json" 2>/dev/null || click cbx_agree
      click btn_close
      if wait_box pym_messagebox 60; then
        keep_box offer-box pym_messagebox
        click btn_ok pym_messagebox
      else
        say "no retention offer after the close click"
      fi
      wait_page download 120 && keep_page download || say "the run did not reach the download page"
    else
      say "the run did not show its first page"
    fi
    ;;
esac

# The end: the finish page and its Start, or the failed page and its close.
end=none
until=$((SECONDS + 300))
if [ $scenario = refusedfolder ]; then
  # The box gone, the first page still there; then closed: its question
  # (nothing installed yet) answered OK.
  until=$((SECONDS + 30))
  while [ $SECONDS -lt $until ] && kill -0 "$program_pid" 2>/dev/null; do
    probe dump >"$out/last-dump.json"
    python3 tools/main_job/check.py box pym_messagebox "$out/last-dump.json" 2>/dev/null || break
    sleep 0.3
  done
  sleep 1
  keep_page refused-first
  click btn_close
  wait_box pym_messagebox 30 && keep_box refusedfolder-close pym_messagebox && click btn_ok pym_messagebox
  end=refused until=0
fi
while [ $SECONDS -lt $until ] && [ -n "${program_pid:-}" ] && kill -0 "$program_pid" 2>/dev/null; do
  probe dump >"$out/last-dump.json"
  if python3 tools/main_job/check.py page finish "$out/last-dump.json" 2>/dev/null; then end=finish; break; fi
  if python3 tools/main_job/check.py page failed "$out/last-dump.json" 2>/dev/null; then end=failed; break; fi
  sleep 0.5
done
case $end in
  finish)
    sleep 0.5
    keep_page finish
    click btn_run
    ;;
  failed)
    sleep 0.5
    keep_page failed
    click btn_close
    ;;
  refused) ;; # closed above
  *)
    say "the run reached neither the finish nor the failed page"
    [ -n "${program_pid:-}" ] && keep_page last
    ;;
esac
[ -n "${program_pid:-}" ] && { end_program 30 || { kill "$program_pid" 2>/dev/null; program_pid=; }; }
rm -f "$out/last-dump.json"
# The hidden copy, the installers and the product end too.
timeout 120 wineserver -w || say "processes of the run still ran 120 s after the program's end"

collect

python3 tools/main_job/check.py run "$scenario" "$out" | tee "$out/checks.txt"
verdict=${PIPESTATUS[0]}
say "everything of this run: $out"
if [ "$scenario" = failing ]; then
  [ "$verdict" = 0 ] && say "ended as the scenario expects: on the failed page, the installation not finished"
  exit 1
fi
if [ "$scenario" = refusedfolder ]; then
  [ "$verdict" = 0 ] && say "ended as the scenario expects: the folder refused, on the first page, nothing installed"
  exit 1
fi
if [ "$verdict" = 0 ]; then
  say "the installation finished"
  exit 0
fi
say "the installation did not finish, or a check failed (see $out/checks.txt)"
exit 1
