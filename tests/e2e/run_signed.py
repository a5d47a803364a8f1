#!/usr/bin/python3
"""Signed updates against a hostile service: the real updater under Wine, one updater run per row.

Rows run an updater built with the two test keys of tests/fixtures/signing (updater_signed_test.exe), except
the last, which runs the ordinary updater built without keys. A manifest row must end with the verification box
and nothing else: no file changed, no stray file, no download, nothing started, exit code 0. A file row breaks
core.dll in one way and serves client.exe plainly after it: that row's failure box, core.dll untouched,
client.exe applied, the program started. The checks are those of run_e2e.py (boxes with caption and icon, every
installed file byte for byte, nothing beside the folder, the requests, the start), and beyond them the serial
file the updater keeps beside itself.

Manifests are signed here with docs/sign-with-openssl.sh, so the rows also show that a manifest signed by
openssl alone verifies.

    tests/e2e/run_signed.py [--only NAME ...] [--list]      (defaults: the windows preset's build, see -h)

Folders of failed rows are kept under B/tests/e2e/signed-runs/.
"""

import dataclasses
import datetime
import hashlib
import os
import shutil
import subprocess
import sys
from xml.sax.saxutils import escape

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import run_e2e  # noqa: E402
from run_e2e import FETCH_FAILED, NOT_INSTALLED, Run, Scenario, release_files  # noqa: E402
from run_faults import wait_for_update_port  # noqa: E402
from service import FLOOD_LIMIT, Serve  # noqa: E402

UNVERIFIED = "无法验证升级信息,操作失败(升级信息可能已被篡改或已过期)."
SERIAL_FILE = "updater.serial"
FLOOR = 40  # the serial every row's installation has accepted before
SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SIGN = os.path.join(SOURCE_DIR, "docs", "sign-with-openssl.sh")
KEYS = os.path.join(SOURCE_DIR, "tests", "fixtures", "signing")


def utc(delta):
    return (datetime.datetime.now(datetime.timezone.utc) + delta).strftime("%Y-%m-%dT%H:%M:%SZ")


def pinned(ctx, name, data=None, **drop):
    """The entry of a release file with its size and sha256 (of `data`, default the release bytes); drop=True
    names attributes to leave out."""
    data = ctx.release[name.replace("\\", "/")] if data is None else data
    entry = dict(ctx.entry(name), size=str(len(data)), sha256=hashlib.sha256(data).hexdigest())
    return {k: v for k, v in entry.items() if not drop.get(k)}


def manifest_text(entries, serial=FLOOR + 1, expires=None):
    """The manifest as vornik-manifest writes it: freshness on root child 0, then the entry list."""
    release = f'serial="{serial}"' + (f' expires="{expires}"' if expires else "")
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<update>", f'  <release files="{len(entries)}" {release}/>',
             "  <files>"]
    def attributes(items):
        return " ".join(f'{name}="{escape(value, {chr(34): "&quot;"})}"' for name, value in items)

    for entry in entries:
        patches = entry.get("patches", [])
        lines.append(f"    <file {attributes((k, v) for k, v in entry.items() if k != 'patches')}"
                     + ("/>" if not patches else ">"))
        if patches:
            lines += [f"      <patch {attributes(patch.items())}/>" for patch in patches] + ["    </file>"]
    lines += ["  </files>", "</update>", ""]
    return "\n".join(lines).encode("utf-8")


def sign(text, key):
    """text followed by its signature block, made by openssl through docs/sign-with-openssl.sh."""
    path = os.path.join(Signer.folder, "unsigned.xml")
    with open(path, "wb") as f:
        f.write(text)
    return subprocess.run([SIGN, key, path], check=True, capture_output=True).stdout


class Signer:
    folder = ""
    key1 = os.path.join(KEYS, "test-key-1.pem")
    key2 = os.path.join(KEYS, "test-key-2.pem")
    unknown = ""

    @classmethod
    def prepare(cls, folder):
        cls.folder = folder
        os.makedirs(folder, exist_ok=True)
        cls.unknown = os.path.join(folder, "unknown-key.pem")
        if not os.path.exists(cls.unknown):
            subprocess.run(["openssl", "genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out",
                            cls.unknown], check=True, capture_output=True)


@dataclasses.dataclass
class SignedRow(Scenario):
    serial_after: int = FLOOR  # the serial file's value after the run
    keyless: bool = False  # run the updater built without keys
    floods: str = ""  # a path served as a flood: how much of it left the service is reported


def both(c):
    return [pinned(c, "core.dll"), pinned(c, "client.exe")]


def manifest_row(name, manifest):
    return SignedRow(name, manifest=manifest, rows=lambda c: [], boxes=((UNVERIFIED, "warning"),), started=False)


def file_row(name, core_entry, serve=None, gets_fault=True):
    """core.dll fails in one way; client.exe is applied after it."""
    fault = "/fault/core.dll"

    def files(c):
        return release_files(c, **({fault: serve(c)} if serve else {}))

    def manifest(c):
        return sign(manifest_text([dict(core_entry(c), url=c.service.url(fault)), pinned(c, "client.exe")]),
                    Signer.key1)

    return SignedRow(name, manifest=manifest, files=files,
                     boxes=(("core.dll" + FETCH_FAILED, "warning"), (NOT_INSTALLED, "warning")),
                     gets=((("http", fault),) if gets_fault else ()) + (("http", "/files/client.exe"),),
                     serial_after=FLOOR + 1, floods=fault)


def tampered(text, old, new):
    """The signed text with one change made before its signature block."""
    at = text.index(old)
    return text[:at] + new + text[at + len(old):]


def other_bytes(data):
    return bytes(b ^ 0x5A for b in data)


ROWS = [
    manifest_row("unsigned_manifest", lambda c: manifest_text(both(c))),
    manifest_row("signed_by_an_unknown_key", lambda c: sign(manifest_text(both(c)), Signer.unknown)),
    manifest_row("url_changed_after_signing", lambda c: tampered(
        sign(manifest_text(both(c)), Signer.key1), b"/files/core.dll", b"/files/core.dlx")),
    manifest_row("entry_added_after_signing", lambda c: tampered(
        sign(manifest_text(both(c)), Signer.key1), b"  </files>",
        b'    <file file="plugin.dll" version="9.9.9.9" url="%s"/>\n  </files>' % c.url("plugin.dll").encode())),
    manifest_row("older_manifest_replayed", lambda c: sign(manifest_text(both(c), serial=FLOOR - 1), Signer.key1)),
    manifest_row("expired_manifest", lambda c: sign(manifest_text(both(c), expires=utc(-datetime.timedelta(hours=1))),
                                                     Signer.key1)),
    file_row("bytes_differ_from_sha256", lambda c: pinned(c, "core.dll"),
             serve=lambda c: Serve(data=other_bytes(c.release["core.dll"]))),
    file_row("body_longer_than_size", lambda c: pinned(c, "core.dll"),
             serve=lambda c: Serve("flood", c.release["core.dll"])),
    file_row("content_length_differs_from_size",
             lambda c: pinned(c, "core.dll", data=c.release["core.dll"] + b"\0")),
    file_row("signed_entry_without_sha256", lambda c: pinned(c, "core.dll", sha256=True), gets_fault=False),
    SignedRow("rotation_second_key",
              manifest=lambda c: sign(manifest_text(both(c), serial=FLOOR + 7, expires=utc(datetime.timedelta(days=7))),
                                      Signer.key2),
              written=("core.dll", "client.exe"), gets=(("http", "/files/core.dll"), ("http", "/files/client.exe")),
              serial_after=FLOOR + 7),
    SignedRow("gzip_coded_signed_answer", manifest=lambda c: sign(manifest_text(both(c)), Signer.key1),
              gzip_answer=True, written=("core.dll", "client.exe"),
              gets=(("http", "/files/core.dll"), ("http", "/files/client.exe")), serial_after=FLOOR + 1),
    # A patch is signed like every other byte: applied when it was signed, refused with the rest when added after.
    SignedRow("patch_signed",
              manifest=lambda c: sign(manifest_text([dict(pinned(c, "core.dll"), patches=[c.patch("core.dll")[2]]),
                                                     pinned(c, "client.exe")]), Signer.key1),
              files=lambda c: release_files(c, **{c.patch("core.dll")[0]: Serve(data=c.patch("core.dll")[1])}),
              written=("core.dll", "client.exe"), gets=(("http", "/patches/core.dll.patch"), ("http", "/files/client.exe")),
              serial_after=FLOOR + 1),
    manifest_row("patch_added_after_signing", lambda c: tampered(
        sign(manifest_text(both(c)), Signer.key1), b'"/>\n    <file file="client.exe"',
        b'">\n      <patch from="%s" url="%s" size="1" sha256="%s"/>\n    </file>\n    <file file="client.exe"' % (
            hashlib.sha256(c.installed["core.dll"]).hexdigest().encode(), c.service.url("/evil.patch").encode(),
            b"0" * 64))),
    SignedRow("unsigned_older_format_without_keys",
              manifest=lambda c: run_e2e.manifest_xml([c.entry("core.dll"), c.entry("client.exe")]), keyless=True,
              written=("core.dll", "client.exe"), gets=(("http", "/files/core.dll"), ("http", "/files/client.exe"))),
]


class RowSuite:
    def __init__(self, suite, updater):
        self.suite = suite
        self.updater = updater

    def __getattr__(self, name):
        return getattr(self.suite, name)


class SignedRun(Run):
    def __init__(self, suite, row, keyless_updater):
        super().__init__(suite, row)
        self.note = ""
        if row.keyless:
            self.suite = RowSuite(suite, keyless_updater)

    def execute(self):
        wait_for_update_port()
        super().execute()

    def prepare(self):
        super().prepare()
        if not self.s.keyless:
            with open(os.path.join(self.folder, SERIAL_FILE), "w", newline="\n") as f:
                f.write(f"{FLOOR}\n")
            self.before = harness.snapshot(self.folder)

    def verify(self, ctx):
        if not self.s.keyless:
            self.before[SERIAL_FILE] = f"{self.s.serial_after}\n".encode()
        super().verify(ctx)
        if self.s.floods and self.s.floods in self.service.flooded:
            sent = self.service.flooded[self.s.floods]
            self.check(sent < 64 << 20, f"{sent} bytes of the flood left the service")
            self.note = f"the service offered {FLOOD_LIMIT >> 20} MiB; {sent} bytes left it before the updater closed"


def main():
    parser = run_e2e.table_arguments(__doc__, "row", updater="tests/e2e/updater_signed_test.exe")
    parser.add_argument("--keyless-updater", help="default: BUILD/app/updater.exe")
    parser.add_argument("--keep", action="store_true", help="keep the folders of rows that pass (screenshots)")
    args = parser.parse_args()
    run_e2e.fill_table_defaults(args, updater="tests/e2e/updater_signed_test.exe")
    args.keyless_updater = os.path.abspath(args.keyless_updater or os.path.join(args.build_dir, "app", "updater.exe"))
    chosen = run_e2e.chosen_rows(parser, args, ROWS, "row")
    if chosen is None:
        return 0

    display = harness.Display()
    try:
        suite = run_e2e.Suite(args, runs="signed-runs")
        shutil.rmtree(suite.runs_dir, ignore_errors=True)
        os.makedirs(suite.runs_dir)
        Signer.prepare(os.path.join(suite.runs_dir, "keys"))
        return run_e2e.run_table(chosen, lambda row: SignedRun(suite, row, args.keyless_updater), "row",
                                 keep=args.keep)
    finally:
        display.close()


if __name__ == "__main__":
    sys.exit(main())
