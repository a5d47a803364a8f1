"""What the proxy scenarios set up around the updater: Debian's tinyproxy on a free loopback port, a proxy script
(PAC) served over http, host names in /etc/hosts, and the proxy settings in the Wine prefix's registry, stored as
Windows stores them. Python 3 standard library only.
"""

import http.server
import os
import socket
import struct
import subprocess
import tempfile
import threading
import time

CONNECTIONS_KEY = r"HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings\Connections"
# Flags of DefaultConnectionSettings.
DIRECT, PROXY, PAC_URL, AUTO_DETECT = 1, 2, 4, 8
HOSTS_FILE = "/etc/hosts"
HOSTS_MARK = "# vornik proxy e2e"


def free_port():
    with socket.socket() as probe:
        probe.bind(("127.0.0.1", 0))
        return probe.getsockname()[1]


class Tinyproxy:
    """One tinyproxy of our own: forwards anything, or (basic=True) demands Basic credentials nobody is given."""

    def __init__(self, basic=False):
        self.folder = tempfile.mkdtemp(prefix="vornik-proxy-")
        self.port = free_port()
        self.log = os.path.join(self.folder, "tinyproxy.log")
        config = os.path.join(self.folder, "tinyproxy.conf")
        with open(config, "w") as f:
            f.write(f"Port {self.port}\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 30\nMaxClients 20\n"
                    f"LogLevel Connect\nLogFile \"{self.log}\"\nDisableViaHeader Yes\n")
            if basic:
                f.write("BasicAuth vornik not-our-password\n")
        self.process = subprocess.Popen(["tinyproxy", "-d", "-c", config], stdin=subprocess.DEVNULL,
                                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        deadline = time.monotonic() + 15
        while time.monotonic() < deadline:
            with socket.socket() as probe:
                if probe.connect_ex(("127.0.0.1", self.port)) == 0:
                    return
            time.sleep(0.05)
        self.stop()
        raise RuntimeError("tinyproxy did not start")

    def requests(self):
        """The request lines tinyproxy logged, in order ("CONNECT localhost:443 HTTP/1.1", "GET http://...")."""
        lines = []
        with open(self.log, errors="replace") as f:
            for line in f:
                _, found, request = line.partition("): ")
                if found and "Request (file descriptor" in line:
                    lines.append(request.strip())
        return lines

    def stop(self):
        if self.process.poll() is None:
            self.process.terminate()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()


class PacServer:
    """Serves one proxy script at /proxy.pac on a free loopback port."""

    def __init__(self, script):
        body = script.encode()

        class Handler(http.server.BaseHTTPRequestHandler):
            def do_GET(self):
                self.send_response(200)
                self.send_header("Content-Type", "application/x-ns-proxy-autoconfig")
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/proxy.pac"
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def stop(self):
        self.server.shutdown()
        self.server.server_close()


class HostNames:
    """Maps host names to 127.0.0.1 in /etc/hosts for as long as it lives; removes exactly its own lines."""

    def __init__(self, names):
        self.lines = [f"127.0.0.1 {name} {HOSTS_MARK}\n" for name in names]
        with open(HOSTS_FILE, "a") as f:
            f.writelines(self.lines)

    def remove(self):
        with open(HOSTS_FILE) as f:
            kept = [line for line in f if line not in self.lines]
        with open(HOSTS_FILE, "w") as f:
            f.writelines(kept)


def connection_settings(flags, proxy="", bypass="", pac_url=""):
    """DefaultConnectionSettings as Windows writes it: version 0x46, a change counter, the flags, then the proxy
    list, the bypass list and the script URL, each an ASCII text behind its length, then padding."""
    blob = struct.pack("<III", 0x46, 1, flags)
    for text in (proxy, bypass, pac_url):
        blob += struct.pack("<I", len(text)) + text.encode("ascii")
    return blob + bytes(32)


def set_connection_settings(wine, blob):
    code, out = wine.run("reg", ["add", CONNECTIONS_KEY, "/v", "DefaultConnectionSettings", "/t", "REG_BINARY",
                                 "/d", blob.hex(), "/f"], timeout=60)
    if code != 0:
        raise RuntimeError(f"reg add failed ({code}): {out} {wine.last_error}")


def clear_connection_settings(wine):
    wine.run("reg", ["delete", CONNECTIONS_KEY, "/v", "DefaultConnectionSettings", "/f"], timeout=60)
