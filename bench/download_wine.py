#!/usr/bin/python3
"""The updater's downloads under Wine, side by side with the floor and with curl, from one nginx on loopback.

Three receivers fetch the same files from the same nginx in one run, each RUNS times, taking turns (the best
and the median run are printed):
  updater  the real updater.exe through wine-run, started with the path of a program (start_recorder.exe),
           everything in its manifest missing from its folder, so that it downloads every file;
  floor    bench/floor_win.cpp under the same Wine: one plain blocking GET per file, recv into 256 KiB,
           WriteFile to a temporary file, flush, rename;
  curl     native curl, one connection per file.
Workloads: one file of BIG_MIB MiB, COUNT files of 16 KiB, and a release of real PE files of mixed sizes (every
second DLL and EXE of Debian's libwine). Each receiver's figures, in a table against the floor's in the same run:
  big, release  from the first request's arrival at nginx to the end (the updater: the handed-off program's
         start; the floor and curl: their last file in place), and the time from the last byte sent to the end;
         for the updater's release, that time cut at the commit's first and last rename (each file's inode change
         time, which its rename into its name sets last);
  many   from the first request's arrival to the last request's end, as nginx logs them;
  memory the updater's peak working set (VmHWM of its Wine process) while it downloads a HUGE_GIB GiB file,
         against its working set just before the first byte of that file is written.

    flock /tmp/vornik-18080.lock bench/download_wine.py [--build-dir build/windows] [--runs 3] [--only PART] [--rows]

nginx listens on the update port the test build has compiled in (127.0.0.1:18080): hold its lock.
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import threading
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from harness import windows_path  # noqa: E402
from service import manifest_xml  # noqa: E402

PORT = 18080
BIG_MIB = 256
COUNT = 300
HUGE_GIB = 2
# Real PE files of mixed sizes (8 KiB to 25 MiB) as a release: Debian's libwine installs Wine's own DLLs and
# programs here.
PE_FOLDER = "/usr/lib/x86_64-linux-gnu/wine/x86_64-windows"
TABLE_HEADER = ("| work | receiver | best | median | best against | median against | against | notes |\n"
                "|---|---|---|---|---|---|---|---|")


def release_files():
    """Every second .dll and .exe of PE_FOLDER by name: 324 files, 282 MiB, median 258 KiB in libwine 8.0."""
    return sorted(n for n in os.listdir(PE_FOLDER) if n.endswith((".dll", ".exe")))[::2]


def serve_small_files_and_release(files, work):
    """COUNT files of 16 KiB and the PE release put in `files`, and the empty installation the release goes into:
    (the small files' names, the release's names, the installation's folder)."""
    small = [f"f{i:03}.dll" for i in range(COUNT)]
    for n in small:
        with open(os.path.join(files, n), "wb") as f:
            f.write(os.urandom(16 << 10))
    # In a subfolder, so that no program started from the folder loads one of them in place of its own; the
    # updater makes no folders, so the installation has it.
    os.makedirs(os.path.join(files, "pe"))
    installation = os.path.join(work, "installation")
    os.makedirs(os.path.join(installation, "pe"))
    release = []
    for n in release_files():
        shutil.copy(os.path.join(PE_FOLDER, n), os.path.join(files, "pe", n))
        release.append("pe\\" + n)
    return small, release, installation


def table_row(work, receiver, best, median, against, against_best, against_median, notes=""):
    """One row of TABLE_HEADER: seconds, and each against the reference's best and median."""
    return (f"| {work} | {receiver} | {best:.2f} s | {median:.2f} s | {best / against_best:.2f}x | "
            f"{median / against_median:.2f}x | {against} | {notes} |")


class Nginx:
    """nginx serving www/ on `listen`; the manifest it publishes names files at 127.0.0.1:PORT, where the updater
    asks (nginx itself, or a relay in front of it)."""

    def __init__(self, work, listen=PORT, locations="location /files/ { }", tls=None):
        """tls: (port, certificate, key) of a second, https listener."""
        self.work = work
        self.www = os.path.join(work, "www")
        os.makedirs(os.path.join(self.www, "files"), exist_ok=True)
        os.makedirs(os.path.join(work, "temp"), exist_ok=True)
        os.chmod(work, 0o755)
        self.log = os.path.join(work, "access.log")
        conf = os.path.join(work, "nginx.conf")
        https = ""
        if tls:
            https = f"listen 127.0.0.1:{tls[0]} ssl; ssl_certificate {tls[1]}; ssl_certificate_key {tls[2]};"
        with open(conf, "w") as f:
            f.write(f"""worker_processes 1;
pid {work}/nginx.pid;
error_log {work}/error.log;
events {{ worker_connections 256; }}
http {{
    log_format timing '$msec $request_time $status $body_bytes_sent $request_uri';
    access_log {self.log} timing;
    sendfile on;
    default_type application/octet-stream;
    client_body_temp_path {work}/temp/body;
    proxy_temp_path {work}/temp/proxy;
    fastcgi_temp_path {work}/temp/fastcgi;
    uwsgi_temp_path {work}/temp/uwsgi;
    scgi_temp_path {work}/temp/scgi;
    server {{
        listen 127.0.0.1:{listen};
        {https}
        root {self.www};
        location = /update/ {{ return 405; }}
        error_page 405 =200 /manifest.xml;
        location = /manifest.xml {{ }}
        {locations}
    }}
}}
""")
        self.process = subprocess.Popen(["nginx", "-p", work, "-c", conf, "-g", "daemon off;"])
        for _ in range(100):
            if subprocess.run(["curl", "-s", "-o", "/dev/null", f"http://127.0.0.1:{listen}/files/"]).returncode == 0:
                return
            time.sleep(0.05)
        raise RuntimeError("nginx did not start")

    def publish(self, names, base=f"http://127.0.0.1:{PORT}/files/"):
        """A manifest of `names` (a subfolder after a backslash), each at `base` and its name."""
        with open(os.path.join(self.www, "manifest.xml"), "wb") as f:
            f.write(manifest_xml([{"file": n, "version": "1.0.0.1", "url": base + n.replace("\\", "/")}
                                  for n in names]))
        self.reopen_log()

    def reopen_log(self):
        """Starts the access log afresh, for the next run's requests."""
        open(self.log, "w").close()
        subprocess.run(["nginx", "-p", self.work, "-c", os.path.join(self.work, "nginx.conf"), "-s", "reopen"],
                       check=True, stderr=subprocess.DEVNULL)
        time.sleep(0.2)

    def file_requests(self, prefixes=("/files/",)):
        """(start, end) of every request for a path under `prefixes` logged since publish, in log order."""
        return self.requests(prefixes)[0]

    def requests(self, prefixes):
        """The (start, end) of every answered request for a path under `prefixes` since publish, and their body
        bytes."""
        spans, sent = [], 0
        with open(self.log) as f:
            for line in f:
                msec, request_time, status, body_bytes, uri = line.split()
                if uri.startswith(prefixes) and status == "200":
                    spans.append((float(msec) - float(request_time), float(msec)))
                    sent += int(body_bytes)
        return spans, sent

    def close(self):
        self.process.terminate()
        self.process.wait()


def start_updater(wine, args, folder, installed=None):
    """The updater started in a fresh `folder` (a copy of `installed` when given) with the path of a program
    (args.recorder) there: (its process, the program's path)."""
    shutil.rmtree(folder, ignore_errors=True)
    if installed:
        shutil.copytree(installed, folder)
    else:
        os.makedirs(folder)
    shutil.copy(args.updater, os.path.join(folder, "updater.exe"))
    program = os.path.join(folder, "program.exe")
    shutil.copy(args.recorder, program)
    process = wine.start_updater(os.path.join(folder, "updater.exe"), [windows_path(program)], cwd=folder,
                                 log_path=os.path.join(os.path.dirname(folder), "updater.log"))
    return process, program


def run_updater(wine, args, folder, names, sample=None, installed=None):
    """The updater run in a fresh `folder` (a copy of `installed` when given): the program's start, in seconds."""
    process, program = start_updater(wine, args, folder, installed)
    sampler = threading.Thread(target=sample, args=(process, folder)) if sample else None
    if sampler:
        sampler.start()
    try:
        process.wait(timeout=600)
    finally:
        harness.stop(process)
        if sampler:
            sampler.join()
    starts = harness.wait_start_records(program)
    missing = [n for n in names if not os.path.exists(os.path.join(folder, n.replace("\\", os.sep)))]
    if missing or not starts:
        raise RuntimeError(f"updater run incomplete: {len(missing)} files missing, {len(starts)} program starts")
    return int(starts[0]["time"]) / 1000


def rename_span(folder, names):
    """The wall-clock times of the first and the last rename of `names` into their names in `folder`: a rename sets a
    file's inode change time, and nothing touches a file after it took its name."""
    times = [os.stat(os.path.join(folder, n.replace("\\", os.sep))).st_ctime_ns / 1e9 for n in names]
    return min(times), max(times)


def url_path(name):
    return "/files/" + name.replace("\\", "/")


def run_floor(wine, args, folder, names):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    code, _ = wine.run(args.floor, ["127.0.0.1", str(PORT), windows_path(folder), *[url_path(n) for n in names]],
                       timeout=600)
    end = time.time()
    if code != 0:
        raise RuntimeError(f"floor failed ({code}): {wine.last_error}")
    return end


def run_curl(folder, names):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    command = ["curl", "-s", "--fail"]
    for i, n in enumerate(names):
        if i:
            command.append("--next")
        command += ["-o", os.path.join(folder, n.split("\\")[-1]), f"http://127.0.0.1:{PORT}{url_path(n)}"]
    subprocess.run(command, check=True)
    return time.time()


def vm_kib(pid, field):
    try:
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith(field + ":"):
                    return int(line.split()[1])
    except OSError:
        pass
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--updater", help="another updater.exe to measure (default: the build's)")
    parser.add_argument("--only", choices=("big", "many", "release", "memory"), action="append",
                        help="the parts to run")
    parser.add_argument("--rows", action="store_true", help="the table's rows without its header")
    args = parser.parse_args()
    b = args.build_dir
    args.updater = args.updater or os.path.join(b, "app", "updater.exe")
    args.floor = os.path.join(b, "bench", "floor.exe")
    args.recorder = os.path.join(b, "tests", "e2e", "start_recorder.exe")
    for exe in (args.updater, args.floor, args.recorder):
        if not os.path.exists(exe):
            sys.exit(f"missing {exe}: cmake --build --preset windows --target updater floor start_recorder")

    display = harness.Display()
    wine = harness.Wine(b, ROOT)
    work = tempfile.mkdtemp(prefix="download_wine_")
    nginx = Nginx(work)
    try:
        files = os.path.join(nginx.www, "files")
        with open(os.path.join(files, "big.bin"), "wb") as f:
            f.write(os.urandom(BIG_MIB << 20))
        many, release, installation = serve_small_files_and_release(files, work)
        os.chmod(work, 0o755)
        subprocess.run(["chmod", "-R", "a+rX", nginx.www], check=True)
        target = os.path.join(work, "target")

        if not args.rows:
            print(TABLE_HEADER, flush=True)
        release_bytes = sum(os.path.getsize(os.path.join(files, "pe", n[3:])) for n in release)
        workloads = (("big", ["big.bin"], f"loopback: {BIG_MIB} MiB to the program's start"),
                     ("many", many, f"loopback: {COUNT} × 16 KiB, first to last GET"),
                     ("release", release, f"loopback: {len(release)} PE files ({release_bytes / (1 << 20):.0f} MiB)"
                                          " to the program's start"))
        for workload, names, title in workloads:
            if args.only and workload not in args.only:
                continue
            to_end = workload != "many"
            runs = {"updater": [], "floor": [], "curl": []}
            commit_cuts = []
            for _ in range(args.runs):
                for receiver in ("updater", "floor", "curl"):
                    nginx.publish(names)
                    if receiver == "updater":
                        end = run_updater(wine, args, target, names, installed=installation)
                    elif receiver == "floor":
                        end = run_floor(wine, args, target, names)
                    else:
                        end = run_curl(target, names)
                    spans = nginx.file_requests()
                    first, last_byte = spans[0][0], max(s[1] for s in spans)
                    total = (end - first) if to_end else (last_byte - first)
                    runs[receiver].append((total, end - last_byte))
                    if receiver == "updater" and workload == "release":
                        first_rename, last_rename = rename_span(target, names)
                        commit_cuts.append((end - last_byte, first_rename - last_byte, last_rename - first_rename,
                                            end - last_rename))
            # The receivers share two cores with nginx and the wineserver: best and median both, each against
            # the floor's own.
            best = {r: min(runs[r]) for r in runs}
            median = {r: sorted(runs[r])[len(runs[r]) // 2] for r in runs}
            for receiver in ("updater", "floor", "curl"):
                note = f"ends {median[receiver][1]:.2f} s after the last byte (median)" if to_end else ""
                if receiver == "updater" and commit_cuts:
                    cut = sorted(commit_cuts)[len(commit_cuts) // 2]
                    note += (f": {cut[1]:.2f} s to the commit's first rename, {cut[2]:.2f} s of renames, "
                             f"{cut[3]:.2f} s to the program's start")
                print(table_row(title, receiver, best[receiver][0], median[receiver][0], "the floor",
                                best["floor"][0], median["floor"][0], note), flush=True)

        if not args.only or "memory" in args.only:
            os.remove(os.path.join(files, "big.bin"))
            with open(os.path.join(files, "huge.bin"), "wb") as f:
                f.truncate(HUGE_GIB << 30)
            nginx.publish(["huge.bin"])
            seen = {"idle": 0, "peak": 0}

            def sample(process, folder):
                pid = None
                while process.poll() is None:
                    pid = pid or harness.find_wine_process(os.path.join(folder, "updater.exe"))
                    if pid:
                        rss = vm_kib(pid, "VmRSS") or 0
                        writing = any(n.startswith("~upd") for n in os.listdir(folder))
                        if not writing and not seen["peak"]:
                            seen["idle"] = max(seen["idle"], rss)
                        hwm = vm_kib(pid, "VmHWM")
                        if writing and hwm:
                            seen["peak"] = max(seen["peak"], hwm)
                    time.sleep(0.02)

            run_updater(wine, args, target, ["huge.bin"], sample)
            idle, peak = seen["idle"] / 1024, seen["peak"] / 1024
            print(f"memory  updater {HUGE_GIB} GiB file: peak working set {peak:.1f} MiB, idle {idle:.1f} MiB, "
                  f"+{peak - idle:.1f} MiB", flush=True)
    finally:
        nginx.close()
        shutil.rmtree(work, ignore_errors=True)
        display.close()


if __name__ == "__main__":
    main()
