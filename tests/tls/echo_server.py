#!/usr/bin/env python3
"""TLS echo servers for the TLS tests: one per certificate, on 127.0.0.1 at ports the system chooses.

Each connection reads up to a line feed, sends back everything it read and ends the session with close_notify; a
request that begins with "cut" is answered the same way, but the connection is then closed without close_notify. The
request "session" is answered with "resumed" when the client resumed an earlier session, else with "new".
"trusted-twin" shares the "trusted" server's certificate and session keys: it would resume that server's sessions.
Writes "NAME PORT" lines to DIR/ports.txt once every server listens. Exits after ten minutes without a connection,
so that an interrupted test run leaves nothing behind for long.
"""
import os
import socket
import ssl
import sys
import threading
import time

SERVERS = {  # name: certificate chain and key files, as fixture.sh makes them
    "trusted": ("localhost.pem", "localhost.key"),
    "trusted-twin": ("localhost.pem", "localhost.key"),
    "wrong-name": ("other.pem", "other.key"),
    "self-signed": ("self.pem", "self.key"),
    "untrusted-leaf": ("rogue-leaf.pem", "rogue-leaf.key"),
}
IDLE_LIMIT_SECONDS = 600
last_connection = time.monotonic()


def serve(context, raw):
    raw.settimeout(30)
    try:
        tls = context.wrap_socket(raw, server_side=True)
    except (ssl.SSLError, OSError):
        raw.close()  # the client refused the certificate, as it should for most of these servers
        return
    try:
        request = b""
        while not request.endswith(b"\n"):
            chunk = tls.recv(65536)
            if not chunk:
                return
            request += chunk
        if request == b"session\n":
            tls.sendall(b"resumed\n" if tls.session_reused else b"new\n")
        else:
            tls.sendall(request)
        if not request.startswith(b"cut"):
            tls.unwrap()  # sends close_notify, then waits for the client's, which ends with its close
    except (ssl.SSLError, OSError):
        pass
    finally:
        tls.close()


def accept_loop(context, listener):
    global last_connection
    while True:
        raw, _ = listener.accept()
        last_connection = time.monotonic()
        threading.Thread(target=serve, args=(context, raw), daemon=True).start()


def main():
    directory = sys.argv[1]
    lines = []
    contexts = {}  # one per certificate: servers with the same one share their session keys
    for name, (chain, key) in SERVERS.items():
        context = contexts.get(chain)
        if context is None:
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(os.path.join(directory, chain), os.path.join(directory, key))
            contexts[chain] = context
        listener = socket.socket()
        listener.bind(("127.0.0.1", 0))
        listener.listen(16)
        lines.append(f"{name} {listener.getsockname()[1]}\n")
        threading.Thread(target=accept_loop, args=(context, listener), daemon=True).start()
    temporary = os.path.join(directory, "ports.txt.new")
    with open(temporary, "w") as ports:
        ports.writelines(lines)
    os.rename(temporary, os.path.join(directory, "ports.txt"))
    while time.monotonic() - last_connection < IDLE_LIMIT_SECONDS:
        time.sleep(5)


if __name__ == "__main__":
    main()
