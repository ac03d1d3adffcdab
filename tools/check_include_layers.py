#!/usr/bin/python3
"""Checks that the shell's includes keep to its layers.

usage: check_include_layers.py SHELL_SRC_DIR

Every project include names its folder ("update/manifest.hpp"), so a file shows where what it uses
lives. A folder of the portable core includes only itself and the folders before it in LAYERS, so
imports flow one way and no two capabilities lean on each other; the core never reaches the
platform folder or a toolkit header. Each breach is printed; the exit status is 1 if there is any.
"""
import pathlib
import re
import sys

# The portable core, lowest first.
LAYERS = [
    "base",  # the seam to the platform, the compiled-in context and what several folders share
    "window",  # the main window, its navigation and built-in pages
    "queue",  # sittings made offline, kept until the site takes them
    "sign_in",  # the desktop Google sign-in through the default browser
    "shield",  # the Focus Shield
    "update",  # checking for, checking and installing signed releases
    "tray",  # the tray menu, its live count and what its items start
    "channel",  # the page commands and the scripts that carry them
    "app",  # start-up, which composes all of the above
]
PLATFORM = "platform"
GENERATED = "generated"  # headers the build writes
TOOLKIT_HEADER = re.compile(r"#\s*include\s*<(gtk|gdk|glib|gio|webkit|jsc|libayatana|X11)[/.-]")
PROJECT_INCLUDE = re.compile(r'#\s*include\s*"([^"]+)"')


def breaches(src: pathlib.Path):
    for folder in sorted(p for p in src.iterdir() if p.is_dir()):
        if folder.name != PLATFORM and folder.name not in LAYERS:
            yield f"{folder.name}/: a folder with no place among the layers"
    for path in sorted(src.rglob("*.[ch]pp")):
        relative = path.relative_to(src)
        own = relative.parts[0]
        allowed = LAYERS[: LAYERS.index(own) + 1] if own in LAYERS else LAYERS + [PLATFORM]
        for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
            where = f"{relative}:{number}"
            if own != PLATFORM and TOOLKIT_HEADER.search(line):
                yield f"{where}: the portable core includes a toolkit header"
            found = PROJECT_INCLUDE.search(line)
            if not found:
                continue
            name = found.group(1)
            top = name.split("/")[0]
            if top == GENERATED:
                continue
            if "/" not in name or not (src / name).is_file():
                yield f'{where}: "{name}" is not a header named with its folder'
            elif top not in allowed:
                yield f'{where}: {own}/ may not include "{name}"'


def main() -> int:
    if len(sys.argv) != 2:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    found = list(breaches(pathlib.Path(sys.argv[1])))
    for breach in found:
        print(breach)
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main())
