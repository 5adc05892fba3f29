#!/usr/bin/env python3
"""Checks that every #include "folder/file.h" under src/ points down or sideways in the layers.

Layers, bottom to top (a folder may include its own layer and every layer below it):
  common -> parallel -> framework -> gridio -> tables, config -> sub-models -> application
Prints every upward include as "file:line: folder -> folder/header" and exits 1 when there is one.
Usage: check_layers.py [src directory]   (default: the src/ beside tests/)
"""
import pathlib
import re
import sys

LAYERS = [
    {"common"},
    {"parallel"},
    {"framework"},
    {"gridio"},
    {"tables", "config"},
    {"meteo", "landsurface", "snow", "unsatzone", "groundwater", "routing", "extras"},
    {"application"},
]
# tables/ sits below config/ inside their shared layer: the parameter tables know nothing of the
# configuration object that reads them.
BELOW_IN_LAYER = {("tables", "config")}

# Upward includes still being removed; this list only shrinks. (file below src/, included header)
ALLOWED = set()

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"/]+)/[^"]+"')


def level(folder):
    for index, layer in enumerate(LAYERS):
        if folder in layer:
            return index
    return None


def upward(source, target):
    if source == target:
        return False
    if (source, target) in BELOW_IN_LAYER:
        return True
    s, t = level(source), level(target)
    return s is None or t is None or t > s


def main():
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2] / "src"
    failures = []
    used = set()
    checked = 0
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        source = path.relative_to(root).parts[0]
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            match = INCLUDE.match(line)
            if not match:
                continue
            checked += 1
            target = match.group(1)
            included = line.split('"')[1]
            relative = path.relative_to(root).as_posix()
            if not upward(source, target):
                continue
            if (relative, included) in ALLOWED:
                used.add((relative, included))
            else:
                failures.append(f"src/{relative}:{number}: {source} -> {included}")
    for failure in failures:
        print(f"upward include: {failure}")
    for relative, included in sorted(ALLOWED - used):
        print(f"note: allowed include src/{relative} -> {included} is gone; drop it from ALLOWED")
    print(f"{checked} includes checked under {root}, {len(failures)} upward")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
