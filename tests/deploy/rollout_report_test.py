#!/usr/bin/python3
"""deploy/rollout-report.py on small access logs of the vornik_update format: machines and files per day and
release, what it skips, and the chart.

    rollout_report_test.py [--chart OUT.svg]   (--chart draws the simulated week of the README and exits)
"""

import argparse
import gzip
import hashlib
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy", "rollout-report.py")


def machine_id(mac):
    """A stand-in for the site's keyed id of a MAC text (16 hexadecimal digits); "" stays ""."""
    return hashlib.sha256(mac.encode()).hexdigest()[:16] if mac else ""


def query(day, mac, release, side="current", status=200, machine=None):
    return {"time": f"{day}T10:00:00+00:00", "request": "POST /update/ HTTP/1.1", "status": status, "bytes": 900,
            "release": release, "side": side, "machine": machine_id(mac) if machine is None else machine}


def fetch(day, path, size=1000, status=200):
    return {"time": f"{day}T10:00:01+00:00", "request": f"GET {path} HTTP/1.1", "status": status, "bytes": size,
            "release": "", "side": "", "machine": ""}


def simulated_week(machines=2000):
    """Log entries of a week: 1.0 current; 2.0 staged at 5 %, widened to 25 and 60 %, then promoted."""
    rng = random.Random(3)
    macs = ["-".join(f"{b:02X}" for b in rng.randbytes(6)) for _ in range(machines)]
    installed = {mac: "1.0" for mac in macs}
    shares = (0, 5, 5, 25, 60, 100, 100)
    entries = []
    for day, share in enumerate(shares):
        date = f"2026-03-{day + 2:02}"
        for i, mac in enumerate(macs):
            if rng.random() < 0.3:
                continue  # not every machine starts its program every day
            offered = "2.0" if i < machines * share / 100 else "1.0"
            entries.append(query(date, mac, offered, "staged" if offered == "2.0" and share < 100 else "current"))
            if installed[mac] != offered:
                installed[mac] = offered
                entries += [fetch(date, f"/releases/{offered}/files/lib{n}.dll", 50000) for n in range(3)]
    return entries


def write_log(folder, name, entries, extra_lines=(), compress=False):
    path = os.path.join(folder, name)
    text = "".join(json.dumps(e) + "\n" for e in entries) + "".join(extra_lines)
    with (gzip.open if compress else open)(path, "wt", encoding="utf-8") as f:
        f.write(text)
    return path


def report(*args):
    return subprocess.run([sys.executable, REPORT, *args], capture_output=True, text=True)


class Report(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="rollout-report-")
        self.addCleanup(self.dir.cleanup)

    def rows(self, output):
        return [line.split() for line in output.splitlines()[1:]]

    def test_machines_and_files_by_day_and_release(self):
        day1, day2 = "2026-03-02", "2026-03-03"
        today = [
            query(day1, "00-1A-2B-3C-4D-5E", "1.0"),
            query(day1, "00-1A-2B-3C-4D-5E", "1.0"),  # the same machine again: counted once
            query(day1, "", "1.0"),  # no machine identifier: counted apart
            query(day1, "", "1.0", machine="A" * 16000),  # not an id the site makes: no machine either
            query(day1, "", "1.0", machine="X"),
            query(day1, "AA-BB-CC-DD-EE-01", "2.0", "staged"),
            query(day1, "AA-BB-CC-DD-EE-02", "2.0", "staged", status=413),  # not answered: not counted
            fetch(day1, "/releases/2.0/files/core.dll", 2_500_000),
            fetch(day1, "/releases/2.0/files/%E7%9A%AE%E8%82%A4/a.dll", 500_000, status=206),
            fetch(day1, "/releases/2.0/files/gone.dll", status=404),
            fetch(day1, "/releases/2.0/manifest.xml"),
            fetch(day1, "/update/"),
        ]
        later = [query(day2, "AA-BB-CC-DD-EE-01", "2.0", "current"),
                 # A line from before the keyed id: its MAC text counts; any other "mac" does not.
                 {**query(day2, "", "2.0"), "machine": None, "mac": "AA-BB-CC-DD-EE-09"},
                 {**query(day2, "", "2.0"), "machine": None, "mac": "not a mac"}]
        # Logs in any order, rotated ones compressed, with lines of nginx's default format among them.
        paths = [write_log(self.dir.name, "access.log", later, ['127.0.0.1 - - [02/Mar/2026] "GET / HTTP/1.1"\n']),
                 write_log(self.dir.name, "access.log.1.gz", today, compress=True)]
        chart = os.path.join(self.dir.name, "chart.svg")
        result = report("--svg", chart, *paths)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.rows(result.stdout), [
            [day1, "1.0", "current", "1", "3", "0", "0.0"],
            [day1, "2.0", "staged", "1", "0", "2", "3.0"],
            [day2, "2.0", "current", "2", "1", "0", "0.0"],
        ])
        self.assertIn("skipped 1 lines of another format", result.stderr)
        svg = ET.parse(chart).getroot()
        ns = "{http://www.w3.org/2000/svg}"
        self.assertEqual(len(svg.findall(f"{ns}polyline")), 4)  # two releases, two panels
        self.assertEqual([t.text for t in svg.findall(f"{ns}text") if t.text in ("1.0", "2.0")], ["1.0", "2.0"])

    def test_a_week_of_a_staged_rollout(self):
        result = report(write_log(self.dir.name, "access.log", simulated_week()))
        self.assertEqual(result.returncode, 0, result.stderr)
        rows = {(row[0], row[1]): row for row in self.rows(result.stdout)}
        machines = {key: int(row[3].replace(",", "")) for key, row in rows.items()}
        # At 5 % about 70 of 2000 machines query a day; at 100 % none is offered 1.0 any more.
        self.assertTrue(50 <= machines["2026-03-03", "2.0"] <= 90, machines)
        self.assertNotIn(("2026-03-07", "1.0"), machines)
        self.assertEqual(rows["2026-03-07", "2.0"][2], "current")
        self.assertEqual(rows["2026-03-05", "2.0"][2], "staged")

    def test_logs_without_the_site_or_unreadable(self):
        empty = write_log(self.dir.name, "other.log", [], ['127.0.0.1 - - [02/Mar/2026] "GET / HTTP/1.1"\n'])
        for args, message in (([empty], "no query or file download"),
                              ([os.path.join(self.dir.name, "missing.log")], "missing.log")):
            result = report(*args)
            self.assertEqual(result.returncode, 1, args)
            self.assertIn(message, result.stderr)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--chart")
    args, rest = parser.parse_known_args()
    if args.chart:
        with tempfile.TemporaryDirectory() as folder:
            result = report("--svg", args.chart, write_log(folder, "access.log", simulated_week()))
        print(result.stdout, end="")
        return result.returncode
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
