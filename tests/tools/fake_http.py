#!/usr/bin/env python3
"""Fake HTTP(S) server for the tests of tandrelMiner's HTTP clients.

Python 3.11 standard library only.  Listens on 127.0.0.1 only and ends by
itself after --max-seconds (default 60), or on SIGINT or SIGTERM.

    python3 fake_http.py --routes FILE --log FILE [--mode MODE]
                         [--cert PEM --key PEM] [--port 0] [--max-seconds N]

  * The first stdout line is "PORT <n>" (flushed): the port actually bound.
  * --cert and --key (both PEM) serve https instead of http.
  * Every request is one compact JSON line in the --log file, appended and
    flushed before the reply is sent (so once a client has its reply, the
    line is there):
        {"method": "POST", "path": "/bot1:x/sendMessage",
         "headers": {"content-type": "application/json", ...},
         "body": "...", "utf8": true, "t": 0.41}
    header names in lower case (the last of repeated ones); "body" is the
    request body as text, bytes that are not UTF-8 replaced by U+FFFD and
    "utf8" false then; t = seconds since start.

ROUTES FILE
    {"routes": [ROUTE, ...]} or the bare list.  Read again for every request,
    so a test may change the replies between requests (write the new file
    beside it and rename it over the old one).  A request takes the route
    whose "path" equals its path with query; else the one with the longest
    "prefix" that its path with query starts with; else a 404 with
    {"error": "no route"}.

    ROUTE keys, all optional but the path or prefix:
      "path" / "prefix"   what it matches (see above)
      "status"            reply status, default 200
      "json"              any JSON value: the body, written compact, with
                          "Content-Type: application/json"
      "body"              the body as text (UTF-8)
      "file"              the body is this file's bytes, read for each request
      "truncate_to"       send the full body's Content-Length but only this
                          many of its bytes, then close (a cut-off transfer)
      "headers"           {name: value} added to the reply (e.g. Location)
      "delay"             seconds to wait before answering
      "pad_to"            the body is the JSON object {"pad": "xxx..."} of
                          exactly this many bytes (at least 11)
      "unsized"           true: no Content-Length, the body ends when the
                          connection closes
      "mode"              one of the modes below

MODES (per route, or for every request with --mode, which wins)
      "normal"            the route as written (the default)
      "error"             status 500, body {"error": "fake failure"}
      "oversized"         an 11 MiB JSON body with its Content-Length
      "oversized_unsized" the same without Content-Length
      "not_json"          status 200, an HTML page
      "invalid_utf8"      status 200, a JSON text holding the byte 0xff
      "silent"            read the request, log it, never answer; the
                          connection stays open until the client goes
"""

import argparse
import json
import os
import signal
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

OVERSIZED_BYTES = 11 * 1024 * 1024
START = time.monotonic()


def padded_json(size):
    """The JSON object {"pad": "xxx..."} of exactly `size` bytes."""
    frame = len(b'{"pad":""}')
    return b'{"pad":"' + b"x" * max(size - frame, 0) + b'"}'


def load_routes(path):
    try:
        with open(path, encoding="utf-8") as f:
            doc = json.load(f)
    except (OSError, ValueError):
        return []
    routes = doc.get("routes", []) if isinstance(doc, dict) else doc
    return [r for r in routes if isinstance(r, dict)]


def pick_route(routes, target):
    for route in routes:
        if route.get("path") == target:
            return route
    best = None
    for route in routes:
        prefix = route.get("prefix")
        if isinstance(prefix, str) and target.startswith(prefix):
            if best is None or len(prefix) > len(best["prefix"]):
                best = route
    return best


def reply_for(route, mode):
    """(status, headers, body bytes, sized) of a route under a mode."""
    if mode == "error":
        return 500, {"Content-Type": "application/json"}, b'{"error":"fake failure"}', True
    if mode in ("oversized", "oversized_unsized"):
        return (200, {"Content-Type": "application/json"}, padded_json(OVERSIZED_BYTES),
                mode == "oversized")
    if mode == "not_json":
        return 200, {"Content-Type": "text/html"}, b"<html><body>not json</body></html>", True
    if mode == "invalid_utf8":
        return 200, {"Content-Type": "application/json"}, b'{"ok":true,"name":"\xff"}', True

    if route is None:
        return 404, {"Content-Type": "application/json"}, b'{"error":"no route"}', True
    headers = dict(route.get("headers", {}))
    if "pad_to" in route:
        body = padded_json(int(route["pad_to"]))
        headers.setdefault("Content-Type", "application/json")
    elif "file" in route:
        try:
            with open(route["file"], "rb") as f:
                body = f.read()
        except OSError:
            return 404, {"Content-Type": "application/json"}, b'{"error":"no file"}', True
        headers.setdefault("Content-Type", "application/octet-stream")
    elif "json" in route:
        body = json.dumps(route["json"], separators=(",", ":"), ensure_ascii=False).encode()
        headers.setdefault("Content-Type", "application/json")
    else:
        body = str(route.get("body", "")).encode()
    return int(route.get("status", 200)), headers, body, not route.get("unsized", False)


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # A client that connects and says nothing does not keep a thread forever.
    timeout = 30

    def log_message(self, *args):
        pass

    def read_body(self):
        if self.headers.get("Transfer-Encoding", "").lower() == "chunked":
            body = b""
            while True:
                size = int(self.rfile.readline().split(b";")[0].strip() or b"0", 16)
                if size == 0:
                    while self.rfile.readline() not in (b"\r\n", b"\n", b""):
                        pass
                    return body
                body += self.rfile.read(size)
                self.rfile.readline()
        length = int(self.headers.get("Content-Length", "0") or "0")
        return self.rfile.read(length) if length > 0 else b""

    def record(self, body):
        try:
            text = body.decode("utf-8")
            utf8 = True
        except UnicodeDecodeError:
            text = body.decode("utf-8", errors="replace")
            utf8 = False
        line = json.dumps({
            "method": self.command,
            "path": self.path,
            "headers": {k.lower(): v for k, v in self.headers.items()},
            "body": text,
            "utf8": utf8,
            "t": round(time.monotonic() - START, 3),
        }, separators=(",", ":"))
        with self.server.log_lock:
            with open(self.server.log_path, "a", encoding="utf-8") as f:
                f.write(line + "\n")
                f.flush()

    def stay_silent(self):
        """Answer nothing; keep the connection until the client leaves."""
        self.close_connection = True
        self.connection.settimeout(1.0)
        while not self.server.stopping.is_set():
            try:
                if not self.connection.recv(4096):
                    return
            except (socket.timeout, TimeoutError):
                continue
            except (OSError, ssl.SSLError):
                return

    def handle_any(self):
        body = self.read_body()
        self.record(body)
        route = pick_route(load_routes(self.server.routes_path), self.path)
        mode = self.server.mode or (route or {}).get("mode", "normal")
        if mode == "silent":
            self.stay_silent()
            return
        delay = float((route or {}).get("delay", 0))
        if delay > 0:
            time.sleep(delay)
        status, headers, payload, sized = reply_for(route, mode)
        truncate_to = (route or {}).get("truncate_to")
        self.close_connection = True
        self.send_response(status)
        for name, value in headers.items():
            self.send_header(name, str(value))
        if sized:
            self.send_header("Content-Length", str(len(payload)))
        self.send_header("Connection", "close")
        self.end_headers()
        if truncate_to is not None:
            payload = payload[:int(truncate_to)]
        if self.command != "HEAD":
            try:
                self.wfile.write(payload)
                self.wfile.flush()
            except (OSError, ssl.SSLError):
                pass  # a client that stops reading (size cap, time-out)

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = handle_any


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def handle_error(self, request, client_address):
        # Failed handshakes, clients that hang up: the tests look at the log.
        pass


def main():
    ap = argparse.ArgumentParser(description=__doc__,
                                 formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--routes", required=True)
    ap.add_argument("--log", required=True)
    ap.add_argument("--mode", default="")
    ap.add_argument("--cert")
    ap.add_argument("--key")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--max-seconds", type=float, default=60)
    args = ap.parse_args()

    server = Server(("127.0.0.1", args.port), Handler)
    server.routes_path = args.routes
    server.log_path = args.log
    server.log_lock = threading.Lock()
    server.mode = args.mode
    server.stopping = threading.Event()
    if args.cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.cert, args.key)
        # The handshake happens in the request's own thread, so a client that
        # never finishes it cannot hold up the others.
        server.socket = ctx.wrap_socket(server.socket, server_side=True,
                                        do_handshake_on_connect=False)
    open(args.log, "a").close()

    print(f"PORT {server.server_address[1]}", flush=True)
    stop = threading.Event()
    for sig in (signal.SIGINT, signal.SIGTERM):
        signal.signal(sig, lambda *_: stop.set())
    threading.Thread(target=server.serve_forever, daemon=True).start()
    stop.wait(args.max_seconds if args.max_seconds > 0 else None)
    server.stopping.set()
    server.shutdown()
    sys.stdout.flush()
    os._exit(0)


if __name__ == "__main__":
    main()
