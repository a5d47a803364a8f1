"""Patches for the end-to-end tests, written here from the documented format (docs/delta-updates.md) rather than by
the publisher's tool, which the Windows build does not have: an independent writer also checks the format.

The patch takes the bytes the two files share by position as differences against the old file and the rest as
extra bytes, so that applying it reads the installed file as a real patch does."""

import hashlib
import struct
import zlib

MAGIC = b"VKPATCH\x1a"
BLOCK = 1 << 20


def _number(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def _step(diff_length, extra_length, seek):
    return _number(diff_length) + _number(extra_length) + _number((seek << 1) ^ (seek >> 63))


def make_patch(old, new):
    """A patch that makes `new` from `old`, in blocks of at most 1 MiB of the new file."""
    head = MAGIC + struct.pack("<IQ", 1, len(old)) + hashlib.sha256(old).digest()
    head += struct.pack("<Q", len(new)) + hashlib.sha256(new).digest()
    blocks = b""
    for start in range(0, len(new), BLOCK):
        part = new[start:start + BLOCK]
        shared = max(0, min(len(part), len(old) - start))
        diff = bytes((part[i] - old[start + i]) & 0xFF for i in range(shared))
        extra = part[shared:]
        # The old position ends past the differences, where the next block's differences begin.
        steps = _step(shared, len(extra), 0)
        streams = [zlib.compress(steps, 9), zlib.compress(diff, 9), zlib.compress(extra, 9)]
        blocks += struct.pack("<IIII", len(part), *map(len, streams)) + b"".join(streams)
    return head + blocks


def offer(old, patch, url):
    """The <patch> attributes that offer `patch`, made from `old`, at `url`."""
    return {"from": hashlib.sha256(old).hexdigest(), "url": url, "size": str(len(patch)),
            "sha256": hashlib.sha256(patch).hexdigest()}
