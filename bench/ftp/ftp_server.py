#!/usr/bin/python3
"""The benchmark's FTP server: pyftpdlib on 127.0.0.1 with a fixed passive
port range, so a proxy can forward the data connections too.

Usage: ftp_server.py --root DIR --port N --passive FIRST:COUNT --user NAME --events FILE
The password is the first line of standard input. Prints "ready" once it
listens. Appends a line "login" to FILE for every login, so the benchmark
can tell how many control connections each client opened, a line
"cmd VERB" for every command, and "recv VERB BYTES whole|cut" for every
upload (STOR or APPE), so that it can count round trips and bytes sent.
"""
import argparse
import logging
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--root", required=True)
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--passive", required=True, help="FIRST:COUNT")
    parser.add_argument("--user", required=True)
    parser.add_argument("--events", required=True)
    opts = parser.parse_args()
    password = sys.stdin.readline().rstrip("\n")
    first, count = (int(p) for p in opts.passive.split(":"))

    # Logging every command would cost the server CPU the clients need.
    logging.basicConfig(level=logging.WARNING)
    events = open(opts.events, "a", buffering=1)

    class Handler(FTPHandler):
        def on_login(self, username):
            events.write("login\n")

        def process_command(self, cmd, *args, **kwargs):
            events.write("cmd %s\n" % cmd)
            FTPHandler.process_command(self, cmd, *args, **kwargs)

        def log_transfer(self, cmd, filename, receive, completed, elapsed, bytes):
            if receive:
                events.write("recv %s %d %s\n" % (cmd, bytes, "whole" if completed else "cut"))

    authorizer = DummyAuthorizer()
    authorizer.add_user(opts.user, password, opts.root, perm="elradfmwMT")
    Handler.authorizer = authorizer
    Handler.passive_ports = range(first, first + count)
    Handler.masquerade_address = "127.0.0.1"
    Handler.banner = "benchmark server ready"
    server = FTPServer(("127.0.0.1", opts.port), Handler)
    server.max_cons = 256
    print("ready", flush=True)
    server.serve_forever(handle_exit=True)


if __name__ == "__main__":
    main()
