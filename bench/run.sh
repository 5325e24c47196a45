#!/usr/bin/env bash
# Download benchmark: pym_fetch (the project's download engine behind a small
# command-line driver) against aria2c, axel and curl, all fetching random files
# from a private nginx on 127.0.0.1, unthrottled and with a per-connection rate
# limit. Writes bench/results.md and prints it.
#
# Knobs (environment):
#   RUNS=3                    runs per (scenario, size, peer); the median is reported
#   RATE=4m                   nginx limit_rate per connection in the throttled scenario
#   UNTHROTTLED_SIZES="256M 1G"   file sizes fetched unthrottled (empty: none)
#   THROTTLED_SIZES="256M"        file sizes fetched throttled (empty: none)
#   PEERS="aria2c axel curl pym_fetch"
#   CURL_THROTTLED=0          1 also runs curl throttled (one connection: slow)
#   BUILD=1                   0 skips the cmake build of pym_fetch
#   PYM_FETCH=path            driver to run (default build/release/bin/pym_fetch)
#   RUN_TIMEOUT=600           seconds before a single download is killed
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
ROOT=$(dirname "$HERE")

RUNS=${RUNS:-3}
RATE=${RATE:-4m}
UNTHROTTLED_SIZES=${UNTHROTTLED_SIZES-256M 1G}
THROTTLED_SIZES=${THROTTLED_SIZES-256M}
PEERS=${PEERS:-aria2c axel curl pym_fetch}
CURL_THROTTLED=${CURL_THROTTLED:-0}
BUILD=${BUILD:-1}
PYM_FETCH=${PYM_FETCH:-$ROOT/build/release/bin/pym_fetch}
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

NGINX_PID= CHILD=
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
        if (cd "$ROOT" && cmake --preset release && cmake --build --preset release --target pym_fetch) \
                > "$OUT/build.log" 2>&1; then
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
    for size in $(printf '%s\n' $UNTHROTTLED_SIZES $THROTTLED_SIZES | sort -u); do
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
    PORT=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    sed -e "s|@STATE@|$STATE|g" -e "s|@DATA@|$DATA|g" -e "s|@PORT@|$PORT|g" -e "s|@RATE@|$RATE|g" \
        "$HERE/nginx.conf.in" > "$STATE/nginx.conf"
    nginx -q -t -p "$STATE" -e "$STATE/error.log" -c "$STATE/nginx.conf"
    nginx -p "$STATE" -e "$STATE/error.log" -c "$STATE/nginx.conf" &
    NGINX_PID=$!
    local probe up=0 i
    probe=$(printf '%s\n' $UNTHROTTLED_SIZES $THROTTLED_SIZES | head -n 1)
    for i in $(seq 50); do
        curl -q -sf -r 0-0 -o /dev/null "http://127.0.0.1:$PORT/fast/data-$probe.bin" && { up=1; break; }
        kill -0 "$NGINX_PID" 2>/dev/null || die "nginx exited: $(tail -n 3 "$STATE/error.log")"
        sleep 0.1
    done
    (( up )) || die "nginx did not answer on 127.0.0.1:$PORT"
    : > "$STATE/access.log"   # the probe is no one's download
    say "nginx (pid $NGINX_PID) on 127.0.0.1:$PORT: /fast/ unthrottled, /slow/ limit_rate $RATE"
}

# --- 5/6. one measured download ---------------------------------------------------
peer_cmd() {   # peer url name -> CMD
    case $1 in
        aria2c) CMD=(aria2c --no-conf -x16 -s16 -k1M -d "$OUT" -o "$3" --allow-overwrite=true
                     --auto-file-renaming=false --console-log-level=warn --summary-interval=0 "$2") ;;
        axel)   CMD=(axel -n 16 -q -o "$OUT/$3" "$2") ;;
        curl)   CMD=(curl -q -s -o "$OUT/$3" "$2") ;;
        pym_fetch) CMD=("$PYM_FETCH" --quiet "$2" "$OUT") ;;
    esac
}

run_one() {   # scenario size peer run
    local scenario=$1 size=$2 peer=$3 run=$4
    local name=data-$size.bin loc=fast
    [[ $scenario == throttled ]] && loc=slow
    local url="http://127.0.0.1:$PORT/$loc/$name" out=$OUT/$name tag="$scenario-$size-$peer-$run"
    local tf=$OUT/$tag.time plog=$OUT/$tag.log rc=0 status=ok bytes
    bytes=$(numfmt --from=iec "$size")
    local leftovers=("$out" "$out.aria2" "$out.st" "$out.~P2S")   # the peers' state files
    rm -f "${leftovers[@]}"
    sync   # the previous run's writeback must not land in this run
    local offset
    offset=$(stat -c %s "$STATE/access.log")
    peer_cmd "$peer" "$url" "$name"
    # timeout runs in a process group of its own and takes the peer down with it,
    # on expiry or when cleanup() ends it; waiting in the background lets a
    # signal to this script interrupt the run at once.
    timeout "$RUN_TIMEOUT" /usr/bin/time -f '%e %U %S %M' -o "$tf" "${CMD[@]}" > "$plog" 2>&1 &
    CHILD=$!
    wait "$CHILD" || rc=$?
    CHILD=
    sleep 0.3  # nginx logs an aborted request when it notices the close
    local wall=0 user=0 sys=0 rss=0 body=0 sent=0 reqs=0 timed=1
    read -r wall user sys rss < <(tail -n 1 "$tf" 2>/dev/null) || timed=0
    read -r body sent reqs < <(tail -c +$((offset + 1)) "$STATE/access.log" |
        awk -F'\t' -v u="/$loc/$name" '$7 == u { b += $4; s += $3; n++ } END { printf "%d %d %d\n", b, s, n }')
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
    printf '    %-28s run %-5s %7.2f s  cpu %6s s  rss %7s MiB  over-fetch %s  %4d req  %s\n' \
        "$scenario $size $peer" "$run/$RUNS" "$wall" "$cpu" "$mib" "$over" "$reqs" "$status"
}

# --- main ---------------------------------------------------------------------
[[ -n "$UNTHROTTLED_SIZES$THROTTLED_SIZES" ]] || die "UNTHROTTLED_SIZES and THROTTLED_SIZES are both empty"
install_tools
rm -rf "$OUT"; mkdir -p "$OUT"
build_pym
make_data
start_nginx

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

notes=()
(( PYM_OK )) || [[ " $PEERS " != *" pym_fetch "* ]] || notes+=("pym_fetch was not run: the driver did not build or is missing.")
if [[ " ${peers[*]} " == *" curl "* && $CURL_THROTTLED != 1 && -n $THROTTLED_SIZES ]]; then
    notes+=("curl is left out of the throttled scenario (one connection at $RATE/s; CURL_THROTTLED=1 runs it).")
fi

say "running: ${#pairs[@]} scenario/size pairs × ${peers[*]} × $RUNS runs"
for (( run = 1; run <= RUNS; run++ )); do      # peers interleave, so drift hits all alike
    for pair in "${pairs[@]}"; do
        read -r scenario size <<< "$pair"
        for peer in "${peers[@]}"; do
            [[ $peer == curl && $scenario == throttled && $CURL_THROTTLED != 1 ]] && continue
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
python3 "$HERE/summarise.py" "$OUT/raw.tsv" "$OUT/meta.txt" "$RESULTS"
echo
echo "(raw measurements: $OUT/raw.tsv; results written to $RESULTS)"
