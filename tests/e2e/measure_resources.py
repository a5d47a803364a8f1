#!/usr/bin/python3
"""Resource use of the real updater.exe under Wine while downloads fail or stall; for a person to rerun.

One updater run with four rows, in this order:
  1. core.dll stalls in mid-body until the client's 15 s time-out: CPU of the updater and of the wineserver
     while nothing arrives, and the idle memory (VmRSS).
  2. big.dll, BIG_BYTES served plainly, held half-way: memory while a large file arrives; then it is written.
  3. plugin.dll, a gzip bomb (see run_faults.py), with the updater's address space capped: peak memory.
  4. client.exe stalls like row 1: memory after the large rows, and CPU while stalled once more.
Besides, the CPU used during the 600 ms settling wait (from frequent samples, ending at the query's arrival).

    tests/e2e/measure_resources.py [--build-dir B]

CPU times are read from /proc/PID/stat (utime + stime, all threads; resolution 10 ms), memory from
/proc/PID/status (VmRSS, VmHWM). The Wine process is the one whose command line names this run's updater.exe
(pgrep -f updater.exe would also find other runs on a shared machine).
"""

import argparse
import os
import shutil
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import run_e2e  # noqa: E402
import run_faults  # noqa: E402
from service import Serve, Service, manifest_xml  # noqa: E402

BIG_BYTES = 512 << 20
TICK = os.sysconf("SC_CLK_TCK")


def find_wineserver(prefix):
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if b"wineserver" not in f.read().split(b"\0")[0]:
                    continue
            with open(f"/proc/{pid}/environ", "rb") as f:
                if b"WINEPREFIX=" + prefix.encode() in f.read().split(b"\0"):
                    return int(pid)
        except OSError:
            pass
    return None


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / TICK  # utime, stime: fields 14 and 15 of stat


def memory(pid):
    values = {}
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            key, _, rest = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                values[key] = int(rest.split()[0]) // 1024  # MiB
    return values


class Sampler:
    """CPU seconds of a process, sampled every 10 ms in a thread: [(time, seconds)]."""

    def __init__(self, pid):
        self.pid = pid
        self.samples = []
        self.stopping = threading.Event()
        self.thread = threading.Thread(target=self.run, daemon=True)
        self.thread.start()

    def run(self):
        while not self.stopping.is_set():
            try:
                self.samples.append((time.time(), cpu_seconds(self.pid)))
            except OSError:
                return
            time.sleep(0.01)

    def at(self, moment):
        before = [s for t, s in self.samples if t <= moment]
        return before[-1] if before else None

    def stop(self):
        self.stopping.set()
        self.thread.join()


def main():
    source_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(source_dir, "build", "windows"))
    args = parser.parse_args()
    args.source_dir = source_dir
    args.updater = os.path.join(args.build_dir, "app", "updater.exe")
    args.driver = os.path.join(args.build_dir, "tests", "ui", "uidriver.exe")
    args.trust_ca = os.path.abspath(os.path.join(args.build_dir, "tests", "tls_trust_ca.exe"))
    args.user_agent = run_e2e.cache_value(args.build_dir, "USER_AGENT")

    display = harness.Display()
    try:
        suite = run_e2e.Suite(args)
        root = os.path.join(os.path.dirname(suite.runs_dir), f"measure-{os.getpid()}")
        folder = os.path.join(root, "updater")
        shutil.rmtree(root, ignore_errors=True)
        os.makedirs(folder)
        shutil.copy(suite.updater, os.path.join(folder, "updater.exe"))
        harness.copy_tree(os.path.join(suite.samples, "installed"), folder)
        prefix = os.path.join(suite.wine.wine_dir, "prefix")
        big = os.urandom(1 << 20) * (BIG_BYTES >> 20)
        run_faults.wait_for_update_port()
        with Service() as service:
            service.files = {
                "/stall/core.dll": Serve(data=suite.release["core.dll"], hold=True),
                "/big.dll": Serve(data=big, hold=True),
                "/bomb/plugin.dll": Serve("raw", run_faults.gzip_bomb()),
                "/stall/client.exe": Serve(data=suite.release["client.exe"], hold=True),
            }
            service.manifest = manifest_xml([
                {"file": "core.dll", "version": "9.0.0.0", "url": service.url("/stall/core.dll")},
                {"file": "big.dll", "version": "1.0.0.0", "url": service.url("/big.dll")},
                {"file": "plugin.dll", "version": "1.0.0.0", "url": service.url("/bomb/plugin.dll")},
                {"file": "client.exe", "version": "9.0.0.0", "url": service.url("/stall/client.exe")},
            ])
            process = run_faults.start_limited(suite.wine, os.path.join(folder, "updater.exe"), [], root,
                                               os.path.join(root, "updater.log"), address_space=run_faults.MEMORY_LIMIT)
            try:
                report = measure(suite, service, process, folder, prefix)
            finally:
                harness.stop(process)
        for line in report:
            print(line)
        shutil.rmtree(root, ignore_errors=True)
        return 0
    finally:
        display.close()


def measure(suite, service, process, folder, prefix):
    driver = suite.driver
    report = []
    pid = None
    deadline = time.monotonic() + 15
    while pid is None and time.monotonic() < deadline:
        pid = harness.find_wine_process(os.path.join(folder, "updater.exe"))
        time.sleep(0.005)
    if pid is None:
        raise RuntimeError("the updater's Wine process was not found")
    with open(f"/proc/{pid}/cmdline", "rb") as f:
        cmdline = f.read().replace(b"\0", b" ").decode(errors="replace")
    report.append(f"updater process {pid}: {cmdline}")
    server = find_wineserver(prefix)
    sampler = Sampler(pid)
    try:
        post = service.wait_request("update", "/update/", timeout=20)
        time.sleep(0.2)
        start, end = post.time - 0.6, post.time - 0.02
        a, b = sampler.at(start), sampler.at(end)
        if a is not None and b is not None:
            report.append(f"settling wait (600 ms before the query): updater CPU {b - a:.2f} s")
    finally:
        sampler.stop()

    def stall(path, label):
        service.wait_request("http", path, timeout=20)
        time.sleep(1.0)  # the half body has arrived
        idle = memory(pid)
        u0, s0 = cpu_seconds(pid), cpu_seconds(server) if server else 0.0
        time.sleep(12.0)
        u1, s1 = cpu_seconds(pid), cpu_seconds(server) if server else 0.0
        report.append(f"{label}: 12 s of the stall: updater CPU {u1 - u0:.2f} s, wineserver CPU {s1 - s0:.2f} s "
                      f"(shared with anything else in the prefix); VmRSS {idle['VmRSS']} MiB")

    def press_box(expected):
        box = driver.wait_box(30000)
        report.append(f"  box: {box.text if box else None}" + ("" if box and expected in box.text else " (UNEXPECTED)"))
        if box:
            driver.press_ok(box)

    stall("/stall/core.dll", "row 1, stall")
    press_box("core.dll")
    service.wait_request("http", "/big.dll", timeout=30)
    time.sleep(2.0)
    during = memory(pid)
    report.append(f"row 2, {BIG_BYTES >> 20} MiB file held half-way: VmRSS {during['VmRSS']} MiB")
    service.release("/big.dll")
    service.wait_request("http", "/bomb/plugin.dll", timeout=60)
    peak = 0
    box = None
    while box is None:
        peak = max(peak, memory(pid)["VmRSS"])
        box = driver.wait_box(200)
    report.append(f"row 3, gzip bomb under a {run_faults.MEMORY_LIMIT >> 30} GiB address-space cap: peak VmRSS "
                  f"about {peak} MiB, VmHWM {memory(pid)['VmHWM']} MiB, VmRSS with its box open "
                  f"{memory(pid)['VmRSS']} MiB; box: {box.text}")
    driver.press_ok(box)
    stall("/stall/client.exe", "row 4, stall after the large rows")
    press_box("client.exe")
    with open(os.path.join(folder, "big.dll"), "rb") as f:
        report.append(f"big.dll written whole: {f.read() == service.files['/big.dll'].data}")
    process.wait(timeout=30)
    report.append(f"exit code {process.returncode}")
    return report


if __name__ == "__main__":
    sys.exit(main())
