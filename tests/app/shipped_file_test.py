#!/usr/bin/python3
"""The updater as shipped: no symbols or debug sections in it, a debug link naming the NAME.debug kept beside it
(which holds them), and at most 1.5 MiB. A library pulled in whole (one C++ file stream brought libstdc++'s
locale library, about 730 KB) fails here.

    tests/app/shipped_file_test.py OBJDUMP UPDATER.exe...
"""

import os
import re
import subprocess
import sys

MAX_BYTES = 1536 * 1024


def sections(objdump, path):
    listing = subprocess.run([objdump, "-h", path], check=True, capture_output=True, text=True).stdout
    return re.findall(r"^\s*\d+\s+(\S+)", listing, re.MULTILINE)


def debug_link(objdump, path):
    """The file name the .gnu_debuglink section names."""
    listing = subprocess.run([objdump, "-s", "-j", ".gnu_debuglink", path], check=True, capture_output=True,
                             text=True).stdout
    # Each line: address, up to four groups of hex digits, two spaces, the same bytes as text.
    data = b"".join(bytes.fromhex("".join(line.split("  ")[0].split()[1:])) for line in listing.splitlines()
                    if line.startswith(" "))
    return data.split(b"\0", 1)[0].decode()


def main():
    objdump, updaters = sys.argv[1], sys.argv[2:]
    failures = 0
    for path in updaters:
        names = sections(objdump, path)
        debug_file = os.path.splitext(path)[0] + ".debug"
        problems = []
        if any(n.startswith(".debug") or n == ".symtab" for n in names):
            problems.append(f"debug sections in the shipped file: {[n for n in names if n.startswith('.debug')]}")
        if ".gnu_debuglink" not in names or debug_link(objdump, path) != os.path.basename(debug_file):
            problems.append(f"no debug link naming {os.path.basename(debug_file)}")
        elif not os.path.exists(debug_file) or ".debug_info" not in sections(objdump, debug_file):
            problems.append(f"{debug_file} holds no debug sections")
        size = os.path.getsize(path)
        if size > MAX_BYTES:
            problems.append(f"{size:,} bytes, more than {MAX_BYTES:,}")
        print(f"{'FAIL' if problems else 'PASS'} {path}: {size:,} bytes, debug link to {os.path.basename(debug_file)}")
        for problem in problems:
            print(f"    {problem}")
        failures += bool(problems)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
