"""The server of `scripts/run.sh web`: it serves the page's files; a connection that
sends no whole request in time is closed by the server however it trickles, not kept for
ever; it serves a bounded number at once; a path it cannot serve gets a 4xx.

    python3 tests/web/test_serve_web.py scripts/serve_web.py
"""
import os
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "serve_web.py")


class ServeWeb(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        with open(os.path.join(self.folder.name, "index.html"), "w") as f:
            f.write("<p>the page</p>\n")
        self.server = None

    def start(self, *options):
        self.server = subprocess.Popen(
            [sys.executable, SERVER, self.folder.name, "0", *options],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
        first = self.server.stdout.readline()  # "Serving HTTP on 127.0.0.1 port N ..."
        self.port = int(first.split(" port ")[1].split()[0])

    def tearDown(self):
        if self.server:
            self.server.terminate()
            self.server.wait()
            self.server.stdout.close()
            self.log = self.server.stderr.read()
            self.server.stderr.close()
        self.folder.cleanup()

    def get(self, path):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}{path}", timeout=60) as reply:
            return reply.status, reply.read()

    def raw(self, request):
        """The status line's code for the bytes of a request."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as s:
            s.sendall(request)
            answer = b""
            while b"\r\n" not in answer:
                got = s.recv(1024)
                if not got:
                    break
                answer += got
        return int(answer.split(b" ")[1]) if answer else None

    def test_serves_the_page(self):
        self.start("--idle-timeout", "0.5")
        self.assertEqual(self.get("/index.html"), (200, b"<p>the page</p>\n"))

    def test_an_idle_connection_is_closed(self):
        self.start("--idle-timeout", "0.5")
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as idle:
            # Half a request line, then nothing: the server gives up on it.
            idle.sendall(b"GET /index.html HT")
            try:
                self.assertEqual(idle.recv(1024), b"", "the server answered an incomplete request")
            except socket.timeout:
                self.fail("the server kept an idle connection open for a minute")
            # And it still serves others.
            self.assertEqual(self.get("/")[0], 200)

    def test_a_request_trickling_a_byte_a_second_is_closed_by_the_whole_requests_time(self):
        self.start()  # the default: 20 s for a whole request, whatever each read takes
        request = b"GET /index.html HTTP/1.1\r\nHost: 127.0.0.1\r\n" + b"X-Slow: " + b"x" * 100
        start = time.monotonic()
        closed_after = None
        with socket.create_connection(("127.0.0.1", self.port), timeout=1) as slow:
            for byte in request:
                try:
                    slow.sendall(bytes([byte]))
                    if slow.recv(1024) == b"":
                        closed_after = time.monotonic() - start
                        break
                except socket.timeout:
                    continue  # a second without an answer: the next byte
                except OSError:  # reset by the server
                    closed_after = time.monotonic() - start
                    break
        self.assertIsNotNone(closed_after, "a request trickling in kept its connection")
        self.assertLess(closed_after, 25)

    def test_at_most_so_many_connections_and_the_next_is_told_to_come_back(self):
        self.start("--idle-timeout", "30", "--max-connections", "3")
        held = [socket.create_connection(("127.0.0.1", self.port), timeout=60) for _ in range(3)]
        try:
            for s in held:
                s.sendall(b"GET / HTTP/1.1\r\n")  # begun, never finished
            self.assertEqual(self.raw(b"GET / HTTP/1.0\r\n\r\n"), 503)
        finally:
            for s in held:
                s.close()
        # Their slots come free as the server sees them gone.
        deadline = time.monotonic() + 120
        while self.raw(b"GET / HTTP/1.0\r\n\r\n") != 200:
            if time.monotonic() > deadline:
                self.fail("the slots never came free")
            time.sleep(0.05)

    def test_paths_it_cannot_serve_get_a_4xx_and_no_traceback(self):
        self.start("--idle-timeout", "5")
        for request in [b"GET /%00 HTTP/1.0\r\n\r\n", b"GET /index.html%00.txt HTTP/1.0\r\n\r\n",
                        b"GET /\x00 HTTP/1.0\r\n\r\n", b"GET /%ff%fe HTTP/1.0\r\n\r\n",
                        b"GET /" + b"a" * 5000 + b" HTTP/1.0\r\n\r\n", b"GET /missing HTTP/1.0\r\n\r\n",
                        b"HEAD /%00 HTTP/1.0\r\n\r\n"]:
            with self.subTest(request=request[:40]):
                code = self.raw(request)
                self.assertIsNotNone(code, "no answer")
                self.assertGreaterEqual(code, 400)
                self.assertLess(code, 500)
        self.assertEqual(self.get("/")[0], 200)
        self.server.terminate()
        self.server.wait()
        self.assertNotIn("Traceback", self.server.stderr.read())
        self.server.stderr.close()
        self.server.stdout.close()
        self.server = None


if __name__ == "__main__":
    unittest.main()
