#!/usr/bin/python3
"""The FTP benchmark's simulated long link (bench/ftp/delay_proxy.py) for one
plain TCP port, as HTTP needs: no FTP reply is rewritten.

Usage: http_delay.py LISTEN TARGET [--delay-ms 25] [--rate-mbit 40] [--queue-kb 64]
Prints "ready" once it listens; runs until killed.
"""
import argparse
import asyncio
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "ftp"))
import delay_proxy  # noqa: E402


async def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("listen", type=int)
    parser.add_argument("target", type=int)
    parser.add_argument("--delay-ms", type=float, default=25.0)
    parser.add_argument("--rate-mbit", type=float, default=40.0)
    parser.add_argument("--queue-kb", type=float, default=64.0)
    opts = parser.parse_args()
    server = await delay_proxy.Proxy(opts).listen(opts.listen, opts.target, None)
    print("ready", flush=True)
    await server.serve_forever()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
