"""One measurement of a page in headless Chromium, for build/bench_web_page.

    web_page_probe.py first-frame page SITE              the pack's page (build-web/site)
    web_page_probe.py first-frame js-dos JS_DOS INTRO    js-dos (its dist folder) on intro.com
        prints: ready_ms start_ms first_intro_frame_ms bytes
    web_page_probe.py intro-cpu page SITE
    web_page_probe.py intro-cpu js-dos JS_DOS INTRO
        prints: cpu_share renderer_share pictures_per_second bytes

Both pages are served the same way, from a static server on the loopback address that
counts the bytes it sends (headers and bodies, nothing compressed), to a fresh browser
with nothing cached. first-frame: the navigation, the pack's start clicked as soon as the
page is ready (js-dos starts by itself), and the intro's first picture; the times are the
page's own, from the navigation's start, and the bytes those sent until two seconds
after that picture. intro-cpu: ten seconds of the intro from a second after its first
picture; the CPU time (user + system) of every process of the browser, and of its page's
renderer alone, as a share of one core, and the bytes of the whole run.
"""
import os
import shutil
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "web"))
import cdp  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")
HERE = os.path.dirname(os.path.abspath(__file__))


class CountingSite(cdp.Site):
    """cdp.Site whose server counts every byte it writes."""

    def __init__(self, folder):
        self.bytes = 0
        lock = threading.Lock()
        site = self

        class Counting(cdp.QuietHandler):
            def setup(self):
                super().setup()
                write = self.wfile.write

                def counted(data):
                    with lock:
                        site.bytes += len(data)
                    return write(data)
                self.wfile.write = counted

        super().__init__(folder, Counting)


def process_tree(root):
    parents = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            try:
                with open("/proc/%s/stat" % entry) as f:
                    fields = f.read().rsplit(")", 1)[1].split()
                parents[int(entry)] = int(fields[1])
            except OSError:
                pass
    tree, grew = {root}, True
    while grew:
        grew = False
        for pid, parent in parents.items():
            if parent in tree and pid not in tree:
                tree.add(pid)
                grew = True
    return tree


def cpu_seconds(pid):
    try:
        with open("/proc/%d/stat" % pid) as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return (int(fields[11]) + int(fields[12])) / TICKS
    except OSError:
        return 0.0


def is_renderer(pid):
    try:
        with open("/proc/%d/cmdline" % pid, "rb") as f:
            return b"--type=renderer" in f.read()
    except OSError:
        return False


class PackPage:
    """build-web/site: dravint, started with a click once the page is ready."""
    status = "kelwarnPage"

    def __init__(self, site_folder):
        self.folder = site_folder

    def start(self, browser, site):
        browser.navigate(site.url + "?program=dravint")
        browser.wait_for("window.kelwarnPage && window.kelwarnPage.state === 'ready'", timeout=30)
        box = browser.evaluate("(() => { const r = document.querySelector('#start').getBoundingClientRect();"
                               " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
        for kind in ("mousePressed", "mouseReleased"):
            browser.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)
        browser.wait_for("window.kelwarnPage.firstIntroFrameMs !== null", timeout=30)

    def times(self, browser):
        return browser.evaluate("[kelwarnPage.readyMs, kelwarnPage.startMs, kelwarnPage.firstIntroFrameMs]")

    def pictures(self, browser):
        return browser.evaluate("kelwarnPage.pictures")

    def close(self):
        pass


class JsDosPage:
    """bench/js_dos_page.html with js-dos's dist folder and intro.com beside it."""
    status = "jsDosProbe"

    def __init__(self, js_dos, intro):
        self.folder = tempfile.mkdtemp(prefix="kelwarn-js-dos-")
        shutil.copy(os.path.join(HERE, "js_dos_page.html"), os.path.join(self.folder, "index.html"))
        shutil.copy(intro, os.path.join(self.folder, "intro.com"))
        os.symlink(os.path.abspath(js_dos), os.path.join(self.folder, "js-dos"))

    def start(self, browser, site):
        browser.navigate(site.url)
        browser.wait_for("window.jsDosProbe && (jsDosProbe.firstIntroFrameMs !== null || jsDosProbe.error)",
                         timeout=60, what="js-dos's first intro frame")
        error = browser.evaluate("jsDosProbe.error")
        if error:
            raise RuntimeError(error)

    def times(self, browser):
        # It starts by itself: ready and started at the navigation.
        return [0, 0, browser.evaluate("jsDosProbe.firstIntroFrameMs")]

    def pictures(self, browser):
        return browser.evaluate("jsDosProbe.frames")

    def close(self):
        shutil.rmtree(self.folder, ignore_errors=True)


def main():
    what, kind = sys.argv[1], sys.argv[2]
    page = PackPage(sys.argv[3]) if kind == "page" else JsDosPage(sys.argv[3], sys.argv[4])
    site = CountingSite(page.folder)
    browser = cdp.Browser(cdp.find_chromium())
    try:
        page.start(browser, site)
        if what == "first-frame":
            times = page.times(browser)
            time.sleep(2)
            print(*times, site.bytes)
            return
        time.sleep(1)
        tree = process_tree(browser.process.pid)
        before = {pid: cpu_seconds(pid) for pid in tree}
        pictures_before, ms_before = page.pictures(browser), browser.evaluate("performance.now()")
        wall_before = time.monotonic()
        time.sleep(10)
        tree |= process_tree(browser.process.pid)
        after = {pid: cpu_seconds(pid) for pid in tree}
        wall = time.monotonic() - wall_before
        pictures_after, ms_after = page.pictures(browser), browser.evaluate("performance.now()")
        used = {pid: after[pid] - before.get(pid, 0.0) for pid in tree}
        renderer = sum(t for pid, t in used.items() if is_renderer(pid))
        rate = (pictures_after - pictures_before) * 1000.0 / (ms_after - ms_before)
        print(sum(used.values()) / wall, renderer / wall, rate, site.bytes)
    finally:
        browser.close()
        site.close()
        page.close()


if __name__ == "__main__":
    main()
