#!/bin/bash
# Debian's tinyproxy for the proxy tests, natively on 127.0.0.1 at free ports, each instance with a configuration
# of its own in DIR: "open" (forwards anything, no Via header) and "basic" (demands Basic credentials). Writes
# "NAME PORT" lines to DIR/ports.txt once both listen. Never touches a system-wide tinyproxy.
#
#   fixture.sh start DIR
#   fixture.sh stop DIR
set -euo pipefail
action=${1:?usage: fixture.sh start|stop DIR}
dir=${2:?usage: fixture.sh start|stop DIR}
names=(open basic)

stop_proxies() {
    for name in "${names[@]}"; do
        if [[ -f $dir/$name.pid ]]; then
            kill "$(cat "$dir/$name.pid")" 2>/dev/null || true
            rm -f "$dir/$name.pid"
        fi
    done
}

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

case $action in
start)
    stop_proxies
    rm -rf "$dir"
    mkdir -p "$dir"
    for name in "${names[@]}"; do
        port=$(free_port)
        {
            echo "Port $port"
            echo "Listen 127.0.0.1"
            echo "Allow 127.0.0.1"
            echo "Timeout 30"
            echo "MaxClients 20"
            echo "LogLevel Info"
            echo "LogFile \"$dir/$name.log\""
            echo "DisableViaHeader Yes"
            [[ $name == basic ]] && echo "BasicAuth vornik not-our-password"
        } >"$dir/$name.conf"
        # Detached and away from CTest's output pipe, which CTest would otherwise wait on.
        setsid tinyproxy -d -c "$dir/$name.conf" </dev/null >"$dir/$name.out" 2>&1 &
        echo $! >"$dir/$name.pid"
        for _ in $(seq 100); do
            if (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null; then
                echo "$name $port" >>"$dir/ports.txt"
                continue 2
            fi
            sleep 0.1
        done
        echo "fixture.sh: tinyproxy ($name) did not start:" >&2
        cat "$dir/$name.out" "$dir/$name.log" >&2 || true
        stop_proxies
        exit 1
    done
    ;;
stop)
    stop_proxies
    ;;
*)
    echo "usage: fixture.sh start|stop DIR" >&2
    exit 2
    ;;
esac
