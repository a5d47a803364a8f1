#!/usr/bin/python3
"""Where the built updaters' DLLs may come from.

1. Each image carries DependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32 in its PE load configuration, in a
   directory that reaches that far, where a loader that honours the flag reads it. That the flag is present is all
   this shows: Wine's loader ignores it (a version.dll planted beside the updater is found there with it as without
   it), and so does Windows before 10 version 1607.
2. Every DLL of the images' delay-import tables, loaded after the program has started, comes from System32 even
   with a DLL of its name planted in the program's folder and the current folder, and Wine told to prefer such a
   file to its own: the probe (dll_search_probe.cpp) loads each name as the delay-load helper does, once without the
   updater's restriction (where the planted file must be found, or the check would prove nothing) and once with it.

    tests/app/dll_search_test.py [--nm NM --probe PROBE --plant DLL --wine-run WINE_RUN --wine-dir DIR] UPDATER.exe...
"""

import argparse
import os
import shutil
import struct
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_image import LOAD_CONFIG_DIRECTORY, PeImage  # noqa: E402

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
DEPENDENT_LOAD_FLAGS_OFFSET = 78  # in IMAGE_LOAD_CONFIG_DIRECTORY64


def dependent_load_flags(image):
    """DependentLoadFlags of a PE32+ image, or an error text."""
    rva, size = image.directory(LOAD_CONFIG_DIRECTORY)
    if rva == 0:
        return "no load configuration directory"
    at = image.offset(rva)
    if at is None:
        return "load configuration outside every section"
    declared = struct.unpack_from("<I", image.data, at)[0]
    if min(size, declared) < DEPENDENT_LOAD_FLAGS_OFFSET + 2:
        return f"load configuration of {declared} bytes ends before DependentLoadFlags"
    return struct.unpack_from("<H", image.data, at + DEPENDENT_LOAD_FLAGS_OFFSET)[0]


def check_flags(images):
    failed = False
    for path, image in images.items():
        flags = dependent_load_flags(image)
        ok = flags == LOAD_LIBRARY_SEARCH_SYSTEM32
        failed |= not ok
        shown = f"0x{flags:X}" if isinstance(flags, int) else flags
        print(f"{'PASS' if ok else 'FAIL'} {path}: DependentLoadFlags {shown} in the image "
              "(whether a loader obeys it is not tested)")
    return failed


def probe(args, folder, mode, names):
    """{name: the path the probe loaded it from}."""
    run = subprocess.run([args.wine_run, "--prefix", args.wine_dir, os.path.join(folder, "dll_search_probe.exe"),
                          mode, *names], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True, text=True,
                         timeout=120)
    return dict(line.split("\t", 1) for line in run.stdout.splitlines() if "\t" in line)


def check_later_loads(args, images):
    names = sorted({n for path, image in images.items() for n in image.delay_imports(args.nm, path)})
    if not names:
        print("FAIL no delay-imported DLL in the images: nothing to check")
        return True
    with tempfile.TemporaryDirectory(prefix="dll_search_") as folder:
        shutil.copy(args.probe, os.path.join(folder, "dll_search_probe.exe"))
        for name in names:
            shutil.copy(args.plant, os.path.join(folder, name))
        # Wine takes its own builtin in place of any file it finds unless told to prefer the file; told so for
        # the probe alone.
        reg = os.path.join(folder, "prefer_native.reg")
        lines = ["Windows Registry Editor Version 5.00", "",
                 r"[HKEY_CURRENT_USER\Software\Wine\AppDefaults\dll_search_probe.exe\DllOverrides]"]
        lines += [f'"{n[:-4]}"="native,builtin"' for n in names]
        with open(reg, "w", encoding="utf-16") as f:
            f.write("\r\n".join(lines) + "\r\n")
        subprocess.run([args.wine_run, "--prefix", args.wine_dir, "regedit", "/S", "prefer_native.reg"], cwd=folder,
                       stdin=subprocess.DEVNULL, capture_output=True, check=True, timeout=120)

        planted = os.path.basename(folder).lower()
        unrestricted = probe(args, folder, "unrestricted", names)
        found = [n for n, path in unrestricted.items() if planted in path.lower()]
        if not found:
            print(f"FAIL no planted DLL was found without the restriction, so none shows it: {unrestricted}")
            return True
        restricted = probe(args, folder, "restricted", names)
        failed = False
        for name in names:
            path = restricted.get(name, "(not loaded)")
            ok = path.lower().startswith("c:\\windows\\system32\\")
            failed |= not ok
            print(f"{'PASS' if ok else 'FAIL'} {name} loaded after the start from {path} "
                  f"(without the restriction: {unrestricted.get(name, '(not loaded)')})")
        return failed


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--nm")
    parser.add_argument("--probe")
    parser.add_argument("--plant")
    parser.add_argument("--wine-run")
    parser.add_argument("--wine-dir")
    parser.add_argument("updaters", nargs="+")
    args = parser.parse_args()
    if args.probe:
        # The probe runs in a folder of its own.
        args.wine_run, args.wine_dir = os.path.abspath(args.wine_run), os.path.abspath(args.wine_dir)
    images = {}
    for path in args.updaters:
        with open(path, "rb") as f:
            images[path] = PeImage(f.read())
    failed = check_flags(images)
    if args.probe:
        failed |= check_later_loads(args, images)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
