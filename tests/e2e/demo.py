#!/usr/bin/python3
"""The updater's main job, shown: a sample installation is brought up to the sample release.

A sample update service on 127.0.0.1 offers the release set of small PE files (newer versions than the
installed set); the real updater.exe runs under Wine on the user's display if there is one, otherwise in
Xvfb. The last file trickles in slowly so that the window can be seen (and photographed) mid-download.
At the end it prints what was updated and whether the sample program was started.

    demo.py --build-dir B --source-dir S [--screenshot-to FILE.png]
"""

import argparse
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
from harness import windows_path  # noqa: E402
from service import Serve, Service, manifest_xml  # noqa: E402

TRICKLED = "client.exe"
TRICKLE_SECONDS = 4.0


def version_of(content, samples_dir, versions):
    """The version of a sample file, known by its bytes ("" when it has none, None when it is no sample)."""
    for set_name, files in versions.items():
        for name, version in files.items():
            with open(os.path.join(samples_dir, set_name, name), "rb") as f:
                if f.read() == content:
                    return version
    return None


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--screenshot-to", help="also save the mid-download screenshot here as PNG")
    args = parser.parse_args()
    build_dir = os.path.abspath(args.build_dir)
    e2e_dir = os.path.join(build_dir, "tests", "e2e")
    samples = os.path.join(e2e_dir, "samples")
    driver_exe = os.path.join(build_dir, "tests", "ui", "uidriver.exe")
    with open(os.path.join(samples, "samples.json")) as f:
        versions = {"installed": {}, "release": {}}
        for sample in json.load(f):
            versions[sample["set"]][sample["file"]] = sample["version"]

    demo_dir = os.path.join(build_dir, "demo")
    folder = os.path.join(demo_dir, "Vornik")
    shutil.rmtree(demo_dir, ignore_errors=True)
    os.makedirs(folder)
    shutil.copy(os.path.join(build_dir, "app", "updater.exe"), folder)
    harness.copy_tree(os.path.join(samples, "installed"), folder)
    program = os.path.join(folder, "VornikIM.exe")
    shutil.copy(os.path.join(e2e_dir, "start_recorder.exe"), program)
    before = harness.snapshot(folder)

    display = harness.Display()
    print(f"display: {os.environ['DISPLAY']}{' (Xvfb)' if display.process else ''}")
    wine = harness.Wine(build_dir, os.path.abspath(args.source_dir))
    driver = harness.Driver(wine, driver_exe)
    release = os.path.join(samples, "release")
    order = ["core.dll", "skins/x.dll", "plugin.dll", "nover.dll", TRICKLED]
    files = {}
    for name in order:
        with open(os.path.join(release, name), "rb") as f:
            files["/release/" + name] = Serve(data=f.read(), trickle=TRICKLE_SECONDS if name == TRICKLED else 0)
    try:
        with Service(files) as service:
            service.manifest = manifest_xml([
                {"file": name.replace("/", "\\"), "version": versions["release"][name],
                 "url": service.url("/release/" + name)} for name in order])
            print(f"update service: http://127.0.0.1:18080/update/, release files on {service.url('/release/')}")
            print(f"running {windows_path(folder)}\\updater.exe {windows_path(program)}")
            process = wine.start_updater(os.path.join(folder, "updater.exe"), [windows_path(program)], cwd=demo_dir,
                                         log_path=os.path.join(demo_dir, "updater.log"))
            try:
                trickled = None
                deadline = time.monotonic() + 30
                while not trickled and process.poll() is None and time.monotonic() < deadline:
                    trickled = service.wait_request("http", "/release/" + TRICKLED, timeout=0.2)
                if trickled:
                    time.sleep(TRICKLE_SECONDS * 0.6)
                    save_screenshot(driver, os.path.join(demo_dir, "window-downloading.bmp"), args.screenshot_to)
                deadline = time.monotonic() + 60
                while process.poll() is None and time.monotonic() < deadline:
                    box = driver.wait_box(500)
                    if box:
                        print(f"message box: {box.text}")
                        driver.press_ok(box)
                code = process.poll()
                if code is None:
                    print("the updater did not end within a minute; stopping it")
            finally:
                harness.stop(process)
    finally:
        display.close()

    print(f"updater exited with code {code}")
    starts = harness.wait_start_records(program)
    after = harness.snapshot(folder)
    record = os.path.basename(program) + ".started"  # the sample program's own note of its start
    for name in sorted(after):
        if name != record and after[name] != before.get(name):
            old = version_of(before[name], samples, versions) if name in before else None
            new = version_of(after[name], samples, versions)
            print(f"updated: {name}  {old if old is not None else '(missing)'} -> {new or '(unknown)'}")
    if starts:
        print(f"the sample program was started: {starts[-1].get('cmdline')}")
    else:
        print("the sample program was not started")
    return 0 if code == 0 and starts else 1


def save_screenshot(driver, bmp, png_copy):
    if not driver.screenshot(bmp):
        print("could not take a screenshot")
        return
    png = bmp[:-4] + ".png"
    subprocess.run(["convert", bmp, png], check=True)
    print(f"screenshot of the window mid-download: {png}")
    if png_copy:
        shutil.copy(png, png_copy)


if __name__ == "__main__":
    sys.exit(main())
