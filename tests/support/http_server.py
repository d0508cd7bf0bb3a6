#!/usr/bin/env python3
"""Loopback HTTP(S) server for tests: serves files, injects faults, records requests.

Usage:
    http_server.py --root DIR [--faults FILE] [--log FILE] [--delivered FILE]
                   [--misses FILE] [--cert PEM --key PEM]

Start-up: binds 127.0.0.1 on a free port and prints one line "PORT <n>" to
standard output. It exits when its standard input reaches end of file (so it
never outlives the test that started it) or on SIGTERM.

Serving: GET and HEAD of "/a/b" answer the file ROOT/a/b (404 when missing;
paths with ".." are refused with 400), with an exact Content-Length, over
HTTP/1.1 with keep-alive. A file's answer carries Accept-Ranges, an ETag
(from its size, modification time and inode) and Last-Modified. A GET with
"Range: bytes=N-" or "bytes=N-M" (one range) of a file answers 206 with
Content-Range, or 416 with "Content-Range: bytes */size" when N is at or past
the end; "bytes=-N" answers the last N bytes (416 for N = 0); with If-Range the range is honoured only when it equals the file's
ETag or Last-Modified, otherwise the whole file comes with 200.

Recording: every request is appended to the --log file as one JSON line
{"method": ..., "path": ..., "headers": {lower-case name: value}} before it is
answered, in arrival order; "path" includes any query string. With --delivered, every answer whose body
was sent appends {"path": ..., "status": ..., "range": Range header or null,
"bytes": body bytes written} to that file once the body has left.

Misses: every request that neither a file nor a rule answers (a 404 for a
path nobody published, a 400 for a path with "..") is also appended to the
--misses file as {"method": ..., "path": ...}, so a test can fail on
requests it did not expect.

Faults: the --faults file (re-read on every request; written atomically by the
test) is a JSON object mapping a request path (without query) to a rule, or
to a list of rules: the n-th request of the path (counted from when the list
was set) gets the n-th rule, later ones the last ({} is no fault). The
optional top-level "generation" (not a path) restarts those counts whenever
it changes, so the same list set again starts from its first rule. All keys
of a rule are optional:
    "status":       status code to answer (default 200, or 302 with "redirect")
    "redirect":     URL for the Location header
    "body":         text to send instead of the file's content
    "headers":      {name: value} extra response headers
    "framing":      "length" (default, exact Content-Length), "chunked"
                    (Transfer-Encoding: chunked) or "close" (no length; the
                    connection is closed after the body)
    "cut_after":    send only this many body bytes, then close the connection
                    (the announced length stays the full one)
    "extra_bytes":  send this many bytes beyond the announced length
    "delay":        seconds to wait before answering
    "interim":      an informational status (e.g. 103) whose head, with an
                    ETag of its own, goes out before the answer
    "chunk_size":   bytes per write (default 65536)
    "chunk_delay":  seconds to wait between writes
    "hold_after":   after this many body bytes, pause until the file named by
                    "until_exists" exists (at most 30 s), then send the rest
    "stall_after":  send only this many body bytes, then hold the connection
                    open without sending anything until the client leaves
    "ignore_ranges": answer every request with the whole file (200)
    "ignore_if_range": honour a range even when If-Range does not match
"""

import argparse
import email.utils
import http.server
import json
import os
import re
import select
import signal
import socketserver
import ssl
import sys
import threading
import time
import urllib.parse


def wait_for_file(path, seconds):
    deadline = time.monotonic() + seconds
    while path and not os.path.exists(path) and time.monotonic() < deadline:
        time.sleep(0.005)


class Config:
    root = "."
    faults_path = None
    log_path = None
    delivered_path = None
    misses_path = None
    log_lock = threading.Lock()
    # How many requests each list of rules has answered, by path and list text.
    uses = {}
    uses_lock = threading.Lock()


def load_faults():
    if not Config.faults_path:
        return {}
    try:
        with open(Config.faults_path, "r", encoding="utf-8") as f:
            return json.load(f)
    except FileNotFoundError:
        return {}


def rule_for(path):
    faults = load_faults()
    rule = faults.get(path, {})
    if not isinstance(rule, list):
        return rule
    if not rule:
        return {}
    key = (faults.get("generation"), path, json.dumps(rule, sort_keys=True))
    with Config.uses_lock:
        used = Config.uses.get(key, 0)
        Config.uses[key] = used + 1
    return rule[min(used, len(rule) - 1)]


def validators(full):
    info = os.stat(full)
    etag = '"%x-%x-%x"' % (info.st_size, info.st_mtime_ns, info.st_ino)
    return etag, email.utils.formatdate(info.st_mtime, usegmt=True)


def requested_range(handler, size, etag, last_modified, check_condition=True):
    """(first, last) of a satisfiable single range, "unsatisfiable", or None
    for the whole file."""
    header = handler.headers.get("Range")
    if handler.command != "GET" or not header:
        return None
    match = re.fullmatch(r"bytes=(\d*)-(\d*)", header.strip())
    if not match or not (match.group(1) or match.group(2)):
        return None
    condition = handler.headers.get("If-Range")
    if check_condition and condition is not None and condition.strip() not in (etag, last_modified):
        return None
    if not match.group(1):
        count = int(match.group(2))
        if count == 0 or size == 0:
            return "unsatisfiable"
        return max(0, size - count), size - 1
    first = int(match.group(1))
    last = int(match.group(2)) if match.group(2) else size - 1
    if first >= size:
        return "unsatisfiable"
    return first, min(last, size - 1)


def record_delivery(handler, status, count):
    if not Config.delivered_path:
        return
    entry = {"path": handler.path, "status": status, "range": handler.headers.get("Range"), "bytes": count}
    with Config.log_lock:
        with open(Config.delivered_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


def record(handler):
    if not Config.log_path:
        return
    entry = {
        "method": handler.command,
        "path": handler.path,
        "headers": {k.lower(): v for k, v in handler.headers.items()},
    }
    with Config.log_lock:
        with open(Config.log_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")
            f.flush()


def record_miss(handler):
    if not Config.misses_path:
        return
    entry = {"method": handler.command, "path": handler.path}
    with Config.log_lock:
        with open(Config.misses_path, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # Head and body leave in separate writes; without TCP_NODELAY the body
    # waits for the client's delayed ACK (about 40 ms on a reused connection).
    disable_nagle_algorithm = True
    server_version = "TestServer"
    sys_version = ""

    def log_message(self, format, *args):  # keep the test output quiet
        pass

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_GET(self):
        self.answer(send_body=True)

    def answer(self, send_body):
        record(self)
        path = urllib.parse.urlsplit(self.path).path
        rule = rule_for(path)
        if rule.get("delay"):
            time.sleep(float(rule["delay"]))

        body_file = None
        body_bytes = None
        if "body" in rule:
            body_bytes = rule["body"].encode("utf-8")
        else:
            relative = urllib.parse.unquote(path).lstrip("/")
            if ".." in relative.split("/"):
                self.simple(400, b"bad path")
                return
            full = os.path.join(Config.root, relative)
            if os.path.isfile(full):
                body_file = full
            elif "status" not in rule and "redirect" not in rule:
                self.simple(404, b"not found")
                return
            else:
                body_bytes = b""

        status = int(rule.get("status", 302 if "redirect" in rule else 200))
        if status in (204, 304) or status < 200:
            # These answers have no body by definition; sending one anyway
            # would corrupt the next response on the same connection.
            body_file, body_bytes = None, b""
        size = os.path.getsize(body_file) if body_file else len(body_bytes)
        framing = rule.get("framing", "length")

        extra_headers = []
        offset = 0
        if body_file and status == 200:
            etag, last_modified = validators(body_file)
            extra_headers = [("Accept-Ranges", "bytes"), ("ETag", etag), ("Last-Modified", last_modified)]
            wanted = None if rule.get("ignore_ranges") else requested_range(
                self, size, etag, last_modified, check_condition=not rule.get("ignore_if_range"))
            if wanted == "unsatisfiable":
                self.send_response(416)
                self.send_header("Content-Range", "bytes */%d" % size)
                self.send_header("Content-Length", "0")
                self.end_headers()
                record_delivery(self, 416, 0)
                return
            if wanted:
                status = 206
                offset, last = wanted
                extra_headers.append(("Content-Range", "bytes %d-%d/%d" % (offset, last, size)))
                size = last - offset + 1

        if rule.get("interim"):
            self.wfile.write(b"HTTP/1.1 %d Interim\r\nETag: \"interim\"\r\n\r\n" % int(rule["interim"]))
        self.send_response(status)
        for name, value in extra_headers:
            self.send_header(name, value)
        if "redirect" in rule:
            self.send_header("Location", rule["redirect"])
        for name, value in rule.get("headers", {}).items():
            self.send_header(name, value)
        if framing == "length":
            self.send_header("Content-Length", str(size))
        elif framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if not send_body:
            return

        plain = (framing == "length" and not rule.get("cut_after") and not rule.get("extra_bytes")
                 and not rule.get("chunk_delay") and "chunk_size" not in rule and "stall_after" not in rule
                 and "hold_after" not in rule)
        if plain and body_file and not isinstance(self.connection, ssl.SSLSocket):
            with open(body_file, "rb") as f:
                self.connection.sendfile(f, offset, size)
            record_delivery(self, status, size)
            return

        cut = rule.get("cut_after")
        stall = rule.get("stall_after")
        limit = min(x for x in (cut, stall, size) if x is not None)
        chunk_size = int(rule.get("chunk_size", 65536))
        chunk_delay = float(rule.get("chunk_delay", 0))
        hold = rule.get("hold_after")
        sent = 0
        for piece in self.pieces(body_file, body_bytes, chunk_size, offset, size):
            if hold is not None and sent >= hold:
                self.wfile.flush()
                wait_for_file(rule.get("until_exists", ""), 30)
                hold = None
            if sent + len(piece) > limit:
                piece = piece[: max(0, limit - sent)]
            if piece:
                self.write_piece(piece, framing)
                sent += len(piece)
            if (cut is not None or stall is not None) and sent >= limit:
                break
            if chunk_delay:
                time.sleep(chunk_delay)
        record_delivery(self, status, sent)
        if stall is not None and sent >= stall:
            self.hold_until_client_leaves()
            return
        if cut is not None and sent >= cut:
            self.break_connection()
            return
        if rule.get("extra_bytes"):
            self.wfile.write(b"X" * int(rule["extra_bytes"]))
        if framing == "chunked":
            self.wfile.write(b"0\r\n\r\n")
        self.wfile.flush()

    def pieces(self, body_file, body_bytes, chunk_size, offset, size):
        if body_file:
            with open(body_file, "rb") as f:
                f.seek(offset)
                left = size
                while left > 0:
                    piece = f.read(min(chunk_size, left))
                    if not piece:
                        return
                    left -= len(piece)
                    yield piece
        else:
            for start in range(0, len(body_bytes), chunk_size):
                yield body_bytes[start:start + chunk_size]

    def hold_until_client_leaves(self):
        self.wfile.flush()
        self.close_connection = True
        while True:
            readable, _, _ = select.select([self.connection], [], [], 0.2)
            if readable:
                try:
                    if not self.connection.recv(65536):
                        return
                except OSError:
                    return

    def write_piece(self, piece, framing):
        if framing == "chunked":
            self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
        else:
            self.wfile.write(piece)
        self.wfile.flush()

    def break_connection(self):
        self.wfile.flush()
        self.close_connection = True
        try:
            self.connection.shutdown(2)
        except OSError:
            pass

    def simple(self, status, body):
        record_miss(self)
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)
            record_delivery(self, status, len(body))


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Clients that hang up mid-answer are part of the tests.
        pass


def exit_when_parent_goes():
    # The test holds our standard input open for as long as it wants us.
    while sys.stdin.buffer.read(65536):
        pass
    os._exit(0)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--faults")
    parser.add_argument("--log")
    parser.add_argument("--delivered")
    parser.add_argument("--misses")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    Config.root = args.root
    Config.faults_path = args.faults
    Config.log_path = args.log
    Config.delivered_path = args.delivered
    Config.misses_path = args.misses

    server = Server(("127.0.0.1", 0), Handler)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        server.socket = context.wrap_socket(server.socket, server_side=True)

    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    threading.Thread(target=exit_when_parent_goes, daemon=True).start()
    print("PORT %d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
