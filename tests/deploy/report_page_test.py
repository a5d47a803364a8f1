#!/usr/bin/python3
"""The publisher's page (deploy/rollout-report.py --html) of a simulated week, opened in Debian's headless Chromium:
the numbers it shows, read back from the page Chromium built, against counts made here from the report log.

    report_page_test.py [--screenshot OUT.png]   (--screenshot draws the README's picture of the week and exits)
"""

import argparse
import collections
import datetime
import json
import os
import random
import subprocess
import sys
import tempfile
import unittest
from html.parser import HTMLParser

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from report_client import report_line  # noqa: E402
from rollout_report_test import fetch, query, write_log  # noqa: E402

REPORT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "deploy", "rollout-report.py")
CHROMIUM = ["chromium", "--headless", "--no-sandbox", "--disable-gpu", "--disable-background-networking",
            "--disable-component-update", "--disable-sync", "--no-first-run"]
OUTCOMES = ("uptodate", "installed", "failed", "cancelled", "takenback", "refused")

# (day, release offered to the stage or None, its share): 2.0 staged and promoted, 2.1 staged and halted by the guard
# on its first day, 2.2 staged on the last.
WEEK = (("2026-03-02", None, 0), ("2026-03-03", "2.0", 5), ("2026-03-04", "2.0", 25), ("2026-03-05", "2.0", 60),
        ("2026-03-06", "2.0", 100), ("2026-03-07", "2.1", 5), ("2026-03-08", "2.2", 5))


def simulated_week(folder, machines=2000):
    """The access log, the report log and the site's state of the week; returns their paths."""
    rng = random.Random(5)
    macs = ["-".join(f"{b:02X}" for b in rng.randbytes(6)) for _ in range(machines)]
    installed = dict.fromkeys(macs, "1.0")
    current = "1.0"
    access, reports = [], []
    for day, staged, share in WEEK:
        when = datetime.datetime.fromisoformat(f"{day}T10:00:00+00:00")
        if share == 100:
            current, staged = staged, None
        for i, mac in enumerate(macs):
            if rng.random() < 0.3:
                continue  # not every machine starts its program every day
            offered = staged if staged and i % 100 < share else current
            access.append(query(day, mac, offered, "staged" if offered == staged else "current"))
            if installed[mac] == offered:
                reports.append(report_line(mac, offered, "uptodate", when))
                continue
            access.extend(fetch(day, f"/releases/{offered}/files/lib{n}.dll", 50000) for n in range(3))
            if offered == "2.1" and rng.random() < 0.3:  # crashes at start: taken back
                reports += [report_line(mac, offered, "installed", when), report_line(mac, offered, "takenback", when)]
            elif rng.random() < 0.005:
                reports.append(report_line(mac, offered, "failed", when))
            else:
                reports.append(report_line(mac, offered, rng.choice(("installed",) * 30 + ("cancelled",)), when))
                installed[mac] = offered
    site = os.path.join(folder, "site")
    os.makedirs(site)
    # The state as publish.sh writes it.
    with open(os.path.join(site, "rollout.json"), "w") as f:
        json.dump({"generation": 9, "offer": "offers/9", "current": "2.0", "staged": "2.2", "percent": 5,
                   "signed": False, "expires": "", "step": "stage 2.2", "current_since": "2026-03-06T09:00:00Z",
                   "staged_since": "2026-03-08T09:00:00Z"}, f, indent=2)
    took_back = {line for line in reports if '"release":"2.1"' in line and '"takenback"' in line}
    offered_21 = sum(1 for line in reports if '"release":"2.1"' in line) - len(took_back)
    with open(os.path.join(site, ".history"), "w") as f:
        share = 100 * len(took_back) / offered_21
        f.write(f"1 1.0 \n2 1.0 2.0\n3 1.0 2.0\n4 1.0 2.0\n5 2.0 \n6 2.0 2.1\n7 2.0 \n# guard 7 2.1: {len(took_back)} "
                f"of {offered_21} machines failed or took it back ({share:.1f} %; the guard halts above 2 % of at "
                "least 20 machines)\n8 2.0 2.2\n")
    report_log = os.path.join(folder, "reports.log")
    with open(report_log, "w") as f:
        f.writelines(reports)
    return write_log(folder, "access.log", access), report_log, site


def make_page(folder):
    access_log, report_log, site = simulated_week(folder)
    page = os.path.join(folder, "page.html")
    result = subprocess.run([sys.executable, REPORT, "--html", page, "--site", site, "--reports", report_log,
                             access_log], capture_output=True, text=True)
    assert result.returncode == 0, result.stderr
    return page, report_log


def chromium(folder, *args):
    profile = tempfile.mkdtemp(prefix="profile-", dir=folder)
    return subprocess.run([*CHROMIUM, f"--user-data-dir={profile}", *args], capture_output=True, text=True,
                          timeout=120)


class Cells(HTMLParser):
    """The numbers shown: {(release or the element's id, field): text}."""

    def __init__(self):
        super().__init__()
        self.cells, self.where, self.field, self.text = {}, [], None, ""

    def handle_starttag(self, tag, attrs):
        attrs = dict(attrs)
        if tag == "tr" and "data-release" in attrs:
            self.where.append(attrs["data-release"])
        elif tag == "p" and attrs.get("id"):
            self.where.append(attrs["id"])
        if "data-field" in attrs:
            self.field, self.text = attrs["data-field"], ""

    def handle_endtag(self, tag):
        if self.field and tag in ("td", "span"):
            self.cells[self.where[-1], self.field] = self.text.strip()
            self.field = None

    def handle_data(self, data):
        if self.field:
            self.text += data


class Page(unittest.TestCase):
    def test_the_numbers_chromium_shows_are_the_report_logs(self):
        with tempfile.TemporaryDirectory() as folder:
            page, report_log = make_page(folder)
            result = chromium(folder, "--dump-dom", "file://" + page)
            self.assertEqual(result.returncode, 0, result.stderr)
            shown = Cells()
            shown.feed(result.stdout)
            with open(report_log) as f:
                lines = [json.loads(line) for line in f]
        machines = collections.defaultdict(set)
        by_outcome = collections.defaultdict(set)
        bad = collections.defaultdict(set)
        for line in lines:
            machines[line["release"]].add(line["machine"])
            by_outcome[line["release"], line["outcome"]].add(line["machine"])
            if line["outcome"] in ("failed", "takenback"):
                bad[line["release"]].add(line["machine"])
        self.assertEqual(sorted({release for release, _ in shown.cells if release[0].isdigit()}), sorted(machines))
        for release in machines:
            with self.subTest(release=release):
                self.assertEqual(int(shown.cells[release, "machines"].replace(",", "")), len(machines[release]))
                for outcome in OUTCOMES:
                    self.assertEqual(int(shown.cells[release, outcome].replace(",", "")),
                                     len(by_outcome[release, outcome]), outcome)
                self.assertEqual(shown.cells[release, "bad-share"],
                                 f"{100 * len(bad[release]) / len(machines[release]):.1f} %")
        # The stage so far: 2.2's reports since its stage began, against the guard's threshold.
        self.assertEqual(int(shown.cells["guard", "machines"]), len(machines["2.2"]))
        self.assertEqual(int(shown.cells["guard", "bad"]), len(bad["2.2"]))
        self.assertEqual(shown.cells["guard", "guard-share"], "2 %")
        self.assertGreater(len(bad["2.1"]) / len(machines["2.1"]), 0.2)
        self.assertIn("The guard halted", result.stdout)
        # Counts only: not one machine id of the log is on the page.
        self.assertFalse({line["machine"] for line in lines} & set(result.stdout.split('"')))
        self.assertNotIn(lines[0]["machine"], result.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--screenshot")
    args, rest = parser.parse_known_args()
    if args.screenshot:
        with tempfile.TemporaryDirectory() as folder:
            page, _ = make_page(folder)
            result = chromium(folder, "--hide-scrollbars", "--window-size=1000,1120",
                              f"--screenshot={os.path.abspath(args.screenshot)}", "file://" + page)
        print(result.stderr[-2000:], end="", file=sys.stderr)
        return result.returncode
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    sys.exit(main())
