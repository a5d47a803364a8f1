#!/usr/bin/python3
"""The built updaters carry DependentLoadFlags = LOAD_LIBRARY_SEARCH_SYSTEM32 in their PE load configuration, in a
directory that reaches that far, where a loader that honours the flag reads it.

What this proves is that the flag is present in each image, nothing more; no loader is run. Wine's loader ignores
the flag (a version.dll planted beside the updater is found there with it as without it), and so does Windows
before 10 version 1607, so that the loader keeps to System32 can only be seen on a Windows that obeys the flag.

    tests/app/dll_search_test.py UPDATER.exe...
"""

import struct
import sys

LOAD_LIBRARY_SEARCH_SYSTEM32 = 0x800
LOAD_CONFIG_DIRECTORY = 10
DEPENDENT_LOAD_FLAGS_OFFSET = 78  # in IMAGE_LOAD_CONFIG_DIRECTORY64


def dependent_load_flags(image):
    """DependentLoadFlags of a PE32+ image, or an error text."""
    pe = struct.unpack_from("<I", image, 0x3C)[0]
    if image[pe:pe + 4] != b"PE\0\0":
        return "not a PE image"
    sections, optional_size = struct.unpack_from("<H12xH", image, pe + 6)
    optional = pe + 24
    if struct.unpack_from("<H", image, optional)[0] != 0x20B:
        return "not PE32+"
    directories = optional + 112
    rva, size = struct.unpack_from("<II", image, directories + 8 * LOAD_CONFIG_DIRECTORY)
    if rva == 0:
        return "no load configuration directory"
    for i in range(sections):
        header = optional + optional_size + 40 * i
        virtual_size, virtual_address, _, raw_pointer = struct.unpack_from("<IIII", image, header + 8)
        if virtual_address <= rva < virtual_address + virtual_size:
            at = raw_pointer + rva - virtual_address
            declared = struct.unpack_from("<I", image, at)[0]
            if min(size, declared) < DEPENDENT_LOAD_FLAGS_OFFSET + 2:
                return f"load configuration of {declared} bytes ends before DependentLoadFlags"
            return struct.unpack_from("<H", image, at + DEPENDENT_LOAD_FLAGS_OFFSET)[0]
    return "load configuration outside every section"


def main():
    failed = False
    for path in sys.argv[1:]:
        with open(path, "rb") as f:
            flags = dependent_load_flags(f.read())
        ok = flags == LOAD_LIBRARY_SEARCH_SYSTEM32
        failed |= not ok
        shown = f"0x{flags:X}" if isinstance(flags, int) else flags
        print(f"{'PASS' if ok else 'FAIL'} {path}: DependentLoadFlags {shown} in the image "
              "(whether a loader obeys it is not tested)")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
