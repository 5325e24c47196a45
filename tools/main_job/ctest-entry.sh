#!/usr/bin/env bash
# One scenario of the main job as a test entry: tools/main_job.sh without
# its set-up (the test command built everything), on a display of its own
# (its clicks are real pointer clicks, which no other test's window may
# catch), in a fresh copy of the installation tests' prefix; then the run's
# checks again (tools/main_job/check.py: the pages in the probe's dumps,
# every text fitting, the stand-in's journal, the fakes' records, the log).
#   ctest-entry.sh SCENARIO
set -u
root=$(cd "$(dirname "$0")/../.." && pwd)
scenario=$1
export PYM_MAIN_JOB_OUT=$root/build/win32/main-job/ctest-$scenario
unset DISPLAY
bash "$root/tools/main_job.sh" "$scenario" --no-build
rc=$?
expected=0
case $scenario in failing | refusedfolder) expected=1 ;; esac
if [ $rc != $expected ]; then
  echo "main_job.sh $scenario: exit status $rc, expected $expected"
  exit 1
fi
python3 "$root/tools/main_job/check.py" run "$scenario" "$PYM_MAIN_JOB_OUT" >/dev/null || {
  echo "the checks of the run did not hold"
  exit 1
}
echo "main job $scenario: as expected"
