#!/usr/bin/python3
"""The user's wait under Wine, from the updater's launch: start to a visible window against a bare Win32 window,
and start to the program's start against the floor's own launch to end, from one nginx on loopback.

  window   the updater and bench/bare_window_win.cpp (a class of the same name, shown at once) take turns, with
           the same window holding the updater's list view (list_window: what the common controls and the list
           alone cost); the UI driver, started before each and polling every millisecond, notes when the window
           is visible;
  release  the 324 PE files of bench/download_wine.py, every one missing from the installation;
  small    300 files of 16 KiB, every one missing.
For release and small each updater run is cut at what nginx and the started program record: the settling wait
(launch to the query's arrival, the Wine start and the window included), the query (its arrival to its answer's
end), the check phase (the answer's end to the first file's request) and the downloads (the first request to the
program's start). The floor (bench/floor_win.cpp) fetches the same files, timed from its own launch to its end.
Each program is started by the harness with Wine's own launcher, alternating, while bench/desktop_keeper_win.cpp
holds Wine's desktop (Windows always has one; Wine's closes a second after its last user, and the floor uses
none, so an updater run after a floor run would otherwise wait about 0.2 s for a new desktop); medians of RUNS
runs are printed with the aim: the window within 1.2x the bare window's, the check phase within 1 ms a row, and the
whole within 0.6 s + the query + 1.2x the floor's.

    flock /tmp/vornik-18080.lock bench/launch_wine.py [--build-dir build/windows] [--runs 9] [--only PART]
        [--updater other/updater.exe ...]

With several --updater, each takes its turn in every run beside the others, each row named by its path.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import download_wine  # noqa: E402
from download_wine import COUNT, PORT, Nginx, harness, url_path, windows_path  # noqa: E402

SETTLING_WAIT = 0.6
TABLE_HEADER = ("| work | receiver | median | phases (median) | aim | notes |\n"
                "|---|---|---|---|---|---|")


def fresh_folder(folder, installed):
    shutil.rmtree(folder, ignore_errors=True)
    shutil.copytree(installed, folder)


def start_program(wine, exe, args, cwd):
    """Started with Wine's launcher in its own process group: (the process, the launch time)."""
    launched = time.time()
    return wine.start(exe, args, cwd=cwd), launched


def time_updater(wine, args, updater, folder, installed, nginx, names):
    """One run to the program's start: {phase: seconds}."""
    fresh_folder(folder, installed)
    shutil.copy(updater, os.path.join(folder, "updater.exe"))
    program = os.path.join(folder, "program.exe")
    shutil.copy(args.recorder, program)
    nginx.reopen_log()
    process, launched = start_program(wine, os.path.join(folder, "updater.exe"), [windows_path(program)], folder)
    try:
        process.wait(timeout=600)
    finally:
        harness.stop(process)
    starts = harness.wait_start_records(program)
    missing = [n for n in names if not os.path.exists(os.path.join(folder, n.replace("\\", os.sep)))]
    if missing or not starts:
        raise RuntimeError(f"updater run incomplete: {len(missing)} files missing, {len(starts)} program starts")
    started = int(starts[0]["time"]) / 1000
    query = nginx.requests(("/update/",))[0][0]
    first_file = nginx.file_requests()[0][0]
    return {"settle": query[0] - launched, "query": query[1] - query[0], "check": first_file - query[1],
            "downloads": started - first_file, "total": started - launched}


def time_floor(wine, args, folder, names):
    """The floor's own launch to its end, in seconds."""
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    launched = time.time()
    code, _ = wine.run(args.floor, ["127.0.0.1", str(PORT), windows_path(folder), *[url_path(n) for n in names]],
                       timeout=600)
    if code != 0:
        raise RuntimeError(f"floor failed ({code}): {wine.last_error}")
    return time.time() - launched


def time_window(wine, args, exe, program_args, cwd):
    """Launch to the main window's being visible, as the UI driver sees it, in seconds."""
    with tempfile.TemporaryFile() as out:
        driver = subprocess.Popen([f"{harness.WINE_BIN}/wine64", args.driver, "shown-at", "20000"], env=wine.env,
                                  stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.DEVNULL,
                                  start_new_session=True)
        # The driver must be polling before the program starts, or its own start would be timed.
        deadline = time.monotonic() + 20
        while out.tell() == 0 and time.monotonic() < deadline:
            time.sleep(0.01)
            out.seek(0, os.SEEK_END)
        process, launched = start_program(wine, exe, program_args, cwd)
        try:
            driver.wait(timeout=30)
        finally:
            harness.stop(driver)
            harness.stop(process)
        out.seek(0)
        lines = out.read().decode().split()
    if driver.returncode != 0 or len(lines) < 2:
        raise RuntimeError(f"no window seen ({driver.returncode}): {lines}")
    return float(lines[1]) - launched


def phases_text(runs):
    keys = ("settle", "query", "check", "downloads")
    return ", ".join(f"{k} {statistics.median(r[k] for r in runs):.3f} s" for k in keys)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(download_wine.ROOT, "build", "windows"))
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--updater", action="append", help="another updater.exe to measure (default: the build's)")
    parser.add_argument("--only", choices=("window", "release", "small"), action="append", help="the parts to run")
    args = parser.parse_args()
    b = args.build_dir
    updaters = {(p if args.updater else "updater"): p for p in args.updater or [os.path.join(b, "app", "updater.exe")]}
    args.floor = os.path.join(b, "bench", "floor.exe")
    args.bare = os.path.join(b, "bench", "bare_window.exe")
    args.list_window = os.path.join(b, "bench", "list_window.exe")
    args.recorder = os.path.join(b, "tests", "e2e", "start_recorder.exe")
    args.driver = os.path.join(b, "tests", "ui", "uidriver.exe")
    keeper = os.path.join(b, "bench", "desktop_keeper.exe")
    for exe in (*updaters.values(), args.floor, args.bare, args.list_window, args.recorder, args.driver, keeper):
        if not os.path.exists(exe):
            sys.exit(f"missing {exe}: cmake --build --preset windows --target updater floor bare_window "
                     "list_window start_recorder uidriver desktop_keeper")

    display = harness.Display()
    wine = harness.Wine(b, download_wine.ROOT)
    desktop = wine.start(keeper, [])
    work = tempfile.mkdtemp(prefix="launch_wine_")
    nginx = Nginx(work)
    try:
        files = os.path.join(nginx.www, "files")
        small, release, installation = download_wine.serve_small_files_and_release(files, work)
        subprocess.run(["chmod", "-R", "a+rX", work], check=True)
        target = os.path.join(work, "target")
        print(TABLE_HEADER, flush=True)

        if not args.only or "window" in args.only:
            nginx.publish(small)
            times = {**{name: [] for name in updaters}, "bare window with the list view": [], "bare window": []}
            for _ in range(args.runs):
                for name, updater in updaters.items():
                    fresh_folder(target, installation)
                    shutil.copy(updater, os.path.join(target, "updater.exe"))
                    program = windows_path(os.path.join(target, "program.exe"))
                    times[name].append(
                        time_window(wine, args, os.path.join(target, "updater.exe"), [program], target))
                times["bare window with the list view"].append(time_window(wine, args, args.list_window, [], None))
                times["bare window"].append(time_window(wine, args, args.bare, [], None))
            bare = statistics.median(times["bare window"])
            for receiver, runs in times.items():
                median = statistics.median(runs)
                print(f"| launch to a visible window | {receiver} | {median:.3f} s | | 1.2x the bare window "
                      f"({1.2 * bare:.3f} s) | {median / bare:.2f}x the bare window; runs "
                      f"{min(runs):.3f} to {max(runs):.3f} s |", flush=True)

        workloads = (("release", release, f"{len(release)} PE files"), ("small", small, f"{COUNT} × 16 KiB"))
        for workload, names, title in workloads:
            if args.only and workload not in args.only:
                continue
            nginx.publish(names)
            updater_runs, floor_runs = {name: [] for name in updaters}, []
            for _ in range(args.runs):
                for name, updater in updaters.items():
                    updater_runs[name].append(time_updater(wine, args, updater, target, installation, nginx, names))
                floor_runs.append(time_floor(wine, args, target, names))
            floor = statistics.median(floor_runs)
            for name, runs in updater_runs.items():
                total = statistics.median(r["total"] for r in runs)
                query = statistics.median(r["query"] for r in runs)
                check = statistics.median(r["check"] for r in runs)
                aim = SETTLING_WAIT + query + 1.2 * floor
                print(f"| loopback: {title}, launch to the program's start | {name} | {total:.2f} s | "
                      f"{phases_text(runs)} | {aim:.2f} s (0.6 s + the query + 1.2x the floor) | "
                      f"{total / aim:.2f}x the aim; check phase {1000 * check / len(names):.2f} ms a row |",
                      flush=True)
            print(f"| loopback: {title}, launch to the last file in place | floor | {floor:.2f} s | | | "
                  f"runs {min(floor_runs):.2f} to {max(floor_runs):.2f} s |", flush=True)
    finally:
        harness.stop(desktop)
        nginx.close()
        shutil.rmtree(work, ignore_errors=True)
        display.close()


if __name__ == "__main__":
    main()
