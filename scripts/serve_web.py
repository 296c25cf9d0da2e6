#!/usr/bin/env python3
"""Serves the built web page on this machine alone (scripts/run.sh web).

    serve_web.py FOLDER PORT [--idle-timeout SECONDS] [--max-connections N]

As python's own http.server does, with bounds: a connection that has not sent a whole
request (its line and headers) within the idle timeout (default 20 s) of its start, or
of the end of its last request, is closed however slowly its bytes trickle in; at most
N connections (default 32) are served at once, and one more is told 503 and closed; a
path that names no file the folder can serve (a NUL, encoded or not, a name no file
system takes) gets a 4xx, never a traceback. PORT 0 takes a free one; the first line
says which.
"""
import argparse
import functools
import http
import http.server
import socket
import sys
import threading
import urllib.parse


class PageHandler(http.server.SimpleHTTPRequestHandler):
    # The whole request's time, not a read's: socketserver's own timeout is per read.
    idle_timeout = 20.0

    def setup(self):
        super().setup()
        self.request_timer = None
        self.gave_up = False

    def arm(self):
        # Shutting the socket down ends a read blocked in it at once.
        self.disarm()
        self.request_timer = threading.Timer(self.idle_timeout, self.give_up)
        self.request_timer.daemon = True
        self.request_timer.start()

    def disarm(self):
        if self.request_timer is not None:
            self.request_timer.cancel()
            self.request_timer = None

    def give_up(self):
        self.gave_up = True
        try:
            self.connection.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass

    def handle_one_request(self):
        self.arm()
        try:
            super().handle_one_request()
        finally:
            self.disarm()

    def parse_request(self):
        # The request is whole once its headers are read: answering it may take longer.
        whole = super().parse_request()
        self.disarm()
        if self.gave_up:  # what the headers lacked was cut off: no request
            self.close_connection = True
            return False
        return whole

    def send_head(self):
        if "\0" in urllib.parse.unquote(urllib.parse.urlsplit(self.path).path):
            self.send_error(http.HTTPStatus.BAD_REQUEST, "No NUL in a path")
            return None
        try:
            return super().send_head()
        except (OSError, ValueError):
            # A name the file system refuses (too long, not encodable): nothing to serve.
            self.send_error(http.HTTPStatus.NOT_FOUND, "File not found")
            return None


class BoundedServer(http.server.ThreadingHTTPServer):
    max_connections = 32

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.slots = threading.BoundedSemaphore(self.max_connections)

    def process_request(self, request, client_address):
        if not self.slots.acquire(blocking=False):
            # Told on the accepting thread, without waiting on the client.
            try:
                request.setblocking(False)
                request.send(b"HTTP/1.0 503 Service Unavailable\r\nRetry-After: 1\r\n"
                             b"Content-Length: 0\r\nConnection: close\r\n\r\n")
            except OSError:
                pass
            self.shutdown_request(request)
            return
        try:
            super().process_request(request, client_address)
        except Exception:
            self.slots.release()
            raise

    def handle_error(self, request, client_address):
        # A client gone or stalled mid-answer is no fault of the server's: one line, no traceback.
        error = sys.exc_info()[1]
        if isinstance(error, OSError):
            sys.stderr.write(f"{client_address[0]} - connection ended: {error}\n")
            return
        super().handle_error(request, client_address)

    def process_request_thread(self, request, client_address):
        try:
            super().process_request_thread(request, client_address)
        finally:
            self.slots.release()


def main():
    parser = argparse.ArgumentParser(description="Serves the web page on 127.0.0.1.")
    parser.add_argument("folder")
    parser.add_argument("port", type=int)
    parser.add_argument("--idle-timeout", type=float, default=PageHandler.idle_timeout,
                        help="seconds a connection may take to send a whole request (default 20)")
    parser.add_argument("--max-connections", type=int, default=BoundedServer.max_connections,
                        help="connections served at once (default 32)")
    args = parser.parse_args()
    PageHandler.idle_timeout = args.idle_timeout
    # Also per read, so that a client that stops reading an answer does not hold its slot.
    PageHandler.timeout = args.idle_timeout
    BoundedServer.max_connections = max(1, args.max_connections)
    handler = functools.partial(PageHandler, directory=args.folder)
    with BoundedServer(("127.0.0.1", args.port), handler) as server:
        host, port = server.server_address[:2]
        print(f"Serving HTTP on {host} port {port} (http://{host}:{port}/) ...", flush=True)
        try:
            server.serve_forever()
        except KeyboardInterrupt:
            print("\nKeyboard interrupt received, exiting.")
    return 0


if __name__ == "__main__":
    sys.exit(main())
