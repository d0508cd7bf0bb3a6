#!/usr/bin/env python3
"""Serves a published release folder on 127.0.0.1 for the demo.

Downloads are slowed to --rate bytes per second so every step of the launcher
can be watched. The server writes its port to --port-file once it listens and
stops by itself after --max-seconds. With --request-log, the path of every
request is appended to that file, one per line, so the demo can tell what was
downloaded.
"""
import argparse
import functools
import http.server
import os
import threading
import time


class ThrottledHandler(http.server.SimpleHTTPRequestHandler):
    rate = 0
    request_log = None
    log_lock = threading.Lock()

    def copyfile(self, source, outputfile):
        chunk = 64 * 1024
        while True:
            data = source.read(chunk)
            if not data:
                return
            outputfile.write(data)
            if self.rate:
                time.sleep(len(data) / self.rate)

    def log_message(self, format, *args):
        pass

    def log_request(self, code="-", size="-"):
        if self.request_log:
            with self.log_lock, open(self.request_log, "a") as log:
                log.write(self.path + "\n")


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("folder")
    parser.add_argument("--port-file", required=True)
    parser.add_argument("--rate", type=int, default=0, help="bytes per second, 0 for no limit")
    parser.add_argument("--max-seconds", type=int, default=600)
    parser.add_argument("--request-log", help="file to append each request's path to")
    args = parser.parse_args()

    ThrottledHandler.rate = args.rate
    ThrottledHandler.request_log = args.request_log
    handler = functools.partial(ThrottledHandler, directory=args.folder)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
    server.daemon_threads = True
    temporary = args.port_file + ".tmp"
    with open(temporary, "w") as out:
        out.write(str(server.server_address[1]))
    os.replace(temporary, args.port_file)
    threading.Timer(args.max_seconds, server.shutdown).start()
    server.serve_forever()


if __name__ == "__main__":
    main()
