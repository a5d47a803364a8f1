#!/usr/bin/python3
"""Release A installed, release B published after it with deploy/publish.sh by the manifest tool's native build
(which makes patches from the releases the site keeps; its Windows build makes none) and served by Debian's nginx
with deploy/nginx: the real updater under Wine fetches only B's patches of the changed files, nothing whole, and
every file of the installed folder then holds B's bytes. Once on an unsigned site with the ordinary updater, once
on a signed one with an updater that trusts the test key.

    published_patches_test.py --build-dir BUILD --updater UPDATER.exe --signed-updater UPDATER.exe
                              --native-tool vornik-manifest --key KEY.pem --driver uidriver.exe
                              --fixtures PE_FIXTURE_DIR [--keep]

The run's folder is kept when it fails.
"""

import argparse
import os
import random
import re
import shutil
import struct
import sys
import time
import xml.etree.ElementTree as ET

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE_DIR = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(SOURCE_DIR, "tests", "e2e"))
import harness  # noqa: E402
from nginx_site import NginxSite, publish  # noqa: E402

UPDATE_PORT = 18080  # the windows build's UPDATE_URL: http://127.0.0.1:18080/update/
FIXED_FILE_INFO = struct.pack("<I", 0xFEEF04BD)
NAMES = ["client.exe", "core.dll", "skin.dll", "plugins/chat.dll", "plugins/voice.dll"]
CHANGED = ["client.exe", "skin.dll", "plugins/voice.dll"]
SERIAL_FILE = "updater.serial"  # the signed updater's own, beside it


def versioned(template, build, body):
    """The PE file `template` with the file version 2.0.0.`build`, followed by `body`."""
    at = template.index(FIXED_FILE_INFO)
    stamped = bytearray(template)
    stamped[at + 8:at + 16] = struct.pack("<II", 2 << 16, build)
    return bytes(stamped) + body


def releases(template):
    """Releases A and B as {name: bytes}: B changes a few bytes of some of A's files and raises their version. The
    bodies are random, so that gzip leaves a whole file at its size and a patch is clearly smaller."""
    rng = random.Random(20)
    a, b = {}, {}
    for name in NAMES:
        body = bytearray(rng.randbytes(200_000 + rng.randrange(100_000)))
        a[name] = versioned(template, 1, bytes(body))
        if name in CHANGED:
            for at in rng.sample(range(len(body)), 40):
                body[at] ^= 0x5A
            body[1000:1000] = b"inserted by release B"
        b[name] = versioned(template, 2 if name in CHANGED else 1, bytes(body))
    readme = "版本说明\n".encode("utf-8") * 50  # no version resource: installed where missing, never replaced
    a["readme.txt"] = b["readme.txt"] = readme
    return a, b


def write_tree(folder, files):
    for name, data in files.items():
        path = os.path.join(folder, name)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(data)


class Variant:
    def __init__(self, args, root, name, updater, sign_options):
        self.args = args
        self.name = name
        self.root = os.path.join(root, name)
        self.updater = updater
        self.sign_options = sign_options
        self.failures = []

    def check(self, condition, message):
        if not condition:
            self.failures.append(f"{self.name}: {message}")
        return condition

    def run(self, wine, driver, template):
        a, b = releases(template)
        site = os.path.join(self.root, "site")
        folder = os.path.join(self.root, "installed")
        for release_id, files in (("A", a), ("B", b)):
            write_tree(os.path.join(self.root, release_id), files)
        write_tree(folder, a)
        shutil.copy(self.updater, os.path.join(folder, "updater.exe"))
        with NginxSite(os.path.join(self.root, "nginx"), site, port=UPDATE_PORT) as nginx:
            for release_id in ("A", "B"):
                code, out = publish(os.path.join(self.root, release_id), site, nginx.url, self.args.native_tool,
                                    "--id", release_id, *self.sign_options)
                if not self.check(code == 0, f"publish.sh of {release_id} failed:\n{out}"):
                    return
            expected_gets = self.patch_paths(site)
            if not self.check(len(expected_gets) == len(CHANGED), f"B's manifest offers patches {expected_gets}"):
                return
            boxes = self.run_updater(wine, driver, folder)
            self.check(not boxes, f"message boxes: {boxes}")
            gets = [(r["request"].split(" ")[1], r["status"]) for r in nginx.access_log()
                    if r["request"].startswith("GET ")]
            # Rows are fetched side by side, so nginx logs them in the order they end, not the manifest's.
            self.check(sorted(gets) == sorted((path, 200) for path in expected_gets),
                       f"fetched {gets}, where only the patches {expected_gets} were wanted")
        after = harness.snapshot(folder)
        after.pop(SERIAL_FILE, None)
        wanted = dict(b, **{"updater.exe": open(self.updater, "rb").read()})
        differing = sorted(n for n in set(after) | set(wanted) if after.get(n) != wanted.get(n))
        self.check(not differing, f"files that are not release B's: {differing}")
        print(f"{self.name}: {len(gets)} patches fetched, every file is release B's", flush=True)

    def patch_paths(self, site):
        """The URL paths of the patches B's manifest offers, in manifest order (the order the updater fetches)."""
        with open(os.path.join(site, "releases", "B", "manifest.xml"), "rb") as f:
            text = f.read().split(b"<?vornik-signature")[0]
        paths = []
        for entry in ET.fromstring(text)[1]:
            for patch in entry.findall("patch"):
                paths.append(re.sub(r"^http://[^/]+", "", patch.get("url")))
                self.check(paths[-1].startswith("/releases/B/patches/"), f"a patch outside B's folder: {paths[-1]}")
        return paths

    def run_updater(self, wine, driver, folder):
        process = wine.start_updater(os.path.join(folder, "updater.exe"), [], cwd=self.root,
                                     log_path=os.path.join(self.root, "updater.log"))
        boxes = []
        try:
            deadline = time.monotonic() + 60
            while process.poll() is None and time.monotonic() < deadline:
                box = driver.wait_box(500)
                if box:
                    boxes.append(box)
                    driver.press_ok(box)
            self.check(process.poll() == 0, f"the updater did not end with code 0 ({process.poll()})")
        finally:
            harness.stop(process)
        return boxes


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--updater", required=True)
    parser.add_argument("--signed-updater", required=True)
    parser.add_argument("--native-tool", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--driver", required=True)
    parser.add_argument("--fixtures", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the run's folder even when it passes")
    args = parser.parse_args()
    if not os.access(args.native_tool, os.X_OK):
        sys.exit(f"no native manifest tool at {args.native_tool}: build the native preset first (only its build "
                 "makes patches)")
    root = os.path.join(os.path.abspath(args.build_dir), "tests", "deploy", "published_patches")
    shutil.rmtree(root, ignore_errors=True)
    with open(os.path.join(args.fixtures, "version_1_0_2_15.dll"), "rb") as f:
        template = f.read()
    variants = [Variant(args, root, "unsigned", args.updater, []),
                Variant(args, root, "signed", args.signed_updater, ["--sign", os.path.abspath(args.key)])]
    display = harness.Display()
    try:
        wine = harness.Wine(os.path.abspath(args.build_dir), SOURCE_DIR)
        driver = harness.Driver(wine, os.path.abspath(args.driver))
        for variant in variants:
            variant.run(wine, driver, template)
    finally:
        display.close()
    failures = [failure for variant in variants for failure in variant.failures]
    for failure in failures:
        print("FAIL: " + failure)
    if failures or args.keep:
        print(f"kept: {root}")
    else:
        shutil.rmtree(root, ignore_errors=True)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
