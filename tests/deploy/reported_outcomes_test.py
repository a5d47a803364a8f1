#!/usr/bin/python3
"""Every outcome a run can end in, reported by the real updater.exe under Wine to Debian's nginx serving a site that
deploy/publish.sh published (deploy/nginx with its report module), the updater driven through its boxes.

The installation and the releases are release_table.py's: release A installed (program.exe, core.dll, skins\\x.dll),
release B published as 2.0 (all three replaced, plugin.dll added), once with a program that starts and once with one
that crashes at its start. Each row runs the updater once or twice against its own copy of the site:

  installed      B installed, no box; the next run finds nothing to do and says so
  404            B's plugin.dll gone from the site: its box, nothing installed, A whole
  hash_mismatch  B's core.dll changed on the site after publishing: its box, nothing installed, A whole
  cancel         the close button while the downloads run (nginx sends at a slow rate): nothing installed, A whole
  takenback      B's program crashes at its start: installed, then taken back (two reports), A whole; the next run
                 against the same site refuses B and says so

After each run the site's report log must have gained exactly one line per report the run sends, each a valid line
of the documented fields with the release, the outcome and the counts of the run and the machine id that the access
log gave the run's query; nginx must have answered each report with 204.

    reported_outcomes_test.py --build-dir BUILD --updater UPDATER.exe --tool vornik-manifest.exe [--rows NAME ...]

Uses the update port 127.0.0.1:18080: hold /tmp/vornik-18080.lock. The rows' folders are kept when a check fails.
"""

import argparse
import gzip
import json
import os
import re
import shutil
import sys
import time
import xml.etree.ElementTree as ET
from dataclasses import dataclass

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import harness  # noqa: E402
from nginx_site import NginxSite, publish, wine_tool  # noqa: E402
from release_table import REFUSED, TAKEN_BACK, Table, install  # noqa: E402
from run_e2e import FETCH_FAILED, NOT_INSTALLED, UP_TO_DATE  # noqa: E402

UPDATE_PORT = 18080  # the windows build's UPDATE_URL: http://127.0.0.1:18080/update/
RELEASE = "2.0"
REPORT_FIELDS = {"time", "machine", "release", "serial", "outcome", "files", "failed", "patched", "bytes", "ms",
                 "updater"}
# Bytes a second of every answer in the cancel row: B's program takes seconds to arrive, the close button less.
SLOW_RATE = "8k"


@dataclass
class Run:
    boxes: list  # the box texts, in order
    reports: list  # (outcome, files, failed) of each report the run sends, in order
    release: str = "a"  # the release the folder holds afterwards: "a" or "b"
    aside: bool = False  # files moved aside may stand beside it (a taken-back program's, removed at the next start)
    starts: int = None  # the program's starts in the folder so far, when the row's model says
    cancel: bool = False  # the close button once a download has begun
    fetched: bool = True  # the run received files (bytes beyond the query's)


@dataclass
class Row:
    site: str  # "b", or "crash": B with a program that crashes at its start
    runs: list
    fault: tuple = ()  # ("remove" or "change", file of the release) done to the row's copy of the site
    limit_rate: str = None


ROWS = {
    "installed": Row("b", [Run([], [("installed", 4, 0)], release="b", starts=1),
                           Run([UP_TO_DATE], [("uptodate", 0, 0)], release="b", fetched=False)]),
    "404": Row("b", [Run(["plugin.dll" + FETCH_FAILED, NOT_INSTALLED], [("failed", 4, 1)], starts=1)],
               fault=("remove", "plugin.dll")),
    "hash_mismatch": Row("b", [Run(["core.dll" + FETCH_FAILED, NOT_INSTALLED], [("failed", 4, 1)], starts=1)],
                         fault=("change", "core.dll")),
    "cancel": Row("b", [Run([NOT_INSTALLED], [("cancelled", 4, 0)], starts=1, cancel=True)], limit_rate=SLOW_RATE),
    "takenback": Row("crash", [Run([TAKEN_BACK], [("installed", 4, 0), ("takenback", 4, 0)], starts=2, aside=True),
                               Run([REFUSED], [("refused", 0, 0)], fetched=False)]),
}


class DownloadBegun:
    """What Table.run asks of a service that holds a download, for nginx sending slowly: the download has begun once
    the updater's scratch file for it is in the folder, and nothing is held to release."""

    def __init__(self, folder):
        self.folder = folder

    def wait_request(self, server, target, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if any(name.startswith("~upd") for name in os.listdir(self.folder)):
                return target
            time.sleep(0.05)
        return None

    def release(self, target):
        pass


def site_paths(site):
    """{file name with "/": its path in the site} of the current release's manifest."""
    with open(os.path.join(site, "current", "manifest.xml"), "rb") as f:
        entries = ET.fromstring(f.read())[1]
    return {e.get("file").replace("\\", "/"): os.path.join(site, re.sub(r"^http://[^/]+/", "", e.get("url")))
            for e in entries}


def break_site(site, fault):
    """The fault done to the site's file (and its compressed copy, which nginx sends to a client that takes gzip)."""
    kind, name = fault
    path = site_paths(site)[name]
    if kind == "remove":
        os.remove(path)
        if os.path.exists(path + ".gz"):
            os.remove(path + ".gz")
        return
    with open(path, "rb") as f:
        wrong = bytearray(f.read())
    wrong[len(wrong) // 2] ^= 0xFF
    with open(path, "wb") as f:
        f.write(wrong)
    if os.path.exists(path + ".gz"):
        with open(path + ".gz", "wb") as f:
            f.write(gzip.compress(bytes(wrong)))


class Outcomes:
    def __init__(self, args):
        self.args = args
        self.root = os.path.join(args.build_dir, "tests", "deploy", "reported_outcomes")
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        self.table = Table(args, root=os.path.join(self.root, "installations"))
        self.failures = self.table.failures  # one list: the table's checks and ours

    def check(self, condition, message):
        return self.table.check(condition, message)

    def publish_sites(self):
        """Release B published as RELEASE, and B with a crashing program: {"b": site, "crash": site}."""
        tool = wine_tool(self.root, self.args.build_dir, self.args.tool)
        b = self.table.b
        sites = {}
        for name, release in (("b", b), ("crash", dict(b, **{"program.exe": self.table.program("access_violation")}))):
            files = os.path.join(self.root, "release-" + name)
            install(files, release)
            sites[name] = os.path.join(self.root, "site-" + name)
            code, out = publish(files, sites[name], f"http://127.0.0.1:{UPDATE_PORT}", tool, "--id", RELEASE)
            if not self.check(code == 0, f"publish.sh failed for {name}:\n{out}"):
                return None
        return sites

    def row(self, name, row, sites):
        failed_before = len(self.failures)
        site = os.path.join(self.root, "site-" + name)
        shutil.copytree(sites[row.site], site, symlinks=True)
        if row.fault:
            break_site(site, row.fault)
        folder = self.table.make_folder(name)
        with NginxSite(os.path.join(self.root, "nginx-" + name), site, port=UPDATE_PORT,
                       limit_rate=row.limit_rate) as nginx:
            for i, run in enumerate(row.runs, 1):
                logged, reported = len(nginx.access_log()), len(nginx.report_log())
                service = DownloadBegun(folder) if run.cancel else None
                boxes = self.table.run(folder, service, f"{name}-{i}.log", "/files/" if run.cancel else None)
                what = f"{name} run {i}"
                self.check(boxes == run.boxes, f"{what}: boxes {boxes}, expected {run.boxes}")
                release = self.table.a if run.release == "a" else self.table.b
                self.check(self.table.state(folder, release, aside_too=run.aside),
                           f"{what}: the folder does not hold release {run.release.upper()} whole")
                if run.starts is not None:
                    started = self.table.wait_starts(folder, run.starts)
                    self.check(started == run.starts, f"{what}: {started} program starts, expected {run.starts}")
                self.verify_reports(what, nginx, logged, reported, run)
        if len(self.failures) == failed_before:
            reports = ", then ".join(" and ".join(r[0] for r in run.reports) for run in row.runs)
            print(f"{name}: the site logged {reports}; boxes and folder as expected", flush=True)

    def verify_reports(self, what, nginx, logged, reported, run):
        """The run's reports: answered 204, one valid line each in the report log, the run's query's machine."""
        deadline = time.monotonic() + 5
        # nginx writes a request's log lines once its answer has gone: the updater may have ended a moment before.
        while len(nginx.report_log()) < reported + len(run.reports) and time.monotonic() < deadline:
            time.sleep(0.05)
        time.sleep(0.2)  # a report too many shows up too
        requests = nginx.access_log()[logged:]
        answers = [r["status"] for r in requests if r["request"].startswith("POST /update/report ")]
        self.check(answers == [204] * len(run.reports), f"{what}: the reports were answered {answers}")
        machines = {r["machine"] for r in requests if r["request"].startswith("POST /update/ ")}
        lines = nginx.report_log()[reported:]
        if not self.check(len(lines) == len(run.reports), f"{what}: {len(lines)} report lines, expected "
                                                          f"{len(run.reports)}: {lines}"):
            return
        for line, (outcome, files, failed) in zip(lines, run.reports):
            try:
                report = json.loads(line)
            except ValueError:
                self.check(False, f"{what}: a report line that is not JSON: {line!r}")
                continue
            self.check(set(report) == REPORT_FIELDS, f"{what}: the report line's fields {sorted(report)}")
            got = (report.get("release"), report.get("serial"), report.get("outcome"), report.get("files"),
                   report.get("failed"), report.get("patched"), report.get("updater"))
            wanted = (RELEASE, "", outcome, files, failed, 0, "1.0.0.0")
            self.check(got == wanted, f"{what}: the report {got}, expected {wanted}")
            self.check(len(machines) == 1 and report.get("machine") in machines and
                       re.fullmatch(r"[0-9a-f]{16}", report.get("machine", "")),
                       f"{what}: the report's machine {report.get('machine')!r}, the query's {machines}")
            # A run that fetched files received more than a query's answer (the manifest is under 2 KiB).
            least = 4096 if run.fetched else 1
            self.check(isinstance(report.get("bytes"), int) and report["bytes"] >= least,
                       f"{what}: the report's bytes {report.get('bytes')!r}, expected at least {least}")
            self.check(isinstance(report.get("ms"), int) and report["ms"] > 0, f"{what}: the report's ms "
                                                                               f"{report.get('ms')!r}")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--updater", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--rows", nargs="*", default=[], choices=list(ROWS))
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)
    args.updater = os.path.abspath(args.updater)
    args.source_dir = SOURCE_DIR
    display = harness.Display()
    try:
        outcomes = Outcomes(args)
        sites = outcomes.publish_sites()
        for name, row in ROWS.items():
            if sites and (not args.rows or name in args.rows):
                outcomes.row(name, row, sites)
    finally:
        display.close()
    for failure in outcomes.failures:
        print("FAIL:", failure)
    if outcomes.failures:
        print(f"kept: {outcomes.root}")
        return 1
    shutil.rmtree(outcomes.root, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
