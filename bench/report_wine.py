#!/usr/bin/python3
"""What a service without the report path costs the user: the real updater under Wine fetching one file from nginx
on loopback and handing off to its program, against three services that differ only at the report's path:
  takes     answers the report with 204 (a service that takes reports);
  404       answers it with 404 (a service from before reports);
  silent    passes it to a listener that accepts the connection and never answers (a service that hangs).
The services take turns, RUNS times each. Printed per service, best and median of the runs:
  hand-off  from the file's last byte (nginx's log) to the handed-off program's start (its own record): what the
            user waits for after the download;
  gone      from the file's last byte to the updater's end: what the report's bound of one second allows.

    flock /tmp/vornik-18080.lock bench/report_wine.py [--build-dir build/windows] [--runs 5] [--mib 64]

nginx listens on the update port the test build has compiled in (127.0.0.1:18080): hold its lock.
"""

import argparse
import os
import shutil
import socket
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from download_wine import Nginx, start_updater  # noqa: E402


class SilentListener:
    """Accepts connections on a port of the system's choosing and never answers; holds them until closed."""

    def __init__(self):
        self.socket = socket.create_server(("127.0.0.1", 0))
        self.port = self.socket.getsockname()[1]
        self.held = []
        threading.Thread(target=self.accept, daemon=True).start()

    def accept(self):
        while True:
            try:
                self.held.append(self.socket.accept()[0])
            except OSError:
                return

    def close(self):
        self.socket.close()
        for connection in self.held:
            connection.close()


def report_locations(silent_port):
    return {
        "takes": "location = /update/report { return 204; }",
        "404": "location = /update/report { return 404; }",
        "silent": f"location = /update/report {{ proxy_pass http://127.0.0.1:{silent_port}; "
                  "proxy_read_timeout 300s; }",
    }


def one_run(wine, args, nginx, folder):
    """(hand-off, gone): seconds from the file's last byte to the program's start and to the updater's end."""
    nginx.publish(["big.bin"])
    process, program = start_updater(wine, args, folder)
    try:
        process.wait(timeout=120)
        ended = time.time()
    finally:
        harness.stop(process)
    starts = harness.wait_start_records(program)
    spans = nginx.file_requests()
    if not starts or len(spans) != 1 or not os.path.exists(os.path.join(folder, "big.bin")):
        raise RuntimeError(f"the run did not end as installed: {len(starts)} starts, {len(spans)} downloads")
    last_byte = spans[0][1]
    return int(starts[0]["time"]) / 1000 - last_byte, ended - last_byte


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--mib", type=int, default=64, help="the file's size")
    parser.add_argument("--updater", help="another updater.exe to measure (default: the build's)")
    args = parser.parse_args()
    args.updater = args.updater or os.path.join(args.build_dir, "app", "updater.exe")
    args.recorder = os.path.join(args.build_dir, "tests", "e2e", "start_recorder.exe")
    for exe in (args.updater, args.recorder):
        if not os.path.exists(exe):
            sys.exit(f"missing {exe}: cmake --build --preset windows --target updater start_recorder")

    display = harness.Display()
    wine = harness.Wine(args.build_dir, ROOT)
    work = tempfile.mkdtemp(prefix="report_wine_")
    os.chmod(work, 0o755)  # nginx's workers, run as root, are "nobody"
    silent = SilentListener()
    data = os.urandom(args.mib << 20)
    runs = {}
    try:
        for _ in range(args.runs):
            for service, locations in report_locations(silent.port).items():
                nginx_work = os.path.join(work, service)
                nginx = Nginx(nginx_work, locations="location /files/ { } " + locations)
                try:
                    with open(os.path.join(nginx.www, "files", "big.bin"), "wb") as f:
                        f.write(data)
                    runs.setdefault(service, []).append(one_run(wine, args, nginx, os.path.join(work, "target")))
                finally:
                    nginx.close()
    finally:
        silent.close()
        shutil.rmtree(work, ignore_errors=True)
        display.close()

    def median(values):
        return sorted(values)[len(values) // 2]

    takes = median([hand_off for hand_off, _ in runs["takes"]])
    print(f"one file of {args.mib} MiB, {args.runs} runs; seconds from the last byte")
    print(f"{'service':8} {'hand-off best':>14} {'median':>8} {'against takes':>14} {'gone best':>10} {'median':>8}")
    for service, values in runs.items():
        hand_offs = [hand_off for hand_off, _ in values]
        gone = [end for _, end in values]
        print(f"{service:8} {min(hand_offs):14.2f} {median(hand_offs):8.2f} {median(hand_offs) / takes:13.2f}x "
              f"{min(gone):10.2f} {median(gone):8.2f}")


if __name__ == "__main__":
    main()
