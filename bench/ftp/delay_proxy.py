#!/usr/bin/python3
"""A simulated long link for FTP on loopback: a TCP proxy that delays and
rate-limits every connection that goes through it.

The kernel here has no netem, so the link is made in user space. Each
direction is one shared bottleneck: data waits its turn at RATE (all
connections together), then travels DELAY. The bottleneck's queue is
bounded and served in the order the pieces came; past it the proxy stops
reading, so senders feel back-pressure through their socket buffers as at
a real router. Two costs of a long path
that every FTP client pays per data connection are modelled as well,
because a proxy that accepts at once would hide them: a new connection
carries data only after its handshake (1.5 round trips until the first byte
reaches the server), and a fresh connection sends in slow start (10
segments in its first round trip, doubling each round trip after that). Loss
is not modelled.

FTP data connections are reached through the proxy too: it forwards the
control port and a range of passive ports, and rewrites the port in the
server's 227 and 229 replies to the proxy's own port for it. Everything binds
to 127.0.0.1.

Usage:
  delay_proxy.py --control LISTEN:TARGET --passive LISTEN_FIRST:TARGET_FIRST:COUNT
  delay_proxy.py --control LISTEN:TARGET --raw      (SSH: no FTP replies to rewrite)
                 [--delay-ms 25] [--rate-mbit 40] [--queue-kb 64]
Prints "ready" on standard output once it listens; runs until killed.
"""
import argparse
import asyncio
import re
import sys

HOST = "127.0.0.1"
CHUNK = 16 * 1024
INITIAL_WINDOW = 10 * 1460

PASV = re.compile(rb"^(227 [^(]*\((\d+),(\d+),(\d+),(\d+),)(\d+),(\d+)(\).*)$", re.S)
EPSV = re.compile(rb"^(229 [^(]*\(\|\|\|)(\d+)(\|\).*)$", re.S)


class Link:
    """One direction of the bottleneck, shared by every connection."""

    def __init__(self, rate_bytes, delay, queue_bytes):
        self.rate = rate_bytes
        self.delay = delay
        self.queue_time = queue_bytes / rate_bytes
        self.free_at = 0.0
        # Senders take turns in the order they came, as packets do at a
        # router: a short command never starves behind bulk transfers.
        self.turn = asyncio.Lock()

    async def room(self):
        """Waits while the queue before the bottleneck is full."""
        loop = asyncio.get_running_loop()
        while True:
            wait = self.free_at - loop.time() - self.queue_time
            if wait <= 0:
                return
            await asyncio.sleep(wait)

    def send(self, size, now):
        """When SIZE bytes handed over at NOW arrive at the far end."""
        self.free_at = max(now, self.free_at) + size / self.rate
        return self.free_at + self.delay


class SlowStart:
    """How much a connection may have sent by a given time: it starts in
    slow start when its first data is ready, not when it is opened (an FTP
    data connection waits for the reply to STOR first)."""

    def __init__(self, rtt):
        self.rtt = rtt
        self.first = None
        self.sent = 0

    def allowance(self, now):
        """Bytes it may send now, and when more is allowed."""
        if self.first is None:
            return INITIAL_WINDOW, now
        rounds = int((now - self.first) / self.rtt)
        if rounds > 30:
            return CHUNK, now
        allowed = INITIAL_WINDOW * ((1 << (rounds + 1)) - 1)
        return allowed - self.sent, self.first + (rounds + 1) * self.rtt


class Rewriter:
    """Puts the proxy's passive ports into the server's passive replies."""

    def __init__(self, ports):
        self.ports = ports
        self.pending = b""

    def feed(self, data, final=False):
        self.pending += data
        out = []
        while b"\n" in self.pending:
            line, self.pending = self.pending.split(b"\n", 1)
            out.append(self.line(line + b"\n"))
        if final and self.pending:
            out.append(self.pending)
            self.pending = b""
        return b"".join(out)

    def line(self, line):
        m = PASV.match(line)
        if m:
            port = self.ports.get(int(m.group(6)) * 256 + int(m.group(7)))
            if port is not None:
                return m.group(1) + b"%d,%d" % (port // 256, port % 256) + m.group(8)
        m = EPSV.match(line)
        if m:
            port = self.ports.get(int(m.group(2)))
            if port is not None:
                return m.group(1) + b"%d" % port + m.group(3)
        return line


class Proxy:
    def __init__(self, opts):
        delay = opts.delay_ms / 1000.0
        rate = opts.rate_mbit * 1e6 / 8
        self.delay = delay
        self.up = Link(rate, delay, opts.queue_kb * 1024)
        self.down = Link(rate, delay, opts.queue_kb * 1024)
        self.passive = {}

    async def pump(self, reader, link, queue, accepted, rewriter=None):
        """Reads one direction into its delivery queue, in slow start."""
        loop = asyncio.get_running_loop()
        # The first byte leaves once the sender has seen the handshake's
        # reply: one round trip after the client connected.
        start = accepted + 2 * self.delay
        if loop.time() < start:
            await asyncio.sleep(start - loop.time())
        window = SlowStart(2 * self.delay)
        try:
            while True:
                can, more_at = window.allowance(loop.time())
                if can <= 0:
                    await asyncio.sleep(max(0.0, more_at - loop.time()))
                    continue
                data = await reader.read(min(CHUNK, can))
                if not data:
                    break
                if window.first is None:
                    window.first = loop.time()
                window.sent += len(data)
                if rewriter:
                    data = rewriter.feed(data)
                    if not data:
                        continue
                # Read nothing more until this piece is queued at the link.
                async with link.turn:
                    await link.room()
                    queue.put_nowait((link.send(len(data), loop.time()), data))
        except (ConnectionError, OSError):
            queue.put_nowait((0.0, ConnectionError))
            return
        if rewriter:
            rest = rewriter.feed(b"", final=True)
            if rest:
                queue.put_nowait((link.send(len(rest), loop.time()), rest))
        queue.put_nowait((link.send(0, loop.time()), None))

    async def deliver(self, writer_future, queue, peer):
        """Writes what the pump queued, each piece at its arrival time."""
        loop = asyncio.get_running_loop()
        writer = await writer_future
        try:
            while True:
                at, data = await queue.get()
                if data is ConnectionError:
                    raise ConnectionError
                wait = at - loop.time()
                if wait > 0:
                    await asyncio.sleep(wait)
                if data is None:
                    if writer.can_write_eof():
                        writer.write_eof()
                    return
                writer.write(data)
                await writer.drain()
        except (ConnectionError, OSError):
            # A reset on one side resets the other.
            writer.transport.abort()
            peer.transport.abort()

    async def serve(self, client_reader, client_writer, target_port, rewriter):
        loop = asyncio.get_running_loop()
        accepted = loop.time()
        client_future = loop.create_future()
        client_future.set_result(client_writer)
        server_future = loop.create_future()
        up_queue, down_queue = asyncio.Queue(), asyncio.Queue()

        async def connect():
            # The server sees the connection once the client's SYN has
            # crossed and its ACK followed: 1.5 round trips in.
            await asyncio.sleep(3 * self.delay)
            try:
                r, w = await asyncio.open_connection(HOST, target_port)
            except OSError:
                server_future.cancel()
                client_writer.transport.abort()
                return
            server_future.set_result(w)
            await asyncio.gather(self.pump(r, self.down, down_queue, accepted + self.delay, rewriter),
                                 self.deliver(client_future, down_queue, w))

        try:
            await asyncio.gather(connect(),
                                 self.pump(client_reader, self.up, up_queue, accepted),
                                 self.deliver(server_future, up_queue, client_writer))
        except (asyncio.CancelledError, ConnectionError, OSError):
            pass
        finally:
            # close() sends what is still buffered first.
            client_writer.close()
            if server_future.done() and not server_future.cancelled():
                server_future.result().close()

    async def listen(self, port, target, passive_ports=None):
        def handler(r, w):
            rewriter = Rewriter(passive_ports) if passive_ports is not None else None
            return self.serve(r, w, target, rewriter)
        return await asyncio.start_server(handler, HOST, port, reuse_address=True)


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--control", required=True, help="LISTEN:TARGET ports of the control connection")
    parser.add_argument("--passive", help="LISTEN_FIRST:TARGET_FIRST:COUNT passive ports (FTP)")
    parser.add_argument("--raw", action="store_true",
                        help="forward the bytes as they are, for a protocol other than FTP (SSH)")
    parser.add_argument("--delay-ms", type=float, default=25.0, help="one-way delay (default 25)")
    parser.add_argument("--rate-mbit", type=float, default=40.0, help="rate per direction (default 40)")
    parser.add_argument("--queue-kb", type=float, default=64.0, help="bottleneck queue (default 64)")
    opts = parser.parse_args()
    listen, target = (int(p) for p in opts.control.split(":"))
    if opts.raw:
        proxy = Proxy(opts)
        server = await proxy.listen(listen, target, None)
        print("ready", flush=True)
        await server.serve_forever()
        return
    if not opts.passive:
        parser.error("--passive is needed for FTP (or --raw)")
    first, target_first, count = (int(p) for p in opts.passive.split(":"))
    proxy = Proxy(opts)
    # The server names its own passive port; the client must get ours.
    mapping = {target_first + i: first + i for i in range(count)}
    servers = [await proxy.listen(listen, target, mapping)]
    for i in range(count):
        servers.append(await proxy.listen(first + i, target_first + i))
    print("ready", flush=True)
    await asyncio.gather(*(s.serve_forever() for s in servers))


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
