#!/usr/bin/python3
"""Staged rollouts on the update site as Debian's nginx serves it with deploy/nginx (its JavaScript module) and
deploy/publish.sh: which machines get the staged release at a given share, that the choice is stable and only grows,
that halt and promote switch every answer at once under a load of queries, and the signing of every manifest
offered with a serial above any before.

    rollout_test.py --tool PATH/vornik-manifest --fixtures PE_FIXTURE_DIR
"""

import argparse
import concurrent.futures
import datetime
import gzip
import hashlib
import hmac
import http.client
import os
import random
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nginx_site import SOURCE_DIR, NginxSite, publish_step  # noqa: E402

ARGS = None
REPORT = os.path.join(SOURCE_DIR, "deploy", "rollout-report.py")
HEADERS = {"Accept": "*/*", "Content-Type": "application/x-www-form-urlencoded", "Accept-Encoding": "gzip, deflate",
           "User-Agent": "www.vornik.example", "Connection": "Keep-Alive"}


def synthetic_macs(count):
    """MAC texts as a fleet has them: half from one maker's block, numbered in a row, half random."""
    rng = random.Random(12)
    macs = [f"00-1A-2B-{i >> 16 & 255:02X}-{i >> 8 & 255:02X}-{i & 255:02X}" for i in range(count // 2)]
    macs += ["-".join(f"{b:02X}" for b in rng.randbytes(6)) for _ in range(count - len(macs))]
    return macs


def staged_side(release, mac, percent):
    """Whether the site offers `release`, staged at `percent`, to the machine `mac`: the rule publishers rely on."""
    bucket = int.from_bytes(hashlib.sha256(f"{release}\n{mac}".encode()).digest()[:4], "big") % 10000
    return mac != "" and bucket < round(percent * 100)


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


QUERY = (b"POST /update/ HTTP/1.1\r\nHost: 127.0.0.1\r\nAccept: */*\r\nAccept-Encoding: gzip, deflate\r\n"
         b"Content-Type: application/x-www-form-urlencoded\r\nContent-Length: %d\r\n\r\n%s")


def pipelined_queries(port, bodies, batch=100):
    """[(status, manifest text after any gzip)] of a POST /update/ per body, in order: `batch` queries in flight on
    one connection, a new connection before nginx's limit of 1000 queries on one. An answer without a
    Content-Length fails."""
    answers = []
    for first in range(0, len(bodies), 1000):
        with socket.create_connection(("127.0.0.1", port), timeout=20) as connection:
            reader = connection.makefile("rb")
            for start in range(first, min(first + 1000, len(bodies)), batch):
                chunk = bodies[start:min(start + batch, first + 1000)]
                connection.sendall(b"".join(QUERY % (len(body), body) for body in chunk))
                for _ in chunk:
                    status = int(reader.readline().split()[1])
                    headers = {}
                    while (line := reader.readline()) not in (b"\r\n", b""):
                        name, _, value = line.decode("latin-1").partition(":")
                        headers[name.strip().lower()] = value.strip()
                    body = reader.read(int(headers["content-length"]))
                    answers.append((status, gzip.decompress(body) if headers.get("content-encoding") == "gzip"
                                    else body))
    return answers


class Client:
    """One keep-alive connection that queries the way the updater does."""

    def __init__(self, port):
        self.port = port
        self.connection = None

    def query(self, body):
        """(status, the manifest text after any gzip, headers) of one POST /update/ with `body`."""
        for attempt in (1, 2):
            if self.connection is None:
                self.connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=20)
            try:
                self.connection.request("POST", "/update/", body=body, headers=HEADERS)
                response = self.connection.getresponse()
                data = response.read()
                break
            except (http.client.RemoteDisconnected, ConnectionResetError, BrokenPipeError):
                # A keep-alive connection that nginx closed between two queries: the updater opens a new one too.
                self.connection.close()
                self.connection = None
                if attempt == 2:
                    raise
        if response.getheader("Connection", "").lower() == "close":
            self.connection.close()
            self.connection = None
        length = response.getheader("Content-Length")
        if length is None or int(length) != len(data):
            return -1, data, response
        if response.getheader("Content-Encoding") == "gzip":
            data = gzip.decompress(data)
        return response.status, data, response

    def close(self):
        if self.connection:
            self.connection.close()


class Rollout(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="rollout-test-")
        cls.site = os.path.join(cls.dir, "site")
        cls.nginx = NginxSite(os.path.join(cls.dir, "nginx"), cls.site, workers=2, connections=1024)
        cls.nginx.__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def setUp(self):
        shutil.rmtree(self.site, ignore_errors=True)

    def release(self, name, version_fixture="version_1_0_2_15.dll"):
        folder = os.path.join(self.dir, "releases", name)
        shutil.rmtree(folder, ignore_errors=True)
        with open(os.path.join(ARGS.fixtures, version_fixture), "rb") as f:
            write(os.path.join(folder, "core.dll"), f.read())
        write(os.path.join(folder, "notes.txt"), f"release {name}\n".encode() * 300)
        return folder

    def run_publish(self, *args, tool=None):
        return publish_step(tool or ARGS.tool, *args)

    def manifest(self, release):
        with open(os.path.join(self.site, "releases", release, "manifest.xml"), "rb") as f:
            return f.read()

    def stage(self, current, staged, percent):
        """A site with `current` published to every machine and `staged` to `percent` % of them."""
        self.run_ok("--id", current, self.release(current), self.site, self.nginx.url)
        self.run_ok("--stage", staged, "--percent", str(percent), self.release(staged, "version_text_differs.dll"),
                    self.site, self.nginx.url)

    def run_ok(self, *args, tool=None):
        code, out = self.run_publish(*args, tool=tool)
        self.assertEqual(code, 0, out)
        return out

    def answers(self, macs):
        """[(mac, manifest text)] of one query per entry of `macs`, pipelined on two connections at a time."""
        def work(part):
            answers = pipelined_queries(self.nginx.port, [f"mac={mac}".encode() for mac in part])
            self.assertEqual({status for status, _ in answers}, {200}, self.nginx.error_log()[-2000:])
            return list(zip(part, (body for _, body in answers)))
        with concurrent.futures.ThreadPoolExecutor(2) as pool:
            return [pair for part in pool.map(work, (macs[0::2], macs[1::2])) for pair in part]

    def test_the_share_follows_the_percentage_stays_put_and_only_grows(self):
        self.stage("1.0", "2.0", 0)
        current, staged = self.manifest("1.0"), self.manifest("2.0")
        macs = synthetic_macs(10000)
        inside = {}
        # Back at 10 % at the end, every machine queries twice.
        for percent, queries in ((0, macs), (10, macs), (50, macs), (100, macs), (10, macs * 2)):
            self.run_ok("--percent", str(percent), self.site)
            answers = self.answers(queries)
            self.assertEqual({body for _, body in answers} - {current, staged}, set())
            got = {mac for mac, body in answers if body == staged}
            self.assertEqual(got & {mac for mac, body in answers if body == current}, set(),
                             f"machines with two answers at {percent} %")
            share = 100 * len(got) / len(macs)
            self.assertLessEqual(abs(share - percent), 1.5, f"{share:.2f} % of the machines at {percent} %")
            self.assertEqual(got, {mac for mac in macs if staged_side("2.0", mac, percent)}, percent)
            if percent in inside:
                self.assertEqual(got, inside[percent], f"the machines at {percent} % changed")
            inside[percent] = got
        self.assertLessEqual(inside[10], inside[50])
        self.assertLessEqual(inside[50], inside[100])

        # The log names the machine, by its keyed id, and the release it was offered, as the rollout report reads them.
        logged = [e for e in self.nginx.access_log() if e["request"] == "POST /update/ HTTP/1.1"][-1]
        mac = self.nginx.query_macs()[-1]
        self.assertEqual(logged["status"], 200)
        self.assertEqual(logged["machine"], self.machine_id(mac, logged["time"]))
        self.assertEqual(logged["release"], "2.0" if staged_side("2.0", mac, 10) else "1.0")
        self.assertEqual(logged["side"], "staged" if logged["release"] == "2.0" else "current")

    def machine_id(self, mac, time):
        """The machine id the site logs for `mac` on the day of `time`: HMAC-SHA-256 under the site's log key."""
        with open(os.path.join(self.site, ".log-key")) as f:
            key = f.read().strip()
        return hmac.new(key.encode(), f"{time[:10]}\n{mac}".encode(), hashlib.sha256).hexdigest()[:16]

    def test_queries_without_a_machine_get_the_current_release(self):
        self.stage("1.0", "2.0", 100)
        logged = len(self.nginx.access_log())
        client = Client(self.nginx.port)
        try:
            for body in (b"mac=", b"", b"other=00-1A-2B-3C-4D-5E", b"mac=&mac=00-1A-2B-3C-4D-5E"):
                status, text, response = client.query(body)
                self.assertEqual((status, text), (200, self.manifest("1.0")), body)
                self.assertEqual(response.getheader("Cache-Control"), "no-cache", body)
            # The form is decoded as the updater encodes it; anything the form holds is only hashed. The log keeps
            # neither the "mac" nor the client's address: a MAC text as its keyed id, anything else as nothing, in a
            # line of bounded length.
            for body, mac, is_mac_text in ((b"mac=00%2D1A-2B-3C-4D-5E", "00-1A-2B-3C-4D-5E", True),
                                           (b"mac=a+b%22%0A", 'a b"\n', False),
                                           (b"mac=" + b"A" * 16000, "A" * 16000, False)):
                status, text, _ = client.query(body)
                self.assertEqual((status, text), (200, self.manifest("2.0")), body[:40])
                entry = self.nginx.access_log()[-1]
                self.assertEqual(entry["machine"], self.machine_id(mac, entry["time"]) if is_mac_text else "")
                self.assertEqual(set(entry), {"time", "request", "status", "bytes", "release", "side", "machine"})
            with open(os.path.join(self.nginx.work_dir, "access.log"), encoding="utf-8") as f:
                lines = f.readlines()[logged:]
            self.assertLess(max(len(line) for line in lines), 300)
            self.assertFalse([line for line in lines if "00-1A-2B" in line or "127.0.0.1" in line])
            status, _, _ = client.query(b"mac=" + b"A" * 20000)
            self.assertEqual(status, 413)
        finally:
            client.close()

        # The rollout report reads this log as nginx wrote it.
        log = os.path.join(self.dir, "access.log")
        with open(os.path.join(self.nginx.work_dir, "access.log"), encoding="utf-8") as f:
            lines = f.readlines()[logged:]
        with open(log, "w", encoding="utf-8") as f:
            f.writelines(lines)
        result = subprocess.run([sys.executable, REPORT, log], capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual([line.split()[1:] for line in result.stdout.splitlines()[1:]],
                         [["1.0", "current", "0", "4", "0", "0.0"], ["2.0", "staged", "1", "2", "0", "0.0"]])

    def test_halt_and_promote_switch_every_answer_at_once_under_load(self):
        self.stage("1.0", "2.0", 50)
        macs = [mac for mac in synthetic_macs(400) if staged_side("2.0", mac, 50) and staged_side("2.1", mac, 100)]
        stop = threading.Event()
        seen = {}

        def load(mac):
            # One machine querying again and again; it keeps each answer that differs from the one before.
            client = Client(self.nginx.port)
            answers = []
            try:
                while not stop.is_set():
                    answer = client.query(f"mac={mac}".encode())[:2]
                    if not answers or answers[-1] != answer:
                        answers.append(answer)
            finally:
                client.close()
                seen[mac] = answers

        threads = [threading.Thread(target=load, args=(mac,)) for mac in macs[:8]]
        for thread in threads:
            thread.start()
        try:
            self.run_ok("--percent", "50", self.site)
            self.run_ok("--halt", self.site)
            self.run_ok("--stage", "2.1", "--percent", "100", self.release("2.1", "version_text_differs.dll"),
                        self.site, self.nginx.url)
            self.run_ok("--promote", self.site)
        finally:
            stop.set()
            for thread in threads:
                thread.join()
        # Every answer is a whole manifest of one release. Each machine is inside both stages: staged, halted back
        # to current, staged again, then current for all (the same manifest); none ever went back to an answer it
        # had left.
        releases = {(200, self.manifest(name)): name for name in ("1.0", "2.0", "2.1")}
        self.assertEqual(len(seen), 8)
        for mac, answers in seen.items():
            names = [releases.get(answer, f"status {answer[0]}, {len(answer[1])} bytes") for answer in answers]
            self.assertIn(names, (["2.0", "1.0", "2.1"], ["1.0", "2.1"], ["2.1"]), mac)
        client = Client(self.nginx.port)
        self.assertEqual(client.query(b"mac=")[:2], (200, self.manifest("2.1")))
        client.close()
        self.assertEqual(os.readlink(os.path.join(self.site, "current")), "releases/2.1")

    def test_steps_that_do_not_fit_the_state_change_nothing(self):
        empty = os.path.join(self.dir, "empty-site")
        self.assertEqual(self.run_publish("--stage", "1.0", "--percent", "5", self.release("1.0"), empty,
                                          self.nginx.url)[0], 1)
        self.stage("1.0", "2.0", 10)
        with open(os.path.join(self.site, "rollout.json")) as f:
            state = f.read()
        cases = (
            (["--percent", "101", self.site], 1, "0 to 100"),
            (["--percent", "1.234", self.site], 1, "0 to 100"),
            (["--percent", "-5", self.site], 1, "0 to 100"),
            (["--stage", "3.0", "--percent", "5", self.release("3.0"), self.site, self.nginx.url], 1,
             "2.0 is staged already"),
            (["--stage", "3.0", self.release("3.0"), self.site, self.nginx.url], 1, "needs --percent"),
            (["--promote", "--percent", "5", self.site], 2, ""),
            (["--resign", self.site], 1, "needs --sign"),
            (["--expires", "1w", "--percent", "5", self.site], 1, "--expires"),
        )
        for args, code, message in cases:
            got, out = self.run_publish(*args)
            self.assertEqual(got, code, f"{args}: {out}")
            self.assertIn(message, out, args)
            with open(os.path.join(self.site, "rollout.json")) as f:
                self.assertEqual(f.read(), state, args)
        self.assertFalse(os.path.exists(os.path.join(self.site, "releases", "3.0")))
        self.assertIn("2.0 is staged to 10 % of the machines; 1.0 is current", self.run_ok("--status", self.site))
        self.run_ok("--halt", self.site)
        # The same halt again completes (a re-run of one that was killed after its switch); other steps need a stage.
        self.assertIn("2.0 was halted already", self.run_ok("--halt", self.site))
        for step in ("--promote", "--percent"):
            args = [step, "20", self.site] if step == "--percent" else [step, self.site]
            code, out = self.run_publish(*args)
            self.assertEqual((code, "no release is staged" in out), (1, True), step)

        # Back to an earlier release that is still published; one that is not changes nothing.
        self.run_ok("--id", "3.0", self.release("3.0"), self.site, self.nginx.url)
        code, out = self.run_publish("--rollback", "0.9", self.site)
        self.assertEqual((code, "0.9 is not published" in out), (1, True), out)
        self.assertIn("1.0 is current for every machine", self.run_ok("--rollback", "1.0", self.site))
        client = Client(self.nginx.port)
        self.assertEqual(client.query(b"mac=00-1A-2B-3C-4D-5E")[:2], (200, self.manifest("1.0")))
        client.close()

    def signature_is_valid(self, manifest, public_key):
        path = os.path.join(self.dir, "served.xml")
        write(path, manifest)
        check = subprocess.run([ARGS.tool, "--check", path, "--public-key", public_key], capture_output=True,
                               text=True)
        return "signature: valid" in check.stdout

    def test_a_signing_site_offers_every_manifest_with_a_serial_above_all_before(self):
        key = os.path.join(self.dir, "key.pem")
        subprocess.run([ARGS.tool, "keygen", key], check=True, capture_output=True)
        signed = ("--sign", key)
        self.run_ok(*signed, "--expires", "30d", "--id", "1.0", self.release("1.0"), self.site, self.nginx.url)
        steps = (
            ["--stage", "2.0", "--percent", "10", self.release("2.0", "version_text_differs.dll"), self.site,
             self.nginx.url],
            ["--percent", "50", self.site],
            ["--halt", self.site],
            ["--resign", "--expires", "7d", self.site],
            ["--stage", "2.1", "--percent", "5", self.release("2.1"), self.site, self.nginx.url],
            ["--promote", self.site],
        )
        served = []
        inside = next(mac for mac in synthetic_macs(4000) if staged_side("2.1", mac, 5) and staged_side("2.0", mac, 10))
        client = Client(self.nginx.port)
        try:
            for args in [None, *steps]:
                if args:
                    self.run_ok(*signed, *args)
                for mac in ("", inside):
                    status, body, _ = client.query(f"mac={mac}".encode())
                    match = re.search(rb'<release files="\d+" id="[^"]+" serial="(\d+)" expires="([0-9TZ:-]+)"/>', body)
                    self.assertTrue(status == 200 and match, args)
                    self.assertTrue(self.signature_is_valid(body, key + ".pub"), args)
                    expires = datetime.datetime.strptime(match.group(2).decode(), "%Y-%m-%dT%H:%M:%SZ")
                    days_left = round((expires - datetime.datetime.utcnow()).total_seconds() / 86400)
                    served.append((int(match.group(1)), f"{days_left}d", args))
        finally:
            client.close()
        serials = [serial for serial, _, _ in served]
        for i in range(2, len(served), 2):
            # Every manifest offered after a switch is above every one offered before it.
            self.assertGreater(min(serials[i:i + 2]), max(serials[:i]), served[i][2])
        with open(os.path.join(self.site, ".serial")) as f:
            self.assertEqual(int(f.read()), max(serials))
        self.assertEqual([expires for _, expires, _ in served], ["30d"] * 8 + ["7d"] * 6)

        # Once a site signs, a step without the key would offer unsigned manifests: refused, nothing switched.
        code, out = self.run_publish("--halt", self.site)
        self.assertEqual(code, 1)
        self.assertIn("signed", out)
        code, out = self.run_publish("--id", "3.0", self.release("3.0"), self.site, self.nginx.url)
        self.assertEqual(code, 1, out)
        self.assertEqual(os.readlink(os.path.join(self.site, "current")), "releases/2.1")


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fixtures", required=True)
    ARGS, rest = parser.parse_known_args()
    ARGS.tool = os.path.abspath(ARGS.tool)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
