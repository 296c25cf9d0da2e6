"""The server of `scripts/run.sh web`: it serves the page's files, and a connection that
sends nothing is closed by the server, not kept for ever.

    python3 tests/web/test_serve_web.py scripts/serve_web.py
"""
import os
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.request

SERVER = sys.argv.pop(1) if len(sys.argv) > 1 else os.path.join(
    os.path.dirname(os.path.abspath(__file__)), "..", "..", "scripts", "serve_web.py")


class ServeWeb(unittest.TestCase):
    def setUp(self):
        self.folder = tempfile.TemporaryDirectory()
        with open(os.path.join(self.folder.name, "index.html"), "w") as f:
            f.write("<p>the page</p>\n")
        self.server = subprocess.Popen(
            [sys.executable, SERVER, self.folder.name, "0", "--idle-timeout", "0.5"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        first = self.server.stdout.readline()  # "Serving HTTP on 127.0.0.1 port N ..."
        self.port = int(first.split(" port ")[1].split()[0])

    def tearDown(self):
        self.server.terminate()
        self.server.wait()
        self.server.stdout.close()
        self.folder.cleanup()

    def test_serves_the_page(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/index.html", timeout=60) as reply:
            self.assertEqual(reply.read(), b"<p>the page</p>\n")

    def test_an_idle_connection_is_closed(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as idle:
            # Half a request line, then nothing: the server gives up on it.
            idle.sendall(b"GET /index.html HT")
            try:
                self.assertEqual(idle.recv(1024), b"", "the server answered an incomplete request")
            except socket.timeout:
                self.fail("the server kept an idle connection open for a minute")
            # And it still serves others.
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/", timeout=60) as reply:
                self.assertEqual(reply.status, 200)


if __name__ == "__main__":
    unittest.main()
