#!/usr/bin/env python3
"""Serves the built web page on this machine alone (scripts/run.sh web).

    serve_web.py FOLDER PORT [--idle-timeout SECONDS]

As python's own http.server does, but a connection that sends no complete request
within the idle timeout (default 20 s) is closed: a thousand slow or silent clients
hold no thousand threads. PORT 0 takes a free one; the first line says which.
"""
import argparse
import functools
import http.server
import sys


class PageHandler(http.server.SimpleHTTPRequestHandler):
    # Set on the connection before the request is read (socketserver's StreamRequestHandler).
    timeout = 20


def main():
    parser = argparse.ArgumentParser(description="Serves the web page on 127.0.0.1.")
    parser.add_argument("folder")
    parser.add_argument("port", type=int)
    parser.add_argument("--idle-timeout", type=float, default=PageHandler.timeout,
                        help="seconds a connection may wait without a complete request (default 20)")
    args = parser.parse_args()
    PageHandler.timeout = args.idle_timeout
    handler = functools.partial(PageHandler, directory=args.folder)
    with http.server.ThreadingHTTPServer(("127.0.0.1", args.port), handler) as server:
        host, port = server.server_address[:2]
        print(f"Serving HTTP on {host} port {port} (http://{host}:{port}/) ...", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            print("\nKeyboard interrupt received, exiting.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
