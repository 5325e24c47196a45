#!/usr/bin/env bash
# Download benchmark: pym_fetch (the project's download engine behind a small
# command-line driver) against aria2c, axel and curl, all fetching random files
# from a private nginx on 127.0.0.1, unthrottled and with a per-connection rate
# limit, and then from a misbehaving server (the project's stand-in,
# pym_standin, paced per connection) that fails some requests only: every
# peer against the same faults in the same run; last, a download killed twice
# and then run to its end (kill-resume). Writes bench/results.md and prints
# it. For nginx's downloads it also reports, from nginx's log, the time from
# the program's start to its first range request and from the last byte sent
# to the program's end (the file in place), and pym_fetch's own account of
# its steps (--timings).
#
# Knobs (environment):
#   RUNS=3                    runs per (scenario, size, peer); the median is reported
#   SMALL_RUNS=7              runs of the files below 64 MiB (they take milliseconds)
#   RATE=4m                   nginx limit_rate per connection in the throttled scenario
#   UNTHROTTLED_SIZES="1M 8M 256M 1G"   file sizes fetched unthrottled (empty: none)
#   THROTTLED_SIZES="256M"        file sizes fetched throttled (empty: none)
#   KILL_SIZES="256M"         file sizes of the kill-resume scenario (throttled nginx; empty: none)
#   KILL_AT="0.9 1.6"         seconds after which each killed run is killed (SIGKILL); then one full run
#   KILL_PEERS="aria2c pym_fetch"   the peers of the kill-resume scenario
#   PEERS="aria2c axel curl pym_fetch"
#   CURL_THROTTLED=0          1 also runs curl throttled and faulty (one connection: slow)
#   FAULT_SIZES="32M"         file sizes fetched from the faulty server (empty: none)
#   FAULTS="paced error-page error-share conn-cap mixed-pool"   the faulty server's scenarios (see fault_params)
#   FAULT_PACE="chunk=65536&chunk_ms=32"       the faulty server's pace: about 2 MB/s per connection
#   POOL_PACE="chunk=262144&chunk_ms=32"       the mixed pool's pace: about 8 MB/s per connection
#   BUILD=1                   0 skips the cmake build of pym_fetch
#   PYM_FETCH=path            driver to run (default build/release/bin/pym_fetch)
#   STANDIN=path              the faulty server (default build/release/bin/pym_standin)
#   RUN_TIMEOUT=600           seconds before a single download is killed
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")

RUNS=${RUNS:-3}
SMALL_RUNS=${SMALL_RUNS:-7}
RATE=${RATE:-4m}
UNTHROTTLED_SIZES=${UNTHROTTLED_SIZES-1M 8M 256M 1G}
THROTTLED_SIZES=${THROTTLED_SIZES-256M}
KILL_SIZES=${KILL_SIZES-256M}
KILL_AT=${KILL_AT:-0.9 1.6}
KILL_PEERS=${KILL_PEERS:-aria2c pym_fetch}
PEERS=${PEERS:-aria2c axel curl pym_fetch}
CURL_THROTTLED=${CURL_THROTTLED:-0}
BUILD=${BUILD:-1}
PYM_FETCH=${PYM_FETCH:-$ROOT/build/release/bin/pym_fetch}
FAULT_SIZES=${FAULT_SIZES-32M}
FAULTS=${FAULTS-paced error-page error-share conn-cap mixed-pool}
FAULT_PACE=${FAULT_PACE:-chunk=65536&chunk_ms=32}
POOL_PACE=${POOL_PACE:-chunk=262144&chunk_ms=32}
STANDIN=${STANDIN:-$ROOT/build/release/bin/pym_standin}
RUN_TIMEOUT=${RUN_TIMEOUT:-600}

DATA=/tmp/bench-work-data      # source files and their MD5s, kept between runs
OUT=/tmp/bench-work-out        # downloads, per-run logs and the raw measurements
STATE=/tmp/bench-work-nginx    # the private nginx: config, pid, logs, temp folders
RESULTS=$HERE/results.md

# Everything stays on loopback: no proxy may be picked up from the environment.
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY all_proxy ALL_PROXY ftp_proxy FTP_PROXY
export no_proxy=127.0.0.1,localhost NO_PROXY=127.0.0.1,localhost

say()  { printf '\n==> %s\n' "$*"; }
warn() { printf '!!  %s\n' "$*" >&2; }
die()  { warn "$*"; exit 1; }

NGINX_PID= STANDIN_PID= CHILD=
cleanup() {
    if [[ -n $CHILD ]]; then
        kill -TERM "$CHILD" 2>/dev/null || true
        wait "$CHILD" 2>/dev/null || true
    fi
    if [[ -n $NGINX_PID ]] && kill -0 "$NGINX_PID" 2>/dev/null; then
        kill -TERM "$NGINX_PID" 2>/dev/null || true
        wait "$NGINX_PID" 2>/dev/null || true
        echo "==> nginx stopped"
    fi
    if [[ -n $STANDIN_PID ]] && kill -0 "$STANDIN_PID" 2>/dev/null; then
        kill -TERM "$STANDIN_PID" 2>/dev/null || true
        wait "$STANDIN_PID" 2>/dev/null || true
        echo "==> pym_standin stopped"
    fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# --- 1. tools -----------------------------------------------------------------
install_tools() {
    local missing=0 c
    for c in nginx aria2c axel curl python3; do command -v "$c" >/dev/null || missing=1; done
    [[ -x /usr/bin/time ]] || missing=1
    if (( missing == 0 )); then say "tools present: nginx aria2c axel curl python3 /usr/bin/time"; return; fi
    (( EUID == 0 )) || die "a tool is missing: run this once as root to install them"
    say "installing nginx aria2 axel curl time python3 from Debian's archive"
    # Keep the package's own nginx service from starting: only our instance runs.
    local policy=/usr/sbin/policy-rc.d own_policy=0
    if [[ ! -e $policy ]]; then
        printf '#!/bin/sh\nexit 101\n' > "$policy"; chmod 755 "$policy"; own_policy=1
    fi
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends \
        nginx aria2 axel curl time python3 || { (( own_policy )) && rm -f "$policy"; die "apt-get install failed"; }
    (( own_policy )) && rm -f "$policy"
    return 0
}

# --- 2. the project's driver --------------------------------------------------
PYM_OK=0
build_pym() {
    [[ " $PEERS " == *" pym_fetch "* ]] || return 0
    if [[ $BUILD == 1 ]]; then
        say "building pym_fetch (release preset; log in $OUT/build.log)"
        if (cd "$ROOT" && cmake --preset release &&
                cmake --build --preset release --target pym_fetch pym_standin) > "$OUT/build.log" 2>&1; then
            echo "    built $PYM_FETCH"
        else
            warn "pym_fetch did not build (last lines of $OUT/build.log below): skipping that peer"
            tail -n 5 "$OUT/build.log" | sed 's/^/    /' >&2
            return 0
        fi
    fi
    if [[ -x $PYM_FETCH ]]; then PYM_OK=1; else warn "no driver at $PYM_FETCH: skipping pym_fetch"; fi
}

# --- 3. test data ---------------------------------------------------------------
make_data() {
    mkdir -p "$DATA"
    local size bytes f
    for size in $(printf '%s\n' $UNTHROTTLED_SIZES $THROTTLED_SIZES $KILL_SIZES | sort -u); do
        bytes=$(numfmt --from=iec "$size")
        f=$DATA/data-$size.bin
        if [[ $(stat -c %s "$f" 2>/dev/null || echo 0) != "$bytes" ]]; then
            say "making $f ($bytes random bytes)"
            head -c "$bytes" /dev/urandom > "$f.tmp" && mv "$f.tmp" "$f"
        fi
        if [[ ! -s $f.md5 || $f -nt $f.md5 ]]; then
            md5sum "$f" | cut -d' ' -f1 > "$f.md5"
        fi
        cat "$f" > /dev/null   # into the page cache, so no run pays for the first read
        echo "    $f  $(numfmt --to=iec "$bytes")  md5 $(cat "$f.md5")"
    done
}

# --- 4. the private nginx -----------------------------------------------------
PORT=
start_nginx() {
    rm -rf "$STATE"; mkdir -p "$STATE"
    : > "$STATE/access.log"
    [[ -n "$UNTHROTTLED_SIZES$THROTTLED_SIZES$KILL_SIZES" ]] || return 0
    PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    sed -e "s|@STATE@|$STATE|g" -e "s|@DATA@|$DATA|g" -e "s|@PORT@|$PORT|g" -e "s|@RATE@|$RATE|g" \
        "$HERE/nginx.conf.in" > "$STATE/nginx.conf"
    nginx -q -t -p "$STATE" -e "$STATE/error.log" -c "$STATE/nginx.conf"
    nginx -p "$STATE" -e "$STATE/error.log" -c "$STATE/nginx.conf" &
    NGINX_PID=$!
    local probe up=0 i
    probe=$(printf '%s\n' $UNTHROTTLED_SIZES $THROTTLED_SIZES $KILL_SIZES | head -n 1)
    for i in $(seq 50); do
        curl -q -sf -r 0-0 -o /dev/null "http://127.0.0.1:$PORT/fast/data-$probe.bin" && { up=1; break; }
        kill -0 "$NGINX_PID" 2>/dev/null || die "nginx exited: $(tail -n 3 "$STATE/error.log")"
        sleep 0.1
    done
    (( up )) || die "nginx did not answer on 127.0.0.1:$PORT"
    : > "$STATE/access.log"   # the probe is no one's download
    say "nginx (pid $NGINX_PID) on 127.0.0.1:$PORT: /fast/ unthrottled, /slow/ limit_rate $RATE"
}

# --- 4b. the faulty server -------------------------------------------------------
SPORT=
start_standin() {
    [[ -n $FAULT_SIZES && -n $FAULTS ]] || return 0
    [[ -x $STANDIN ]] || die "no stand-in at $STANDIN (BUILD=1 builds it)"
    "$STANDIN" --listen "http=127.0.0.1:0" --ports-file "$STATE/standin.ports" > "$STATE/standin.log" 2>&1 &
    STANDIN_PID=$!
    local i
    for i in $(seq 50); do
        [[ -s $STATE/standin.ports ]] && break
        kill -0 "$STANDIN_PID" 2>/dev/null || die "pym_standin exited: $(tail -n 3 "$STATE/standin.log")"
        sleep 0.1
    done
    SPORT=$(awk '$1 == "http" { print $2 }' "$STATE/standin.ports")
    [[ -n $SPORT ]] || die "pym_standin gave no port"
    local size bytes
    for size in $FAULT_SIZES; do   # the reference digest of each generated file, fetched cleanly once
        bytes=$(numfmt --from=iec "$size")
        curl -q -sf "http://127.0.0.1:$SPORT/files/fault-$size.bin?size=$bytes&seed=7" | md5sum | cut -d' ' -f1 \
            > "$DATA/fault-$size.bin.md5"
        echo "    fault-$size.bin  $(numfmt --to=iec "$bytes")  md5 $(cat "$DATA/fault-$size.bin.md5")"
    done
    say "pym_standin (pid $STANDIN_PID) on 127.0.0.1:$SPORT: the faulty server ($FAULT_PACE)"
}

# The faults of a faulty scenario, as the stand-in's parameters.
fault_params() {
    case $1 in
        paced)       echo "faults=none" ;;         # no fault: what the pace alone allows
        error-page)  echo "fail_get=3" ;;          # the 3rd GET answers 503 with a small HTML page
        error-share) echo "fail_every=5" ;;        # every 5th GET answers 503 with a small HTML page
        conn-cap)    echo "max_conn=8" ;;          # a GET while 8 others are served answers 503
        mixed-pool)  echo "whole_every=4" ;;       # every 4th ranged reply a 200 with the whole file
        *) die "unknown fault scenario '$1' (paced, error-page, error-share, conn-cap, mixed-pool)" ;;
    esac
}
fault_pace() {
    case $1 in
        mixed-pool) echo "$POOL_PACE" ;;
        *) echo "$FAULT_PACE" ;;
    esac
}

# --- 5/6. one measured download ---------------------------------------------------
peer_cmd() {   # peer url name -> CMD
    case $1 in
        aria2c) CMD=(aria2c --no-conf -x16 -s16 -k1M -d "$OUT" -o "$3" --allow-overwrite=true
                     --auto-file-renaming=false --console-log-level=warn --summary-interval=0 "$2") ;;
        axel)   CMD=(axel -n 16 -q -o "$OUT/$3" "$2") ;;
        curl)   CMD=(curl -q -s -o "$OUT/$3" "$2") ;;
        pym_fetch) CMD=("$PYM_FETCH" --quiet --timings "$2" "$OUT") ;;
    esac
}

run_one() {   # scenario size peer run
    local scenario=$1 size=$2 peer=$3 run=$4
    local name=data-$size.bin loc=fast faulty=0
    [[ $scenario == throttled || $scenario == kill-resume ]] && loc=slow
    local url="http://127.0.0.1:$PORT/$loc/$name" tag="$scenario-$size-$peer-$run"
    if [[ $scenario == faulty-* ]]; then   # the stand-in: its counts of faults are per URL, so per run
        faulty=1 name=fault-$size.bin
        url="http://127.0.0.1:$SPORT/files/$name?size=$(numfmt --from=iec "$size")&seed=7&$(fault_pace "${scenario#faulty-}")"
        url+="&$(fault_params "${scenario#faulty-}")&run=$tag"
        curl -q -sf -o /dev/null "http://127.0.0.1:$SPORT/__reset"
    fi
    local out=$OUT/$name
    local tf=$OUT/$tag.time plog=$OUT/$tag.log rc=0 status=ok bytes
    bytes=$(numfmt --from=iec "$size")
    local leftovers=("$out" "$out.aria2" "$out.st" "$out.~P2S")   # the peers' state files
    rm -f "${leftovers[@]}"
    sync   # the previous run's writeback must not land in this run
    local offset t0 t1 wall_sum=0 k
    offset=$(stat -c %s "$STATE/access.log")
    peer_cmd "$peer" "$url" "$name"
    t0=$EPOCHREALTIME
    if [[ $scenario == kill-resume ]]; then   # runs killed on the way, each resuming what the last left
        for k in $KILL_AT; do
            "${CMD[@]}" > "$plog.killed" 2>&1 &
            CHILD=$!
            sleep "$k"
            kill -KILL "$CHILD" 2>/dev/null || true
            wait "$CHILD" 2>/dev/null || true
            CHILD=
        done
    fi
    # timeout runs in a process group of its own and takes the peer down with it,
    # on expiry or when cleanup() ends it; waiting in the background lets a
    # signal to this script interrupt the run at once.
    timeout "$RUN_TIMEOUT" /usr/bin/time -f '%e %U %S %M' -o "$tf" "${CMD[@]}" > "$plog" 2>&1 &
    CHILD=$!
    wait "$CHILD" || rc=$?
    CHILD=
    t1=$EPOCHREALTIME
    sleep 0.3  # nginx logs an aborted request when it notices the close
    local wall=0 user=0 sys=0 rss=0 body=0 sent=0 reqs=0 timed=1
    read -r wall user sys rss < <(tail -n 1 "$tf" 2>/dev/null) || timed=0
    # The wall time from the shell's clock (GNU time's has 10 ms steps, too
    # coarse for the small files); the kill-resume scenario's is that of all
    # its runs, from the first start.
    (( timed )) && wall=$(awk -v a="$t0" -v b="$t1" 'BEGIN { printf "%.4f", b - a }')
    if (( faulty )); then   # what the stand-in counted: body bytes sent, GET requests of the file
        body=$(curl -q -sf "http://127.0.0.1:$SPORT/__served")
        sent=$body
        reqs=$(curl -q -sf "http://127.0.0.1:$SPORT/__requests" | python3 -c \
            'import json, sys; print(sum(1 for r in json.load(sys.stdin) if r["method"] == "GET" and r["path"].startswith("/files/")))')
    else
        read -r body sent reqs < <(tail -c +$((offset + 1)) "$STATE/access.log" |
            awk -F'\t' -v u="/$loc/$name" '$7 == u && $10 == "GET" { b += $4; s += $3; n++ } END { printf "%d %d %d\n", b, s, n }')
        # From the start to the first range request's beginning, and from the
        # last reply's end to the program's end (ms; -1 when there was none).
        local first last
        read -r first last < <(tail -c +$((offset + 1)) "$STATE/access.log" |
            awk -F'\t' -v u="/$loc/$name" -v t0="$t0" -v t1="$t1" '
                $7 == u && $10 == "GET" {
                    if ($8 != "" && $8 != "-" && (f == "" || $1 - $9 < f)) f = $1 - $9
                    if (l == "" || $1 > l) l = $1
                }
                END { printf "%.1f %.1f\n", f == "" ? -1 : (f - t0) * 1000, l == "" ? -1 : (t1 - l) * 1000 }')
        local steps
        steps=$(awk '$1 == "timing" { printf "%s%s=%s", (n++ ? "," : ""), $2, $3 }' "$plog")
        printf '%s\t' "$scenario" "$size" "$peer" "$run" "$first" "$last" >> "$OUT/timings.tsv"
        echo "$steps" >> "$OUT/timings.tsv"
    fi
    if (( rc == 124 )); then status="timeout"
    elif (( rc != 0 )); then status="exit $rc"
    elif (( ! timed )); then status="no timing"
    elif [[ ! -f $out ]]; then status="no file"
    elif [[ -e $out.~P2S ]]; then status="left $name.~P2S behind"
    elif [[ $(md5sum < "$out" | cut -d' ' -f1) != "$(cat "$DATA/$name.md5")" ]]; then status="bad md5"
    fi
    rm -f "${leftovers[@]}"
    printf '%s\t' "$scenario" "$size" "$bytes" "$peer" "$run" "$status" "$wall" "$user" "$sys" \
        "$rss" "$body" "$sent" >> "$OUT/raw.tsv"
    echo "$reqs" >> "$OUT/raw.tsv"
    local cpu mib over
    read -r cpu mib over < <(awk -v u="$user" -v s="$sys" -v m="$rss" -v b="$body" -v z="$bytes" \
        'BEGIN { printf "%.2f %.1f %.4f\n", u + s, m / 1024, b / z }')
    [[ $status == ok ]] || status="FAILED ($status)"
    printf '    %-28s run %-5s %7.3f s  cpu %6s s  rss %7s MiB  over-fetch %s  %4d req  %s\n' \
        "$scenario $size $peer" "$run/$RUNS" "$wall" "$cpu" "$mib" "$over" "$reqs" "$status"
}

# --- main ---------------------------------------------------------------------
[[ -n "$UNTHROTTLED_SIZES$THROTTLED_SIZES$FAULT_SIZES$KILL_SIZES" ]] || die "UNTHROTTLED_SIZES, THROTTLED_SIZES, FAULT_SIZES and KILL_SIZES are all empty"
for f in $FAULTS; do fault_params "$f" > /dev/null; done
install_tools
rm -rf "$OUT"; mkdir -p "$OUT"
build_pym
make_data
start_nginx
start_standin

peers=()
for p in $PEERS; do
    case $p in
        aria2c|axel|curl) peers+=("$p") ;;
        pym_fetch) (( PYM_OK )) && peers+=("$p") ;;
        *) die "unknown peer '$p' (aria2c, axel, curl, pym_fetch)" ;;
    esac
done
pairs=()
for s in $UNTHROTTLED_SIZES; do pairs+=("unthrottled $s"); done
for s in $THROTTLED_SIZES; do pairs+=("throttled $s"); done
for s in $FAULT_SIZES; do for f in $FAULTS; do pairs+=("faulty-$f $s"); done; done
for s in $KILL_SIZES; do pairs+=("kill-resume $s"); done

notes=()
(( PYM_OK )) || [[ " $PEERS " != *" pym_fetch "* ]] || notes+=("pym_fetch was not run: the driver did not build or is missing.")
if [[ " ${peers[*]} " == *" curl "* && $CURL_THROTTLED != 1 && -n "$THROTTLED_SIZES$FAULT_SIZES" ]]; then
    notes+=("curl is left out of the throttled and faulty scenarios (one connection, paced; CURL_THROTTLED=1 runs it).")
fi
if [[ -n $FAULT_SIZES && -n $FAULTS ]]; then
    notes+=("Faulty server: pym_standin, every connection paced to about 2 MB/s ($FAULT_PACE); paced: no fault, the pace alone; error-page: the 3rd GET answers 503 with a small HTML page; error-share: every 5th GET does; conn-cap: a GET while 8 others are being served answers 503; mixed-pool (paced to about 8 MB/s, $POOL_PACE): every 4th reply to a ranged GET is a 200 with the whole file, as a pool in which some nodes ignore the Range header. Its faults count per URL, and every run has a URL of its own. Over-fetch there = body bytes the stand-in sent (error pages included) / file size.")
fi
if [[ -n $KILL_SIZES ]]; then
    notes+=("Kill-resume: the throttled nginx ($RATE per connection); the peer is started and killed (SIGKILL) after $(echo $KILL_AT | sed 's/ / s, started again and killed after /') s, then run to its end, each run resuming what the last left; wall = the three runs from the first start; over-fetch = body bytes of all three runs / file size (bytes fetched again = over-fetch − 1); CPU and RSS are those of the last run.")
fi

runs_of() {   # size -> how many runs it gets
    if (( $(numfmt --from=iec "$1") < 64 * 1024 * 1024 )) && [[ $2 == unthrottled ]]; then
        echo $(( SMALL_RUNS > RUNS ? SMALL_RUNS : RUNS ))
    else
        echo "$RUNS"
    fi
}
most_runs=$(( SMALL_RUNS > RUNS ? SMALL_RUNS : RUNS ))
say "running: ${#pairs[@]} scenario/size pairs × ${peers[*]} × $RUNS runs ($SMALL_RUNS for small files)"
for (( run = 1; run <= most_runs; run++ )); do      # peers interleave, so drift hits all alike
    for pair in "${pairs[@]}"; do
        read -r scenario size <<< "$pair"
        (( run <= $(runs_of "$size" "$scenario") )) || continue
        for peer in "${peers[@]}"; do
            [[ $peer == curl && $scenario != unthrottled && $CURL_THROTTLED != 1 ]] && continue
            [[ $scenario == kill-resume && " $KILL_PEERS " != *" $peer "* ]] && continue
            run_one "$scenario" "$size" "$peer" "$run"
        done
    done
done

say "summary"
pym_rev="$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)"
[[ -n $(git -C "$ROOT" --no-optional-locks status --porcelain -- downloader foundation tools cmake 2>/dev/null) ]] &&
    pym_rev+=" + local changes"
{
    echo "date=$(date -u '+%Y-%m-%d %H:%M UTC')"
    echo "machine=$(nproc) CPUs ($(lscpu | sed -n 's/^Model name: *//p' | head -n 1)), $(awk '/MemTotal/ { printf "%.1f GiB", $2 / 1048576 }' /proc/meminfo) memory, Linux $(uname -r)"
    echo "nginx=$(nginx -v 2>&1 | sed 's|.*/||')"
    echo "aria2c=$(aria2c --version | head -n 1 | awk '{ print $3 }')"
    echo "axel=$(axel --version | head -n 1 | awk '{ print $2 }')"
    echo "curl=$(curl --version | head -n 1 | awk '{ print $2 }')"
    echo "pym_fetch=commit $pym_rev"
    echo "runs=$RUNS"
    echo "rate=$RATE"
    for n in "${notes[@]}"; do echo "note=$n"; done
} > "$OUT/meta.txt"
touch "$OUT/timings.tsv"
python3 "$HERE/summarise.py" "$OUT/raw.tsv" "$OUT/meta.txt" "$RESULTS" "$OUT/timings.tsv"
echo
echo "(raw measurements: $OUT/raw.tsv; results written to $RESULTS)"
