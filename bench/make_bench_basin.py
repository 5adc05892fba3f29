"""Writes a benchmark basin into a directory: the three-week example basin of the end-to-end tests
(tests/fixtures/example_april, the example as it was before its hydrological year) scaled to n x n cells.

Configurations:
  example  the example's control file as a user runs it: temperature and precipitation interpolated,
           a grid of each at the end of every day with the mean or sum of the run, daily zone tables
           (the snow model switched off, see control_file);
  light    one interpolated variable (temperature), no grids, no zone tables.

The grids keep the example's shapes (the egg-shaped catchment, four subbasins, the elevation model, land
use and soils) over the example's extent; the station files are the example's. The run lasts the first
`days` days of the example's three weeks (hourly steps). With --init-only the control file ends after the
first step, so that a run of it times the initialisation. The number of cells of the basin is printed.

Usage: make_bench_basin.py DIRECTORY SIZE CONFIG DAYS [--init-only]
"""

import math
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "tests", "fixtures", "example_april")
sys.path.insert(0, EXAMPLE)
import make_basin as example  # noqa: E402  (the example's own shapes)

WIDTH = example.NCOLS * example.CELL  # extent of the example in metres
HEIGHT = example.NROWS * example.CELL


def grid_rows(n, value, fmt):
    """Rows of an n x n grid over the example's extent; value(x, y, r, c) with the example's cell
    coordinates x, y (floats) of the centre of cell (r, c)."""
    nodata = str(example.NODATA)
    for r in range(n):
        y = (r + 0.5) / n * example.NROWS - 0.5
        cells = []
        for c in range(n):
            x = (c + 0.5) / n * example.NCOLS - 0.5
            cells.append(fmt % value(x, y, r, c) if example.inside(y, x) else nodata)
        yield " ".join(cells)


def zone(x, y, r, c):
    if x < 11.5:
        return 1 if y < example.NROWS // 2 - 0.5 else 2
    return 3 if x < 20.5 else 4


def elevation(x, y, r, c):
    mx = (x + 0.5) * example.CELL
    my = (example.NROWS - y - 0.5) * example.CELL
    return 420 + 0.075 * (15000 - mx) + 0.02 * my + 60 * math.sin(mx / 1700) * math.cos(my / 2300)


def landuse(x, y, r, c):
    if elevation(x, y, r, c) > 1250:
        return 5
    return 20 if (r + 2 * c) % 7 < 3 else 3


def soil(x, y, r, c):
    return 2 if elevation(x, y, r, c) > 1000 else 1


def write_grid(path, n, value, fmt):
    # Square cells over the example's width, centred on the example's extent.
    cell = WIDTH / n
    yll = example.YLL + HEIGHT / 2 - cell * n / 2
    count = 0
    with open(path, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.3f\nyllcorner %.3f\ncellsize %.6f\nnodata_value %d\n"
                % (n, n, example.XLL, yll, cell, example.NODATA))
        for row in grid_rows(n, value, fmt):
            count += sum(1 for v in row.split(" ") if v != str(example.NODATA))
            f.write(row + "\n")
    return count


def control_file(config, days, init_only):
    with open(os.path.join(EXAMPLE, "basin.ctl")) as f:
        text = f.read()
    end_day, end_hour = (1, 0) if init_only else (days, 23)
    text = re.sub(r"(\[model_time\]\n(?:.*\n){4})(.*)\n(.*)\n",
                  lambda m: "%s%d       # end hour\n%d       # end day\n" % (m.group(1), end_hour, end_day), text)
    # Both configurations run the interpolation alone, as the benchmark has always measured it: the
    # snow model and the zone grid that only it reads are switched off, so that older programs, which
    # refuse the snow model, run the same control file.
    text = re.sub(r"\[snow_model\]\n(?:.*\n)*?\n", "[snow_model]\n0\n$interval\n\n", text, count=1)
    text = text.replace("[standard_grids]\n4\n", "[standard_grids]\n3\n")
    text = re.sub(r"\nzones\.asc zonegrid_soilmodel .*\n", "\n", text)
    if config == "light":
        text = text.replace("[meteo_data_count]\n2\n", "[meteo_data_count]\n1\n")
        text = text.replace("[meteo_names]\ntemperature\nprecipitation\n", "[meteo_names]\ntemperature\n")
        text = re.sub(r"\n55 +# write code.*\n", "\n0\n", text)
        text = re.sub(r"\ntemp_zones.txt 2024.*\n", "\nnone 0\n", text)
        text = re.sub(r"\[precipitation\]\n(?:.*\n)*?\n", "", text, count=1)
    return text


def main():
    if len(sys.argv) < 5:
        sys.exit(__doc__)
    directory, n, config, days = sys.argv[1], int(sys.argv[2]), sys.argv[3], int(sys.argv[4])
    init_only = "--init-only" in sys.argv[5:]
    if config not in ("example", "light") or not 1 <= days <= example.DAYS:
        sys.exit(__doc__)
    os.makedirs(os.path.join(directory, "output"), exist_ok=True)
    for name, value, fmt in (("zones.asc", zone, "%d"), ("dem.asc", elevation, "%.1f"),
                             ("landuse.asc", landuse, "%d"), ("soils.asc", soil, "%d")):
        path = os.path.join(directory, name)
        if os.path.exists(path):
            continue
        count = write_grid(path + ".part", n, value, fmt)
        if name == "zones.asc":
            with open(os.path.join(directory, "cells.txt"), "w") as f:
                f.write("%d\n" % count)
        os.replace(path + ".part", path)
    with open(os.path.join(directory, "cells.txt")) as f:
        cells = int(f.read())
    for name in ("temperature.txt", "precipitation.txt"):
        shutil.copy(os.path.join(EXAMPLE, name), directory)
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")
    for suffix, only in (("", False), ("_init", True)):
        with open(os.path.join(directory, "%s%s.ctl" % (config, suffix)), "w") as f:
            f.write(control_file(config, days, only))
    print(cells)


if __name__ == "__main__":
    main()
