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

With --dropped, one file of DROPPED_MIB MiB instead, whose connection the relay resets half-way; only the updater
(curl starts such a file over): the time, and the bytes that crossed the line against the file's size.

    flock /tmp/vornik-18080.lock bench/line_bench.py [--rtt-ms 50] [--rate-kbs 2000] [--count 100] [--runs 3]
        [--updater other/updater.exe] [--dropped]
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
from download_wine import PORT, Nginx, run_updater  # noqa: E402
from line_relay import Relay  # noqa: E402

FILE_SIZE = 16 << 10
DROPPED_MIB = 24


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


def run_curl(folder, names, parallel):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    command = ["curl", "-s", "--fail"]
    if parallel:
        command += ["--parallel", "--parallel-immediate", "--parallel-max", str(parallel)]
    for n in names:
        command += ["-o", os.path.join(folder, n), f"http://127.0.0.1:{PORT}/files/{n}"]
    # Parallel curl draws its progress meter even when silenced.
    subprocess.run(command, check=True, stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--count", type=int, default=100)
    parser.add_argument("--rtt-ms", type=float, default=50)
    parser.add_argument("--rate-kbs", type=float, default=2000, help="1 KB = 1000 bytes")
    parser.add_argument("--updater", help="another updater.exe to measure (default: the build's)")
    parser.add_argument("--only", choices=("updater", "curl", "curl x6"), action="append")
    parser.add_argument("--dropped", action="store_true", help="one large file whose connection is reset half-way")
    args = parser.parse_args()
    if args.dropped:
        args.only, args.count = ["updater"], 1
    size = (DROPPED_MIB << 20) if args.dropped else FILE_SIZE
    b = args.build_dir
    args.updater = args.updater or os.path.join(b, "app", "updater.exe")
    args.recorder = os.path.join(b, "tests", "e2e", "start_recorder.exe")
    for exe in (args.updater, args.recorder):
        if not os.path.exists(exe):
            sys.exit(f"missing {exe}: cmake --build --preset windows --target updater start_recorder")

    loop = asyncio.new_event_loop()
    threading.Thread(target=loop.run_forever, daemon=True).start()
    display = harness.Display()
    wine = harness.Wine(b, ROOT)
    work = tempfile.mkdtemp(prefix="line_bench_")
    nginx_port = free_port()
    nginx = Nginx(work, nginx_port)
    relay = Relay(PORT, nginx_port, args.rtt_ms, args.rate_kbs)
    asyncio.run_coroutine_threadsafe(relay.start(), loop).result()
    try:
        names = [f"f{i:03}.dll" for i in range(args.count)]
        for n in names:
            with open(os.path.join(nginx.www, "files", n), "wb") as f:
                f.write(os.urandom(size))
        subprocess.run(["chmod", "-R", "a+rX", nginx.www], check=True)
        target = os.path.join(work, "target")
        receivers = {
            "updater": lambda: run_updater(wine, args, target, names),
            "curl": lambda: run_curl(target, names, 0),
            "curl x6": lambda: run_curl(target, names, 6),
        }
        runs = {r: [] for r in receivers if not args.only or r in args.only}
        for _ in range(args.runs):
            for receiver in runs:
                nginx.publish(names)
                relay.mark()
                if args.dropped:
                    relay.reset_after = size // 2
                receivers[receiver]()
                runs[receiver].append((relay.last_delivery - relay.first_file_request, relay.connections,
                                       relay.delivered / (args.count * size)))
        limit = 2 * args.rtt_ms / 1000 + args.count * size / (args.rate_kbs * 1000)
        print(f"{args.count} files of {size >> 10} KiB{', reset half-way' if args.dropped else ''}, round trip "
              f"{args.rtt_ms:g} ms, {args.rate_kbs:g} KB/s: the line's limit {limit:.2f} s", flush=True)
        for receiver, figures in runs.items():
            best = min(figures)
            median = sorted(figures)[len(figures) // 2]
            print(f"  {receiver:8} best {best[0]:.2f} s ({best[0] / limit:.2f}x limit), median {median[0]:.2f} s; "
                  f"{median[1]} connections, {median[2]:.3f}x the files' bytes over the line", flush=True)
    finally:
        nginx.close()
        loop.call_soon_threadsafe(loop.stop)
        shutil.rmtree(work, ignore_errors=True)
        display.close()


if __name__ == "__main__":
    main()
