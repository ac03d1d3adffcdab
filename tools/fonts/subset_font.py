#!/usr/bin/python3
"""Build-time step: cuts the pages' display face down to the characters the pages use.

usage: subset_font.py FONT OUT.woff2 PAGES_DIR

The characters are every one that occurs in the pages' HTML, scripts and styles, so any text a
script writes is covered; the numeric features stay, since the timer asks for tabular figures.
"""
import pathlib
import sys

from fontTools import subset

TEXT_SUFFIXES = {".html", ".js", ".css"}
NUMERIC_FEATURES = ["tnum", "lnum", "onum", "pnum"]


def page_characters(pages: pathlib.Path) -> str:
    chars = set()
    for path in sorted(pages.rglob("*")):
        if path.suffix in TEXT_SUFFIXES and path.is_file():
            chars.update(path.read_text(encoding="utf-8"))
    return "".join(sorted(c for c in chars if c.isprintable()))


def main() -> int:
    if len(sys.argv) != 4:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    font, out, pages = sys.argv[1], pathlib.Path(sys.argv[2]), pathlib.Path(sys.argv[3])
    options = subset.Options()
    options.flavor = "woff2"
    options.layout_features += NUMERIC_FEATURES
    options.name_IDs = ["*"]  # keeps the licence and the face's own names with it
    options.drop_tables += ["FFTM"]  # a font editor's timestamps, of no use to a browser
    face = subset.load_font(font, options)
    subsetter = subset.Subsetter(options)
    subsetter.populate(text=page_characters(pages))
    subsetter.subset(face)
    out.parent.mkdir(parents=True, exist_ok=True)
    tmp = out.with_suffix(".tmp")
    subset.save_font(face, str(tmp), options)
    tmp.replace(out)
    return 0


if __name__ == "__main__":
    sys.exit(main())
