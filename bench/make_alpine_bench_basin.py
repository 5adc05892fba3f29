"""Writes the alpine benchmark basin into a directory: the configuration of examples/alpine (every
sub-model on) on n x n cells over the example's extent, over a short window from the start of its
hydrological year (1 October 2019, 00:00).

The basin is generated once by examples/alpine/make_basin.py --size n into a cache of the checkout
(build/bench-alpine-cache/alpine-<n>; a basin of 1000 x 1000 cells takes minutes and some
hundred MB) and generated anew when the generator or its control file writer changed. The directory
receives the cache's files and two control files: "alpine.ctl", the example's control file with its
model time cut to `hours` hourly steps, and "alpine_init.ctl", the same ending after the first step
(a run of it times the set-up: the reading of the grids and the spin-up of the soil temperatures).
The number of active cells (those inside the catchment) is printed. With --tracer the control files
are those of the example's copy with one tracer (examples/alpine/tracer_copy.py), named
"alpinetracer.ctl" and "alpinetracer_init.ctl".

Usage: make_alpine_bench_basin.py DIRECTORY SIZE HOURS [--tracer]
"""

import datetime
import hashlib
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(HERE)
ALPINE = os.path.join(ROOT, "examples", "alpine")
GENERATOR_FILES = (os.path.join(ALPINE, "make_basin.py"), os.path.join(ALPINE, "alpine_control.py"),
                   os.path.join(ROOT, "examples", "basin_tools.py"))
START = datetime.datetime(2019, 10, 1)
LAST_HOUR = 366 * 24  # the example's weather covers the hydrological year


def generator_stamp(n):
    digest = hashlib.sha256(b"%d\n" % n)
    for path in GENERATOR_FILES:
        with open(path, "rb") as f:
            digest.update(f.read())
    return digest.hexdigest()


def cached_basin(cache, n):
    """The directory of the generated n x n basin, generated when missing or out of date."""
    folder = os.path.join(cache, "alpine-%d" % n)
    stamp_path = os.path.join(folder, "generator.sha256")
    stamp = generator_stamp(n)
    if os.path.exists(stamp_path):
        with open(stamp_path) as f:
            if f.read().strip() == stamp:
                return folder
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    cells = subprocess.run([sys.executable, os.path.join(ALPINE, "make_basin.py"), "--size", str(n), "--output", folder],
                           check=True, stdout=subprocess.PIPE, text=True).stdout.split()[-1]
    with open(os.path.join(folder, "cells.txt"), "w") as f:
        f.write("%d\n" % int(cells))
    with open(stamp_path, "w") as f:
        f.write(stamp + "\n")
    return folder


def windowed(text, hours):
    """The control file with its model time from START over `hours` hourly steps."""
    end = START + datetime.timedelta(hours=hours - 1)
    times = (START.hour, START.day, START.month, START.year, end.hour, end.day, end.month, end.year)
    block = "[model_time]\n" + "".join("%d\n" % t for t in times)
    text, count = re.subn(r"\[model_time\]\n(?:.*\n){8}", lambda m: block, text, count=1)
    if count != 1:
        sys.exit("examples/alpine: the control file has no [model_time] section")
    return text


def main():
    tracer = sys.argv[4:] == ["--tracer"]
    if len(sys.argv) != 4 and not tracer:
        sys.exit(__doc__)
    directory, n, hours = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    if n < 10 or not 2 <= hours <= LAST_HOUR:
        sys.exit(__doc__)
    directory = os.path.abspath(directory)
    source = cached_basin(os.path.join(ROOT, "build", "bench-alpine-cache"), n)
    os.makedirs(os.path.join(directory, "output"), exist_ok=True)
    for name in os.listdir(source):
        path = os.path.join(source, name)
        if os.path.isfile(path) and name != "basin.ctl":
            target = os.path.join(directory, name)
            if not os.path.exists(target) or os.path.getmtime(target) < os.path.getmtime(path):
                shutil.copy(path, target)
    with open(os.path.join(source, "basin.ctl")) as f:
        text = f.read()
    config = "alpine"
    if tracer:
        sys.path.insert(0, ALPINE)
        from tracer_copy import tracer_copy
        text = tracer_copy(text)
        config = "alpinetracer"
    for name, steps in ((config + ".ctl", hours), (config + "_init.ctl", 1)):
        with open(os.path.join(directory, name), "w") as f:
            f.write(windowed(text, steps))
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")
    with open(os.path.join(source, "cells.txt")) as f:
        print(int(f.read()))


if __name__ == "__main__":
    main()
