#!/usr/bin/env python3
"""A TCP proxy on 127.0.0.1 that puts distance between a client and a
server on this machine: each chunk is held for half the round trip in each
direction, so a request and its answer cost one round trip, and a new
connection one more, as its handshake would on a real path (the client's
first bytes leave one round trip after the accept). The bandwidth is not
limited and the order of the bytes is kept. Python standard library only.

  delay_proxy.py --port-file FILE RTT_MS:TARGET_PORT...

Listens on one free port of 127.0.0.1 per route, forwards to
127.0.0.1:TARGET_PORT with that round trip, writes the ports (one line
each, in the order of the routes) to FILE once all listen (written aside
and renamed), and runs until SIGTERM or SIGINT, or until the process that
started it ends.

As a module: measure_round_trip(port, path) times a request on a new
connection and one more on the same connection, for the check that the
proxy gives the round trip it claims.
"""

import asyncio
import os
import signal
import socket
import sys
import time

CHUNK_BYTES = 64 * 1024


async def pump(reader, writer, delay, not_before):
    """Copies reader to writer, each chunk delay seconds after it arrived
    and never before not_before (loop time), the end of the stream too.
    False when a side failed (a reset) rather than ended."""
    loop = asyncio.get_running_loop()
    queue = asyncio.Queue()

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if data is None:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    sender = asyncio.create_task(send())
    try:
        while True:
            data = await reader.read(CHUNK_BYTES)
            due = max(loop.time(), not_before) + delay
            queue.put_nowait((due, data or None))
            if not data:
                break
        await sender
        return True
    except (ConnectionError, OSError):
        sender.cancel()
        return False


async def serve_connection(client_reader, client_writer, rtt, target_port):
    loop = asyncio.get_running_loop()
    accepted = loop.time()
    try:
        server_reader, server_writer = await asyncio.open_connection(
            "127.0.0.1", target_port)
    except OSError:
        client_writer.close()
        return
    half = rtt / 2
    pumps = {
        # The client's connect returned at once here; on a real path it
        # would have waited a round trip for the handshake.
        asyncio.create_task(
            pump(client_reader, server_writer, half, accepted + rtt)),
        asyncio.create_task(
            pump(server_reader, client_writer, half, accepted))}
    try:
        # An end in one direction leaves the other open (a half close);
        # a failure in one ends both.
        while pumps:
            done, pumps = await asyncio.wait(
                pumps, return_when=asyncio.FIRST_COMPLETED)
            if not all(task.result() for task in done):
                for task in pumps:
                    task.cancel()
                break
    finally:
        for task in pumps:
            task.cancel()
        for writer in (client_writer, server_writer):
            writer.close()


async def run(routes, port_file):
    servers = []
    for rtt_ms, target in routes:
        async def handle(r, w, rtt=rtt_ms / 1000.0, target=target):
            try:
                await serve_connection(r, w, rtt, target)
            except asyncio.CancelledError:
                pass  # the proxy stops with this connection open
        servers.append(await asyncio.start_server(handle, "127.0.0.1", 0))
    ports = [s.sockets[0].getsockname()[1] for s in servers]
    partial = port_file + ".partial"
    with open(partial, "w", encoding="ascii") as out:
        out.write("".join(f"{p}\n" for p in ports))
    os.replace(partial, port_file)

    stopping = asyncio.Event()
    loop = asyncio.get_running_loop()
    for signum in (signal.SIGTERM, signal.SIGINT):
        loop.add_signal_handler(signum, stopping.set)
    parent = os.getppid()
    # A timed wait: the starter that dies without a signal ends us too.
    while not stopping.is_set() and os.getppid() == parent:
        try:
            await asyncio.wait_for(stopping.wait(), 0.5)
        except asyncio.TimeoutError:
            pass
    for server in servers:
        server.close()


def measure_round_trip(port, path, tries=5):
    """Milliseconds of a GET of path to 127.0.0.1:port on a new connection
    (connect included) and of a second GET on the same connection: the
    best of tries, so that a busy machine adds as little as it can."""
    request = (f"GET {path} HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n").encode()

    def one(sock):
        sock.sendall(request)
        # The replies of the bench are small: headers and body come
        # together once the delay has passed.
        head = b""
        while b"\r\n\r\n" not in head:
            data = sock.recv(65536)
            if not data:
                raise OSError("the connection closed")
            head += data
        length = 0
        for line in head.split(b"\r\n\r\n", 1)[0].split(b"\r\n")[1:]:
            name, _, value = line.partition(b":")
            if name.strip().lower() == b"content-length":
                length = int(value)
        body = head.split(b"\r\n\r\n", 1)[1]
        while len(body) < length:
            data = sock.recv(65536)
            if not data:
                raise OSError("the connection closed")
            body += data

    fresh, reused = [], []
    for _ in range(tries):
        start = time.perf_counter()
        with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
            s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            one(s)
            middle = time.perf_counter()
            one(s)
            end = time.perf_counter()
        fresh.append((middle - start) * 1000)
        reused.append((end - middle) * 1000)
    return min(fresh), min(reused)


def main(argv):
    if len(argv) < 3 or argv[0] != "--port-file":
        sys.exit(__doc__)
    routes = []
    for route in argv[2:]:
        rtt, _, target = route.partition(":")
        if not rtt.isdigit() or not target.isdigit():
            sys.exit(__doc__)
        routes.append((int(rtt), int(target)))
    asyncio.run(run(routes, argv[1]))


if __name__ == "__main__":
    main(sys.argv[1:])
