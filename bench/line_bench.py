#!/usr/bin/python3
"""Many small files over a user's line: the real updater under Wine against curl, through bench/line_relay.py in
front of nginx, in one run.

The relay listens where the updater asks (127.0.0.1:18080) and gives the line a round-trip time and one shared
rate; nginx listens behind it. Receivers, taking turns, each RUNS times (the best and the median are printed):
  updater      updater.exe through wine-run, started with the path of a program, every file of its manifest
               missing from its folder;
  curl         native curl, all files in one command: one connection used again and again (keep-alive);
  curl x6      native curl --parallel --parallel-max 6: six connections at once.
Each is timed at the user's end of the line: from the relay's first request for /files/ to the last byte the
relay delivered. The line's limit is two round trips (connect, ask) plus the files' bytes at the line's rate.

With --https the files come from nginx's TLS listener through a second relay on a port of its own, at
https://localhost:PORT/ with a certificate of the end-to-end tests' CA (build/windows/tests/e2e/pki), which
tests/tls/trust_ca.cpp makes trusted in the Wine prefix and curl is given with --cacert. As the relay cannot read
TLS, the receivers are timed from their first connection, and the line's limit has one more round trip (a TLS 1.3
handshake).

With --dropped, one file of DROPPED_MIB MiB instead, whose connection the relay resets half-way; only the updater
(curl starts such a file over): the time, and the bytes that crossed the line against the file's size.
With --across-runs, the same file over two runs of the updater: in the first the connection is reset half-way and
the line stays down after it (every later connection refused), so that the file fails; the box is answered, and
the second run, with the line up again, gets the file. Printed: the second run's time, and the bytes that crossed
the line on both runs against the file's size.

    flock /tmp/vornik-18080.lock bench/line_bench.py [--rtt-ms 50] [--rate-kbs 2000] [--count 100] [--runs 3]
        [--updater other/updater.exe] [--https] [--dropped | --across-runs] [--rows]
"""

import argparse
import asyncio
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import threading

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
sys.path.insert(0, os.path.join(ROOT, "bench"))
import harness  # noqa: E402
from download_wine import PORT, TABLE_HEADER, Nginx, run_updater, start_updater, table_row  # noqa: E402
from harness import windows_path  # noqa: E402
from line_relay import Relay  # noqa: E402
from service import Pki  # noqa: E402

FILE_SIZE = 16 << 10
DROPPED_MIB = 24


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run_curl(folder, names, base, parallel, curl_options):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    command = ["curl", "-s", "--fail", *curl_options]
    if parallel:
        command += ["--parallel", "--parallel-immediate", "--parallel-max", str(parallel)]
    for n in names:
        command += ["-o", os.path.join(folder, n), base + n]
    # Parallel curl draws its progress meter even when silenced.
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)


def run_failing_updater(wine, driver, args, folder):
    """The updater run in a fresh `folder` whose download fails: its box answered, the run waited for."""
    process, _ = start_updater(wine, args, folder)
    try:
        box = driver.wait_box(600_000)
        if box is None or not driver.press_ok(box):
            raise RuntimeError("the failed download showed no box to answer")
        process.wait(timeout=60)
    finally:
        harness.stop(process)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--rtt-ms", type=float, default=50)
    parser.add_argument("--rate-kbs", type=float, default=2000, help="1 KB = 1000 bytes")
    parser.add_argument("--updater", help="another updater.exe to measure (default: the build's)")
    parser.add_argument("--only", choices=("updater", "curl", "curl x6"), action="append")
    parser.add_argument("--https", action="store_true", help="the files over TLS")
    parser.add_argument("--dropped", action="store_true", help="one large file whose connection is reset half-way")
    parser.add_argument("--across-runs", action="store_true",
                        help="one large file reset half-way, the line then down until a second run")
    parser.add_argument("--rows", action="store_true", help="the table's rows without its header")
    args = parser.parse_args()
    one_file = args.dropped or args.across_runs
    if one_file:
        args.only, args.count = ["updater"], 1
    size = (DROPPED_MIB << 20) if one_file else FILE_SIZE
    b = args.build_dir
    args.updater = args.updater or os.path.join(b, "app", "updater.exe")
    args.recorder = os.path.join(b, "tests", "e2e", "start_recorder.exe")
    trust_ca = os.path.join(b, "tests", "tls_trust_ca.exe")
    uidriver = os.path.join(b, "tests", "ui", "uidriver.exe")
    for exe in (args.updater, args.recorder, trust_ca, uidriver):
        if not os.path.exists(exe):
            sys.exit(f"missing {exe}: cmake --build --preset windows --target updater e2e_support")

    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    display = harness.Display()
    wine = harness.Wine(b, ROOT)
    work = tempfile.mkdtemp(prefix="line_bench_")
    nginx_port = free_port()
    tls = None
    if args.https:
        pki = Pki(os.path.join(b, "tests", "e2e", "pki"))
        code, out = wine.run(trust_ca, [windows_path(pki.ca_der)], timeout=60)
        if code != 0:
            sys.exit(f"could not trust the test CA in the Wine prefix: {out} {wine.last_error}")
        tls = (free_port(), pki.cert, pki.key)
    nginx = Nginx(work, nginx_port, tls=tls)
    # The query always goes where the build asks; with --https the files cross a line of their own.
    query_relay = Relay(PORT, nginx_port, args.rtt_ms, args.rate_kbs)
    asyncio.run_coroutine_threadsafe(query_relay.start(), loop).result()
    relay = query_relay
    base, curl_options = f"http://127.0.0.1:{PORT}/files/", []
    if args.https:
        relay = Relay(0, tls[0], args.rtt_ms, args.rate_kbs, tls=True)
        asyncio.run_coroutine_threadsafe(relay.start(), loop).result()
        base = f"https://localhost:{relay.listen}/files/"
        curl_options = ["--cacert", pki.ca_cert, "--resolve", f"localhost:{relay.listen}:127.0.0.1"]
    try:
        names = [f"f{i:03}.dll" for i in range(args.count)]
        for n in names:
            with open(os.path.join(nginx.www, "files", n), "wb") as f:
                f.write(os.urandom(size))
        subprocess.run(["chmod", "-R", "a+rX", nginx.www], check=True)
        target = os.path.join(work, "target")
        kept = os.path.join(work, "kept")
        driver = harness.Driver(wine, uidriver)

        def across_runs():
            relay.line_down_after_reset = True
            run_failing_updater(wine, driver, args, target)
            relay.line_down = relay.line_down_after_reset = False
            first_run = relay.delivered
            shutil.rmtree(kept, ignore_errors=True)
            shutil.copytree(target, kept, ignore=shutil.ignore_patterns("program.exe*", "updater.exe"))
            relay.mark()
            relay.delivered = first_run
            run_updater(wine, args, target, names, installed=kept)

        receivers = {
            "updater": across_runs if args.across_runs else lambda: run_updater(wine, args, target, names),
            "curl": lambda: run_curl(target, names, base, 0, curl_options),
            "curl x6": lambda: run_curl(target, names, base, 6, curl_options),
        }
        runs = {r: [] for r in receivers if not args.only or r in args.only}
        for _ in range(args.runs):
            for receiver in runs:
                nginx.publish(names, base)
                relay.mark()
                if one_file:
                    relay.reset_after = size // 2
                receivers[receiver]()
                runs[receiver].append((relay.last_delivery - relay.first_file_request, relay.connections,
                                       relay.delivered / (args.count * size)))
        handshakes = 3 if args.https else 2
        limit = handshakes * args.rtt_ms / 1000 + args.count * size / (args.rate_kbs * 1000)
        line = f"{args.rtt_ms:g} ms, {args.rate_kbs:g} KB/s, {'https' if args.https else 'http'}"
        if args.across_runs:
            work_title = f"line: {size >> 20} MiB reset half-way, line down, a second run ({line})"
        elif args.dropped:
            work_title = f"line: {size >> 20} MiB reset half-way ({line})"
        else:
            work_title = f"line: {args.count} × {size >> 10} KiB ({line})"
        if not args.rows:
            print(TABLE_HEADER, flush=True)
        fastest_peer = min((min(runs[r])[0], r) for r in runs if r != "updater") if len(runs) > 1 else None
        for receiver, figures in runs.items():
            best = min(figures)
            median = sorted(figures)[len(figures) // 2]
            notes = (f"connections: {median[1]}, {median[2]:.3f}x the files' bytes over the line"
                     + (" on both runs" if args.across_runs else "") + " (median)")
            if fastest_peer and receiver == "updater":
                notes += f"; best {best[0] / fastest_peer[0]:.2f}x {fastest_peer[1]}'s best"
            print(table_row(work_title, receiver, best[0], median[0], f"the line's limit {limit:.2f} s", limit, limit,
                            notes), flush=True)
    finally:
        nginx.close()
        loop.call_soon_threadsafe(loop.stop)
        shutil.rmtree(work, ignore_errors=True)
        display.close()


if __name__ == "__main__":
    main()
