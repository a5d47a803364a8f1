#!/usr/bin/python3
"""End-to-end tests: the real updater.exe under Wine against the scripted update service, driven like a user.

Each scenario gets a fresh updater folder (a copy of updater.exe and the installed sample files), a service
with its own manifest and per-file behaviours, and a copy of start_recorder.exe standing for the program
named by the first argument. The UI driver reads the rows and message boxes and clicks like a user; after
the run the files, the starts and the requests are checked.

    tests/e2e/run_e2e.py [--only NAME ...] [--list]      (defaults: the windows preset's build, see -h)

Folders of failed scenarios are kept under B/tests/e2e/runs/ with the updater's output and screenshots.
"""

import argparse
import collections
import dataclasses
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import sys
import time
import urllib.parse
from typing import Callable, Optional

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import harness  # noqa: E402
import patches  # noqa: E402
import proxy_setup  # noqa: E402
from harness import windows_path  # noqa: E402
from service import Pki, Serve, Service, manifest_xml  # noqa: E402

TITLE = "Vornik即时通升级"
UP_TO_DATE = "您使用的版本是最新的，无需升级。"
NO_CONNECTION = "无法连接到服务器,操作失败(请检查网络是否正常)."
FETCH_FAILED = "新版本获取失败！"
# After a row's box or a close during the downloads: nothing of the release was installed.
NOT_INSTALLED = "升级未完成,新版本未安装(程序将以原版本启动)."
# What a run that could not install its release checked and carries to the next (update/commit/carried_file.h).
CARRIED = re.compile(r"~upd[0-9a-f]{16}\.(ver|vrc)")
# A driver command takes from 0.3 s to 1 s under Wine on a busy machine, which can miss the 600 ms settling
# wait; a slow answer to the query keeps the check phase going until the close click has landed.
QUERY_DELAY_FOR_CANCEL = 3.0


@dataclasses.dataclass
class Scenario:
    name: str
    # (ctx) -> list of entry dicts, or bytes for an answer that is not built from entries
    manifest: Callable
    # (ctx) -> {path: Serve}; by default every release file is served plainly under /files/
    files: Optional[Callable] = None
    update_up: bool = True
    argument: str = "recorder"  # "recorder", "spaces" (a program path with blanks) or "none"
    hold: str = ""  # a served path held half-way until the rows have been read
    hold_server: str = "http"
    # "settling" (clicked by the driver the moment the window shows, inside the 600 ms settling wait), "check"
    # (right after the window shows: in the settling wait or, on a slow machine, in the query's wait, which the
    # service then makes last 3 s), "query" (once the query has reached the service, which answers it 3 s
    # later) or "download" (while `hold` is held)
    cancel: str = ""
    close_by: str = "click"  # how the user closes for `cancel`: "click" (the close button) or "alt-f4"
    updater_name: str = "updater.exe"  # the name the updater is saved under in its folder
    lock: str = ""  # installed file held open with share mode 0 from the time `hold` is requested
    idle: bool = False  # the window is expected to stay open with nothing to do; the user then closes it
    rows: Optional[Callable] = None  # (ctx) -> expected rows, or None to leave the rows unread
    boxes: tuple = ()  # expected message boxes in order: (text, icon), text may use {folder}
    written: tuple = ()  # installed paths that must hold the release file's bytes afterwards
    gets: tuple = ()  # (server, path) of every download request, in any order
    started: bool = True
    cookie: str = ""  # the cookie every download after the first must carry
    setup: Optional[Callable] = None  # (updater folder) -> None, extra preparation
    # The proxy Windows is set up with for the run: "open" (a tinyproxy forwarding anything), "basic" (one
    # demanding Basic credentials) or "down" (a port nothing listens on); with `proxy_settings`, (proxy address,
    # proxy script URL) -> proxy_setup.connection_settings(...), stored in the prefix's registry for the run.
    proxy: str = ""
    proxy_settings: Optional[Callable] = None
    pac: str = ""  # the proxy script served for the run, "{proxy}" standing for the proxy's address
    host_names: tuple = ()  # names that resolve to 127.0.0.1 for the run
    proxied: Callable = lambda request: False  # (service request) -> True when it must come through the proxy
    host: Optional[Callable] = None  # (service request) -> the host its Host header names, if not the default
    query_answered: bool = True  # False: the query must not reach the update service
    connects: tuple = ()  # the CONNECT targets the proxy must have seen, in order
    gzip_answer: bool = False  # the query's answer comes gzip-coded
    # (run) -> None: called after the updater's first run, before a second run in the same folder against the same
    # service; the boxes, downloads and starts of both runs count, the folder is checked after the second.
    second_run: Optional[Callable] = None
    ranges: Optional[Callable] = None  # (run) -> the "Range" of every download request that has one, in order
    # Targets whose every request may come twice: the server resets a request for a range without answering it, and
    # a request sent on a connection kept from an earlier answer is asked once more on a new one.
    may_repeat: tuple = ()
    box_open: float = 0.0  # seconds the first message box is left open before its OK is pressed
    # The run's report, as far as the scenario decides it: {field: value} of its last run.
    report: Optional[dict] = None
    report_status: Optional[int] = 204  # the service's answer to the report; None: none, the connection held
    logged: tuple = ()  # texts the run's lines in the run log must hold (its last run's)


class Context:
    def __init__(self, service, suite, folder):
        self.service = service
        self.versions = suite.versions
        self.release = suite.release
        self.installed = suite.installed
        self.folder = folder

    def url(self, name, scheme="http", host="127.0.0.1"):
        return self.service.url("/files/" + name.replace("\\", "/"), scheme, host)

    def old(self, name):
        return self.versions["installed"][name.replace("\\", "/")]

    def new(self, name):
        return self.versions["release"][name.replace("\\", "/")]

    def entry(self, name, version=None, url=None):
        return {"file": name, "version": self.new(name) if version is None else version,
                "url": self.url(name) if url is None else url}

    def pinned(self, name, **attributes):
        """An entry that pins its release file by size and SHA-256, as a patch needs."""
        data = self.release[name.replace("\\", "/")]
        return {**self.entry(name), "size": str(len(data)), "sha256": hashlib.sha256(data).hexdigest(), **attributes}

    def patch(self, name, old=None):
        """(path, bytes, offer) of a patch that makes the release file from the installed one, or from `old`."""
        key = name.replace("\\", "/")
        old = self.installed[key] if old is None else old
        data = patches.make_patch(old, self.release[key])
        path = "/patches/" + key + ".patch"
        return path, data, patches.offer(old, data, self.service.url(path))

    def row(self, name, url=None, new=None, cur=None):
        return (name, self.new(name) if new is None else new, self.old(name) if cur is None else cur,
                self.url(name) if url is None else url)


def release_files(ctx, **overrides):
    files = {"/files/" + name: Serve(data=data) for name, data in ctx.release.items()}
    files.update(overrides)
    return files


SCENARIOS = [
    Scenario(
        "up_to_date",
        manifest=lambda c: [
            c.entry("core.dll", version=" " + c.old("core.dll") + "\t"),  # blanks around the version are trimmed
            c.entry("client.exe", version=c.old("client.exe")),
            c.entry("skins\\x.dll", version=c.old("skins/x.dll")),
            c.entry("nover.dll"),  # its own version cannot be read: left alone
            c.entry("core.dll", version=""),  # nothing offered for an existing file: left alone
            c.entry("..\\outside.dll", version="9.9.9.9", url=c.url("plugin.dll")),  # leaves the folder: skipped
        ],
        rows=lambda c: [],
        boxes=((UP_TO_DATE, "information"),),
        started=False,
        report={"outcome": "uptodate", "files": "0", "failed": "0", "patched": "0", "release": "", "serial": ""}),
    Scenario(
        "update_changed_and_missing_files",
        manifest=lambda c: [c.entry("core.dll"), c.entry("plugin.dll"), c.entry("skins\\x.dll"),
                            c.entry("client.exe"), c.entry("nover.dll")],
        hold="/files/core.dll",
        rows=lambda c: [c.row("core.dll"), c.row("plugin.dll", cur=""), c.row("skins\\x.dll"), c.row("client.exe")],
        written=("core.dll", "plugin.dll", "skins/x.dll", "client.exe"),
        gets=(("http", "/files/core.dll"), ("http", "/files/plugin.dll"), ("http", "/files/skins/x.dll"),
              ("http", "/files/client.exe")),
        report={"outcome": "installed", "files": "4", "failed": "0", "patched": "0"}),
    # A service without the report's path, or one that never answers the report: the user sees, and waits for, what
    # any run shows; the updater ends within the report's second.
    Scenario(
        "report_not_found",
        manifest=lambda c: [c.entry("core.dll"), c.entry("plugin.dll")],
        written=("core.dll", "plugin.dll"),
        gets=(("http", "/files/core.dll"), ("http", "/files/plugin.dll")),
        report={"outcome": "installed", "files": "2"},
        report_status=404),
    Scenario(
        "report_unanswered",
        manifest=lambda c: [c.entry("core.dll"), c.entry("plugin.dll")],
        written=("core.dll", "plugin.dll"),
        gets=(("http", "/files/core.dll"), ("http", "/files/plugin.dll")),
        report={"outcome": "installed", "files": "2"},
        report_status=None),
    Scenario(
        "third_entry_unreadable",
        manifest=lambda c: [c.entry("plugin.dll", version=""), c.entry("core.dll"),
                            {"file": "skins\\x.dll", "version": c.new("skins/x.dll")}, c.entry("client.exe")],
        hold="/files/plugin.dll",
        rows=lambda c: [c.row("plugin.dll", new="", cur=""), c.row("core.dll")],
        written=("plugin.dll", "core.dll"),
        gets=(("http", "/files/plugin.dll"), ("http", "/files/core.dll"))),
    Scenario(
        "service_unreachable",
        manifest=lambda c: [c.entry("core.dll")],
        update_up=False,
        rows=lambda c: [],
        boxes=((NO_CONNECTION, "warning"), (UP_TO_DATE, "information")),
        started=False,
        logged=(" failed: queued 0,", "  query: network: ")),
    Scenario(
        "answer_not_a_manifest",
        manifest=lambda c: b"<html><body>Service temporarily unavailable</body></html>\r\n",
        rows=lambda c: [],
        boxes=((UP_TO_DATE, "information"),),
        started=False,
        report={"outcome": "failed", "files": "0"},
        logged=("  entries: manifest: ",)),
    Scenario(
        # Patches made from the installed files: one applied, one answered 404 and one made from another file, both
        # of which fall back to the whole file without a box.
        "patched_from_installed",
        manifest=lambda c: [c.pinned("core.dll", patches=[c.patch("core.dll")[2]]),
                            c.pinned("client.exe", patches=[c.patch("client.exe")[2]]),
                            c.pinned("skins\\x.dll", patches=[c.patch("skins\\x.dll", old=b"another old file")[2]])],
        files=lambda c: release_files(c, **{c.patch("core.dll")[0]: Serve(data=c.patch("core.dll")[1]),
                                            c.patch("client.exe")[0]: Serve("status", status=404)}),
        hold="/patches/core.dll.patch",
        rows=lambda c: [c.row("core.dll"), c.row("client.exe"), c.row("skins\\x.dll")],
        written=("core.dll", "client.exe", "skins/x.dll"),
        gets=(("http", "/patches/core.dll.patch"), ("http", "/patches/client.exe.patch"),
              ("http", "/files/client.exe"), ("http", "/files/skins/x.dll")),
        report={"outcome": "installed", "files": "3", "failed": "0", "patched": "1"},
        logged=("  patch fell back to the whole file: client.exe: the patch failed: answer: failing status (status 404)",
                "  patch fell back to the whole file: skins\\x.dll: no patch is made from the installed file\r\n")),
    Scenario(
        "download_404",
        manifest=lambda c: [c.entry("core.dll"), c.entry("client.exe"), c.entry("skins\\x.dll")],
        files=lambda c: release_files(c, **{"/files/client.exe": Serve("status", status=404)}),
        hold="/files/core.dll",
        rows=lambda c: [c.row("core.dll"), c.row("client.exe"), c.row("skins\\x.dll")],
        boxes=(("client.exe" + FETCH_FAILED, "warning"), (NOT_INSTALLED, "warning")),
        gets=(("http", "/files/core.dll"), ("http", "/files/client.exe"), ("http", "/files/skins/x.dll")),
        report={"outcome": "failed", "files": "3", "failed": "1"},
        logged=("  failed: client.exe: answer: failing status (status 404)",)),
    Scenario(
        # A name without "." needs no placeholder, so the row exists and the write itself fails.
        "write_into_missing_subfolder",
        manifest=lambda c: [c.entry("core.dll"), c.entry("plugins\\readme", version="1.0", url=c.url("plugin.dll"))],
        hold="/files/core.dll",
        rows=lambda c: [c.row("core.dll"), ("plugins\\readme", "1.0", "", c.url("plugin.dll"))],
        boxes=(("{folder}plugins\\readme" + FETCH_FAILED, "warning"), (NOT_INSTALLED, "warning")),
        gets=(("http", "/files/core.dll"), ("http", "/files/plugin.dll"))),
    Scenario(
        # The entry is to be queued, but its placeholder cannot be made: no row, no box, nothing to do.
        "placeholder_in_missing_subfolder",
        manifest=lambda c: [c.entry("core.dll", version=c.old("core.dll")), c.entry("themes\\x.dll", version="1.0.0.0",
                                                                                   url=c.url("skins/x.dll"))],
        idle=True,
        rows=lambda c: [],
        started=False),
    Scenario(
        "installed_file_held_open",
        manifest=lambda c: [c.entry("core.dll"), c.entry("client.exe")],
        hold="/files/core.dll",
        lock="client.exe",
        rows=lambda c: [c.row("core.dll"), c.row("client.exe")],
        # The file cannot give up its name: the release commit is undone, core.dll included.
        boxes=(("{folder}client.exe" + FETCH_FAILED, "warning"), (NOT_INSTALLED, "warning")),
        gets=(("http", "/files/core.dll"), ("http", "/files/client.exe"))),
    Scenario(
        "empty_url",
        manifest=lambda c: [c.entry("skins\\x.dll"), c.entry("core.dll", url="  "), c.entry("client.exe")],
        hold="/files/skins/x.dll",
        rows=lambda c: [c.row("skins\\x.dll"), c.row("core.dll", url=""), c.row("client.exe")],
        boxes=(("core.dll" + FETCH_FAILED, "warning"), (NOT_INSTALLED, "warning")),
        gets=(("http", "/files/skins/x.dll"), ("http", "/files/client.exe"))),
    Scenario(
        "reset_download_continued",
        manifest=lambda c: [c.entry("core.dll"), c.entry("plugin.dll"), c.entry("client.exe")],
        files=lambda c: release_files(c, **{
            "/files/plugin.dll": Serve("resumable", c.release["plugin.dll"])}),
        written=("core.dll", "plugin.dll", "client.exe"),
        gets=(("http", "/files/core.dll"), ("http", "/files/plugin.dll"), ("http", "/files/plugin.dll"),
              ("http", "/files/client.exe"))),
    Scenario(
        "gzip_chunked_empty_and_reset_bodies",
        manifest=lambda c: [c.entry("core.dll"), c.entry("client.exe"), c.entry("skins\\x.dll"),
                            c.entry("plugin.dll")],
        files=lambda c: release_files(c, **{
            "/files/core.dll": Serve("gzip", c.release["core.dll"]),
            "/files/client.exe": Serve("chunked", c.release["client.exe"]),
            "/files/skins/x.dll": Serve("empty"),  # nothing arrives: nothing written, no message
            "/files/plugin.dll": Serve("reset", c.release["plugin.dll"])}),
        boxes=(("plugin.dll" + FETCH_FAILED, "warning"), (NOT_INSTALLED, "warning")),
        gets=(("http", "/files/core.dll"), ("http", "/files/client.exe"), ("http", "/files/skins/x.dll"),
              ("http", "/files/plugin.dll"))),
    Scenario(
        "redirect_with_cookie",
        manifest=lambda c: [c.entry("core.dll", url=c.service.url("/moved/core.dll")), c.entry("client.exe")],
        files=lambda c: release_files(c, **{"/moved/core.dll": Serve("redirect", location="/files/core.dll",
                                                                     set_cookie="session=e2e; Path=/")}),
        rows=lambda c: [c.row("core.dll", url=c.service.url("/moved/core.dll")), c.row("client.exe")],
        hold="/files/core.dll",
        written=("core.dll", "client.exe"),
        gets=(("http", "/moved/core.dll"), ("http", "/files/core.dll"), ("http", "/files/client.exe")),
        cookie="session=e2e"),
    Scenario(
        "https_trusted_untrusted_and_wrong_name",
        manifest=lambda c: [c.entry("core.dll", url=c.url("core.dll", "https", "localhost")),
                            c.entry("client.exe", url=c.url("client.exe", "https-untrusted", "localhost")),
                            c.entry("skins\\x.dll", url=c.url("skins/x.dll", "https", "127.0.0.1"))],
        hold="/files/core.dll",
        hold_server="https",
        rows=lambda c: [c.row("core.dll", url=c.url("core.dll", "https", "localhost")),
                        c.row("client.exe", url=c.url("client.exe", "https-untrusted", "localhost")),
                        c.row("skins\\x.dll", url=c.url("skins/x.dll", "https", "127.0.0.1"))],
        boxes=(("client.exe" + FETCH_FAILED, "warning"), ("skins\\x.dll" + FETCH_FAILED, "warning"),
               (NOT_INSTALLED, "warning")),
        gets=(("https", "/files/core.dll"),)),
    Scenario(
        "cancel_during_check_phase",
        manifest=lambda c: [c.entry("core.dll"), c.entry("plugin.dll")],
        cancel="check",
        started=False),
    # The click lands in the settling wait: the wait and the check phase still run to their end, nothing is
    # fetched and nothing is started; with nothing to queue, the up-to-date box is still shown.
    Scenario(
        "cancel_during_settling_wait",
        manifest=lambda c: [c.entry("core.dll"), c.entry("plugin.dll")],
        cancel="settling",
        started=False),
    Scenario(
        "cancel_during_settling_wait_up_to_date",
        manifest=lambda c: [c.entry("core.dll", version=c.old("core.dll"))],
        cancel="settling",
        boxes=((UP_TO_DATE, "information"),),
        started=False),
    Scenario(
        "cancel_during_download",
        manifest=lambda c: [c.entry("core.dll"), c.entry("plugin.dll"), c.entry("client.exe")],
        hold="/files/core.dll",
        cancel="download",
        rows=lambda c: [c.row("core.dll"), c.row("plugin.dll", cur=""), c.row("client.exe")],
        # The download under way runs to its end, but part of a release is not installed: nothing is, the user is
        # told, and the program starts as it was.
        boxes=((NOT_INSTALLED, "warning"),),
        gets=(("http", "/files/core.dll"), ("http", "/files/plugin.dll"), ("http", "/files/client.exe")),
        report={"outcome": "cancelled", "files": "3", "failed": "0"}),
    # A close the system makes (Alt+F4) is the user's close: it must stop the update wherever it lands.
    Scenario(
        "alt_f4_during_query",
        manifest=lambda c: [c.entry("core.dll"), c.entry("plugin.dll")],
        cancel="query",
        close_by="alt-f4",
        started=False),
    Scenario(
        "alt_f4_during_download",
        manifest=lambda c: [c.entry("core.dll"), c.entry("plugin.dll"), c.entry("client.exe")],
        hold="/files/core.dll",
        cancel="download",
        close_by="alt-f4",
        rows=lambda c: [c.row("core.dll"), c.row("plugin.dll", cur=""), c.row("client.exe")],
        boxes=((NOT_INSTALLED, "warning"),),
        gets=(("http", "/files/core.dll"), ("http", "/files/plugin.dll"), ("http", "/files/client.exe"))),
    # The entry is to be queued but gets no row, so no download loop ends the program: the close must still do it.
    Scenario(
        "close_during_query_no_row_added",
        manifest=lambda c: [c.entry("themes\\x.dll", version="1.0.0.0", url=c.url("skins/x.dll"))],
        cancel="query",
        started=False),
    # 錦 is E5 5C in code page 936: its second byte is a "\" when the path is read byte by byte.
    Scenario(
        "updater_name_with_backslash_byte",
        manifest=lambda c: [c.entry("core.dll")],
        updater_name="錦.exe",
        written=("core.dll",),
        gets=(("http", "/files/core.dll"),)),
    # Nothing is asked conditionally, for a range or of a proxy: each of these answers fails its row, and none
    # of them is written over the installed file.
    Scenario(
        "answers_that_are_not_the_file",
        manifest=lambda c: [c.entry("core.dll"), c.entry("plugin.dll"), c.entry("client.exe")],
        files=lambda c: release_files(c, **{
            "/files/core.dll": Serve("raw", b"HTTP/1.1 304 Not Modified\r\n\r\n"),
            "/files/plugin.dll": Serve("raw", b"HTTP/1.1 305 Use Proxy\r\nContent-Length: 20\r\n\r\n"
                                              b"<html>proxy!</html>\n"),
            "/files/client.exe": Serve("raw", b"HTTP/1.1 206 Partial Content\r\nContent-Range: bytes 0-99/%d\r\n"
                                              b"Content-Length: 100\r\n\r\n" % len(c.release["client.exe"])
                                       + c.release["client.exe"][:100])}),
        boxes=(("core.dll" + FETCH_FAILED, "warning"), ("plugin.dll" + FETCH_FAILED, "warning"),
               ("client.exe" + FETCH_FAILED, "warning"), (NOT_INSTALLED, "warning")),
        gets=(("http", "/files/core.dll"), ("http", "/files/plugin.dll"), ("http", "/files/client.exe"))),
    Scenario(
        "no_first_argument",
        manifest=lambda c: [c.entry("core.dll")],
        argument="none",
        written=("core.dll",),
        gets=(("http", "/files/core.dll"),),
        started=False),
    Scenario(
        "program_path_with_spaces",
        manifest=lambda c: [c.entry("core.dll")],
        argument="spaces",
        written=("core.dll",),
        gets=(("http", "/files/core.dll"),)),
]

# Behind a proxy. "<-loopback>" in the bypass list sends loopback hosts (the update service on 127.0.0.1 and the
# https service's "localhost") to the proxy, as on Windows; tinyproxy resolves them. The https downloads go through
# a CONNECT tunnel and arrive as sent; plain http ones as tinyproxy forwards them.
PAC_HOSTS = ("via.proxytest.vornik.test", "direct.proxytest.vornik.test")
PAC_SCRIPT = ('function FindProxyForURL(url, host) {\n'
              '    return host == "via.proxytest.vornik.test" ? "PROXY {proxy}" : "DIRECT";\n'
              '}\n')
SCENARIOS += [
    Scenario(
        "proxy_fixed_http_and_https",
        manifest=lambda c: [c.entry("core.dll"), c.entry("client.exe", url=c.url("client.exe", "https", "localhost"))],
        proxy="open",
        proxy_settings=lambda proxy, pac: proxy_setup.connection_settings(
            proxy_setup.DIRECT | proxy_setup.PROXY, proxy, "files.example.test;<-loopback>"),
        proxied=lambda r: r.server in ("update", "http"),
        written=("core.dll", "client.exe"),
        gets=(("http", "/files/core.dll"), ("https", "/files/client.exe")),
        connects=("localhost:{https}",)),
    Scenario(
        "proxy_per_scheme_with_bypass",
        manifest=lambda c: [c.entry("core.dll"), c.entry("client.exe", url=c.url("client.exe", "https", "localhost"))],
        proxy="open",
        proxy_settings=lambda proxy, pac: proxy_setup.connection_settings(
            proxy_setup.DIRECT | proxy_setup.PROXY, f"http={proxy};https={proxy}", "LOCALHOST;<-loopback>"),
        proxied=lambda r: r.server in ("update", "http"),
        written=("core.dll", "client.exe"),
        gets=(("http", "/files/core.dll"), ("https", "/files/client.exe"))),
    Scenario(
        "proxy_script_chooses_per_host",
        manifest=lambda c: [c.entry("core.dll", url=c.url("core.dll", host=PAC_HOSTS[0])),
                            c.entry("client.exe", url=c.url("client.exe", host=PAC_HOSTS[1]))],
        proxy="open",
        pac=PAC_SCRIPT,
        host_names=PAC_HOSTS,
        proxy_settings=lambda proxy, pac: proxy_setup.connection_settings(
            proxy_setup.DIRECT | proxy_setup.PAC_URL, pac_url=pac),
        proxied=lambda r: (r.header("Host") or "").startswith(PAC_HOSTS[0]),
        host=lambda r: PAC_HOSTS[0] if r.target == "/files/core.dll" else PAC_HOSTS[1],
        written=("core.dll", "client.exe"),
        gets=(("http", "/files/core.dll"), ("http", "/files/client.exe"))),
    Scenario(
        # Nothing answers automatic detection on this machine: direct, as with no settings at all.
        "proxy_detection_finds_nothing",
        manifest=lambda c: [c.entry("core.dll", url=c.url("core.dll", host=PAC_HOSTS[1]))],
        host_names=PAC_HOSTS[1:],
        proxy_settings=lambda proxy, pac: proxy_setup.connection_settings(
            proxy_setup.DIRECT | proxy_setup.AUTO_DETECT),
        host=lambda r: PAC_HOSTS[1],
        written=("core.dll",),
        gets=(("http", "/files/core.dll"),)),
    Scenario(
        "proxy_demands_basic_credentials",
        manifest=lambda c: [c.entry("core.dll")],
        proxy="basic",
        proxy_settings=lambda proxy, pac: proxy_setup.connection_settings(
            proxy_setup.DIRECT | proxy_setup.PROXY, proxy, "<-loopback>"),
        query_answered=False,
        rows=lambda c: [],
        boxes=((NO_CONNECTION, "warning"), (UP_TO_DATE, "information")),
        started=False),
    Scenario(
        "proxy_down",
        manifest=lambda c: [c.entry("core.dll")],
        proxy="down",
        proxy_settings=lambda proxy, pac: proxy_setup.connection_settings(
            proxy_setup.DIRECT | proxy_setup.PROXY, proxy, "<-loopback>"),
        query_answered=False,
        rows=lambda c: [],
        boxes=((NO_CONNECTION, "warning"), (UP_TO_DATE, "information")),
        started=False),
]

POST_HEADERS = ["Accept", "Content-Length", "Content-Type", "Accept-Encoding", "Host", "User-Agent", "Connection"]
GET_HEADERS = ["Accept", "Accept-Encoding", "Host", "User-Agent", "Connection"]
MAC_BODY = re.compile(rb"mac=([0-9A-F]{2}(-[0-9A-F]{2}){5})?")
REPORT_FIELDS = ["mac", "release", "serial", "outcome", "files", "failed", "patched", "bytes", "ms", "updater"]
REPORT_END_BOUND = 4.0  # seconds from the report's arrival to the updater's end, as the harness sees it
OUTCOMES = ("uptodate", "installed", "failed", "cancelled", "takenback", "refused")


class Run:
    """One scenario: sets up, drives, and collects the failures as text."""

    def __init__(self, suite, scenario):
        self.suite = suite
        self.s = scenario
        self.failures = []
        self.root = os.path.join(suite.runs_dir, scenario.name)
        self.folder = os.path.join(self.root, "updater")
        self.observed_rows = None
        self.observed_boxes = []
        self.folder_at_box = []  # the updater folder as each box found it
        self.ended = []  # when the updater's process was seen to end, per run

    def check(self, condition, message):
        if not condition:
            self.failures.append(message)
        return condition

    def expect_equal(self, what, actual, expected):
        return self.check(actual == expected, f"{what}:\n      got      {actual!r}\n      expected {expected!r}")

    def prepare(self):
        shutil.rmtree(self.root, ignore_errors=True)
        os.makedirs(self.folder)
        # Runs of earlier scenarios and suites used the same folders: the log is read from the scenario's start.
        for log in self.run_logs():
            os.remove(log)
        shutil.copy(self.suite.updater, os.path.join(self.folder, self.s.updater_name))
        harness.copy_tree(os.path.join(self.suite.samples, "installed"), self.folder)
        if self.s.setup:
            self.s.setup(self.folder)
        self.before = harness.snapshot(self.folder)
        self.program = None
        if self.s.argument != "none":
            sub = "Program Files/Vornik IM" if self.s.argument == "spaces" else "program"
            self.program = os.path.join(self.root, sub, "client.exe")
            os.makedirs(os.path.dirname(self.program))
            shutil.copy(self.suite.recorder, self.program)

    def execute(self):
        self.prepare()
        with ProxyEnvironment(self.suite.wine, self.s) as proxy:
            self.proxy = proxy
            self.serve()

    def serve(self):
        s = self.s
        with Service(update_up=s.update_up, pki=self.suite.pki) as service:
            ctx = Context(service, self.suite, windows_path(self.folder) + "\\")
            service.files = (s.files or release_files)(ctx)
            if s.hold:
                service.files[s.hold].hold = True
            manifest = s.manifest(ctx)
            service.manifest = manifest if isinstance(manifest, bytes) else manifest_xml(manifest)
            service.manifest_gzip = s.gzip_answer
            service.report_status = s.report_status
            if s.cancel in ("check", "query"):
                service.update_delay = QUERY_DELAY_FOR_CANCEL
            self.service = service
            self.run_updater(ctx)
            if s.second_run:
                s.second_run(self)
                self.run_updater(ctx)
            self.verify(ctx)

    def run_updater(self, ctx):
        s = self.s
        args = [windows_path(self.program)] if self.program else []
        process = self.suite.wine.start_updater(os.path.join(self.folder, s.updater_name), args, cwd=self.root,
                                                log_path=os.path.join(self.root, "updater.log"))
        holder = None
        try:
            holder = self.drive(ctx, process)
            code = process.wait(timeout=20) if process.poll() is None else process.returncode
            self.ended.append(time.time())
            self.expect_equal("exit code", code, 0)
        except subprocess.TimeoutExpired:
            self.failures.append("the updater did not end")
        finally:
            harness.stop(process)
            if holder:
                open(self.ready_file + ".release", "w").close()
                try:
                    holder.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    harness.stop(holder)

    def drive(self, ctx, process):
        s, driver, service = self.s, self.suite.driver, self.service
        holder = None
        if s.cancel == "settling":
            self.click_time = driver.click_close_when_shown(15000)
            if not self.check(self.click_time is not None, "the main window did not appear"):
                return None
        elif not self.check(driver.wait_window(15000), "the main window did not appear"):
            return None
        if s.cancel == "query":
            self.check(service.wait_request("update", "/update/", timeout=20) is not None, "no query came")
        if s.cancel in ("check", "query"):
            self.check(self.close(), f"could not close by {s.close_by}")
            self.click_time = time.time()
        if s.hold:
            request = service.wait_request(s.hold_server, s.hold, timeout=20)
            if self.check(request is not None, f"no download of {s.hold} came"):
                self.observed_rows = driver.rows()
                # Half of the held file has arrived: the bar shows a part, not 0 and not 100.
                progress = driver.progress()
                percent = re.fullmatch(r"(\d+)%", progress or "")
                self.check(percent and 0 < int(percent.group(1)) < 100, f"progress mid-download: {progress!r}")
                driver.screenshot(os.path.join(self.root, "downloading.bmp"))
                if s.lock:
                    holder = self.lock_installed_file(s.lock)
                if s.cancel == "download":
                    self.check(self.close(), f"could not close by {s.close_by}")
            service.release(s.hold)
        if s.idle:
            service.wait_request("update", "/update/", timeout=20)
            time.sleep(1.5)
            box = driver.wait_box(500)
            self.check(box is None, f"a message box came up in the idle window: {box}")
            self.observed_rows = driver.rows()
            self.check(process.poll() is None, "the updater ended on its own instead of staying open")
            self.check(driver.click_close(), "could not click the close button")
        self.answer_boxes(process)
        return holder

    def close(self):
        return self.suite.driver.alt_f4() if self.s.close_by == "alt-f4" else self.suite.driver.click_close()

    def answer_boxes(self, process):
        driver = self.suite.driver
        deadline = time.monotonic() + 40 + self.s.box_open
        while process.poll() is None and time.monotonic() < deadline:
            box = driver.wait_box(500)
            if box is None:
                continue
            self.observed_boxes.append(box)
            self.folder_at_box.append(harness.snapshot(self.folder))
            if self.observed_rows is None and self.s.rows is not None:
                self.observed_rows = driver.rows()
            driver.screenshot(os.path.join(self.root, f"box{len(self.observed_boxes)}.bmp"))
            if len(self.observed_boxes) == 1:
                time.sleep(self.s.box_open)
            self.check(driver.press_ok(box), f"could not press OK on {box}")

    def lock_installed_file(self, name):
        self.ready_file = os.path.join(self.root, "lock.ready")
        holder = self.suite.wine.start(self.suite.recorder, ["--hold", windows_path(os.path.join(self.folder, name)),
                                                             windows_path(self.ready_file)])
        deadline = time.monotonic() + 15
        while not os.path.exists(self.ready_file) and time.monotonic() < deadline and holder.poll() is None:
            time.sleep(0.05)
        self.check(os.path.exists(self.ready_file), f"the helper could not hold {name} open")
        return holder

    def verify(self, ctx):
        s = self.s
        if s.rows is not None:
            self.expect_equal("rows", self.observed_rows, s.rows(ctx))
        expected_boxes = [(TITLE, text.format(folder=ctx.folder), icon) for text, icon in s.boxes]
        self.expect_equal("message boxes", [(b.caption, b.text, b.icon) for b in self.observed_boxes], expected_boxes)

        self.verify_rows_in_turn(ctx)
        expected_files = dict(self.before)
        for name in s.written:
            expected_files[name] = self.suite.release[name]
        after = harness.snapshot(self.folder)
        if any(text == NOT_INSTALLED for text, _ in s.boxes):
            after = {name: data for name, data in after.items() if not CARRIED.fullmatch(name)}
        self.expect_equal("files in the updater folder", sorted(after), sorted(expected_files))
        for name in sorted(set(after) & set(expected_files)):
            self.check(after[name] == expected_files[name], f"{name}: unexpected content "
                       f"({'the release file' if after[name] == self.suite.release.get(name) else 'not the release'}"
                       f", expected {'the release file' if name in s.written else 'the installed file'})")
        others = sorted(p for p in os.listdir(self.root)
                        if p not in ("updater", "program", "Program Files", "updater.log", "lock.ready",
                                     "lock.ready.release") and not p.endswith(".bmp"))
        self.expect_equal("files beside the updater folder", others, [])
        self.verify_start()
        self.verify_requests(ctx)

    def verify_rows_in_turn(self, ctx):
        """Rows are fetched side by side and installed together once all have arrived: a row's failure box finds no
        file of the release installed."""
        if s_rows := (self.s.rows(ctx) if self.s.rows else None):
            names = [row[0].replace("\\", "/") for row in s_rows]
            for box, folder in zip(self.observed_boxes, self.folder_at_box):
                if not box.text.endswith(FETCH_FAILED):
                    continue
                for name in names:
                    self.check(folder.get(name) == self.before.get(name),
                               f"when the box {box.text} came up, {name} did not hold the installed file")

    def verify_start(self):
        runs = 2 if self.s.second_run else 1
        starts = harness.wait_start_records(self.program, runs if self.s.started else 0) if self.program else []
        if not self.s.started:
            self.expect_equal("starts of the program", len(starts), 0)
            return
        if not self.expect_equal("starts of the program", len(starts), runs):
            return
        for start in starts:
            self.expect_equal("started program (first argument it got)", start.get("arg0"), windows_path(self.program))
            self.expect_equal("arguments the program got", start.get("argc"), "1")
            self.expect_equal("show command of the start", start.get("show"), "5")

    def verify_requests(self, ctx):
        s, service = self.s, self.service
        posts = [r for r in service.requests if r.server == "update" and r.target != "/update/report"]
        self.verify_reports(posts, [r for r in service.requests if r.target == "/update/report"])
        if not s.query_answered:
            self.expect_equal("requests to the update service", posts, [])
        elif s.update_up:
            runs = 2 if s.second_run else 1
            if self.expect_equal("requests to the update service", [(r.method, r.target) for r in posts],
                                 [("POST", "/update/")] * runs):
                for post in posts:
                    self.check(MAC_BODY.fullmatch(post.body) is not None, f"query body {post.body!r}")
                    self.expect_equal("query headers", post.headers, self.as_received(post, list(zip(POST_HEADERS, [
                        "*/*", str(len(post.body)), "application/x-www-form-urlencoded", "gzip, deflate",
                        "127.0.0.1:18080", self.suite.user_agent, "Keep-Alive"]))))
                post = posts[0]
                if s.cancel in ("check", "query"):
                    self.check(self.click_time < post.time + QUERY_DELAY_FOR_CANCEL,
                               "the close click came after the query was answered")
                if s.cancel == "settling":
                    # The query goes out only once the settling wait is over: a click before it landed there.
                    self.check(self.click_time < post.time, "the close click came after the settling wait")
        gets = [r for r in service.requests if r.server != "update"]
        # Rows are fetched side by side, so their requests arrive in any order.
        self.expect_requests("downloads", [(r.server, r.target) for r in gets], list(s.gets),
                             lambda request: request[1] in s.may_repeat)
        for r in gets:
            self.check(r.method == "GET" and r.body == b"", f"download request {r.method} {r.target} with body")
            names = [name for name, _ in r.headers]
            # A download continued where its connection broke off asks for the rest after "Connection".
            continued = names[len(GET_HEADERS):len(GET_HEADERS) + 2] == ["Range", "If-Range"]
            rest = [(n, r.header(n)) for n in ("Range", "If-Range")] if continued else []
            after = names[len(GET_HEADERS) + len(rest):]
            cookie = [("Cookie", r.header("Cookie"))] if after == ["Cookie"] else []
            host = s.host(r) if s.host else "localhost" if r.server.startswith("https") else "127.0.0.1"
            port = service.url("/", r.server).rsplit(":", 1)[1].rstrip("/")
            self.expect_equal(f"headers of GET {r.target}", r.headers, self.as_received(r, list(zip(GET_HEADERS, [
                "*/*", "gzip, deflate", f"{host}:{port}", self.suite.user_agent, "Keep-Alive"])) + rest + cookie))
        if s.ranges:
            self.expect_requests("ranges asked for", [r.header("Range") for r in gets if r.header("Range")],
                                 s.ranges(self), lambda _: bool(s.may_repeat))
        if s.cookie:
            # The first answer sets it and its redirect's request carries it; a file fetched ahead may have been
            # asked before it was set, and then goes without, as any request asked before a cookie arrives.
            follow_up = gets[0].target.replace("/moved/", "/files/")
            for r in gets[1:]:
                if r.target == follow_up or r.header("Cookie") is not None:
                    self.expect_equal(f"cookie sent with GET {r.target}", r.header("Cookie"), s.cookie)
        if self.proxy.server:
            self.expect_equal("tunnels through the proxy", [line.split()[1] for line in self.proxy.server.requests()
                                                            if line.startswith("CONNECT ")],
                              [target.format(https=service.https.port) for target in s.connects])

    def verify_reports(self, queries, reports):
        """One report per run, after its query, with exactly the report's fields, the query's MAC and a known outcome;
        the run's lines in the run log hold the same outcome and never the MAC."""
        s = self.s
        runs = 2 if s.second_run else 1
        logged = self.run_lines()
        self.expect_equal("runs in the run log", len(logged), runs)
        for text in s.logged:
            self.check(logged and text in logged[-1], f"the run's lines lack {text!r}: {logged[-1:]}")
        if not s.update_up or not s.query_answered:
            self.expect_equal("reports", reports, [])
            return
        if not self.expect_equal("reports (one per run)", len(reports), runs):
            return
        for run, (query, report) in enumerate(zip(queries, reports)):
            fields = urllib.parse.parse_qsl(report.body.decode("ascii"), keep_blank_values=True, strict_parsing=True)
            values = dict(fields)
            self.expect_equal("the report's fields", [name for name, _ in fields], REPORT_FIELDS)
            self.expect_equal("the report's mac", values.get("mac"), query.body.decode("ascii")[len("mac="):])
            self.check(values.get("outcome") in OUTCOMES, f"the report's outcome {values.get('outcome')!r}")
            self.expect_equal("the report's updater", values.get("updater"), "1.0.0.0")
            for name in ("files", "failed", "patched", "bytes", "ms"):
                self.check(values.get(name, "").isdigit(), f"the report's {name}: {values.get(name)!r}")
            self.check(report.time >= query.time, "the report came before the query")
            if run < len(self.ended):
                # Whatever the service does with it, the report keeps the updater at most a second after the run;
                # the driver's polling and Wine's exit add up to two more on a busy machine.
                self.check(self.ended[run] - report.time < REPORT_END_BOUND,
                           f"the updater ended {self.ended[run] - report.time:.1f} s after its report came")
            if run < len(logged):
                head = logged[run].split("\r\n", 1)[0]
                self.check(f" {values.get('outcome')}: " in head, f"the run's first line in the log: {head!r}")
                self.check(values.get("mac") not in logged[run] or not values.get("mac"),
                           "the run log holds the MAC")
        if s.report:
            last = dict(urllib.parse.parse_qsl(reports[-1].body.decode("ascii"), keep_blank_values=True))
            for name, value in s.report.items():
                self.expect_equal(f"the report's {name}", last.get(name), value)

    def run_logs(self):
        """The updater's log in the prefix: in the user's local application data."""
        return glob.glob(os.path.join(self.suite.wine.env["WINEPREFIX"], "drive_c", "users", "*", "AppData", "Local",
                                      "Vornik", "updater.log"))

    def run_lines(self):
        """The lines in the run log of each run in this folder."""
        logs = self.run_logs()
        if not self.check(len(logs) == 1, f"the updater's log: {logs}"):
            return []
        with open(logs[0], "rb") as f:
            text = f.read().decode("gbk", errors="replace")
        runs = re.split(r"\r\n(?=[^ ])", text)
        folder = f"  folder {windows_path(self.folder)}\\\r\n"
        return [run + "\r\n" for run in runs if folder in run + "\r\n"]

    def expect_requests(self, what, got, expected, may_repeat):
        """The requests in any order; one that may_repeat() allows may have come up to twice as often."""
        got_counts, expected_counts = collections.Counter(got), collections.Counter(expected)
        if all(expected_counts[k] <= n <= 2 * expected_counts[k] for k, n in got_counts.items() if may_repeat(k)):
            got_counts = collections.Counter({k: expected_counts[k] if may_repeat(k) else n
                                              for k, n in got_counts.items()})
        self.expect_equal(what, sorted(got_counts.elements()), sorted(expected_counts.elements()))

    def as_received(self, request, headers):
        """The headers as the service receives them: as sent, or as the proxy forwards them (tinyproxy puts
        "Host" first and closes the connection after each answer; the rest, and the body, pass unchanged)."""
        if not self.s.proxied(request):
            return headers
        host = next(value for name, value in headers if name == "Host")
        return [("Host", host), ("Connection", "close")] + [h for h in headers if h[0] not in ("Host", "Connection")]


class ProxyEnvironment:
    """The proxy, proxy script, host names and registry settings of a scenario, for as long as it runs."""

    def __init__(self, wine, scenario):
        self.wine, self.s = wine, scenario
        self.server = self.pac = self.names = None
        self.stored = False

    def __enter__(self):
        s = self.s
        try:
            address = ""
            if s.proxy in ("open", "basic"):
                self.server = proxy_setup.Tinyproxy(basic=s.proxy == "basic")
                address = f"127.0.0.1:{self.server.port}"
            elif s.proxy == "down":
                address = f"127.0.0.1:{proxy_setup.free_port()}"
            if s.pac:
                self.pac = proxy_setup.PacServer(s.pac.replace("{proxy}", address))
            if s.host_names:
                self.names = proxy_setup.HostNames(s.host_names)
            if s.proxy_settings:
                proxy_setup.set_connection_settings(self.wine, s.proxy_settings(address, self.pac and self.pac.url))
                self.stored = True
        except Exception:
            self.__exit__()
            raise
        return self

    def __exit__(self, *exc):
        if self.stored:
            proxy_setup.clear_connection_settings(self.wine)
        if self.names:
            self.names.remove()
        for server in (self.pac, self.server):
            if server:
                server.stop()


class Suite:
    def __init__(self, args, runs="runs"):
        self.build_dir = os.path.abspath(args.build_dir)
        e2e_dir = os.path.join(self.build_dir, "tests", "e2e")
        self.samples = os.path.join(e2e_dir, "samples")
        self.runs_dir = os.path.join(e2e_dir, runs)
        self.updater = os.path.abspath(args.updater)
        self.recorder = os.path.join(e2e_dir, "start_recorder.exe")
        self.user_agent = args.user_agent
        self.versions = {"installed": {}, "release": {}}
        with open(os.path.join(self.samples, "samples.json")) as f:
            for sample in json.load(f):
                self.versions[sample["set"]][sample["file"]] = sample["version"]
        self.release = {name: open(os.path.join(self.samples, "release", name), "rb").read()
                        for name in self.versions["release"]}
        self.installed = {name: open(os.path.join(self.samples, "installed", name), "rb").read()
                          for name in self.versions["installed"]}
        self.pki = Pki(os.path.join(e2e_dir, "pki"))
        self.wine = harness.Wine(self.build_dir, os.path.abspath(args.source_dir))
        code, out = self.wine.run(args.trust_ca, [windows_path(self.pki.ca_der)], timeout=60)
        if code != 0:
            raise RuntimeError(f"could not trust the test CA in the Wine prefix: {out}")
        self.driver = harness.Driver(self.wine, os.path.abspath(args.driver))


def cache_value(build_dir, name):
    with open(os.path.join(build_dir, "CMakeCache.txt"), encoding="utf-8") as f:
        for line in f:
            if line.startswith(name + ":"):
                return line.rstrip("\n").split("=", 1)[1]
    raise RuntimeError(f"{name} is not in the CMake cache of {build_dir}")


def chosen_rows(parser, args, rows, kind):
    """The rows `--only` asks for (all without it), or None once `--list` has printed their names. A name that is
    no row is a usage error."""
    if args.list:
        print("\n".join(row.name for row in rows))
        return None
    unknown = set(args.only) - {row.name for row in rows}
    if unknown:
        parser.error(f"no such {kind}: {', '.join(sorted(unknown))}")
    return [row for row in rows if not args.only or row.name in args.only]


def table_arguments(description, kind, updater="app/updater.exe"):
    """The options of every table of rows run against the real updater; `kind` names a row in the help."""
    source_dir = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    parser = argparse.ArgumentParser(description=description, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build-dir", default=os.path.join(source_dir, "build", "windows"))
    parser.add_argument("--source-dir", default=source_dir)
    parser.add_argument("--updater", help=f"default: BUILD/{updater}")
    parser.add_argument("--driver", help="default: BUILD/tests/ui/uidriver.exe")
    parser.add_argument("--trust-ca", help="default: BUILD/tests/tls_trust_ca.exe")
    parser.add_argument("--user-agent", help="default: USER_AGENT of the build's CMake cache")
    parser.add_argument("--only", action="append", default=[], help=f"run only this {kind} (repeatable)")
    parser.add_argument("--list", action="store_true", help=f"list the {kind}s and exit")
    return parser


def fill_table_defaults(args, updater="app/updater.exe"):
    """Fills in the programs and the user agent that were not given, from the build folder."""
    args.updater = args.updater or os.path.join(args.build_dir, *updater.split("/"))
    args.driver = args.driver or os.path.join(args.build_dir, "tests", "ui", "uidriver.exe")
    args.trust_ca = os.path.abspath(args.trust_ca or os.path.join(args.build_dir, "tests", "tls_trust_ca.exe"))
    args.user_agent = args.user_agent or cache_value(args.build_dir, "USER_AGENT")


def run_table(chosen, make_run, kind, keep=False):
    """Runs each chosen row (make_run(row).execute()), prints its verdict and failures, keeps the folder of a row
    that failed (of every row with `keep`); returns the exit code."""
    failed = []
    started = time.monotonic()
    for row in chosen:
        run = make_run(row)
        t0 = time.monotonic()
        try:
            run.execute()
        except Exception as error:  # a broken row must not hide the others
            run.failures.append(f"harness error: {error!r}")
        verdict = "PASS" if not run.failures else "FAIL"
        note = getattr(run, "note", "")
        print(f"{verdict} {row.name} ({time.monotonic() - t0:.1f} s){': ' + note if note else ''}", flush=True)
        for failure in run.failures:
            print("    " + failure, flush=True)
        if run.failures:
            failed.append(row.name)
            print(f"    kept: {run.root}", flush=True)
        elif not keep:
            shutil.rmtree(run.root, ignore_errors=True)
    print(f"{len(chosen) - len(failed)} of {len(chosen)} {kind}s passed in {time.monotonic() - started:.1f} s")
    return 1 if failed else 0


def main():
    parser = table_arguments(__doc__, "scenario")
    args = parser.parse_args()
    fill_table_defaults(args)
    chosen = chosen_rows(parser, args, SCENARIOS, "scenario")
    if chosen is None:
        return 0
    if not os.path.exists(args.driver):
        print(f"the UI driver program is missing ({args.driver})", file=sys.stderr)
        return 1

    display = harness.Display()
    try:
        suite = Suite(args)
        shutil.rmtree(suite.runs_dir, ignore_errors=True)
        return run_table(chosen, lambda scenario: Run(suite, scenario), "scenario")
    finally:
        display.close()


if __name__ == "__main__":
    sys.exit(main())
