"""Kills of crash_table.py from the release commit on, and the check every kill of a release's update ends with.

commit kills: the Wine server is given a slow rename (hold_rename.c): it stands still right after file k of a
  12-file release has been renamed aside, or right after its new file took its name, and the updater is killed
  there.
watch kills: the program started after the commit runs on (crash_programs/run_30_s.exe); the updater is killed at a
  random moment of its start watch, while the old files wait aside.
take-back kills: the program started after the commit crashes at once (crash_programs/access_violation.exe); the
  updater is killed right after the take-back renamed an old file back into its name. The next run finishes the
  take-back: the old release whole, the new one refused (its box).
"""

import os
import random
import re
import subprocess
import time

import harness
from service import Serve, Service, manifest_xml

UP_TO_DATE = "您使用的版本是最新的，无需升级。"
REFUSED = "服务器提供的新版本在本机启动失败,已拒绝安装(继续使用当前版本)."
JOURNAL = "updater.journal"
REFUSED_RECORD = "updater.refused"
SCRATCH = re.compile(r"~upd[0-9a-f]{16}\.(tmp|old)")


def leftovers(folder):
    return sorted(os.path.relpath(os.path.join(root, n), folder) for root, _, names in os.walk(folder)
                  for n in names if SCRATCH.fullmatch(n))


def whole(folder, names, old, new):
    """"A" when every file holds its old bytes, "B" when every file holds its new ones, else what it holds."""
    states = []
    for n in names:
        path = os.path.join(folder, n.replace("\\", os.sep))
        data = open(path, "rb").read() if os.path.exists(path) else None
        states.append("A" if data == old[n] else "B" if data == new[n] else "?")
    if len(set(states)) == 1 and states[0] != "?":
        return states[0]
    return f"a mix: {states.count('A')} old, {states.count('B')} new, {states.count('?')} neither"


def answer_boxes(table, process, timeout=90):
    """Presses OK on every box until the updater ends; the box texts in order."""
    boxes = []
    deadline = time.monotonic() + timeout
    while process.poll() is None and time.monotonic() < deadline:
        box = table.driver.wait_box(500)
        if box is not None:
            boxes.append(box.text)
            table.check(table.driver.press_ok(box), f"could not press OK on {box.text}")
    table.check(process.poll() is not None, "the updater did not end")
    return boxes


# What the next run must show and leave, by what it found once it had recovered.
AFTER_KILL = {"A": ([], "B"), "B": ([UP_TO_DATE], "B")}
AFTER_TAKE_BACK_KILL = {"A": ([REFUSED], "A")}


def next_run(table, folder, service, names, old, new, label, after=None):
    """The run after a kill: once it has recovered (its query reaches the service, which answers 1.5 s later) the
    installation must be wholly one release with no journal left; then it must show only what `after` allows and
    leave the release `after` names, with no scratch file and no journal. Returns what it found."""
    after = after or AFTER_KILL
    service.requests.clear()
    service.update_delay = 1.5
    process = table.start(folder, f"{label.replace(' ', '-')}-next.log")
    try:
        found = "no query" if service.wait_request("update", "/update/", 60) is None else whole(folder, names, old, new)
        table.check(found in after, f"{label}: after the next run's recovery the installation is {found}")
        table.check(not os.path.exists(os.path.join(folder, JOURNAL)), f"{label}: the journal outlived the recovery")
        service.update_delay = 0
        boxes = answer_boxes(table, process)
    finally:
        harness.stop(process)
    expected_boxes, left = after.get(found, ([], "B"))
    table.check(boxes == expected_boxes, f"{label}: the next run showed {boxes}, expected {expected_boxes}")
    table.check(whole(folder, names, old, new) == left, f"{label}: the next run did not leave release {left}")
    table.check(leftovers(folder) == [], f"{label}: scratch files after the next run: {leftovers(folder)}")
    table.check(not os.path.exists(os.path.join(folder, JOURNAL)), f"{label}: a journal after the next run")
    return found


def restart_server(table, extra):
    """The Wine server is the process that renames; the next wine-run starts a new one with this environment."""
    server = os.path.join(harness.WINE_BIN, "wineserver")
    subprocess.run([server, "-k"], env=table.wine.env, stderr=subprocess.DEVNULL)
    subprocess.run([server, "-w"], env=table.wine.env, stderr=subprocess.DEVNULL)
    for key in ("LD_PRELOAD", "HOLD_RENAME_FROM", "HOLD_RENAME_TO", "HOLD_RENAME_SKIP", "HOLD_RENAME_MARK",
                "HOLD_RENAME_SECONDS", "HOLD_RENAME_LOG"):
        os.environ.pop(key, None)
    os.environ.update(extra)


def hold_library(table):
    library = os.path.join(table.root, "hold_rename.so")
    if not os.path.exists(library):
        subprocess.run(["gcc", "-shared", "-fPIC", "-O2", "-o", library,
                        os.path.join(table.args.source_dir, "tests", "e2e", "hold_rename.c"), "-ldl"], check=True)
    return library


class Release:
    """A release of `count` files (one in skins\\) over the sample's old bytes, in a folder whose program is
    `program` (a crash_programs build, not part of the release)."""

    def __init__(self, table, name, count, seed, program):
        rng = random.Random(seed)
        self.table = table
        self.names = [f"r{i:02}.dll" if i % 4 != 3 else f"skins\\r{i:02}.dll" for i in range(count)]
        self.old = {n: table.old for n in self.names}
        self.new = {n: rng.randbytes(rng.randrange(16 << 10, 64 << 10)) for n in self.names}
        self.folder = table.make_folder(name)
        programs = os.path.join(table.args.build_dir, "tests", "e2e", "crash_programs")
        with open(os.path.join(programs, program + ".exe"), "rb") as src, \
                open(os.path.join(self.folder, "program.exe"), "wb") as dst:
            dst.write(src.read())

    def serve(self, service):
        service.files = {f"/files/{n.replace(chr(92), '/')}": Serve(data=self.new[n]) for n in self.names}
        service.manifest = manifest_xml([{"file": n, "version": "1.0.0.2",
                                          "url": service.url("/files/" + n.replace("\\", "/"))} for n in self.names])

    def install_old(self):
        for n in self.names:
            with open(os.path.join(self.folder, n.replace("\\", os.sep)), "wb") as f:
                f.write(self.old[n])
        record = os.path.join(self.folder, REFUSED_RECORD)
        if os.path.exists(record):
            os.remove(record)

    def next_run(self, service, label, after=None):
        return next_run(self.table, self.folder, service, self.names, self.old, self.new, label, after)


def held_kill(table, release, service, label, hold):
    """A run of `release` whose updater is killed while the Wine server holds the rename `hold` describes."""
    mark = os.path.join(table.root, "hold.mark")
    if os.path.exists(mark):
        os.remove(mark)
    restart_server(table, {"LD_PRELOAD": hold_library(table), "HOLD_RENAME_MARK": mark, "HOLD_RENAME_SECONDS": "4",
                           **hold})
    try:
        release.install_old()
        process = table.start(release.folder, f"{label.replace(' ', '-')}.log")
        deadline = time.monotonic() + 60
        while not os.path.exists(mark) and time.monotonic() < deadline and process.poll() is None:
            time.sleep(0.01)
        reached = os.path.exists(mark)
        harness.stop(process)
        time.sleep(5)  # the held server lets go
    finally:
        restart_server(table, {})
    return reached


def commit_kills(table):
    release = Release(table, "commit", 12, table.args.seed + 4, "program_a")
    rng = random.Random(table.args.seed + 4)
    with Service() as service:
        release.serve(service)
        for kill in range(table.args.commit_kills):
            name = rng.choice(release.names)
            base = name.split("\\")[-1]
            # Right after the old file went aside (its name empty), or right after the new one took the name.
            aside = kill % 2 == 0
            hold = {"HOLD_RENAME_FROM": base} if aside else {"HOLD_RENAME_TO": base}
            label = f"commit kill {kill}"
            reached = held_kill(table, release, service, label, hold)
            table.check(reached, f"{label}: the commit never reached {name}")
            found = release.next_run(service, label)
            print(f"{label}: {'after ' + name + ' went aside' if aside else 'after the new ' + name + ' took its name'}"
                  f", the next run found release {found} whole", flush=True)


def watch_kills(table):
    release = Release(table, "watch", 8, table.args.seed + 5, "run_30_s")
    rng = random.Random(table.args.seed + 5)
    started = os.path.join(release.folder, "program.exe.started")
    with Service() as service:
        release.serve(service)
        for kill in range(table.args.watch_kills):
            release.install_old()
            if os.path.exists(started):
                os.remove(started)
            label = f"watch kill {kill}"
            process = table.start(release.folder, f"watch{kill}.log")
            deadline = time.monotonic() + 60
            while not os.path.exists(started) and time.monotonic() < deadline:
                time.sleep(0.01)
            delay = rng.uniform(0.2, 15)
            time.sleep(delay)
            watching = process.poll() is None
            aside = sum(os.path.getsize(os.path.join(release.folder, n)) for n in leftovers(release.folder)
                       if n.endswith(".old"))
            harness.stop(process)
            time.sleep(0.3)
            table.check(watching, f"{label}: the updater had ended before the watch was over")
            table.check(whole(release.folder, release.names, release.old, release.new) == "B",
                        f"{label}: the release was not whole during the watch")
            old_bytes = sum(len(d) for d in release.old.values())
            table.check(aside == old_bytes, f"{label}: the files aside hold {aside} bytes, the old ones {old_bytes}")
            found = release.next_run(service, label)
            print(f"{label}: {delay:.1f} s into the watch, {aside} bytes aside (the old files' {old_bytes}); "
                  f"the next run found release {found} whole and removed them", flush=True)


def take_back_kills(table):
    release = Release(table, "takeback", 8, table.args.seed + 6, "access_violation")
    rng = random.Random(table.args.seed + 6)
    with Service() as service:
        release.serve(service)
        for kill in range(table.args.take_back_kills):
            name = rng.choice(release.names)
            label = f"take-back kill {kill}"
            # The first such rename is the commit's (the new file into its name), the second the take-back's.
            reached = held_kill(table, release, service, label,
                                {"HOLD_RENAME_TO": name.split("\\")[-1], "HOLD_RENAME_SKIP": "1"})
            table.check(reached, f"{label}: the take-back never reached {name}")
            found = release.next_run(service, label, AFTER_TAKE_BACK_KILL)
            table.check(os.path.exists(os.path.join(release.folder, REFUSED_RECORD)),
                        f"{label}: the release is not refused after the take-back was finished")
            print(f"{label}: after {name} was renamed back, the next run found release {found} whole and the "
                  "release refused", flush=True)
