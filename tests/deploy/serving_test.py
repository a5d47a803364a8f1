#!/usr/bin/python3
"""The update site as nginx serves it with deploy/nginx and deploy/publish.sh: the updater's query answered with the
current manifest, release files byte for byte with Content-Length and caching headers, release switches and
refused releases.

    serving_test.py --tool PATH/vornik-manifest --fixtures PE_FIXTURE_DIR
"""

import argparse
import gzip
import http.client
import os
import shutil
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from nginx_site import NginxSite, publish  # noqa: E402

ARGS = None
# What the updater sends with its query (the body is the form field "mac").
QUERY_HEADERS = {"Accept": "*/*", "Content-Type": "application/x-www-form-urlencoded",
                 "Accept-Encoding": "gzip, deflate", "User-Agent": "www.vornik.example", "Connection": "Keep-Alive"}


def fixture(name):
    with open(os.path.join(ARGS.fixtures, name), "rb") as f:
        return f.read()


def write(path, data):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)


def manifest_urls(text):
    """{file: url} of the entries, read by position as the updater reads them."""
    entries = ET.fromstring(text)[1]
    return {entry.get("file"): entry.get("url") for entry in entries}


class Site(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="serving-test-")
        cls.site_root = os.path.join(cls.dir, "site")
        cls.nginx = NginxSite(os.path.join(cls.dir, "nginx"), cls.site_root)
        cls.release = os.path.join(cls.dir, "release")
        cls.files = {
            "core.dll": fixture("version_1_0_2_15.dll"),
            "client.exe": fixture("version_0_0_0_0.dll"),
            "a&b 100% (1).txt": b"line of text\n" * 4000,
            "random.bin": os.urandom(20000),  # does not compress: always sent as it is
            "$(touch PWNED) `touch PWNED`.txt": b"a name the shell must never run\n" * 100,
            "皮肤/蓝色.dll": fixture("version_65535_65535_3_4.dll"),
            "empty.dat": b"",
        }
        for name, data in cls.files.items():
            write(os.path.join(cls.release, name), data)
        code, out = publish(cls.release, cls.site_root, cls.nginx.url, ARGS.tool, "--id", "r1")
        if code != 0:
            raise AssertionError("publish failed:\n" + out)
        cls.nginx.__enter__()

    @classmethod
    def tearDownClass(cls):
        pwned = [os.path.join(root, "PWNED") for root, _, names in os.walk(cls.dir) if "PWNED" in names]
        assert not pwned and not os.path.exists("PWNED"), f"publish.sh ran a file name: {pwned}"
        cls.nginx.stop()
        shutil.rmtree(cls.dir, ignore_errors=True)

    def request(self, method, path, body=None, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.nginx.port, timeout=10)
        try:
            connection.request(method, path, body=body, headers=headers or {})
            response = connection.getresponse()
            return response, response.read()
        finally:
            connection.close()

    def current_manifest(self):
        with open(os.path.join(self.site_root, "current", "manifest.xml"), "rb") as f:
            return f.read()

    def query(self, headers=None):
        response, body = self.request("POST", "/update/", b"mac=00-1A-2B-3C-4D-5E", headers or QUERY_HEADERS)
        self.assertEqual(response.status, 200, self.nginx.error_log())
        self.assertEqual(int(response.getheader("Content-Length")), len(body))
        if response.getheader("Content-Encoding") == "gzip":
            body = gzip.decompress(body)
        return response, body

    def test_query_is_answered_with_the_current_manifest(self):
        plain = dict(QUERY_HEADERS)
        del plain["Accept-Encoding"]
        for headers, coding in ((QUERY_HEADERS, "gzip"), (plain, None)):
            response, body = self.query(headers)
            self.assertEqual(body, self.current_manifest())
            self.assertEqual(response.getheader("Content-Encoding"), coding)
            self.assertEqual(response.getheader("Cache-Control"), "no-cache")
        # The manifest has no address of its own, and nothing outside the releases is served.
        for path in ("/current/manifest.xml", "/offers/1/current.xml", "/rollout.json", "/.lock", "/", "/.staging/",
                     "/current/", "/update", "/releases/r1/manifest.xml", "/releases/r1/manifest.xml.gz",
                     "/releases/r1/", "/.log-key", "/.history"):
            response, _ = self.request("GET", path)
            self.assertEqual(response.status, 404, path)

    def test_every_file_arrives_byte_for_byte_with_its_length_and_a_long_lifetime(self):
        _, manifest = self.query()
        urls = manifest_urls(manifest)
        self.assertEqual(sorted(urls), sorted(name.replace("/", "\\") for name in self.files))
        # Every release published here holds these files, whichever is current.
        prefix = self.nginx.url
        current = os.readlink(os.path.join(self.site_root, "current"))
        for name, data in self.files.items():
            url = urls[name.replace("/", "\\")]
            self.assertTrue(url.startswith(f"{prefix}/{current}/files/"), url)
            for accept in ("gzip, deflate", None):
                headers = {"Accept-Encoding": accept} if accept else {}
                response, body = self.request("GET", url[len(prefix):], headers=headers)
                self.assertEqual(response.status, 200, name)
                self.assertEqual(int(response.getheader("Content-Length")), len(body), name)
                self.assertEqual(response.getheader("Cache-Control"), "public, max-age=31536000, immutable", name)
                coding = response.getheader("Content-Encoding")
                self.assertEqual(gzip.decompress(body) if coding == "gzip" else body, data, name)
                # publish.sh keeps a gzip copy where it saves at least a tenth.
                compresses = accept and len(gzip.compress(data, 9)) * 10 <= len(data) * 9
                self.assertEqual(coding, "gzip" if compresses else None, name)
                if name in ("random.bin", "empty.dat"):
                    self.assertIsNone(coding, name)

    def test_a_switch_offers_the_new_release_and_keeps_the_old_files_reachable(self):
        release2 = os.path.join(self.dir, "release2")
        shutil.copytree(self.release, release2)
        write(os.path.join(release2, "core.dll"), fixture("version_text_differs.dll"))
        code, out = publish(release2, self.site_root, self.nginx.url, ARGS.tool, "--id", "r2")
        self.assertEqual(code, 0, out)
        _, manifest = self.query()
        self.assertIn(b"/releases/r2/files/core.dll", manifest)
        self.assertIn(b'version="3.10.0.200"', manifest)
        response, body = self.request("GET", "/releases/r1/files/core.dll")
        self.assertEqual((response.status, body), (200, self.files["core.dll"]))

        # A release that the tool refuses, that gzip_static would corrupt, or that fails the publisher's check
        # against an installation (one without the subfolder 皮肤) changes nothing.
        empty_installation = os.path.join(self.dir, "installed")
        os.makedirs(empty_installation)
        cases = (
            ("con.txt", {"con.txt": b"a device name on Windows"}, []),
            ("notes.gz", {"notes": b"x", "notes.gz": b"not notes"}, []),
            ("found problems", {}, ["--check", empty_installation]),
        )
        for i, (message, extra, options) in enumerate(cases):
            bad_release = os.path.join(self.dir, f"bad{i}")
            shutil.copytree(self.release, bad_release)
            for name, data in extra.items():
                write(os.path.join(bad_release, name), data)
            code, out = publish(bad_release, self.site_root, self.nginx.url, ARGS.tool, "--id", "bad", *options)
            self.assertEqual(code, 1, out)
            self.assertIn(message, out)
            self.assertEqual(os.readlink(os.path.join(self.site_root, "current")), "releases/r2")
            self.assertFalse(os.path.exists(os.path.join(self.site_root, "releases", "bad")))
            self.assertEqual(os.listdir(os.path.join(self.site_root, ".staging")), [])

        # With nothing kept but the current release, the older ones go.
        code, out = publish(self.release, self.site_root, self.nginx.url, ARGS.tool, "--id", "r3", "--keep", "0")
        self.assertEqual(code, 0, out)
        self.assertEqual(sorted(os.listdir(os.path.join(self.site_root, "releases"))), ["r3"])
        response, _ = self.request("GET", "/releases/r1/files/core.dll")
        self.assertEqual(response.status, 404)
        _, manifest = self.query()
        self.assertIn(b"/releases/r3/files/core.dll", manifest)


def main():
    global ARGS
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--tool", required=True)
    parser.add_argument("--fixtures", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], *rest], verbosity=2)


if __name__ == "__main__":
    main()
