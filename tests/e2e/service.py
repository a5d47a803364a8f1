"""A scripted update service on the loopback interface, for the end-to-end tests and the demo.

The update endpoint listens on 127.0.0.1:18080, the one port compiled into the test build of the updater,
and answers the POST to /update/ with the scenario's manifest, and the run's report (a POST to /update/report)
with 204, 404 or, to stand for a service that never answers, not at all. Release files are served on ports the
system chooses: one plain http port and, given a test PKI, an https port with a certificate for
"localhost" from the test CA and another with a self-signed certificate nobody trusts. Each file path has
its own behaviour (see Serve). Every request is recorded with its headers in the order they came.
Python 3 standard library only.
"""

import dataclasses
import gzip
import itertools
import os
import re
import socket
import ssl
import struct
import subprocess
import threading
import time
from xml.sax.saxutils import escape

UPDATE_PORT = 18080
RESUMABLE_ETAG = '"resumable-1"'


@dataclasses.dataclass
class Serve:
    """How one path of the file service answers.

    kind: "plain" (Content-Length), "chunked", "gzip" (gzip-coded, with Content-Length), "status" (the
    status code with a short body), "redirect" (302 to location, optionally setting a cookie), "reset"
    (Content-Length, half the body, then a TCP reset), "empty" (Content-Length 0), "raw" (data is the whole
    answer, head included, sent as it is; then the connection is closed: for answers that break the framing),
    "flood" (chunked: data, then zeros without end, up to FLOOD_LIMIT bytes; the bytes the client took before
    it closed are counted in Service.flooded[path]), "resumable" (Content-Length, "Accept-Ranges: bytes" and a
    strong ETag; half the body, then a TCP reset, unless the request asks for the rest with that ETag in If-Range:
    then a 206 with the rest; with refuse_ranges, a request for the rest gets a TCP reset and no answer).
    hold: send the header and half of a plain body, then wait until release() is called for the path.
    trickle: spread a plain body over this many seconds, so that a person can watch the progress bar.
    send_timeout: drop the connection of a plain body (a TCP reset) when a send of 64 KiB has not gone out within
    this many seconds, as nginx's send_timeout does (60 s by default).
    """

    kind: str = "plain"
    data: bytes = b""
    status: int = 200
    location: str = ""
    set_cookie: str = ""
    hold: bool = False
    trickle: float = 0.0
    refuse_ranges: bool = False
    send_timeout: float = 0.0


@dataclasses.dataclass
class Request:
    server: str  # "update", "http", "https" or "https-untrusted"
    method: str
    target: str
    version: str
    headers: list  # (name, value) pairs in the order received
    body: bytes
    time: float
    connection: int = 0  # the connections of one service, numbered as they were accepted

    def header(self, name):
        for key, value in self.headers:
            if key.lower() == name.lower():
                return value
        return None


FLOOD_LIMIT = 1 << 30


def manifest_xml(entries):
    """The manifest the updater reads by position: declaration, root, a first child, the entry list.

    entries: one dict per entry mapping attribute names ("file", "version", "url") to values; leave an
    attribute out to make the entry unreadable. "patches", when given, is a list of dicts of the attributes of
    <patch> elements inside the entry.
    """
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<update>", '  <product name="Vornik即时通"/>', "  <files>"]
    def attributes(items):
        return " ".join(f'{name}="{escape(value, {chr(34): "&quot;"})}"' for name, value in items)

    for entry in entries:
        patches = entry.get("patches", [])
        lines.append(f"    <file {attributes((k, v) for k, v in entry.items() if k != 'patches')}"
                     + ("/>" if not patches else ">"))
        if patches:
            lines += [f"      <patch {attributes(patch.items())}/>" for patch in patches] + ["    </file>"]
    lines += ["  </files>", "</update>", ""]
    return "\r\n".join(lines).encode("utf-8")


class Pki:
    """A test CA, a certificate for "localhost" signed by it, and a self-signed one, made with openssl once.

    Kept in `folder` so that the CA trusted in the Wine prefix stays the same from run to run.
    """

    def __init__(self, folder):
        self.folder = folder
        self.ca_cert = os.path.join(folder, "ca.pem")
        self.ca_der = os.path.join(folder, "ca.der")
        self.cert = os.path.join(folder, "localhost.pem")
        self.key = os.path.join(folder, "localhost.key")
        self.untrusted_cert = os.path.join(folder, "untrusted.pem")
        self.untrusted_key = os.path.join(folder, "untrusted.key")
        if not all(os.path.exists(p) for p in (self.ca_der, self.cert, self.key, self.untrusted_cert)):
            self._make()

    def _openssl(self, *args):
        subprocess.run(["openssl", *args], cwd=self.folder, check=True, capture_output=True)

    def _make(self):
        os.makedirs(self.folder, exist_ok=True)
        days = "3650"
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", days, "-subj", "/CN=Vornik e2e test CA",
                      "-addext", "basicConstraints=critical,CA:TRUE",
                      "-addext", "keyUsage=critical,keyCertSign,cRLSign",
                      "-keyout", "ca.key", "-out", "ca.pem")
        self._openssl("x509", "-in", "ca.pem", "-outform", "DER", "-out", "ca.der")
        self._openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", "localhost.key",
                      "-out", "localhost.csr")
        with open(os.path.join(self.folder, "localhost.ext"), "w") as ext:
            ext.write("subjectAltName=DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n")
        self._openssl("x509", "-req", "-in", "localhost.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial",
                      "-days", days, "-extfile", "localhost.ext", "-out", "localhost.pem")
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", days, "-subj", "/CN=localhost",
                      "-addext", "subjectAltName=DNS:localhost", "-keyout", "untrusted.key", "-out", "untrusted.pem")

    def server_context(self, trusted=True):
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        if trusted:
            context.load_cert_chain(self.cert, self.key)
        else:
            context.load_cert_chain(self.untrusted_cert, self.untrusted_key)
        return context


class _Listener:
    def __init__(self, name, port, serve_connection, tls=None):
        self.name = name
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            self.sock.bind(("127.0.0.1", port))
        except OSError as error:
            self.sock.close()
            raise RuntimeError(f"cannot listen on 127.0.0.1:{port} for the {name} service "
                               f"(is another program using it?): {error}") from error
        self.sock.listen(16)
        self.sock.settimeout(0.1)
        self.port = self.sock.getsockname()[1]
        self.tls = tls
        self.serve_connection = serve_connection
        self.stopping = threading.Event()
        self.connections = []
        self.threads = []
        self.accept_thread = threading.Thread(target=self._accept, daemon=True)
        self.accept_thread.start()

    def _accept(self):
        while not self.stopping.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            except OSError:
                return
            conn.settimeout(None)
            self.connections.append(conn)
            thread = threading.Thread(target=self._run, args=(conn,), daemon=True)
            self.threads.append(thread)
            thread.start()

    def _run(self, conn):
        try:
            if self.tls:
                conn = self.tls.wrap_socket(conn, server_side=True)
                self.connections.append(conn)
            self.serve_connection(self.name, conn)
        except (OSError, ssl.SSLError, ConnectionError):
            pass  # the client went away or failed the handshake: that is the client's business
        finally:
            try:
                conn.close()
            except OSError:
                pass

    def stop(self):
        self.stopping.set()
        self.accept_thread.join()
        self.sock.close()
        for conn in self.connections:
            try:
                conn.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
        for thread in self.threads:
            thread.join(timeout=5)


class _Closed(Exception):
    pass


def _read_request(conn, buffer):
    """One request from the connection: (request line parts, headers, body, rest of buffer)."""
    while b"\r\n\r\n" not in buffer:
        data = conn.recv(65536)
        if not data:
            raise _Closed()
        buffer += data
    head, buffer = buffer.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    parts = lines[0].split(" ")
    headers = []
    for line in lines[1:]:
        name, _, value = line.partition(":")
        headers.append((name, value.strip()))
    length = next((int(v) for k, v in headers if k.lower() == "content-length"), 0)
    while len(buffer) < length:
        data = conn.recv(65536)
        if not data:
            raise _Closed()
        buffer += data
    return parts, headers, buffer[:length], buffer[length:]


class Service:
    """The update endpoint and the file service of one scenario. Use as a context manager or call stop()."""

    def __init__(self, files=None, manifest=b"", update_up=True, pki=None):
        """files: {path: Serve}; manifest: the answer of the update endpoint (settable later);
        update_up=False leaves 127.0.0.1:18080 closed (checked to be free) so that connecting is refused."""
        self.files = dict(files or {})
        self.manifest = manifest
        self.update_delay = 0.0  # seconds the update endpoint waits before it answers
        self.report_status = 204  # the answer to a run's report; None: no answer, the connection held open
        self.manifest_gzip = False  # the answer of the update endpoint is gzip-coded
        self.flooded = {}
        self.requests = []
        self.changed = threading.Condition()
        self.released = {}
        self.listeners = []
        self.connection_numbers = itertools.count()
        try:
            if update_up:
                self.listeners.append(_Listener("update", UPDATE_PORT, self._serve))
            else:
                self._check_port_free(UPDATE_PORT)
            self.http = _Listener("http", 0, self._serve)
            self.listeners.append(self.http)
            self.https = self.https_untrusted = None
            if pki:
                self.https = _Listener("https", 0, self._serve, pki.server_context(trusted=True))
                self.https_untrusted = _Listener("https-untrusted", 0, self._serve, pki.server_context(trusted=False))
                self.listeners += [self.https, self.https_untrusted]
        except Exception:
            self.stop()
            raise

    @staticmethod
    def _check_port_free(port):
        with socket.socket() as probe:
            if probe.connect_ex(("127.0.0.1", port)) == 0:
                raise RuntimeError(f"127.0.0.1:{port} must be closed for this scenario, but something listens there")

    def url(self, path, scheme="http", host="127.0.0.1"):
        listener = {"http": self.http, "https": self.https, "https-untrusted": self.https_untrusted}[scheme]
        return f"{scheme.split('-')[0]}://{host}:{listener.port}{path}"

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        for event in list(self.released.values()):
            event.set()
        for path in self.files:
            self.release(path)
        for listener in self.listeners:
            listener.stop()
        self.listeners = []

    def release(self, path):
        """Lets a held download of path finish (now or, if it has not started, as soon as it does)."""
        with self.changed:
            self.released.setdefault(path, threading.Event()).set()

    def wait_request(self, server, target, timeout):
        """The first recorded request to target on server, waiting up to timeout seconds; None if none came."""
        deadline = time.monotonic() + timeout
        with self.changed:
            while True:
                for request in self.requests:
                    if request.server == server and request.target == target:
                        return request
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self.changed.wait(left)

    def _record(self, request):
        with self.changed:
            self.requests.append(request)
            self.changed.notify_all()

    def _serve(self, server, conn):
        buffer = b""
        number = next(self.connection_numbers)
        while True:
            try:
                (method, target, version, *_), headers, body, buffer = _read_request(conn, buffer)
            except (_Closed, ValueError):
                return
            self._record(Request(server, method, target, version, headers, body, time.time(), number))
            if server == "update":
                keep_open = self._answer_update(conn, method, target)
            else:
                keep_open = self._answer_file(conn, target, headers)
            if not keep_open:
                return

    def _answer_update(self, conn, method, target):
        if method == "POST" and target == "/update/":
            time.sleep(self.update_delay)
            coding = [("Content-Encoding", "gzip")] if self.manifest_gzip else []
            body = gzip.compress(self.manifest) if self.manifest_gzip else self.manifest
            _send(conn, 200, [("Content-Type", "text/xml; charset=utf-8"), *coding], body)
        elif method == "POST" and target == "/update/report":
            if self.report_status is None:
                conn.recv(1)  # until the client gives up and closes
                return False
            _send(conn, self.report_status, [("Content-Type", "text/plain")],
                  b"" if self.report_status == 204 else b"not found\r\n")
        else:
            _send(conn, 404, [("Content-Type", "text/plain")], b"not found\r\n")
        return True

    def _answer_file(self, conn, target, headers):
        serve = self.files.get(target)
        if serve is None:
            _send(conn, 404, [("Content-Type", "text/plain")], b"not found\r\n")
            return True
        data = serve.data
        octets = [("Content-Type", "application/octet-stream")]
        if serve.kind == "status":
            _send(conn, serve.status, [("Content-Type", "text/plain")], b"no such release file\r\n")
        elif serve.kind == "redirect":
            extra = [("Set-Cookie", serve.set_cookie)] if serve.set_cookie else []
            _send(conn, 302, [("Location", serve.location), *extra], b"")
        elif serve.kind == "empty":
            _send(conn, 200, octets, b"")
        elif serve.kind == "gzip":
            _send(conn, 200, [*octets, ("Content-Encoding", "gzip")], gzip.compress(data))
        elif serve.kind == "chunked":
            conn.sendall(_head(200, [*octets, ("Transfer-Encoding", "chunked")]))
            step = max(1, len(data) // 3)
            for start in range(0, len(data), step):
                piece = data[start:start + step]
                conn.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
            conn.sendall(b"0\r\n\r\n")
        elif serve.kind == "reset":
            conn.sendall(_head(200, [*octets, ("Content-Length", str(len(data)))]) + data[:len(data) // 2])
            time.sleep(0.2)  # let the client read what came before the reset
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return False
        elif serve.kind == "resumable":
            validators = [*octets, ("Accept-Ranges", "bytes"), ("ETag", RESUMABLE_ETAG)]
            asked = dict((name.lower(), value) for name, value in headers)
            rest = re.fullmatch(r"bytes=(\d+)-", asked.get("range", ""))
            if rest and serve.refuse_ranges:
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return False
            if rest and asked.get("if-range") == RESUMABLE_ETAG and int(rest[1]) < len(data):
                start = int(rest[1])
                _send(conn, 206, [*validators, ("Content-Range", f"bytes {start}-{len(data) - 1}/{len(data)}")],
                      data[start:])
                return True
            conn.sendall(_head(200, [*validators, ("Content-Length", str(len(data)))]) + data[:len(data) // 2])
            time.sleep(0.2)  # let the client read what came before the reset
            conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            return False
        elif serve.kind == "plain":
            return self._send_plain(conn, target, serve)
        elif serve.kind == "flood":
            self._send_flood(conn, target, data)
            return False
        elif serve.kind == "raw":
            conn.sendall(data)
            return False
        else:
            raise ValueError(f"unknown kind of answer: {serve.kind}")
        return True

    def _send_flood(self, conn, target, data):
        conn.sendall(_head(200, [("Content-Type", "application/octet-stream"), ("Transfer-Encoding", "chunked")]))
        sent = 0
        block = data + bytes(max(0, (64 << 10) - len(data)))
        try:
            while sent < FLOOD_LIMIT:
                conn.sendall(b"%x\r\n" % len(block) + block + b"\r\n")
                sent += len(block)
                block = bytes(64 << 10)
            conn.sendall(b"0\r\n\r\n")
        except OSError:
            pass  # the client closed: what it took is counted
        with self.changed:
            self.flooded[target] = sent

    def _send_plain(self, conn, target, serve):
        data = serve.data
        conn.sendall(_head(200, [("Content-Type", "application/octet-stream"), ("Content-Length", str(len(data)))]))
        if serve.hold:
            # Two pieces, apart: bytes that come with the header raise no progress report of their own.
            conn.sendall(data[:len(data) // 4])
            time.sleep(0.1)
            conn.sendall(data[len(data) // 4:len(data) // 2])
            with self.changed:
                event = self.released.setdefault(target, threading.Event())
            event.wait(timeout=120)
            conn.sendall(data[len(data) // 2:])
        elif serve.trickle:
            pieces = 50
            step = max(1, len(data) // pieces)
            for start in range(0, len(data), step):
                conn.sendall(data[start:start + step])
                time.sleep(serve.trickle / pieces)
        elif serve.send_timeout:
            conn.settimeout(serve.send_timeout)
            try:
                for start in range(0, len(data), 64 << 10):
                    conn.sendall(data[start:start + (64 << 10)])
            except socket.timeout:
                conn.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                return False
            finally:
                conn.settimeout(None)
        else:
            conn.sendall(data)
        return True


_REASONS = {200: "OK", 302: "Found", 404: "Not Found", 500: "Internal Server Error"}


def _head(status, headers):
    lines = [f"HTTP/1.1 {status} {_REASONS.get(status, 'Status')}", *(f"{k}: {v}" for k, v in headers), "", ""]
    return "\r\n".join(lines).encode("latin-1")


def _send(conn, status, headers, body):
    conn.sendall(_head(status, [*headers, ("Content-Length", str(len(body)))]) + body)
