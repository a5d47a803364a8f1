#!/usr/bin/python3
"""The updaters' run reports as the site logged them (the vornik_report format of deploy/nginx, docs/reports.md): the
machines of a release by outcome, and the guard's verdict on its share of bad runs. Used by publish.sh --guard and
rollout-report.py --html; as a program it is the guard's reading:

    run_reports.py --release ID [--since TIME] [--guard-min N] [--guard-share P] REPORT_LOG...

prints the release's counts and exits 3 when the guard would halt it, 0 when not, 1 when a log cannot be read.
Logs may be gzip-compressed and given in any order; lines of another form are skipped.
"""

import argparse
import collections
import datetime
import gzip
import json
import math
import re
import sys

OUTCOMES = ("uptodate", "installed", "failed", "cancelled", "takenback", "refused")
# A run that installed nothing because a row failed, and a new program that crashed at its start and was taken back:
# the release did not work on that machine. A cancel, or a refusal of a release taken back before, says nothing new.
BAD = frozenset(("failed", "takenback"))
# What a machine reported is kept as one bit per outcome: a million machines cost a million small numbers.
BIT = {outcome: 1 << n for n, outcome in enumerate(OUTCOMES)}
BAD_BITS = sum(BIT[outcome] for outcome in BAD)

DEFAULT_MIN = 20
DEFAULT_SHARE = 2.0
# How sure the guard must be that the bad share is above the threshold: the one-sided 99.9 % normal quantile. With
# only "at least N machines and a share above P", a release failing on 0.5 % of its machines is halted in about one
# stage of four, by one unlucky failure among the first fifty reports; a release crashing on 30 % is still halted
# within its first dozen bad reports.
CONFIDENCE_Z = 3.09

MACHINE_ID = re.compile(r"^[0-9a-f]{16}$")
# A line exactly as nginx writes it (log_format vornik_report), read four times faster than by the JSON parser; any
# other line (fields relayed in another order, say) goes through the parser.
NGINX_LINE = re.compile(r'\{"time":"([^"\\]*)","machine":"([0-9a-f]{16})","release":"([^"\\]*)","serial":"[0-9]*",'
                        r'"outcome":"([a-z]+)","files":[0-9]+,"failed":[0-9]+,"patched":[0-9]+,"bytes":[0-9]+,'
                        r'"ms":[0-9]+,"updater":"[0-9.]*"\}\n?')


def fields(line):
    """(time, machine, release, outcome) of a report line, or None for a line that is no report."""
    match = NGINX_LINE.fullmatch(line)
    if match:
        return match.groups()
    try:
        entry = json.loads(line)
        values = entry["time"], entry["machine"], entry["release"], entry["outcome"]
    except (ValueError, KeyError, TypeError):
        return None
    if not all(isinstance(value, str) for value in values) or not MACHINE_ID.match(values[1]):
        return None
    return values


class Release:
    def __init__(self):
        self.machines = {}  # machine id -> the BITs of the outcomes it reported

    def by_outcome(self):
        """Machines that reported each outcome (a machine may report several, one per run)."""
        masks = collections.Counter(self.machines.values())
        return {outcome: sum(n for mask, n in masks.items() if mask & BIT[outcome]) for outcome in OUTCOMES}

    def bad_machines(self):
        return sum(1 for mask in self.machines.values() if mask & BAD_BITS)


def parse_time(text):
    """A moment with its offset; ValueError for any other text, a time without an offset included."""
    moment = datetime.datetime.fromisoformat(text)
    if moment.tzinfo is None:
        raise ValueError(f"{text}: a time without its offset")
    return moment


def read(paths, release=None, since=None):
    """{release: Release} of the reports in `paths` (only `release`'s when given, only those from `since`, an aware
    datetime, on), and the number of lines skipped."""
    releases = collections.defaultdict(Release)
    skipped = 0
    # Reports of the same second share their time: each is parsed once.
    last_text, last_time = None, None
    # A cheap test before any parse: the guard reads one release out of a million lines in seconds.
    needle = None if release is None else f'"release":"{release}"'
    for path in paths:
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rt", encoding="utf-8", errors="replace") as f:
            for line in f:
                if needle is not None and needle not in line:
                    continue
                report = fields(line)
                try:
                    when, machine, name, outcome = report
                    bit = BIT[outcome]
                    if since is not None and when != last_text:
                        last_text, last_time = when, parse_time(when)
                except (ValueError, KeyError, TypeError):
                    skipped += 1
                    continue
                if (release is not None and name != release) or (since is not None and last_time < since):
                    continue
                stats = releases[name]
                stats.machines[machine] = stats.machines.get(machine, 0) | bit
    return releases, skipped


def wilson_lower(bad, machines, z=CONFIDENCE_Z):
    """The lower end of the Wilson score interval of the share bad/machines."""
    if machines == 0:
        return 0.0
    p = bad / machines
    centre = p + z * z / (2 * machines)
    margin = z * math.sqrt(p * (1 - p) / machines + z * z / (4 * machines * machines))
    return (centre - margin) / (1 + z * z / machines)


class Verdict:
    def __init__(self, stats, guard_min=DEFAULT_MIN, guard_share=DEFAULT_SHARE):
        self.machines = len(stats.machines)
        self.bad = stats.bad_machines()
        self.share = 100.0 * self.bad / self.machines if self.machines else 0.0
        self.guard_min, self.guard_share = guard_min, guard_share
        self.over = (self.machines >= guard_min and self.share > guard_share
                     and 100.0 * wilson_lower(self.bad, self.machines) > guard_share)

    def text(self):
        return (f"{self.bad} of {self.machines} machines failed or took it back ({self.share:.1f} %; the guard halts "
                f"above {self.guard_share:g} % of at least {self.guard_min} machines)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("logs", nargs="+", metavar="REPORT_LOG")
    parser.add_argument("--release", required=True)
    parser.add_argument("--since", help="only reports from this time on (ISO 8601 with its offset, or Z)")
    parser.add_argument("--guard-min", type=int, default=DEFAULT_MIN)
    parser.add_argument("--guard-share", type=float, default=DEFAULT_SHARE)
    args = parser.parse_args()
    since = parse_time(args.since) if args.since else None
    try:
        releases, _ = read(args.logs, args.release, since)
    except OSError as e:
        print(f"cannot read the report log: {e}", file=sys.stderr)
        return 1
    verdict = Verdict(releases.get(args.release, Release()), args.guard_min, args.guard_share)
    print(verdict.text())
    return 3 if verdict.over else 0


if __name__ == "__main__":
    sys.exit(main())
