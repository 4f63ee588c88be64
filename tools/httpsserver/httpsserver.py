#!/usr/bin/env python3
"""Scripted HTTPS server for the client's network tests.

Started by a test as a child process on a free loopback port. It answers each
request with the next response of a script file (then with the script's
default), and records every request it receives in a JSON file, so a test can
assert the exact headers and bodies the client sent.

    httpsserver.py --cert server.pem --key server.key --script script.json \
                   --record requests.json --ready ready.txt

The script is re-read on every request; a changed "version" starts its
response list again from the top, so a test may re-script a running server.

    {"version": 1,
     "responses": [{"status": 404}, {"stall_ms": 3000}],
     "default": {"status": 201}}

Response fields (all optional):
    status          status code (201)
    reason          reason phrase (the standard one)
    headers         [[name, value], ...] sent as given, in order
    raw_headers     ["line", ...] header lines written verbatim
    body            text of the body ("")
    content_length  "auto" (default): sent for the body; "none": no
                    Content-Length, the connection closes after the body
    stall_ms        wait this long before answering (the request is recorded
                    first); the answer to a client that gave up is dropped
    rate            with size: send size bytes of body at rate bytes per second
    size            body size for a rate-limited body

The record file holds a JSON list of {"method", "path", "headers", "body"}
objects, replaced atomically after each request; the file beside it named
<record>.count then holds the number of requests. When the server listens it
writes its port to the ready file.
"""
import argparse
import http.server
import json
import os
import socketserver
import ssl
import sys
import threading
import time

# Slow bodies are written in slices of this period so the rate stays even.
SLICE_SECONDS = 0.02


def write_atomically(path, text):
    temp = path + ".tmp"
    with open(temp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(temp, path)


class ScriptState:
    def __init__(self, script_path, record_path):
        self.script_path = script_path
        self.record_path = record_path
        self.lock = threading.Lock()
        self.version = None
        self.index = 0
        self.requests = []

    def next_response(self):
        with self.lock:
            try:
                with open(self.script_path, "r", encoding="utf-8") as f:
                    script = json.load(f)
            except (OSError, ValueError):
                script = {}
            if script.get("version") != self.version:
                self.version = script.get("version")
                self.index = 0
            responses = script.get("responses", [])
            if self.index < len(responses):
                response = responses[self.index]
                self.index += 1
                return response
            return script.get("default", {"status": 201})

    def record(self, entry):
        with self.lock:
            self.requests.append(entry)
            temp = self.record_path + ".tmp"
            with open(temp, "w", encoding="utf-8") as f:
                json.dump(self.requests, f)
            os.replace(temp, self.record_path)
            # The count goes after the record, so a reader that sees n in it
            # finds at least n requests in the record; waiting on it costs a
            # few bytes instead of parsing every body again.
            write_atomically(self.record_path + ".count", str(len(self.requests)))


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "QuorvellaTestServer/1"
    sys_version = ""

    def log_message(self, format, *args):  # noqa: A002 - keep stderr quiet
        pass

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length > 0 else b""
        self.server.state.record({
            "method": self.command,
            "path": self.path,
            "headers": [[name, value] for name, value in self.headers.items()],
            "body": body.decode("utf-8", errors="replace"),
        })
        response = self.server.state.next_response()
        try:
            self.answer(response)
        except (BrokenPipeError, ConnectionResetError, ssl.SSLError, OSError):
            self.close_connection = True

    def answer(self, response):
        stall = response.get("stall_ms", 0)
        if stall:
            time.sleep(stall / 1000.0)
            self.close_connection = True
        status = int(response.get("status", 201))
        self.send_response_only(status, response.get("reason"))
        self.send_header("Date", self.date_time_string())
        for name, value in response.get("headers", []):
            self.send_header(name, value)
        for line in response.get("raw_headers", []):
            self._headers_buffer.append(line.encode("latin-1") + b"\r\n")
        rate = response.get("rate")
        if rate:
            size = int(response.get("size", 0))
            self.send_header("Content-Length", str(size))
            self.end_headers()
            self.send_slowly(size, float(rate))
            return
        body = response.get("body", "").encode("utf-8")
        if response.get("content_length", "auto") == "none":
            self.send_header("Connection", "close")
            self.close_connection = True
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if body and self.command != "HEAD":
            self.wfile.write(body)
        self.wfile.flush()

    def send_slowly(self, size, rate):
        self.close_connection = True
        started = time.monotonic()
        sent = 0
        while sent < size:
            due = int(min(size, rate * (time.monotonic() - started + SLICE_SECONDS)))
            if due > sent:
                self.wfile.write(b"x" * (due - sent))
                self.wfile.flush()
                sent = due
            time.sleep(SLICE_SECONDS)

    do_GET = handle_any
    do_POST = handle_any
    do_PUT = handle_any
    do_HEAD = handle_any
    do_DELETE = handle_any


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, context, state):
        super().__init__(("127.0.0.1", 0), Handler)
        # The handshake runs on the request's thread, so a slow client never
        # holds up the accept loop.
        self.socket = context.wrap_socket(self.socket, server_side=True, do_handshake_on_connect=False)
        self.state = state

    def handle_error(self, request, client_address):
        pass


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--cert", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--script", required=True)
    parser.add_argument("--record", required=True)
    parser.add_argument("--ready", required=True)
    args = parser.parse_args()

    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(args.cert, args.key)
    state = ScriptState(args.script, args.record)
    with open(args.record, "w", encoding="utf-8") as f:
        json.dump([], f)
    server = Server(context, state)
    temp = args.ready + ".tmp"
    with open(temp, "w", encoding="utf-8") as f:
        f.write(str(server.server_address[1]))
    os.replace(temp, args.ready)
    try:
        server.serve_forever(poll_interval=0.05)
    except KeyboardInterrupt:
        pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
