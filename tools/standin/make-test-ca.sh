#!/usr/bin/env bash
# Makes the test certificates into DIR (made at test time, never committed):
#   ca.pem                 the test authority that tests trust
#   server.pem/.key        for 127.0.0.1, 127.0.0.2 and localhost, signed by it
#   wrongname.pem/.key     signed by it, but for another host name
#   unknown.pem/.key       for 127.0.0.1, signed by an authority nobody trusts
set -euo pipefail
dir=$1
mkdir -p "$dir"
cd "$dir"
[ -f .done ] && exit 0
days=30
authority() { # name subject
  openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days $days -subj "/CN=$2" \
    -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}
leaf() { # name authority san
  openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$1" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=%s\n' "$3" >"$1.ext"
  openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -CAcreateserial -out "$1.pem" -days $days \
    -extfile "$1.ext" 2>/dev/null
  rm -f "$1.csr" "$1.ext"
}
authority ca "Pym Test Authority"
authority other-ca "Untrusted Test Authority"
leaf server ca "IP:127.0.0.1,IP:127.0.0.2,IP:127.0.0.3,IP:127.0.0.4,DNS:localhost"
leaf wrongname ca "DNS:wrong.invalid"
leaf unknown other-ca "IP:127.0.0.1,DNS:localhost"
touch .done
