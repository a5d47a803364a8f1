#!/usr/bin/python3
"""Crash safety and self-update of the real updater.exe under Wine.

Every kill of a release's update is followed by a next run, which must find the installation wholly the old
release or wholly the new one by the SHA-256 of every file once it has recovered (at the moment its query reaches
the service: recovery comes first) and complete without a box (the up-to-date box only, when the new release was
already whole); its folder then holds the new release and nothing else of the updater's.

crash table: a 50-file update (some files in a subfolder) whose files arrive in pieces, the updater killed
  (SIGKILL of its Wine process group) at KILLS random moments of its download phase.
self-update: the manifest offers a new updater.exe. The running executable cannot be replaced (Windows, and
  Wine alike, refuse to write, replace or delete a mapped image, but allow a rename): after the run updater.exe
  holds the new bytes, and the old image stays beside it under a scratch name (~upd<16 hex>.old). The new
  updater, run next, removes it at its start.

check-phase kills: the manifest names 300 files the folder does not hold, so that the check phase makes a
  placeholder at each one's path to ask the shell for its icon; the updater is killed at random moments of that
  phase. No kill may leave a placeholder (an empty file at a manifest name), which a later run would take for an
  installed file without a version and never download.
kills in flight: eight files of 0.5 to 1.5 MiB, each arriving over 0.25 s, so that several can be on their way at
  once; the updater is killed a moment after the request for file k arrived, at a few k spread over the download
  phase. Each kill reports how many files were asked for.
kills between files: the updater is killed as soon as the request for file k arrives; no file is new then, as
  none is put in place before every file has arrived.
kills in the release commit, the start watch and the take-back: see release_kills.py.
self-update swap: the Wine server is given a slow rename (tests/e2e/hold_rename.c, preloaded): it stands still
  right after the running updater.exe has been renamed aside, and the updater is killed there. The folder must
  then hold the old updater and the new one byte for byte; what it holds is reported. The same library, only
  recording, measures how long updater.exe is missing in an unhindered self-update.

    tests/e2e/crash_table.py [--kills N] [--check-kills N] [--flight-kills N] [--between-kills N]
        [--commit-kills N] [--watch-kills N] [--take-back-kills N] [--seed S]
        (defaults: the windows preset's build, see -h; --full for the full table)

Uses the update port 127.0.0.1:18080: hold /tmp/vornik-18080.lock. Folders are kept under B/tests/e2e/crash/
when a check fails.
"""

import argparse
import os
import random
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import release_kills  # noqa: E402
from harness import windows_path  # noqa: E402
from release_kills import SCRATCH, leftovers, next_run, restart_server  # noqa: E402
from service import Serve, Service, manifest_xml  # noqa: E402

FILES = 50


class Table:
    def __init__(self, args):
        self.args = args
        self.wine = harness.Wine(args.build_dir, args.source_dir)
        self.root = os.path.join(args.build_dir, "tests", "e2e", "crash")
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        samples = os.path.join(args.build_dir, "tests", "e2e", "samples")
        # Installed at 1.0.0.1, offered at 1.0.0.2: every file is downloaded by every run.
        self.old = open(os.path.join(samples, "installed", "core.dll"), "rb").read()
        self.recorder = os.path.join(args.build_dir, "tests", "e2e", "start_recorder.exe")
        self.driver = harness.Driver(self.wine, os.path.join(args.build_dir, "tests", "ui", "uidriver.exe"))
        self.failures = []

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition

    def make_folder(self, name):
        folder = os.path.join(self.root, name)
        os.makedirs(os.path.join(folder, "skins"))
        shutil.copy(self.args.updater, os.path.join(folder, "updater.exe"))
        shutil.copy(self.recorder, os.path.join(folder, "program.exe"))
        return folder

    def start(self, folder, log):
        return self.wine.start_updater(os.path.join(folder, "updater.exe"),
                                       [windows_path(os.path.join(folder, "program.exe"))], cwd=self.root,
                                       log_path=os.path.join(self.root, log))

    def run_to_end(self, folder, log):
        process = self.start(folder, log)
        try:
            return process.wait(timeout=90) == 0
        except Exception:
            return False
        finally:
            harness.stop(process)

    def crash_table(self):
        rng = random.Random(self.args.seed)
        names = [f"f{i:02}.dll" if i % 5 else f"skins\\f{i:02}.dll" for i in range(FILES)]
        new = {n: rng.randbytes(rng.randrange(64 << 10, 768 << 10)) for n in names}
        folder = self.make_folder("crash")

        def install_old():
            for n in names:
                with open(os.path.join(folder, n.replace("\\", os.sep)), "wb") as f:
                    f.write(self.old)
        with Service() as service:
            # Each body comes in 50 pieces over 40 ms, so that a kill lands inside bodies as well as between them.
            service.files = {f"/files/{n.replace(chr(92), '/')}": Serve(data=new[n], trickle=0.04) for n in names}
            service.manifest = manifest_xml([{"file": n, "version": "1.0.0.2",
                                              "url": service.url("/files/" + n.replace("\\", "/"))} for n in names])

            def download_phase():
                """(time of the first download request, seconds from it to the end of a whole run)"""
                service.requests.clear()
                t0 = time.time()
                self.check(self.run_to_end(folder, "calibration.log"), "the calibration run did not end cleanly")
                gets = [r.time for r in service.requests if r.server == "http"]
                return (gets[0] - t0 if gets else 1.0), time.time() - (gets[0] if gets else t0)

            install_old()
            lead, span = download_phase()
            print(f"calibration: downloads start {lead:.1f} s after the start and last {span:.1f} s", flush=True)
            found = {"A": 0, "B": 0}
            for kill in range(self.args.kills):
                # Every run starts from the old files; what earlier kills left stays for this run to clear.
                install_old()
                service.requests.clear()
                process = self.start(folder, f"kill{kill}.log")
                deadline = time.monotonic() + 30
                while not any(r.server == "http" for r in service.requests) and time.monotonic() < deadline:
                    time.sleep(0.01)
                request = any(r.server == "http" for r in service.requests)
                delay = rng.uniform(0, span)
                time.sleep(delay)
                harness.stop(process)
                time.sleep(0.3)  # the Wine server lets go of the dead process's files
                stray = sorted(os.path.relpath(os.path.join(r, n), folder) for r, _, ns in os.walk(folder)
                               for n in ns if not SCRATCH.fullmatch(n))
                expected = sorted(["updater.exe", "program.exe", "program.exe.started", "updater.journal"] +
                                  [n.replace("\\", os.sep) for n in names])
                self.check([s for s in stray if s not in expected] == [],
                           f"kill {kill}: unexpected files {sorted(set(stray) - set(expected))}")
                label = f"kill {kill}"
                state = next_run(self, folder, service, names, {n: self.old for n in names}, new, label)
                found[state] = found.get(state, 0) + 1
                print(f"kill {kill:2} at {delay:4.2f} s into the downloads ({'downloading' if request else 'before'}):"
                      f" the next run found release {state} whole", flush=True)
            print(f"download kills: the next run found the old release {found['A']} times, the new one "
                  f"{found['B']} times", flush=True)

    def self_update(self):
        folder = self.make_folder("self")
        old = open(self.args.updater, "rb").read()
        # Still a program the system runs: data appended to an executable is not part of its image.
        new = old + b"\0" * 4096 + b"next release"
        with Service() as service:
            service.files = {"/files/updater.exe": Serve(data=new), "/files/extra.dll": Serve(data=b"extra")}
            service.manifest = manifest_xml([{"file": "updater.exe", "version": "9.0.0.0",
                                              "url": service.url("/files/updater.exe")}])
            self.check(self.run_to_end(folder, "self1.log"), "the self-update run did not end cleanly")
            self.check(open(os.path.join(folder, "updater.exe"), "rb").read() == new,
                       "updater.exe does not hold the new release")
            aside = leftovers(folder)
            if self.check(len(aside) == 1 and aside[0].endswith(".old"), f"moved-aside files: {aside}"):
                self.check(open(os.path.join(folder, aside[0]), "rb").read() == old,
                           "the moved-aside file is not the old updater")
            self.check(len(harness.wait_start_records(os.path.join(folder, "program.exe"))) == 1,
                       "the program was not started after the self-update")

            service.manifest = manifest_xml([{"file": "extra.dll", "version": "1.0.0.0",
                                              "url": service.url("/files/extra.dll")}])
            self.check(self.run_to_end(folder, "self2.log"), "the new updater's run did not end cleanly")
            self.check(leftovers(folder) == [], f"after the new updater's start: {leftovers(folder)}")
            self.check(os.path.exists(os.path.join(folder, "extra.dll")), "the new updater did not work")
            print("self-update: replaced while running; the old image removed by the next start", flush=True)


def check_phase(table):
    """Kills inside the check phase of an update whose files are all missing: no placeholder may stay."""
    args, rng = table.args, random.Random(table.args.seed + 1)
    names = [f"p{i:03}.dll" for i in range(300)]
    folder = table.make_folder("check")
    with Service() as service:
        service.files = {f"/files/{n}": Serve(data=b"MZ" + n.encode()) for n in names}
        service.manifest = manifest_xml([{"file": n, "version": "1.0.0.2", "url": service.url("/files/" + n)}
                                         for n in names])

        def first(server):
            times = [r.time for r in service.requests if r.server == server]
            return times[0] if times else None
        service.requests.clear()
        table.check(table.run_to_end(folder, "check-calibration.log"), "the check calibration run did not end")
        span = (first("http") or time.time()) - (first("update") or time.time())
        print(f"check phase: {span:.1f} s from the query to the first download", flush=True)
        left_total = 0
        for kill in range(args.check_kills):
            for n in names:
                path = os.path.join(folder, n)
                if os.path.exists(path):
                    os.remove(path)
            service.requests.clear()
            process = table.start(folder, f"check{kill}.log")
            deadline = time.monotonic() + 30
            while first("update") is None and time.monotonic() < deadline:
                time.sleep(0.01)
            delay = rng.uniform(0, span)
            time.sleep(delay)
            harness.stop(process)
            time.sleep(0.3)
            landed = "check phase" if first("http") is None else "downloads"
            empty = [n for n in names if os.path.exists(os.path.join(folder, n))
                     and os.path.getsize(os.path.join(folder, n)) == 0]
            left_total += bool(empty)
            table.check(not empty, f"check kill {kill} at {delay:.2f} s ({landed}): placeholders left {empty[:5]}")
            print(f"check kill {kill:2} at {delay:4.2f} s after the query ({landed}): {len(empty)} empty files",
                  flush=True)
        print(f"check kills that left a placeholder: {left_total} of {args.check_kills}", flush=True)


def in_flight(table):
    """Kills while several files may be on their way."""
    args, rng = table.args, random.Random(table.args.seed + 3)
    names = [f"a{i:02}.dll" for i in range(8)]
    new = {n: rng.randbytes(rng.randrange(512 << 10, 1536 << 10)) for n in names}
    folder = table.make_folder("flight")

    def install_old():
        for n in names:
            with open(os.path.join(folder, n), "wb") as f:
                f.write(table.old)
    with Service() as service:
        service.files = {f"/files/{n}": Serve(data=new[n], trickle=0.25) for n in names}
        service.manifest = manifest_xml([{"file": n, "version": "1.0.0.2", "url": service.url("/files/" + n)}
                                         for n in names])
        # From the first files' requests to the last ones'.
        points = [1 + round(i * (len(names) - 3) / max(1, args.flight_kills - 1)) for i in range(args.flight_kills)]
        for kill, k in enumerate(points):
            install_old()
            service.requests.clear()
            process = table.start(folder, f"flight{kill}.log")
            deadline = time.monotonic() + 60
            while sum(r.server == "http" for r in service.requests) <= k and time.monotonic() < deadline:
                time.sleep(0.002)
            delay = rng.uniform(0, 0.3)
            time.sleep(delay)
            asked = sum(r.server == "http" for r in service.requests)
            harness.stop(process)
            time.sleep(0.3)
            label = f"flight kill {kill}"
            state = next_run(table, folder, service, names, {n: table.old for n in names}, new, label)
            print(f"{label}: {delay:.2f} s after the request of file {k}: {asked} files asked for; the next run found "
                  f"release {state} whole", flush=True)


def between_files(table):
    """Kills as the request for file k arrives: no file is new yet."""
    args, rng = table.args, random.Random(table.args.seed + 2)
    names = [f"b{i:02}.dll" for i in range(20)]
    new = {n: rng.randbytes(32 << 10) for n in names}
    folder = table.make_folder("between")
    with Service() as service:
        service.files = {f"/files/{n}": Serve(data=new[n]) for n in names}
        service.manifest = manifest_xml([{"file": n, "version": "1.0.0.2", "url": service.url("/files/" + n)}
                                         for n in names])
        for kill in range(args.between_kills):
            for n in names:
                with open(os.path.join(folder, n), "wb") as f:
                    f.write(table.old)
            k = rng.randrange(1, len(names))
            service.requests.clear()
            process = table.start(folder, f"between{kill}.log")
            deadline = time.monotonic() + 60
            while sum(r.server == "http" for r in service.requests) <= k and time.monotonic() < deadline:
                time.sleep(0.002)
            harness.stop(process)
            time.sleep(0.3)
            old = {n: table.old for n in names}
            state = release_kills.whole(folder, names, old, new)
            table.check(state == "A", f"between kill {kill}: files put in place before every file arrived: {state}")
            landed = "inside a file (scratch file left)" if leftovers(folder) else "between two files"
            next_run(table, folder, service, names, old, new, f"between kill {kill}")
            print(f"between kill {kill}: request of file {k} seen, no file new, landed {landed}", flush=True)


def swap_kill(table):
    """The updater killed between the two renames of its self-update, and the length of that gap."""
    library = release_kills.hold_library(table)
    old = open(table.args.updater, "rb").read()
    new = old + b"\0" * 4096 + b"next release"
    with Service() as service:
        service.files = {"/files/updater.exe": Serve(data=new)}
        service.manifest = manifest_xml([{"file": "updater.exe", "version": "9.0.0.0",
                                          "url": service.url("/files/updater.exe")}])
        try:
            folder = table.make_folder("gap")
            log = os.path.join(table.root, "renames.log")
            restart_server(table, {"LD_PRELOAD": library, "HOLD_RENAME_LOG": log})
            table.check(table.run_to_end(folder, "gap.log"), "the measured self-update did not end cleanly")
            renames = [line.split(" ", 2) for line in open(log).read().splitlines()] if os.path.exists(log) else []
            aside = [int(t) for t, a, b in renames if os.path.basename(a) == "updater.exe"]
            into = [int(t) for t, a, b in renames if os.path.basename(b.strip()) == "updater.exe"]
            if table.check(aside and into, f"the renames of the swap were not seen: {renames}"):
                print(f"self-update swap: updater.exe missing for {(into[-1] - aside[-1]) / 1000:.0f} microseconds"
                      " (the Wine server's clock, between the two renames)", flush=True)

            folder = table.make_folder("swap")
            mark = os.path.join(table.root, "swap.mark")
            restart_server(table, {"LD_PRELOAD": library, "HOLD_RENAME_FROM": "updater.exe", "HOLD_RENAME_MARK": mark,
                            "HOLD_RENAME_SECONDS": "4"})
            process = table.start(folder, "swap.log")
            deadline = time.monotonic() + 60
            while not os.path.exists(mark) and time.monotonic() < deadline:
                time.sleep(0.01)
            table.check(os.path.exists(mark), "the swap was never reached")
            harness.stop(process)
            time.sleep(5)
            names = sorted(os.listdir(folder))
            held = {n: open(os.path.join(folder, n), "rb").read() for n in names if SCRATCH.fullmatch(n)}
            olds = [n for n, d in held.items() if d == old and n.endswith(".old")]
            news = [n for n, d in held.items() if d == new and n.endswith(".tmp")]
            print(f"self-update swap killed after the first rename: the folder holds {names}", flush=True)
            has_updater = "updater.exe" in names
            table.check(has_updater or (olds and news),
                        "killed in the swap: neither updater.exe nor both the old and the new updater are left")
        finally:
            restart_server(table, {})


def main():
    source_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(source_dir, "build", "windows"))
    parser.add_argument("--source-dir", default=source_dir)
    parser.add_argument("--updater", help="default: BUILD/app/updater.exe")
    parser.add_argument("--kills", type=int, default=3)
    parser.add_argument("--check-kills", type=int, default=2)
    parser.add_argument("--flight-kills", type=int, default=2)
    parser.add_argument("--between-kills", type=int, default=1)
    parser.add_argument("--commit-kills", type=int, default=2)
    parser.add_argument("--watch-kills", type=int, default=1)
    parser.add_argument("--take-back-kills", type=int, default=1)
    parser.add_argument("--full", action="store_true",
                        help="20 download kills, 12 check kills, 8 in flight, 5 between files, 8 in the commit, 4 "
                             "in the watch, 4 in the take-back")
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--only", choices=("crash", "check", "flight", "between", "commit", "watch", "takeback", "swap",
                                           "self"))
    args = parser.parse_args()
    if args.full:
        args.kills, args.check_kills, args.flight_kills, args.between_kills = 20, 12, 8, 5
        args.commit_kills, args.watch_kills, args.take_back_kills = 8, 4, 4
    args.build_dir = os.path.abspath(args.build_dir)
    args.updater = os.path.abspath(args.updater or os.path.join(args.build_dir, "app", "updater.exe"))
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    print(f"seed {args.seed}", flush=True)
    display = harness.Display()
    try:
        table = Table(args)
        sections = {"crash": table.crash_table, "check": lambda: check_phase(table),
                    "flight": lambda: in_flight(table), "between": lambda: between_files(table),
                    "commit": lambda: release_kills.commit_kills(table),
                    "watch": lambda: release_kills.watch_kills(table),
                    "takeback": lambda: release_kills.take_back_kills(table),
                    "swap": lambda: swap_kill(table), "self": table.self_update}
        for name, section in sections.items():
            if args.only in (None, name):
                section()
    finally:
        display.close()
    for failure in table.failures:
        print("FAIL:", failure)
    if table.failures:
        sys.exit(1)
    shutil.rmtree(table.root, ignore_errors=True)


if __name__ == "__main__":
    main()
