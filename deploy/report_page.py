"""The publisher's page of rollout-report.py --html: what the site offers, each release's machines by the outcome
of their runs, the staged release against the guard's threshold, the guard's halts and the rollout chart. One
static file with nothing to fetch; it holds counts only, never a machine id."""

import datetime
import json
import os
from html import escape

import run_reports

STYLE = """
body { font-family: sans-serif; margin: 24px; color: #222; }
table { border-collapse: collapse; margin: 12px 0 24px; }
th, td { border: 1px solid #ccc; padding: 4px 10px; }
td.n { text-align: right; font-variant-numeric: tabular-nums; white-space: nowrap; }
.over { color: #b00; font-weight: bold; }
.halt { background: #fde8e8; border: 1px solid #b00; padding: 8px 12px; }
"""


def site_state(site):
    """The rollout state publish.sh wrote, and the guard's halts from the site's history, newest last."""
    with open(os.path.join(site, "rollout.json"), encoding="utf-8") as f:
        state = json.load(f)
    halts = []
    history = os.path.join(site, ".history")
    if os.path.exists(history):
        with open(history, encoding="utf-8") as f:
            for line in f:
                if line.startswith("# guard "):
                    _, _, generation, rest = line.rstrip("\n").split(" ", 3)
                    release, _, reason = rest.partition(": ")
                    halts.append((generation, release, reason))
    return state, halts


def number(value):
    return f"{value:,}"


def outcome_table(releases, state, guard_min, guard_share):
    head = "".join(f"<th>{o}</th>" for o in run_reports.OUTCOMES)
    rows = [f"<tr><th>release</th><th>offered as</th><th>machines</th>{head}<th>bad share</th></tr>"]
    for name in sorted(releases, key=lambda r: (r != state.get("staged"), r != state.get("current"), r)):
        stats = releases[name]
        verdict = run_reports.Verdict(stats, guard_min, guard_share)
        side = {state.get("current"): "current", state.get("staged"): "staged"}.get(name, "")
        cells = "".join(f'<td class="n" data-field="{o}">{number(n)}</td>' for o, n in stats.by_outcome().items())
        over = ' class="n over"' if verdict.over else ' class="n"'
        rows.append(f'<tr data-release="{escape(name)}"><td>{escape(name or "(none)")}</td><td>{side}</td>'
                    f'<td class="n" data-field="machines">{number(verdict.machines)}</td>{cells}'
                    f'<td{over} data-field="bad-share">{verdict.share:.1f} %</td></tr>')
    return "<table id=\"outcomes\">" + "".join(rows) + "</table>"


def render(state, halts, releases, stage_releases, chart_svg, guard_min, guard_share):
    """The page as text. `releases`: {release: Release} of every report; `stage_releases`: those since the stage
    began (the guard's view)."""
    made = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    current, staged = state.get("current", ""), state.get("staged", "")
    out = ["<!DOCTYPE html>", '<html lang="en"><head><meta charset="utf-8"><title>Update rollout</title>',
           f"<style>{STYLE}</style></head><body>", "<h1>Update rollout</h1>",
           f'<p>Made {escape(made)}. Current release: <b id="current">{escape(current or "none")}</b>.']
    if staged:
        out.append(f' Staged: <b id="staged">{escape(staged)}</b> to <b id="percent">{state.get("percent", 0)}</b> % '
                   f'of the machines since {escape(state.get("staged_since") or "an unknown time")}.</p>')
        verdict = run_reports.Verdict(stage_releases.get(staged, run_reports.Release()), guard_min, guard_share)
        out.append(f'<p id="guard" class="{"over" if verdict.over else ""}">The stage so far: '
                   f'<span data-field="bad">{verdict.bad}</span> of <span data-field="machines">{verdict.machines}'
                   f'</span> machines failed or took it back: '
                   f'<span data-field="bad-share">{verdict.share:.1f} %</span> against the guard\'s '
                   f'<span data-field="guard-share">{guard_share:g} %</span> (of at least {guard_min} machines).</p>')
    else:
        out.append(" No stage runs.</p>")
    if halts:
        generation, release, reason = halts[-1]
        in_force = not staged and state.get("step") == f"guard-halt {release}"
        out.append(f'<p id="guard-halt" class="halt">The guard halted <b>{escape(release)}</b> at switch '
                   f'{escape(generation)}{" (in force)" if in_force else ""}: {escape(reason)}.</p>')
    out.append("<h2>Machines by the outcome of their runs</h2>")
    out.append("<p>Machines that reported each outcome, by the id the site gives a machine for a day (one that "
               "reported on two days counts on each); a machine that reported several outcomes counts under each. The "
               "bad share is of the machines that failed or took the release back.</p>")
    out.append(outcome_table(releases, state, guard_min, guard_share))
    if chart_svg:
        out.append("<h2>Machines offered each release, and its files fetched</h2>")
        out.append(chart_svg)
    out.append("</body></html>")
    return "\n".join(out) + "\n"


def write(path, site, report_logs, chart_svg, guard_min, guard_share):
    state, halts = site_state(site)
    releases, _ = run_reports.read(report_logs)
    stage_releases = {}
    if state.get("staged"):
        since = state.get("staged_since")
        stage_releases, _ = run_reports.read(report_logs, state["staged"],
                                             run_reports.parse_time(since) if since else None)
    with open(path, "w", encoding="utf-8") as f:
        f.write(render(state, halts, releases, stage_releases, chart_svg, guard_min, guard_share))
