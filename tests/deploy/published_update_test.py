#!/usr/bin/python3
"""A release published with deploy/publish.sh and served by Debian's nginx (deploy/nginx), applied by the real
updater.exe under Wine: every file of the installed folder afterwards holds exactly the release's bytes.

Then a second release is staged to a share of the machines chosen by the "mac" the updater sends (deploy/nginx's
JavaScript module): with this machine just outside the share the updater finds nothing to do; widened by one step so
that it is just inside, the updater installs the staged files; after a halt it puts the current ones back.

The release has a few hundred real PE files (made from a version-resource fixture, each with its own file version
and contents) in the top folder and two subfolders, names with blanks, "&", "'" and Chinese text among them. Of
the installed folder's files a third are at older versions, a third missing and a third current. Before the
updater runs, the manifest tool's --check predicts what it will download; the downloads that nginx logs must be
exactly those, in that order.

    published_update_test.py --build-dir BUILD --updater UPDATER.exe --tool vornik-manifest.exe
                             --driver uidriver.exe --fixtures PE_FIXTURE_DIR [--files N] [--fresh] [--keep]

Prints the time publishing took and the time the updater took. The run's folder is kept when it fails.
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import struct
import subprocess
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import harness  # noqa: E402
from harness import windows_path  # noqa: E402
from nginx_site import NginxSite, publish, publish_step, wine_tool  # noqa: E402

UPDATE_PORT = 18080  # the windows build's UPDATE_URL: http://127.0.0.1:18080/update/
FIXED_FILE_INFO = struct.pack("<I", 0xFEEF04BD)
UP_TO_DATE = "您使用的版本是最新的，无需升级。"
STAGED_FILES = 12  # files of the release that the staged one changes


def rollout_bucket(release, mac):
    """The machine's place among 10,000 for a staged release, as deploy/nginx/vornik-rollout.js computes it."""
    return int.from_bytes(hashlib.sha256(f"{release}\n{mac}".encode()).digest()[:4], "big") % 10000


def versioned_pe(template, version, seed, size):
    """A copy of the PE file `template` whose fixed file version is `version` (four numbers), followed by `size`
    bytes of its own: half repeated text, half random, so that some of it compresses."""
    at = template.index(FIXED_FILE_INFO)
    major, minor, release, build = version
    patched = bytearray(template)
    patched[at + 8:at + 16] = struct.pack("<II", major << 16 | minor, release << 16 | build)
    rng = random.Random(seed)
    text = (f"file {seed} " * (size // 20 + 1)).encode()[:size // 2]
    return bytes(patched) + text + rng.randbytes(size - len(text))


def release_plan(count, fresh):
    """[(name with "/", release version, installed state)] for `count` files; state: old, missing or current
    (always missing when `fresh`)."""
    plan = []
    for i in range(count):
        kind = i % 8
        if kind == 0:
            name = f"plugins/plugin{i}.dll"
        elif kind == 1:
            name = f"皮肤/皮肤{i}.dll"
        elif kind == 2:
            name = f"模块 {i}.dll"
        elif kind == 3:
            name = f"a&b'{i}.exe"
        else:
            name = f"lib{i:03}.dll"
        plan.append((name, (2, 0, i, i % 7), "missing" if fresh else ("old", "missing", "current")[i % 3]))
    return plan


class Run:
    def __init__(self, args):
        self.args = args
        self.root = os.path.join(args.build_dir, "tests", "deploy", "published_update")
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.root)
        self.release = os.path.join(self.root, "release")
        self.folder = os.path.join(self.root, "updater")
        self.site = os.path.join(self.root, "site")
        self.failures = []

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition

    def make_files(self):
        with open(os.path.join(self.args.fixtures, "version_1_0_2_15.dll"), "rb") as f:
            template = f.read()
        os.makedirs(self.folder)
        shutil.copy(self.args.updater, os.path.join(self.folder, "updater.exe"))
        # The updater creates no folders: the installation has its subfolders, even where every file is missing.
        for sub in ("plugins", "皮肤"):
            os.makedirs(os.path.join(self.folder, sub))
        self.expected = {"updater.exe": open(self.args.updater, "rb").read()}
        total = 0
        for i, (name, version, state) in enumerate(release_plan(self.args.files, self.args.fresh)):
            size = 1 << 20 if i % 50 == 49 else 2048 + i * 997 % 61440
            data = versioned_pe(template, version, i, size)
            self.write(self.release, name, data)
            self.expected[name] = data
            total += len(data)
            if state == "old":
                self.write(self.folder, name, versioned_pe(template, (1, 9, i, 0), -i, size // 2))
            elif state == "current":
                self.write(self.folder, name, data)
        # No version resource: installed where it is missing (the tool warns about it).
        readme = "版本说明\n".encode("utf-8") * 50
        self.write(self.release, "readme.txt", readme)
        self.expected["readme.txt"] = readme
        self.release_bytes = total + len(readme)

    @staticmethod
    def write(folder, name, data):
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)

    def predicted_downloads(self, wine):
        """The manifest's URL paths that --check says the updater will fetch, in manifest order."""
        manifest_path = os.path.join(self.site, "current", "manifest.xml")
        code, out = wine.run(os.path.abspath(self.args.tool), ["--check", windows_path(manifest_path),
                                                               "--installed", windows_path(self.folder)], timeout=60)
        out = out.replace("\r\n", "\n")
        self.check(code == 0, f"--check found problems (exit code {code}):\n{out}")
        with open(manifest_path, "rb") as f:
            urls = [entry.get("url") for entry in ET.fromstring(f.read())[1]]
        queued = [int(m.group(1)) for m in re.finditer(r"^entry (\d+): queued ", out, re.M)]
        result = re.search(r"^result: the updater downloads (\d+) files?$", out, re.M)
        self.check(result and int(result.group(1)) == len(queued), f"--check result:\n{out}")
        return [re.sub(r"^http://[^/]+", "", urls[i]) for i in queued]

    def run_updater(self, wine, driver):
        process = wine.start_updater(os.path.join(self.folder, "updater.exe"), [], cwd=self.root,
                                     log_path=os.path.join(self.root, "updater.log"))
        started = time.monotonic()
        boxes = []
        try:
            deadline = started + 90
            while process.poll() is None and time.monotonic() < deadline:
                box = driver.wait_box(500)
                if box:
                    boxes.append(box)
                    driver.press_ok(box)
            self.check(process.poll() == 0, f"the updater did not end with code 0 ({process.poll()})")
        finally:
            harness.stop(process)
        return time.monotonic() - started, boxes

    def verify(self, predicted, requests, expected):
        """The updater posted one query and downloaded exactly `predicted`, in order; the folder holds `expected`."""
        queries = [(r["request"], r["status"]) for r in requests if r["request"].startswith("POST /update/ ")]
        self.check(queries == [("POST /update/ HTTP/1.1", 200)], f"the query: {queries}")
        gets = [(r["request"].split(" ")[1], r["status"]) for r in requests if r["request"].startswith("GET ")]
        wanted = [(path, 200) for path in predicted]
        if not self.check(gets == wanted, f"{len(gets)} downloads where {len(wanted)} were predicted"):
            first = next((i for i, (a, b) in enumerate(zip(gets, wanted)) if a != b), min(len(gets), len(wanted)))
            self.failures.append(f"  first difference at {first}: got {gets[first:first + 3]}, "
                                 f"predicted {wanted[first:first + 3]}")
        after = harness.snapshot(self.folder)
        missing = sorted(set(expected) - set(after))
        unexpected = sorted(set(after) - set(expected))
        self.check(not missing and not unexpected,
                   f"{len(missing)} files missing {missing[:5]}, {len(unexpected)} unexpected {unexpected[:5]}")
        differing = sorted(name for name in set(after) & set(expected) if after[name] != expected[name])
        self.check(not differing, f"{len(differing)} files differ from the release: {differing[:5]}")

    def make_staged_release(self):
        """Release 2.0: release 1.0 with STAGED_FILES files at new versions, spread over the folders."""
        with open(os.path.join(self.args.fixtures, "version_1_0_2_15.dll"), "rb") as f:
            template = f.read()
        self.staged_release = os.path.join(self.root, "release-2.0")
        shutil.copytree(self.release, self.staged_release)
        self.staged_expected = dict(self.expected)
        names = [name for name, _, _ in release_plan(self.args.files, self.args.fresh)]
        self.changed = names[1::len(names) // STAGED_FILES][:STAGED_FILES]
        for i, name in enumerate(self.changed):
            data = versioned_pe(template, (3, 0, i, 1), 1000 + i, 4096)
            self.write(self.staged_release, name, data)
            self.staged_expected[name] = data

    def downloads_of(self, release_id):
        """The URL paths of the changed files in the release's manifest, in manifest order."""
        with open(os.path.join(self.site, "releases", release_id, "manifest.xml"), "rb") as f:
            entries = ET.fromstring(f.read())[1]
        changed = {name.replace("/", "\\") for name in self.changed}
        return [re.sub(r"^http://[^/]+", "", e.get("url")) for e in entries if e.get("file") in changed]

    def rollout(self, wine, driver, nginx, tool):
        """Stages 2.0 just outside and then just inside this machine's share, then halts it; the updater runs
        after each step."""
        macs = nginx.query_macs()
        mac = macs[0] if macs else ""
        if not mac:
            print("the updater sends no \"mac\" on this machine (no network adapter): its stage cannot be shown")
            return
        self.make_staged_release()
        bucket = rollout_bucket("2.0", mac)
        print(f"this machine ({mac}) has the place {bucket} of 10,000 for release 2.0")
        steps = (
            # The Windows build of the tool makes no patches.
            ("outside", ["--no-patches", "--stage", "2.0", "--percent", f"{bucket / 100:.2f}", self.staged_release,
                         self.site, nginx.url], "1.0", None, self.expected),
            ("inside", ["--percent", f"{(bucket + 1) / 100:.2f}", self.site], "2.0", self.downloads_of,
             self.staged_expected),
            ("halted", ["--halt", self.site], "1.0", self.downloads_of, self.expected),
        )
        for name, args, offered, downloads, expected in steps:
            code, out = publish_step(tool, *args)
            if not self.check(code == 0, f"{name}: publish.sh failed:\n{out}"):
                return
            logged, asked, reported = len(nginx.access_log()), len(nginx.query_macs()), len(nginx.report_log())
            _, boxes = self.run_updater(wine, driver)
            requests = nginx.access_log()[logged:]
            query = next((r for r in requests if r["request"].startswith("POST /update/ ")), {})
            sent = nginx.query_macs()[asked:asked + 1]
            self.check((query.get("release"), sent) == (offered, [mac]),
                       f"{name}: {sent} was offered {query.get('release')}, not {offered}")
            predicted = downloads(offered) if downloads else []
            self.check([box.text for box in boxes] == ([] if predicted else [UP_TO_DATE]), f"{name}: boxes {boxes}")
            self.verify(predicted, requests, expected)
            # The run's report, as the site's report log took it.
            reports = [json.loads(line) for line in nginx.report_log()[reported:]]
            outcome = "installed" if predicted else "uptodate"
            self.check([(r.get("release"), r.get("outcome")) for r in reports] == [(offered, outcome)],
                       f"{name}: the site's reports {reports}, not one of {offered} {outcome}")
            print(f"{name}: {' '.join(args[:-3 if '--stage' in args else -1])}: offered {offered}, "
                  f"{len(predicted)} downloads")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--updater", required=True)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--files", type=int, default=240, help="versioned files in the release (one more without)")
    parser.add_argument("--fresh", action="store_true", help="an installation without any of the files")
    parser.add_argument("--keep", action="store_true", help="keep the run's folder even when it passes")
    args = parser.parse_args()
    args.build_dir = os.path.abspath(args.build_dir)

    run = Run(args)
    run.make_files()
    display = harness.Display()
    try:
        wine = harness.Wine(args.build_dir, SOURCE_DIR)
        driver = harness.Driver(wine, os.path.abspath(args.driver))
        with NginxSite(os.path.join(run.root, "nginx"), run.site, port=UPDATE_PORT) as nginx:
            tool = wine_tool(run.root, args.build_dir, args.tool)
            started = time.monotonic()
            code, out = publish(run.release, run.site, nginx.url, tool, "--id", "1.0")
            published = time.monotonic() - started
            if not run.check(code == 0, f"publish.sh failed:\n{out}"):
                return report(run, args)
            predicted = run.predicted_downloads(wine)
            updated, boxes = run.run_updater(wine, driver)
            run.check(not boxes, f"message boxes: {boxes}")
            run.verify(predicted, nginx.access_log(), run.expected)
            files = len(run.expected) - 1
            print(f"published {files} files ({run.release_bytes / 1e6:.1f} MB) in {published:.1f} s; "
                  f"--check predicted {len(predicted)} downloads; the updater ran {updated:.1f} s")
            if not run.failures:
                run.rollout(wine, driver, nginx, tool)
    finally:
        display.close()
    return report(run, args)


def report(run, args):
    for failure in run.failures:
        print("FAIL: " + failure)
    if run.failures or args.keep:
        print(f"kept: {run.root}")
    else:
        shutil.rmtree(run.root, ignore_errors=True)
    return 1 if run.failures else 0


if __name__ == "__main__":
    sys.exit(main())
