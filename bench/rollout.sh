#!/bin/bash
# Queries per second and latency of the updater's query, POST /update/, under wrk: the answer of deploy/nginx, where
# the JavaScript module reads the form and picks the current or the staged manifest per machine, against the plain
# static answer it replaced (the same manifest sent as a file, the form discarded), side by side on one nginx.
# Each peer runs ROLLOUT_BENCH_ROUNDS times (default 3) for ROLLOUT_BENCH_SECONDS (default 10) with
# ROLLOUT_BENCH_CONNECTIONS (default 32) keep-alive connections, alternately; the medians are printed.
# nginx has one worker and wrk one thread, so that on two cores each has one. Starts and stops its own nginx.
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${ROLLOUT_BENCH_ROUNDS:-3}
seconds=${ROLLOUT_BENCH_SECONDS:-10}
connections=${ROLLOUT_BENCH_CONNECTIONS:-32}

cmake --preset native-release >/dev/null
cmake --build build/native-release --target vornik-manifest -j2 >/dev/null
tool=$PWD/build/native-release/tools/manifest_tool/vornik-manifest

work=$(mktemp -d)
nginx_pid=
cleanup() {
    [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work" # nginx's workers may run as another user

# A release of 240 files, published to every machine, and the next one staged to a tenth of them.
for release in 1 2; do
    mkdir -p "$work/release$release"
    for i in $(seq -w 1 240); do
        echo "release $release file $i" >"$work/release$release/lib$i.dll"
    done
done
deploy/publish.sh --tool "$tool" --id 1.0 "$work/release1" "$work/site" http://update.vornik.example >/dev/null 2>&1
deploy/publish.sh --tool "$tool" --stage 2.0 --percent 10 "$work/release2" "$work/site" http://update.vornik.example \
    >/dev/null 2>&1
manifest_bytes=$(stat -c %s "$work/site/current/manifest.xml")
gzip_bytes=$(stat -c %s "$work/site/current/manifest.xml.gz")

read -r module_port static_port < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))')
mkdir -p "$work/temp"
cat >"$work/nginx.conf" <<CONF
$( ((EUID == 0)) && echo "user root;")
load_module /usr/lib/nginx/modules/ngx_http_js_module.so;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
    js_path $PWD/deploy/nginx;
    include $PWD/deploy/nginx/vornik-update-http.conf;
    access_log $work/access.log vornik_update;
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    sendfile on;
    tcp_nopush on;
    server {
        listen 127.0.0.1:$module_port;
        root $work/site;
        include $PWD/deploy/nginx/vornik-update-locations.conf;
    }
    # The static answer: every query gets the current manifest, the form is never read.
    server {
        listen 127.0.0.1:$static_port;
        root $work/site;
        location = /update/ {
            error_page 405 =200 /current/manifest.xml;
            return 405;
        }
        location = /current/manifest.xml {
            internal;
            open_file_cache off;
            types { }
            default_type "application/xml; charset=utf-8";
            gzip_static on;
            gzip_vary on;
            add_header Cache-Control "no-cache";
        }
    }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 50); do
    curl -s -o /dev/null -d mac= "http://127.0.0.1:$module_port/update/" && break
    sleep 0.1
done

# The updater's query with 10,000 different machines, in turn; one result line per run.
cat >"$work/query.lua" <<'LUA'
local bodies = {}
local next_body = 1
math.randomseed(7)
for i = 1, 10000 do
    local mac = {}
    for b = 1, 6 do mac[b] = string.format("%02X", math.random(0, 255)) end
    bodies[i] = "mac=" .. table.concat(mac, "-")
end
wrk.method = "POST"
wrk.headers["Content-Type"] = "application/x-www-form-urlencoded"
wrk.headers["Accept-Encoding"] = "gzip, deflate"
wrk.headers["User-Agent"] = "www.vornik.example"
request = function()
    local body = bodies[next_body]
    next_body = next_body % #bodies + 1
    return wrk.format(nil, nil, nil, body)
end
done = function(summary, latency, requests)
    local errors = summary.errors
    io.write(string.format("result %.0f %.3f %.3f %.3f %.3f %d\n", summary.requests / summary.duration * 1e6,
        latency:percentile(50) / 1000, latency:percentile(90) / 1000, latency:percentile(99) / 1000,
        latency:percentile(99.9) / 1000, errors.connect + errors.read + errors.write + errors.status + errors.timeout))
end
LUA

declare -A results=()
for _ in $(seq "$rounds"); do
    for peer in static module; do
        port=${peer}_port
        line=$(wrk -t1 -c"$connections" -d"${seconds}s" -s "$work/query.lua" "http://127.0.0.1:${!port}/update/" |
            grep '^result ')
        results[$peer]+="${line#result }"$'\n'
    done
done

staged=$(grep -c '"side":"staged"' "$work/access.log" || true)
queried=$(grep -c '"side":"[a-z]' "$work/access.log" || true)
echo "manifest of 240 files: $manifest_bytes bytes, $gzip_bytes gzip-coded (sent); $connections connections," \
    "$rounds x ${seconds} s per peer; the module's answers: $staged of $queried staged (10 % set)"
python3 - "${results[static]}" "${results[module]}" <<'PY'
import statistics
import sys

medians = {}
print(f"{'answer':8} {'queries/s':>10} {'p50-ms':>9} {'p90-ms':>9} {'p99-ms':>9} {'p99.9-ms':>10} {'errors':>7}")
for peer, text in zip(("static", "module"), sys.argv[1:]):
    runs = [[float(x) for x in line.split()] for line in text.splitlines() if line]
    m = [statistics.median(column) for column in zip(*runs)]
    medians[peer] = m
    print(f"{peer:8} {m[0]:10.0f} {m[1]:9.2f} {m[2]:9.2f} {m[3]:9.2f} {m[4]:10.2f} {sum(r[5] for r in runs):7.0f}")
ratio = medians["module"][0] / medians["static"][0]
print(f"module against static: {ratio:.2f}x the queries per second; at the module's rate one server answers "
      f"{medians['module'][0] * 86400 / 1e6:.0f} million check-ins a day")
PY
