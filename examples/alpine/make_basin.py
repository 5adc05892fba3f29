"""Writes the input files of the alpine example: a basin of six subbasins from about 3400 m at its
glaciers in the west down to 500 m at its outlet in the east, stepped hourly through the hydrological
year from 1 October 2019 to 30 September 2020 with every sub-model on (see basin.ctl).

Subbasins 1 and 2 are the glacier headwaters (north and south of the main valley), 3 and 4 the slopes
of the middle valley (alpine meadows above the tree line at 2000 m, forest below), 5 the valley with
its fields and a lake on the valley floor, 6 the outlet valley with a reservoir above the outlet. The
valley floor carries the river (its cells are the river links of their subbasins), two groundwater
layers (thick under the valley, thin under the slopes) and the overland flow.

The weather of seven stations between 520 m and 3380 m is drawn from a fixed seed (the same files every
time): seasonal temperature and radiation with their daily cycles, wet and dry days, storms, two dry
spells in spring and summer. The files are committed; run this script only to change them.

The start state is in equilibrium with the climate: the committed files hold the heads of the lower
groundwater layer and the volumes of the lake and the reservoir at the end of SPIN_UP_YEARS runs of
the year, each started from the end of the one before (--spin-up runs them; without it the heads
start full up to the bottom of the soil profile and the lakes at their START_VOLUMES).

Usage: make_basin.py [--size N] [--output DIRECTORY] [--spin-up PROGRAM]
  --size N        the same configuration on N x N cells over the same extent (default: the committed
                  example's size); the control point, the special output points and the lake and
                  reservoir cells move with the grid
  --output DIR    where to write the files (default: the folder of this script)
  --spin-up PROG  run the year with the program (kalvovzo64) SPIN_UP_YEARS times in a scratch folder
                  and start from the heads and lake volumes of its end: how the committed files are made
"""

import argparse
import datetime
import math
import os
import shutil
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, ".."))
import basin_tools  # noqa: E402  (the writers and the weather shared with the other basins)

DEFAULT_SIZE = 60
EXTENT = 15000.0                       # metres, west to east and north to south
XLL, YLL = 2600000.0, 1150000.0
NODATA = basin_tools.NODATA
LATITUDE, LONGITUDE, MERIDIAN = 46.6, 8.2, 15.0
SEED = 20191002
START = datetime.datetime(2019, 10, 1)
DAYS = 366  # 2020 is a leap year
SPARE = 2   # rows after the model period

GLACIER_LINE = 2650.0   # glacier cells above
TREE_LINE = 2000.0      # alpine meadows above, forest below
VALLEY = 1050.0         # fields and meadows below
LAKE_DEPTH = 4.0        # the depth of lake and reservoir at their full level (m)
# The rectangles of lake (1) and reservoir (2): u from west to east, v from north to south (0..1), both
# across the valley axis; 750 m by 2250 m each (of the extent of 15 km).
LAKES = {1: (0.75, 0.80), 2: (0.85, 0.90)}
LAKE_V = (0.45, 0.60)
# The lower groundwater layer: 25 m of sandy gravel under the valley floor below GRAVEL_LINE, 3 m of
# weathered rock elsewhere; their hydraulic conductivities (m/s).
GRAVEL_LINE = 700.0
K2_VALLEY = 5e-5
K2_SLOPES = 1e-5
K2_LAKES = 1e-9
SOIL_DEPTH = 2.0        # the depth of every soil profile of the control file (m), the thickness of groundwater layer 1

# Stations: name, position (u from west to east, v from north to south, 0..1), altitude.
STATIONS = [("Gipfel", 0.04, 0.50, 3380.0), ("Gletscherhorn", 0.10, 0.45, 2960.0), ("Alpweide", 0.30, 0.30, 2150.0),
            ("Waldegg", 0.45, 0.70, 1350.0), ("Seeboden", 0.70, 0.50, 760.0),
            ("Stauwehr", 0.90, 0.52, 520.0), ("Nordhang", 0.55, 0.18, 1650.0)]
# Large storms: day of the year (from 1 October), first hour, length in hours, sum in mm at 500 m.
STORMS = [(12, 5, 10, 45.0), (61, 14, 8, 40.0), (200, 13, 6, 50.0), (238, 15, 5, 55.0),
          (262, 11, 6, 60.0), (330, 16, 4, 50.0)]
DRY_SPELLS = [(166, 190), (285, 309)]
# The observed snow on the date of the assimilation (1 March 2020, the step of hour 0): none below this
# altitude. It replaces the snow of the last step of February, which the grids of the month's end hold.
ASSIMILATION = (2020, 3, 1, 0)
OBSERVED_SNOWLINE = 1200.0


SPIN_UP_YEARS = 2
END = "20200930.2300"   # the stamp of the output grids of the year's last step


class Basin:
    """The geometry of the basin on n x n cells."""

    def __init__(self, n):
        self.n = n
        self.cell = EXTENT / n
        self.bottoms = {}

    # Normalised coordinates of a cell's centre: u from west (0) to east (1), v from north (0) to south (1).
    def u(self, c):
        return (c + 0.5) / self.n

    def v(self, r):
        return (r + 0.5) / self.n

    def inside(self, r, c):
        u, v = self.u(c), self.v(r)
        half = 0.46 - 0.10 * u   # narrower towards the outlet
        return ((u - 0.5) / 0.5) ** 2 + ((v - 0.5) / half) ** 2 <= 1.0

    def elevation(self, r, c):
        """The terrain; the lake and the reservoir have flat bottoms, 3 m below their lowest cell."""
        k = self.lake(r, c)
        if k:
            if k not in self.bottoms:
                self.bottoms[k] = min(self.terrain(rr, cc) for rr, cc in self.cells() if self.lake(rr, cc) == k) - 3.0
            return self.bottoms[k]
        return self.terrain(r, c)

    def terrain(self, r, c):
        u, v = self.u(c), self.v(r)
        side = abs(v - 0.5) / (0.46 - 0.10 * u)   # 0 on the valley axis, 1 at the ridge
        axis = 490.0 + 2950.0 * (1.0 - u) ** 1.7
        ridge = 650.0 * side ** 1.4 * (1.0 - 0.5 * u)
        x, y = u * EXTENT, v * EXTENT
        return axis + ridge + 35.0 * math.sin(x / 1300.0) * math.cos(y / 1700.0)

    def zone(self, r, c):
        u, v = self.u(c), self.v(r)
        if u < 0.34:
            return 1 if v < 0.5 else 2
        if u < 0.6:
            return 3 if v < 0.5 else 4
        return 5 if u < 0.82 else 6

    def river(self, r, c):
        """The valley floor below the glaciers: the cells of the axis row outside the lakes."""
        return r == self.axis_row() and self.zone(r, c) >= 3 and not self.lake(r, c)

    def axis_row(self):
        return self.n // 2

    def valley_cell(self):
        """(r, c) of the valley floor's westernmost cell of subbasin 5 (below the forest) in the row north
        of the river: the groundwater's control cell and the valley point of the special output."""
        r = self.axis_row() - 1
        return r, min(c for rr, c in self.cells()
                      if rr == r and self.zone(r, c) == 5 and self.elevation(r, c) < VALLEY)

    def lake(self, r, c):
        """1: the lake near the lower end of subbasin 5; 2: the reservoir above the outlet in 6. Each
        takes the cells whose centres lie in its rectangle on the valley floor (LAKES, LAKE_V), so that
        it covers about the same area, and holds about the same water, on any grid."""
        u, v = self.u(c), self.v(r)
        if not LAKE_V[0] <= v < LAKE_V[1]:
            return 0
        for k, (west, east) in LAKES.items():
            if west <= u < east:
                return k
        return 0

    def glacier(self, r, c):
        return self.zone(r, c) in (1, 2) and self.elevation(r, c) >= GLACIER_LINE

    def landuse(self, r, c):
        # Codes of the multilayer land-use table: 5 forest over meadow, 3 meadow, 20 field, 30 glacier
        # and rock (bare).
        h = self.elevation(r, c)
        if self.glacier(r, c):
            return 30
        if h >= TREE_LINE:
            return 3
        if h >= VALLEY:
            return 5
        return 20 if (r + 2 * c) % 5 < 3 else 3

    def soil(self, r, c):
        if self.lake(r, c):
            return 4   # the silt of the lake beds
        h = self.elevation(r, c)
        if h >= TREE_LINE:
            return 3   # shallow stony soil of the alpine zone and the glacier forefields
        return 2 if h >= VALLEY else 1

    def flow_time(self, r, c):
        # Seconds to the outlet of the cell's subbasin: along the valley at 0.5 m/s, across it at 0.3.
        last = {1: 0.34, 2: 0.34, 3: 0.6, 4: 0.6, 5: 0.82, 6: 1.0}[self.zone(r, c)]
        along = max(0.0, last - self.u(c)) * EXTENT / 0.5
        across = abs(self.v(r) - 0.5) * EXTENT / 0.3
        return along + across

    def cells(self):
        return [(r, c) for r in range(self.n) for c in range(self.n) if self.inside(r, c)]

    def point(self, want):
        """(x, y) of the centre of the first cell, in row order, for which want(r, c) holds."""
        for r, c in self.cells():
            if want(r, c):
                return self.x(c), self.y(r)
        raise SystemExit("no cell for a special output point")

    def x(self, c):
        return XLL + (c + 0.5) * self.cell

    def y(self, r):
        return YLL + (self.n - r - 0.5) * self.cell


def write_grids(basin, folder):
    n = basin.n

    def grid(name, value, fmt, inside=basin.inside):
        basin_tools.write_grid(os.path.join(folder, name), n, n, XLL, YLL, basin.cell, inside, value, fmt)

    def max_pond(r, c):
        # The lakes' cells: room up to the full level (m); elsewhere 2 mm of ponding.
        return LAKE_DEPTH if basin.lake(r, c) else 0.002

    grid("zones.asc", basin.zone, "%d")
    grid("dem.asc", basin.elevation, "%.1f")
    grid("landuse.asc", basin.landuse, "%d")
    grid("soils.asc", basin.soil, "%d")
    grid("flow_times.asc", basin.flow_time, "%.0f")
    grid("max_pond.asc", max_pond, "%.3f")
    grid("lake_codes.asc", lambda r, c: basin.lake(r, c) or NODATA, "%d")
    grid("glacierized.asc", lambda r, c: 1 if basin.glacier(r, c) else 0, "%d")
    grid("glacier_codes.asc", lambda r, c: basin.zone(r, c) if basin.glacier(r, c) else NODATA, "%d")
    # Irrigation: the fields of subbasin 5 from the river (code 4), those of 6 from groundwater (3).
    grid("irrigation_codes.asc",
         lambda r, c: (4 if basin.zone(r, c) == 5 else 3) if basin.landuse(r, c) == 20 else 0, "%d")
    # The river: 1.5 m deep and 6 m wide on the valley floor, nothing elsewhere.
    grid("river_depth.asc", lambda r, c: 1.5 if basin.river(r, c) else 0, "%g")
    grid("river_width.asc", lambda r, c: 6 if basin.river(r, c) else 0, "%g")
    grid("river_links.asc", lambda r, c: basin.zone(r, c) if basin.river(r, c) else NODATA, "%d")
    # Two aquifer layers: thick under the valley floor, thin under the slopes.
    valley = lambda r, c: basin.elevation(r, c) < VALLEY  # noqa: E731
    grid("aquifer_1.asc", lambda r, c: 8.0 if valley(r, c) else 2.0, "%g")
    # The lower layer: the gravel of the flat lower valley (below GRAVEL_LINE) is thick, the weathered
    # rock under the slopes and the steep upper valley thin.
    gravel = lambda r, c: basin.elevation(r, c) < GRAVEL_LINE  # noqa: E731
    grid("aquifer_2.asc", lambda r, c: 25.0 if gravel(r, c) else 3.0, "%g")
    grid("gw_kx_1.asc", lambda r, c: 5e-3 if valley(r, c) else 2e-4, "%g")
    # Under the lake and the reservoir the lower layer is sealed (K2_LAKES): the ground of the slopes
    # around their flat beds lies above it, and its water would rise under them far above their beds.
    grid("gw_kx_2.asc", lambda r, c: K2_LAKES if basin.lake(r, c) else K2_VALLEY if gravel(r, c) else K2_SLOPES, "%g")
    # Layer 2 drains at the outlet: fixed heads 1 m below the surface in the easternmost cells.
    last = {}
    for r, c in basin.cells():
        last[r] = max(last.get(r, c), c)
    def fixed_head(r, c):
        return "%.1f" % (basin.elevation(r, c) - 1.0) if last[r] == c and basin.zone(r, c) == 6 else str(NODATA)
    grid("fixed_heads_2.asc", fixed_head, "%s")
    # Layer 1 has no fixed heads: it is the soil profile itself (2 m), whose river cells give its water
    # to the river (their river exfiltration). A fixed head below the profile would draw from the
    # soil columns water that they cannot give, and hold the layer's head at the profile's bottom.
    # The start heads of both layers (read, so that the water of the lower layer is known from the
    # start): full up to the bottom of the soil profile, the top of layer 2, and at the fixed heads of
    # layer 2 their values; layer 1 takes the soil's groundwater table in its first sub-step. The
    # spin-up replaces those of layer 2 by the heads at the end of its year.
    def start_head(r, c):
        fixed = fixed_head(r, c)
        return fixed if fixed != str(NODATA) else "%.1f" % (float("%.1f" % basin.elevation(r, c)) - SOIL_DEPTH)
    for name in ("gw_head_1.asc", "gw_head_1_old.asc"):
        grid(name, start_head, "%s")
    write_start_heads(basin, folder, start_head)
    # The observed snow of the assimilation: none below the snow line, unobserved (nodata) above.
    grid("observed_snow.asc", lambda r, c: 0.0 if basin.elevation(r, c) < OBSERVED_SNOWLINE else NODATA, "%g")


def write_start_heads(basin, folder, head):
    """The start heads of the lower layer (the files of the step and of the step before)."""
    for name in ("gw_head_2.asc", "gw_head_2_old.asc"):
        basin_tools.write_grid(os.path.join(folder, name), basin.n, basin.n, XLL, YLL, basin.cell, basin.inside, head,
                               "%s")


def write_stations(basin, folder):
    stations = [(name, XLL + u * EXTENT, YLL + (1 - v) * EXTENT, altitude) for name, u, v, altitude in STATIONS]
    rows = basin_tools.weather(stations, START, DAYS, DAYS * 24 + SPARE, SEED, STORMS, DRY_SPELLS,
                               (LATITUDE, LONGITUDE, MERIDIAN), mean_temperature=8.5, temperature_amplitude=10.5)
    basin_tools.write_weather(folder, stations, rows)


def read_grid(path):
    """{(r, c): value} of an ASCII grid's cells (nodata left out)."""
    with open(path) as f:
        lines = [line.split() for line in f.read().split("\n") if line.strip()]
    return {(r, c): float(v) for r, row in enumerate(lines[6:]) for c, v in enumerate(row) if float(v) != NODATA}


def last_volume(path):
    """The volume (m3) of the last row of a lake's balance file."""
    with open(path) as f:
        rows = [line.split("\t") for line in f if line[:1].strip() and line.split("\t")[0].strip().isdigit()]
    return float(rows[-1][6])


def spin_up(basin, folder, program):
    """Runs the year SPIN_UP_YEARS times, each from the lower layer's heads and the lakes' volumes at the
    end of the one before, and writes the last end into the start files and basin.ctl."""
    import alpine_control  # noqa: E402
    scratch = tempfile.mkdtemp(prefix="alpine-spin-up-")
    try:
        for name in os.listdir(folder):
            if os.path.isfile(os.path.join(folder, name)) and not name.endswith(".py"):
                shutil.copy(os.path.join(folder, name), scratch)
        for year in range(SPIN_UP_YEARS):
            shutil.rmtree(os.path.join(scratch, "output"), ignore_errors=True)
            os.makedirs(os.path.join(scratch, "output"))
            result = subprocess.run([os.path.abspath(program), "basin.ctl", "-diaglevel:WARNING"], cwd=scratch,
                                    stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
            if result.returncode != 0:
                raise SystemExit("the spin-up year %d ended with %d (see %s)" % (year + 1, result.returncode, scratch))
            heads = read_grid(os.path.join(scratch, "output", "gw_head_2_" + END))
            volumes = {1: last_volume(os.path.join(scratch, "output", "lake_1.txt")),
                       2: last_volume(os.path.join(scratch, "output", "reservoir_2.txt"))}
            for target in (scratch, folder):
                write_start_heads(basin, target, lambda r, c: "%.3f" % heads[(r, c)])
                alpine_control.write(basin, target, volumes)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--size", type=int, default=DEFAULT_SIZE)
    parser.add_argument("--output", default=HERE)
    parser.add_argument("--spin-up", metavar="PROGRAM")
    args = parser.parse_args()
    folder = args.output
    os.makedirs(os.path.join(folder, "output"), exist_ok=True)
    basin = Basin(args.size)
    write_grids(basin, folder)
    write_stations(basin, folder)
    import alpine_control  # noqa: E402  (the control file, next to this script)
    alpine_control.write(basin, folder)
    with open(os.path.join(folder, "observed_snow.list"), "w") as f:
        f.write("observed snow water equivalent (mm), one grid\nxllcorner of the grid %.1f\nyllcorner of the grid %.1f\n"
                "cellsize of the grid %.1f\nname of the target grid snow_storage_total\n%d %d %d %d observed_snow.asc\n"
                % ((XLL, YLL, basin.cell) + ASSIMILATION))
    if args.spin_up:
        spin_up(basin, folder, args.spin_up)
    print(len(basin.cells()))


if __name__ == "__main__":
    main()
