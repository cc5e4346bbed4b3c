#!/usr/bin/python3
"""A scripted SMTP peer on a loopback socket, for the faults a real server rarely shows on cue.

Prints "READY <port>" once it accepts connections and logs what happens to <folder>/log, one
line per event, flushed at once:
  CONNECT <c>           connection number c (1, 2, ...) was accepted
  <c> C: <line>         a command line received (data lines are not logged)
  <c> DATA <n>          a whole message of n bytes was received (up to the final ".")
  <c> CLOSED            the peer closed or lost connection c
Commands are logged before they are answered.

Message numbers count MAIL commands over all connections, from 1. Options:
  --greeting TEXT           the greeting (default "220 scripted.test ESMTP"); a greeting that is
                            not 2xx is followed by closing the connection
  --reply VERB[@N]=TEXT     answer VERB (EHLO, MAIL, RCPT, DATA, DOT for the end of the message,
                            STARTTLS, AUTH, RSET, NOOP, QUIT) with TEXT, for message N only when
                            given; "\\n" in TEXT separates the lines of a multi-line reply. A 421
                            reply is followed by closing the connection.
  --refuse-rcpt ADDRESS=TEXT  answer "RCPT TO:<ADDRESS>" with TEXT, on every connection and attempt
  --refuse-prefix PREFIX=TEXT  answer the RCPT of every address that begins with PREFIX with TEXT
  --quiet                   log only CONNECT, DATA, CLOSED and AWAY/BACK lines (long runs)
  --drop-in-data N          while message N is being received, reset the connection
  --drop-after-dot N        after the end of message N, close the connection without answering
  --close-after N           after accepting message N, close the connection
  --away N=SECONDS          after accepting message N, close the connection and go away: stop
                            listening (a new connection is refused) for SECONDS, then listen again
                            on the same port; logged as "AWAY" and "BACK"
  --stall POINT[@N]         stop answering (keep the connection open, read and ignore) at POINT:
                            GREETING, EHLO, MAIL, RCPT, DATA or DOT (for message N only if given)
  --trickle POINT[@N]       at POINT (as for --stall) send a reply that never ends, one byte
                            every 0.2 s, until the client goes away
  --huge-reply POINT[@N]    at RCPT (POINT) answer with one reply line of 400,000 bytes
  --size BYTES              the message size limit the EHLO reply announces (104857600 unless
                            given)
  --offer-starttls          list STARTTLS in the EHLO reply
  --starttls-garbage        answer STARTTLS with 220, then send bytes that are not TLS and close
  --offer-auth              list AUTH PLAIN LOGIN and accept any login
  --pipelining              list PIPELINING in the EHLO reply, and check that the client groups
                            its commands: a MAIL is answered only once the DATA of its group
                            arrived ("<c> GROUP COMPLETE"; after 0.5 s without it, "<c> GROUP
                            INCOMPLETE"), and the end of a message only once the next command
                            arrived ("<c> DOT FOLLOWED"; after 0.1 s without one, "<c> DOT ALONE")
                            Without it, a command that arrives before the one ahead of it was
                            answered is logged as "<c> UNASKED <verb>".
  --drop-in-group N         reset the connection once the MAIL of message N arrived, before
                            answering anything of its group
  --smtps-client            no effect on the peer; tells a test to reach it with smtps://, whose
                            TLS handshake then fails against the plain greeting
"""

import argparse
import os
import select
import socket
import struct
import sys
import threading
import time


class Peer:
    def __init__(self, args):
        self.args = args
        self.lock = threading.Lock()
        self.log_file = open(os.path.join(args.folder, "log"), "a", buffering=1)
        self.connections = 0
        self.messages = 0
        self.replies = {}
        for item in args.reply:
            verb, _, text = item.partition("=")
            verb, _, number = verb.partition("@")
            self.replies[(verb.upper(), int(number) if number else None)] = text.replace("\\n", "\n")
        self.refused = {}
        for item in args.refuse_rcpt:
            address, _, text = item.partition("=")
            self.refused[address.lower()] = text
        self.refused_prefixes = []
        for item in args.refuse_prefix:
            prefix, _, text = item.partition("=")
            self.refused_prefixes.append((prefix.lower(), text))
        self.drop_after_dot = set(args.drop_after_dot)
        self.stalls = set()
        for item in args.stall:
            point, _, number = item.partition("@")
            self.stalls.add((point.upper(), int(number) if number else None))
        self.away = {}
        for item in args.away:
            number, _, seconds = item.partition("=")
            self.away[int(number)] = float(seconds)
        self.listener = None
        self.back_at = 0.0
        self.huge = set()
        for item in args.huge_reply:
            point, _, number = item.partition("@")
            self.huge.add((point.upper(), int(number) if number else None))
        self.trickles = set()
        for item in args.trickle:
            point, _, number = item.partition("@")
            self.trickles.add((point.upper(), int(number) if number else None))

    def log(self, text):
        with self.lock:
            self.log_file.write(text + "\n")

    def reply_for(self, verb, message, default):
        return self.replies.get((verb, message), self.replies.get((verb, None), default))

    def stalls_at(self, point, message):
        return (point, message) in self.stalls or (point, None) in self.stalls

    def trickles_at(self, point, message):
        return (point, message) in self.trickles or (point, None) in self.trickles

    def go_away(self, seconds):
        self.log("AWAY")
        with self.lock:
            self.back_at = time.time() + seconds
        # Wakes the accept() of the main thread, which waits there until it is time to come back.
        self.listener.shutdown(socket.SHUT_RDWR)

    def next_message(self):
        with self.lock:
            self.messages += 1
            return self.messages


class Connection:
    def __init__(self, peer, sock, number):
        self.peer = peer
        self.sock = sock
        # Each reply goes out as it is written, as a server's do.
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.number = number
        self.buffer = b""
        self.message = 0

    def readline(self):
        while b"\n" not in self.buffer:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise EOFError
            self.buffer += chunk
        line, _, self.buffer = self.buffer.partition(b"\n")
        return line + b"\n"

    def wait_for(self, seconds, done):
        """Reads what arrives for up to `seconds`, until done(buffer) holds; tells whether it did."""
        deadline = time.time() + seconds
        while not done(self.buffer):
            left = deadline - time.time()
            if left <= 0:
                return False
            ready, _, _ = select.select([self.sock], [], [], left)
            if ready:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return done(self.buffer)
                self.buffer += chunk
        return True

    def send(self, text):
        lines = text.split("\n")
        self.sock.sendall("".join(line + "\r\n" for line in lines).encode())

    def stall(self):
        while self.sock.recv(65536):
            pass
        raise EOFError

    def trickle(self):
        self.peer.log("%d TRICKLE" % self.number)
        self.sock.sendall(b"250 ")
        while True:
            time.sleep(0.2)
            self.sock.sendall(b"x")

    def reset(self):
        # SO_LINGER with a zero time: close() sends a reset and drops what was not read.
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()
        raise EOFError

    def answer(self, verb, default):
        text = self.peer.reply_for(verb, self.message, default)
        self.send(text)
        if text.startswith("421"):
            raise EOFError

    def run(self):
        peer, args = self.peer, self.peer.args
        try:
            if peer.stalls_at("GREETING", None):
                self.stall()
            greeting = args.greeting
            self.send(greeting)
            if not greeting.startswith("2"):
                raise EOFError
            while True:
                raw = self.readline()
                line = raw.decode("utf-8", "replace").rstrip("\r\n")
                if not args.quiet:
                    peer.log("%d C: %s" % (self.number, line))
                verb = line.split(" ", 1)[0].upper()
                if not args.pipelining and self.buffer and verb != "QUIT":
                    peer.log("%d UNASKED %s" % (self.number, self.buffer.split(b" ", 1)[0].decode(errors="replace")))
                if verb in ("EHLO", "HELO"):
                    if peer.stalls_at("EHLO", None):
                        self.stall()
                    lines = ["250-scripted.test", "250-8BITMIME", "250-SIZE %d" % args.size]
                    if args.offer_starttls or args.starttls_garbage:
                        lines.append("250-STARTTLS")
                    if args.offer_auth:
                        lines.append("250-AUTH PLAIN LOGIN")
                    if args.pipelining:
                        lines.append("250-PIPELINING")
                    lines.append("250 SMTPUTF8")
                    self.answer("EHLO", "\n".join(lines) if verb == "EHLO" else "250 scripted.test")
                elif verb == "STARTTLS":
                    if args.starttls_garbage:
                        self.send("220 2.0.0 Ready to start TLS")
                        self.sock.recv(65536)  # the client's hello
                        self.sock.sendall(b"this is not a TLS handshake\r\n" * 4)
                        raise EOFError
                    self.answer("STARTTLS", "454 4.7.0 TLS not available")
                elif verb == "AUTH":
                    parts = line.split(" ")
                    mechanism = parts[1].upper() if len(parts) > 1 else ""
                    if mechanism == "LOGIN" and len(parts) == 2:
                        self.send("334 VXNlcm5hbWU6")
                        peer.log("%d C: %s" % (self.number, self.readline().decode().rstrip()))
                        self.send("334 UGFzc3dvcmQ6")
                        peer.log("%d C: %s" % (self.number, self.readline().decode().rstrip()))
                    elif len(parts) == 2:
                        self.send("334 ")
                        peer.log("%d C: %s" % (self.number, self.readline().decode().rstrip()))
                    self.answer("AUTH", "235 2.7.0 Authentication successful")
                elif verb == "MAIL":
                    self.message = peer.next_message()
                    if self.message in args.drop_in_group:
                        peer.log("%d DROPPED-IN-GROUP" % self.number)
                        self.reset()
                    if args.pipelining:
                        grouped = self.wait_for(0.5, lambda b: b"DATA\r\n" in b.upper())
                        peer.log("%d GROUP %s" % (self.number, "COMPLETE" if grouped else "INCOMPLETE"))
                    if peer.stalls_at("MAIL", self.message):
                        self.stall()
                    self.answer("MAIL", "250 2.1.0 Ok")
                elif verb == "RCPT":
                    if peer.stalls_at("RCPT", self.message):
                        self.stall()
                    if peer.trickles_at("RCPT", self.message):
                        self.trickle()
                    if ("RCPT", self.message) in peer.huge or ("RCPT", None) in peer.huge:
                        self.sock.sendall(b"250 " + b"x" * 400000 + b"\r\n")
                        continue
                    address = line.partition("<")[2].partition(">")[0].lower()
                    prefixed = [text for prefix, text in peer.refused_prefixes if address.startswith(prefix)]
                    if address in peer.refused:
                        self.send(peer.refused[address])
                    elif prefixed:
                        self.send(prefixed[0])
                    else:
                        self.answer("RCPT", "250 2.1.5 Ok")
                elif verb == "DATA":
                    if peer.stalls_at("DATA", self.message):
                        self.stall()
                    text = peer.reply_for("DATA", self.message, "354 End data with <CR><LF>.<CR><LF>")
                    self.answer("DATA", text)
                    if not text.startswith("354"):
                        continue
                    size = 0
                    while True:
                        data = self.readline()
                        if data in (b".\r\n", b".\n"):
                            break
                        size += len(data)
                        if self.message in args.drop_in_data and size > 0:
                            peer.log("%d DROPPED-IN-DATA" % self.number)
                            self.reset()
                    peer.log("%d DATA %d" % (self.number, size))
                    if self.message in peer.drop_after_dot:
                        raise EOFError
                    if peer.stalls_at("DOT", self.message):
                        self.stall()
                    if peer.trickles_at("DOT", self.message):
                        self.trickle()
                    if args.pipelining:
                        followed = self.wait_for(0.1, lambda b: len(b) > 0)
                        peer.log("%d DOT %s" % (self.number, "FOLLOWED" if followed else "ALONE"))
                    self.answer("DOT", "250 2.0.0 Ok: queued")
                    if self.message in args.close_after:
                        raise EOFError
                    if self.message in peer.away:
                        peer.go_away(peer.away[self.message])
                        raise EOFError
                elif verb == "QUIT":
                    self.send("221 2.0.0 Bye")
                    raise EOFError
                elif verb in ("RSET", "NOOP"):
                    self.answer(verb, "250 2.0.0 Ok")
                else:
                    self.send("500 5.5.2 Unknown command")
        except (EOFError, OSError):
            pass
        finally:
            try:
                self.sock.close()
            except OSError:
                pass
            peer.log("%d CLOSED" % self.number)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--greeting", default="220 scripted.test ESMTP")
    parser.add_argument("--reply", action="append", default=[])
    parser.add_argument("--refuse-rcpt", action="append", default=[])
    parser.add_argument("--refuse-prefix", action="append", default=[])
    parser.add_argument("--quiet", action="store_true")
    parser.add_argument("--drop-in-data", type=int, action="append", default=[])
    parser.add_argument("--drop-after-dot", type=int, action="append", default=[])
    parser.add_argument("--close-after", type=int, action="append", default=[])
    parser.add_argument("--away", action="append", default=[])
    parser.add_argument("--stall", action="append", default=[])
    parser.add_argument("--trickle", action="append", default=[])
    parser.add_argument("--huge-reply", action="append", default=[])
    parser.add_argument("--size", type=int, default=104857600)
    parser.add_argument("--offer-starttls", action="store_true")
    parser.add_argument("--starttls-garbage", action="store_true")
    parser.add_argument("--offer-auth", action="store_true")
    parser.add_argument("--pipelining", action="store_true")
    parser.add_argument("--drop-in-group", type=int, action="append", default=[])
    parser.add_argument("--smtps-client", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    peer = Peer(args)

    def listen(port):
        listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        listener.bind(("127.0.0.1", port))
        listener.listen(16)
        return listener

    peer.listener = listen(0)
    port = peer.listener.getsockname()[1]
    print("READY %d" % port, flush=True)
    while True:
        try:
            sock, _ = peer.listener.accept()
        except OSError:
            # Gone away: nobody can connect until it is time to come back.
            peer.listener.close()
            time.sleep(max(0.0, peer.back_at - time.time()))
            peer.listener = listen(port)
            peer.log("BACK")
            continue
        with peer.lock:
            peer.connections += 1
            number = peer.connections
        peer.log("CONNECT %d" % number)
        threading.Thread(target=Connection(peer, sock, number).run, daemon=True).start()


if __name__ == "__main__":
    sys.exit(main())
