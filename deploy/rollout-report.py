#!/usr/bin/python3
"""How a rollout went, from the update site's nginx access log (the vornik_update format of deploy/nginx): per day and
release, the distinct machines that were offered it, and the files of it fetched. Prints a table; --svg draws both as
a chart that a browser opens. --html writes the publisher's page: what the site offers, each release's machines by
the outcome of their runs (from the report log), the stage against the guard's threshold, the guard's halts and the
chart.

    deploy/rollout-report.py [--svg CHART.svg] ACCESS_LOG...
    deploy/rollout-report.py --html PAGE.html --site SITE_ROOT --reports REPORT_LOG [--reports ...] [--guard-min N]
                             [--guard-share P] ACCESS_LOG...

Logs may be gzip-compressed (as logrotate leaves them) and given in any order. A machine is counted by the "machine"
logged for it, a keyed hash of the day and its MAC text (lines from before that field, by a MAC text in "mac");
queries without one, or with something else there, are counted apart. Lines of another format are skipped and
counted.
"""

import argparse
import collections
import gzip
import json
import re
import sys
import urllib.parse
from xml.sax.saxutils import escape

import report_page
import run_reports

FILE_PATH = re.compile(r"^/releases/([^/]+)/files/")
MACHINE_ID = re.compile(r"^[0-9a-f]{16}$")
MAC_TEXT = re.compile(r"^[0-9A-F]{2}(-[0-9A-F]{2}){5}$")


def machine_of(entry):
    """The machine a query counts for, or None: whatever a client sent is no machine unless it has the right form."""
    machine, mac = entry.get("machine"), entry.get("mac")
    if isinstance(machine, str) and MACHINE_ID.match(machine):
        return machine
    if isinstance(mac, str) and MAC_TEXT.match(mac):
        return mac
    return None


class Day:
    def __init__(self):
        self.machines = set()
        self.anonymous = 0
        self.sides = set()
        self.files = 0
        self.bytes = 0


def read(paths):
    """{(day, release): Day} and the number of lines skipped."""
    days = collections.defaultdict(Day)
    skipped = 0
    for path in paths:
        opener = gzip.open if path.endswith(".gz") else open
        with opener(path, "rt", encoding="utf-8", errors="replace") as f:
            for line in f:
                try:
                    entry = json.loads(line)
                    day = entry["time"][:10]
                    method, target = entry["request"].split(" ")[:2]
                    status = int(entry["status"])
                except (ValueError, KeyError, TypeError, AttributeError):
                    skipped += 1
                    continue
                if method == "POST" and entry.get("release") and status == 200:
                    stats = days[day, entry["release"]]
                    stats.sides.add(entry.get("side", ""))
                    machine = machine_of(entry)
                    if machine:
                        stats.machines.add(machine)
                    else:
                        stats.anonymous += 1
                elif method == "GET" and status in (200, 206):
                    match = FILE_PATH.match(urllib.parse.unquote(target))
                    if match:
                        stats = days[day, match.group(1)]
                        stats.files += 1
                        stats.bytes += int(entry.get("bytes", 0))
    return days, skipped


def table(days):
    rows = [("day", "release", "offered as", "machines", "without mac", "files fetched", "MB sent")]
    for (day, release), stats in sorted(days.items()):
        rows.append((day, release, "/".join(sorted(stats.sides)) or "-", f"{len(stats.machines):,}",
                     f"{stats.anonymous:,}", f"{stats.files:,}", f"{stats.bytes / 1e6:.1f}"))
    widths = [max(len(row[i]) for row in rows) for i in range(len(rows[0]))]
    return "\n".join("  ".join(cell.ljust(w) if i < 3 else cell.rjust(w) for i, (cell, w) in
                               enumerate(zip(row, widths))) for row in rows)


COLOURS = ("#1f77b4", "#d62728", "#2ca02c", "#ff7f0e", "#9467bd", "#8c564b", "#e377c2", "#7f7f7f")


def chart(days):
    """Two panels over the same days, one line per release: distinct machines offered it, and files of it fetched."""
    dates = sorted({day for day, _ in days})
    first_day = {}
    for day, release in sorted(days):
        first_day.setdefault(release, day)
    releases = sorted(first_day, key=lambda release: (first_day[release], release))
    width, panel, left, top, gap = 760, 200, 70, 40, 70
    height = top + 2 * panel + gap + 60
    step = (width - left - 150) / max(len(dates) - 1, 1)
    out = [f'<svg xmlns="http://www.w3.org/2000/svg" width="{width}" height="{height}" font-family="sans-serif" '
           'font-size="12">', f'<rect width="{width}" height="{height}" fill="white"/>']
    for index, (title, value) in enumerate((("machines offered the release", lambda s: len(s.machines)),
                                            ("files of the release fetched", lambda s: s.files))):
        y0 = top + index * (panel + gap)
        peak = max([value(s) for s in days.values()] + [1])
        out.append(f'<text x="{left}" y="{y0 - 12}" font-weight="bold">{title}, by day</text>')
        for tick in range(5):
            y = y0 + panel - panel * tick / 4
            out.append(f'<line x1="{left}" y1="{y:.1f}" x2="{width - 150}" y2="{y:.1f}" stroke="#ddd"/>')
            out.append(f'<text x="{left - 6}" y="{y + 4:.1f}" text-anchor="end">{peak * tick / 4:,.0f}</text>')
        for i, day in enumerate(dates):
            x = left + i * step
            out.append(f'<text x="{x:.1f}" y="{y0 + panel + 16}" text-anchor="middle">{day[5:]}</text>')
        for n, release in enumerate(releases):
            colour = COLOURS[n % len(COLOURS)]
            points = [(left + i * step, y0 + panel - panel * value(days[day, release]) / peak)
                      for i, day in enumerate(dates) if (day, release) in days]
            out.append(f'<polyline fill="none" stroke="{colour}" stroke-width="2" points="'
                       + " ".join(f"{x:.1f},{y:.1f}" for x, y in points) + '"/>')
            out.extend(f'<circle cx="{x:.1f}" cy="{y:.1f}" r="3" fill="{colour}"/>' for x, y in points)
            if index == 0:
                out.append(f'<rect x="{width - 135}" y="{top + n * 20}" width="12" height="12" fill="{colour}"/>')
                out.append(f'<text x="{width - 117}" y="{top + n * 20 + 11}">{escape(release)}</text>')
    out.append("</svg>")
    return "\n".join(out) + "\n"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("logs", nargs="+", metavar="ACCESS_LOG")
    parser.add_argument("--svg", help="write the chart here")
    parser.add_argument("--html", help="write the publisher's page here (needs --site and --reports)")
    parser.add_argument("--site", help="the update site's root, for what it offers and the guard's halts")
    parser.add_argument("--reports", action="append", default=[], metavar="REPORT_LOG",
                        help="the run reports' log (repeatable)")
    parser.add_argument("--guard-min", type=int, default=run_reports.DEFAULT_MIN)
    parser.add_argument("--guard-share", type=float, default=run_reports.DEFAULT_SHARE)
    args = parser.parse_args()
    if args.html and not (args.site and args.reports):
        parser.error("--html needs --site and --reports")
    try:
        days, skipped = read(args.logs)
    except OSError as e:
        sys.exit(f"rollout-report: {e}")
    if not days:
        sys.exit("rollout-report: no query or file download of the update site in these logs")
    print(table(days))
    if skipped:
        print(f"skipped {skipped} lines of another format", file=sys.stderr)
    if args.svg:
        with open(args.svg, "w", encoding="utf-8") as f:
            f.write(chart(days))
    if args.html:
        try:
            report_page.write(args.html, args.site, args.reports, chart(days), args.guard_min, args.guard_share)
        except (OSError, ValueError) as e:
            sys.exit(f"rollout-report: {e}")


if __name__ == "__main__":
    main()
