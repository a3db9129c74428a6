#!/usr/bin/env python3
"""Copies the UI's line icons from the npm package lucide-static into web/icons/.

    tools/import_icons.py            # fetches the pinned version with `npm pack`
    tools/import_icons.py DIR        # or takes an unpacked package folder

Run by hand when the icon set changes; the build never runs npm. Each file is
brought into the one form every icon shares (24 x 24, 2-unit round strokes in
the current colour, no fill): class attributes go, <line> becomes a <path>, a
child's fill is dropped (a stroked r=.5 circle still reads as a dot). The two
wireless icons sit 2 units higher in their box. The package's licence text
goes to web/icons/LICENSE.
"""
import pathlib
import re
import subprocess
import sys
import tarfile
import tempfile
import xml.etree.ElementTree as ET

VERSION = "1.87.0"
PACKAGE = "lucide-static"

# File names the UI uses (see the icon constants in src/ui/widgets/icons.h).
NAMES = """
align-justify audio-lines ban bell binary chart-line check chevron-down
chevron-left chevron-right chevrons-up circle-help clock corner-down-left dot
ellipsis eye eye-off file-output file-x flip-horizontal-2 folder grid-2x2
layers letter-text list list-plus lock mail-x map-pin-x maximize minus moon
move-diagonal picture-in-picture-2 play plus radio-tower repeat rotate-ccw
scan-eye settings shuffle sliders-horizontal square sun tags telescope
text-cursor-input timer undo-2 volume-2 volume-x wifi wifi-off x zoom-in
zoom-out
""".split()

SHIFTED_UP = {"wifi", "wifi-off"}

ROOT_FORM = {
    "width": "24",
    "height": "24",
    "viewBox": "0 0 24 24",
    "fill": "none",
    "stroke": "currentColor",
    "stroke-width": "2",
    "stroke-linecap": "round",
    "stroke-linejoin": "round",
}
DRAWING = {"path", "circle", "rect", "polyline", "polygon"}
SVG_NS = "{http://www.w3.org/2000/svg}"


def line_to_path(match):
    attrs = dict(re.findall(r'([a-z0-9]+)="([^"]*)"', match.group(1)))
    return '<path d="M{x1} {y1} L{x2} {y2}" />'.format(**attrs)


def normalise(name, text):
    text = re.sub(r'\n\s*class="[^"]*"', "", text)
    text = re.sub(r"<line\b([^>]*)/>", line_to_path, text)
    text = re.sub(r'(<(?:path|circle|rect|polyline|polygon)\b[^>]*?)\s+fill="[^"]*"', r"\1", text)
    if name in SHIFTED_UP:
        text = text.replace('viewBox="0 0 24 24"', 'viewBox="0 2 24 24"')
    check(name, text)
    return text


def check(name, text):
    root = ET.fromstring(text)
    form = dict(ROOT_FORM, viewBox="0 2 24 24" if name in SHIFTED_UP else "0 0 24 24")
    for key, value in form.items():
        if root.get(key) != value:
            sys.exit(f"{name}.svg: {key} is {root.get(key)!r}, not {value!r}")
    if "class" in root.attrib:
        sys.exit(f"{name}.svg: class attribute left")
    for child in root.iter():
        if child is root:
            continue
        tag = child.tag.removeprefix(SVG_NS)
        if tag not in DRAWING:
            sys.exit(f"{name}.svg: <{tag}> is not a stroked shape")
        if "fill" in child.attrib or "class" in child.attrib or "style" in child.attrib:
            sys.exit(f"{name}.svg: <{tag}> carries fill, class or style")


def fetch(work):
    subprocess.run(["npm", "pack", f"{PACKAGE}@{VERSION}", "--silent"], cwd=work, check=True,
                   stdout=subprocess.DEVNULL)
    with tarfile.open(work / f"{PACKAGE}-{VERSION}.tgz") as archive:
        archive.extractall(work, filter="data")
    return work / "package"


def main():
    out = pathlib.Path(__file__).resolve().parent.parent / "web" / "icons"
    out.mkdir(parents=True, exist_ok=True)
    with tempfile.TemporaryDirectory() as temp:
        package = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else fetch(pathlib.Path(temp))
        for name in NAMES:
            source = package / "icons" / f"{name}.svg"
            (out / f"{name}.svg").write_text(normalise(name, source.read_text()))
        (out / "LICENSE").write_text(
            f"Icons from {PACKAGE} {VERSION} (Lucide), ISC licence.\n\n" +
            (package / "LICENSE").read_text())


if __name__ == "__main__":
    main()
