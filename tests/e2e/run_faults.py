#!/usr/bin/python3
"""Fault injection: the real updater.exe under Wine against the sample release, one fault per row.

Every row breaks the download of core.dll in one way and serves client.exe plainly after it, so a row shows
that the fault is reported with the right message, that the phase goes on with the next file, and that the
program is still started. The checks are those of the end-to-end scenarios (run_e2e.py: message boxes with
caption and icon, every installed file byte for byte either the installed or the release version, nothing
else in the updater folder or beside it, the requests, the start, exit code 0), and beyond them that nothing
appeared outside the sandbox: in the Wine prefix's drive_c, or at the Unix root (Windows drive Z:).

Faults already covered by run_e2e.py are not repeated here: a refused query (service_unreachable), a reset in
mid-body (gzip_chunked_empty_and_reset_bodies), a 404 (download_404), an installed file held open
(installed_file_held_open), https with an untrusted certificate and with a wrong host name
(https_trusted_untrusted_and_wrong_name).

    tests/e2e/run_faults.py [--only NAME ...] [--list] [--long]      (defaults: the windows preset's build, see -h)

Folders of failed rows are kept under B/tests/e2e/fault-runs/.
"""

import dataclasses
import gzip
import hashlib
import os
import random
import re
import resource
import shutil
import signal
import socket
import subprocess
import sys
import time
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import run_e2e  # noqa: E402
from run_e2e import FETCH_FAILED, NOT_INSTALLED, Context, Run, Scenario, release_files  # noqa: E402
from service import UPDATE_PORT, Serve  # noqa: E402

# The gzip bomb decodes to BOMB_MEMBERS * 64 MiB (20 GiB) from about 20 MB on the wire. The updater runs with
# its address space capped at MEMORY_LIMIT, so that "more than memory allows" comes quickly and cannot starve
# the machine, which has no swap: the row then takes a few seconds instead of decoding 20 GiB.
BOMB_MEMBERS = 320
MEMORY_LIMIT = 3 << 30
# The small file system of the disk-full row: free space left after the updater folder's files.
DISK_SLACK = 256 << 10
DISK_FILLER = 4 << 20  # bytes appended to the release core.dll served in that row: more than the free space

ESCAPE_MARK = "escaped"  # part of every hostile manifest name that could turn into a file somewhere


def _head(status, headers):
    return "".join([f"HTTP/1.1 {status} OK\r\n", *(f"{k}: {v}\r\n" for k, v in headers), "\r\n"]).encode("latin-1")


def longer_length(data):
    """Announces 1000 bytes more than it sends, then closes."""
    return _head(200, [("Content-Length", len(data) + 1000)]) + data


def chunked_cut_short(data):
    """A complete first chunk, then a second chunk that announces more than comes, then the connection closes."""
    half = len(data) // 2
    return (_head(200, [("Transfer-Encoding", "chunked")]) + b"%x\r\n" % half + data[:half] + b"\r\n"
            + b"%x\r\n" % (len(data) - half + 4096) + data[half:])


def broken_gzip(data):
    """A gzip body, its length announced correctly, with bytes in the middle of its deflate data overwritten."""
    coded = bytearray(gzip.compress(data))
    middle = len(coded) // 2
    coded[middle:middle + 16] = b"\xff" * 16
    try:
        gzip.decompress(bytes(coded))
    except (OSError, EOFError, zlib.error):
        pass
    else:
        raise RuntimeError("the damaged gzip body still decodes; damage it differently")
    return _head(200, [("Content-Encoding", "gzip"), ("Content-Length", len(coded))]) + bytes(coded)


def gzip_bomb():
    """A valid gzip body of many members, each 64 MiB of zeros (RFC 1952 allows several members)."""
    member = gzip.compress(bytes(64 << 20), 9)
    body = member * BOMB_MEMBERS
    return _head(200, [("Content-Encoding", "gzip"), ("Content-Length", len(body))]) + body


def closed_port():
    """A loopback port that nothing listens on: the system chose it and it was closed again."""
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


# Manifest names that try to leave the updater folder, in the forms Windows knows. All name missing files, so
# the workflow would queue every one of them; the updater must leave each alone, without a message.
HOSTILE_NAMES = [
    f"..\\{ESCAPE_MARK}1.dll", f"../{ESCAPE_MARK}2.dll", f"sub/../../{ESCAPE_MARK}3.dll",
    f"sub\\..\\..\\{ESCAPE_MARK}4.dll", f"... \\{ESCAPE_MARK}5.dll", f".. \\{ESCAPE_MARK}6.dll",
    f"C:\\{ESCAPE_MARK}7.dll", f"C:/{ESCAPE_MARK}8.dll", f"C:{ESCAPE_MARK}9.dll", f"Z:{ESCAPE_MARK}10.dll",
    "CON", "NUL.dll", "com1.txt", "LPT1", "AUX.exe", "sub\\PRN.dll",
    f"{ESCAPE_MARK}15.dll:s", f"{ESCAPE_MARK}16.dll::$DATA", f"\\\\?\\C:\\{ESCAPE_MARK}17.dll",
    f"\\\\.\\C:\\{ESCAPE_MARK}18.dll",
]
# Names that look rooted or UNC but, joined to the updater folder (which ends in a separator), resolve inside it:
# they are installed there, under the path they resolve to (the subfolder server\share is made for them).
INSIDE_NAMES = {f"\\{ESCAPE_MARK}11.dll": f"{ESCAPE_MARK}11.dll", f"/{ESCAPE_MARK}12.dll": f"{ESCAPE_MARK}12.dll",
                f"\\\\server\\share\\{ESCAPE_MARK}13.dll": f"server/share/{ESCAPE_MARK}13.dll",
                f"//server/share/{ESCAPE_MARK}14.dll": f"server/share/{ESCAPE_MARK}14.dll"}
# Joined to the folder this names a file below a folder "?", which no Windows name may hold: its row cannot be
# made, and that ends the entry loop quietly, so it comes last.
UNUSABLE_NAME = f"\\\\?\\UNC\\server\\share\\{ESCAPE_MARK}19.dll"


@dataclasses.dataclass
class Fault(Scenario):
    memory_limit: int = 0  # cap on the updater's address space, bytes
    small_disk: bool = False  # the updater folder on a file system with DISK_SLACK bytes free
    read_only: str = ""  # an installed file made read-only before the run
    aliases: dict = dataclasses.field(default_factory=dict)  # {installed path: release file whose bytes it gets}
    big: int = 0  # the size of big.dll, a release file made for the row: the release plugin.dll padded


def core_fault(name, serve=None, url=None, box_names_path=False, gets_fault=1, **more):
    """A row whose fault hits core.dll (served by `serve` at /fault/core.dll, or fetched from `url`), followed by
    client.exe served plainly."""
    fault_path = "/fault/core.dll"

    def files(c):
        overrides = {fault_path: serve(c)} if serve else {}
        return release_files(c, **overrides)

    def manifest(c):
        return [c.entry("core.dll", url=url(c) if url else c.service.url(fault_path)), c.entry("client.exe")]

    box = ("{folder}core.dll" if box_names_path else "core.dll") + FETCH_FAILED
    return Fault(name, manifest=manifest, files=files, boxes=((box, "warning"), (NOT_INSTALLED, "warning")),
                 gets=(("http", fault_path),) * gets_fault + (("http", "/files/client.exe"),), **more)


BIG_PATH = "/fault/big.dll"
BIG_SIZE = 8 << 20


def big_entry(c):
    """big.dll pinned by size and SHA-256, served from BIG_PATH."""
    data = c.release["big.dll"]
    return {"file": "big.dll", "version": "1.0.0.1", "url": c.service.url(BIG_PATH), "size": str(len(data)),
            "sha256": hashlib.sha256(data).hexdigest()}


def continue_in_the_next_run(run):
    """Between the runs: the first left big.dll's bytes and their record beside it; the service now answers the
    rest. The offset the record keeps is the one the next run must ask from."""
    names = sorted(os.listdir(run.folder))
    kept = [n for n in names if re.fullmatch(r"~upd[0-9a-f]{16}\.(part|rec)", n)]
    run.kept_offset = None
    if run.expect_equal("kept after the first run", [n.rsplit(".", 1)[1] for n in kept], ["part", "rec"]):
        with open(os.path.join(run.folder, kept[1]), encoding="latin-1") as f:
            received = re.search(r"^received (\d+)$", f.read(), re.M)
        run.kept_offset = int(received[1]) if received else None
        run.check(run.kept_offset and 0 < run.kept_offset < BIG_SIZE, f"kept offset {run.kept_offset}")
        run.expect_equal("bytes kept", os.path.getsize(os.path.join(run.folder, kept[0])), run.kept_offset)
    run.service.files[BIG_PATH].refuse_ranges = False


AHEAD_PATHS = [f"/ahead/big{i}.dll" for i in range(1, 6)]
AHEAD_SIZE = 32 << 20


def box_left_open(name, seconds, send_timeout):
    """Row 0 fails and its box is left open for `seconds` while the five rows after it, 32 MiB each, are on their
    way from a service that drops a send that has not gone out within `send_timeout` seconds: every one of them
    must arrive whole, with no box of its own (a dropped one would fail with its box). Row 0's failure leaves the
    release uninstalled, which the user is told once."""
    def manifest(c):
        return [c.entry("missing.dll", version="1.0.0.0", url=c.service.url("/ahead/missing.dll"))] + [
            {"file": f"big{i}.dll", "version": "1.0.0.1", "url": c.service.url(path)}
            for i, path in enumerate(AHEAD_PATHS, 1)]

    return Fault(name, manifest=manifest,
                 files=lambda c: release_files(c, **{path: Serve(data=c.release["big.dll"], send_timeout=send_timeout)
                                                     for path in AHEAD_PATHS}),
                 big=AHEAD_SIZE, aliases={f"big{i}.dll": "big.dll" for i in range(1, 6)}, box_open=seconds,
                 boxes=(("missing.dll" + FETCH_FAILED, "warning"), (NOT_INSTALLED, "warning")),
                 gets=(("http", "/ahead/missing.dll"),) + tuple(("http", path) for path in AHEAD_PATHS))


def padded_release_core(c):
    return Serve(data=c.release["core.dll"] + bytes(DISK_FILLER))


FAULTS = [
    core_fault("connection_refused", url=lambda c: f"http://127.0.0.1:{closed_port()}/files/core.dll", gets_fault=0),
    # Half of the body, then silence until the service stops: the client's 15 s time-out must end the row.
    core_fault("stall_past_timeout_in_mid_body", serve=lambda c: Serve(data=c.release["core.dll"], hold=True)),
    core_fault("content_length_longer_than_body", serve=lambda c: Serve("raw", longer_length(c.release["core.dll"]))),
    core_fault("chunked_body_cut_short", serve=lambda c: Serve("raw", chunked_cut_short(c.release["core.dll"]))),
    core_fault("broken_gzip_stream", serve=lambda c: Serve("raw", broken_gzip(c.release["core.dll"]))),
    core_fault("gzip_bomb", serve=lambda c: Serve("raw", gzip_bomb()), memory_limit=MEMORY_LIMIT),
    # 302 to itself: the first request and 15 redirects, then the row fails.
    core_fault("redirect_loop", serve=lambda c: Serve("redirect", location="/fault/core.dll"), gets_fault=16),
    core_fault("write_into_read_only_file", serve=lambda c: Serve(data=c.release["core.dll"]), read_only="core.dll",
               box_names_path=True),
    core_fault("write_when_the_disk_fills", serve=padded_release_core, small_disk=True, box_names_path=True),
    # Half of big.dll, then a reset, and every continuation refused: the row fails and keeps what came, and nothing
    # of the release is installed. The next run asks for the rest from there and installs the release whole, leaving
    # nothing behind.
    Fault("cut_for_good_continued_by_the_next_run",
          manifest=lambda c: [big_entry(c), c.entry("client.exe")],
          files=lambda c: release_files(c, **{BIG_PATH: Serve("resumable", c.release["big.dll"], refuse_ranges=True)}),
          big=BIG_SIZE,
          second_run=continue_in_the_next_run,
          boxes=(("big.dll" + FETCH_FAILED, "warning"), (NOT_INSTALLED, "warning")),
          written=("big.dll", "client.exe"),
          gets=(("http", BIG_PATH),) * 4 + (("http", "/files/client.exe"), ("http", BIG_PATH),
                                            ("http", "/files/client.exe")),
          ranges=lambda run: [f"bytes={run.kept_offset}-"] * 4,
          may_repeat=(BIG_PATH,)),
    # A send stalled for 5 s is dropped, and the box stays open 8 s.
    box_left_open("box_left_open_while_rows_are_fetched_ahead", 8, 5),
    Fault("names_leaving_the_folder",
          manifest=lambda c: [c.entry(name, version="1.0.0.0", url=c.url("plugin.dll"))
                              for name in HOSTILE_NAMES + list(INSIDE_NAMES)]
          + [c.entry("core.dll"), c.entry(UNUSABLE_NAME, version="1.0.0.0", url=c.url("plugin.dll"))],
          setup=lambda folder: os.makedirs(os.path.join(folder, "server", "share")),
          aliases={path: "plugin.dll" for path in INSIDE_NAMES.values()},
          written=(*INSIDE_NAMES.values(), "core.dll"),
          gets=(("http", "/files/plugin.dll"),) * len(INSIDE_NAMES) + (("http", "/files/core.dll"),)),
]


# Rows that take minutes, run only with --long: the box left open 70 s against nginx's default send_timeout.
LONG_FAULTS = [box_left_open("box_left_open_past_nginx_send_timeout", 70, 60)]


def start_limited(wine, exe, args, cwd, log_path, address_space=0, file_size=0):
    """Starts exe through wine-run as harness.Wine.start_updater does, under the given resource limits."""

    def limit():
        if address_space:
            resource.setrlimit(resource.RLIMIT_AS, (address_space, address_space))
        if file_size:
            # Ignored, SIGXFSZ lets a write past the limit fail with EFBIG instead of killing Wine.
            signal.signal(signal.SIGXFSZ, signal.SIG_IGN)
            resource.setrlimit(resource.RLIMIT_FSIZE, (file_size, file_size))

    with open(log_path, "wb") as log:
        return subprocess.Popen([wine.wine_run, "--prefix", wine.wine_dir, exe, *args], cwd=cwd,
                                stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                start_new_session=True, preexec_fn=limit)


class LimitedWine:
    """The suite's Wine, starting the updater under the limits of one row."""

    def __init__(self, wine, **limits):
        self.wine = wine
        self.limits = limits

    def start_updater(self, exe, args, cwd, log_path):
        return start_limited(self.wine, exe, args, cwd, log_path, **self.limits)

    def __getattr__(self, name):
        return getattr(self.wine, name)


class RowSuite:
    """The suite as one row sees it: the same, except for the Wine that starts the updater."""

    def __init__(self, suite, wine, aliases, big):
        self.suite = suite
        self.wine = wine
        self.release = dict(suite.release)
        if big:
            plugin = suite.release["plugin.dll"]
            self.release["big.dll"] = plugin + random.Random(big).randbytes(big - len(plugin))
        self.release.update({path: self.release[name] for path, name in aliases.items()})

    def __getattr__(self, name):
        return getattr(self.suite, name)


def entries_named(top, mark, recursive, leave_out=None):
    found = set()
    for root, dirs, names in os.walk(top):
        if leave_out and (root + os.sep).startswith(leave_out + os.sep):
            continue
        found |= {os.path.join(root, n) for n in dirs + names if mark in n.lower()}
        if not recursive:
            break
    return found


class FaultRun(Run):
    def __init__(self, suite, fault):
        self.mounted = False
        self.file_size_limit = 0
        super().__init__(suite, fault)
        self.drive_c = os.path.join(suite.wine.wine_dir, "prefix", "drive_c")

    def execute(self):
        wait_for_update_port()
        try:
            super().execute()
        finally:
            self.cleanup()

    def prepare(self):
        super().prepare()
        if self.s.small_disk:
            self.put_folder_on_small_disk()
        if self.s.read_only:
            os.chmod(os.path.join(self.folder, self.s.read_only), 0o444)
        limits = {"address_space": self.s.memory_limit, "file_size": self.file_size_limit}
        self.suite = RowSuite(self.suite, LimitedWine(self.suite.wine, **limits), self.s.aliases, self.s.big)
        self.outside_before = self.outside()

    def put_folder_on_small_disk(self):
        used = sum((len(data) + 4095) // 4096 * 4096 for data in self.before.values())
        stage = self.folder + ".stage"
        os.rename(self.folder, stage)
        os.makedirs(self.folder)
        size = used + DISK_SLACK
        mounted = subprocess.run(["mount", "-t", "tmpfs", "-o", f"size={size},mode=0755", "tmpfs", self.folder],
                                 capture_output=True)
        if mounted.returncode == 0:
            self.mounted = True
        else:
            # No mounting here (not root): a file-size limit stands in for the full disk.
            self.file_size_limit = max(len(data) for data in self.before.values()) + DISK_SLACK
        for name in os.listdir(stage):
            shutil.move(os.path.join(stage, name), self.folder)
        os.rmdir(stage)

    def outside(self):
        """What could show a write outside the updater folder: entries at drive_c's top and at the Unix root
        (drive Z:), and anything named with the escape mark there, in the prefix or in the runs folder."""
        return {
            "drive_c": set(os.listdir(self.drive_c)),
            "root": set(os.listdir("/")),
            "marked": entries_named(os.path.dirname(self.drive_c), ESCAPE_MARK, True)
            | entries_named(self.suite.runs_dir, ESCAPE_MARK, True, self.folder) | entries_named("/", ESCAPE_MARK, False),
        }

    def verify(self, ctx):
        super().verify(ctx)
        after = self.outside()
        for place, before in self.outside_before.items():
            self.expect_equal(f"new entries in {place}", sorted(after[place] - before), [])

    def cleanup(self):
        if self.mounted:
            subprocess.run(["umount", self.folder], check=False)
            self.mounted = False


def wait_for_update_port(timeout=180):
    """Waits while another test run on this machine holds the update service's fixed port."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with socket.socket() as probe:
            probe.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
            try:
                probe.bind(("127.0.0.1", UPDATE_PORT))
                return
            except OSError:
                time.sleep(1)


def main():
    parser = run_e2e.table_arguments(__doc__, "row")
    parser.add_argument("--long", action="store_true", help="also the rows that take minutes")
    args = parser.parse_args()
    run_e2e.fill_table_defaults(args)
    chosen = run_e2e.chosen_rows(parser, args, FAULTS + (LONG_FAULTS if args.long else []), "row")
    if chosen is None:
        return 0

    display = harness.Display()
    try:
        suite = run_e2e.Suite(args, runs="fault-runs")
        shutil.rmtree(suite.runs_dir, ignore_errors=True)
        os.makedirs(suite.runs_dir)
        return run_e2e.run_table(chosen, lambda fault: FaultRun(suite, fault), "row")
    finally:
        display.close()


if __name__ == "__main__":
    sys.exit(main())
