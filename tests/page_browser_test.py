#!/usr/bin/env python3
"""ircapture-check --html, opened in a real browser (Debian's chromium, headless, through
chromium-driver and python3-selenium).

For each setup of the simulator (healthy, blank, a crash in Stop after the pictures arrived, an SDK
folder whose name is markup, a watch of 10 s with a drop-out of the frames, and a comparison with the
document of an earlier run under other settings) the real check writes its page; the browser then shows that the page
loads, that every picture decodes at the frame's own size, that the gray picture's pixels read back
through a canvas are the frame's bytes (the simulator's ramp: gray byte i is i mod 256, RGB24 byte
3i+k is gray byte i plus k), that the verdict's text is there, that the document has no script and
no event attribute, and that no request leaves it. The watch's page has its two strips drawn, with the drop-out marked;
the others have none. The comparison's page shows its section, the rows that differ styled apart from
the same ones and shown before them, the same ones folded away, and the other document's markup as
text; the others have no such section.

Usage: page_browser_test.py CHECK_PROGRAM SIMULATOR_FOLDER. Exits 77 (skipped) where the browser,
its driver or selenium is missing.
"""
import os
import shutil
import subprocess
import sys
import tempfile

SKIP = 77
WIDTH, HEIGHT = 160, 120
HOSTILE = "<img src=x onerror=alert(1)>"
# The other report's system, as a document made on Windows names it (in its own field and in the
# figure of its version check), here with markup and a control byte.
OTHER_SYSTEM = "<script>alert(1)</script> 10.0, x64\x01"
OTHER_SYSTEM_SHOWN = "<script>alert(1)</script> 10.0, x64\\x01"
LIBRARIES = ("ThermalSDK.dll", "CoreSDKLib.dll", "SimCamera.dll")


def skip(reason):
    print(f"SKIP: {reason}")
    sys.exit(SKIP)


def ramp_gray():
    return bytes(i % 256 for i in range(WIDTH * HEIGHT))


def ramp_rgb():
    return bytes((i // 3 + i % 3) % 256 for i in range(WIDTH * HEIGHT * 3))


# name, simulator settings, SDK folder's name, exit status, pictures expected (None: none), what
# the gray picture holds
SETUPS = [
    ("healthy", {"SIMCAM_SCENE": "ramp"}, "sdk", 0, ramp_gray(), ramp_rgb()),
    ("blank", {"SIMCAM_SCENE": "ramp", "SIMCAM_PICTURE": "blank"}, "sdk", 2, bytes(WIDTH * HEIGHT),
     bytes(i % 3 for i in range(WIDTH * HEIGHT * 3))),
    ("crash in Stop", {"SIMCAM_SCENE": "ramp", "SIMCAM_FAULT": "stop=crash"}, "sdk", 2, ramp_gray(), ramp_rgb()),
    ("hostile folder", {"SIMCAM_SCENE": "ramp"}, HOSTILE, 0, ramp_gray(), ramp_rgb()),
    # No frames from 8 s after Start for 3 s: within the watch, which begins a few seconds after it.
    ("watch with a drop-out", {"SIMCAM_SCENE": "ramp", "SIMCAM_DROPOUT": "8:3"}, "sdk", 0, ramp_gray(), ramp_rgb()),
    ("compared", {"SIMCAM_SCENE": "ramp"}, "sdk", 0, ramp_gray(), ramp_rgb()),
]
# The check's arguments besides --html, by setup.
ARGUMENTS = {"watch with a drop-out": ["--watch", "10"], "compared": ["--compare", "other.json"]}
# The setups compared with another run's --json document (other.json in their work folder): that
# run's settings and its SDK folder's name. It differs in the folder (whose name is markup), the
# frame rate and the system (which Linux does not name, so it is written in).
OTHER_RUNS = {"compared": ({"SIMCAM_SCENE": "ramp", "SIMCAM_FPS": "9"}, HOSTILE)}
# What the comparison's rows are, by subject: some that differ, some that are the same.
DIFFERING = ("system", "ThermalSDK.dll folder", "delegate rate")
SAME = ("ThermalSDK.dll", "Start", "verdict")
WATCH_SAMPLES = 10

# The comparison's section: whether its heading is shown, its rows in the page's order (their
# subject, mark, the background of their cells, and whether they are shown or folded away).
READ_COMPARISON = """
var heading = Array.from(document.querySelectorAll('h2')).filter(function (h) {
    return h.textContent.indexOf('Compared with') === 0; })[0];
var box = heading ? heading.getBoundingClientRect() : null;
return {shown: !!heading && box.width > 0 && box.height > 0 && getComputedStyle(heading).visibility === 'visible',
        rows: Array.from(document.querySelectorAll('tr.differs, tr.same')).map(function (row) {
            return {kind: row.className, said: row.cells[0].textContent, subject: row.cells[1].textContent,
                    background: getComputedStyle(row.cells[1]).backgroundColor,
                    shown: row.checkVisibility()};
        })};
"""

# The watch's strips as drawn: their size, the points of their line, the words of their marks.
READ_STRIPS = """
return Array.from(document.querySelectorAll('svg.strip')).map(function (svg) {
    var box = svg.getBoundingClientRect();
    var line = svg.querySelector('polyline');
    return {width: box.width, height: box.height, points: line ? line.points.numberOfItems : 0,
            marks: Array.from(svg.querySelectorAll('rect.mark')).map(function (mark) {
                return mark.textContent; })};
});
"""

# Every picture drawn on a canvas at its own size, read back as RGBA.
READ_PICTURES = """
return Array.from(document.images).map(function (image) {
    if (image.naturalWidth === 0) {
        return {complete: image.complete, width: 0, height: 0, rgba: ''};
    }
    var canvas = document.createElement('canvas');
    canvas.width = image.naturalWidth;
    canvas.height = image.naturalHeight;
    var context = canvas.getContext('2d');
    context.drawImage(image, 0, 0);
    var data = context.getImageData(0, 0, canvas.width, canvas.height).data;
    return {complete: image.complete, width: image.naturalWidth, height: image.naturalHeight,
            rgba: Array.prototype.join.call(data, ',')};
});
"""

# Attributes of any element that would run script: on*.
EVENT_ATTRIBUTES = """
var found = [];
document.querySelectorAll('*').forEach(function (element) {
    for (var i = 0; i < element.attributes.length; ++i) {
        if (/^on/i.test(element.attributes[i].name)) { found.push(element.tagName + ' ' + element.attributes[i].name); }
    }
});
return found;
"""


def start_check(program, simulator, root, settings, folder_name, arguments, output):
    """Starts the check in root/work with the simulator in root/FOLDER_NAME, its output to `output`."""
    folder = os.path.join(root, folder_name)
    work = os.path.join(root, "work")
    os.makedirs(folder)
    os.makedirs(work, exist_ok=True)
    for library in LIBRARIES:
        shutil.copy(os.path.join(simulator, library), folder)
    environment = {key: value for key, value in os.environ.items() if not key.startswith("SIMCAM_")}
    environment.update(settings)
    environment["LD_LIBRARY_PATH"] = folder
    return subprocess.Popen([program] + arguments, cwd=work, env=environment, stdout=output,
                            stderr=subprocess.PIPE, stdin=subprocess.DEVNULL)


def make_other_report(program, simulator, root, settings, folder_name):
    """The document the compared setup reads: an earlier --json run, with a system written in. Gives
    what went wrong, or None."""
    import json
    path = os.path.join(root, "work", "other.json")
    os.makedirs(os.path.dirname(path))
    with open(path, "wb") as output:
        process = start_check(program, simulator, root, settings, folder_name, ["--json"], output)
        _, err = process.communicate(timeout=120)
    with open(path, encoding="utf-8") as file:
        text = file.read()
    try:
        document = json.loads(text)
    except ValueError:
        document = {}
    if process.returncode != 0 or document.get("system", "") is not None:
        return (f"the other report's run: status {process.returncode}\n{text[:2000]}"
                f"{err.decode('utf-8', 'replace')}")
    document["system"] = OTHER_SYSTEM
    for check in document.get("checks", []):
        for figure in check.get("figures", []):
            if figure.get("name") == "system":
                figure["text"] = OTHER_SYSTEM
    with open(path, "w", encoding="utf-8") as file:
        json.dump(document, file)
    return None


def run_checks(program, simulator, scratch):
    """Starts every setup's check at once (a compared one once its other report is made), and gives
    each one's page, output and status."""
    def root_of(name):
        return os.path.join(scratch, name.replace(" ", "-"))

    def start(name, settings, folder_name):
        return start_check(program, simulator, root_of(name), settings, folder_name,
                           ["--html", "page.html"] + ARGUMENTS.get(name, []), subprocess.PIPE)

    runs = {name: start(name, settings, folder_name)
            for name, settings, folder_name, _, _, _ in SETUPS if name not in OTHER_RUNS}
    unmade = {}
    for name, settings, folder_name, _, _, _ in SETUPS:
        if name in OTHER_RUNS:
            unmade[name] = make_other_report(program, simulator, root_of(name), *OTHER_RUNS[name])
            if unmade[name] is None:
                runs[name] = start(name, settings, folder_name)
    results = []
    for name, _, _, _, _, _ in SETUPS:
        page = os.path.join(root_of(name), "work", "page.html")
        if name not in runs:
            results.append((page, "", unmade[name], None))
            continue
        out, err = runs[name].communicate(timeout=120)
        results.append((page, out.decode("utf-8", "replace"), err.decode("utf-8", "replace"), runs[name].returncode))
    return results


def start_browser():
    try:
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
    except ImportError:
        skip("python3-selenium is not installed")
    browser = shutil.which("chromium")
    driver = shutil.which("chromedriver")
    if browser is None or driver is None:
        skip("chromium or chromium-driver is not installed")
    options = webdriver.ChromeOptions()
    options.binary_location = browser
    for argument in ("--headless=new", "--no-sandbox", "--disable-gpu", "--disable-dev-shm-usage",
                     "--window-size=1200,1600"):
        options.add_argument(argument)
    options.set_capability("goog:loggingPrefs", {"performance": "ALL"})
    return webdriver.Chrome(service=Service(driver), options=options)


def expect_pixels(failures, name, picture, expected, channels):
    values = [int(value) for value in picture["rgba"].split(",")] if picture["rgba"] else []
    got = bytearray()
    for i in range(0, len(values), 4):
        got.extend(values[i:i + channels] if channels == 3 else values[i:i + 1])
        if channels == 1 and not values[i] == values[i + 1] == values[i + 2]:
            failures.append(f"{name}: gray pixel {i // 4} is not gray: {values[i:i + 3]}")
            return
    if bytes(got) != expected:
        first = next((i for i in range(min(len(got), len(expected))) if got[i] != expected[i]), None)
        failures.append(f"{name}: the {'RGB24' if channels == 3 else 'gray'} picture's pixels differ from the "
                        f"frame's bytes (lengths {len(got)} and {len(expected)}, first difference at {first})")


def check_strips(driver, failures, name):
    strips = driver.execute_script(READ_STRIPS)
    if "--watch" not in ARGUMENTS.get(name, []):
        if strips:
            failures.append(f"{name}: {len(strips)} strips of a watch, without a watch")
        return
    if len(strips) != 2:
        failures.append(f"{name}: {len(strips)} strips, not 2 (frames a second, memory)")
    for strip in strips:
        if strip["width"] == 0 or strip["height"] == 0:
            failures.append(f"{name}: a strip is not drawn ({strip['width']}x{strip['height']})")
        if not WATCH_SAMPLES - 1 <= strip["points"] <= WATCH_SAMPLES:
            failures.append(f"{name}: a strip has {strip['points']} points, not one for each of the "
                            f"{WATCH_SAMPLES} samples")
        if not any(mark.startswith("no call of the delegate for ") for mark in strip["marks"]):
            failures.append(f"{name}: no gap is marked on a strip: {strip['marks']}")


def check_comparison(driver, failures, name, text):
    comparison = driver.execute_script(READ_COMPARISON)
    rows = comparison["rows"]
    if name not in OTHER_RUNS:
        if comparison["shown"] or rows or "Compared with" in text:
            failures.append(f"{name}: a comparison's section without --compare")
        return
    if not comparison["shown"]:
        failures.append(f"{name}: the comparison's section is not shown")
    kinds = {row["subject"]: row for row in rows}
    for subject, kind in [(subject, "differs") for subject in DIFFERING] + [(subject, "same") for subject in SAME]:
        row = kinds.get(subject)
        if row is None or row["kind"] != kind or row["said"] != kind:
            failures.append(f"{name}: the row {subject} is not marked {kind}: {row}")
    # Every row that differs is shown, before the first that is the same; those are folded away.
    differing = [at for at, row in enumerate(rows) if row["kind"] == "differs"]
    alike = [at for at, row in enumerate(rows) if row["said"] == "same"]
    if differing and alike and max(differing) > min(alike):
        failures.append(f"{name}: a row that differs comes after one that is the same")
    hidden = [row["subject"] for row in rows if row["kind"] == "differs" and not row["shown"]]
    unfolded = [row["subject"] for row in rows if row["said"] == "same" and row["shown"]]
    if hidden or unfolded:
        failures.append(f"{name}: rows that differ hidden {hidden}, rows that are the same shown unfolded {unfolded}")
    same = {row["background"] for row in rows if row["kind"] == "same"}
    differs = {row["background"] for row in rows if row["kind"] == "differs"}
    if not same or not differs or same & differs:
        failures.append(f"{name}: the rows that differ look like the same ones (backgrounds {differs} and {same})")
    if OTHER_SYSTEM_SHOWN not in text or HOSTILE not in text:
        failures.append(f"{name}: the other report's text is not shown as text")
    if driver.execute_script("return document.querySelectorAll('img[src=\"x\"]').length") != 0:
        failures.append(f"{name}: the other report's folder made an element")


def check_page(driver, failures, setup, result):
    import json
    name, _, _, status, gray, rgb = setup
    page, out, err, returncode = result
    if returncode != status:
        failures.append(f"{name}: exit status {returncode}, not {status}\n{out}{err}")
    if not os.path.exists(page):
        failures.append(f"{name}: no page was written\n{out}{err}")
        return
    driver.get_log("performance")  # what came before this page
    driver.get("file://" + page)
    if driver.execute_script("return document.readyState") != "complete":
        failures.append(f"{name}: the page did not finish loading")
    text = driver.execute_script("return document.body.innerText")
    verdict = [line for line in out.splitlines() if line.startswith("verdict: ")]
    if not verdict or verdict[-1].split("; try: ")[0] not in text:
        failures.append(f"{name}: the verdict {verdict} is not on the page")
    if driver.execute_script("return document.getElementsByTagName('script').length") != 0:
        failures.append(f"{name}: the page has a script")
    sources = driver.execute_script(
        "return Array.from(document.querySelectorAll('[src],[href],[srcset],[action]'))"
        ".map(function (e) { return e.getAttribute('src') || e.getAttribute('href') || e.getAttribute('srcset') "
        "|| e.getAttribute('action'); })")
    outside = [source for source in sources if not source.startswith("data:image/png;base64,")]
    if outside:
        failures.append(f"{name}: the page loads from outside: {outside}")
    events = driver.execute_script(EVENT_ATTRIBUTES)
    if events:
        failures.append(f"{name}: event attributes {events}")
    if name == "hostile folder":
        if HOSTILE not in text:
            failures.append(f"{name}: the folder's name is not shown as text")
        if driver.execute_script("return document.querySelectorAll('img[src=\"x\"]').length") != 0:
            failures.append(f"{name}: the folder's name made an element")
    check_strips(driver, failures, name)
    check_comparison(driver, failures, name, text)
    pictures = driver.execute_script(READ_PICTURES)
    if len(pictures) != 2:
        failures.append(f"{name}: {len(pictures)} pictures, not 2")
    for picture in pictures:
        if not picture["complete"] or (picture["width"], picture["height"]) != (WIDTH, HEIGHT):
            failures.append(f"{name}: a picture decodes at {picture['width']}x{picture['height']}, "
                            f"not the frame's {WIDTH}x{HEIGHT}")
    if len(pictures) == 2:
        expect_pixels(failures, name, pictures[0], gray, 1)
        expect_pixels(failures, name, pictures[1], rgb, 3)
    # No request leaves: none the page's timing knows of, and none the browser's network log saw,
    # but the page itself and its data: pictures.
    resources = driver.execute_script(
        "return performance.getEntriesByType('resource').map(function (entry) { return entry.name; })")
    requests = []
    for entry in driver.get_log("performance"):
        message = json.loads(entry["message"])["message"]
        if message.get("method") == "Network.requestWillBeSent":
            requests.append(message["params"]["request"]["url"])
    leaving = [url for url in resources + requests if not url.startswith("data:") and url != "file://" + page]
    if leaving:
        failures.append(f"{name}: requests left the page: {leaving}")
    if not any(url == "file://" + page for url in requests):
        failures.append(f"{name}: the network log saw not even the page itself, so it shows nothing")


# Each fault the checks above look for, made in a copy of the healthy or the compared page (or of
# what the frame holds), must be found: a check that cannot fail shows nothing.
MUTATIONS = [
    ("healthy", "a script", lambda html: html.replace("</body>", "<script>document.title='x'</script></body>"),
     "the page has a script"),
    ("healthy", "an event attribute", lambda html: html.replace("<body>", "<body onload=\"document.title='x'\">"),
     "event attributes"),
    ("healthy", "a load from outside", lambda html: html.replace("</body>", "<img src=\"http://127.0.0.1:9/x.png\"></body>"),
     "loads from outside"),
    ("healthy", "another verdict", lambda html: html.replace("<h1>verdict: ", "<h1>verdict: not "), "is not on the page"),
    ("healthy", "a picture of another size", lambda html: html, "differ from the frame's bytes"),
    ("healthy", "a comparison without --compare",
     lambda html: html.replace("</body>", "<h2>Compared with x</h2></body>"),
     "a comparison's section without --compare"),
    ("compared", "the section hidden",
     lambda html: html.replace("<h2>Compared with", "<h2 hidden>Compared with"),
     "the comparison's section is not shown"),
    ("compared", "a row not marked", lambda html: html.replace("<tr class=\"differs\"><td class=\"said\">differs",
                                                               "<tr class=\"same\"><td class=\"said\">same", 1),
     "the row system is not marked differs"),
    ("compared", "the differing rows not styled", lambda html: html.replace("tr.differs td{", "tr.unused td{"),
     "the rows that differ look like the same ones"),
    ("compared", "the same rows unfolded", lambda html: html.replace("<details>", "<details open>"),
     "rows that are the same shown unfolded"),
    ("compared", "a same row first", lambda html: html.replace(
        "<tr><th></th><th>what</th><th>there</th><th>here</th></tr>",
        "<tr><th></th><th>what</th><th>there</th><th>here</th></tr>"
        "<tr class=\"same\"><td class=\"said\">same</td><td>x</td><td></td><td></td></tr>", 1),
     "a row that differs comes after one that is the same"),
    ("compared", "the other report's markup live",
     lambda html: html.replace("&lt;script&gt;alert(1)&lt;/script&gt;", "<b>alert(1)</b>"),
     "the other report's text is not shown as text"),
]


def checks_fire(driver, failures, scratch, results):
    for setup_name, fault, mutate, finding in MUTATIONS:
        at = next(i for i, setup in enumerate(SETUPS) if setup[0] == setup_name)
        page, out, err, status = results[at]
        with open(page, encoding="utf-8") as file:
            html = file.read()
        mutated = os.path.join(scratch, fault.replace(" ", "-") + ".html")
        with open(mutated, "w", encoding="utf-8") as file:
            file.write(mutate(html))
        name, settings, folder, status_expected, gray, rgb = SETUPS[at]
        if fault == "a picture of another size":
            gray = gray[:-1] + bytes([(gray[-1] + 1) % 256])
        found = []
        check_page(driver, found, (name, settings, folder, status_expected, gray, rgb), (mutated, out, err, status))
        if not any(finding in text for text in found):
            failures.append(f"checker: {fault} was not found ({found})")


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    program, simulator = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
    driver = start_browser()
    failures = []
    try:
        with tempfile.TemporaryDirectory(prefix="ircapture-page-") as scratch:
            results = run_checks(program, simulator, scratch)
            for setup, result in zip(SETUPS, results):
                check_page(driver, failures, setup, result)
            checks_fire(driver, failures, scratch, results)
    finally:
        driver.quit()
    for failure in failures:
        print("FAIL " + failure)
    failed = {failure.split(":")[0] for failure in failures}
    print(f"the page in a browser: {len(SETUPS)} setups, {len(failed)} with a fault")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
