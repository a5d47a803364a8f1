#!/usr/bin/python3
"""A user's line on loopback: a TCP relay that gives every connection through it a round-trip time and one line
rate shared by all of them, and that can reset a connection part-way.

Each direction is one line: a block that arrives waits until the line has sent what came before it (on any
connection), takes size / rate to send, then arrives half the round trip later. The relay reads on while the line
has less than QUEUE_SECONDS booked ahead; what is measured is when the bytes arrive at the far end. A new connection's first bytes go out a round trip after it
was accepted, as they would after the handshake on the line.

    bench/line_relay.py --listen 18080 --to 18081 --rtt-ms 50 --rate-kbs 2000 [--reset-after BYTES] [--tls]

Used as a module by bench/line_bench.py. The relay also notes when it saw the first request for /files/ (for TLS,
whose requests it cannot read, the first connection) and when it delivered the last byte to a client, so that
every receiver is timed at the user's end of the line. The line can be down: a connection is then reset as soon
as it is made, as a client sees a host that refuses it.
"""

import argparse
import asyncio
import socket
import struct
import time

BLOCK = 16 << 10
QUEUE_SECONDS = 0.1


class Line:
    """One direction of the line."""

    def __init__(self, rate, delay):
        self.rate, self.delay = rate, delay
        self.free = 0.0  # when the line has sent everything queued so far

    def arrival(self, size, earliest=0.0):
        self.free = max(time.monotonic(), earliest, self.free) + (size / self.rate if self.rate else 0.0)
        return self.free + self.delay


class Relay:
    def __init__(self, listen, target, rtt_ms, rate_kbs, reset_after=None, tls=False):
        self.listen, self.target = listen, target
        delay = rtt_ms / 2000
        rate = rate_kbs * 1000
        self.up, self.down = Line(rate, delay), Line(rate, delay)
        self.reset_after = reset_after  # the connection that carries the line's byte number this is reset there
        self.line_down_after_reset = False  # the line goes down with that reset
        self.line_down = False
        self.tls = tls
        self.delivered = 0  # bytes delivered to clients
        self.connections = 0
        self.first_file_request = None  # monotonic
        self.last_delivery = None
        self.server = None

    def mark(self):
        """Starts a new measurement."""
        self.delivered = self.connections = 0
        self.first_file_request = self.last_delivery = None

    async def start(self):
        self.server = await asyncio.start_server(self._accept, "127.0.0.1", self.listen)
        self.listen = self.server.sockets[0].getsockname()[1]  # the port the system chose for 0

    async def _accept(self, client_reader, client_writer):
        self.connections += 1
        if self.line_down:
            self._reset(client_writer)
            return
        if self.tls and self.first_file_request is None:
            self.first_file_request = time.monotonic()
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.target)
        except OSError:
            client_writer.close()
            return
        reset = asyncio.Event()
        # On loopback the handshake is over at once; on the line the client can send only a round trip after it
        # asked to connect.
        connected = time.monotonic() + 2 * self.up.delay
        await asyncio.gather(self._pump(client_reader, server_writer, self.up, False, reset, connected),
                             self._pump(server_reader, client_writer, self.down, True, reset))

    async def _pump(self, reader, writer, line, downstream, reset, earliest=0.0):
        queue = asyncio.Queue()

        async def deliver():
            while True:
                at, data = await queue.get()
                if data is None:
                    break
                await asyncio.sleep(max(0.0, at - time.monotonic()))
                if reset.is_set():
                    break
                if downstream and self.reset_after is not None and self.delivered + len(data) >= self.reset_after:
                    writer.write(data[:self.reset_after - self.delivered])
                    self.delivered = self.reset_after
                    self.reset_after = None
                    self.line_down = self.line_down_after_reset
                    await writer.drain()
                    # A reset makes the receiving system drop what its reader has not taken yet: the bytes before
                    # it are given time to be read, as on a line they would be read before the reset arrived.
                    await asyncio.sleep(0.1)
                    self._reset(writer)
                    reset.set()
                    break
                try:
                    writer.write(data)
                    await writer.drain()
                except OSError:
                    break
                if downstream:
                    self.delivered += len(data)
                    self.last_delivery = time.monotonic()
            if not reset.is_set():
                try:
                    writer.write_eof()
                except OSError:
                    pass

        sender = asyncio.ensure_future(deliver())
        try:
            while not reset.is_set():
                # The line's buffer holds a fraction of a second: a sender is held back beyond it, and a reset
                # connection leaves little of the line booked for bytes that never arrive.
                await asyncio.sleep(max(0.0, line.free - time.monotonic() - QUEUE_SECONDS))
                data = await reader.read(BLOCK)
                if not data:
                    break
                if (not downstream and not self.tls and self.first_file_request is None
                        and b"GET /files/" in data[:16]):
                    self.first_file_request = time.monotonic()
                queue.put_nowait((line.arrival(len(data), earliest), data))
        except OSError:
            pass
        queue.put_nowait((0.0, None))
        await sender
        if reset.is_set():
            self._reset(writer)
        else:
            writer.close()

    @staticmethod
    def _reset(writer):
        sock = writer.get_extra_info("socket")
        if sock is not None and sock.fileno() >= 0:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        writer.close()


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--listen", type=int, required=True)
    parser.add_argument("--to", type=int, required=True)
    parser.add_argument("--rtt-ms", type=float, default=50)
    parser.add_argument("--rate-kbs", type=float, default=2000, help="line rate in KB/s (1 KB = 1000 bytes)")
    parser.add_argument("--reset-after", type=int, help="reset the connection carrying this many bytes down")
    parser.add_argument("--tls", action="store_true", help="the connections carry TLS: time from the first one")
    args = parser.parse_args()

    async def serve():
        relay = Relay(args.listen, args.to, args.rtt_ms, args.rate_kbs, args.reset_after, args.tls)
        await relay.start()
        await relay.server.serve_forever()

    asyncio.run(serve())


if __name__ == "__main__":
    main()
