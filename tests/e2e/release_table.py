#!/usr/bin/python3
"""A release installed whole or not at all, and taken back when its program crashes at start: the real updater.exe
under Wine, driven through its boxes.

Release A is installed (program.exe 1.0.0.1, core.dll, skins\\x.dll); release B replaces all three and adds
plugin.dll, every entry pinned by size and sha256; release C offers only a newer program.exe. The program the
updater starts is the folder's program.exe (tests/e2e/crash_program.c), which records each start.

failure table: one row of B fails (404, a hash that does not match, a full disk, the close button during the
  downloads). Release A must then be whole, the user told once that nothing was installed, and A's program
  started; the next run, the fault gone, installs B whole without a box and starts B's program.
crash table: B's program.exe crashes at start (an access violation, a missing DLL export, a stack overflow), exits
  at once with exit(3), or runs 30 s. A crash within the start watch is taken back: A whole again, one box, A's
  program started, B refused: the next run against the same manifest installs nothing and says so, the next run
  against C installs C. The other two are accepted: B whole, no box, no file of A left.
second updater: B's program starts the updater at its launch, as a program that looks for updates at every start
  does, and exits 6 s later or crashes then. The second updater, started during the start watch, must wait for it
  and touch nothing: while B's program runs, the journal and the old files aside are still there and the service has
  seen one query. Then it goes on from the release the watch left: after a crash A is whole, B refused, and the
  second run says so; after the exit B is whole and the second run finds it up to date.

    tests/e2e/release_table.py [--only failures|crashes|second] [--rows NAME ...] [--list]

Needs the test prefix of scripts/wine-run, where a crash does not open winedbg's dialog. Uses the update port
127.0.0.1:18080: hold /tmp/vornik-18080.lock. Folders are kept under B/tests/e2e/release/ when a check fails.
"""

import argparse
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import windows_path  # noqa: E402
from run_e2e import FETCH_FAILED, NOT_INSTALLED, TITLE, UP_TO_DATE  # noqa: E402
from service import Serve, Service, manifest_xml  # noqa: E402

TAKEN_BACK = "新版本启动失败,已恢复原版本(程序将以原版本启动)."
REFUSED = "服务器提供的新版本在本机启动失败,已拒绝安装(继续使用当前版本)."
# What may stand beside a release: the refused record and the programs' record of their starts. A journal or a
# scratch file left over counts as a stray file.
RECORDS = ("updater.refused", "program.exe.started")
# What a run that could not install its release carries to the next (see update/commit/carried_file.h).
CARRIED = re.compile(r"~upd[0-9a-f]{16}\.(ver|vrc)")
MOVED_ASIDE = re.compile(r"~upd[0-9a-f]{16}\.old")
# Free bytes left on the small file system of the full-disk row: room for B's small files, not for its program.
DISK_ROOM = 32 << 10


class Table:
    def __init__(self, args, root=None):
        """root: the folder of the rows' installations (default B/tests/e2e/release), emptied first."""
        self.args = args
        self.wine = harness.Wine(args.build_dir, args.source_dir)
        self.driver = harness.Driver(self.wine, os.path.join(args.build_dir, "tests", "ui", "uidriver.exe"))
        self.root = root or os.path.join(args.build_dir, "tests", "e2e", "release")
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        e2e = os.path.join(args.build_dir, "tests", "e2e")
        self.programs = os.path.join(e2e, "crash_programs")
        samples = os.path.join(e2e, "samples")
        with open(os.path.join(samples, "samples.json")) as f:
            self.versions = {(s["set"], s["file"]): s["version"] for s in json.load(f)}

        def sample(kind, name):
            return read(os.path.join(samples, kind, name))
        self.a = {"program.exe": self.program("program_a"), "core.dll": sample("installed", "core.dll"),
                  "skins/x.dll": sample("installed", "skins/x.dll")}
        self.b = {"program.exe": self.program("program_b"), "core.dll": sample("release", "core.dll"),
                  "skins/x.dll": sample("release", "skins/x.dll"), "plugin.dll": sample("release", "plugin.dll")}
        self.b_versions = {"program.exe": "1.0.0.2", "core.dll": self.versions[("release", "core.dll")],
                           "skins/x.dll": self.versions[("release", "skins/x.dll")],
                           "plugin.dll": self.versions[("release", "plugin.dll")], "crash_import.dll": "1.0.0.0"}
        self.failures = []
        self.mounted = []

    def program(self, name):
        return read(os.path.join(self.programs, name + ".exe"))

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
            print("  FAIL:", message, flush=True)
        return condition

    def make_folder(self, name, small_disk=False):
        folder = os.path.join(self.root, name)
        os.makedirs(folder)
        if small_disk:
            self.mount_small_disk(folder)
        shutil.copy(self.args.updater, os.path.join(folder, "updater.exe"))
        install(folder, self.a)
        return folder

    def mount_small_disk(self, folder):
        """A file system of its own, just big enough for the updater, A and a filler that the test removes to
        free the disk between the runs."""
        size = os.path.getsize(self.args.updater) + sum(len(d) for d in self.a.values()) + (4 << 20)
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", folder],
                                 capture_output=True, text=True)
        if mounted.returncode != 0:
            raise RuntimeError(f"the full-disk row needs a small file system (mount as root): {mounted.stderr}")
        self.mounted.append(folder)

    def fill_disk(self, folder):
        stat = os.statvfs(folder)
        free = stat.f_bavail * stat.f_frsize
        with open(os.path.join(folder, "filler.bin"), "wb") as f:
            f.write(bytes(max(0, free - DISK_ROOM)))

    def manifest(self, service, release, versions, pins=None):
        entries = []
        for name, data in release.items():
            pinned = (pins or {}).get(name, data)
            entries.append({"file": name.replace("/", "\\"), "version": versions[name],
                            "url": service.url("/files/" + name), "size": str(len(pinned)),
                            "sha256": hashlib.sha256(pinned).hexdigest()})
        return manifest_xml(entries)

    def run(self, folder, service, log, cancel_after=None):
        """Runs the updater to its end, pressing OK on every box; returns the box texts in order. With cancel_after,
        the close button is clicked once that path has been asked for (its download held)."""
        process = self.wine.start_updater(os.path.join(folder, "updater.exe"),
                                          [windows_path(os.path.join(folder, "program.exe"))], cwd=self.root,
                                          log_path=os.path.join(self.root, log))
        boxes = []
        try:
            if cancel_after:
                self.check(service.wait_request("http", cancel_after, 60) is not None, "the held download never began")
                self.check(self.driver.click_close(), "could not click the close button")
                service.release(cancel_after)
            deadline = time.monotonic() + 90
            while process.poll() is None and time.monotonic() < deadline:
                box = self.driver.wait_box(500)
                if box is None:
                    continue
                self.check(box.caption == TITLE, f"a box with the caption {box.caption!r}")
                boxes.append(box.text)
                self.check(self.driver.press_ok(box), f"could not press OK on {box.text}")
            self.check(process.poll() is not None, f"{log}: the updater did not end")
        finally:
            harness.stop(process)
        return boxes

    def state(self, folder, release, aside_too=False):
        """Whether the folder holds exactly `release` (every file by SHA-256), and nothing but the updater's own
        files beside it (with aside_too, files moved aside too, which the next start removes)."""
        files = {os.path.relpath(os.path.join(r, n), folder).replace(os.sep, "/"): os.path.join(r, n)
                 for r, _, names in os.walk(folder) for n in names}
        stray = sorted(n for n in files if n not in release and n not in ("updater.exe", "filler.bin", *RECORDS)
                       and not CARRIED.fullmatch(n) and not (aside_too and MOVED_ASIDE.fullmatch(os.path.basename(n))))
        held = {n: sha(read(files[n])) for n in release if n in files}
        other = sorted(n for n, d in release.items() if held.get(n) != sha(d))
        if other or stray:
            print(f"  {os.path.basename(folder)}: not the release in {other}, stray files {stray}", flush=True)
        return not other and not stray

    def starts(self, folder):
        path = os.path.join(folder, "program.exe.started")
        return read(path).count(b"start\n") if os.path.exists(path) else 0

    def wait_starts(self, folder, count, timeout=10):
        deadline = time.monotonic() + timeout
        while self.starts(folder) < count and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.3)  # a start too many shows up too
        return self.starts(folder)

    def close(self):
        for folder in self.mounted:
            subprocess.run(["umount", folder], check=False)


def read(path):
    with open(path, "rb") as f:
        return f.read()


def sha(data):
    return hashlib.sha256(data).hexdigest()


def install(folder, release):
    for name, data in release.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


def served(table, **overrides):
    """Release B's files as the service serves them, with `overrides` ({path: Serve, or None for a 404})."""
    files = {"/files/" + n: Serve(data=d) for n, d in table.b.items()}
    for path, serve in overrides.items():
        if serve is None:
            files.pop(path)
        else:
            files[path] = serve
    return files


def failure_rows(table):
    b = table.b
    wrong = bytearray(b["core.dll"])
    wrong[len(wrong) // 2] ^= 0xFF
    return {
        "404": dict(files=served(table, **{"/files/plugin.dll": None}), boxes=["plugin.dll" + FETCH_FAILED],
                    failed="plugin.dll"),
        "hash_mismatch": dict(files=served(table, **{"/files/core.dll": Serve(data=bytes(wrong))}),
                              boxes=["core.dll" + FETCH_FAILED], failed="core.dll"),
        # Only program.exe, B's largest file, finds no room.
        "disk_full": dict(files=served(table), small_disk=True, boxes=["{folder}program.exe" + FETCH_FAILED],
                          failed="program.exe"),
        "cancel": dict(files=served(table, **{"/files/program.exe": Serve(data=b["program.exe"], hold=True)}),
                       cancel_after="/files/program.exe", boxes=[]),
    }


def failures(table):
    for name, row in failure_rows(table).items():
        if table.args.rows and name not in table.args.rows:
            continue
        folder = table.make_folder("fail-" + name, row.get("small_disk", False))
        if row.get("small_disk"):
            table.fill_disk(folder)
        with Service() as service:
            service.files = row["files"]
            service.manifest = table.manifest(service, table.b, table.b_versions)
            boxes = table.run(folder, service, f"fail-{name}-1.log", row.get("cancel_after"))
            expected = [text.format(folder=windows_path(folder) + "\\") for text in row["boxes"]] + [NOT_INSTALLED]
            table.check(boxes == expected, f"{name}: boxes {boxes}, expected {expected}")
            table.check(table.state(folder, table.a), f"{name}: release A is not whole after the failure")
            table.check(table.wait_starts(folder, 1) == 1, f"{name}: A's program was not started once")
            # The fault gone: the disk freed, the file served as it should be.
            if os.path.exists(os.path.join(folder, "filler.bin")):
                os.remove(os.path.join(folder, "filler.bin"))
            service.files = served(table)
            service.requests.clear()
            boxes = table.run(folder, service, f"fail-{name}-2.log")
            table.check(boxes == [], f"{name}: the next run showed {boxes}")
            if row.get("failed"):
                # What the first run fetched and checked in the folder itself, it carried: not fetched again.
                again = sorted(r.target for r in service.requests if r.server == "http")
                carried = sorted("/files/" + n for n in table.b if "/" not in n and n != row["failed"])
                table.check(not set(again) & set(carried), f"{name}: the next run fetched again {again}")
            table.check(table.state(folder, table.b), f"{name}: the next run did not install B whole")
            table.check(table.wait_starts(folder, 2) == 2, f"{name}: the next run did not start the program")
        print(f"failure {name}: A whole, told once, program started; the next run installed B whole", flush=True)


CRASHES = {
    # name: (B's program, taken back)
    "access_violation": ("access_violation", True),
    "missing_export": ("missing_export", True),
    "stack_overflow": ("stack_overflow", True),
    "exit_3": ("exit_3", False),
    "run_30_s": ("run_30_s", False),
}


def crashes(table):
    for name, (program, taken_back) in CRASHES.items():
        if table.args.rows and name not in table.args.rows:
            continue
        b = dict(table.b, **{"program.exe": table.program(program)})
        if name == "missing_export":
            # The program of B beside a DLL of another build, which lacks the function it imports.
            b["crash_import.dll"] = read(os.path.join(table.programs, "without_export", "crash_import.dll"))
        folder = table.make_folder("crash-" + name)
        with Service() as service:
            service.files = {"/files/" + n: Serve(data=d) for n, d in b.items()}
            service.manifest = table.manifest(service, b, table.b_versions)
            began = time.monotonic()
            boxes = table.run(folder, service, f"crash-{name}-1.log")
            took = time.monotonic() - began
            if not taken_back:
                table.check(boxes == [], f"{name}: boxes {boxes}")
                table.check(table.state(folder, b), f"{name}: B is not whole, or A's files are left, once accepted")
                print(f"crash row {name}: accepted, the updater ended {took:.1f} s after its start", flush=True)
                continue
            table.check(boxes == [TAKEN_BACK], f"{name}: boxes {boxes}, expected the take-back's")
            # A new file the crashed program had loaded can still be held for a moment under Wine: it is moved aside
            # then, and the next start removes it (checked by the state after the next run).
            table.check(table.state(folder, table.a, aside_too=True), f"{name}: A is not whole after the take-back")
            table.check(table.wait_starts(folder, 2) == 2, f"{name}: B's start and A's restart were not both seen")
            # The same manifest again: refused, nothing installed, no claim to be up to date.
            service.requests.clear()
            boxes = table.run(folder, service, f"crash-{name}-2.log")
            table.check(boxes == [REFUSED], f"{name}: the run against the same manifest showed {boxes}")
            table.check(table.state(folder, table.a), f"{name}: the refused release was installed again")
            table.check(not [r for r in service.requests if r.server == "http"],
                        f"{name}: the refused release's files were fetched")
            # Release C: installed.
            c = dict(table.a, **{"program.exe": table.program("program_c")})
            service.files = {"/files/program.exe": Serve(data=c["program.exe"])}
            service.manifest = table.manifest(service, {"program.exe": c["program.exe"]}, {"program.exe": "1.0.0.3"})
            boxes = table.run(folder, service, f"crash-{name}-3.log")
            table.check(boxes == [], f"{name}: the run against C showed {boxes}")
            table.check(table.state(folder, c), f"{name}: C was not installed")
        print(f"crash row {name}: taken back, B refused, C installed", flush=True)


SECOND_UPDATER = {
    # name: (B's program, taken back)
    "crash_after_6_s": ("starts_updater_then_crash", True),
    "exit_after_6_s": ("starts_updater", False),
}


def updaters_running(folder):
    """How many Wine processes run the folder's updater.exe."""
    return len(harness.wine_processes(os.path.join(folder, "updater.exe")))


def second_updater(table):
    for name, (program, taken_back) in SECOND_UPDATER.items():
        if table.args.rows and name not in table.args.rows:
            continue
        b = dict(table.b, **{"program.exe": table.program(program)})
        folder = table.make_folder("second-" + name)
        with Service() as service:
            service.files = {"/files/" + n: Serve(data=d) for n, d in b.items()}
            service.manifest = table.manifest(service, b, table.b_versions)
            first = table.wine.start_updater(os.path.join(folder, "updater.exe"),
                                             [windows_path(os.path.join(folder, "program.exe"))], cwd=table.root,
                                             log_path=os.path.join(table.root, f"second-{name}.log"))
            boxes = []
            try:
                table.check(table.wait_starts(folder, 1, timeout=60) >= 1, f"{name}: B's program never started")
                # B's program has started the second updater and waits 6 s: the watch is on.
                deadline = time.monotonic() + 4
                while updaters_running(folder) < 2 and time.monotonic() < deadline:
                    time.sleep(0.05)
                time.sleep(0.5)
                if table.check(updaters_running(folder) == 2, f"{name}: the second updater was not running"):
                    aside = [n for _, _, names in os.walk(folder) for n in names if MOVED_ASIDE.fullmatch(n)]
                    table.check(os.path.exists(os.path.join(folder, "updater.journal")) and len(aside) == len(table.a),
                                f"{name}: the watched release's journal or old files went during the watch: {aside}")
                    queries = [r for r in service.requests if r.server == "update" and r.target == "/update/"]
                    table.check(len(queries) == 1, f"{name}: {len(queries)} queries during the watch")
                deadline = time.monotonic() + 90
                while (first.poll() is None or updaters_running(folder)) and time.monotonic() < deadline:
                    box = table.driver.wait_box(500)
                    if box is not None:
                        boxes.append(box.text)
                        table.check(table.driver.press_ok(box), f"could not press OK on {box.text}")
                table.check(first.poll() is not None and not updaters_running(folder), f"{name}: an updater ran on")
            finally:
                harness.stop(first)
            expected = [TAKEN_BACK, REFUSED] if taken_back else [UP_TO_DATE]
            # The first updater's box and the second's may stand at once.
            table.check(sorted(boxes) == sorted(expected), f"{name}: boxes {boxes}, expected {expected}")
            # The crashed program's file may still be held as the take-back displaces it, and the second run's
            # start may come before it is let go: moved aside then, the start after removes it.
            table.check(table.state(folder, table.a if taken_back else b, aside_too=taken_back),
                        f"{name}: not the release the watch left")
            fetched = [r.target for r in service.requests if r.server == "http"]
            table.check(sorted(fetched) == sorted("/files/" + n for n in b), f"{name}: files fetched: {fetched}")
        print(f"second updater {name}: it waited for the watch, then " +
              ("said B was refused, A whole" if taken_back else "found B up to date"), flush=True)


def main():
    source_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(source_dir, "build", "windows"))
    parser.add_argument("--source-dir", default=source_dir)
    parser.add_argument("--updater", help="default: BUILD/app/updater.exe")
    parser.add_argument("--only", choices=("failures", "crashes", "second"))
    parser.add_argument("--rows", nargs="*", default=[])
    parser.add_argument("--list", action="store_true")
    args = parser.parse_args()
    if args.list:
        print("failures:", "404 hash_mismatch disk_full cancel")
        print("crashes:", " ".join(CRASHES))
        print("second:", " ".join(SECOND_UPDATER))
        return
    args.build_dir = os.path.abspath(args.build_dir)
    args.updater = os.path.abspath(args.updater or os.path.join(args.build_dir, "app", "updater.exe"))
    display = harness.Display()
    table = None
    try:
        table = Table(args)
        if args.only in (None, "failures"):
            failures(table)
        if args.only in (None, "crashes"):
            crashes(table)
        if args.only in (None, "second"):
            second_updater(table)
    finally:
        if table:
            table.close()
        display.close()
    for failure in table.failures:
        print("FAIL:", failure)
    if table.failures:
        sys.exit(1)
    shutil.rmtree(table.root, ignore_errors=True)


if __name__ == "__main__":
    main()
