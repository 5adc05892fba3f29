"""Writes a benchmark basin into a directory, scaled to n x n cells.

Configurations:
  example  the three-week example basin of the end-to-end tests (tests/fixtures/example_april, the
           example as it was before its hydrological year) with its control file as a user runs it:
           temperature and precipitation interpolated, a grid of each at the end of every day with the
           mean or sum of the run, daily zone tables (the snow model switched off, see control_file);
  light    the same basin with one interpolated variable (temperature), no grids, no zone tables;
  full     the example of examples/basic with its whole control file: five interpolated variables, the
           radiation correction, Penman-Monteith on two vegetation layers, interception, snow, the
           unsaturated zone in ten soil layers with the runoff concentration, the routing, and every
           grid and zone table that the example writes;
  overland the full configuration with the surface routing on (flow path method 2, overland sub-steps of
           60 to 300 s): the river cells are the lowest cells of every subbasin (its eastern edge).
  overland6 "overland" with the water-level scheme (flow path method 6); the river grids are nodata off
           the river, as that scheme wants them (a cell with river values is left to the river).
  full22   "full" with the snow in the forest canopy (interception method 22 in place of 12) over the
           degree-day snow model;
  full5    "full" with the energy-balance snow model (snow method 5) below interception method 12: the
           yardstick of "full32";
  full32   "full5" with the snow in the canopy and the canopy energy balance (interception method 32);
  fullice  "full" with ice on the highest fifth of the basin's cells (degree-day melt of snow, firn and
           ice into the subbasins' glacier storages) and permafrost thawing in every snow-free cell;
  fulldyn  "full" with dynamic glaciers (glacier method 11) on the highest fifth of the basin's cells: both
           snow covers of a glacier cell, firn in three layers, the mass balance of every step and the
           glacier statistics (the annual update lies outside the window); the yardstick is "full";
  fullseal "full" with the sealing of the fields' soil surface by rain (silting-up method 2 with its
           default parameters; the fields are tilled on days 100 and 280);
  fullheat "full" with heat transfer and frozen soil in the soil columns (method 11, the implicit
           scheme, heat steps of at most 30 minutes);
  fullirrig "full" with the fields irrigated by the soil's moisture (rule 3) from the rivers, both
           irrigation tables written hourly.
  fullsolute "full" with two tracers carried by the water of the soil columns and the routing: one
           evaporating at 0.7 in the rain and the soil, one non-evaporating (radioactive, half-life 10
           days, at most 5) at 2 in the rain and 1.5 in the soil, with their zone tables.

The variants of "full" run the same window and write the same outputs, and besides the zone table
of the daily mean of their first new grid (the canopy's snow load, the ice melt, the soil
temperature); their cells in the canopy are those of forest over meadow (the higher west).

The grids keep the example's shapes (the egg-shaped catchment, four subbasins, the elevation model, land
use and soils, and for "full" the flow times) over the example's extent; the station files are the
example's. "example" and "light" run the first `days` days of the example's three weeks, "full" `days`
days of the hydrological year from FULL_START on (hourly steps); --hours N runs N hours in place of the
days. With --init-only the control file ends after the first step, so that a run of it times the
initialisation. The number of cells of the basin is printed.

Usage: make_bench_basin.py DIRECTORY SIZE CONFIG DAYS [--hours N] [--init-only]
  CONFIG: example, light, full, overland, overland6, full22, full5, full32, fullice, fulldyn, fullseal, fullheat,
          fullirrig or fullsolute
"""

import datetime
import importlib.util
import math
import os
import re
import shutil
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLE = os.path.join(HERE, "..", "tests", "fixtures", "example_april")
FULL = os.path.join(HERE, "..", "examples", "basic")


def load(name, directory):
    # Both examples name their writer make_basin.py.
    spec = importlib.util.spec_from_file_location(name, os.path.join(directory, "make_basin.py"))
    module = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(module)
    return module


example = load("example_april", EXAMPLE)  # the example's own shapes
basic = load("example_basic", FULL)
# The window of the "full" configuration: a wet spell of January with snow above and rain below.
FULL_START = datetime.datetime(2020, 1, 9)
FULL_CONFIGS = ("full", "overland", "overland6", "full22", "full5", "full32", "fullice", "fulldyn", "fullseal",
                "fullheat", "fullirrig", "fullsolute")
FULL_STATIONS = ("temperature.txt", "precipitation.txt", "humidity.txt", "wind.txt", "radiation.txt")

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


# The grids of the "full" configuration that differ: the example of examples/basic has the same
# extent, elevation model, land use and soils, with subbasins and flow times of its own (its cells are
# `basic.CELL` wide, twice those of the three-week example).
def basic_cell(x, y):
    """The coordinates of (x, y), in cells of the three-week example, in cells of examples/basic."""
    return ((x + 0.5) * example.CELL / basic.CELL - 0.5, (y + 0.5) * example.CELL / basic.CELL - 0.5)


def full_zone(x, y, r, c):
    bx, by = basic_cell(x, y)
    return basic.zone(math.floor(by + 0.5), math.floor(bx + 0.5))


def full_flow_time(x, y, r, c):
    # The example's flow times, continuous across its cells and never below 0 at the subbasins' outlets.
    bx, by = basic_cell(x, y)
    last = {1: 5, 2: 5, 3: 10, 4: basic.NCOLS - 1}[full_zone(x, y, r, c)]
    return max(0.0, (last - bx) + abs(by - basic.NROWS // 2) * 0.5) * basic.CELL / 0.4


def full_river(x, y, r, c):
    # The eastern edge of each subbasin, where its elevations are lowest.
    bx, by = basic_cell(x, y)
    last = {1: 5, 2: 5, 3: 10, 4: basic.NCOLS - 1}[full_zone(x, y, r, c)]
    return 1 if math.floor(bx + 0.5) >= last else 0


# The grids and the section that the overland configuration adds to the full one.
OVERLAND_GRIDS = (
    "river_depth.asc river_depth fillcode = 0; readcode = 1; writecode = 0;",
    "river_width.asc river_width fillcode = 0; readcode = 1; writecode = 0;",
    "river_links.asc river_links fillcode = 0; readcode = 1; writecode = 0;",
    "SurfStorSiltingUp SurfStorSiltingUp fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;",
)
OVERLAND_SECTION = """[SurfaceRoutingModel]
1
$interval
2       # method for flowpath-calculation
qdsr_stat.txt 2001
qisr_stat.txt 2001
qbsr_stat.txt 2001
qgsr_stat.txt 2001
srvelocity.stack
0
srfluxes.stack
0
1e-6    # maximum iteration error for A_NL
50
1e-8    # maximum iteration error for velocity
100
60      # minimum sub time step
300     # maximum sub time step
0.001   # minimum crop depth
1.0     # concentration factor
0       # read storage grids
storsr_stat.txt 2001
"""


def overland_control_file(text, method):
    """The full configuration's control file with the surface routing on, flow path method `method`."""
    match = re.search(r"\[standard_grids\]\n(\d+)\n", text)
    old = "[SurfaceRoutingModel]\n0\n$interval\n"
    if not match or old not in text:
        sys.exit("examples/basic/basin.ctl: no [standard_grids] or [SurfaceRoutingModel] found")
    grids = "[standard_grids]\n%d\n%s\n" % (int(match.group(1)) + len(OVERLAND_GRIDS), "\n".join(OVERLAND_GRIDS))
    text = text[:match.start()] + grids + text[match.end():]
    return text.replace(old, OVERLAND_SECTION.replace("\n2       # method", "\n%d       # method" % method))


def ice_threshold(n):
    """The elevation above which lie a fifth of the active cells of the n x n grid."""
    heights = sorted(elevation(x, y, 0, 0) for x, y in cell_centres(n) if example.inside(y, x))
    return heights[len(heights) - len(heights) // 5] if heights else math.inf


def cell_centres(n):
    for r in range(n):
        y = (r + 0.5) / n * example.NROWS - 0.5
        for c in range(n):
            yield (c + 0.5) / n * example.NCOLS - 0.5, y


# The variants of the full configuration: what each changes in the control file of examples/basic.
def output_lines(stem, statistics=0):
    """A grid of a section (not written) and its zone table (the daily mean per subbasin, or none)."""
    return "%s.asc\n0\n%s_zones.txt %d\n" % (stem, stem, statistics)


SNOW_ENERGY_BALANCE = """snowtemp
0
snowtemp_zones.txt 0
surftemp
0
surftemp_zones.txt 0
inmass
0
inmass_zones.txt 0
mobmass
0
mobmass_zones.txt 0
deposition
0
deposition_zones.txt 0
60      # maximum slope for deposition
2       # maximum deposition factor
30      # minimum slope for slides
0.5     # slide mass fraction
1.0     # LWINcorr
1.0     # LWOUTcorr
1.0     # EnBalScaling
"""


def canopy_lines(method):
    """The rows of the snow in the canopy after the interception's start storages: its grids, the
    thresholds of leaf area index (forest over meadow, 3 + 1 in winter, is above 3.5) and roughness, the
    scaling of the leaf area index, and with the energy balance its four grids."""
    text = ""
    for stem in ("sctemp", "scrh", "scrad", "scwind", "scload", "scage", "scalbedo", "scsublim", "scsnow", "scliquid"):
        text += output_lines(stem, 2024 if stem == "scload" else 0)
    text += "3.5     # minimum leaf area index of the snow in the canopy\n"
    text += "0.3     # minimum roughness length (m)\n0.5     # scaling of the leaf area index\n"
    if method > 30:
        for stem in ("ceb", "cebtemp", "cebtempold", "cebdiff"):
            text += output_lines(stem)
    return text


ICE_FIRN = """[ice_firn]
1       # method: degree-day factors of ice, firn and snow
7.0     # DDFice
5.0     # DDFfirn
4.0     # DDFsnow
2.0     # MF (not used by this method)
0.0008  # Aice_min
0.0008  # Aice_max
0.0005  # Asnow_min
0.0005  # Asnow_max
24      # storage constant of the ice melt (h)
48      # firn melt
12      # snow melt on glaciers
0.1     # start outflows of the three storages
0.2
0.0
firnmelt.asc
0
qfirn_zones.txt 0
icemelt.asc
0
qice_zones.txt 2024
qglac_zones.txt 4024

[permafrost]
1       # method: thaw depth alpha * sqrt(snow-free days)
3       # days of snow after which the thaw depth is 0 again
1       # snow water equivalent (mm) up to which a cell is snow-free
thaw_zones.txt 0
1e-7    # k_sat (m/s) of the frozen soil below the thaw depth

"""

HEAT_TRANSFER = """[heat_transfer]
1       # on
11      # method: implicit scheme
0
0
12.0    # dTModLowBoundBase
-0.007  # dTModLapseRate
800.0   # dTModCDrySoil
1500.0  # dTModRhoDrySoil
0.58    # dTModLamDrySoil
1e-10   # dTModKmin
0.5562  # dTModLamWat
2.33    # dTModLamIce
4187.0  # dTModCWater
1940.0  # dTModCIce20
2090.0  # dTModCIce0
334000.0    # dTModLatHeat
1000.0  # dTModRhoWater
1.22    # dTModFactor
0.5     # dTModSEForStat
60.0    # dTModShortestStep (s)
1800.0  # dTModLongestStep (s)
1.0     # dTModNFactorFreezing
1.0     # dTModNFactorThawing
cp_temper.txt
temper_zones.txt 2024
temper.stk
0
thaw.asc
0
se.stk
0

"""


SILTING_UP = """[SiltingUpModel]
1       # on
$interval
2       # method: the built-in formulas with the parameters below
sdisp_zones.txt 0
qdsu_zones.txt 0
sdisp
0
rainpause
0
ekin
0
tsbb
0
qdsu
0
1 2 3 4     # subbasin codes
2 2 2 2     # minimum rain pause, days
0           # start with empty storage grids
65
12.2
0.52
-0.64
0.013
-1.03
0.7
-0.19
"""


# Dynamic glaciers: the static section's rows with method 11, then the rows of the dynamic model (grids
# made, firn 10 mm per level and 100 m above 1300 m, evaluation on 30 September, no grid written, the
# mass balance per subbasin as a daily table).
ICE_FIRN_DYNAMIC = ICE_FIRN.split("\n[permafrost]")[0].replace(
    "1       # method: degree-day factors of ice, firn and snow",
    "11      # method: dynamic glaciers with degree-day factors") + """
qsnowglac_zones.txt 0
0       # glacier grids made
3 1300 0.1   # firn_levels firn_base deltafirnper100m
30 9    # GMBEvalDay GMBEvalMonth
0.03 1.36 10 2   # VAscaling VAexponent numElevBands extraWeightFactorBand0
firnstack
0
firn_zones.txt 0
gmb.asc
0
oldgmb.asc
0
gmb1_zones.txt 2024
gmb2_zones.txt 0
1.0     # debris scaling
nonglac_zones.txt 0
solidglac.asc
0
liquidglac.asc
0
totalglac.asc
0
meltglac.asc
0
surftempglac.asc
0
snowtempglac.asc
0
evapglac.asc
0
1000 0.25

"""


TRACERS = """[substance_transport]
2
uni non_radioactive evaporating min_conc = 0 max_conc = 0 mg/l soilini = 0.7 gwini = 0.7 statcode = 2001 gridcode = 0 path = ./ statext = sta gridext = asc
sal radioactive half_time = 10 d non_evaporating min_conc = 0 max_conc = 5 mg/l soilini = 1.5 gwini = 1.5 statcode = 2001 gridcode = 0 path = ./ statext = sta gridext = asc
"""


def full_variant(text, config):
    """The control file of examples/basic changed into the variant `config` of "full"."""
    def once(old, new):
        nonlocal text
        if text.count(old) != 1:
            sys.exit("examples/basic/basin.ctl: %r not found once" % old)
        text = text.replace(old, new)

    if config in ("full5", "full32"):
        once("[snow_model]\n1       # on\n$interval\n1       # method: degree-day factors\n",
             "[snow_model]\n1       # on\n$interval\n5       # method: energy balance\n")
        once("0       # no snow at the start\n", "0       # no snow at the start\n" + SNOW_ENERGY_BALANCE)
    if config in ("full22", "full32"):
        method = 22 if config == "full22" else 32
        once("12      # before the snow model, evaporation limited by the interception potential\n",
             "%d      # the snow in the forest canopy\n" % method)
        once("0       # start with empty storages\n", "0       # start with empty storages\n" + canopy_lines(method))
    if config == "fullice":
        once("[standard_grids]\n8\n", "[standard_grids]\n11\n"
             "ice_firn.asc ice_firn fillcode = 0; readcode = 1; writecode = 0;   # 1: ice\n"
             "ThawCoeffPermaFrost ThawCoeffPermaFrost fillcode = 0; readcode = 0; defaultValue = 0.17; writecode = 0;\n"
             "PermafrostThawDepth PermafrostThawDepth fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n")
        once("[interception_model]\n", ICE_FIRN + "[interception_model]\n")
    if config == "fulldyn":
        once("[standard_grids]\n8\n", "[standard_grids]\n10\n"
             "glacierized.asc GlacierizedCells fillcode = 0; readcode = 1; writecode = 0;   # 1: glacier\n"
             "glacier_codes.asc GlacierCodes fillcode = 0; readcode = 1; writecode = 0;\n")
        once("[interception_model]\n", ICE_FIRN_DYNAMIC + "[interception_model]\n")
    if config == "fullheat":
        once("[SurfaceRoutingModel]\n", HEAT_TRANSFER + "[SurfaceRoutingModel]\n")
    if config == "fullseal":
        once("[standard_grids]\n8\n", "[standard_grids]\n9\n"
             "SurfStorSiltingUp SurfStorSiltingUp fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n")
        once("rs_evaporation = 200 200 200 200; IntercepCap = 0.4; }\n20 field {",
             "rs_evaporation = 200 200 200 200; IntercepCap = 0.4; }\n20 field { SoilTillage = 100 280;")
        for horizons in ("thickness = 0.2 0.2; }", "thickness = 0.2 0.2 0.2; }"):
            once(horizons, horizons[:-1] + "GrainSizeDist = 0.4 0.4 0.2 0 0 0 0; }")
        once("[SiltingUpModel]\n0\n$interval\n", SILTING_UP)
    if config == "fullirrig":
        once("[standard_grids]\n8\n", "[standard_grids]\n9\n"
             "irrigation_codes.asc irrigation_codes fillcode = 0; readcode = 1; writecode = 0;\n")
        once("[irrigation]\n0       # also the irrigation switch of the land-use tables: no irrigation\n$interval\n",
             "[irrigation]\n1       # on\n$interval\nirrigation_groundwater.txt 2001\nirrigation_surface.txt 2001\n\n"
             "[irrigation_table]\n1\n1 field_soil_river 3 2 0.5 0.02\n")
    if config == "fullsolute":
        once("[standard_grids]\n8\n", "[standard_grids]\n10\n"
             "tracer_in_1 concflux_tracer_1_input fillcode = 0; readcode = 0; defaultValue = 0.7; writecode = 0;\n"
             "tracer_in_2 concflux_tracer_2_input fillcode = 0; readcode = 0; defaultValue = 2; writecode = 0;\n")
        once("[substance_transport]\n0       # no tracers\n", TRACERS)
    return text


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


def full_control_file(config, n, days, hours, init_only):
    """The control file of examples/basic over the window of `hours` hours (or `days` days) from
    FULL_START, its control point moved onto the same place of the n x n grid."""
    with open(os.path.join(FULL, "basin.ctl")) as f:
        text = f.read()
    end = FULL_START + datetime.timedelta(hours=(1 if init_only else (hours or 24 * days)) - 1)
    times = (FULL_START.hour, FULL_START.day, FULL_START.month, FULL_START.year, end.hour, end.day, end.month,
             end.year)
    block = "[model_time]\n" + "".join("%d\n" % t for t in times)
    text, count = re.subn(r"\[model_time\]\n(?:.*\n){8}", lambda m: block, text, count=1)
    # The control point: row and column (from 1) of the example's grid, at the same place.
    match = re.search(r"\n(\d+) (\d+) +# control point row, column.*\n", text)
    if count != 1 or not match:
        sys.exit("examples/basic/basin.ctl: no [model_time] or control point found")
    cell = WIDTH / n
    top = (cell * n - HEIGHT) / 2  # the rows of the n x n grid above the example's extent, in metres
    text = full_variant(text, config)
    match = re.search(r"\n(\d+) (\d+) +# control point row, column.*\n", text)
    row = int((top + (int(match.group(1)) - 0.5) * basic.CELL) // cell) + 1
    column = int(((int(match.group(2)) - 0.5) * basic.CELL) // cell) + 1
    return text[:match.start()] + "\n%d %d    # control point row, column\n" % (row, column) + text[match.end():]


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
    options = sys.argv[5:]
    init_only = "--init-only" in options
    hours = int(options[options.index("--hours") + 1]) if "--hours" in options else 0
    overland = config in ("overland", "overland6")
    # Method 6 leaves a cell with river values to the river: the river grids hold nodata off the river.
    off_river = example.NODATA if config == "overland6" else 0
    full = config in FULL_CONFIGS
    if config not in ("example", "light") + FULL_CONFIGS or days < 1 or (hours and not full) or hours < 0:
        sys.exit(__doc__)
    last = FULL_START + datetime.timedelta(hours=(hours or 24 * days) - 1)
    if (not full and days > example.DAYS) or (full and (last - basic.START).days >= basic.DAYS):
        sys.exit("the window reaches beyond the example's station data")
    os.makedirs(os.path.join(directory, "output"), exist_ok=True)
    grids = [("zones.asc", full_zone if full else zone, "%d"), ("dem.asc", elevation, "%.1f"),
             ("landuse.asc", landuse, "%d"), ("soils.asc", soil, "%d")]
    if full:
        grids.append(("flow_times.asc", full_flow_time, "%.0f"))
    if overland:
        grids += [("river_depth.asc", lambda x, y, r, c: 0.5 if full_river(x, y, r, c) else off_river, "%g"),
                  ("river_width.asc", lambda x, y, r, c: 4 if full_river(x, y, r, c) else off_river, "%g"),
                  ("river_links.asc", lambda x, y, r, c: 0, "%d")]
    if config == "fullirrig":
        grids.append(("irrigation_codes.asc", lambda x, y, r, c: 1 if landuse(x, y, r, c) == 20 else 0, "%d"))
    if config == "fullice":
        top = ice_threshold(n)
        grids.append(("ice_firn.asc", lambda x, y, r, c: 1 if elevation(x, y, r, c) >= top else 0, "%d"))
    if config == "fulldyn":
        top = ice_threshold(n)
        grids.append(("glacierized.asc", lambda x, y, r, c: 1 if elevation(x, y, r, c) >= top else 0, "%d"))
        grids.append(("glacier_codes.asc",
                      lambda x, y, r, c: full_zone(x, y, r, c) if elevation(x, y, r, c) >= top else example.NODATA,
                      "%d"))
    for name, value, fmt in grids:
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
    for name in FULL_STATIONS if full else ("temperature.txt", "precipitation.txt"):
        shutil.copy(os.path.join(FULL if full else EXAMPLE, name), directory)
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")
    for suffix, only in (("", False), ("_init", True)):
        with open(os.path.join(directory, "%s%s.ctl" % (config, suffix)), "w") as f:
            text = full_control_file(config, n, days, hours, only) if full else control_file(config, days, only)
            f.write(overland_control_file(text, 6 if config == "overland6" else 2) if overland else text)
    print(cells)


if __name__ == "__main__":
    main()
