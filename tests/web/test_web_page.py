"""Both programs in the web page, in headless Chromium, as a visitor with a keyboard uses
them: what the canvas shows is compared with the headless host's pictures of the same
moments, the application file the page offers with the one the headless run writes.

    /usr/bin/python3 tests/web/test_web_page.py [SITE [BUILD]]

SITE is the built page (build-web/site), BUILD the native build whose headless programs
give the references (build). Exits 77 (skipped) without chromium, the site or the programs.
"""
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

    def tearDown(self):
        # The page asks for nothing but its own files.
        self.browser.evaluate("1")
        asked = [e["params"]["request"]["url"] for e in self.browser.events[self.first_event:]
                 if e["method"] == "Network.requestWillBeSent"]
        self.assertTrue(asked)
        self.assertEqual([], [url for url in asked if not url.startswith((self.site.url, "data:", "blob:"))])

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

    def assert_canvas_shows(self, png_path, bin_path):
        expected = pictures.read_png(read(png_path))
        shown = pictures.read_png(self.browser.canvas_png())
        self.assertEqual([], pictures.differing_cells(expected, shown, read(bin_path)),
                         "cells where the canvas differs from %s" % os.path.basename(png_path))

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
        self.browser.key("Enter", "Enter", text="\r", vk=13)
        self.browser.wait_for("window.kelwarnPage.state === 'ended'", timeout=60, what="the end of dravint")
        self.assertEqual("exit code 0", self.browser.evaluate("document.getElementById('exit-code').textContent"))
        self.assert_canvas_shows(os.path.join(ref, "dump", "display.png"), os.path.join(ref, "dump", "text.bin"))

        self.assertEqual("NEO.app", self.browser.evaluate("document.getElementById('app-file').download"))
        self.click("#app-file")
        downloaded = os.path.join(self.downloads, "NEO.app")
        deadline = time.monotonic() + 20
        while not os.path.exists(downloaded) and time.monotonic() < deadline:
            time.sleep(0.05)
        self.assertEqual(read(os.path.join(ref, "NEO.app")), read(downloaded))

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

    def test_the_intro_runs_at_seventy_frames_a_second(self):
        self.start("dravint")
        self.browser.wait_for("window.kelwarnPage.pictures >= 35", what="the intro under way")
        sample = "[window.kelwarnPage.pictures, performance.now()]"
        pictures_before, ms_before = self.browser.evaluate(sample)
        # Five seconds' worth of pictures, however long they take to come.
        pictures_after, ms_after = self.browser.wait_for(
            "window.kelwarnPage.pictures >= %d && [window.kelwarnPage.pictures, performance.now()]"
            % (pictures_before + 350), timeout=60, what="350 more pictures")
        rate = (pictures_after - pictures_before) * 1000.0 / (ms_after - ms_before)
        self.assertGreaterEqual(rate, 69.0)
        self.assertLessEqual(rate, 71.0)

    def test_a_key_beyond_the_full_queue_rings_the_bell(self):
        # The intro reads no keys: fifteen fill the BIOS queue, the sixteenth is refused with a beep.
        self.start("dravint")
        self.browser.wait_for("window.kelwarnPage.firstIntroFrameMs !== null", what="the intro")
        for c in "abcdefghijklmno":
            self.browser.key(US_KEYS[c][0], c, text=c, vk=ord(c.upper()))
        self.browser.wait_for("window.kelwarnPage.keys >= 30", what="the keys")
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
          const watch = setInterval(() => {
            if (page.state !== 'ended') return;
            window.framesToBreak = page.frames - from;
            clearInterval(watch);
          }, 1);
        })()""")
        frames = self.browser.wait_for("window.framesToBreak !== null && window.framesToBreak + 1",
                                       what="the break behind the flood") - 1
        self.assertEqual(255, self.status("exitCode"))
        self.assertLessEqual(frames, 5)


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
