# Sourced by tools/main_job.sh and bench/main_job_run.sh: one run of the
# program against the stand-in, and the user's actions on it.
#
#   main_job_setup SCENARIO   checks the builds, makes the run's folder
#                             ($out; $wine_out as Wine sees it), a display
#                             (with a compositor when it is our own), a copy
#                             of the prepared prefix ($prefix), the stand-in
#                             ($standin_dir, $http_port) with the scenario's
#                             packages and settings; its clean-up runs at exit
#   start_program, end_program SECONDS   PymTest.exe with the run's settings
#                             and probe name ($program_pid)
#   probe COMMAND...          one probe command, its answer on stdout
#   wait_page PAGE SECONDS    until the dump shows PAGE (check.py page)
#   keep_page NAME            screenshot and dump into $out/pages/
#   wait_box CLASS SECONDS    until a box of window class CLASS is shown
#   keep_box NAME CLASS       screenshot of the box and the dump into
#                             $out/pages/
#   click CONTROL [CLASS]     a real pointer click at the control's centre
#   run_to_download PREFIX    the first page's agree and Install, to the
#                             download page (offer=leave: the sibling
#                             product's offer unticked first)
#   collect                   logs, the fakes' records, the stand-in's journal
# Needs $root, say and fail_setup from the sourcing script.

main_job_setup() {
  scenario=$1
  bin=$root/build/win32/bin
  standin_program=$root/build/native/bin/pym_standin
  mkpackage=$root/build/native/bin/pym_mkpackage
  for f in "$bin/PymTest.exe" "$bin/pym_probe.exe" "$bin/pym_fake_installer.exe" "$bin/install_e2e_test.exe" \
    "$standin_program" "$mkpackage"; do
    [ -e "$f" ] || fail_setup "missing $f (run without --no-build)"
  done
  command -v xdotool >/dev/null || fail_setup "xdotool is not installed (tools/setup.sh installs it)"

  out=${PYM_MAIN_JOB_OUT:-$root/build/win32/main-job/$scenario}
  case "$out/" in "$root/build/win32/"*) ;; *) fail_setup "PYM_MAIN_JOB_OUT must lie under build/win32" ;; esac
  wine_out="P:\\$(realpath -m --relative-to="$root/build/win32" "$out" | tr / '\\')\\"
  rm -rf "$out"
  mkdir -p "$out/pages" "$out/logs"

  # A display of our own when there is none, with a compositor on it, so the
  # translucent mask over the download page looks as it does on Windows.
  . tools/display.sh
  own_display=0
  [ -z "${DISPLAY:-}" ] && own_display=1
  pym_display_start_any || fail_setup "no display"
  if [ $own_display = 1 ] && command -v xcompmgr >/dev/null; then
    xcompmgr -n >/dev/null 2>&1 &
    compositor=$!
  fi
  # The installation tests' prepared prefix (fake browser registered, drive
  # P: a network drive), made once; this run takes a copy of its own.
  base=$root/build/wine/e2e-base
  if [ ! -f "$base/.pym-e2e-ready" ]; then
    say "preparing the Wine prefix every installation copies"
    bash tools/driver/e2e-prefix.sh "$bin/install_e2e_test.exe" >"$out/logs/prefix.log" 2>&1 ||
      fail_setup "the prefix; see $out/logs/prefix.log"
  fi
  prefix=$root/build/wine/main-job/$scenario
  rm -rf "$prefix"
  mkdir -p "$(dirname "$prefix")"
  cp -a "$base" "$prefix"
  export PYM_WINEPREFIX=$prefix
  . tools/wine-env.sh
  pym_wine_prefix || fail_setup "the prefix copy"
  # Windows of their own at the places they ask for (no window manager here
  # answers Wine's requests), for the program and the probe's client.
  for exe in PymTest.exe pym_probe.exe; do
    wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
  done
  wineserver -p
  standin_dir=$out/standin
  cleanup() {
    [ -n "${program_pid:-}" ] && kill "$program_pid" 2>/dev/null
    WINEPREFIX=$prefix wineserver -k >/dev/null 2>&1
    WINEPREFIX=$prefix timeout 20 wineserver -w >/dev/null 2>&1
    bash tools/standin/standin-ctl.sh stop "$standin_dir" >/dev/null 2>&1
    [ -n "${compositor:-}" ] && kill "$compositor" 2>/dev/null
    pym_display_stop
    rm -rf "$prefix" "$out/packages"
}
trap cleanup EXIT

bash tools/standin/standin-ctl.sh start "$standin_program" "$standin_dir" --packages "$out/packages" ||
  fail_setup "the stand-in; see $standin_dir/standin.log"
python3 tools/main_job/scenario.py "$scenario" "$out" "$mkpackage" "$bin/pym_fake_installer.exe" \
  "$standin_dir/ports.txt" "$wine_out" >"$out/scenario.json" || fail_setup "the scenario's packages"
http_port=$(awk '$1 == "http" { print $2 }' "$standin_dir/ports.txt")
say "scenario $scenario: stand-in on 127.0.0.1:$http_port, packages in $out/packages/run"

probe_name=mainjob_$$
probe() { (cd "$root/build/win32" && wine "$bin/pym_probe.exe" "$probe_name" "$@" 2>/dev/null </dev/null | tr -d '\r'); }
# Polls the probe's dump until the test (check.py WHAT NAME) holds: a page
# (wait_page) or a box of that window class (wait_box).
wait_for() { # what name seconds
  local until=$((SECONDS + $3))
  while [ $SECONDS -lt $until ]; do
    if ! kill -0 "$program_pid" 2>/dev/null; then return 1; fi
    probe dump >"$out/last-dump.json"
    if python3 tools/main_job/check.py "$1" "$2" "$out/last-dump.json" 2>/dev/null; then return 0; fi
    sleep 0.3
  done
  # What it showed instead, for the report.
  cp "$out/last-dump.json" "$out/pages/waited-for-$2.json" 2>/dev/null
  return 1
}
wait_page() { wait_for page "$1" "$2"; } # page seconds
wait_box() { wait_for box "$1" "$2"; }   # class seconds
# Screenshot of the main window and the dump of every window beside it.
keep_page() { # name
  probe dump >"$out/pages/$1.json"
  local r
  r=$(probe rect PYM) || r=""
  if [ -n "$r" ]; then
    set -- "$1" $r
    import -display "$DISPLAY" -window root -crop "${4}x${5}+${2}+${3}" +repage "$out/pages/$1.png" 2>/dev/null
  else
    import -display "$DISPLAY" -window root "$out/pages/$1.png" 2>/dev/null
  fi
  say "page $1: $out/pages/$1.png"
}
# Screenshot of a box (its window only) and the dump of every window.
keep_box() { # name class
  sleep 0.5 # painted
  probe dump >"$out/pages/$1.json"
  local r
  r=$(probe rect "$2") || { say "no place for the box $2: $r"; return 1; }
  set -- "$1" $r
  import -display "$DISPLAY" -window root -crop "${4}x${5}+${2}+${3}" +repage "$out/pages/$1.png" 2>/dev/null
  say "box $1: $out/pages/$1.png"
}
# A real click: the pointer moved to the control's centre on the screen,
# pressed and released there.
click() { # control [window class]
  local r
  r=$(probe rect "${2:-PYM}" "$1") || { say "no place for $1: $r"; return 1; }
  set -- $r
  xdotool mousemove --sync $(($1 + $3 / 2)) $(($2 + $4 / 2)) click 1
  echo "click $1 $2 $3 $4 ${5:-}" >>"$out/clicks.log"
}
start_program() {
  (cd "$root/build/win32" &&
    PYM_SETTINGS_FILE="${wine_out}settings.json" PYM_PROBE_NAME=$probe_name \
      exec wine "$bin/PymTest.exe" </dev/null >>"$out/logs/program-output.txt" 2>&1) &
  program_pid=$!
}
end_program() { # seconds: waits for the program's end
  local until=$((SECONDS + $1))
  while kill -0 "$program_pid" 2>/dev/null && [ $SECONDS -lt $until ]; do sleep 0.2; done
  if kill -0 "$program_pid" 2>/dev/null; then
    say "the program did not end within $1 s"
    return 1
  fi
  wait "$program_pid"
  echo "exit $?" >>"$out/logs/program-exits.txt"
  program_pid=
}

}

# First page: wait until it is ready (the Install button enabled), agree
# (the sibling product's offer left as it is: ticked, so a hidden copy
# installs it beside the product), Install.
run_to_download() { # page-name prefix
  wait_page first 90 || return 1
  keep_page "${1}first"
  if [ "${offer:-take}" = leave ] && python3 tools/main_job/check.py selected cbx_ext_install "$out/last-dump.json"; then
    click cbx_ext_install
  fi
  python3 tools/main_job/check.py selected cbx_agree "$out/last-dump.json" 2>/dev/null || click cbx_agree
  click btn_install || return 1
  wait_page download 60 || return 1
  wait_page midway 15 || true
  keep_page "${1}download"
}


collect() {
  # What the run left: the program's logs, the fakes' records, the stand-in's
  # journal of every request.
  find "$prefix/drive_c/users" -name 'qv*.log*' -exec cp {} "$out/logs/" \; 2>/dev/null
  find "$prefix/drive_c/users" -path '*Temp*' -name 'PYM-*.log' -exec cp {} "$out/logs/" \; 2>/dev/null
  cp -r "$prefix/drive_c/e2e" "$out/logs/records" 2>/dev/null
  curl -s "http://127.0.0.1:$http_port/__requests" >"$out/logs/standin-journal.json"
  cp "$standin_dir/standin.log" "$out/logs/" 2>/dev/null
}
