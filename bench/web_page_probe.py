"""One measurement of the web page in headless Chromium, for build/bench_web_page.

    web_page_probe.py first-frame SITE   prints: ready_ms start_ms first_intro_frame_ms
    web_page_probe.py intro-cpu SITE     prints: cpu_share renderer_share pictures_per_second

first-frame: a fresh browser (nothing cached) navigates to the page and clicks its start
as soon as the page is ready; the times are the page's own, from the navigation's start.
intro-cpu: ten seconds of the intro; the CPU time (user + system) of every process of the
browser, and of its page's renderer alone, as a share of one core.
"""
import os
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.dirname(os.path.abspath(__file__))), "tests", "web"))
import cdp  # noqa: E402

TICKS = os.sysconf("SC_CLK_TCK")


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


def start(browser, site):
    browser.navigate(site.url + "?program=dravint")
    browser.wait_for("window.kelwarnPage && window.kelwarnPage.state === 'ready'", timeout=30)
    box = browser.evaluate("(() => { const r = document.querySelector('#start').getBoundingClientRect();"
                           " return [r.x + r.width / 2, r.y + r.height / 2]; })()")
    for kind in ("mousePressed", "mouseReleased"):
        browser.call("Input.dispatchMouseEvent", type=kind, x=box[0], y=box[1], button="left", clickCount=1)
    browser.wait_for("window.kelwarnPage.firstIntroFrameMs !== null", timeout=30)


def main():
    what, folder = sys.argv[1], sys.argv[2]
    site = cdp.Site(folder)
    browser = cdp.Browser(cdp.find_chromium())
    try:
        start(browser, site)
        if what == "first-frame":
            print(*browser.evaluate("[kelwarnPage.readyMs, kelwarnPage.startMs, kelwarnPage.firstIntroFrameMs]"))
            return
        time.sleep(1)
        tree = process_tree(browser.process.pid)
        before = {pid: cpu_seconds(pid) for pid in tree}
        pictures_before, ms_before = browser.evaluate("[kelwarnPage.pictures, performance.now()]")
        wall_before = time.monotonic()
        time.sleep(10)
        tree |= process_tree(browser.process.pid)
        after = {pid: cpu_seconds(pid) for pid in tree}
        wall = time.monotonic() - wall_before
        pictures_after, ms_after = browser.evaluate("[kelwarnPage.pictures, performance.now()]")
        used = {pid: after[pid] - before.get(pid, 0.0) for pid in tree}
        renderer = sum(t for pid, t in used.items() if is_renderer(pid))
        rate = (pictures_after - pictures_before) * 1000.0 / (ms_after - ms_before)
        print(sum(used.values()) / wall, renderer / wall, rate)
    finally:
        browser.close()
        site.close()


if __name__ == "__main__":
    main()
