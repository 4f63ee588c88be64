#!/usr/bin/env python3
"""A hostile streaming server for stall hunts: forwards one client's control
connection to a real test server, and once the server has sent FLOOD_AFTER
bytes it floods the client with ping requests as fast as the socket takes
them and stops reading what the client sends back.

usage: floodproxy.py LISTEN_HOST UPSTREAM_HOST UPSTREAM_PORT [FLOOD_AFTER]
Prints "PORT <n>" first (as qv_streamserver --print-port does), then
"FLOODING" when the flood starts."""
import argparse
import socket
import struct
import threading
import time

parser = argparse.ArgumentParser(description="A hostile streaming server for stall hunts: forwards one client's "
                                 "control connection to a real test server, then floods the client with ping requests.")
parser.add_argument("listen_host")
parser.add_argument("upstream_host")
parser.add_argument("upstream_port", type=int)
parser.add_argument("flood_after", type=int, nargs="?", default=200000,
                    help="bytes the server sends before the flood starts (200000)")
arguments = parser.parse_args()
listen_host, up_host, up_port = arguments.listen_host, arguments.upstream_host, arguments.upstream_port
flood_after = arguments.flood_after

PING_REQUEST = 8
PING_BYTES = 40


def ping_packet():
    now = time.time()
    payload = struct.pack("<III", int(now), int((now % 1) * 1e6), int(now * 1000) & 0xffffffff)
    payload += bytes(PING_BYTES - len(payload))
    return struct.pack("<HI", PING_REQUEST, len(payload)) + payload


def main():
    server = socket.socket()
    server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    server.bind((listen_host, 0))
    server.listen(4)
    print("PORT %d" % server.getsockname()[1], flush=True)
    while True:
        client, _ = server.accept()
        upstream = socket.create_connection((up_host, up_port))
        flooding = threading.Event()

        def up_to_client():
            # Whole packets only (u16 type, u32 length, payload), so the
            # flood starts on a packet's boundary.
            sent = 0
            pending = b""
            try:
                while not flooding.is_set():
                    data = upstream.recv(65536)
                    if not data:
                        return
                    pending += data
                    while len(pending) >= 6:
                        length = struct.unpack_from("<I", pending, 2)[0]
                        if len(pending) < 6 + length:
                            break
                        client.sendall(pending[:6 + length])
                        pending = pending[6 + length:]
                        sent += 6 + length
                        if sent >= flood_after:
                            flooding.set()
                            return
            except OSError:
                return

        def client_to_up():
            try:
                while not flooding.is_set():
                    data = client.recv(65536)
                    if not data:
                        return
                    upstream.sendall(data)
            except OSError:
                return

        threading.Thread(target=client_to_up, daemon=True).start()
        up_to_client()
        if not flooding.is_set():
            continue
        print("FLOODING", flush=True)
        burst = ping_packet() * 256
        try:
            while True:
                client.sendall(burst)
        except OSError:
            pass
        client.close()
        upstream.close()


main()
