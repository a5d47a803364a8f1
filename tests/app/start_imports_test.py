#!/usr/bin/python3
"""The DLLs the loader must load before the updater's first frame: only those the window needs. Every other DLL
(the network, TLS, signatures, versions, the shell's icons) is delay-imported, loaded at its first call after
the settling wait; an import that comes back into the start-up table fails here.

    tests/app/start_imports_test.py OBJDUMP NM UPDATER.exe...
"""

import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from pe_image import PeImage  # noqa: E402

# The first frame: the process and the C runtime, the window and its drawing, the list view's class.
START_UP = {"kernel32.dll", "msvcrt.dll", "user32.dll", "gdi32.dll", "comctl32.dll"}


def main():
    objdump, nm, updaters = sys.argv[1], sys.argv[2], sys.argv[3:]
    failed = False
    for path in updaters:
        # The start-up table as the toolchain's own reader shows it; the delayed ones, which it does not list, are
        # shown beside them.
        listing = subprocess.run([objdump, "-p", path], check=True, capture_output=True, text=True).stdout
        start_up = {name.lower() for name in re.findall(r"^\s*DLL Name: (\S+)", listing, re.MULTILINE)}
        with open(path, "rb") as f:
            delayed = PeImage(f.read()).delay_imports(nm, path)
        extra = sorted(start_up - START_UP)
        print(f"{'FAIL' if extra else 'PASS'} {path}: at start {sorted(start_up)}, delayed {delayed}")
        if extra:
            print(f"    loaded before the first frame, which does not need them: {extra}")
        failed |= bool(extra)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
