#!/usr/bin/env bash
# The main job's benchmark (not a test): under Wine, in one run,
#  1. the time from the process start to the first painted page of Pym.exe
#     (release, built-in settings) and of PymTest.exe (no settings), RUNS
#     starts each (default 5) after a warm-up start, each in a network
#     namespace of its own (the release program's hosts are out of reach);
#     "painted" is the skin's picture on the screen (the background's blue
#     circle at 300,150), polled every few milliseconds;
#  2. PymTest.exe installing a 256 MiB product from the stand-in through a
#     per-connection limit (clicked through as a user does, the sibling
#     product's offer unticked): the CPU time and peak memory of its process
#     over the product's download, its wall time (partial file seen to the
#     file in place), and the progress bar against the bytes sent;
#  3. pym_fetch.exe fetching the same URL, measured the same way.
# Writes bench/main_job_results.md. Needs the builds (tools/main_job.sh
# makes them, or tools/test.sh); some three minutes.
set -uo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
runs=${RUNS:-5}
say() { printf '[bench] %s\n' "$*"; }
fail_setup() { say "set-up failed: $*"; exit 2; }
export PYM_MAIN_JOB_OUT=$root/build/win32/main-job/bench
. tools/main_job/lib.sh
main_job_setup bench
for exe in Pym.exe pym_fetch.exe; do
  wine reg add "HKCU\\Software\\Wine\\AppDefaults\\$exe\\X11 Driver" /v Managed /d N /f >/dev/null 2>&1
done
results=$out/results
mkdir -p "$results"

# Ends a process started here and its children (by their ids).
kill_tree() {
  local child
  for child in $(ps -o pid= --ppid "$1" 2>/dev/null); do kill_tree "$child"; done
  kill -9 "$1" 2>/dev/null
}

# 1. First painted page.
first_page() { # program -> seconds from the start to the painted page
  local start w pixel X Y WIDTH HEIGHT
  start=$(date +%s%N)
  (cd "$root/build/win32" && exec unshare -n env -u PYM_SETTINGS_FILE wine "$1" </dev/null >/dev/null 2>&1) &
  local pid=$!
  local shown= limit=$((SECONDS + 15))
  while [ $SECONDS -lt $limit ]; do
    for w in $(xdotool search --onlyvisible --name '^Salvadex$' 2>/dev/null); do
      eval "$(xdotool getwindowgeometry --shell "$w")"
      [ "${WIDTH:-0}" -ge 600 ] || continue
      pixel=$(import -display "$DISPLAY" -window root -crop "1x1+$((X + 300))+$((Y + 150))" +repage txt:- 2>/dev/null |
        tail -n 1)
      case "$pixel" in *"srgb(19,152,240)"*) shown=$(date +%s%N) ;; esac
    done
    [ -n "$shown" ] && break
    kill -0 "$pid" 2>/dev/null || break
  done
  # The program runs as a child of the wine launcher started here.
  kill_tree "$pid"
  wait "$pid" 2>/dev/null
  # The next start finds no copy running (the semaphore went with it).
  for _ in $(seq 50); do xdotool search --onlyvisible --name '^Salvadex$' >/dev/null 2>&1 || break; sleep 0.1; done
  [ -n "$shown" ] && echo "scale=3; ($shown - $start) / 1000000000" | bc || echo "none"
}
declare -A firsts
for program in Pym.exe PymTest.exe; do
  first_page "$bin/$program" >/dev/null  # warm-up
  list=()
  for _ in $(seq "$runs"); do list+=("$(first_page "$bin/$program")"); done
  firsts[$program]="${list[*]}"
  say "$program first page (s): ${list[*]}"
done

# 2. The installation's download, sampled.
served_url="http://127.0.0.1:$http_port/__served"
save=$prefix/drive_c/users/Public/Documents/Brantivo
start_program
offer=leave run_to_download "" || fail_setup "the run did not reach the download page"
linux_pid=
for p in /proc/[0-9]*; do
  { tr '\0' ' ' <"$p/cmdline" | grep -q 'PymTest.exe'; } 2>/dev/null || continue
  { tr '\0' '\n' <"$p/environ" | grep -qx "WINEPREFIX=$prefix"; } 2>/dev/null || continue
  { tr '\0' ' ' <"$p/cmdline" | grep -q OnlyForkInstallDependent; } 2>/dev/null && continue
  linux_pid=${p#/proc/}
done
[ -n "$linux_pid" ] || fail_setup "no process of PymTest.exe"
python3 bench/main_job_sample.py "$linux_pid" "$save" salvadex_setup.exe "$served_url" "$results/program.json" \
  wine "$bin/pym_probe.exe" "$probe_name"
say "PymTest.exe measured"
until=$((SECONDS + 120))
while [ $SECONDS -lt $until ]; do
  probe dump >"$out/last-dump.json"
  python3 tools/main_job/check.py page finish "$out/last-dump.json" 2>/dev/null && break
  sleep 0.5
done
keep_page finish
click btn_run
end_program 30
timeout 60 wineserver -w
curl -s "http://127.0.0.1:$http_port/__requests" >"$results/journal-program.json"
curl -s "http://127.0.0.1:$http_port/__reset" >/dev/null

# 3. pym_fetch.exe over the same URL, to a folder of its own.
url=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["product_url"])' "$out/scenario.json")
md5=$(python3 -c 'import json, sys; print(json.load(open(sys.argv[1]))["packages"]["salvadex_setup.exe"]["md5"])' \
  "$out/scenario.json")
fetch_dir=$prefix/drive_c/bench
mkdir -p "$fetch_dir"
(cd "$root/build/win32" && exec wine "$bin/pym_fetch.exe" --quiet --md5 "$md5" "$url" 'C:\bench\' </dev/null \
  >"$results/fetch-output.txt" 2>&1) &
fetch_pid=$!
python3 bench/main_job_sample.py "$fetch_pid" "$fetch_dir" salvadex_setup.exe "$served_url" "$results/fetch.json"
wait "$fetch_pid"
fetch_rc=$?
curl -s "http://127.0.0.1:$http_port/__requests" >"$results/journal-fetch.json"
say "pym_fetch.exe measured (exit $fetch_rc)"

python3 - "$results" "${firsts[Pym.exe]}" "${firsts[PymTest.exe]}" "$fetch_rc" "$runs" <<'EOF' >"$root/bench/main_job_results.md"
import json, os, statistics, subprocess, sys, datetime
results, pym, pymtest, fetch_rc, runs = sys.argv[1], sys.argv[2].split(), sys.argv[3].split(), sys.argv[4], sys.argv[5]
prog = json.load(open(os.path.join(results, "program.json")))["summary"]
fetch = json.load(open(os.path.join(results, "fetch.json")))["summary"]
def nums(values):
    return [float(v) for v in values if v != "none"]
def med(values):
    v = nums(values)
    return "%.3f" % statistics.median(v) if v else "none"
def worst(values):
    v = nums(values)
    return "%.3f" % max(v) if v else "none"
size = 256 * 1024 * 1024
bar = prog["bar"]
values = [b["value"] for b in bar if b["page"] == "download"]
backwards = sum(1 for a, b in zip(values, values[1:]) if b < a)
# The download share of the bar (70) against the share of the bytes sent.
dev = []
for b in bar:
    if b["page"] == "download" and b["served"] and b["value"] < 70:
        dev.append(b["value"] - 70.0 * min(1.0, b["served"] / (size + 4.5 * 1024 * 1024)))
def product_gets(name):
    try:
        journal = json.load(open(os.path.join(results, name)))
    except (OSError, ValueError):
        return "?"
    return sum(1 for r in journal if r.get("method") == "GET" and r.get("path", "").endswith("/salvadex_setup.exe"))
final = values[-1] if values else None
try:
    finish = json.load(open(os.path.join(results, "..", "pages", "finish.json")))
    final = [c.get("value") for w in finish["windows"] if w.get("class") == "PYM" for c in w["controls"]
             if c.get("name") == "progress_download"][0]
except (OSError, ValueError, IndexError, KeyError):
    pass
def ratio(a, b):
    return "%.2f" % (a / b) if a is not None and b else "n/a"
wine = subprocess.run(["wine", "--version"], capture_output=True, text=True).stdout.strip()
pf, pt = med(pym), med(pymtest)
cpu_ok = prog["cpu_s"] is not None and fetch["cpu_s"] and prog["cpu_s"] <= 1.2 * fetch["cpu_s"]
mem_ok = prog["peak_kib"] and fetch["peak_kib"] and prog["peak_kib"] <= fetch["peak_kib"] + 40 * 1024
wall_ok = prog["download_s"] and fetch["download_s"] and abs(prog["download_s"] / fetch["download_s"] - 1) <= 0.05
print("# Main job: first page, and the program's download against pym_fetch")
print()
print("`bench/main_job_run.sh` under %s on Xvfb, %d cores, %s (UTC)." % (wine, os.cpu_count(),
      datetime.datetime.utcnow().strftime("%Y-%m-%d %H:%M")))
print()
print("## First painted page (warm Wine, %s starts each after a warm-up)" % runs)
print()
print("From the process start (the shell's `wine` call) to the skin's picture on the screen, polled every few")
print("milliseconds; each start in a network namespace of its own, without settings for the test build.")
print()
print("| program | median (s) | worst (s) | target | runs (s) |")
print("|---|---|---|---|---|")
print("| Pym.exe | %s | %s | <= 0.5 | %s |" % (pf, worst(pym), " ".join(pym)))
print("| PymTest.exe | %s | %s | <= 0.5 | %s |" % (pt, worst(pymtest), " ".join(pymtest)))
print()
print("## A 256 MiB product through a per-connection limit (16 KiB every 20 ms a connection)")
print()
print("PymTest.exe clicked through its first page against the stand-in (the .NET, two dependent items and the")
print("product); measured over the product's download, from its partial file's first sight to the file in place")
print("(polled every 50 ms), on its own process (CPU: utime + stime; memory: peak resident, VmHWM, since the")
print("start). pym_fetch.exe (exit %s) fetched the same URL the same way." % fetch_rc)
print()
print("| measure | PymTest.exe | pym_fetch.exe | ratio | target | held |")
print("|---|---|---|---|---|---|")
print("| download wall time (s) | %s | %s | %s | within 5 %% | %s |" % (prog["download_s"], fetch["download_s"],
      ratio(prog["download_s"], fetch["download_s"]), "yes" if wall_ok else "no"))
print("| CPU over the download (s) | %s | %s | %s | <= 1.2 x | %s |" % (prog["cpu_s"], fetch["cpu_s"],
      ratio(prog["cpu_s"], fetch["cpu_s"]), "yes" if cpu_ok else "no"))
print("| peak memory (MiB) | %.1f | %.1f | +%.1f MiB | <= +40 MiB | %s |" % (
      (prog["peak_kib"] or 0) / 1024, (fetch["peak_kib"] or 0) / 1024,
      ((prog["peak_kib"] or 0) - (fetch["peak_kib"] or 0)) / 1024, "yes" if mem_ok else "no"))
print()
samples = json.load(open(os.path.join(results, "program.json")))["samples"]
rest = samples[-1].get("rss_kib") if samples else None
print("The programs run without their debugging sections (kept beside them as PROGRAM.exe.debug: Wine reads a"
      " program's whole image into memory). PymTest.exe's resident memory once the download's buffers were freed"
      " (its last sample, on the finish page): %s MiB." % ("%.1f" % (rest / 1024) if rest else "n/a"))
print()
print("GET requests of the product (ranges, each its own connection through the limit): PymTest.exe %s,"
      " pym_fetch.exe %s." % (product_gets("journal-program.json"), product_gets("journal-fetch.json")))
print()
print("The progress bar, read through the probe about once a second during the download page: %d readings, %d"
      " steps back, its value when the finish page came %s; against 70 x the"
      " share of the bytes sent, its download part was off by %s to %s points." % (
      len(values), backwards, final, "%.1f" % min(dev) if dev else "n/a", "%.1f" % max(dev) if dev else "n/a"))
print()
print("Samples: `build/win32/main-job/bench/results/` (program.json, fetch.json).")
EOF
say "results: bench/main_job_results.md"
cat "$root/bench/main_job_results.md"
