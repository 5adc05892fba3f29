#!/usr/bin/env python3
"""Checks that every #include "folder/file.h" under src/ points down or sideways in the layers.

Layers, bottom to top (a folder may include its own layer and every layer below it):
  common -> parallel -> framework -> gridio -> tables, config -> sub-models -> application
Kernels (the plain functions over one cell, column or channel) include no header of tables/,
framework/ or config/: they take plain numbers, never a table entry, a grid or a section. A file is a
kernel when its name holds "kernel" (snow/snow_cell_kernels.cpp, routing/channel_step_kernel.h, ...)
or it matches KERNEL_FILES (the soil column's own kernels, which are named after what they compute).
Only the message passing (MESSAGE_PASSING_FILES) includes <mpi.h> or asks for KALVO_MPI: every
other file compiles to the same object in the serial and the MPI build, which link one model library.
Prints every upward include as "file:line: folder -> folder/header", every such include of a kernel
as "file:line: kernel -> folder/header", every other file's MPI line as "file:line: MPI outside the
message passing", and exits 1 when there is one.
Usage: check_layers.py [src directory]   (default: the src/ beside tests/)
"""
import fnmatch
import pathlib
import re
import sys

LAYERS = [
    {"common"},
    {"parallel"},
    {"framework"},
    {"gridio"},
    {"tables", "config"},
    {"meteo", "landsurface", "snow", "unsatzone", "groundwater", "routing", "surfacerouting", "extras"},
    {"application"},
]
# tables/ sits below config/ inside their shared layer: the parameter tables know nothing of the
# configuration object that reads them.
BELOW_IN_LAYER = {("tables", "config")}

# Upward includes still being removed; this list only shrinks. (file below src/, included header)
ALLOWED = set()

# Kernels that are not named after the word (paths below src/, fnmatch patterns).
KERNEL_FILES = ["unsatzone/soil_column*", "unsatzone/root_water*", "unsatzone/groundwater_table*",
                "unsatzone/solute_column*"]
# Folders whose headers no kernel includes.
KERNEL_FORBIDDEN = {"tables", "framework", "config"}
# Kernel includes still being removed: the runoff and storage kernels work on the flow-time zone
# records of framework/model_types.h. This list only shrinks. (file below src/, included header)
KERNEL_ALLOWED = {
    ("unsatzone/runoff_kernels.h", "framework/model_types.h"),
    ("unsatzone/storage_kernels.h", "framework/model_types.h"),
}

# The sources compiled apart for each program (paths below src/).
MESSAGE_PASSING_FILES = {"parallel/communicator.cpp", "parallel/mpi_environment.cpp"}
MPI_LINE = re.compile(r"^\s*#.*(<mpi\.h>|\bKALVO_MPI\b)")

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


def is_kernel(relative):
    name = relative.rsplit("/", 1)[-1]
    return "kernel" in name or any(fnmatch.fnmatch(relative, pattern) for pattern in KERNEL_FILES)


def main():
    root = pathlib.Path(sys.argv[1]) if len(sys.argv) > 1 else pathlib.Path(__file__).resolve().parents[2] / "src"
    failures = []
    used = set()
    checked = 0
    for path in sorted(root.rglob("*")):
        if path.suffix not in (".h", ".cpp") or not path.is_file():
            continue
        source = path.relative_to(root).parts[0]
        relative = path.relative_to(root).as_posix()
        for number, line in enumerate(path.read_text(encoding="utf-8", errors="replace").splitlines(), 1):
            if MPI_LINE.match(line) and relative not in MESSAGE_PASSING_FILES:
                failures.append(f"MPI outside the message passing: src/{relative}:{number}: {line.strip()}")
                continue
            match = INCLUDE.match(line)
            if not match:
                continue
            checked += 1
            target = match.group(1)
            included = line.split('"')[1]
            if target in KERNEL_FORBIDDEN and is_kernel(relative):
                if (relative, included) in KERNEL_ALLOWED:
                    used.add((relative, included))
                else:
                    failures.append(f"kernel include: src/{relative}:{number}: kernel -> {included}")
                continue
            if not upward(source, target):
                continue
            if (relative, included) in ALLOWED:
                used.add((relative, included))
            else:
                failures.append(f"upward include: src/{relative}:{number}: {source} -> {included}")
    for failure in failures:
        print(failure)
    for relative, included in sorted(ALLOWED - used):
        print(f"note: allowed include src/{relative} -> {included} is gone; drop it from ALLOWED")
    for relative, included in sorted(KERNEL_ALLOWED - used):
        print(f"note: allowed kernel include src/{relative} -> {included} is gone; drop it from KERNEL_ALLOWED")
    print(f"{checked} includes checked under {root}, {len(failures)} refused")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
