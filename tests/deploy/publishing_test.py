#!/usr/bin/python3
"""deploy/publish.sh as a publisher meets it: a hardened umask, a full disk, pruning after rollbacks and halts, a
deletion that fails half-way, re-runs of killed steps, inputs that must be refused before anything is touched,
re-signing a manifest altered on the site, and kill -9 at random moments of every step, with Debian's nginx serving
the site after each.

    publishing_test.py --tool PATH/vornik-manifest [--kills N]   (default 8; 30 for the full table)
"""

import argparse
import contextlib
import gzip
import hashlib
import http.client
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.parse
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nginx_site import PUBLISH, NginxSite, publish_command, publish_step  # noqa: E402

ARGS = None
IS_ROOT = os.geteuid() == 0


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def make_release(folder, name, files=3, size=2000):
    """A release of `files` text files whose bytes name the release."""
    shutil.rmtree(folder, ignore_errors=True)
    for i in range(files):
        write(os.path.join(folder, f"f{i:04}.txt"), f"{name} {i}\n".encode() * (size // 10))
    return folder


def listing(folder):
    """Every path under `folder`, for telling whether a step touched it."""
    return sorted(os.path.relpath(os.path.join(root, name), folder) for root, dirs, files in os.walk(folder)
                  for name in dirs + files)


def request(port, method, path, body=None):
    connection = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        connection.request(method, path, body=body, headers={"Accept-Encoding": "gzip",
                                                              "Content-Type": "application/x-www-form-urlencoded"})
        response = connection.getresponse()
        data = response.read()
        if response.getheader("Content-Encoding") == "gzip":
            data = gzip.decompress(data)
        return response.status, data
    finally:
        connection.close()


def served_release(port, mac="00-1A-2B-3C-4D-5E"):
    """The release the site offers `mac`, after checking that every file its manifest names is served whole; an
    AssertionError says what is wrong."""
    status, manifest = request(port, "POST", "/update/", f"mac={mac}".encode())
    assert status == 200, f"the query got {status}"
    entries = list(ET.fromstring(manifest.split(b"<?vornik-signature")[0])[1])
    assert entries, "a manifest without entries"
    releases = set()
    for entry in entries:
        path = urllib.parse.urlsplit(entry.get("url")).path
        releases.add(path.split("/")[2])
        status, data = request(port, "GET", path)
        assert status == 200, f"{path}: {status}"
        assert (len(data), hashlib.sha256(data).hexdigest()) == (int(entry.get("size")), entry.get("sha256")), path
    assert len(releases) == 1, releases
    return releases.pop()


class Publishing(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="publishing-test-")
        os.chmod(self.dir, 0o755)  # nginx's workers may run as another user
        self.addCleanup(shutil.rmtree, self.dir, True)
        self.site = os.path.join(self.dir, "site")

    def release(self, name, **kwargs):
        return make_release(os.path.join(self.dir, "releases", name), name, **kwargs)

    def publish(self, *args, **kwargs):
        return publish_step(ARGS.tool, *args, **kwargs)

    def ok(self, *args, **kwargs):
        code, out = self.publish(*args, **kwargs)
        self.assertEqual(code, 0, f"{args}: {out}")
        return out

    def nginx(self, **kwargs):
        site = NginxSite(os.path.join(self.dir, "nginx"), self.site, **kwargs)
        site.__enter__()
        self.addCleanup(site.stop)
        return site

    def published(self):
        return sorted(os.listdir(os.path.join(self.site, "releases")))

    @unittest.skipUnless(IS_ROOT, "needs root to run nginx's workers as another user")
    def test_under_a_hardened_umask_nginx_reads_every_file_and_a_site_it_cannot_reach_is_not_switched_to(self):
        nginx = self.nginx(user="nobody nogroup")
        old_umask = os.umask(0o027)
        try:
            self.ok("--id", "1.0", self.release("1.0"), self.site, nginx.url, server_user="nobody")
            self.assertEqual(served_release(nginx.port), "1.0")
            # A site inside a folder nginx's user cannot enter: refused before the switch, nothing offered changes.
            hidden = os.path.join(self.dir, "private")
            os.makedirs(hidden, mode=0o700)
            code, out = self.publish("--id", "1.0", self.release("1.0"), os.path.join(hidden, "site"), nginx.url,
                                     server_user="nobody")
            self.assertEqual(code, 1, out)
            self.assertIn("nginx's user nobody cannot read", out)
            self.assertFalse(os.path.exists(os.path.join(hidden, "site", "rollout.json")))
        finally:
            os.umask(old_umask)

    @unittest.skipUnless(IS_ROOT, "needs root to mount a small file system")
    def test_a_failed_step_leaves_nothing_behind_and_the_next_one_works(self):
        os.makedirs(self.site)
        subprocess.run(["mount", "-t", "tmpfs", "-o", "size=2m", "tmpfs", self.site], check=True)
        self.addCleanup(subprocess.run, ["umount", "-l", self.site])
        self.ok("--id", "1.0", self.release("1.0"), self.site, "http://h")
        rng = random.Random(5)
        cases = (
            # The copy itself does not fit.
            ("copy", {"big.bin": rng.randbytes(3_000_000)}),
            # The copy fits, its gzip copies do not.
            ("gzip", {f"text{i}.txt": bytes(rng.choice(b"abcdefghij\n") for _ in range(540_000)) for i in range(3)}),
        )
        for name, files in cases:
            release = os.path.join(self.dir, "releases", name)
            for file, data in files.items():
                write(os.path.join(release, file), data)
            code, out = self.publish("--id", name, release, self.site, "http://h")
            self.assertNotEqual(code, 0, f"{name}: {out}")
            self.assertNotIn("unbound variable", out, name)
            self.assertEqual(os.listdir(os.path.join(self.site, ".staging")), [], name)
            self.assertNotIn(name, self.published())
            self.ok("--id", f"after-{name}", self.release("small"), self.site, "http://h")

    def test_pruning_keeps_the_current_release_and_those_current_before_it(self):
        nginx = self.nginx()
        for release in ("1.0", "2.0", "2.1", "2.2"):
            self.ok("--id", release, self.release(release), self.site, nginx.url)
        self.ok("--rollback", "1.0", self.site)
        self.ok("--id", "3.0", self.release("3.0"), self.site, nginx.url)
        self.assertEqual(self.published(), ["1.0", "2.1", "2.2", "3.0"])
        self.ok("--rollback", "1.0", self.site)
        self.assertEqual(served_release(nginx.port), "1.0")

        # Three stages halted in a row push out neither the current release nor the one current before it.
        for stage in ("4.0", "4.1", "4.2"):
            self.ok("--stage", stage, "--percent", "5", self.release(stage), self.site, nginx.url)
            self.ok("--halt", self.site)
        self.ok("--id", "5.0", self.release("5.0"), self.site, nginx.url, "--keep", "2")
        self.assertEqual(self.published(), ["1.0", "3.0", "5.0"])
        self.ok("--rollback", "3.0", self.site)
        self.assertEqual(served_release(nginx.port), "3.0")

    @unittest.skipUnless(IS_ROOT and shutil.which("chattr"), "needs root and chattr to make a deletion fail")
    def test_a_release_whose_deletion_fails_half_way_is_no_longer_published(self):
        nginx = self.nginx()
        self.ok("--id", "1.0", self.release("1.0", files=50), self.site, nginx.url)
        stuck = os.path.join(self.site, "releases", "1.0", "files", "f0025.txt")
        subprocess.run(["chattr", "+i", stuck], check=True)
        try:
            out = self.ok("--id", "2.0", self.release("2.0"), self.site, nginx.url, "--keep", "0")
            self.assertIn("could not delete all", out)
            self.assertEqual(self.published(), ["2.0"])
            code, out = self.publish("--rollback", "1.0", self.site)
            self.assertEqual((code, "1.0 is not published" in out), (1, True), out)
            self.assertEqual(served_release(nginx.port), "2.0")
        finally:
            for root, _, files in os.walk(self.site):
                if "f0025.txt" in files:
                    subprocess.run(["chattr", "-i", os.path.join(root, "f0025.txt")])
        # The next run, under the lock, clears what was left.
        self.ok("--rollback", "2.0", self.site)
        self.assertEqual(os.listdir(os.path.join(self.site, ".staging")), [])

    def test_a_rerun_completes_and_a_published_release_can_be_staged_again(self):
        nginx = self.nginx()
        url = nginx.url
        self.ok("--id", "1.0", self.release("1.0"), self.site, url)
        # Killed after the release was moved into place and before the switch: the state of before, 2.0 in place.
        state = os.path.join(self.site, "rollout.json")
        with open(state, "rb") as f:
            before = f.read()
        self.ok("--id", "2.0", self.release("2.0"), self.site, url)
        write(state, before)
        self.assertEqual(served_release(nginx.port), "1.0")
        steps = (
            ("the killed publish again", ["--id", "2.0", self.release("2.0"), self.site, url], 0, "2.0"),
            ("a published release staged after a rollback",
             ["--rollback", "1.0", self.site], 0, "1.0"),
            ("", ["--stage", "2.0", "--percent", "100", self.release("2.0"), self.site, url], 0, "2.0"),
            ("the same stage again", ["--stage", "2.0", "--percent", "100", self.release("2.0"), self.site, url], 0,
             "2.0"),
            ("halted, then staged again", ["--halt", self.site], 0, "1.0"),
            ("", ["--stage", "2.0", "--percent", "100", self.release("2.0"), self.site, url], 0, "2.0"),
            ("the current release staged", ["--stage", "1.0", "--percent", "5", self.release("1.0"), self.site, url],
             1, "2.0"),
            ("other files under a published id",
             ["--id", "2.0", make_release(os.path.join(self.dir, "2.0-other"), "2.0", files=4), self.site, url], 1,
             "2.0"),
        )
        for name, args, code, offered in steps:
            got, out = self.publish(*args)
            self.assertEqual(got, code, f"{name or args}: {out}")
            self.assertEqual(served_release(nginx.port), offered, name or args)

    def test_inputs_are_refused_before_anything_is_touched(self):
        self.ok("--id", "1.0", self.release("1.0"), self.site, "http://h")
        empty = os.path.join(self.dir, "empty")
        os.makedirs(empty)
        outside = os.path.join(self.dir, "secrets")
        write(os.path.join(outside, "key.pem"), b"secret")
        linked_out = self.release("linked-out")
        os.symlink(outside, os.path.join(linked_out, "etc"))
        dangling = self.release("dangling")
        os.symlink(os.path.join(self.dir, "nothing"), os.path.join(dangling, "gone.dll"))
        linked_in = self.release("linked-in")
        os.symlink("f0000.txt", os.path.join(linked_in, "same.txt"))
        other = os.path.join(self.dir, "other")
        write(os.path.join(other, "notes.txt"), b"not a site")
        cases = (
            ("an empty release", [empty, self.site], "holds no file"),
            ("site and release swapped", [self.site, self.release("2.0")], "are RELEASE_FOLDER and SITE_ROOT swapped"),
            ("a folder that is no site", [self.release("2.0"), other], "is no update site"),
            ("a link out of the release", [linked_out, self.site], "is a link out of the release"),
            ("a link to nothing", [dangling, self.site], "is a link to nothing"),
        )
        for name, (release, site), message in cases:
            before = {path: listing(path) for path in (release, site, self.site)}
            code, out = self.publish("--id", "2.0", release, site, "http://h")
            self.assertEqual(code, 1, f"{name}: {out}")
            self.assertIn(message, out, name)
            self.assertEqual({path: listing(path) for path in before}, before, name)
        # A link inside the release is published as the file it names.
        self.ok("--id", "2.1", linked_in, self.site, "http://h")
        self.assertEqual(open(os.path.join(self.site, "releases", "2.1", "files", "same.txt"), "rb").read(),
                         open(os.path.join(linked_in, "f0000.txt"), "rb").read())

    @unittest.skipUnless(IS_ROOT, "needs root to run as another user")
    def test_status_needs_only_read_access(self):
        self.ok("--id", "1.0", self.release("1.0"), self.site, "http://h")
        # A copy beside the site: the source tree may sit in a folder only its owner can enter.
        script = os.path.join(os.path.dirname(self.site), "publish.sh")
        shutil.copy(PUBLISH, script)
        os.chmod(script, 0o755)
        result = subprocess.run(["setpriv", "--reuid=nobody", "--regid=nogroup", "--clear-groups", script,
                                 "--status", self.site], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, "publish: 1.0 is current for every machine\n"),
                         result.stderr)

    def test_resigning_refuses_a_manifest_altered_on_the_site_and_signed_manifests_expire(self):
        nginx = self.nginx()
        key = os.path.join(self.dir, "key.pem")
        subprocess.run([ARGS.tool, "keygen", key], check=True, capture_output=True)
        self.ok("--sign", key, "--id", "1.0", self.release("1.0"), self.site, nginx.url)
        _, answer = request(nginx.port, "POST", "/update/", b"mac=00-1A-2B-3C-4D-5E")
        expires = re.search(rb'expires="([0-9TZ:-]+)"', answer).group(1).decode()
        days = (time.mktime(time.strptime(expires, "%Y-%m-%dT%H:%M:%SZ")) - time.mktime(time.gmtime())) / 86400
        self.assertAlmostEqual(days, 14, delta=0.1)

        manifest = os.path.join(self.site, "releases", "1.0", "manifest.xml")
        with open(manifest, "rb") as f:
            text = f.read()
        write(manifest, text.replace(b"  </files>", b'    <file file="evil.exe" version="1" url="http://evil/e"/>\n'
                                                   b"  </files>"))
        with open(os.path.join(self.site, "rollout.json"), "rb") as f:
            state = f.read()
        code, out = self.publish("--resign", "--sign", key, self.site)
        self.assertEqual(code, 1, out)
        self.assertIn("nothing re-signed", out)
        with open(os.path.join(self.site, "rollout.json"), "rb") as f:
            self.assertEqual(f.read(), state)
        self.assertNotIn(b"evil", request(nginx.port, "POST", "/update/", b"mac=00-1A-2B-3C-4D-5E")[1])


class Kills(unittest.TestCase):
    """kill -9 at random moments of every step: the site serves one whole release after each kill, and the same
    command run again completes."""

    def test_kills_at_random_moments(self):
        work = tempfile.mkdtemp(prefix="publishing-kills-")
        self.addCleanup(shutil.rmtree, work, True)
        site = os.path.join(work, "site")
        nginx = NginxSite(os.path.join(work, "nginx"), site)
        nginx.__enter__()
        self.addCleanup(nginx.stop)
        releases = os.path.join(work, "releases")
        tool = ARGS.tool
        rng = random.Random(ARGS.seed)
        counter = iter(range(10**6))

        def new_release(files=20):
            name = f"r{next(counter)}"
            return name, make_release(os.path.join(releases, name), name, files=files)

        def run(args):
            code, out = publish_step(tool, *args)
            self.assertEqual(code, 0, f"{args}: {out}")

        first, folder = new_release()
        run(["--id", first, folder, site, nginx.url])
        current = [first]

        def steps():
            """(name, args, setup) of the next step; setup makes the state it needs, unkilled."""
            name, folder = new_release()
            yield "publish", ["--id", name, folder, site, nginx.url], None
            current.append(name)
            name, folder = new_release()
            yield "stage", ["--stage", name, "--percent", "10", folder, site, nginx.url], None
            yield "percent", ["--percent", f"{rng.randint(0, 100)}", site], None
            yield "halt", ["--halt", site], None
            name, folder = new_release()
            yield "promote", ["--promote", site], ["--stage", name, "--percent", "50", folder, site, nginx.url]
            current.append(name)
            yield "rollback", ["--rollback", current[-2], site], None
            current.append(current[-2])
            # A publish whose pruning removes a release of many files.
            big, folder = new_release(files=500)
            run(["--id", big, folder, site, nginx.url, "--keep", "5"])
            name, folder = new_release()
            yield "prune", ["--id", name, folder, site, nginx.url, "--keep", "0"], ["--rollback", current[-1], site]
            current.append(name)

        took = {}
        table = {}
        kills = 0
        while kills < ARGS.kills:
            for step, args, setup in steps():
                if kills == ARGS.kills:
                    break
                if setup:
                    run(setup)
                delay = rng.uniform(0, took.get(step, 0.5))
                process = subprocess.Popen(publish_command(tool, *args), stdout=subprocess.DEVNULL,
                                           stderr=subprocess.DEVNULL, start_new_session=True)
                with contextlib.suppress(subprocess.TimeoutExpired):
                    process.wait(timeout=delay)
                finished_first = process.poll() is not None
                with contextlib.suppress(ProcessLookupError):
                    os.killpg(process.pid, signal.SIGKILL)
                process.wait()
                kills += 1
                row = table.setdefault(step, [0, 0, 0])
                row[0] += 1
                row[1] += finished_first
                try:
                    served_release(nginx.port)
                except AssertionError as e:
                    self.fail(f"after a kill {delay:.3f} s into {step} {args}: {e}")
                started = time.monotonic()
                run(args)
                took[step] = time.monotonic() - started
                served_release(nginx.port)
                row[2] += 1
        print(f"\n{'step':10}{'kills':>7}{'done before the kill':>22}{'re-runs completed':>19}", file=sys.stderr)
        for step, (count, early, completed) in table.items():
            print(f"{step:10}{count:7}{early:22}{completed:19}", file=sys.stderr)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--kills", type=int, default=8)
    parser.add_argument("--seed", type=int, default=None)
    ARGS, rest = parser.parse_known_args()
    ARGS.tool = os.path.abspath(ARGS.tool)
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
