"""Headless Chromium driven over the DevTools protocol, and the site served to it.

Debian's chromium with a fresh profile, no network of its own (no updates, no sync, no
QUIC), talked to over a WebSocket (python3-websocket); the site from a static server on
the loopback address.
"""
import base64
import functools
import http.server
import json
import os
import shutil
import subprocess
import tempfile
import threading
import time
import urllib.request

import websocket

# How long a wait for what the browser or the page is to do may take: a bound only against
# a hang, which a loaded machine of two cores never comes near; what is waited for decides
# when each wait ends.
HANG = 120


def find_chromium():
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    return None


class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


class Site:
    """A static server for a folder on 127.0.0.1, on a free port."""

    def __init__(self, folder, handler_class=QuietHandler):
        handler = functools.partial(handler_class, directory=folder)
        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
        self.url = "http://127.0.0.1:%d/" % self.server.server_address[1]
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()

    def close(self):
        self.server.shutdown()
        self.server.server_close()


class Browser:
    """One headless chromium with one page, driven over the DevTools protocol."""

    def __init__(self, chromium, width=1280, height=900):
        self.profile = tempfile.mkdtemp(prefix="kelwarn-chromium-")
        args = [chromium, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                "--disable-background-networking", "--disable-component-update", "--disable-sync",
                "--disable-dev-shm-usage",
                "--user-data-dir=" + self.profile, "--remote-debugging-port=0",
                "--window-size=%d,%d" % (width, height), "about:blank"]
        if os.geteuid() == 0:
            args.insert(1, "--no-sandbox")
        self.process = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.DEVNULL)
        self.next_id = 0
        self.events = []
        try:
            port = self._devtools_port()
            page = self._page_target(port)
            self.socket = websocket.create_connection(page["webSocketDebuggerUrl"], timeout=HANG,
                                                      suppress_origin=True)
        except Exception:
            self.close()
            raise
        self.call("Page.enable")
        self.call("Runtime.enable")

    def _devtools_port(self):
        active = os.path.join(self.profile, "DevToolsActivePort")
        deadline = time.monotonic() + HANG
        while time.monotonic() < deadline:
            if self.process.poll() is not None:
                raise RuntimeError("chromium ended at start (exit %d)" % self.process.returncode)
            try:
                with open(active) as f:
                    return int(f.readline())
            except (OSError, ValueError):
                time.sleep(0.05)
        raise RuntimeError("chromium did not open its DevTools port")

    @staticmethod
    def _page_target(port):
        deadline = time.monotonic() + HANG
        while time.monotonic() < deadline:
            with urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=HANG) as r:
                pages = [t for t in json.load(r) if t.get("type") == "page"]
            if pages:
                return pages[0]
            time.sleep(0.05)
        raise RuntimeError("chromium has no page")

    def call(self, method, **params):
        return self.calls((method, params))[0]

    def calls(self, *requests):
        """Sends (method, params) requests one after another without waiting between them,
        then takes each one's answer: the browser gets them as close together as it can."""
        waiting = {}
        for method, params in requests:
            self.next_id += 1
            waiting[self.next_id] = method
            self.socket.send(json.dumps({"id": self.next_id, "method": method, "params": params}))
        first = self.next_id - len(requests) + 1
        results = {}
        while len(results) < len(waiting):
            message = json.loads(self.socket.recv())
            ident = message.get("id")
            if ident in waiting:
                if "error" in message:
                    raise RuntimeError("%s: %s" % (waiting[ident], message["error"]))
                results[ident] = message.get("result", {})
            elif "method" in message:
                self.events.append(message)
        return [results[ident] for ident in range(first, self.next_id + 1)]

    def evaluate(self, expression, await_promise=False):
        result = self.call("Runtime.evaluate", expression=expression, returnByValue=True,
                           awaitPromise=await_promise)
        if "exceptionDetails" in result:
            raise RuntimeError("%s: %s" % (expression, result["exceptionDetails"]))
        return result["result"].get("value")

    def wait_for(self, expression, timeout=HANG, what=None):
        """Polls a page expression until it is true; returns its value."""
        deadline = time.monotonic() + timeout
        while True:
            value = self.evaluate(expression)
            if value:
                return value
            if time.monotonic() > deadline:
                raise AssertionError("timed out waiting for %s" % (what or expression))
            time.sleep(0.02)

    def navigate(self, url):
        self.call("Page.navigate", url=url)

    def canvas_png(self, selector="#screen"):
        """The canvas's backing store as PNG bytes."""
        data_url = self.evaluate("document.querySelector(%s).toDataURL('image/png')" % json.dumps(selector))
        return base64.b64decode(data_url.split(",", 1)[1])

    def screenshot(self):
        return base64.b64decode(self.call("Page.captureScreenshot", format="png")["data"])

    def key(self, code, key, text=None, kind="both", modifiers=0, vk=0):
        """A key as the keyboard sends it: down (with its text), then up, sent together so
        that it is a tap however slowly the browser answers (a key held half a second
        repeats)."""
        common = {"code": code, "key": key, "modifiers": modifiers, "windowsVirtualKeyCode": vk}
        events = []
        if kind in ("both", "down"):
            down = dict(common, type="keyDown" if text else "rawKeyDown")
            if text:
                down["text"] = text
            events.append(("Input.dispatchKeyEvent", down))
        if kind in ("both", "up"):
            events.append(("Input.dispatchKeyEvent", dict(common, type="keyUp")))
        self.calls(*events)

    def emulate(self, width, height, phone):
        """A viewport of this size: a phone's (touch, a mobile viewport, 3 device pixels a
        CSS pixel) or a desktop's (no touch)."""
        self.call("Emulation.setDeviceMetricsOverride", width=width, height=height,
                  deviceScaleFactor=3 if phone else 1, mobile=phone)
        self.call("Emulation.setTouchEmulationEnabled", enabled=phone, maxTouchPoints=5)

    def touch(self, kind, x=None, y=None, at=None):
        """One finger: kind is touchStart, touchMove or touchEnd; `at` in seconds since the
        epoch (what the page's event.timeStamp follows), else now."""
        points = [] if kind == "touchEnd" else [{"x": x, "y": y}]
        self.call("Input.dispatchTouchEvent", type=kind, touchPoints=points, timestamp=at or time.time())

    def wheel(self, x, y, delta_y):
        self.call("Input.dispatchMouseEvent", type="mouseWheel", x=x, y=y, deltaX=0, deltaY=delta_y)

    def close(self):
        try:
            if getattr(self, "socket", None):
                self.socket.close()
        finally:
            if self.process.poll() is None:
                self.process.terminate()
                try:
                    self.process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    self.process.kill()
                    self.process.wait()
            shutil.rmtree(self.profile, ignore_errors=True)
