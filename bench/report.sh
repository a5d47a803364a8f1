#!/bin/bash
# What the run reports cost the site, beside the update query:
#
# 1. Requests per second and latency under wrk on one nginx worker (one wrk thread, so that on two cores each has
#    one), side by side: the query (POST /update/, the rollout module's answer, as in bench/rollout.sh), the report
#    (POST /update/report, checked by vornik-report.js and logged; the per-address limit lifted, since wrk sends from
#    one address) and a flood from one address under the site's own limit (every report past it a 429).
# 2. publish.sh --guard over a report log of 1,000,000 lines (of which 5 %, then all, are the staged release's),
#    against grep -c of the release's lines (the floor: reading the file) and jq selecting them (a JSON reader).
#
# Each wrk peer runs REPORT_BENCH_ROUNDS times (default 3) for REPORT_BENCH_SECONDS (default 10) with
# REPORT_BENCH_CONNECTIONS (default 32) keep-alive connections, alternately; medians are printed. The guard and its
# peers run 3 times each; the best is printed. Starts and stops its own nginx. VORNIK_MANIFEST names the tool that
# publishes the site (default: the native-release build, built when missing).
set -euo pipefail
cd "$(dirname "$0")/.."

rounds=${REPORT_BENCH_ROUNDS:-3}
seconds=${REPORT_BENCH_SECONDS:-10}
connections=${REPORT_BENCH_CONNECTIONS:-32}

tool=${VORNIK_MANIFEST:-$PWD/build/native-release/tools/manifest_tool/vornik-manifest}
if [[ ! -x $tool ]]; then
    cmake --preset native-release >/dev/null
    cmake --build build/native-release --target vornik-manifest -j2 >/dev/null
fi

work=$(mktemp -d)
nginx_pid=
cleanup() {
    [[ -n $nginx_pid ]] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
chmod 755 "$work" # nginx's workers may run as another user

for release in 1 2; do
    mkdir -p "$work/release$release"
    for i in $(seq -w 1 240); do
        echo "release $release file $i" >"$work/release$release/lib$i.dll"
    done
done
deploy/publish.sh --tool "$tool" --id 1.0 "$work/release1" "$work/site" http://update.vornik.example >/dev/null 2>&1
deploy/publish.sh --tool "$tool" --stage 2.0 --percent 10 "$work/release2" "$work/site" http://update.vornik.example \
    >/dev/null 2>&1

read -r port flood_port < <(python3 -c '
import socket
sockets = [socket.socket() for _ in range(2)]
for s in sockets: s.bind(("127.0.0.1", 0))
print(*(s.getsockname()[1] for s in sockets))')
# The site's settings with the report limit lifted for the one address wrk sends from; the flood's server keeps the
# site's own zone.
mkdir -p "$work/temp" "$work/njs"
cp deploy/nginx/*.js "$work/njs/"
cp deploy/nginx/vornik-update-http.conf "$work/http.conf"
echo 'limit_req_zone $binary_remote_addr zone=bench_unlimited:10m rate=100000000r/s;' >>"$work/http.conf"
sed 's/zone=vornik_reports burst=100/zone=bench_unlimited burst=100/' deploy/nginx/vornik-update-locations.conf \
    >"$work/unlimited-locations.conf"
cat >"$work/nginx.conf" <<CONF
$( ((EUID == 0)) && echo "user root;")
load_module /usr/lib/nginx/modules/ngx_http_js_module.so;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 1024; }
http {
    js_path $work/njs;
    include $work/http.conf;
    access_log $work/access.log vornik_update;
    access_log $work/reports.log vornik_report if=\$report_outcome;
    client_body_temp_path $work/temp/body;
    proxy_temp_path $work/temp/proxy;
    fastcgi_temp_path $work/temp/fastcgi;
    uwsgi_temp_path $work/temp/uwsgi;
    scgi_temp_path $work/temp/scgi;
    sendfile on;
    tcp_nopush on;
    server {
        listen 127.0.0.1:$port;
        root $work/site;
        include $work/unlimited-locations.conf;
    }
    server {
        listen 127.0.0.1:$flood_port;
        root $work/site;
        include $PWD/deploy/nginx/vornik-update-locations.conf;
    }
}
CONF
nginx -p "$work" -c "$work/nginx.conf" -g 'daemon off;' &
nginx_pid=$!
for _ in $(seq 50); do
    curl -s -o /dev/null -d mac= "http://127.0.0.1:$port/update/" && break
    sleep 0.1
done

# 10,000 machines in turn: their queries, or their reports as the updater sends them.
cat >"$work/bench.lua" <<'LUA'
local kind = os.getenv("BENCH_KIND")
local bodies = {}
local next_body = 1
local outcomes = {"uptodate", "installed", "installed", "failed", "takenback"}
math.randomseed(7)
for i = 1, 10000 do
    local mac = {}
    for b = 1, 6 do mac[b] = string.format("%02X", math.random(0, 255)) end
    mac = table.concat(mac, "-")
    if kind == "query" then
        bodies[i] = "mac=" .. mac
    else
        bodies[i] = "mac=" .. mac .. "&release=2.0&serial=&outcome=" .. outcomes[math.random(1, #outcomes)] ..
            "&files=240&failed=0&patched=3&bytes=" .. math.random(1000, 9000000) .. "&ms=" .. math.random(300, 90000) ..
            "&updater=1.0.0.0"
    end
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
        latency:percentile(99.9) / 1000, errors.connect + errors.read + errors.write + errors.timeout))
end
LUA

declare -A results=()
for _ in $(seq "$rounds"); do
    for peer in query report flood; do
        case $peer in
        query) url=http://127.0.0.1:$port/update/ kind=query ;;
        report) url=http://127.0.0.1:$port/update/report kind=report ;;
        flood) url=http://127.0.0.1:$flood_port/update/report kind=report ;;
        esac
        line=$(BENCH_KIND=$kind wrk -t1 -c"$connections" -d"${seconds}s" -s "$work/bench.lua" "$url" | grep '^result ')
        results[$peer]+="${line#result }"$'\n'
    done
done
logged=$(wc -l <"$work/reports.log")
kill "$nginx_pid"
wait "$nginx_pid" 2>/dev/null || true
nginx_pid=

echo "one nginx worker, one wrk thread; $connections connections, $rounds x ${seconds} s per peer;" \
    "$logged reports logged"
python3 - "${results[query]}" "${results[report]}" "${results[flood]}" <<'PY'
import statistics
import sys

medians = {}
print(f"{'request':8} {'per s':>10} {'p50-ms':>9} {'p90-ms':>9} {'p99-ms':>9} {'p99.9-ms':>10} {'errors':>7}")
for peer, text in zip(("query", "report", "flood"), sys.argv[1:]):
    runs = [[float(x) for x in line.split()] for line in text.splitlines() if line]
    m = [statistics.median(column) for column in zip(*runs)]
    medians[peer] = m
    print(f"{peer:8} {m[0]:10.0f} {m[1]:9.2f} {m[2]:9.2f} {m[3]:9.2f} {m[4]:10.2f} {sum(r[5] for r in runs):7.0f}")
print(f"report against query: {medians['report'][0] / medians['query'][0]:.2f}x the requests per second; "
      f"a flood's 429s: {medians['flood'][0] / medians['query'][0]:.2f}x")
PY

# The guard over a million report lines, as cron runs it.
best() {
    local fastest=
    for _ in 1 2 3; do
        local start end
        start=$(date +%s.%N)
        "$@" >/dev/null 2>&1 || true
        end=$(date +%s.%N)
        fastest=$(python3 -c "print(min(x for x in ($end - $start, ${fastest:-1e9})))")
    done
    printf '%.2f' "$fastest"
}
echo
printf '%-34s %10s %10s %10s\n' "report log of 1,000,000 lines" "guard-s" "grep-s" "jq-s"
for staged_share in 5 100; do
    python3 - "$work/million.log" "$staged_share" <<'PY'
import random
import sys

path, share = sys.argv[1], int(sys.argv[2])
rng = random.Random(3)
outcomes = ("uptodate", "installed", "installed", "failed", "takenback", "cancelled")
with open(path, "w") as f:
    for i in range(1_000_000):
        release = "2.0" if i % 100 < share else "1.0"
        f.write(f'{{"time":"2026-03-03T{i // 60000 % 24:02}:{i // 1000 % 60:02}:{i % 60:02}+00:00",'
                f'"machine":"{rng.getrandbits(64):016x}","release":"{release}","serial":"",'
                f'"outcome":"{rng.choice(outcomes)}","files":240,"failed":0,"patched":3,'
                f'"bytes":{rng.randrange(9000000)},"ms":{rng.randrange(90000)},"updater":"1.0.0.0"}}\n')
PY
    # A stage from before the log: every line of the staged release counts.
    sed -i 's/"staged_since": "[^"]*"/"staged_since": "2026-03-01T00:00:00Z"/' "$work/site/rollout.json"
    guard_s=$(best deploy/publish.sh --tool "$tool" --guard "$work/site" --reports "$work/million.log" \
        --guard-share 100)
    grep_s=$(best grep -c '"release":"2.0"' "$work/million.log")
    jq_s=$(best jq -c 'select(.release == "2.0") | .machine' "$work/million.log")
    printf '%-34s %10s %10s %10s\n' "$staged_share % of the staged release" "$guard_s" "$grep_s" "$jq_s"
done
