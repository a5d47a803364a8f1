#!/bin/bash
# Downloads a 256 MiB file from a local nginx with the engine's HTTP client, streamed into a file as the updater
# writes one, and with curl, in the same run: plain and gzip-coded, each with Content-Length and chunked. Prints throughput (and its ratio against curl),
# CPU time per MiB and peak resident memory against the file size, each the best of HTTP_BENCH_RUNS runs.
# Starts and stops its own nginx.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${HTTP_BENCH_MIB:-256}
runs=${HTTP_BENCH_RUNS:-3}

cmake --preset native-release >/dev/null
cmake --build build/native-release --target http_bench -j2 >/dev/null
bench=$PWD/build/native-release/bench/http_bench

work=$(mktemp -d)
nginx_pid=
cleanup() {
    [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work" # nginx's workers may run as another user

# Text-like content that compresses about as well as a program file does (base64 of random bytes).
mkdir -p "$work/www/plain" "$work/www/chunked" "$work/www/gzip-static" "$work/www/gzip-chunked" "$work/temp"
# (The last head ends the pipe early, which is expected.)
(set +o pipefail; head -c $((size_mib * 3 / 4 * 1024 * 1024)) /dev/urandom | base64 -w 76 |
    head -c $((size_mib * 1024 * 1024))) >"$work/www/plain/file.bin"
for dir in chunked gzip-static gzip-chunked; do ln "$work/www/plain/file.bin" "$work/www/$dir/file.bin"; done
gzip -1 -c "$work/www/plain/file.bin" >"$work/www/gzip-static/file.bin.gz"
: >"$work/www/empty.txt"
chmod -R a+rX "$work/www"
file_bytes=$(stat -c %s "$work/www/plain/file.bin")

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$work/nginx.conf" <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
    access_log off;
    sendfile on;
    default_type application/octet-stream;
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    server {
        listen 127.0.0.1:$port;
        root $work/www;
        location /plain/ { }
        # Appending an (empty) body takes the length away, so the file goes out chunked.
        location /chunked/ { addition_types *; add_after_body /empty.txt; }
        location /gzip-static/ { gzip_static on; }
        location /gzip-chunked/ { gzip on; gzip_types *; gzip_comp_level 1; gzip_min_length 0; }
    }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 50); do
    curl -s -o /dev/null "http://127.0.0.1:$port/plain/file.bin" -r 0-0 && break
    sleep 0.1
done

# Prints "wall user sys maxrss_kib" for one command, the best of $runs by wall time.
measure() {
    local best= line
    for _ in $(seq "$runs"); do
        /usr/bin/time -f '%e %U %S %M' -o "$work/time.txt" "$@" >/dev/null 2>&1
        line=$(tail -1 "$work/time.txt")
        if [[ -z $best ]] || awk -v a="${line%% *}" -v b="${best%% *}" 'BEGIN { exit !(a < b) }'; then best=$line; fi
    done
    echo "$best"
}

# curl is run twice: writing to /dev/null (the network alone), and writing to a file in /dev/shm, where ours
# writes too (a disk's speed is not what is measured here).
shm_dir=$(mktemp -d -p /dev/shm http-bench.XXXXXX)
shm_file=$shm_dir/curl.bin
trap 'rm -rf "$shm_dir"; cleanup' EXIT
printf '%-30s %-10s %9s %10s %12s %9s\n' case client MiB/s cpu-ms/MiB peak-RSS-MiB RSS/file
for case in plain chunked gzip-static gzip-chunked; do
    url="http://127.0.0.1:$port/$case/file.bin"
    # Check the framing and coding each case is meant to have, and that the client gets the whole file.
    headers=$(curl -s -D - -o /dev/null --compressed "$url")
    grep -qi '^content-length' <<<"$headers" && framing=length || framing=chunked
    grep -qi '^content-encoding: gzip' <<<"$headers" && coding=gzip || coding=plain
    "$bench" "$url" "$file_bytes" "$shm_dir/ours.bin" >/dev/null
    declare -A wall=() cpu=() rss=()
    for client in ours curl-null curl-shm; do
        case $client in
        ours) command=("$bench" "$url" "$file_bytes" "$shm_dir/ours.bin") ;;
        curl-null) command=(curl -s -o /dev/null --compressed "$url") ;;
        curl-shm) command=(curl -s -o "$shm_file" --compressed "$url") ;;
        esac
        read -r w u s m <<<"$(measure "${command[@]}")"
        wall[$client]=$w cpu[$client]=$(awk -v u="$u" -v s="$s" 'BEGIN { print u + s }') rss[$client]=$m
        awk -v name="$case ($coding, $framing)" -v who="$client" -v wall="$w" -v cpu="${cpu[$client]}" -v rss="$m" \
            -v bytes="$file_bytes" 'BEGIN {
                mib = bytes / 1048576
                printf "%-30s %-10s %9.0f %10.2f %12.1f %9.2f\n", name, who, mib / wall, cpu * 1000 / mib,
                    rss / 1024, rss * 1024 / bytes }'
    done
    awk -v ours="${wall[ours]}" -v null="${wall[curl-null]}" -v shm="${wall[curl-shm]}" 'BEGIN {
        printf "%-30s throughput against curl: %.2fx (to /dev/null), %.2fx (to /dev/shm)\n", "", null / ours, shm / ours }'
done
