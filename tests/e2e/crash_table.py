#!/usr/bin/python3
"""Crash safety and self-update of the real updater.exe under Wine.

crash table: a 50-file update (some files in a subfolder) whose files arrive in pieces, the updater killed
  (SIGKILL of its Wine process group) at KILLS random moments of its download phase, one run after another in
  the same folder. After each kill every installed file holds either its old or its new bytes, and nothing but
  the updater's own scratch files (~upd<16 hex>.tmp) is left beside them. A normal run then leaves every file
  new and no scratch file anywhere.
self-update: the manifest offers a new updater.exe. The running executable cannot be replaced (Windows, and
  Wine alike, refuse to write, replace or delete a mapped image, but allow a rename): after the run updater.exe
  holds the new bytes, and the old image stays beside it under a scratch name (~upd<16 hex>.old). The new
  updater, run next, removes it at its start.

    tests/e2e/crash_table.py [--kills N] [--seed S]    (defaults: the windows preset's build, see -h)

Uses the update port 127.0.0.1:18080: hold /tmp/vornik-18080.lock. Folders are kept under B/tests/e2e/crash/
when a check fails.
"""

import argparse
import os
import random
import re
import shutil
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import windows_path  # noqa: E402
from service import Serve, Service, manifest_xml  # noqa: E402

FILES = 50
SCRATCH = re.compile(r"~upd[0-9a-f]{16}\.(tmp|old)")


def leftovers(folder):
    return sorted(os.path.relpath(os.path.join(root, n), folder) for root, _, names in os.walk(folder)
                  for n in names if SCRATCH.fullmatch(n))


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
            kinds = {"old": 0, "new": 0, "scratch": 0}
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
                row = {"old": 0, "new": 0}
                for n in names:
                    data = open(os.path.join(folder, n.replace("\\", os.sep)), "rb").read()
                    state = "new" if data == new[n] else "old" if data == self.old else None
                    if self.check(state, f"kill {kill} at {delay:.2f} s: {n} is neither old nor new"):
                        row[state] += 1
                stray = sorted(os.path.relpath(os.path.join(r, n), folder) for r, _, ns in os.walk(folder)
                               for n in ns if not SCRATCH.fullmatch(n))
                expected = sorted(["updater.exe", "program.exe", "program.exe.started"] +
                                  [n.replace("\\", os.sep) for n in names])
                self.check([s for s in stray if s not in expected] == [],
                           f"kill {kill}: unexpected files {sorted(set(stray) - set(expected))}")
                left = leftovers(folder)
                self.check(all(n.endswith(".tmp") for n in left), f"kill {kill}: moved-aside files {left}")
                print(f"kill {kill:2} at {delay:4.2f} s into the downloads ({'downloading' if request else 'before'}):"
                      f" {row['new']:2} new, {row['old']:2} old, scratch files {len(left)}", flush=True)
                kinds["scratch"] += bool(left)
                kinds["old"] += row["old"] > 0
                kinds["new"] += row["new"] > 0
            print(f"kills that left scratch files: {kinds['scratch']} of {self.args.kills}", flush=True)

            install_old()
            service.requests.clear()
            self.check(self.run_to_end(folder, "final.log"), "the normal run after the kills did not end cleanly")
            for n in names:
                data = open(os.path.join(folder, n.replace("\\", os.sep)), "rb").read()
                self.check(data == new[n], f"after the normal run: {n} is not new")
            self.check(leftovers(folder) == [], f"after the normal run: scratch files {leftovers(folder)}")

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


def main():
    source_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(source_dir, "build", "windows"))
    parser.add_argument("--source-dir", default=source_dir)
    parser.add_argument("--updater", help="default: BUILD/app/updater.exe")
    parser.add_argument("--kills", type=int, default=20)
    parser.add_argument("--seed", type=int, default=None)
    parser.add_argument("--only", choices=("crash", "self"))
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    args.updater = os.path.abspath(args.updater or os.path.join(args.build_dir, "app", "updater.exe"))
    if args.seed is None:
        args.seed = random.randrange(1 << 30)
    print(f"seed {args.seed}", flush=True)
    display = harness.Display()
    try:
        table = Table(args)
        if args.only != "self":
            table.crash_table()
        if args.only != "crash":
            table.self_update()
    finally:
        display.close()
    for failure in table.failures:
        print("FAIL:", failure)
    if table.failures:
        sys.exit(1)
    shutil.rmtree(table.root, ignore_errors=True)


if __name__ == "__main__":
    main()
