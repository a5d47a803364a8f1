#!/usr/bin/python3
"""Points a linked PE32+ executable's load-configuration directory at its `_load_config_used` structure.

This linker (GNU ld before 2.41) does not fill that directory itself, and without it the loader never reads the
structure (app/dll_search.cpp). Run after every link:

    cmake/pe_load_config.py NM EXE
"""

import struct
import subprocess
import sys

LOAD_CONFIG_DIRECTORY = 10


def main():
    nm, exe = sys.argv[1], sys.argv[2]
    symbols = subprocess.run([nm, exe], check=True, capture_output=True, text=True).stdout.split("\n")
    address = next((int(line.split()[0], 16) for line in symbols if line.endswith(" _load_config_used")), None)
    if address is None:
        sys.exit(f"{exe}: no _load_config_used symbol")
    with open(exe, "r+b") as f:
        image = bytearray(f.read())
        pe = struct.unpack_from("<I", image, 0x3C)[0]
        optional = pe + 24
        if image[pe:pe + 4] != b"PE\0\0" or struct.unpack_from("<H", image, optional)[0] != 0x20B:
            sys.exit(f"{exe}: not a PE32+ image")
        image_base = struct.unpack_from("<Q", image, optional + 24)[0]
        rva = address - image_base
        # The structure's own first field is its size.
        for i in range(struct.unpack_from("<H", image, pe + 6)[0]):
            header = optional + struct.unpack_from("<H", image, pe + 20)[0] + 40 * i
            virtual_size, virtual_address, _, raw_pointer = struct.unpack_from("<IIII", image, header + 8)
            if virtual_address <= rva < virtual_address + virtual_size:
                size = struct.unpack_from("<I", image, raw_pointer + rva - virtual_address)[0]
                break
        else:
            sys.exit(f"{exe}: _load_config_used lies in no section")
        struct.pack_into("<II", image, optional + 112 + 8 * LOAD_CONFIG_DIRECTORY, rva, size)
        f.seek(0)
        f.write(image)


if __name__ == "__main__":
    main()
