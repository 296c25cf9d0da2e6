"""Recordings (PC_RECORD) played in headless Chromium, as a browser or a page that shares
them plays them: the .mp4 and the .webm of a headless run load, tell their length and
show at 4:3 before they are read further, and decode frame after frame.

    /usr/bin/python3 tests/web/test_recording_playback.py [BUILD]

BUILD is the native build (build). Exits 77 (skipped) without chromium, python3-websocket
or a build with the recorder.
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
try:
    import cdp  # noqa: E402
except ImportError:  # no python3-websocket: said below
    cdp = None

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.path.join(ROOT, "build")


def record(folder, name):
    """Two seconds of the intro, headless, recorded to folder/name."""
    env = {k: v for k, v in os.environ.items() if not k.startswith("PC_")}
    env.update(PC_HOST="headless", PC_TIME_LIMIT="2", PC_RECORD=os.path.join(folder, name))
    run = subprocess.run([os.path.join(BUILD, "dravint")], cwd=folder, env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, timeout=120)
    if run.returncode != 124:  # the time limit
        raise AssertionError("recording %s: exit %d: %s" % (name, run.returncode, run.stderr.decode()))


class RecordingPlayback(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.mkdtemp(prefix="kelwarn-playback-")
        for name in ("run.mp4", "run.webm"):
            record(cls.folder, name)
        with open(os.path.join(cls.folder, "index.html"), "w") as f:
            # Only what the player reads first: the length is known from the start.
            f.write('<!doctype html><video id="v" muted preload="metadata"></video>\n')
        cls.site = cdp.Site(cls.folder)
        cls.browser = cdp.Browser(cdp.find_chromium())
        cls.browser.navigate(cls.site.url + "index.html")
        cls.browser.wait_for("document.readyState == 'complete'")

    @classmethod
    def tearDownClass(cls):
        cls.browser.close()
        cls.site.close()
        shutil.rmtree(cls.folder, ignore_errors=True)

    def play(self, name):
        b = self.browser
        b.evaluate("v = document.getElementById('v'); v.src = '%s'; v.load(); 0" % name)
        state = b.wait_for("v.error ? {error: v.error.code + ' ' + v.error.message} : v.readyState >= 1 ? "
                           "{width: v.videoWidth, height: v.videoHeight, seconds: v.duration} : null",
                           what=name + "'s metadata loaded")
        self.assertNotIn("error", state)
        self.assertEqual(state["width"] * 3, state["height"] * 4)
        # Its whole length (2 s and the frame of the end): the seek bar does not move.
        self.assertAlmostEqual(state["seconds"], 2, delta=0.05)
        # Played to its end.
        b.evaluate("v.play(); 0")
        end = b.wait_for("v.error ? {error: v.error.message} : v.ended ? {seconds: v.currentTime, "
                         "frames: v.getVideoPlaybackQuality().totalVideoFrames} : null",
                         what=name + " played to its end")
        self.assertNotIn("error", end)
        self.assertAlmostEqual(end["seconds"], 2, delta=0.1)
        self.assertGreaterEqual(end["frames"], 30)

    def test_mp4_plays(self):
        self.play("run.mp4")

    def test_webm_plays(self):
        self.play("run.webm")


def main():
    global BUILD
    if len(sys.argv) > 1:
        BUILD = os.path.abspath(sys.argv.pop(1))
    if cdp is None:
        print("skipped: python3-websocket is not installed")
        return 77
    if cdp.find_chromium() is None:
        print("skipped: chromium is not installed")
        return 77
    if not os.path.exists(os.path.join(BUILD, "kelwarn-record.so")):
        print("skipped: %s has no recorder (kelwarn-record.so)" % BUILD)
        return 77
    result = unittest.main(exit=False, verbosity=2).result
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    sys.exit(main())
