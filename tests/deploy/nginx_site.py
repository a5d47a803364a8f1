"""An nginx of Debian's serving an update site with the tree's configuration (deploy/nginx), for tests.

nginx runs in the foreground as a child of the test, with a configuration, logs and temporary files of its own in
a folder of the test's. It listens on a socket that the test has already bound and passes down (nginx takes
inherited listening sockets from the NGINX environment variable), so a port the system chose is never lost to a
race, and connections made before nginx is ready wait in the socket's backlog.
"""

import json
import os
import pwd
import signal
import socket
import subprocess
import tempfile
import urllib.parse

SOURCE_DIR = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
NGINX_DIR = os.path.join(SOURCE_DIR, "deploy", "nginx")
LOCATIONS = os.path.join(NGINX_DIR, "vornik-update-locations.conf")
HTTP_SETTINGS = os.path.join(NGINX_DIR, "vornik-update-http.conf")
JS_MODULE = "/usr/lib/nginx/modules/ngx_http_js_module.so"
PUBLISH = os.path.join(SOURCE_DIR, "deploy", "publish.sh")


class NginxSite:
    """nginx serving site_root on 127.0.0.1:port (0: a port the system chooses). Use as a context manager."""

    def __init__(self, work_dir, site_root, port=0, workers=1, connections=512, user=None, reports_to=None,
                 limit_rate=None):
        """user: the workers' "user GROUP" when run as root; by default they run as the test does. reports_to: a
        syslog collector's "HOST:PORT" that takes the report lines in place of the report log in work_dir.
        limit_rate: bytes a second of every answer (nginx's limit_rate), for a download that is still running when
        the test acts."""
        self.work_dir = work_dir
        self.user = user or ("root" if os.geteuid() == 0 else None)
        self.workers = workers
        self.connections = connections
        self.site_root = site_root
        self.reports_to = reports_to
        self.limit_rate = limit_rate
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(511)
        self.listener.setblocking(False)
        self.port = self.listener.getsockname()[1]
        self.process = None

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def __enter__(self):
        os.makedirs(os.path.join(self.work_dir, "temp"), exist_ok=True)
        conf = os.path.join(self.work_dir, "nginx.conf")
        temp = os.path.join(self.work_dir, "temp")
        reports = (f"syslog:server={self.reports_to},tag=vornik_report,nohostname" if self.reports_to
                   else f"{self.work_dir}/reports.log")
        with open(conf, "w") as f:
            # Run as root (CI), nginx would hand its workers to "nobody", who cannot read a test's private folders.
            f.write(f"""{f"user {self.user};" if os.geteuid() == 0 else ""}
load_module {JS_MODULE};
worker_processes {self.workers};
pid {self.work_dir}/nginx.pid;
error_log {self.work_dir}/error.log info;
events {{ worker_connections {self.connections}; }}
http {{
    js_path {NGINX_DIR};
    include {HTTP_SETTINGS};
    access_log {self.work_dir}/access.log vornik_update;
    access_log {reports} vornik_report if=$report_outcome;
    # The site's own log keeps no "mac"; tests that need to know which machine asked read the query bodies here.
    log_format test_query_body escape=json '{{"request":"$request","body":"$request_body"}}';
    access_log {self.work_dir}/bodies.log test_query_body;
    client_body_temp_path {temp}/body;
    proxy_temp_path {temp}/proxy;
    fastcgi_temp_path {temp}/fastcgi;
    uwsgi_temp_path {temp}/uwsgi;
    scgi_temp_path {temp}/scgi;
    sendfile on;
    tcp_nopush on;
    server {{
        listen 127.0.0.1:{self.port};
        {f"limit_rate {self.limit_rate};" if self.limit_rate else ""}
        root {os.path.abspath(self.site_root)};
        include {LOCATIONS};
    }}
}}
""")
        fd = self.listener.fileno()
        self.process = subprocess.Popen(
            ["/usr/sbin/nginx", "-p", self.work_dir, "-c", conf, "-e", os.path.join(self.work_dir, "error.log"),
             "-g", "daemon off;"],
            env=dict(os.environ, NGINX=f"{fd};"), pass_fds=(fd,), stdin=subprocess.DEVNULL,
            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        return self

    def __exit__(self, *exc):
        self.stop()

    def stop(self):
        if self.process and self.process.poll() is None:
            os.killpg(self.process.pid, signal.SIGQUIT)
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(self.process.pid, signal.SIGKILL)
                self.process.wait()
        self.listener.close()

    def access_log(self):
        """The requests served so far, one dict a request (the vornik_update log format)."""
        path = os.path.join(self.work_dir, "access.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return [json.loads(line) for line in f]

    def report_log(self):
        """The lines of the report log so far, as text."""
        path = os.path.join(self.work_dir, "reports.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            return f.read().splitlines()

    def query_macs(self):
        """The "mac" of every query so far, in order, as the form carried it."""
        path = os.path.join(self.work_dir, "bodies.log")
        if not os.path.exists(path):
            return []
        with open(path, encoding="utf-8") as f:
            bodies = [json.loads(line) for line in f]
        return [urllib.parse.parse_qs(b["body"]).get("mac", [""])[0] for b in bodies if b["request"].startswith("POST ")]

    def error_log(self):
        path = os.path.join(self.work_dir, "error.log")
        if not os.path.exists(path):
            return ""
        with open(path, errors="replace") as f:
            return f.read()


def wine_tool(folder, build_dir, tool):
    """A script in `folder` that runs the Windows build's `tool` under Wine, for publish.sh, which runs the tool as
    one program; returns its path."""
    path = os.path.join(folder, "vornik-manifest")
    with open(path, "w") as f:
        f.write(f"#!/bin/sh\nexec {SOURCE_DIR}/scripts/wine-run --prefix {build_dir}/wine "
                f"{os.path.abspath(tool)} \"$@\"\n")
    os.chmod(path, 0o755)
    return path


def publish(release, site_root, public_url, tool, *options):
    """Publishes `release` with deploy/publish.sh; returns (exit code, output and errors as text)."""
    return publish_step(tool, *options, release, site_root, public_url)


def publish_command(tool, *args, server_user=None):
    """The command line of deploy/publish.sh with `args`. nginx's workers run as the test does (NginxSite), unless
    `server_user` says otherwise."""
    return [PUBLISH, "--tool", tool, "--server-user", server_user or pwd.getpwuid(os.geteuid()).pw_name, *args]


def publish_step(tool, *args, server_user=None):
    """Runs deploy/publish.sh with `args`; returns (exit code, output and errors as text). The output goes through a
    file: a tool run under Wine may leave a Wine service holding a pipe open long after the script has ended."""
    with tempfile.TemporaryFile() as out:
        code = subprocess.run(publish_command(tool, *args, server_user=server_user), stdin=subprocess.DEVNULL,
                              stdout=out, stderr=out).returncode
        out.seek(0)
        return code, out.read().decode("utf-8", "replace")
