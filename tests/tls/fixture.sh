#!/bin/bash
# TLS servers for the TLS tests: makes a test CA and server certificates with openssl, starts the echo servers
# (echo_server.py, natively, on ports the system chooses) and, for the Windows build, makes the test CA trusted in
# the build's Wine prefix. Nothing is weakened anywhere: the tests trust this CA and nothing else.
#
#   fixture.sh start DIR [WINE_RUN WINE_DIR TRUST_CA_EXE]
#   fixture.sh stop DIR
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
action=${1:?usage: fixture.sh start|stop DIR ...}
dir=${2:?usage: fixture.sh start|stop DIR ...}
shift 2

stop_server() {
    if [[ -f $dir/server.pid ]]; then
        kill "$(cat "$dir/server.pid")" 2>/dev/null || true
        rm -f "$dir/server.pid"
    fi
}

# A server certificate for DNS name $3, signed by CA $2 (files $2.pem, $2.key), written to $1.pem and $1.key.
issue() {
    openssl req -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.csr" -subj "/CN=$3" 2>/dev/null
    printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature,keyEncipherment\nextendedKeyUsage=serverAuth\nsubjectAltName=DNS:%s\n' \
        "$3" >"$1.ext"
    openssl x509 -req -in "$1.csr" -CA "$2.pem" -CAkey "$2.key" -set_serial "0x$(openssl rand -hex 8)" -days 2 \
        -extfile "$1.ext" -out "$1.pem" 2>/dev/null
}

# A CA certificate with common name $2, written to $1.pem and $1.key.
make_ca() {
    openssl req -x509 -newkey rsa:2048 -nodes -keyout "$1.key" -out "$1.pem" -days 2 -subj "/CN=$2" \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
}

case $action in
start)
    stop_server
    rm -rf "$dir"
    mkdir -p "$dir"
    cd "$dir"
    make_ca ca "Updater Test CA"
    make_ca rogue-ca "Updater Untrusted Test CA"
    issue localhost ca localhost
    issue other ca other.example
    issue rogue-leaf rogue-ca localhost
    openssl req -x509 -newkey rsa:2048 -nodes -keyout self.key -out self.pem -days 2 -subj "/CN=localhost" \
        -addext "subjectAltName=DNS:localhost" 2>/dev/null
    openssl x509 -in ca.pem -outform DER -out ca.der
    if (($# == 3)); then
        "$1" --prefix "$2" "$3" ca.der
    fi
    # Detached and away from CTest's output pipe, which CTest would otherwise wait on.
    setsid python3 "$here/echo_server.py" "$dir" </dev/null >server.log 2>&1 &
    echo $! >server.pid
    for _ in $(seq 100); do
        [[ -f ports.txt ]] && exit 0
        sleep 0.1
    done
    echo "fixture.sh: the echo servers did not start:" >&2
    cat server.log >&2
    stop_server
    exit 1
    ;;
stop)
    stop_server
    ;;
*)
    echo "usage: fixture.sh start|stop DIR ..." >&2
    exit 2
    ;;
esac
