#!/usr/bin/env python3
"""A slow link in front of a loopback TCP server, for the benchmarks.

Usage:
    link_shaper.py --upstream PORT [--rate BITS_PER_SECOND] [--rtt MS]
                   [--burst BYTES]

Start-up: binds 127.0.0.1 on a free port and prints one line "PORT <n>" to
standard output; every connection made to it is relayed to 127.0.0.1:PORT.
It exits when its standard input reaches end of file (so it never outlives
the script that started it) or on SIGTERM.

The link: the bytes towards the client pass one token bucket that every
connection shares, as one access line would: RATE bits per second, at most
BURST bytes (default 64 KiB: 5 ms at 100 Mbit/s, more than the event loop's
timers overshoot, so no time is lost to them) at once after a pause. The bucket sits between
the sockets, so an answer small enough to fit in the server's socket buffer
is slowed all the same (a rate limit inside the server does not see it).
Every byte, either way, is held RTT/2 before it is passed on, and a new
connection waits one RTT before anything flows, as a TCP handshake over the
link would. Not modelled: slow start, losses, reordering, queueing delay
beyond the bucket's.

Memory stays bounded: each direction reads at most 16 KiB at a time and
holds at most max(2 x rate x RTT/2, 1 MiB) bytes on their way; past that it
stops reading, and TCP's flow control holds the sender back.
"""

import argparse
import asyncio
import collections
import signal
import sys
import threading

CHUNK = 16 * 1024
MIN_HELD = 1024 * 1024


class Bucket:
    """Tokens in bytes; take() waits until the link has carried what it took."""

    def __init__(self, bytes_per_second, burst):
        self.rate = bytes_per_second
        self.burst = burst
        self.tokens = burst
        self.stamp = asyncio.get_running_loop().time()
        # Held while waiting: connections take their turns in order (the
        # lock is first come, first served), as packets leave one line.
        self.lock = asyncio.Lock()

    async def take(self, count):
        async with self.lock:
            now = asyncio.get_running_loop().time()
            self.tokens = min(self.burst, self.tokens + (now - self.stamp) * self.rate)
            self.stamp = now
            self.tokens -= count
            if self.tokens < 0:
                await asyncio.sleep(-self.tokens / self.rate)


class DelayLine:
    """Chunks in flight, each due one way's delay after it entered."""

    def __init__(self, delay, limit):
        self.delay = delay
        self.limit = limit
        self.chunks = collections.deque()
        self.held = 0
        self.changed = asyncio.Condition()

    async def put(self, data):
        async with self.changed:
            await self.changed.wait_for(lambda: self.held < self.limit)
            self.chunks.append((asyncio.get_running_loop().time() + self.delay, data))
            self.held += len(data)
            self.changed.notify_all()

    async def get(self):
        async with self.changed:
            await self.changed.wait_for(lambda: self.chunks)
            due, data = self.chunks.popleft()
            self.held -= len(data)
            self.changed.notify_all()
        wait = due - asyncio.get_running_loop().time()
        if wait > 0:
            await asyncio.sleep(wait)
        return data


async def carry(reader, writer, bucket, delay, limit):
    """One direction until its end of file, which is passed on as a half close."""
    line = DelayLine(delay, limit)

    async def feed():
        while True:
            data = await reader.read(CHUNK)
            if data and bucket:
                await bucket.take(len(data))
            await line.put(data)
            if not data:
                return

    async def deliver():
        while True:
            data = await line.get()
            if not data:
                if writer.can_write_eof():
                    writer.write_eof()
                return
            writer.write(data)
            await writer.drain()

    async with asyncio.TaskGroup() as both:
        both.create_task(feed())
        both.create_task(deliver())


def close(writer):
    try:
        writer.close()
    except OSError:
        pass


async def relay(client_reader, client_writer, options, bucket):
    one_way = options.rtt / 2000.0
    limit = max(MIN_HELD, int(2 * options.rate / 8 * one_way))
    upstream_writer = None
    try:
        await asyncio.sleep(2 * one_way)
        upstream_reader, upstream_writer = await asyncio.open_connection("127.0.0.1", options.upstream)
        # A failure either way ends the other direction too.
        async with asyncio.TaskGroup() as both:
            both.create_task(carry(client_reader, upstream_writer, None, one_way, limit))
            both.create_task(carry(upstream_reader, client_writer, bucket, one_way, limit))
    except* (ConnectionError, OSError):
        pass
    finally:
        close(client_writer)
        if upstream_writer:
            close(upstream_writer)


async def serve(options):
    loop = asyncio.get_running_loop()
    done = asyncio.Event()
    loop.add_signal_handler(signal.SIGTERM, done.set)

    def watch_stdin():
        sys.stdin.buffer.read()
        loop.call_soon_threadsafe(done.set)

    threading.Thread(target=watch_stdin, daemon=True).start()
    bucket = Bucket(options.rate / 8, options.burst) if options.rate else None
    server = await asyncio.start_server(lambda r, w: relay(r, w, options, bucket), "127.0.0.1", 0)
    print("PORT", server.sockets[0].getsockname()[1], flush=True)
    async with server:
        await done.wait()
        # Connections still open at the end are dropped without a word:
        # asyncio would report each one's cancellation.
        loop.set_exception_handler(lambda *_: None)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--upstream", type=int, required=True, help="port of the server on 127.0.0.1")
    parser.add_argument("--rate", type=float, default=0, help="bits per second towards the client (0: no limit)")
    parser.add_argument("--rtt", type=float, default=0, help="round-trip time in milliseconds")
    parser.add_argument("--burst", type=int, default=4 * CHUNK, help="bytes the bucket holds at most")
    options = parser.parse_args()
    asyncio.run(serve(options))


if __name__ == "__main__":
    main()
