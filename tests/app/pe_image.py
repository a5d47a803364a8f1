"""Reading a PE32+ image's headers as the loader does: data directories, sections, and the names of the DLLs in
its import table and its delay-import descriptors."""

import os
import struct
import subprocess

IMPORT_DIRECTORY = 1
LOAD_CONFIG_DIRECTORY = 10


class PeImage:
    def __init__(self, data):
        """Raises ValueError for anything but a PE32+ image."""
        self.data = data
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        if data[pe:pe + 4] != b"PE\0\0":
            raise ValueError("not a PE image")
        self.section_count, optional_size = struct.unpack_from("<H12xH", data, pe + 6)
        optional = pe + 24
        if struct.unpack_from("<H", data, optional)[0] != 0x20B:
            raise ValueError("not PE32+")
        self.image_base = struct.unpack_from("<Q", data, optional + 24)[0]
        self.directories = optional + 112
        self.sections = optional + optional_size

    def directory(self, index):
        """(rva, size) of a data directory; rva 0 when the image has none."""
        return struct.unpack_from("<II", self.data, self.directories + 8 * index)

    def offset(self, rva):
        """The file offset of an address, or None when it lies in no section."""
        for i in range(self.section_count):
            header = self.sections + 40 * i
            virtual_size, virtual_address, _, raw_pointer = struct.unpack_from("<IIII", self.data, header + 8)
            if virtual_address <= rva < virtual_address + virtual_size:
                return raw_pointer + rva - virtual_address
        return None

    def text(self, rva):
        at = self.offset(rva)
        return self.data[at:self.data.index(b"\0", at)].decode("ascii")

    def imports(self):
        """The DLLs the loader loads before the program runs, lower case."""
        rva, _ = self.directory(IMPORT_DIRECTORY)
        names = []
        at = self.offset(rva) if rva else None
        while at is not None and self.data[at:at + 20] != bytes(20):
            names.append(self.text(struct.unpack_from("<I", self.data, at + 12)[0]).lower())
            at += 20
        return names

    def delay_imports(self, nm, path):
        """The DLLs loaded at the first call into each, lower case. GNU ld leaves the delay-import directory empty,
        so the descriptors are found by their symbols, in the image or in the debug file kept beside it."""
        symbols_from = os.path.splitext(path)[0] + ".debug"
        listing = subprocess.run([nm, symbols_from if os.path.exists(symbols_from) else path], check=True,
                                 capture_output=True, text=True).stdout
        names = []
        for line in listing.splitlines():
            fields = line.split()
            if len(fields) == 3 and fields[2].startswith("__DELAY_IMPORT_DESCRIPTOR_"):
                # The descriptor's second field is its DLL name's address.
                at = self.offset(int(fields[0], 16) - self.image_base)
                names.append(self.text(struct.unpack_from("<I", self.data, at + 4)[0]).lower())
        return sorted(names)
