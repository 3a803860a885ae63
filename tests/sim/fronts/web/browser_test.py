#!/usr/bin/python3
"""A whole call in a real browser: headless Chromium opens the host's page on 127.0.0.1, registers
with NEW, redeems a code, reads the information in a window made smaller, leaves; then the
host's files show what the call did. The page's
terminal is read through the page's own read-only hook (window.marrickTerminal). At the menu the
page's picture is saved (docs/web-terminal.png is a copy: scripts/web-screenshot refreshes it).

Usage: browser_test.py --sim MARRICK_SIM --door PAYWICK [--screenshot FILE] [--tls | --rebinding]
       browser_test.py --sim MARRICK_SIM --door PAYWICK --layout PICTURE_DIR
With --tls the host has a self-signed certificate (made here by openssl) and the page comes over
HTTPS, the call over WSS. With --layout the page is looked at in a window of 1280 x 800, one of
1920 x 1080 and on a phone's screen (390 x 844, touch): the 80 columns inside the window, the
scrollbar clear of the text, nothing to scroll sideways; a paste far longer than any key leaves
the call up; on the phone a tap brings up the keyboard and a pasted code is redeemed. The
pictures go to PICTURE_DIR (scripts/web-screenshot copies them into docs/).
With --rebinding the browser is told that another site's name is 127.0.0.1 (as DNS rebinding
makes it believe) and opens that name: it must get no page and no call.
Exit 0 passed, 1 failed, 77 skipped (no Chromium, chromedriver or Selenium on this machine).
"""

import argparse
import os
import subprocess
import sys
import time

from browser_support import (PATIENCE, PHONE, SKIP, Failed, Run, activity_log, browser_missing,
                             open_browser, run_in_scratch, start_host, until_page, webdriver)

# The windows the page is looked at in: two desktop screens and a phone's (browser_support), in CSS
# pixels.
DESKTOPS = ((1280, 800), (1920, 1080))
# The page's largest font (terminal.js): on a screen wider than 80 columns of it the terminal is
# centred.
COMFORTABLE_FONT = 20

if webdriver is not None:
    from selenium.webdriver.common.action_chains import ActionChains
    from selenium.webdriver.common.keys import Keys
    from selenium.webdriver.support.ui import WebDriverWait
    from selenium.common.exceptions import TimeoutException


def start_web_host(sim, door, bbs, certificate):
    """marrick-sim --web on any free port of 127.0.0.1; the port from its first line."""
    tls = ["--web-cert", certificate[0], "--web-key", certificate[1]] if certificate else []
    # "marrick-sim: Marrick BBS web terminal on http://127.0.0.1:PORT with N nodes"
    marker = rb"https://127\.0\.0\.1:(\d+) " if certificate else rb"http://127\.0\.0\.1:(\d+) "
    host, ports = start_host([sim, "--web", "127.0.0.1:0"] + tls + ["--dir", bbs, "--strict", "--per-address", "0",
                                                                   "--", door], {"web": marker})
    return host, ports["web"]


def terminal_text(driver):
    return driver.execute_script("return window.marrickTerminal ? window.marrickTerminal.text() : ''") or ""


class Screen:
    """What the page's terminal shows, waited on as a caller reads it."""

    def __init__(self, driver):
        self.driver = driver
        self.seen = 0  # the text up to here was what an earlier wait found

    def wait_for(self, text):
        """What came since the last wait, up to and including `text`."""
        found = {}

        def shows(driver):
            found["shown"] = terminal_text(driver)
            found["at"] = found["shown"].find(text, self.seen)
            return found["at"] >= 0
        try:
            WebDriverWait(self.driver, PATIENCE, poll_frequency=0.05).until(shows)
        except TimeoutException:
            raise Failed("waited for %r; the terminal shows:\n%s\nthe browser's log: %s" %
                         (text, found.get("shown", ""), self.driver.get_log("browser")))
        since = found["shown"][self.seen:found["at"] + len(text)]
        self.seen = found["at"] + len(text)
        return since

    def type(self, keys):
        ActionChains(self.driver).send_keys(keys).perform()

    def answer(self, prompt, keys):
        self.wait_for(prompt)
        self.type(keys + Keys.ENTER)


def run_rebinding(args, bbs, scratch):
    """Another site's name, resolved to the host's address: the host answers 421, the page never
    loads, and no call is made."""
    host, port = start_web_host(args.sim, args.door, bbs, None)
    with Run(host) as this_run:
        driver = this_run.driver = open_browser(os.path.join(scratch, "profile"), False,
                                           extra=["--host-resolver-rules=MAP attacker.test 127.0.0.1"])
        driver.get("http://attacker.test:%d/" % port)
        if driver.execute_script("return typeof window.marrickTerminal") != "undefined":
            raise Failed("the page was served to another site's name")
        if "421" not in driver.page_source:
            raise Failed("the host did not answer 421:\n" + driver.page_source[:500])
    log = activity_log(bbs)
    if "for the host 'attacker.test:%d' refused (421)" % port not in log or "web: connect from" in log:
        raise Failed("the activity log should tell the refusal and no call:\n" + log)


def make_bbs(args, scratch):
    """A new BBS as a sysop makes one, with one code to redeem."""
    bbs = os.path.join(scratch, "bbs")
    made = subprocess.run([args.sim, "init", bbs, "--system", "Marrick Demo", "--manager", "Sysop"],
                          input=b"sysoppass1\n", capture_output=True, timeout=PATIENCE)
    if made.returncode != 0:
        raise Failed("init: %s" % made.stderr.decode(errors="replace"))
    with open(os.path.join(bbs, "tollex.dat"), "wb") as f:
        f.write(b"1\r\nABC-12-345\r\n")
    return bbs


def run(args, scratch):
    bbs = make_bbs(args, scratch)
    with open(os.path.join(bbs, "tollex.txt"), "wb") as f:
        f.write(b"".join(b"line %d\r\n" % i for i in range(1, 121)))

    if args.rebinding:
        run_rebinding(args, bbs, scratch)
        return

    certificate = None
    if args.tls:
        certificate = (os.path.join(scratch, "cert.pem"), os.path.join(scratch, "key.pem"))
        made = subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1",
                               "-nodes", "-days", "2", "-subj", "/CN=127.0.0.1", "-out", certificate[0],
                               "-keyout", certificate[1]], capture_output=True, timeout=PATIENCE)
        if made.returncode != 0:
            raise Failed("openssl: %s" % made.stderr.decode(errors="replace"))

    host, port = start_web_host(args.sim, args.door, bbs, certificate)
    started = time.monotonic()
    with Run(host) as this_run:
        driver = this_run.driver = open_browser(os.path.join(scratch, "profile"), args.tls)
        driver.get("%s://127.0.0.1:%d/" % ("https" if args.tls else "http", port))
        screen = Screen(driver)
        screen.answer("User name:", "NEW")
        screen.answer("Choose a user name:", "Ann Web")
        screen.answer("Choose a password:", "webpass1")
        screen.answer("Password again:", "webpass1")
        screen.answer("Enter Option:", "R")
        screen.answer("Enter your code or 'quit':", "ABC-12-345")
        screen.wait_for("Updated your account:")
        shown = screen.wait_for("Enter Option:")
        if driver.title != "Marrick Demo":
            raise Failed("the page's title is %r, not the system name" % driver.title)
        # Every file the page asked for was there (its icon too).
        missing = [e["message"] for e in driver.get_log("browser") if "404" in e.get("message", "")]
        if missing:
            raise Failed("the page asked for what the host does not have: %s" % missing)
        if "webpass1" in shown:
            raise Failed("the password was shown:\n" + shown)
        if args.screenshot:
            os.makedirs(os.path.dirname(os.path.abspath(args.screenshot)), exist_ok=True)
            if not driver.save_screenshot(args.screenshot):
                raise Failed("no screenshot was saved")
        # A smaller window during the call: the page fits fewer rows and tells the host, and the
        # information's next page is that high (four heading lines, then the text).
        rows_before = driver.execute_script("return window.marrickTerminal.rows()")
        driver.set_window_size(820, 400)
        until_page(driver, "window.marrickTerminal.rows() !== %d" % rows_before,
                   "the terminal kept its %d rows in a smaller window" % rows_before)
        rows = driver.execute_script("return window.marrickTerminal.rows()")
        screen.type("I" + Keys.ENTER)
        page = screen.wait_for("'quit' to stop>")
        last = rows - 4
        if "line %d\n" % last not in page or "line %d\n" % (last + 1) in page:
            raise Failed("a page of %d rows should end at line %d:\n%s" % (rows, last, page))
        screen.type("quit" + Keys.ENTER)
        screen.wait_for("Enter Option:")
        screen.type("X" + Keys.ENTER)
        screen.wait_for("Goodbye from Marrick BBS.")
        # The page says the call has ended and offers another.
        until_page(driver, "document.body.dataset.call === 'ended'", "the page never said the connection closed")
    code, err = this_run.code, this_run.err
    print("the call took %.1f s in the browser" % (time.monotonic() - started))
    if args.screenshot:
        print("the screenshot has %d bytes" % os.path.getsize(args.screenshot))

    if code != 130:
        raise Failed("the host ended with %d:\n%s" % (code, err))
    with open(os.path.join(bbs, "tollex.dup"), "rb") as f:
        dup = f.read()
    if dup != b"ABC-12-345\r\n":
        raise Failed("tollex.dup: %r" % dup)
    shown = subprocess.run([args.sim, "user", "show", "Ann Web", "--dir", bbs], capture_output=True,
                           timeout=PATIENCE).stdout.decode(errors="replace")
    if "credits=10000\n" not in shown:
        raise Failed("the account was not credited:\n" + shown)
    log = activity_log(bbs)
    for line in ("web: connect from 127.0.0.1:", "web: new account Ann Web", "web: login Ann Web\n",
                 "web: connection closed\n"):
        if line not in log:
            raise Failed("the activity log lacks %r:\n%s" % (line, log))
    if "webpass1" in log:
        raise Failed("the password is in the activity log")


def geometry(driver):
    return driver.execute_script("return window.marrickTerminal.geometry()")


def check_layout(driver, where, centred):
    """The 80 columns inside the window, the scrollbar clear of the text, nothing to scroll
    sideways, the page at its own scale; on a wide screen the terminal in the middle."""
    g = geometry(driver)
    text, window, bar = g["text"], g["window"], g["scrollbar"]
    slack = 0.5  # CSS pixels: a rectangle's edge may fall between device pixels
    problems = []
    if g["cols"] != 80:
        problems.append("%d columns" % g["cols"])
    if text["left"] < -slack or text["right"] > window["width"] + slack:
        problems.append("the text runs %.1f to %.1f in a window %d wide" % (text["left"], text["right"], window["width"]))
    if text["bottom"] > window["height"] + slack:
        problems.append("the text's last row ends at %.1f in a window %d high" % (text["bottom"], window["height"]))
    if bar is None:
        problems.append("no scrollbar was found")
    elif bar["left"] < text["right"] - slack or bar["right"] > window["width"] + slack:
        problems.append("the scrollbar (%.1f to %.1f) crosses the text (to %.1f) or the window" %
                        (bar["left"], bar["right"], text["right"]))
    if g["page"]["width"] > window["width"]:
        problems.append("the page is %d wide in a window %d wide" % (g["page"]["width"], window["width"]))
    if g["zoom"] != 1:
        problems.append("the page is zoomed to %s" % g["zoom"])
    if centred:
        left, right = g["terminal"]["left"], window["width"] - g["terminal"]["right"]
        if g["fontSize"] != COMFORTABLE_FONT or abs(left - right) > 1:
            problems.append("a wide screen should centre the terminal at %d px: font %s, margins %.1f and %.1f" %
                            (COMFORTABLE_FONT, g["fontSize"], left, right))
    if problems:
        raise Failed("%s: %s\n%s" % (where, "; ".join(problems), g))
    return g


def paste(driver, text):
    """A paste as the browser delivers one: a paste event on the terminal's input, with the text
    on its clipboard data."""
    driver.execute_script("""
        const data = new DataTransfer();
        data.setData('text/plain', arguments[0]);
        document.querySelector('.xterm-helper-textarea').dispatchEvent(
            new ClipboardEvent('paste', {clipboardData: data, bubbles: true, cancelable: true}));""", text)


def register(screen, name, password):
    screen.answer("User name:", "NEW")
    screen.answer("Choose a user name:", name)
    screen.answer("Choose a password:", password)
    screen.answer("Password again:", password)
    screen.wait_for("Enter Option:")


def run_layout(args, scratch):
    bbs = make_bbs(args, scratch)
    os.makedirs(args.layout, exist_ok=True)
    host, port = start_web_host(args.sim, args.door, bbs, None)
    url = "http://127.0.0.1:%d/" % port
    with Run(host) as this_run:
        # Two desktop screens, one call: the terminal fits each as the window changes.
        driver = this_run.driver = open_browser(os.path.join(scratch, "desktop"), False, DESKTOPS[0])
        driver.get(url)
        screen = Screen(driver)
        register(screen, "Dee Sktop", "deskpass1")
        for width, height in DESKTOPS:
            rows_before = driver.execute_script("return window.marrickTerminal.rows()")
            driver.set_window_size(width, height)
            if (width, height) != DESKTOPS[0]:
                until_page(driver, "window.marrickTerminal.rows() !== %d" % rows_before,
                           "the terminal kept its %d rows in a new window" % rows_before)
            # The window's inner size is what the page lays out in.
            inner = driver.execute_script("return [window.innerWidth, window.innerHeight]")
            check_layout(driver, "%dx%d (inner %dx%d)" % (width, height, inner[0], inner[1]),
                         centred=inner[0] >= 80 * COMFORTABLE_FONT * 0.61 + 14)
            driver.save_screenshot(os.path.join(args.layout, "web-terminal-%dx%d.png" % (width, height)))
        # A paste far longer than any message the host takes whole is cut by the page, so the call
        # stays up; the door then answers the line it got.
        paste(driver, "z" * 100000)
        screen.type(Keys.ENTER)
        screen.wait_for("Enter Option:")
        if driver.execute_script("return document.body.dataset.call") != "connected":
            raise Failed("a long paste ended the call")
        screen.type("X" + Keys.ENTER)
        screen.wait_for("Goodbye from Marrick BBS.")
        driver.quit()
        this_run.driver = None

        # The phone: the keyboard comes up at a tap, the page does not zoom or scroll sideways, a
        # pasted code is redeemed.
        driver = this_run.driver = open_browser(os.path.join(scratch, "phone"), False, PHONE, phone=True)
        driver.get(url)
        screen = Screen(driver)
        screen.wait_for("User name:")
        check_layout(driver, "phone", centred=False)
        driver.execute_script("document.activeElement && document.activeElement.blur()")
        g = geometry(driver)
        x, y = (g["text"]["left"] + g["text"]["right"]) / 2, (g["text"]["top"] + g["text"]["bottom"]) / 2
        for kind in ("touchStart", "touchEnd"):
            driver.execute_cdp_cmd("Input.dispatchTouchEvent", {
                "type": kind, "touchPoints": [{"x": x, "y": y}] if kind == "touchStart" else []})
        until_page(driver, "document.activeElement && document.activeElement.classList.contains('xterm-helper-textarea')",
                   "a tap on the terminal did not give its input the keyboard")
        screen.type("NEW" + Keys.ENTER)
        screen.answer("Choose a user name:", "Pho Ne")
        screen.answer("Choose a password:", "phonepass1")
        screen.answer("Password again:", "phonepass1")
        screen.answer("Enter Option:", "R")
        screen.wait_for("Enter your code or 'quit':")
        paste(driver, "abc-12-345")
        screen.type(Keys.ENTER)
        screen.wait_for("Updated your account:")
        screen.wait_for("Enter Option:")
        check_layout(driver, "phone at the menu", centred=False)
        driver.save_screenshot(os.path.join(args.layout, "web-terminal-phone.png"))
        screen.type("X" + Keys.ENTER)
        screen.wait_for("Goodbye from Marrick BBS.")
    shown = subprocess.run([args.sim, "user", "show", "Pho Ne", "--dir", bbs], capture_output=True,
                           timeout=PATIENCE).stdout.decode(errors="replace")
    if "credits=10000\n" not in shown:
        raise Failed("the phone's caller was not credited:\n" + shown)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--door", required=True)
    parser.add_argument("--screenshot")
    parser.add_argument("--tls", action="store_true")
    parser.add_argument("--layout", metavar="PICTURE_DIR")
    parser.add_argument("--rebinding", action="store_true")
    args = parser.parse_args()
    missing = browser_missing()
    if missing:
        print("skipped: " + missing)
        return SKIP
    if not os.path.exists(os.path.join(os.path.dirname(os.path.abspath(args.sim)), "web", "xterm.js")):
        print("skipped: the browser terminal's page is not built: web/node_modules is missing (scripts/install-deps)")
        return SKIP
    return run_in_scratch("paywick-browser-", lambda scratch: (run_layout if args.layout else run)(args, scratch))


if __name__ == "__main__":
    sys.exit(main())
