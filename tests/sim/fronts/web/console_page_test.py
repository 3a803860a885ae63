#!/usr/bin/python3
"""The sysop's console in a real browser: headless Chromium logs in as the sysop on the host's
--console listener and looks at each view of a BBS whose redemption log and totals the test wrote.
The charts' data (through the page's read-only hook, window.marrickConsole) equal the per-day and
per-month counts of tollex.log; the totals equal what the door's H shows; the searches show the
API's lines, page by page; Records shows check's findings; a telnet caller shows on Now and is
hung up from it; Lock and Unlock show on Accounts and keep the caller out; the activity view
shows the log live; on a phone's screen no view runs off the side, and none shows a password's
hash or a code not yet sold.

Usage: console_page_test.py --sim MARRICK_SIM --door PAYWICK [--pictures DIR]
With --pictures the Now view (during the call) and the Redemptions view are saved there as
console-now.png and console-redemptions.png (scripts/web-screenshot copies them into docs/).
Exit 0 passed, 1 failed, 77 skipped (no Chromium, chromedriver or Selenium; the page or its chart
library not built; a marrick-sim without --console).
"""

import argparse
import collections
import datetime
import json
import os
import random
import re
import select
import socket
import struct
import subprocess
import sys
import time

import browser_support
from browser_support import (PATIENCE, PHONE, SKIP, Failed, Run, activity_log, browser_missing, open_browser,
                             run_in_scratch, until_page, webdriver)

if webdriver is not None:
    from selenium.webdriver.common.by import By

ENTRIES = (("Gold: 10000 credits", "gold.dat"), ("Silver: 2500 credits", "silver.dat"))
CALLER, CALLER_PASSWORD = "Jo Caller", "callerpass1"
SYSOP, SYSOP_PASSWORD = "Sysop", "sysoppass1"
# The log's callers: no name begins another's, so a search by one finds only its own lines.
USERS = (CALLER, "Ann Other", "Bo Dee", "Cy Mons", "Di Ramos")
# The totals file's record as the door last wrote it, today: H shows these four numbers.
TOTALS = {"today": 3, "yesterday": 2, "month": 9, "total": 1234}
PAGE_SIZE = 50


def entry_config(description, codes_file):
    # A description, eight flag masks and the short one (all kept), level 10, 30 days, 10000
    # credits, no second counter, no words, the code list.
    return [description] + ["2" * 32] * 8 + ["2" * 14, "10", "30", "10000", "0", "0", "0", codes_file]


def log_line(day, code, user, description):
    return "%02d/%02d/%02d: %s: %s: 10 lvl '%s'\n" % (day.month, day.day, day.year - 1900, code, user, description)


def make_bbs(sim, scratch):
    """Two call entries, a log of redemptions over three years (most in the last 90 days), the
    used-codes file that goes with it, and a totals file written today."""
    bbs = os.path.join(scratch, "bbs")
    made = subprocess.run([sim, "init", bbs, "--system", "Marrick Demo", "--manager", SYSOP],
                          input=(SYSOP_PASSWORD + "\n").encode(), capture_output=True, timeout=PATIENCE)
    if made.returncode != 0:
        raise Failed("init: %s" % made.stderr.decode(errors="replace"))
    added = subprocess.run([sim, "user", "add", CALLER, "--dir", bbs], input=(CALLER_PASSWORD + "\n").encode(),
                           capture_output=True, timeout=PATIENCE)
    if added.returncode != 0:
        raise Failed("user add: %s" % added.stderr.decode(errors="replace"))
    config = ["Marrick Demo", SYSOP, str(len(ENTRIES))]
    for description, codes_file in ENTRIES:
        config += entry_config(description, codes_file)
    with open(os.path.join(bbs, "tollex.cfg"), "w") as f:
        f.write("\r\n".join(config) + "\r\n")

    # A board's redemptions as they come: a few a day over the last 90 days, fewer a day in the
    # months before, back over three years; the same every run.
    today = datetime.date.today()
    rng = random.Random(32)
    days_back = [n for n in range(90) for _ in range(rng.choice((0, 1, 1, 2, 3, 4, 5)))]
    days_back += [rng.randrange(90, 1000) for _ in range(300)]
    lines, used = [], {codes_file: [] for _, codes_file in ENTRIES}
    for serial, back in enumerate(sorted(days_back, reverse=True)):
        day = today - datetime.timedelta(days=back)
        description, codes_file = ENTRIES[rng.random() < 0.3]
        # Codes of the door's length (ten characters), each list's its own.
        code = "%s-%02d-%03d" % (codes_file[:3].upper(), serial // 1000, serial % 1000)
        used[codes_file].append(code)
        lines.append(log_line(day, code, rng.choice(USERS), description))
    for codes_file, codes in used.items():
        # Each list holds its used codes and one not yet sold, which the console must never show.
        unsold = "UNSOLD%s999" % codes_file[0].upper()
        with open(os.path.join(bbs, codes_file), "w") as f:
            f.write("\r\n".join([str(len(codes) + 1)] + codes + [unsold]) + "\r\n")
    with open(os.path.join(bbs, "tollex.dup"), "w") as f:
        f.write("".join(code + "\r\n" for codes in used.values() for code in codes))
    with open(os.path.join(bbs, "tollex.log"), "w") as f:
        f.write("".join(lines))
    start = today.timetuple()
    with open(os.path.join(bbs, "tollex.tot"), "wb") as f:
        f.write(struct.pack("<hhHHHI", start.tm_yday - 1, start.tm_mon, TOTALS["today"], TOTALS["yesterday"],
                            TOTALS["month"], TOTALS["total"]))
    return bbs, lines


def logged(line):
    """A log line's date, code and user."""
    stamp, code, user = line.split(": ")[:3]
    month, day, year = (int(n) for n in stamp.split("/"))
    return datetime.date(1900 + year, month, day), code, user


def counts_of(lines):
    """Redemptions per day ("YYYY-MM-DD") and per month ("YYYY-MM") as tollex.log has them."""
    days, months = collections.Counter(), collections.Counter()
    for line in lines:
        date = logged(line)[0]
        days[date.isoformat()] += 1
        months[date.isoformat()[:7]] += 1
    return days, months


def start_console_host(sim, door, bbs):
    """marrick-sim with telnet and the console on free ports of 127.0.0.1; both ports from what it
    says on standard output."""
    host, ports = browser_support.start_host(
        [sim, "--listen", "127.0.0.1:0", "--console", "127.0.0.1:0", "--dir", bbs, "--strict", "--per-address", "0",
         "--", door],
        {"telnet": rb"listening on 127\.0\.0\.1:(\d+) ", "console": rb"console on http://127\.0\.0\.1:(\d+)"})
    return host, ports["telnet"], ports["console"]


class TelnetCaller:
    """A caller on a raw socket: the host's telnet negotiation is skipped over, the text kept."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=PATIENCE)
        self.text = b""
        self.seen = 0

    def read_some(self, deadline):
        left = deadline - time.monotonic()
        if left <= 0 or not select.select([self.sock], [], [], left)[0]:
            return None
        got = self.sock.recv(4096)
        # IAC commands (three bytes for DO/DONT/WILL/WONT, two otherwise) are no text.
        self.text += re.sub(rb"\xff[\xfb-\xfe].|\xff[\xf0-\xfa]", b"", got)
        return got

    def wait_for(self, text):
        deadline = time.monotonic() + PATIENCE
        while text.encode() not in self.text[self.seen:]:
            got = self.read_some(deadline)
            if not got:
                raise Failed("the caller waited for %r; the screen had:\n%s" %
                             (text, self.text.decode("latin-1")[-2000:]))
        self.seen = self.text.index(text.encode(), self.seen) + len(text)

    def send(self, line):
        self.sock.sendall(line.encode() + b"\r\n")

    def wait_for_close(self):
        deadline = time.monotonic() + PATIENCE
        while True:
            got = self.read_some(deadline)
            if got == b"":
                return
            if got is None:
                raise Failed("the caller's line was never closed")

    def close(self):
        self.sock.close()


def api(driver, path):
    """What the console's API answers the page's own session for `path`."""
    answer = driver.execute_async_script("""
        const done = arguments[arguments.length - 1];
        fetch('/console/api/' + arguments[0], {credentials: 'same-origin'})
          .then((r) => r.json().then((body) => done({status: r.status, body})))
          .catch((e) => done({status: 0, body: String(e)}));""", path)
    if answer["status"] != 200:
        raise Failed("GET /console/api/%s answered %s: %s" % (path, answer["status"], answer["body"]))
    return answer["body"]


def text_of(driver, element_id):
    return driver.find_element(By.ID, element_id).text


def click(driver, element_id):
    """A click as the sysop's: on the button where it stands in the middle of the window, clear of
    the bar that stays at the top."""
    button = driver.find_element(By.ID, element_id)
    driver.execute_script("arguments[0].scrollIntoView({block: 'center'})", button)
    button.click()


def view(driver, name):
    driver.execute_script("location.hash = arguments[0]", name)
    until_page(driver, "window.marrickConsole.view() === %r" % name, "the %s view never opened" % name)


def log_in(driver, port):
    driver.get("http://127.0.0.1:%d/console/" % port)
    until_page(driver, "document.body.dataset.state === 'login'", "the page never showed its login form")
    driver.find_element(By.ID, "login-name").send_keys(SYSOP)
    driver.find_element(By.ID, "login-password").send_keys(SYSOP_PASSWORD)
    driver.find_element(By.ID, "login-button").click()
    until_page(driver, "document.body.dataset.state === 'in'", "the sysop's login did not open the console: %s"
               % text_of(driver, "login-error"))
    if text_of(driver, "sysop") != SYSOP:
        raise Failed("the bar names %r, not the sysop" % text_of(driver, "sysop"))


def check_charts(driver, lines):
    view(driver, "redemptions")
    until_page(driver, "document.body.dataset.charts === 'drawn'", "the charts were never drawn")
    days, months = counts_of(lines)
    today = datetime.date.today()
    for which, expected_labels, counts in (
            ("days", [(today - datetime.timedelta(days=n)).isoformat() for n in range(89, -1, -1)], days),
            ("months", None, months)):
        chart = driver.execute_script("return window.marrickConsole.chart(arguments[0])", which)
        answer = driver.execute_script("return window.marrickConsole.answer(arguments[0])", which)
        if not chart["stacked"] or [d["label"] for d in chart["datasets"]] != answer["entries"]:
            raise Failed("the %s chart is not stacked by the API's entries: %s" % (which, chart))
        if sorted(answer["entries"]) != sorted(description for description, _ in ENTRIES):
            raise Failed("the entries are %s" % answer["entries"])
        if expected_labels is None:
            # Every month from the January of the log's first year, at least to this one.
            first, last = int(min(counts)[:4]), max(chart["labels"][-1:] + [today.isoformat()[:7]])
            expected_labels = ["%d-%02d" % (year, month) for year in range(first, int(last[:4]) + 1)
                               for month in range(1, 13) if "%d-%02d" % (year, month) <= last]
        if chart["labels"] != expected_labels:
            raise Failed("the %s chart's labels run %s..%s (%d), not %s..%s (%d)" % (
                which, chart["labels"][:1], chart["labels"][-1:], len(chart["labels"]), expected_labels[:1],
                expected_labels[-1:], len(expected_labels)))
        shown = {label: sum(d["data"][i] for d in chart["datasets"]) for i, label in enumerate(chart["labels"])}
        wrong = {label: (shown[label], counts.get(label, 0)) for label in shown if shown[label] != counts.get(label, 0)}
        if wrong:
            raise Failed("the %s chart differs from tollex.log (shown, logged): %s" % (which, wrong))
        stacks = [[row["counts"][i] for row in answer["rows"]] for i in range(len(answer["entries"]))]
        if [d["data"] for d in chart["datasets"]] != stacks:
            raise Failed("the %s chart does not draw the API's counts" % which)


def door_totals(sim, door, bbs, scratch):
    """The four numbers the door's H shows the manager for the BBS's totals file."""
    script = os.path.join(scratch, "h.txt")
    with open(script, "w") as f:
        f.write("H\n\nX\n")
    shown = subprocess.run([sim, "--dir", bbs, "--strict", "--caller", SYSOP, "--input", script, "--", door],
                           capture_output=True, timeout=PATIENCE).stdout.decode("latin-1")
    found = re.search(r"(-?\d+) Today\W+(-?\d+) Yesterday\W+(-?\d+) This Month\W+(\d+) Grand Total", shown)
    if not found:
        raise Failed("H showed no totals:\n" + shown[-2000:])
    return dict(zip(("today", "yesterday", "month", "total"), (int(n) for n in found.groups())))


def check_totals(driver, h):
    shown = {key: int(text_of(driver, "total-" + key)) for key in TOTALS}
    if h != TOTALS or shown != h:
        raise Failed("the page's totals %s are not H's %s (tollex.tot holds %s)" % (shown, h, TOTALS))
    answer = api(driver, "totals")
    if {key: answer[key] for key in TOTALS} != shown:
        raise Failed("the page's totals %s are not the API's %s" % (shown, answer))


def search_form(driver, kind, value):
    driver.execute_script("""
        const [kind, value] = arguments;
        document.getElementById('search-kind').value = kind;
        document.getElementById('search-kind').dispatchEvent(new Event('change'));
        if (kind === 'dates') {
          document.getElementById('search-from').value = value[0];
          document.getElementById('search-to').value = value[1];
        } else {
          document.getElementById('search-' + kind).value = value;
        }
        delete document.body.dataset.search;""", kind, value)
    click(driver, "search-button")
    until_page(driver, "document.body.dataset.search === 'done'", "the search by %s %r never answered" % (kind, value))


def shown_lines(driver):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('#search-lines li'), (li) => li.textContent)")


def check_searches(driver, lines):
    today = datetime.date.today()
    month_ago = today - datetime.timedelta(days=30)
    old_day = logged(lines[3])[0]
    records = [logged(line) for line in lines]

    def between(first, last):
        return sum(1 for day, _, _ in records if first <= day <= last)
    cases = (  # kind, what the form is given, the API's query, how many lines the log gives
        ("code", records[7][1], "code=" + records[7][1], 1),
        ("code", records[8][1].lower(), "code=" + records[8][1].lower(), None),
        ("code", "NOS-UC-HCO", "code=NOS-UC-HCO", 0),
        ("user", CALLER, "user=" + CALLER.replace(" ", "+"), sum(1 for r in records if r[2] == CALLER)),
        ("user", "Nob Ody", "user=Nob+Ody", 0),
        ("dates", (today.isoformat(),) * 2, "from=%s&to=%s" % (today, today), between(today, today)),
        ("dates", (month_ago.isoformat(), today.isoformat()), "from=%s&to=%s" % (month_ago, today),
         between(month_ago, today)),
        ("dates", (old_day.isoformat(),) * 2, "from=%s&to=%s" % (old_day, old_day), between(old_day, old_day)),
    )
    longest = 0
    for kind, value, query, count in cases:
        search_form(driver, kind, value)
        page, got = 1, []
        while True:
            answer = api(driver, "search?%s&page=%d" % (query, page))
            if shown_lines(driver) != answer["lines"]:
                raise Failed("search by %s %r, page %d: the page shows\n%s\nthe API\n%s" % (
                    kind, value, page, shown_lines(driver), answer["lines"]))
            got += answer["lines"]
            if not answer["more"]:
                break
            driver.execute_script("delete document.body.dataset.search")
            click(driver, "search-next")
            until_page(driver, "document.body.dataset.search === 'done'", "the next page never came")
            page += 1
        if count is not None and len(got) != count:
            raise Failed("search by %s %r: %d lines, the log has %d" % (kind, value, len(got), count))
        if any("UNSOLD" in line for line in got):
            raise Failed("a search showed a code not yet sold")
        longest = max(longest, len(got))
    if longest <= PAGE_SIZE:
        raise Failed("no search ran past its first page (%d lines at most)" % longest)


def check_records(driver):
    """Records shows check's findings, one row each: here the totals file and the log disagree."""
    view(driver, "records")
    findings = api(driver, "check")["findings"]
    until_page(driver, "document.querySelectorAll('#findings tr[data-kind]').length === %d" % len(findings),
               "Records does not show check's %d findings" % len(findings))
    shown = driver.execute_script(
        "return Array.from(document.querySelectorAll('#findings tr'), (row) => row.cells[2].textContent)")
    if shown != [f["text"] for f in findings] or not any(f["kind"] == "totals" for f in findings):
        raise Failed("Records shows %s; check found %s" % (shown, findings))


def node_row(driver, name):
    return driver.execute_script("""
        for (const row of document.querySelectorAll('#nodes tr')) {
          const cells = Array.from(row.cells, (c) => c.textContent);
          if (cells[1] === arguments[0]) return {node: row.dataset.node, cells};
        }
        return null;""", name)


def account_state(driver, name):
    return driver.execute_script("""
        for (const row of document.querySelectorAll('#accounts tr'))
          if (row.dataset.name === arguments[0]) return row.querySelector('td.state').textContent;
        return null;""", name)


def click_in_row(driver, table, key, value, label):
    driver.execute_script("""
        const [table, key, value, label] = arguments;
        for (const row of document.querySelectorAll('#' + table + ' tr'))
          if (row.dataset[key] === value)
            for (const b of row.querySelectorAll('button')) if (b.textContent.startsWith(label)) b.click();""",
                          table, key, value, label)


def check_now_and_hang_up(driver, telnet_port, pictures):
    caller = TelnetCaller(telnet_port)
    try:
        caller.wait_for("User name:")
        caller.send(CALLER)
        caller.wait_for("Password:")
        caller.send(CALLER_PASSWORD)
        caller.wait_for("Enter Option:")
        view(driver, "now")
        until_page(driver, "(() => { for (const row of document.querySelectorAll('#nodes tr'))"
                   " if (row.cells[1].textContent === %r) return true; return false; })()" % CALLER,
                   "the telnet caller never showed on Now")
        row = node_row(driver, CALLER)
        if row["cells"][2] != "telnet" or row["cells"][3] != "127.0.0.1":
            raise Failed("Now shows the caller as %s" % row["cells"])
        if pictures:
            driver.save_screenshot(os.path.join(pictures, "console-now.png"))
        # The first click only asks; the second hangs up.
        click_in_row(driver, "nodes", "node", row["node"], "Hang up")
        until_page(driver, "document.querySelector('#nodes button[data-armed]') !== null",
                   "the hang-up button did not ask to be sure")
        click_in_row(driver, "nodes", "node", row["node"], "Sure?")
        caller.wait_for_close()
        until_page(driver, "(() => { const row = document.querySelector('#nodes tr[data-node=\"%s\"]');"
                   " return row !== null && row.classList.contains('free'); })()" % row["node"],
                   "the node was not free after the hang-up")
    finally:
        caller.close()


def check_lock(driver, telnet_port):
    view(driver, "accounts")
    row = "Array.from(document.querySelectorAll('#accounts tr')).find((r) => r.dataset.name === %s)" % json.dumps(CALLER)
    until_page(driver, "%s !== undefined" % row, "the caller is not on Accounts")
    for action, state in (("Lock", "locked"), ("Unlock", "allowed")):
        click_in_row(driver, "accounts", "name", CALLER, action)
        until_page(driver, "(%s || {querySelector: () => ({})}).querySelector('td.state').textContent === %s"
                   % (row, json.dumps(state)),
                   "%s did not show on Accounts: %s" % (action, account_state(driver, CALLER)))
        listed = [a for a in api(driver, "accounts")["accounts"] if a["name"] == CALLER]
        if not listed or listed[0]["locked"] != (state == "locked"):
            raise Failed("the API lists the caller as %s after %s" % (listed, action))
        if state == "locked":
            caller = TelnetCaller(telnet_port)
            try:
                caller.wait_for("User name:")
                caller.send(CALLER)
                caller.wait_for("Password:")
                caller.send(CALLER_PASSWORD)
                caller.wait_for("This account is locked")
            finally:
                caller.close()


def check_activity(driver):
    view(driver, "activity")
    shows_login = "document.getElementById('activity-log').textContent.includes(%s)" % json.dumps("login " + CALLER)
    until_page(driver, shows_login, "the activity view never showed the caller's login")
    if "console: %s locked the account" % SYSOP not in text_of(driver, "activity-log"):
        raise Failed("the activity view lacks the sysop's lock:\n" + text_of(driver, "activity-log")[-2000:])
    # Telnet's lines alone: the caller's login still, the console's own lines no more.
    driver.execute_script("""
        const front = document.getElementById('activity-front');
        front.value = 'telnet';
        front.dispatchEvent(new Event('change'));""")
    until_page(driver, "document.getElementById('activity-state').textContent === 'Live' && " + shows_login,
               "the stream of telnet's lines never showed the caller's login")
    shown = text_of(driver, "activity-log")
    if "console: " in shown:
        raise Failed("the telnet filter shows the console's lines:\n" + shown[-2000:])


def check_phone(scratch, port, bbs):
    """On a phone's screen every view fits its width: nothing to scroll sideways, no zoom. No view
    shows a password's hash or a code that is not yet sold."""
    with open(os.path.join(bbs, "passwords.dat")) as f:
        secrets = [line.rstrip("\n").split(":", 1)[1] for line in f if ":" in line]
    secrets += ["UNSOLD"]
    driver = open_browser(os.path.join(scratch, "phone"), False, PHONE, phone=True)
    try:
        log_in(driver, port)
        for name in ("now", "redemptions", "records", "accounts", "activity"):
            view(driver, name)
            if name == "redemptions":
                until_page(driver, "document.body.dataset.charts === 'drawn'", "the charts were never drawn")
            wide = driver.execute_script("return [document.documentElement.scrollWidth, window.innerWidth]")
            if wide[0] > wide[1]:
                raise Failed("on a phone the %s view is %d wide in a window %d wide" % (name, wide[0], wide[1]))
            shown = driver.execute_script("return document.body.innerText")
            if any(secret in shown for secret in secrets):
                raise Failed("the %s view shows a password's hash or an unsold code" % name)
    finally:
        driver.quit()


def run(args, scratch):
    bbs, lines = make_bbs(args.sim, scratch)
    if args.pictures:
        os.makedirs(args.pictures, exist_ok=True)
    h = door_totals(args.sim, args.door, bbs, scratch)
    host, telnet_port, console_port = start_console_host(args.sim, args.door, bbs)
    with Run(host) as this_run:
        driver = this_run.driver = open_browser(os.path.join(scratch, "profile"), False, (1280, 800))
        log_in(driver, console_port)
        check_charts(driver, lines)
        check_totals(driver, h)
        if args.pictures:
            driver.save_screenshot(os.path.join(args.pictures, "console-redemptions.png"))
        check_searches(driver, lines)
        check_records(driver)
        check_now_and_hang_up(driver, telnet_port, args.pictures)
        check_lock(driver, telnet_port)
        check_activity(driver)
        check_phone(scratch, console_port, bbs)
        # Nothing the page asked for was refused, and the policy let every file of it run.
        refused = [e["message"] for e in driver.get_log("browser")
                   if ("40" in e.get("message", "") and "/console/api/session" not in e["message"]
                       and "/console/ " not in e["message"]) or "Content Security Policy" in e.get("message", "")]
        if refused:
            raise Failed("the browser's log: %s" % refused)
    log = activity_log(bbs)
    # The door's line drops as at a caller's own hang-up, and the log says who dropped it.
    for wanted in ("telnet: hang-up from the console", "console: %s hung up %s on node" % (SYSOP, CALLER), "console: %s locked the account %s" % (SYSOP, CALLER),
                   "console: %s unlocked the account %s" % (SYSOP, CALLER)):
        if wanted not in log:
            raise Failed("the activity log lacks %r:\n%s" % (wanted, log[-4000:]))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--sim", required=True)
    parser.add_argument("--door", required=True)
    parser.add_argument("--pictures")
    args = parser.parse_args()
    missing = browser_missing()
    if missing:
        print("skipped: " + missing)
        return SKIP
    if not os.path.exists(os.path.join(os.path.dirname(os.path.abspath(args.sim)), "web", "console",
                                       "chart.umd.min.js")):
        print("skipped: the console's page is not built: web/node_modules lacks its chart library (scripts/install-deps)")
        return SKIP
    said = subprocess.run([args.sim, "--help"], capture_output=True, timeout=PATIENCE)
    if b"--console" not in said.stdout + said.stderr:
        print("skipped: this marrick-sim has no --console listener yet")
        return SKIP
    return run_in_scratch("paywick-console-", lambda scratch: run(args, scratch))


if __name__ == "__main__":
    sys.exit(main())
