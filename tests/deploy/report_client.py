"""The updater's side of a run, for the tests of the run reports: its query and its report, as it sends them
(docs/reports.md), on one kept connection, from a loopback address of the test's choice (each machine of a simulated
fleet its own, as behind their own lines: nginx limits reports per address)."""

import datetime
import gzip
import hashlib
import http.client
import json
import re
import urllib.parse

HEADERS = {"Accept": "*/*", "Content-Type": "application/x-www-form-urlencoded", "Accept-Encoding": "gzip, deflate",
           "User-Agent": "www.vornik.example", "Connection": "Keep-Alive"}
RELEASE_ID = re.compile(rb'<release files="[0-9]+" id="([^"]*)"')


def report_body(mac, release, outcome, files=0, failed=0, patched=0, bytes_=0, ms=1200, serial="", updater="1.0.0.0"):
    return urllib.parse.urlencode({"mac": mac, "release": release, "serial": serial, "outcome": outcome,
                                   "files": files, "failed": failed, "patched": patched, "bytes": bytes_, "ms": ms,
                                   "updater": updater})


def loopback_address(n):
    """The n-th of 250 × 250 distinct loopback addresses, 127.1.0.1 and on."""
    return f"127.{1 + n // 62500}.{n // 250 % 250}.{1 + n % 250}"


class Machine:
    """One machine's connection to the site: its query, then its report."""

    def __init__(self, port, source="127.0.0.1"):
        self.connection = http.client.HTTPConnection("127.0.0.1", port, timeout=20, source_address=(source, 0))

    def query(self, mac):
        """The release id of the manifest offered, as the updater reads it from root child 0 ("" without one)."""
        self.connection.request("POST", "/update/", body=f"mac={mac}", headers=HEADERS)
        response = self.connection.getresponse()
        data = response.read()
        if response.getheader("Content-Encoding") == "gzip":
            data = gzip.decompress(data)
        assert response.status == 200, (response.status, data[:200])
        match = RELEASE_ID.search(data)
        return match.group(1).decode() if match else ""

    def report(self, body):
        self.connection.request("POST", "/update/report", body=body, headers=HEADERS)
        response = self.connection.getresponse()
        response.read()
        return response.status

    def close(self):
        self.connection.close()


def report_line(mac, release, outcome, when=None):
    """A line of the report log as the site writes it, for logs made without nginx; the machine id is a stand-in for
    the site's keyed one."""
    when = when or datetime.datetime.now(datetime.timezone.utc)
    machine = hashlib.sha256(f"{when:%Y-%m-%d}\n{mac}".encode()).hexdigest()[:16]
    return json.dumps({"time": when.isoformat(timespec="seconds"), "machine": machine, "release": release,
                       "serial": "", "outcome": outcome, "files": 3, "failed": int(outcome == "failed"), "patched": 0,
                       "bytes": 1000, "ms": 900, "updater": "1.0.0.0"}, separators=(",", ":")) + "\n"
