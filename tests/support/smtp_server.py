#!/usr/bin/python3
"""A real SMTP server for the tests (aiosmtpd) on loopback.

Prints "READY <port>" once it accepts connections. Every message it takes is saved in the folder
given with --folder as NNNN.eml (the bytes received, lines ending in CR LF) and NNNN.json (the
envelope: mail_from, rcpt_tos, the connection number, whether the session was encrypted and who
logged in). NNNN.json is written last, so a message is complete once its .json exists. Every
TCP connection adds one line to <folder>/connections.

Options:
  --starttls CERT KEY   offer STARTTLS with this certificate
  --smtps CERT KEY      speak TLS from the first byte (implicit TLS)
  --auth USER:PASSWORD  offer AUTH LOGIN and PLAIN and accept only these credentials (after
                        STARTTLS when --starttls is given; at once otherwise)
  --require-auth        refuse mail from clients that did not log in
  --host ADDRESS        listen on this loopback address (127.0.0.1 unless given)
  --no-pipelining       do not list PIPELINING in the EHLO reply (listed unless given, as most
                        submission servers do; aiosmtpd reads grouped commands in turn)
"""

import argparse
import asyncio
import json
import os
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword


def tls_context(cert, key):
    context = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    context.load_cert_chain(cert, key)
    return context


def write_file(path, data):
    temporary = path + ".part"
    with open(temporary, "wb") as f:
        f.write(data)
    os.replace(temporary, path)


class Recorder:
    def __init__(self, folder, pipelining):
        self.folder = folder
        self.count = 0
        self.pipelining = pipelining

    async def handle_EHLO(self, server, session, envelope, hostname, responses):
        session.host_name = hostname
        if self.pipelining:
            responses.insert(len(responses) - 1, "250-PIPELINING")
        return responses

    async def handle_DATA(self, server, session, envelope):
        self.count += 1
        stem = os.path.join(self.folder, "%04d" % self.count)
        write_file(stem + ".eml", envelope.original_content)
        transport = server.transport
        record = {
            # The null sender "MAIL FROM:<>" is recorded as an empty text.
            "mail_from": "" if envelope.mail_from in (None, "<>") else envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "connection": server.connection_number,
            "tls": transport is not None and transport.get_extra_info("ssl_object") is not None,
            "auth_user": session.auth_data if session.authenticated else None,
        }
        write_file(stem + ".json", json.dumps(record).encode())
        return "250 2.0.0 Ok: queued as %04d" % self.count


def make_authenticator(user, password):
    def authenticate(server, session, envelope, mechanism, auth_data):
        if (isinstance(auth_data, LoginPassword) and auth_data.login.decode() == user
                and auth_data.password.decode() == password):
            return AuthResult(success=True, auth_data=user)
        # handled=False makes the server answer 535; handled=True would leave the client waiting.
        return AuthResult(success=False, handled=False)
    return authenticate


async def serve(args):
    loop = asyncio.get_running_loop()
    recorder = Recorder(args.folder, not args.no_pipelining)
    starttls = tls_context(*args.starttls) if args.starttls else None
    implicit = tls_context(*args.smtps) if args.smtps else None
    authenticator = None
    if args.auth:
        user, _, password = args.auth.partition(":")
        authenticator = make_authenticator(user, password)
    connections = 0

    def factory():
        nonlocal connections
        connections += 1
        with open(os.path.join(args.folder, "connections"), "a") as f:
            f.write("%d\n" % connections)
        smtp = SMTP(recorder, hostname="brevanto-test", loop=loop, tls_context=starttls,
                    enable_SMTPUTF8=True, authenticator=authenticator,
                    auth_required=args.require_auth,
                    auth_require_tls=not (authenticator and not starttls))
        smtp.connection_number = connections
        return smtp

    server = await loop.create_server(factory, host=args.host, port=0, ssl=implicit)
    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    await server.serve_forever()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--folder", required=True)
    parser.add_argument("--starttls", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--smtps", nargs=2, metavar=("CERT", "KEY"))
    parser.add_argument("--auth")
    parser.add_argument("--require-auth", action="store_true")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--no-pipelining", action="store_true")
    args = parser.parse_args()
    os.makedirs(args.folder, exist_ok=True)
    try:
        asyncio.run(serve(args))
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
