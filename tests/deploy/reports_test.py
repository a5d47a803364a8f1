#!/usr/bin/python3
"""Run reports on the update site: the report endpoint of deploy/nginx (vornik-report.js) against reports well
formed and hostile and a flood from one address; the guard of deploy/publish.sh on report logs of chosen counts, its
halt and the publisher overruling it; and a fleet of two nginx whose report lines reach one log through Debian's
rsyslog.

    reports_test.py --tool PATH/vornik-manifest
"""

import argparse
import datetime
import json
import os
import random
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nginx_site import NginxSite, publish_step  # noqa: E402
from report_client import Machine, loopback_address, report_body, report_line  # noqa: E402

ARGS = None
MAC = "00-1A-2B-3C-4D-5E"
GOOD = report_body(MAC, "2.0", "installed", files=241, failed=0, patched=12, bytes_=5443210, ms=15230, serial="7")


def make_release(folder, name):
    path = os.path.join(folder, "rel-" + name)
    os.makedirs(path, exist_ok=True)
    with open(os.path.join(path, "core.dll"), "w") as f:
        f.write(f"release {name}\n")
    return path


class Site:
    """A site with 1.0 current and 2.0 staged to `percent` %, published with the tree's publish.sh."""

    def __init__(self, folder, percent=5):
        self.folder = folder
        self.root = os.path.join(folder, "site")
        self.publish("--id", "1.0", make_release(folder, "1.0"), self.root, "http://h")
        self.publish("--stage", "2.0", "--percent", str(percent), make_release(folder, "2.0"), self.root, "http://h")

    def publish(self, *args, code=0):
        got, out = publish_step(ARGS.tool, *args)
        assert got == code, f"{args}: {got}\n{out}"
        return out

    def guard(self, reports, *options):
        return publish_step(ARGS.tool, "--guard", self.root, "--reports", reports, *options)

    def state(self):
        with open(os.path.join(self.root, "rollout.json")) as f:
            return json.load(f)


class Endpoint(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="reports-")
        cls.site = Site(cls.dir)
        cls.nginx = NginxSite(os.path.join(cls.dir, "nginx"), cls.site.root).__enter__()

    @classmethod
    def tearDownClass(cls):
        cls.nginx.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def settled_report_log(self):
        """The report log once nginx has written the lines of every answer already sent: it logs a request after its
        answer has gone, so a client can read the answer before the line is there."""
        lines = self.nginx.report_log()
        while True:
            time.sleep(0.3)
            again = self.nginx.report_log()
            if len(again) == len(lines):
                return again
            lines = again

    def send(self, body, source):
        machine = Machine(self.nginx.port, source)
        try:
            return machine.report(body)
        finally:
            machine.close()

    def test_a_report_is_logged_as_one_line_and_hostile_ones_leave_nothing(self):
        before = len(self.settled_report_log())
        fields = dict(pair.split("=") for pair in GOOD.split("&"))

        def body(**changes):
            return "&".join(f"{k}={v}" for k, v in {**fields, **changes}.items() if v is not None)

        cases = (
            ("the report", GOOD, 204),
            ("the fields in another order", "&".join(reversed(GOOD.split("&"))), 204),
            ("a body above 2 KiB", GOOD + "&" + "x" * 2100, 413),
            ("an unknown field", GOOD + "&user=alice", 400),
            ("a path", GOOD + "&path=C%3A%5CProgram+Files", 400),
            ("a field 10,000 characters long", body(updater="1" * 10000), 413),
            ("a long field within the body's bound", body(release="a" * 65), 400),
            ("a non-MAC mac", body(mac="alice-laptop"), 400),
            ("a lower-case mac", body(mac=MAC.lower()), 400),
            ("no mac", body(mac=None), 400),
            ("a mac twice", GOOD + "&mac=00-1A-2B-3C-4D-5F", 400),
            ("an outcome not in the list", body(outcome="crashed"), 400),
            ("a count with a sign", body(files="-1"), 400),
            ("a count with a leading zero", body(bytes="0100"), 400),
            ("more failed rows than rows", body(failed="242"), 400),
            ("a quote to break the log's JSON", body(release="2.0%22%2C%22outcome%22%3A%22failed"), 400),
            ("a line break to forge a log line", body(updater="1.0%0A%7B%22x%22"), 400),
            ("a broken escape", body(release="%E0%A4"), 400),
            ("not a form", "<xml/>", 400),
            ("nothing", "", 400),
        )
        for n, (name, report, status) in enumerate(cases):
            with self.subTest(name):
                self.assertEqual(self.send(report, loopback_address(n)), status)
        machine = Machine(self.nginx.port, loopback_address(99))
        machine.connection.request("GET", "/update/report")
        self.assertEqual(machine.connection.getresponse().status, 405)
        machine.close()
        time.sleep(0.2)
        # A refused report is logged as such in the access log, and nowhere else.
        refused = [e for e in self.nginx.access_log() if e["request"].startswith("POST /update/report ")
                   and e["status"] in (400, 413)]
        self.assertEqual(len(refused), sum(1 for case in cases if case[2] != 204))
        lines = [json.loads(line) for line in self.settled_report_log()[before:]]
        self.assertEqual(len(lines), 2, lines)
        for line in lines:
            self.assertEqual({k: v for k, v in line.items() if k not in ("time", "machine")},
                             {"release": "2.0", "serial": "7", "outcome": "installed", "files": 241, "failed": 0,
                              "patched": 12, "bytes": 5443210, "ms": 15230, "updater": "1.0.0.0"})
        # The machine as the query of that day logs it, never the MAC.
        self.assertEqual(lines[0]["machine"], lines[1]["machine"])
        machine = Machine(self.nginx.port)
        machine.query(MAC)
        machine.close()
        time.sleep(0.2)
        self.assertEqual(self.nginx.access_log()[-1]["machine"], lines[0]["machine"])
        self.assertNotIn(MAC, "\n".join(self.nginx.report_log()))

    def test_a_flood_from_one_address_gets_429s(self):
        before = len(self.settled_report_log())
        request = (f"POST /update/report HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/x-www-form-urlencoded"
                   f"\r\nContent-Length: {len(GOOD)}\r\n\r\n{GOOD}").encode()
        start = time.monotonic()
        statuses = []
        # Pipelined, 500 at a time on each of 20 connections: as fast as one address can send them.
        for _ in range(20):
            with socket.create_connection(("127.0.0.1", self.nginx.port), timeout=20) as connection:
                connection.sendall(request * 500)
                reader = connection.makefile("rb")
                for _ in range(500):
                    statuses.append(int(reader.readline().split()[1]))
                    length = 0
                    while (line := reader.readline()) not in (b"\r\n", b""):
                        if line.lower().startswith(b"content-length:"):
                            length = int(line.split(b":")[1])
                    reader.read(length)
        seconds = time.monotonic() - start
        logged = len(self.settled_report_log()) - before
        accepted = statuses.count(204)
        print(f"flood: {len(statuses)} reports in {seconds:.2f} s ({len(statuses) / seconds:,.0f}/s) from one "
              f"address: {accepted} logged, {statuses.count(429)} refused with 429", file=sys.stderr)
        self.assertEqual(set(statuses) - {204, 429}, set())
        # The burst of 100, and 10 a second after it.
        self.assertLessEqual(accepted, 100 + 10 * (seconds + 1))
        self.assertEqual(logged, accepted)
        # Another address is served meanwhile.
        self.assertEqual(self.send(GOOD, "127.0.0.2"), 204)


class Guard(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="guard-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.site = Site(self.dir)
        self.log = os.path.join(self.dir, "reports.log")

    def write_reports(self, release, good, bad, when=None, bad_outcome="takenback", start=0):
        with open(self.log, "a") as f:
            for i in range(good + bad):
                outcome = bad_outcome if i < bad else "installed"
                f.write(report_line(f"00-00-00-00-{(start + i) >> 8:02X}-{(start + i) & 255:02X}", release, outcome,
                                    when))

    def test_counts_that_halt_and_counts_that_do_not(self):
        since = datetime.datetime.fromisoformat(self.site.state()["staged_since"])
        cases = (
            # (reports of 2.0: good, bad; options), halted
            ((19, 0), (), False),
            ((15, 4), (), False),  # 21 %, but fewer than 20 machines
            ((12, 8), (), True),
            ((499, 1), (), False),  # 0.2 %
            ((95, 5), (), False),  # 5 %, yet not clearly above 2 % of 100
            ((900, 100), (), True),
            ((12, 8), ("--guard-min", "30"), False),
            ((90, 10), ("--guard-share", "20"), False),
            ((80, 20), ("--guard-share", "5"), True),
        )
        for (good, bad), options, halted in cases:
            with self.subTest(good=good, bad=bad, options=options):
                open(self.log, "w").close()
                # Noise the guard must not count: another release, a failure before the stage began, other lines.
                self.write_reports("1.0", 0, 50, bad_outcome="failed", start=5000)
                self.write_reports("2.0", 0, 50, when=since - datetime.timedelta(minutes=1), start=6000)
                with open(self.log, "a") as f:
                    f.write("not json\n{\"release\":\"2.0\"}\n")
                self.write_reports("2.0", good, bad, bad_outcome=random.choice(("failed", "takenback")))
                code, out = self.site.guard(self.log, *options)
                self.assertEqual((code, self.site.state()["staged"]), (1, "") if halted else (0, "2.0"), out)
                if halted:
                    self.assertIn(f"the guard halted 2.0: {bad} of {good + bad} machines", out)
                    self.site.publish("--percent", "5", self.site.root)
                else:
                    self.assertEqual(out, "")

    def test_a_halt_is_recorded_and_undone_only_by_the_publisher(self):
        self.write_reports("2.0", 30, 10)
        code, out = self.site.guard(self.log)
        self.assertEqual(code, 1, out)
        self.assertEqual(self.site.state()["step"], "guard-halt 2.0")
        with open(os.path.join(self.site.root, ".history")) as f:
            self.assertIn("# guard", f.read().splitlines()[-1])
        self.assertIn("the guard halted 2.0: 10 of 40 machines", self.site.publish("--status", self.site.root))
        # Run again by cron: nothing staged, the current release is well.
        self.assertEqual(self.site.guard(self.log), (0, ""))
        self.assertIn("2.0 was halted already", self.site.publish("--halt", self.site.root))
        # The publisher stages it again: only reports from then on count, so the guard lets it run.
        time.sleep(1.1)
        self.site.publish("--percent", "10", self.site.root)
        self.assertEqual((self.site.state()["staged"], self.site.state()["percent"]), ("2.0", 10))
        self.assertEqual(self.site.guard(self.log), (0, ""))

        # Promoted after a halt by the guard, and a current release over the threshold is only named.
        self.write_reports("2.0", 30, 10, start=1000)
        self.assertEqual(self.site.guard(self.log)[0], 1)
        # The history's times are whole seconds: reports of the promote's own second would count for it.
        time.sleep(1.1)
        self.site.publish("--promote", self.site.root)
        self.assertEqual((self.site.state()["current"], self.site.state()["staged"]), ("2.0", ""))
        time.sleep(1.1)
        self.write_reports("2.0", 30, 10, start=2000)
        code, out = self.site.guard(self.log)
        self.assertEqual(code, 0)
        self.assertIn("the current release 2.0: 10 of 40 machines", out)
        self.assertEqual(self.site.state()["current"], "2.0")

        # Pruning goes by the switches in the history and passes over the guard's reasons: with --keep 1, the release
        # current before 4.0 stays.
        self.site.publish("--stage", "3.0", "--percent", "5", make_release(self.dir, "3.0"), self.site.root, "http://h")
        self.write_reports("3.0", 30, 10, start=3000)
        self.assertEqual(self.site.guard(self.log)[0], 1)
        self.site.publish("--keep", "1", "--id", "4.0", make_release(self.dir, "4.0"), self.site.root, "http://h")
        self.assertEqual(sorted(os.listdir(os.path.join(self.site.root, "releases"))), ["2.0", "4.0"])

    def test_a_report_log_that_cannot_be_read_fails_loudly(self):
        code, out = self.site.guard(os.path.join(self.dir, "missing.log"))
        self.assertEqual(code, 1)
        self.assertIn("could not read the run reports", out)
        self.assertEqual(self.site.state()["staged"], "2.0")


def free_udp_port():
    """A UDP port below 32768 that nothing holds now, for rsyslog, which cannot report a port it chose itself."""
    rng = random.Random()
    while True:
        port = rng.randrange(20000, 32768)
        with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
            try:
                s.bind(("127.0.0.1", port))
            except OSError:
                continue
        return port


class Rsyslog:
    """Debian's rsyslogd as an unprivileged instance of the test's: its own configuration, work folder and port,
    writing the report lines of every nginx that sends them into one file."""

    def __init__(self, folder):
        self.folder = folder
        self.log = os.path.join(folder, "reports.log")
        self.port = free_udp_port()

    def __enter__(self):
        conf = os.path.join(self.folder, "rsyslog.conf")
        with open(conf, "w") as f:
            f.write(f"""global(workDirectory="{self.folder}")
module(load="imudp")
input(type="imudp" address="127.0.0.1" port="{self.port}" ruleset="reports")
template(name="line" type="string" string="%msg:2:$%\\n")
ruleset(name="reports") {{
    if $programname == "vornik_report" then action(type="omfile" file="{self.log}" template="line")
    stop
}}
""")
        errors = os.path.join(self.folder, "errors")
        with open(errors, "w") as err:
            self.process = subprocess.Popen(["/usr/sbin/rsyslogd", "-n", "-f", conf, "-i",
                                             os.path.join(self.folder, "pid")], stdout=subprocess.DEVNULL, stderr=err)
        for _ in range(100):
            if self.listening():
                return self
            time.sleep(0.05)
        self.__exit__()
        with open(errors) as err:
            raise RuntimeError("rsyslogd did not start: " + err.read())

    def listening(self):
        with open("/proc/net/udp") as f:
            return any(f":{self.port:04X} " in line for line in f)

    def __exit__(self, *exc):
        self.process.terminate()
        self.process.wait(timeout=10)

    def lines(self):
        if not os.path.exists(self.log):
            return []
        with open(self.log) as f:
            return f.read().splitlines()


class Fleet(unittest.TestCase):
    def test_two_servers_one_report_log_that_the_guard_reads(self):
        folder = tempfile.mkdtemp(prefix="fleet-")
        self.addCleanup(shutil.rmtree, folder, ignore_errors=True)
        site = Site(folder, percent=100)
        with Rsyslog(folder) as collector:
            servers = [NginxSite(os.path.join(folder, f"nginx{n}"), site.root, reports_to=f"127.0.0.1:{collector.port}")
                       for n in (1, 2)]
            for server in servers:
                server.__enter__()
            try:
                sent = []
                for i in range(60):
                    mac = f"00-1A-2B-00-00-{i:02X}"
                    machine = Machine(servers[i % 2].port, loopback_address(i))
                    release = machine.query(mac)
                    outcome = "takenback" if i % 3 == 0 else "installed"
                    self.assertEqual(machine.report(report_body(mac, release, outcome, files=3)), 204)
                    machine.close()
                    sent.append((release, outcome))
                for _ in range(100):
                    if len(collector.lines()) >= len(sent):
                        break
                    time.sleep(0.05)
            finally:
                for server in servers:
                    server.stop()
            lines = [json.loads(line) for line in collector.lines()]
            self.assertEqual(sorted((l["release"], l["outcome"]) for l in lines), sorted(sent))
            self.assertEqual(len({l["machine"] for l in lines}), 60)
            for server in servers:
                self.assertEqual(server.report_log(), [])
            code, out = site.guard(collector.log)
            self.assertEqual(code, 1, out)
            self.assertIn("the guard halted 2.0: 20 of 60 machines", out)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
