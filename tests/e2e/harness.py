"""Running Windows programs of the build under Wine, and the UI driver, for the end-to-end tests and the demo.

The updater itself is always started through scripts/wine-run, exactly as a person would run it. The
short-lived helpers (the UI driver, the file holder, the CA installer) are started with wine64 directly in
the same prefix and environment, which saves wine-run's set-up check (about half a second) on every call.
"""

import dataclasses
import os
import shutil
import signal
import subprocess
import tempfile
import time

WINE_BIN = "/usr/lib/wine"


def windows_path(path):
    """The path as a Windows program in the prefix sees it: Wine maps the Unix root to drive Z:."""
    return "Z:" + os.path.abspath(path).replace("/", "\\")


class Display:
    """The caller's X display, or an Xvfb started here (and stopped by close())."""

    def __init__(self):
        self.process = None
        if os.environ.get("DISPLAY"):
            return
        for number in range(150, 200):
            if os.path.exists(f"/tmp/.X11-unix/X{number}") or os.path.exists(f"/tmp/.X{number}-lock"):
                continue
            self.process = subprocess.Popen(["Xvfb", f":{number}", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
                                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(50):
                if os.path.exists(f"/tmp/.X11-unix/X{number}"):
                    os.environ["DISPLAY"] = f":{number}"
                    return
                time.sleep(0.1)
            self.close()
        raise RuntimeError("no X display and Xvfb could not be started")

    def close(self):
        if self.process:
            self.process.terminate()
            self.process.wait()
            self.process = None


@dataclasses.dataclass
class Box:
    caption: str
    text: str
    icon: str  # "information", "warning" or "none"


class Wine:
    """The build's Wine prefix: set up once through wine-run, then used for the updater and the helpers."""

    def __init__(self, build_dir, source_dir):
        self.wine_dir = os.path.join(build_dir, "wine")
        self.wine_run = os.path.join(source_dir, "scripts", "wine-run")
        # Output through a file: a Wine service started on the way must not hold a pipe of our caller (CTest).
        with tempfile.TemporaryFile() as out:
            code = subprocess.run([self.wine_run, "--prefix", self.wine_dir, "--setup-only"], stdin=subprocess.DEVNULL,
                                  stdout=out, stderr=out).returncode
            if code != 0:
                out.seek(0)
                raise RuntimeError(f"wine-run --setup-only failed ({code}): {out.read().decode(errors='replace')}")
        # The same environment wine-run gives its programs (see scripts/wine-run).
        self.env = dict(os.environ, WINEPREFIX=os.path.join(self.wine_dir, "prefix"), WINEARCH="win64",
                        WINEDEBUG=os.environ.get("WINEDEBUG", "-all"),
                        WINEDLLOVERRIDES="mscoree=;mshtml=;winemenubuilder.exe=d",
                        LOCPATH=os.path.join(self.wine_dir, "locale"), LANG="zh_CN.UTF-8", LC_ALL="zh_CN.UTF-8")

    def start_updater(self, exe, args, cwd, log_path):
        """Starts exe with args through wine-run in its own process group; returns the Popen."""
        log = open(log_path, "wb")
        try:
            return subprocess.Popen([self.wine_run, "--prefix", self.wine_dir, exe, *args], cwd=cwd,
                                    stdin=subprocess.DEVNULL, stdout=log, stderr=subprocess.STDOUT,
                                    start_new_session=True)
        finally:
            log.close()

    def start(self, exe, args, cwd=None):
        """Starts a helper with wine64 directly, in its own process group; output discarded."""
        return subprocess.Popen([f"{WINE_BIN}/wine64", exe, *args], cwd=cwd, env=self.env, stdin=subprocess.DEVNULL,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)

    def run(self, exe, args, timeout):
        """Runs a helper to its end: (exit code, UTF-8 output); its error output is kept in last_error.
        Output goes through files, not pipes, so that a Wine service started on the way cannot keep us waiting
        for a pipe's end."""
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            process = subprocess.Popen([f"{WINE_BIN}/wine64", exe, *args], env=self.env, stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=err, start_new_session=True)
            try:
                code = process.wait(timeout=timeout)
            except subprocess.TimeoutExpired:
                stop(process)
                code = None
            out.seek(0)
            err.seek(0)
            self.last_error = err.read().decode("utf-8", "replace").strip()
            return code, out.read().decode("utf-8", "replace")


def stop(process):
    """Ends a process group that this harness started, if it is still running."""
    if process.poll() is None:
        try:
            os.killpg(process.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        process.wait()


class Driver:
    """The UI driver program (tests/e2e/uidriver.cpp) run in the prefix: one call per command."""

    def __init__(self, wine, exe):
        self.wine = wine
        self.exe = exe

    def call(self, *args, timeout_ms=0):
        code, out = self.wine.run(self.exe, [str(a) for a in args], timeout=timeout_ms / 1000 + 15)
        return code, out

    def wait_window(self, timeout_ms):
        code, _ = self.call("wait-window", timeout_ms, timeout_ms=timeout_ms)
        return code == 0

    def caption(self):
        code, out = self.call("caption")
        return out.rstrip("\r\n") if code == 0 else None

    def rows(self):
        """The pending-update rows as (caption, sub-item 0, sub-item 1, sub-item 2); None if unreadable."""
        code, out = self.call("rows")
        if code != 0:
            return None
        rows = []
        for line in out.splitlines():
            cells = line.split("\t")
            rows.append(tuple(cells + [""] * (4 - len(cells)))[:4])
        return rows

    def wait_box(self, timeout_ms):
        """The message box that is open (waiting up to timeout_ms), or None."""
        code, out = self.call("wait-box", timeout_ms, timeout_ms=timeout_ms)
        if code != 0:
            return None
        lines = out.splitlines() + ["", "", ""]
        return Box(caption=lines[0], text=lines[1], icon=lines[2])

    def press_ok(self, box):
        """Presses OK on the open box and waits (up to 5 s) until it has gone. The driver only posts the click,
        so the same box can still be found for a moment; a box with other texts counts as gone."""
        if self.call("press-ok")[0] != 0:
            return False
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if self.wait_box(0) != box:
                return True
            time.sleep(0.05)
        return False

    def click_close(self):
        return self.call("click-close")[0] == 0

    def alt_f4(self):
        return self.call("alt-f4")[0] == 0

    def click_close_when_shown(self, timeout_ms):
        """Clicks close as soon as the main window shows; returns the click's Unix time, or None."""
        code, out = self.call("click-close-when-shown", timeout_ms, timeout_ms=timeout_ms)
        return float(out.strip()) if code == 0 else None

    def progress(self):
        code, out = self.call("progress")
        return out.strip() if code == 0 else None

    def screenshot(self, bmp_path):
        return self.call("screenshot", windows_path(bmp_path))[0] == 0


def copy_tree(source, target):
    shutil.copytree(source, target, dirs_exist_ok=True)


def snapshot(folder):
    """{relative path with "/": bytes} of every file under folder."""
    files = {}
    for root, _, names in os.walk(folder):
        for name in names:
            path = os.path.join(root, name)
            with open(path, "rb") as f:
                files[os.path.relpath(path, folder).replace(os.sep, "/")] = f.read()
    return files


def wine_processes(exe_path):
    """The Wine processes running exe_path (their command lines name it as a Linux or as a Windows path, in any
    case), not the wine-run scripts that started them."""
    names = (exe_path.encode().lower(), windows_path(exe_path).encode().lower())
    pids = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                cmdline = f.read()
        except OSError:
            continue
        if any(name in cmdline.lower() for name in names) and b"wine-run" not in cmdline:
            pids.append(int(pid))
    return pids


def find_wine_process(exe_path):
    """The Wine process running exe_path; None while there is none."""
    pids = wine_processes(exe_path)
    return pids[0] if pids else None


def wait_start_records(recorder_exe, expected=1, timeout=10.0):
    """The starts recorded, once `expected` of them have come (or `timeout` has passed). A started program is a
    process of its own and records its start a moment after the updater that started it may have ended; when no
    start is expected, a short wait still gives a wrong one the time to show."""
    deadline = time.monotonic() + (timeout if expected else 0.5)
    while True:
        records = read_start_records(recorder_exe)
        if (expected and len(records) >= expected) or time.monotonic() >= deadline:
            return records
        time.sleep(0.05)


def read_start_records(recorder_exe):
    """The starts recorded by a copy of start_recorder.exe: one dict per start."""
    path = recorder_exe + ".started"
    if not os.path.exists(path):
        return []
    records = []
    with open(path, encoding="utf-8") as f:
        for line in f.read().splitlines():
            if line == "start":
                records.append({})
            elif records and "=" in line:
                key, _, value = line.partition("=")
                records[-1][key] = value
    return records
