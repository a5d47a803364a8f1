#!/usr/bin/python3
"""The guard against a simulated fleet, through the real site: 10,000 machines, each from its own loopback address,
query nginx, learn the release offered from the manifest, and report their run as the updater does; publish.sh
--guard runs after every simulated minute (as from cron), on the report log nginx wrote.

- a staged release that crashes at start on 30 % of its machines (each sends "installed", then "takenback") is
  halted within the guard's first run after 20 bad reports;
- a staged release whose runs fail at random on 0.5 % of its machines is never halted.

    guard_simulation_test.py --tool PATH/vornik-manifest [--seeds N] [--machines N] [--percent P]

CTest runs one seed of each; --seeds 20 the full table.
"""

import argparse
import concurrent.futures
import os
import random
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nginx_site import NginxSite, publish_step  # noqa: E402
from report_client import Machine, loopback_address, report_body  # noqa: E402

MINUTES = 50


def release_folder(parent, name):
    folder = os.path.join(parent, "rel-" + name)
    os.makedirs(folder)
    for i in range(3):
        with open(os.path.join(folder, f"lib{i}.dll"), "w") as f:
            f.write(f"{name} {i}\n")
    return folder


def step(tool, *args):
    code, out = publish_step(tool, *args)
    if code != 0:
        sys.exit(f"publish.sh {' '.join(args)}: {out}")


def run(port, n, mac, roll, failing_share, crashes):
    """One machine's run: its query, and its report as the updater sends it. Whether it reported a bad outcome."""
    machine = Machine(port, loopback_address(n))
    try:
        release = machine.query(mac)
        bad = release == "2.0" and roll < failing_share
        if bad and crashes:
            assert machine.report(report_body(mac, release, "installed", files=3)) == 204
            outcome = "takenback"
        elif bad:
            outcome = "failed"
        else:
            outcome = "installed" if release == "2.0" else "uptodate"
        assert machine.report(report_body(mac, release, outcome, files=3)) == 204
        return bad
    finally:
        machine.close()


def simulate(args, seed, failing_share, crashes):
    """(guard run that halted or None, guard run after which 20 bad reports had been sent or None, runs, seconds)."""
    rng = random.Random(seed)
    folder = tempfile.mkdtemp(prefix="guard-sim-")
    try:
        site = os.path.join(folder, "site")
        step(args.tool, "--id", "1.0", release_folder(folder, "1.0"), site, "http://h")
        step(args.tool, "--stage", "2.0", "--percent", str(args.percent), release_folder(folder, "2.0"), site,
             "http://h")
        macs = ["-".join(f"{b:02X}" for b in rng.randbytes(6)) for _ in range(args.machines)]
        rolls = [rng.random() for _ in macs]
        start = time.monotonic()
        bad_sent = 0
        twenty_bad_by = None
        with NginxSite(os.path.join(folder, "nginx"), site, workers=2) as nginx, \
                concurrent.futures.ThreadPoolExecutor(8) as pool:
            reports = os.path.join(nginx.work_dir, "reports.log")
            open(reports, "a").close()
            per_minute = -(-len(macs) // MINUTES)
            for minute in range(MINUTES):
                machines = range(minute * per_minute, min((minute + 1) * per_minute, len(macs)))
                bad_sent += sum(pool.map(lambda n: run(nginx.port, n, macs[n], rolls[n], failing_share, crashes),
                                         machines))
                if bad_sent >= 20 and twenty_bad_by is None:
                    twenty_bad_by = minute
                code, out = publish_step(args.tool, "--guard", site, "--reports", reports)
                if code == 1 and "the guard halted 2.0" in out:
                    return minute, twenty_bad_by, minute + 1, time.monotonic() - start
                if code != 0:
                    sys.exit(f"the guard failed: {out}")
        return None, twenty_bad_by, MINUTES, time.monotonic() - start
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--seeds", type=int, default=1)
    parser.add_argument("--machines", type=int, default=10000)
    parser.add_argument("--percent", type=float, default=5)
    args = parser.parse_args()
    failures = 0
    for seed in range(args.seeds):
        halted, twenty, runs, seconds = simulate(args, seed, 0.30, crashes=True)
        ok = halted is not None and (twenty is None or halted <= twenty)
        failures += not ok
        print(f"seed {seed}: crashing on 30 %: halted after guard run {halted} (20 bad reports by run {twenty}); "
              f"{runs} runs in {seconds:.0f} s: {'ok' if ok else 'FAILED'}", flush=True)
        halted, _, runs, seconds = simulate(args, 1000 + seed, 0.005, crashes=False)
        failures += halted is not None
        verdict = "never halted" if halted is None else f"halted after guard run {halted}"
        print(f"seed {seed}: failing on 0.5 %: {verdict} in {runs} runs, {seconds:.0f} s: "
              f"{'ok' if halted is None else 'FAILED'}", flush=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
