#!/usr/bin/python3
"""A TCP proxy on loopback that holds every byte for DELAY_MS milliseconds in each direction, so
a client on loopback meets the round trip of a server 2 x DELAY_MS away.

    delay_proxy.py TARGET_PORT DELAY_MS

Prints "READY <port>" once it accepts connections on 127.0.0.1. Order within a connection is
kept; a close is passed on after the bytes before it. Each direction has a thread that sleeps
until a chunk is due (to a tenth of a millisecond or so), so the proxy adds next to nothing to the
delay it is asked for.
"""
import collections
import socket
import sys
import threading
import time


def pipe(source, target, delay):
    chunks = collections.deque()
    arrived = threading.Condition()

    def deliver():
        while True:
            with arrived:
                while not chunks:
                    arrived.wait()
                due, data = chunks.popleft()
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            try:
                if not data:
                    target.shutdown(socket.SHUT_WR)
                    return
                target.sendall(data)
            except OSError:
                return

    sender = threading.Thread(target=deliver, daemon=True)
    sender.start()
    while True:
        try:
            data = source.recv(65536)
        except OSError:
            data = b""
        with arrived:
            chunks.append((time.monotonic() + delay, data))
            arrived.notify()
        if not data:
            break
    sender.join()


def handle(client, target_port, delay):
    try:
        server = socket.create_connection(("127.0.0.1", target_port))
    except OSError:
        client.close()
        return
    for s in (client, server):
        s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    ways = [threading.Thread(target=pipe, args=(client, server, delay), daemon=True),
            threading.Thread(target=pipe, args=(server, client, delay), daemon=True)]
    for way in ways:
        way.start()
    for way in ways:
        way.join()
    client.close()
    server.close()


def main():
    target_port, delay = int(sys.argv[1]), int(sys.argv[2]) / 1000.0
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 0))
    listener.listen(64)
    print("READY %d" % listener.getsockname()[1], flush=True)
    while True:
        client, _ = listener.accept()
        threading.Thread(target=handle, args=(client, target_port, delay), daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
