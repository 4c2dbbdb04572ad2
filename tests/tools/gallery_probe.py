#!/usr/bin/python3
"""Opens a gallery page in headless Chromium, as a person would, and reports what the browser
rendered: one tab-separated line per fact, for the gallery tests to check.

  gallery_probe.py PAGE SCREENSHOT [QUERY...]

Lines:
  summary KEY N                        a number of the summary
  card NAME STATUS WARNINGS WHERE      every card, in page order
  image SRC NATURAL_W NATURAL_H SHOWN_W SHOWN_H ZOOM RENDERING ALT
  filter QUERY SHOWN NAME,NAME,...     the cards left shown after typing QUERY in the box
  larger SRC NATURAL_W SHOWN_W ZOOM OPEN_AFTER_CLOSE
  phone SCROLL_WIDTH INNER_WIDTH FILTER_RIGHT
  log LEVEL MESSAGE                    whatever the page logged (script errors among them)
  error STEP MESSAGE                   a step the page did not let a person take
  screenshot PATH
Exit status 77 when there is no browser to drive.
"""
import os
import shutil
import sys
import tempfile

try:
    from selenium import webdriver
    from selenium.common.exceptions import WebDriverException
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By
    from selenium.webdriver.common.keys import Keys
except ImportError:
    print("no selenium (python3-selenium)", file=sys.stderr)
    sys.exit(77)

CHROMIUM = "/usr/bin/chromium"
DRIVER = "/usr/bin/chromedriver"


def out(*fields):
    print("\t".join(str(f).replace("\t", " ").replace("\n", " ") for f in fields))


def browser(profile):
    options = webdriver.ChromeOptions()
    options.binary_location = CHROMIUM
    for flag in ("--headless", "--disable-gpu", "--no-first-run",
                 "--disable-background-networking", "--disable-component-update",
                 "--disable-sync", "--user-data-dir=" + profile, "--window-size=1280,1600",
                 "--force-device-scale-factor=1"):
        options.add_argument(flag)
    # Chromium's sandbox cannot start as root; a user keeps it.
    if os.geteuid() == 0:
        options.add_argument("--no-sandbox")
    options.set_capability("goog:loggingPrefs", {"browser": "ALL"})
    return webdriver.Chrome(service=Service(DRIVER), options=options)


def tell_log(driver):
    for entry in driver.get_log("browser"):
        out("log", entry.get("level", ""), entry.get("message", ""))


def visible_names(driver):
    return driver.execute_script(
        "return Array.from(document.querySelectorAll('.card'))"
        ".filter(c => c.offsetParent !== null)"
        ".map(c => c.querySelector('h3 span:not(.number):not(.status)').textContent);")


def rendered(driver, shot):
    """The summary, the cards and the pictures as the page shows them, and a screenshot."""
    for key, n in driver.execute_script(
            "return Array.from(document.querySelectorAll('[data-count]'))"
            ".map(b => [b.getAttribute('data-count'), b.textContent]);"):
        out("summary", key, n)
    for card in driver.execute_script(
            "return Array.from(document.querySelectorAll('.card')).map(c => ["
            "c.querySelector('h3 span:not(.number):not(.status)').textContent,"
            "c.querySelector('.status').textContent,"
            "c.querySelectorAll('.warnings li').length,"
            "c.querySelector('.where .place').textContent]);"):
        out("card", *card)
    for image in driver.execute_script(
            "return Array.from(document.querySelectorAll('.card img')).map(i => {"
            "const r = i.getBoundingClientRect();"
            "return [i.getAttribute('src'), i.naturalWidth, i.naturalHeight, r.width,"
            " r.height, i.getAttribute('data-zoom'), getComputedStyle(i).imageRendering,"
            " i.alt]; });"):
        out("image", *image)
    driver.save_screenshot(shot)
    out("screenshot", shot)


def filter_cards(driver, queries):
    """Each query typed into the filter box, as a person types it."""
    box = driver.find_element(By.ID, "filter")
    for query in queries:
        box.send_keys(Keys.CONTROL, "a")
        box.send_keys(Keys.DELETE)
        if query:
            box.send_keys(query)
        names = visible_names(driver)
        out("filter", query, len(names), ",".join(names))
    box.send_keys(Keys.CONTROL, "a")
    box.send_keys(Keys.DELETE)


def open_larger(driver):
    """A click on the first picture opens it larger; the close button shuts it again."""
    first = driver.find_elements(By.CSS_SELECTOR, ".card a.zoom")
    if not first:
        return
    first[0].click()
    big = driver.execute_script(
        "const d = document.getElementById('viewer'); const i = d.querySelector('img');"
        "return i && d.open ? i.decode().then(() => [i.getAttribute('src'),"
        " i.naturalWidth, i.getBoundingClientRect().width,"
        " i.getAttribute('data-zoom')]) : null;")
    if not big:
        out("error", "larger", "the click opened no larger view")
        return
    driver.find_element(By.ID, "viewer-close").click()
    still_open = driver.execute_script("return document.getElementById('viewer').open;")
    out("larger", *big, int(bool(still_open)))


def phone_width(driver, shot):
    """At a phone's width nothing may need scrolling sideways."""
    driver.set_window_size(390, 844)
    phone = driver.execute_script(
        "return [document.documentElement.scrollWidth, window.innerWidth,"
        " document.getElementById('filter').getBoundingClientRect().right];")
    out("phone", *phone)
    driver.save_screenshot(os.path.splitext(shot)[0] + "-phone.png")


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    page, shot, queries = os.path.abspath(sys.argv[1]), sys.argv[2], sys.argv[3:]
    if not (os.access(CHROMIUM, os.X_OK) and os.access(DRIVER, os.X_OK)):
        print("no chromium or chromedriver (chromium, chromium-driver)", file=sys.stderr)
        return 77
    profile = tempfile.mkdtemp(prefix="gallery-probe-")
    driver = None
    try:
        driver = browser(profile)
        driver.get("file://" + page)
        # Every picture has loaded or failed once the document is complete.
        driver.execute_script(
            "return Promise.all(Array.from(document.images).map(i => i.decode().catch(() => 0)));")
        # What the page logged as it loaded is told first: a broken script stops what follows.
        tell_log(driver)
        steps = (("render", lambda: rendered(driver, shot)),
                 ("filter", lambda: filter_cards(driver, queries)),
                 ("larger", lambda: open_larger(driver)),
                 ("phone", lambda: phone_width(driver, shot)))
        for name, step in steps:
            try:
                step()
            except WebDriverException as e:
                out("error", name, e.msg)
        tell_log(driver)
    finally:
        if driver is not None:
            driver.quit()
        shutil.rmtree(profile, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
