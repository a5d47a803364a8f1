#!/usr/bin/python3
"""The window as the user sees it with 300 new rows, for several updaters: each is given the same 300 files, whose
answers stop half-way, and its window is screenshot once the rows are shown and the first file is under way. Every
picture is compared pixel by pixel with the first updater's; a change to how the rows are fed to the list must leave
the picture as it was.

    flock /tmp/vornik-18080.lock bench/rows_picture_wine.py --updater OLD/updater.exe --updater NEW/updater.exe
        [--build-dir build/windows] [--out DIR]

Prints, for each updater, its picture's path and how many pixels differ from the first's; exits 1 when any does.
"""

import argparse
import os
import shutil
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "e2e"))
import harness  # noqa: E402
from service import Serve, Service, manifest_xml  # noqa: E402

ROWS = 300
BMP_HEADER_BYTES = 54  # the file header and BITMAPINFOHEADER the UI driver writes, then 24-bit rows


def screenshot(wine, driver, updater, bmp):
    """The window of `updater` with ROWS new rows and the first file half received, saved as `bmp`."""
    names = [f"f{i:03}.dll" for i in range(ROWS)]
    work = tempfile.mkdtemp(prefix="rows_picture_")
    try:
        folder = os.path.join(work, "app")
        os.makedirs(folder)
        shutil.copy(updater, os.path.join(folder, "updater.exe"))
        files = {f"/files/{name}": Serve(data=bytes(16 << 10), hold=True) for name in names}
        with Service(files) as service:
            service.manifest = manifest_xml(
                [{"file": name, "version": "1.0.0.1", "url": service.url(f"/files/{name}")} for name in names])
            process = wine.start_updater(os.path.join(folder, "updater.exe"), [], cwd=work,
                                         log_path=os.path.join(work, "updater.log"))
            try:
                if not service.wait_request("http", "/files/f000.dll", timeout=60):
                    raise RuntimeError(f"{updater}: no file was asked for")
                # The files fetched side by side have their halves; nothing moves after that.
                time.sleep(2)
                if not driver.screenshot(bmp):
                    raise RuntimeError(f"{updater}: no screenshot")
            finally:
                harness.stop(process)
    finally:
        shutil.rmtree(work, ignore_errors=True)


def pixels(bmp):
    with open(bmp, "rb") as f:
        return f.read()[BMP_HEADER_BYTES:]


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(ROOT, "build", "windows"))
    parser.add_argument("--updater", action="append", required=True)
    parser.add_argument("--out", default=tempfile.gettempdir())
    args = parser.parse_args()
    display = harness.Display()
    try:
        wine = harness.Wine(args.build_dir, ROOT)
        driver = harness.Driver(wine, os.path.join(args.build_dir, "tests", "ui", "uidriver.exe"))
        pictures = []
        for index, updater in enumerate(args.updater):
            bmp = os.path.join(args.out, f"rows-{index}.bmp")
            screenshot(wine, driver, updater, bmp)
            pictures.append(bmp)
    finally:
        display.close()
    first = pixels(pictures[0])
    differing_pictures = 0
    for updater, bmp in zip(args.updater, pictures):
        seen = pixels(bmp)
        differing = sum(seen[i:i + 3] != first[i:i + 3] for i in range(0, max(len(seen), len(first)), 3))
        differing_pictures += differing != 0
        print(f"{updater}: {bmp}, {differing} pixels differ from {args.updater[0]}'s")
    return 1 if differing_pictures else 0


if __name__ == "__main__":
    sys.exit(main())
