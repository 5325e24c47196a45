#!/usr/bin/env bash
# Starts or stops the stand-in program for tests in another process (Wine).
#   standin-ctl.sh start PROGRAM DIR [ARG...]   certificates into DIR/certs, ports into
#                                             DIR/ports.txt; ARGs go to the program
#                                             (--packages FOLDER)
#   standin-ctl.sh stop DIR
# Listeners: http on 127.0.0.1 and http2..http4 on 127.0.0.2..4 (one port),
# https on 127.0.0.1 and https2 on 127.0.0.2 (one port, trusted
# certificate), https_wrongname and https_unknown (certificates that must be
# refused).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
case "$1" in
  start)
    program=$2 dir=$3
    shift 3
    mkdir -p "$dir"
    "$here/make-test-ca.sh" "$dir/certs"
    if [ -f "$dir/pid" ] && kill -0 "$(cat "$dir/pid")" 2>/dev/null; then kill "$(cat "$dir/pid")"; sleep 0.2; fi
    rm -f "$dir/ports.txt"
    c=$dir/certs
    setsid "$program" --ports-file "$dir/ports.txt" \
      --listen http=127.0.0.1:0 --listen http2=127.0.0.2:@http \
      --listen http3=127.0.0.3:@http --listen http4=127.0.0.4:@http \
      --listen https=127.0.0.1:0:$c/server.pem:$c/server.key \
      --listen https2=127.0.0.2:@https:$c/server.pem:$c/server.key \
      --listen https_wrongname=127.0.0.1:0:$c/wrongname.pem:$c/wrongname.key \
      --listen https_unknown=127.0.0.1:0:$c/unknown.pem:$c/unknown.key "$@" \
      </dev/null >"$dir/standin.log" 2>&1 &
    echo $! >"$dir/pid"
    for _ in $(seq 100); do [ -f "$dir/ports.txt" ] && exit 0; sleep 0.05; done
    echo "the stand-in did not start; see $dir/standin.log" >&2
    exit 1
    ;;
  stop)
    dir=$2
    [ -f "$dir/pid" ] && kill "$(cat "$dir/pid")" 2>/dev/null || true
    rm -f "$dir/pid"
    ;;
  *) echo "usage: standin-ctl.sh start PROGRAM DIR | stop DIR" >&2; exit 2 ;;
esac
