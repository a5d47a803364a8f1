#!/usr/bin/python3
"""Patches against whole files under Wine: the real updater installs the new releases of the PE files of
bench/delta.sh over the old ones, from one nginx on loopback, once fetching the whole files (gzip-coded, as deploy/
serves them) and once fetching patches (made by the native vornik-manifest), taking turns RUNS times. Printed: the
bytes each way crossed the line and the time from the query's arrival to the handed-off program's start, best and
median, and the two against each other run by run. From the query on, so that the installed files' hashes, which the
updater makes apart from the check phase on, count whenever they are made.

The files are given version resources (a fixture's, with each release's version) in front of their own bytes, so
that the updater queues them; the bytes that follow are those of the real releases.

    bench/delta.sh   # once: fetches the pairs into build/delta-pairs
    flock /tmp/vornik-18080.lock bench/delta_wine.py [--build-dir build/windows] [--runs 3]
"""

import argparse
import glob
import gzip
import hashlib
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import download_wine  # noqa: E402
from download_wine import PORT, ROOT, Nginx, harness  # noqa: E402
from service import manifest_xml  # noqa: E402

FIXED_FILE_INFO = struct.pack("<I", 0xFEEF04BD)


def versioned(template, version, body):
    at = template.index(FIXED_FILE_INFO)
    stamped = bytearray(template)
    stamped[at + 8:at + 16] = struct.pack("<II", version << 16, 0)
    return bytes(stamped) + body


def pairs():
    """(name, old bytes, new bytes) of every pair bench/delta.sh fetched."""
    found = []
    folders = sorted(glob.glob(os.path.join(ROOT, "build", "delta-pairs", "*")))
    for old_folder, new_folder in zip(folders[::2], folders[1::2]):
        for path in glob.glob(os.path.join(old_folder, "package", "*.exe")) + glob.glob(
                os.path.join(old_folder, "package", "*.node")):
            name = os.path.basename(path)
            found.append((name, open(path, "rb").read(), open(os.path.join(new_folder, "package", name), "rb").read()))
    return found


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--tool", default=os.path.join(ROOT, "build", "native-release", "tools", "manifest_tool",
                                                      "vornik-manifest"))
    parser.add_argument("--runs", type=int, default=3)
    args = parser.parse_args()
    b = args.build_dir
    args.updater = os.path.join(b, "app", "updater.exe")
    args.recorder = os.path.join(b, "tests", "e2e", "start_recorder.exe")
    found = pairs()
    if not found or not os.path.exists(args.tool):
        sys.exit("run bench/delta.sh first (it fetches the pairs), and build the native-release manifest tool")
    with open(os.path.join(b, "tests", "fixtures", "version", "version_1_0_2_15.dll"), "rb") as f:
        template = f.read()

    display = harness.Display()
    wine = harness.Wine(b, ROOT)
    work = tempfile.mkdtemp(prefix="delta_wine_")
    nginx = Nginx(work, locations="location /files/ { gzip_static on; } location /patches/ { }")
    try:
        old_release, new_release = os.path.join(work, "old"), os.path.join(nginx.www, "files")
        os.makedirs(old_release)
        for name, old, new in found:
            with open(os.path.join(old_release, name), "wb") as f:
                f.write(versioned(template, 1, old))
            with open(os.path.join(new_release, name), "wb") as f:
                f.write(versioned(template, 2, new))
            with open(os.path.join(new_release, name + ".gz"), "wb") as f:
                f.write(gzip.compress(versioned(template, 2, new), 9))
        patches = os.path.join(nginx.www, "patches")
        subprocess.run([args.tool, new_release, f"http://127.0.0.1:{PORT}/files/", "-o", os.path.join(work, "m.xml"),
                        "--patch-from", old_release, "--patches-out", patches, "--patches-url",
                        f"http://127.0.0.1:{PORT}/patches/"], check=True, capture_output=True)
        subprocess.run(["chmod", "-R", "a+rX", nginx.www], check=True)

        def entries(with_patches):
            listed = []
            for name, _, _ in found:
                data = open(os.path.join(new_release, name), "rb").read()
                entry = {"file": name, "version": "2.0.0.0", "url": f"http://127.0.0.1:{PORT}/files/{name}",
                         "size": str(len(data)), "sha256": hashlib.sha256(data).hexdigest()}
                patch = glob.glob(os.path.join(patches, name + ".from-*.patch"))
                if with_patches and patch:
                    old = open(os.path.join(old_release, name), "rb").read()
                    made = open(patch[0], "rb").read()
                    entry["patches"] = [{"from": hashlib.sha256(old).hexdigest(),
                                         "url": f"http://127.0.0.1:{PORT}/patches/{os.path.basename(patch[0])}",
                                         "size": str(len(made)), "sha256": hashlib.sha256(made).hexdigest()}]
                listed.append(entry)
            return listed

        target = os.path.join(work, "target")
        runs = {"whole": [], "patches": []}
        sent = {}
        for _ in range(args.runs):
            for way in runs:
                with open(os.path.join(nginx.www, "manifest.xml"), "wb") as f:
                    f.write(manifest_xml(entries(way == "patches")))
                nginx.reopen_log()
                end = run_over_installed(wine, args, target, old_release, found)
                _, sent[way] = nginx.requests(("/files/", "/patches/"))
                query, _ = nginx.requests(("/update/",))
                runs[way].append(end - query[0][0])
        for way in runs:
            times = sorted(runs[way])
            print(f"{way:7} {sent[way]:>10,} bytes over the line; the query to the program's start: best "
                  f"{times[0]:.2f} s, median {times[len(times) // 2]:.2f} s", flush=True)
        # The two ways take turns, so each pair of runs shares the machine's state of the moment, which drifts more
        # than the difference between them.
        ratios = sorted(p / w for w, p in zip(runs["whole"], runs["patches"]))
        print(f"patches against whole, run by run: median {ratios[len(ratios) // 2]:.2f}x (from {ratios[0]:.2f}x "
              f"to {ratios[-1]:.2f}x)", flush=True)
    finally:
        nginx.close()
        shutil.rmtree(work, ignore_errors=True)
        display.close()


def run_over_installed(wine, args, folder, installed, found):
    """download_wine's updater run over a copy of the old release, once every file holds its new release."""
    end = download_wine.run_updater(wine, args, folder, [name for name, _, _ in found], installed=installed)
    for name, _, new in found:
        with open(os.path.join(folder, name), "rb") as f:
            if f.read()[-len(new):] != new:
                raise RuntimeError(f"{name} is not the new release after the run")
    return end


if __name__ == "__main__":
    main()
