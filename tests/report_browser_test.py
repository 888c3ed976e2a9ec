#!/usr/bin/env python3
"""quorl report in a real browser.

Writes the demo's capture to a file, makes its report page, and loads the
page in headless Chromium (Debian's chromium): the page must ask for nothing
outside itself, log nothing to the console (an error fails the test), finish
drawing, and show its parts: the timeline with its markers, the process
tree, the top calls and the drop counters. The screenshot is kept in the
work directory as report_screenshot.png.

    report_browser_test.py QUORL WORKDIR

Exits 77 (skipped) when chromium is not installed.
"""
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

SKIP = 77


def chromium_binary():
    for name in ("chromium", "chromium-browser"):
        path = shutil.which(name)
        if path:
            return path
    return None


def chromium(binary, url, extra, profile):
    args = [binary, "--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
            "--disable-background-networking", "--disable-component-update", "--disable-sync",
            "--user-data-dir=" + profile, "--enable-logging=stderr", "--v=0"]
    if os.geteuid() == 0:
        args.append("--no-sandbox")
    run = subprocess.run(args + extra + [url], capture_output=True, timeout=120, encoding="utf-8",
                         errors="replace")
    console = [l for l in run.stderr.splitlines() if ":CONSOLE" in l]
    return run, console


def read_png(path):
    """Width, height and rows of RGB(A) pixels of an 8-bit PNG (RFC 2083)."""
    data = open(path, "rb").read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", "not a PNG"
    pos, idat, width = 8, b"", 0
    while pos < len(data):
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        if kind == b"IHDR":
            width, height, depth, color = struct.unpack(">IIBB", body[:10])
            assert depth == 8 and color in (2, 6), "PNG of depth %d, colour type %d" % (depth, color)
            bpp = 3 if color == 2 else 4
        elif kind == b"IDAT":
            idat += body
        pos += 12 + length
    raw = zlib.decompress(idat)
    stride = width * bpp
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - bpp] if i >= bpp else 0
            b = prev[i]
            c = prev[i - bpp] if i >= bpp else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(line)
        prev = line
    return width, height, bpp, rows


def colours_in(png, box):
    width, height, bpp, rows = png
    x0, y0, x1, y1 = box
    seen = set()
    for y in range(max(0, y0), min(height, y1)):
        line = rows[y]
        for x in range(max(0, x0), min(width, x1)):
            seen.add(bytes(line[x * bpp:x * bpp + 3]))
    return seen


def hex_colour(text):
    return bytes.fromhex(text.lstrip("#"))


def main():
    quorl, work = sys.argv[1], sys.argv[2]
    binary = chromium_binary()
    if not binary:
        print("SKIP: chromium is not installed (Debian: apt-get install chromium); the report page "
              "was not checked in a browser")
        return SKIP
    os.makedirs(work, exist_ok=True)
    capture = os.path.join(work, "report_demo.qrl")
    page = os.path.join(work, "report_demo.html")
    subprocess.run([quorl, "demo", "-w", capture], check=True, stdout=subprocess.DEVNULL)
    subprocess.run([quorl, "report", capture, "-o", page], check=True)
    html = open(page, encoding="utf-8").read()
    failures = []

    # Self-contained: no script, style, image or frame from anywhere else.
    for pattern in (r"<script[^>]*\bsrc=", r"<link\b", r"<img\b", r"<iframe\b", r"https?://",
                    r"\burl\("):
        if re.search(pattern, html, re.I):
            failures.append("the page refers to something outside itself: " + pattern)

    with tempfile.TemporaryDirectory() as profile:
        run, console = chromium(binary, "file://" + page, ["--dump-dom"], profile)
    if run.returncode != 0:
        failures.append("chromium --dump-dom exited with %d: %s" % (run.returncode, run.stderr[-2000:]))
    for line in console:
        failures.append("console: " + line)
    dom = run.stdout
    ready = re.search(r'<body[^>]*data-ready="1"', dom)
    load = re.search(r'data-load-ms="(\d+)"', dom)
    if not ready:
        failures.append("the page did not finish drawing (no data-ready on <body>)")
    # What each part shows, from the demo's workload.
    for what, pattern in (
        ("the process tree names sh and its child cp", r'id="tree-root".*<b>sh</b>.*<b>cp</b>.*pid 101'),
        ("cp's exit in the tree", r"<b>cp</b>.*exited \+[0-9.]+ µs status 0"),
        ("the top calls by count", r'id="top-count".*<td>close</td><td>6</td>'),
        ("the failed openat by error", r'id="top-error".*<td>openat</td><td>ENOENT \(-2\)</td><td>1</td>'),
        ("the drop counters with a total", r'id="drop-table".*<th>n_dr_buf</th>.*<td>all</td><td>74</td>'),
    ):
        if not re.search(pattern, dom, re.S):
            failures.append("missing: " + what)

    shot = os.path.join(work, "report_screenshot.png")
    with tempfile.TemporaryDirectory() as profile:
        run, console = chromium(binary, "file://" + page,
                                ["--window-size=1400,1100", "--screenshot=" + shot], profile)
    for line in console:
        failures.append("console: " + line)
    if not os.path.exists(shot):
        failures.append("no screenshot: " + run.stderr[-2000:])
    else:
        png = read_png(shot)
        header = colours_in(png, (0, 0, 1400, 40))
        if hex_colour("#22303f") not in header:
            failures.append("the screenshot has no header")
        # The timeline: its rows start below the toolbar, left of the label column.
        timeline = colours_in(png, (200, 120, 1400, 560))
        for name, colour in (("running stretch", "#d5dde6"), ("process start", "#2ca02c"),
                             ("exec", "#1f5fbf"), ("exit", "#d62728"), ("signal", "#ff7f0e")):
            if hex_colour(colour) not in timeline:
                failures.append("the timeline in the screenshot shows no %s (%s)" % (name, colour))
        calls = [c for c in timeline if max(c) - min(c) > 60 and c not in
                 {hex_colour(x) for x in ("#2ca02c", "#1f5fbf", "#d62728", "#ff7f0e")}]
        if len(calls) < 5:
            failures.append("the timeline shows hardly any calls (%d colours)" % len(calls))

    for f in failures:
        print("FAIL:", f)
    print("report page: %d bytes, drawn in %s ms; screenshot %s" %
          (len(html), load.group(1) if load else "?", shot))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
