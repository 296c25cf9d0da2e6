"""Both programs in the web page, in headless Chromium, as a visitor with a keyboard, a
wheel or only fingers on a phone uses them: what the canvas shows is compared with the
headless host's pictures of the same moments, the application file the page offers with
the one the headless run writes, the screen's text as assistive technology reads it with
the headless dump's screen.txt. Each wait is on what the page tells of its run
(window.kelwarnPage), bounded only against a hang; how fast the page runs is for
bench/bench_web_page.cpp to measure.

    /usr/bin/python3 tests/web/test_web_page.py [SITE [BUILD]]

SITE is the built page (build-web/site), BUILD the native build whose headless programs
give the references (build). Exits 77 (skipped) without chromium, the site or the programs.
"""
import base64
import json
import os
import shutil
import subprocess
import sys
import tempfile
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    import cdp  # noqa: E402
except ImportError:  # no python3-websocket: said below
    cdp = None
import pictures  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SITE = os.path.join(ROOT, "build-web", "site")
BUILD = os.path.join(ROOT, "build")

ANSWERS = ["neo", "n", "real name", "m", "neo@example.org", "a", "b", "c"]

# The keys of a US keyboard for the characters typed here: (code, shifted).
US_KEYS = {" ": ("Space", False), "@": ("Digit2", True), ".": ("Period", False), "-": ("Minus", False)}
for letter in "abcdefghijklmnopqrstuvwxyz":
    US_KEYS[letter] = ("Key" + letter.upper(), False)
    US_KEYS[letter.upper()] = ("Key" + letter.upper(), True)
for digit in "0123456789":
    US_KEYS[digit] = ("Digit" + digit, False)

SHIFT = 8  # the DevTools protocol's modifier bit


def headless(program, keys, files=None):
    """Runs a program on the headless host in a folder of its own; returns that folder."""
    folder = tempfile.mkdtemp(prefix="kelwarn-web-ref-")
    for name, data in (files or {}).items():
        with open(os.path.join(folder, name), "wb") as f:
            f.write(data)
    with open(os.path.join(folder, "keys.txt"), "w") as f:
        f.write(keys)
    env = dict(os.environ, PC_HOST="headless", PC_KEYS="keys.txt", PC_DUMP="dump")
    subprocess.run([os.path.join(BUILD, program)], cwd=folder, env=env, check=True,
                   stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, timeout=60)
    return folder


def read(path):
    with open(path, "rb") as f:
        return f.read()


class WebPage(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.site = cdp.Site(SITE)
        cls.browser = cdp.Browser(cdp.find_chromium())
        cls.downloads = tempfile.mkdtemp(prefix="kelwarn-web-downloads-")
        cls.browser.call("Browser.setDownloadBehavior", behavior="allow", downloadPath=cls.downloads)
        cls.browser.call("Network.enable")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.site.close()
        shutil.rmtree(cls.downloads, ignore_errors=True)

    def setUp(self):
        self.first_event = len(self.browser.events)
        self.other_sites = []  # servers of a test's own, whose files the page may ask for too
        self.browser.call("Emulation.clearDeviceMetricsOverride")
        self.browser.call("Emulation.setTouchEmulationEnabled", enabled=False)

    def tearDown(self):
        # The page asks for nothing but its own files.
        self.browser.evaluate("1")
        asked = [e["params"]["request"]["url"] for e in self.browser.events[self.first_event:]
                 if e["method"] == "Network.requestWillBeSent"]
        self.assertTrue(asked)
        own = tuple([self.site.url] + [site.url for site in self.other_sites])
        self.assertEqual([], [url for url in asked if not url.startswith(own + ("data:", "blob:"))])

    # ------------------------------------------------------------ driving the page

    def status(self, field):
        return self.browser.evaluate("window.kelwarnPage.%s" % field)

    def click(self, selector):
        box = self.browser.evaluate(
            "(() => { const r = document.querySelector('%s').getBoundingClientRect();"
            " return [r.x + r.width / 2, r.y + r.height / 2]; })()" % selector)
        for kind in ("mousePressed", "mouseReleased"):
            self.browser.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left",
                              clickCount=1)

    def open(self, program):
        self.browser.navigate(self.site.url + "?program=" + program)
        self.browser.wait_for("window.kelwarnPage && window.kelwarnPage.state === 'ready'", what="the page")

    def start(self, program):
        self.open(program)
        self.click("#start")
        self.browser.wait_for("window.kelwarnPage.state === 'running' && window.kelwarnPage.pictures > 0",
                              what="the first picture")
        self.sent = 0

    def settle(self):
        """Waits until the machine has taken every key sent and the program waits for more."""
        self.browser.wait_for("window.kelwarnPage.keys >= %d && window.kelwarnPage.idle" % self.sent,
                              what="the program to wait for a key")

    def press(self, code, key, vk, text=None):
        self.browser.key(code, key, text=text, vk=vk)
        self.sent += 2
        self.settle()

    def type(self, text):
        for c in text:
            code, shifted = US_KEYS[c]
            if shifted:
                self.browser.key("ShiftLeft", "Shift", kind="down", modifiers=SHIFT, vk=16)
            self.browser.key(code, c, text=c, modifiers=SHIFT if shifted else 0, vk=ord(c.upper()))
            if shifted:
                self.browser.key("ShiftLeft", "Shift", kind="up", vk=16)
            self.sent += 4 if shifted else 2
            self.settle()

    def assert_canvas_shows(self, png_path, bin_path, shown_png=None):
        expected = pictures.read_png(read(png_path))
        shown = pictures.read_png(shown_png or self.browser.canvas_png())
        self.assertEqual([], pictures.differing_cells(expected, shown, read(bin_path)),
                         "cells where the canvas differs from %s" % os.path.basename(png_path))

    def watch_the_end(self):
        """From now on, the canvas as it is at the instant the page shows its exit line."""
        self.browser.evaluate("""(() => {
          window.canvasAtEnd = null;
          const line = document.getElementById('exit-code');
          new MutationObserver((changes, observer) => {
            if (line.hidden) return;
            window.canvasAtEnd = document.getElementById('screen').toDataURL('image/png');
            observer.disconnect();
          }).observe(line, { attributes: true, childList: true, characterData: true, subtree: true });
        })()""")

    def canvas_at_the_end(self):
        data_url = self.browser.wait_for("window.canvasAtEnd", what="the exit line")
        return base64.b64decode(data_url.split(",", 1)[1])

    def box(self, selector):
        return self.browser.evaluate(
            "(() => { const r = document.querySelector('%s').getBoundingClientRect();"
            " return {x: r.x, y: r.y, width: r.width, height: r.height}; })()" % selector)

    def tap(self, selector):
        """A finger down and up again a twentieth of a second later, by the events' own
        times (the page tells a tap by them), however long the browser takes to get each."""
        box = self.box(selector)
        x, y = box["x"] + box["width"] / 2, box["y"] + box["height"] / 2
        at = time.time()
        self.browser.touch("touchStart", x, y, at)
        self.browser.touch("touchEnd", at=at + 0.05)

    def settle_page(self):
        """Waits until the machine has taken every event the page sent and waits for more."""
        self.browser.wait_for("window.kelwarnPage.keys === window.kelwarnPage.sent && window.kelwarnPage.idle",
                              what="the program to take the page's events and wait for a key")

    def swipe(self, rows, ms_a_step=40, step_px=4):
        """A finger on the screen moved up (rows > 0) or down by that many text rows and a
        half, lifted once it has stopped (no fling) unless it moves fast."""
        screen = self.box("#screen")
        row = screen["height"] / 25
        x, y = screen["x"] + screen["width"] / 2, screen["y"] + screen["height"] / 2
        distance = (abs(rows) + 0.5) * row * (1 if rows > 0 else -1)
        steps = max(1, int(abs(distance) / step_px))
        at = time.time()
        self.browser.touch("touchStart", x, y, at)
        for i in range(1, steps + 1):
            at += ms_a_step / 1000.0
            self.browser.touch("touchMove", x, y - distance * i / steps, at)
        self.browser.touch("touchEnd", at=at + ms_a_step / 1000.0)

    def download_app_file(self, name):
        for old in os.listdir(self.downloads):
            os.remove(os.path.join(self.downloads, old))
        self.assertEqual(name, self.browser.evaluate("document.getElementById('app-file').download"))
        self.click("#app-file")
        downloaded = os.path.join(self.downloads, name)
        deadline = time.monotonic() + cdp.HANG
        while not os.path.exists(downloaded) and time.monotonic() < deadline:
            time.sleep(0.05)
        return read(downloaded)

    def accessible_text(self):
        """The text of the screen's text as the accessibility tree gives it to a screen reader."""
        self.browser.call("Accessibility.enable")
        root = self.browser.call("DOM.getDocument", depth=0)["root"]["nodeId"]
        node = self.browser.call("DOM.querySelector", nodeId=root, selector="#screen-text")["nodeId"]
        found = self.browser.call("Accessibility.queryAXTree", nodeId=node, role="StaticText")["nodes"]
        return "".join(n["name"]["value"] for n in found if not n.get("ignored"))

    def assert_no_scroll_bar(self, what):
        width, height, scroll_width, scroll_height = self.browser.evaluate(
            "[innerWidth, innerHeight, document.documentElement.scrollWidth, document.documentElement.scrollHeight]")
        self.assertLessEqual(scroll_width, width, what)
        self.assertLessEqual(scroll_height, height, what)
        help_box = self.browser.evaluate(
            "(() => { const h = document.getElementById('help'); return [h.scrollHeight, h.clientHeight]; })()")
        self.assertLessEqual(help_box[0], help_box[1], "the help scrolls: " + what)

    # ------------------------------------------------------------ the programs

    def test_dravint_to_its_end_and_the_application_file_downloaded(self):
        ref = headless("dravint", "{wait 1000}{Esc}{idle}{snap form}" + "".join(a + "{Enter}" for a in ANSWERS))
        self.addCleanup(shutil.rmtree, ref, True)
        self.start("dravint")
        self.browser.wait_for("window.kelwarnPage.firstIntroFrameMs !== null && window.kelwarnPage.frames >= 70",
                              what="a second of the intro")
        self.press("Escape", "Escape", 27)
        self.assert_canvas_shows(os.path.join(ref, "dump", "form.png"), os.path.join(ref, "dump", "form.bin"))
        for answer in ANSWERS[:-1]:
            self.type(answer)
            self.press("Enter", "Enter", 13, text="\r")
        self.type(ANSWERS[-1])
        self.watch_the_end()
        self.browser.key("Enter", "Enter", text="\r", vk=13)
        self.browser.wait_for("window.kelwarnPage.state === 'ended'", what="the end of dravint")
        self.assertEqual("exit code 0", self.browser.evaluate("document.getElementById('exit-code').textContent"))
        self.assert_canvas_shows(os.path.join(ref, "dump", "display.png"), os.path.join(ref, "dump", "text.bin"),
                                 self.canvas_at_the_end())

        self.assertEqual(read(os.path.join(ref, "NEO.app")), self.download_app_file("NEO.app"))

        # Run again: a fresh machine, from the intro on, the old file no longer offered.
        self.click("#again")
        self.browser.wait_for("window.kelwarnPage.state === 'running' && window.kelwarnPage.firstIntroFrameMs"
                              " !== null && window.kelwarnPage.pictures > 0", what="the second run")
        self.assertTrue(self.browser.evaluate("document.getElementById('app-file').hidden"))

    def test_newsview_first_page_and_the_next(self):
        ref = headless("newsview", "{idle}{snap page1}{PgDn}{idle}{snap page2}{Esc}",
                       {"news1197.klw": read(os.path.join(ROOT, "newsview", "news1197.klw"))})
        self.addCleanup(shutil.rmtree, ref, True)
        self.start("newsview")
        self.settle()
        self.assert_canvas_shows(os.path.join(ref, "dump", "page1.png"), os.path.join(ref, "dump", "page1.bin"))
        # The news file's SAUCE record is the page's caption, not part of the picture.
        self.assertEqual("kelwarn news november 1997 by qpx/wx (kelwarn)",
                         self.browser.evaluate("document.getElementById('news-caption').textContent"))
        self.press("PageDown", "PageDown", 34)
        self.assert_canvas_shows(os.path.join(ref, "dump", "page2.png"), os.path.join(ref, "dump", "page2.bin"))
        self.browser.key("Escape", "Escape", vk=27)
        self.browser.wait_for("window.kelwarnPage.state === 'ended'", what="the end of newsview")
        self.assertEqual(0, self.status("exitCode"))

    def test_a_dropped_file_is_shown_as_newsview_renders_it(self):
        # Colours, blink, bright, cursor moves, block characters and a tab: the renderer's paths.
        art = b"".join(b"\x1b[%d;1;3%dm%02d \xdb\xb2\xb1\xb0\x1b[0m\t\x1b[5;4%dmblink\x1b[0m\x1b[3Cx\r\n"
                       % (40 + i % 8, i % 8, i, (i + 3) % 8) for i in range(30))
        art += b"\x1b[2;60H\x1b[1;37;41mdropped\x1b[0m\x1a"
        ref = headless("newsview", "{idle}{snap own}{Esc}", {"news1197.klw": art})
        self.addCleanup(shutil.rmtree, ref, True)
        own = os.path.join(ref, "my-art.ans")
        with open(own, "wb") as f:
            f.write(art)
        self.open("newsview")
        self.browser.call("Input.setInterceptDrags", enabled=False)
        for kind in ("dragEnter", "dragOver", "drop"):
            self.browser.call("Input.dispatchDragEvent", type=kind, x=300, y=300,
                              data={"items": [], "files": [own], "dragOperationsMask": 1})
        self.browser.wait_for("window.kelwarnPage.state === 'running'", what="newsview on the dropped file")
        self.sent = 0
        self.settle()
        self.assertIn("my-art.ans", self.browser.evaluate("document.getElementById('news-source').textContent"))
        self.assertEqual("", self.status("caption"), "a file without a SAUCE record has no caption")
        self.assert_canvas_shows(os.path.join(ref, "dump", "own.png"), os.path.join(ref, "dump", "own.bin"))

    def test_a_key_beyond_the_full_queue_rings_the_bell(self):
        # The intro reads no keys: fifteen fill the BIOS queue, fifteen more wait for it, the
        # thirty-first is refused with a beep.
        self.start("dravint")
        self.browser.wait_for("window.kelwarnPage.firstIntroFrameMs !== null", what="the intro")
        for c in "abcdefghijklmnopqrstuvwxyzabcd":
            self.browser.key(US_KEYS[c][0], c, text=c, vk=ord(c.upper()))
        self.browser.wait_for("window.kelwarnPage.keys >= 60", what="the keys")
        self.assertEqual(0, self.status("bells"))
        self.browser.key("KeyP", "p", text="p", vk=ord("P"))
        self.browser.wait_for("window.kelwarnPage.bells === 1", what="the bell")

    def test_a_key_flood_does_not_delay_ctrl_pause(self):
        # 2,000 keys pressed and released between two frames, then Ctrl+Pause: the machine
        # keeps a BIOS queue's worth and newsview breaks at its next key read, a few frames
        # on (each key of the flood would otherwise take a frame of its own).
        self.start("newsview")
        self.settle()
        self.browser.evaluate("""(() => {
          const key = (type, code, key, ctrlKey) =>
            document.dispatchEvent(new KeyboardEvent(type, { code, key, ctrlKey, bubbles: true }));
          for (let i = 0; i < 2000; i++) {
            const letter = String.fromCharCode(97 + i % 26);
            key('keydown', 'Key' + letter.toUpperCase(), letter, false);
            key('keyup', 'Key' + letter.toUpperCase(), letter, false);
          }
          key('keydown', 'ControlLeft', 'Control', true);
          key('keydown', 'Pause', 'Pause', true);
          const page = window.kelwarnPage, from = page.frames;
          window.framesToBreak = null;
          // Counted as the exit line shows, before the last screen's next frame (a timer
          // may come later than that on a busy machine).
          const line = document.getElementById('exit-code');
          new MutationObserver((changes, observer) => {
            if (line.hidden) return;
            window.framesToBreak = page.frames - from;
            observer.disconnect();
          }).observe(line, { attributes: true, childList: true, characterData: true, subtree: true });
        })()""")
        frames = self.browser.wait_for("window.framesToBreak !== null && window.framesToBreak + 1",
                                       what="the break behind the flood") - 1
        self.assertEqual(255, self.status("exitCode"))
        self.assertLessEqual(frames, 5)

    # ------------------------------------------------------------ phones, the wheel, the text

    def test_dravint_on_a_phone_to_its_end_with_taps_and_its_keyboard(self):
        # A phone's keyboard sends text as input events, composing words as it goes, with no
        # key presses: "neo" composed, a slip taken back with the keyboard's Backspace, an
        # emoji CP437 lacks dropped (and nothing taken back for it).
        ref = headless("dravint", "{wait 1000}{Esc}{idle}{snap form}" + "".join(a + "{Enter}" for a in ANSWERS))
        self.addCleanup(shutil.rmtree, ref, True)
        self.browser.emulate(390, 844, phone=True)
        self.open("dravint")
        self.assertTrue(self.status("touch"))
        self.assertEqual("Tap to start dravint", self.browser.evaluate("document.getElementById('start').textContent"))
        self.assertFalse(self.browser.evaluate("document.querySelector('#help .touch-only').offsetParent === null"))
        self.tap("#start")
        self.browser.wait_for("window.kelwarnPage.firstIntroFrameMs !== null && window.kelwarnPage.frames >= 70",
                              what="a second of the intro")
        screen = self.box("#screen")
        self.assertAlmostEqual(390, screen["width"], delta=1)  # as wide as the viewport
        keys = self.box("#keys [data-code=Escape]")
        self.assertGreaterEqual(keys["y"], screen["y"] + screen["height"] - 1)  # below it
        self.assertGreaterEqual(keys["height"], 48)  # a finger's size
        self.assertIsNone(self.status("text"))  # a graphics mode shows no text
        self.tap("#keys [data-code=Escape]")
        self.settle_page()
        self.assert_canvas_shows(os.path.join(ref, "dump", "form.png"), os.path.join(ref, "dump", "form.bin"))

        self.tap("#screen")  # the phone's keyboard comes up
        self.assertEqual("typing", self.browser.evaluate("document.activeElement.id"))
        # Composed as a phone's keyboard does it, a suggestion and a slip taken back on the way.
        for text in ("n", "n\U0001F600", "n", "ne", "nei", "ne"):
            self.browser.call("Input.imeSetComposition", text=text, selectionStart=len(text), selectionEnd=len(text))
        self.browser.call("Input.insertText", text="neo")
        self.settle_page()
        enter_by = ["keys", "keyboard"]
        for i, answer in enumerate(ANSWERS):
            if i > 0:
                typed = {"real name": ["reax", "{Backspace}", "l name"], "m": ["m\U0001F600"]}.get(answer, [answer])
                for part in typed:
                    if part == "{Backspace}":
                        self.browser.key("Backspace", "Backspace", vk=8)
                    else:
                        self.browser.call("Input.insertText", text=part)
                    self.settle_page()
            if enter_by[i % 2] == "keys":
                self.tap("#keys [data-code=Enter]")
            else:
                self.browser.key("Enter", "Enter", text="\r", vk=13)
            if i < len(ANSWERS) - 1:
                self.settle_page()
            self.assertEqual("typing", self.browser.evaluate("document.activeElement.id"),
                             "the phone's keyboard went away")
        self.browser.wait_for("window.kelwarnPage.state === 'ended'", what="the end of dravint")
        self.assertEqual(0, self.status("exitCode"))
        self.assert_canvas_shows(os.path.join(ref, "dump", "display.png"), os.path.join(ref, "dump", "text.bin"))
        self.assertEqual(read(os.path.join(ref, "NEO.app")), self.download_app_file("NEO.app"))

        # The end screen as text: what a screen reader reads, and what a copy takes.
        screen_txt = read(os.path.join(ref, "dump", "screen.txt")).decode("utf-8")
        self.browser.wait_for("window.kelwarnPage.text === %s" % json.dumps(screen_txt), what="the end screen's text")
        self.assertEqual(screen_txt.rstrip("\n"), self.accessible_text().rstrip("\n"))
        self.assertFalse(self.browser.evaluate("document.getElementById('screen-text').hidden"))

    def test_newsview_on_a_phone_read_to_its_end_with_fingers(self):
        news = {"news1197.klw": read(os.path.join(ROOT, "newsview", "news1197.klw"))}
        self.browser.emulate(390, 844, phone=True)
        self.open("newsview")
        self.tap("#start")
        self.settle_page()
        self.browser.wait_for("window.kelwarnPage.announced !== ''", what="the first page announced")

        def shows_lines_down(lines, keys=None):
            keys = keys or "{Down}" * lines
            ref = headless("newsview", keys + "{idle}{snap here}{Esc}", news)
            self.addCleanup(shutil.rmtree, ref, True)
            self.assert_canvas_shows(os.path.join(ref, "dump", "here.png"), os.path.join(ref, "dump", "here.bin"))
            return read(os.path.join(ref, "dump", "screen.txt")).decode("utf-8")

        first_page = self.status("announced")
        self.swipe(7)  # the finger up seven rows: seven lines on
        self.settle_page()
        self.assertEqual(7, self.status("lines"))
        shows_lines_down(7)
        # What a screen reader is told: the seven rows that came in, not the whole screen.
        self.browser.wait_for("window.kelwarnPage.announced !== %s" % json.dumps(first_page),
                              what="the announcement")
        rows = self.status("text").split("\n")[:-1]
        announced = self.status("announced").split("\n")
        self.assertLessEqual(len(announced), 7)
        self.assertTrue(set(announced) <= set(rows[-7:]), announced)

        self.swipe(-2)  # back down two
        self.settle_page()
        shows_lines_down(5)
        self.swipe(12, ms_a_step=8, step_px=30)  # a fling: on by pages
        self.settle_page()
        flung = self.status("lines")
        self.assertGreaterEqual(flung, 5 + 12 + 25)
        shows_lines_down(flung)
        self.tap("#keys [data-code=End]")
        self.settle_page()
        shows_lines_down(0, "{End}")
        self.tap("#keys [data-code=ArrowUp]")
        self.tap("#keys [data-code=PageUp]")
        self.settle_page()
        shows_lines_down(0, "{End}{Up}{PgUp}")
        self.tap("#keys [data-code=Escape]")
        self.browser.wait_for("window.kelwarnPage.state === 'ended'", what="the end of newsview")
        self.assertEqual(0, self.status("exitCode"))

    def test_a_phone_on_its_side_shows_the_screen_as_high_as_the_viewport_and_the_keys_beside(self):
        self.browser.emulate(844, 390, phone=True)
        self.open("newsview")
        screen, keys = self.box("#screen"), self.box("#keys")
        self.assertAlmostEqual(390, screen["height"], delta=1)
        self.assertGreaterEqual(keys["x"], screen["x"] + screen["width"] - 1)
        self.assertLessEqual(keys["x"] + keys["width"], 844)

    def test_the_wheel_reads_the_news_and_nothing_else_scrolls_on_a_desktop(self):
        news = {"news1197.klw": read(os.path.join(ROOT, "newsview", "news1197.klw"))}
        refs = {}
        for lines in (6, 3):
            refs[lines] = headless("newsview", "{Down}" * lines + "{idle}{snap here}{Esc}", news)
            self.addCleanup(shutil.rmtree, refs[lines], True)
        for width, height in ((1280, 800), (1024, 600)):
            size = "%d x %d" % (width, height)
            with self.subTest(size=size):
                self.browser.emulate(width, height, phone=False)
                self.open("dravint")
                self.assertFalse(self.status("touch"))
                self.assertTrue(self.browser.evaluate("document.getElementById('keys').offsetParent === null"))
                self.assert_no_scroll_bar("dravint at " + size)
                self.start("newsview")
                self.settle_page()
                self.assert_no_scroll_bar("newsview at " + size)
                screen = self.box("#screen")
                x, y = screen["x"] + screen["width"] / 2, screen["y"] + screen["height"] / 2
                for delta in (100, 100):  # two notches down
                    self.browser.wheel(x, y, delta)
                self.settle_page()
                self.assert_canvas_shows(os.path.join(refs[6], "dump", "here.png"),
                                         os.path.join(refs[6], "dump", "here.bin"))
                self.browser.wheel(x, y, -100)
                self.settle_page()
                self.assert_canvas_shows(os.path.join(refs[3], "dump", "here.png"),
                                         os.path.join(refs[3], "dump", "here.bin"))
                self.assertEqual(0, self.browser.evaluate("window.scrollY"))

    def test_fullscreen_holds_the_screen_and_its_keys_alone(self):
        ref = headless("newsview", "{PgDn}{idle}{snap here}{Esc}",
                       {"news1197.klw": read(os.path.join(ROOT, "newsview", "news1197.klw"))})
        self.addCleanup(shutil.rmtree, ref, True)
        fullscreen = "document.fullscreenElement && document.fullscreenElement.id === 'console'"
        # A desktop: the button in, Alt+Enter out; the screen at 4:3 as high as the display,
        # centred, and the Enter of the chord never the program's.
        self.browser.emulate(1280, 800, phone=False)
        self.start("newsview")
        self.settle_page()
        self.click("#fullscreen")
        self.browser.wait_for(fullscreen, what="fullscreen")
        self.browser.wait_for("Math.abs(document.getElementById('screen').getBoundingClientRect().height - 800) < 1",
                              what="the screen laid out again")
        screen = self.box("#screen")
        self.assertAlmostEqual(800, screen["height"], delta=1)
        self.assertAlmostEqual(800 * 4 / 3, screen["width"], delta=1)
        self.assertAlmostEqual(1280, 2 * screen["x"] + screen["width"], delta=1)
        self.browser.key("AltLeft", "Alt", kind="down", modifiers=1, vk=18)
        sent = self.status("sent")
        self.browser.key("Enter", "Enter", text="\r", modifiers=1, vk=13)
        self.browser.wait_for("!document.fullscreenElement", what="fullscreen left")
        self.assertEqual(sent, self.status("sent"))
        self.browser.key("AltLeft", "Alt", kind="up", vk=18)
        self.settle_page()
        # A phone upright: the screen as wide as the display, the keys under it on the
        # display, and they still work.
        self.browser.emulate(390, 844, phone=True)
        self.open("newsview")
        self.tap("#start")
        self.settle_page()
        self.tap("#fullscreen")
        self.browser.wait_for(fullscreen, what="fullscreen on a phone")
        self.browser.wait_for("document.getElementById('keys').getBoundingClientRect().bottom > 800",
                              what="the keys laid out again")
        screen, keys = self.box("#screen"), self.box("#keys")
        self.assertAlmostEqual(390, screen["width"], delta=1)
        self.assertGreaterEqual(keys["y"], screen["y"] + screen["height"] - 1)
        self.assertLessEqual(keys["y"] + keys["height"], 844 + 1)
        self.tap("#keys [data-code=PageDown]")
        self.settle_page()
        self.assert_canvas_shows(os.path.join(ref, "dump", "here.png"), os.path.join(ref, "dump", "here.bin"))
        self.browser.evaluate("document.exitFullscreen()", await_promise=True)

    def test_the_screens_text_is_copied_as_the_headless_dump_has_it(self):
        ref = headless("newsview", "{PgDn}{idle}{snap here}{Esc}",
                       {"news1197.klw": read(os.path.join(ROOT, "newsview", "news1197.klw"))})
        self.addCleanup(shutil.rmtree, ref, True)
        self.start("newsview")
        self.settle_page()
        self.press("PageDown", "PageDown", 34)
        self.browser.call("Browser.grantPermissions", permissions=["clipboardReadWrite", "clipboardSanitizedWrite"],
                          origin=self.site.url.rstrip("/"))
        self.click("#copy-text")
        screen_txt = read(os.path.join(ref, "dump", "here.txt")).decode("utf-8")
        # The copy goes to the clipboard after the click: read until it has come.
        deadline = time.monotonic() + cdp.HANG
        while True:
            copied = self.browser.evaluate("navigator.clipboard.readText()", await_promise=True)
            if copied == screen_txt or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(screen_txt, copied)
        # Selected on the picture, the same text (a selection ends at the last row's end):
        # the rows lie over the picture's rows.
        self.assertEqual(screen_txt.rstrip("\n"), self.browser.evaluate(
            "(() => { const r = document.createRange(); r.selectNodeContents(document.getElementById('screen-text'));"
            " getSelection().removeAllRanges(); getSelection().addRange(r); return getSelection().toString(); })()"))
        text_box, screen = self.box("#screen-text"), self.box("#screen")
        for side in ("x", "y", "width", "height"):
            self.assertAlmostEqual(screen[side], text_box[side], delta=1, msg=side)


    # ------------------------------------------------------------ what a visitor does next

    def test_the_exit_line_comes_with_the_last_picture_every_time(self):
        ref = headless("newsview", "{PgDn}{Esc}", {"news1197.klw": read(os.path.join(ROOT, "newsview", "news1197.klw"))})
        self.addCleanup(shutil.rmtree, ref, True)
        self.start("newsview")
        for run in range(3):
            with self.subTest(run=run):
                if run:
                    self.click("#again")
                    self.browser.wait_for("window.kelwarnPage.state === 'running'", what="the next run")
                    self.sent = 0
                self.settle()
                self.press("PageDown", "PageDown", 34)
                self.watch_the_end()
                self.browser.key("Escape", "Escape", vk=27)
                self.assert_canvas_shows(os.path.join(ref, "dump", "display.png"),
                                         os.path.join(ref, "dump", "text.bin"), self.canvas_at_the_end())
                self.assertEqual(0, self.status("exitCode"))

    def test_art_with_its_sauce_flags_is_shown_as_it_asks(self):
        # iCE colours and 8-dot cells, square dots: the canvas as the headless host shows
        # the file (no blinking, 640 dots), in a box of its own shape.
        record = bytearray(b"SAUCE00" + b"ice and square".ljust(35) + b" " * 40 + b"19971101" + bytes(38))
        record[94] = record[95] = 1
        record[105] = 0x13
        art = b"\x1b[5;44;33m bright blue background \x1b[0m\r\n\x1b[1;5;41mx\x1b[0m\r\n\x1a" + bytes(record)
        ref = headless("newsview", "{idle}{snap shown}{wait 230}{snap later}{Esc}", {"news1197.klw": art})
        self.addCleanup(shutil.rmtree, ref, True)
        self.assertEqual(read(os.path.join(ref, "dump", "shown.png")), read(os.path.join(ref, "dump", "later.png")))
        own = os.path.join(ref, "flags.ans")
        with open(own, "wb") as f:
            f.write(art)
        self.browser.emulate(1280, 800, phone=False)
        self.open("newsview")
        self.browser.call("DOM.enable")
        root = self.browser.call("DOM.getDocument", depth=0)["root"]["nodeId"]
        picker = self.browser.call("DOM.querySelector", nodeId=root, selector="#news-file")["nodeId"]
        self.browser.call("DOM.setFileInputFiles", files=[own], nodeId=picker)
        self.browser.wait_for("window.kelwarnPage.state === 'running'", what="newsview on the file")
        self.sent = 0
        self.settle()
        self.assertTrue(self.status("squareDots"))
        self.assertEqual("ice and square", self.status("caption"))
        shown = pictures.read_png(self.browser.canvas_png())
        expected = pictures.read_png(read(os.path.join(ref, "dump", "shown.png")))
        self.assertEqual((640, 400), (shown.width, shown.height))
        self.assertEqual(expected.rgb, shown.rgb)  # to the dot: nothing blinks, so no phase differs
        screen = self.box("#screen")
        self.assertAlmostEqual(640 / 400, screen["width"] / screen["height"], delta=0.01)

    def test_a_phone_without_fullscreen_gets_the_pages_own_full_view(self):
        # As Safari on an iPhone: no fullscreen for an element. The control is not dead: it
        # lays the console over the whole viewport, and a control of its own leaves it.
        script = self.browser.call("Page.addScriptToEvaluateOnNewDocument", source=(
            "delete Element.prototype.requestFullscreen; delete Element.prototype.webkitRequestFullscreen;"
            "delete Document.prototype.exitFullscreen;"))["identifier"]
        self.addCleanup(self.browser.call, "Page.removeScriptToEvaluateOnNewDocument", identifier=script)
        ref = headless("newsview", "{PgDn}{idle}{snap here}{Esc}",
                       {"news1197.klw": read(os.path.join(ROOT, "newsview", "news1197.klw"))})
        self.addCleanup(shutil.rmtree, ref, True)
        for width, height in ((390, 844), (844, 390)):
            with self.subTest(size="%d x %d" % (width, height)):
                self.browser.emulate(width, height, phone=True)
                self.open("newsview")
                self.assertEqual("page", self.status("fullView"))
                self.tap("#start")
                self.settle_page()
                self.tap("#fullscreen")
                self.assertTrue(self.status("fullViewOn"))
                self.assertFalse(self.browser.evaluate("!!document.fullscreenElement"))
                console, screen = self.box("#console"), self.box("#screen")
                self.assertEqual((0, 0, width, height),
                                 tuple(round(console[k]) for k in ("x", "y", "width", "height")))
                self.assertAlmostEqual(min(width, height * 4 / 3), screen["width"], delta=1)
                leave = self.box("#leave-full-view")
                self.assertGreaterEqual(leave["height"], 44)
                self.assertLessEqual(leave["x"] + leave["width"], width)
                keys = self.box("#keys [data-code=PageDown]")
                self.assertLessEqual(keys["y"] + keys["height"], height + 1)
                self.assertLessEqual(keys["x"] + keys["width"], width + 1)
                self.tap("#keys [data-code=PageDown]")
                self.settle_page()
                self.assert_canvas_shows(os.path.join(ref, "dump", "here.png"), os.path.join(ref, "dump", "here.bin"))
                self.tap("#leave-full-view")
                self.assertFalse(self.status("fullViewOn"))
                self.assertTrue(self.browser.evaluate("document.getElementById('leave-full-view').hidden"))
                self.assertEqual("relative", self.browser.evaluate(
                    "getComputedStyle(document.getElementById('console')).position"))

    def test_a_phone_on_its_side_has_every_control_in_view_and_a_fingers_size(self):
        self.browser.emulate(844, 390, phone=True)
        self.open("newsview")
        self.tap("#start")
        self.settle_page()
        self.tap("#keys [data-code=Escape]")
        self.browser.wait_for("window.kelwarnPage.state === 'ended'", what="the end of newsview")
        screen = self.box("#screen")
        self.assertAlmostEqual(390, screen["height"], delta=1)
        controls = self.browser.evaluate("""[...document.querySelectorAll('#controls button, #controls label, #controls a')]
            .filter((e) => e.offsetParent !== null).map((e) => {
              const r = e.getBoundingClientRect();
              return { id: e.id || e.textContent.trim(), x: r.x, y: r.y, width: r.width, height: r.height };
            })""")
        self.assertIn("fullscreen", [c["id"] for c in controls])
        self.assertIn("again", [c["id"] for c in controls])
        for c in controls:
            with self.subTest(control=c["id"]):
                self.assertGreaterEqual(c["height"], 44)
                self.assertGreaterEqual(c["y"], 0)
                self.assertLessEqual(c["y"] + c["height"], 390)
                self.assertLessEqual(c["x"] + c["width"], 844)
                self.assertGreaterEqual(c["x"], screen["x"] + screen["width"] - 1)  # beside the screen

    def test_sharp_pixels_keep_the_size_and_magnify_by_whole_factors(self):
        self.browser.emulate(1280, 800, phone=False)
        self.start("newsview")
        self.settle_page()
        smooth = self.box("#screen")
        self.click("#sharp")
        self.assertTrue(self.browser.evaluate("document.getElementById('sharp').checked"))
        sharp = self.box("#sharp-screen")
        for side in ("x", "y", "width", "height"):
            self.assertAlmostEqual(smooth[side], sharp[side], delta=0.5, msg=side)
        # Each dot of the screen a whole block of the sharp canvas, as large as the box needs.
        factor, wrong = self.browser.evaluate("""(() => {
          const screen = document.getElementById('screen'), sharp = document.getElementById('sharp-screen');
          const k = sharp.width / screen.width;
          const a = screen.getContext('2d').getImageData(0, 0, screen.width, screen.height).data;
          const b = sharp.getContext('2d').getImageData(0, 0, sharp.width, sharp.height).data;
          let wrong = 0;
          for (let y = 0; y < sharp.height; y++)
            for (let x = 0; x < sharp.width; x++) {
              const i = (y * sharp.width + x) * 4, j = (Math.floor(y / k) * screen.width + Math.floor(x / k)) * 4;
              if (b[i] !== a[j] || b[i + 1] !== a[j + 1] || b[i + 2] !== a[j + 2]) wrong++;
            }
          return [k, wrong];
        })()""")
        self.assertEqual(2, factor)  # a box of some 683 device pixels: two scan lines a line
        self.assertEqual(0, wrong)
        self.click("#sharp")

    def test_a_second_visit_without_the_network_comes_up_ready(self):
        folder = tempfile.mkdtemp(prefix="kelwarn-web-site-")
        self.addCleanup(shutil.rmtree, folder, True)
        site_copy = os.path.join(folder, "site")
        shutil.copytree(SITE, site_copy)
        site = cdp.Site(site_copy)
        self.other_sites.append(site)
        self.browser.navigate(site.url + "?program=newsview")
        self.browser.wait_for("window.kelwarnPage && window.kelwarnPage.offline === 'kept'"
                              " && !!navigator.serviceWorker.controller", what="the site kept")
        version = self.browser.evaluate("caches.keys()", await_promise=True)
        self.assertEqual(1, len(version))
        # The site changes (a new build): the next visits renew the copy, and the old goes.
        with open(os.path.join(site_copy, "page.css"), "a") as f:
            f.write("/* a new build */\n")
        with open(os.path.join(site_copy, "service-worker.js")) as f:
            worker = f.read()
        files = json.loads(worker.split("const siteFiles = ", 1)[1].split(";", 1)[0])
        subprocess.run(["cmake", "-DSITE_DIR=" + site_copy,
                        "-DTEMPLATE=" + os.path.join(ROOT, "hosts", "web", "page", "service_worker.js"),
                        "-DOUTPUT=" + os.path.join(site_copy, "service-worker.js"),
                        "-DFILES=" + ";".join(f for f in files if f != "./"), "-DHASHED=page.css",
                        "-P", os.path.join(ROOT, "hosts", "web", "site_version.cmake")],
                       check=True, stdout=subprocess.DEVNULL)
        self.browser.navigate(site.url + "?program=newsview")
        self.browser.wait_for("caches.keys().then((k) => window.keptNow = k) && window.keptNow"
                              " && window.keptNow.length === 1 && window.keptNow[0] !== %s" % json.dumps(version[0]),
                              what="the new copy in place of the old")
        # Offline: the server gone, the browser's own cache off.
        site.close()
        self.browser.call("Network.setCacheDisabled", cacheDisabled=True)
        self.addCleanup(self.browser.call, "Network.setCacheDisabled", cacheDisabled=False)
        self.browser.navigate(site.url + "?program=newsview")
        self.browser.wait_for("window.kelwarnPage && window.kelwarnPage.state === 'ready'", what="the page offline")
        self.assertIn("a new build", self.browser.evaluate(
            "[...document.styleSheets].map((s) => [...s.cssRules].length).join() && "
            "fetch('page.css').then((r) => r.text())", await_promise=True))
        self.click("#start")
        self.browser.wait_for("window.kelwarnPage.pictures > 0", what="newsview offline")


def missing():
    if cdp is None:
        return "no python3-websocket for this python (%s; scripts/setup.sh test installs it)" % sys.executable
    if not cdp.find_chromium():
        return "no chromium (scripts/setup.sh test installs it)"
    if not os.path.exists(os.path.join(SITE, "index.html")):
        return "no web page in %s (scripts/build_web.sh builds it)" % SITE
    for program in ("dravint", "newsview"):
        if not os.access(os.path.join(BUILD, program), os.X_OK):
            return "no %s in %s (scripts/build.sh builds it)" % (program, BUILD)
    return None


if __name__ == "__main__":
    if len(sys.argv) > 1:
        SITE = os.path.abspath(sys.argv.pop(1))
    if len(sys.argv) > 1:
        BUILD = os.path.abspath(sys.argv.pop(1))
    why = missing()
    if why:
        print("skipped: " + why)
        sys.exit(77)
    unittest.main(verbosity=2)
