"""What the browser tests share: headless Chromium driven through Debian's chromedriver, waits on
the page, marrick-sim started and stopped around a run, and the end every run has (browser quit,
host stopped, a failure told with what the host said as it ended)."""

import os
import re
import select
import shutil
import signal
import subprocess
import tempfile
import time

SKIP = 77
CHROMIUM = "/usr/bin/chromium"
CHROMEDRIVER = "/usr/bin/chromedriver"
# How long one wait may take: a loaded machine may start a browser slowly; the test goes on the
# moment what it waits for is there.
PATIENCE = 90.0
# A phone's screen in CSS pixels.
PHONE = (390, 844)

try:
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.common.exceptions import TimeoutException
except ImportError:
    webdriver = None


class Failed(Exception):
    pass


def browser_missing():
    """Why this machine cannot run a browser test; None when it can."""
    if webdriver is None or not os.access(CHROMIUM, os.X_OK) or not os.access(CHROMEDRIVER, os.X_OK):
        return "Chromium, chromedriver or Selenium is missing (scripts/install-deps)"
    return None


def open_browser(profile, tls, size=(820, 640), phone=False, extra=()):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    # As root (CI) Chromium runs only without its sandbox; there is no display.
    for arg in ("--headless=new", "--disable-dev-shm-usage", "--disable-gpu", "--no-first-run",
                "--disable-background-networking", "--window-size=%d,%d" % size,
                "--user-data-dir=" + profile) + tuple(extra):
        options.add_argument(arg)
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    if phone:
        # A phone's screen as Chromium's device emulation gives it: touch, the page's viewport.
        options.add_experimental_option("mobileEmulation", {
            "deviceMetrics": {"width": PHONE[0], "height": PHONE[1], "pixelRatio": 3.0, "touch": True},
            "userAgent": "Mozilla/5.0 (Linux; Android 14; Pixel 8) AppleWebKit/537.36 (KHTML, like Gecko) "
                         "Chrome/120.0 Mobile Safari/537.36"})
    if tls:
        options.add_argument("--ignore-certificate-errors")  # the test's own, self-signed
    # The driver is Debian's: nothing is looked up or fetched.
    return webdriver.Chrome(service=Service(executable_path=CHROMEDRIVER), options=options)


def until_page(driver, script, failure):
    """Waits until the page's `script` (a JavaScript expression) is true; Failed(failure) when it
    has not come within PATIENCE."""
    try:
        WebDriverWait(driver, PATIENCE, poll_frequency=0.05).until(lambda d: d.execute_script("return " + script))
    except TimeoutException:
        raise Failed(failure)


def start_host(command, listeners):
    """marrick-sim run as `command`; `listeners` names a pattern for each line it says on standard
    output when a listener is up, the port its first group. The ports by name once every line is
    whole."""
    host = subprocess.Popen(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    ports, said = {}, b""
    deadline = time.monotonic() + PATIENCE
    while len(ports) < len(listeners):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([host.stdout], [], [], left)[0]:
            host.kill()
            raise Failed("the host did not say where it listens: %r" % said)
        got = os.read(host.stdout.fileno(), 4096)
        if not got:
            raise Failed("the host ended: %r %r" % (said, host.stderr.read()))
        said += got
        for name, pattern in listeners.items():
            found = re.search(pattern, said)
            if found and b"\n" in said[found.end():]:
                ports[name] = int(found.group(1))
    return host, ports


def stop_host(host):
    host.send_signal(signal.SIGTERM)
    try:
        _, err = host.communicate(timeout=PATIENCE)
    except subprocess.TimeoutExpired:
        host.kill()
        _, err = host.communicate()
    return host.returncode, err.decode(errors="replace")


class Run:
    """One run of a host and the browsers put in `driver`: on leaving, whatever happened, the
    browser is quit and the host stopped (its exit code and standard error kept), and a failure is
    told with the host's last words."""

    def __init__(self, host):
        self.host = host
        self.driver = None
        self.code, self.err = None, ""

    def __enter__(self):
        return self

    def __exit__(self, kind, value, traceback):
        if self.driver is not None:
            self.driver.quit()
            self.driver = None
        self.code, self.err = stop_host(self.host)
        if kind is not None and issubclass(kind, Failed):
            raise Failed("%s\nthe host ended with %d:\n%s" % (value, self.code, self.err[-4000:])) from None
        return False


def activity_log(bbs):
    with open(os.path.join(bbs, "activity.log"), encoding="latin-1") as f:
        return f.read()


def run_in_scratch(prefix, run):
    """`run(scratch)` in a directory of its own, removed after; the exit code and verdict a ctest
    run reads."""
    scratch = tempfile.mkdtemp(prefix=prefix)
    try:
        run(scratch)
    except Failed as failure:
        print("FAILED: %s" % failure)
        return 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)
    print("passed")
    return 0
