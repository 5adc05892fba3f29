"""Writes the input files of the example basin: the zone grid (four subbasins), the elevation
model, the land-use and soil grids and one hydrological year (1 October 2019 to 30 September 2020)
of hourly station data: air temperature, precipitation, relative air humidity, wind speed and
global radiation at five stations. The weather is drawn from a fixed seed: seasonal temperature
and radiation with their daily cycles, wet and dry days, a dry spell in spring and one in late
summer, six large storms, and a winter cold enough for snow at the higher cells. The files are
committed; run this script only to change them (it writes the same files every time)."""

import datetime
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
import basin_tools  # noqa: E402  (the writers and the weather shared with the other basins)

NCOLS, NROWS = 15, 12
XLL, YLL, CELL = 3400000.0, 5200000.0, 1000.0
NODATA = -9999
HERE = os.path.dirname(os.path.abspath(__file__))
LATITUDE, LONGITUDE, MERIDIAN = 47.4, 8.6, 15.0
SEED = 20191001


def inside(r, c):
    # An egg-shaped catchment in the middle of the grid (r = 0 is the northern row).
    x = (c + 0.5) / NCOLS * 2 - 1
    y = (r + 0.5) / NROWS * 2 - 1
    return (x / 0.93) ** 2 + (y / (0.88 - 0.12 * x)) ** 2 <= 1.0


def zone(r, c):
    # Two headwater subbasins in the west, a middle one and the outlet subbasin in the east.
    if c < 6:
        return 1 if r < NROWS // 2 else 2
    return 3 if c < 11 else 4


def elevation(r, c):
    x = (c + 0.5) * CELL
    y = (NROWS - r - 0.5) * CELL
    return 420 + 0.075 * (15000 - x) + 0.02 * y + 60 * math.sin(x / 1700) * math.cos(y / 2300)


def landuse(r, c):
    # Codes of the multilayer land-use table: 5 forest over meadow (two vegetation layers), 3 meadow
    # and 20 field (one layer each).
    h = elevation(r, c)
    if h > 1250:
        return 5  # forest
    return 20 if (r + 2 * c) % 7 < 3 else 3  # field, meadow


def soil(r, c):
    return 2 if elevation(r, c) > 1000 else 1


def flow_time(r, c):
    # Travel time of the surface runoff to the outlet of the cell's subbasin, in seconds: the
    # subbasins drain eastwards, at 0.4 m/s along the rows and towards the middle row.
    last = {1: 5, 2: 5, 3: 10, 4: NCOLS - 1}[zone(r, c)]
    return ((last - c) + abs(r - NROWS // 2) * 0.5) * CELL / 0.4


def write_grid(name, value, fmt):
    basin_tools.write_grid(os.path.join(HERE, name), NCOLS, NROWS, XLL, YLL, CELL, inside, value, fmt, NODATA)


# Stations: name, x, y, altitude.
STATIONS = [("Westalp", 3402750.0, 5209250.0, 1480.0), ("Mittelberg", 3408250.0, 5205750.0, 1010.0),
            ("Talheim", 3413250.0, 5202250.0, 540.0), ("Seedorf", 3416750.0, 5208750.0, 455.0),
            ("Nordegg", 3406000.0, 5213500.0, 1120.0)]
START = datetime.datetime(2019, 10, 1)
DAYS = 366  # 2020 is a leap year
SPARE = 2   # rows after the model period

# Large storms: day of the year (from 1 October), first hour, length in hours, sum in mm at 500 m.
STORMS = [(16, 6, 8, 55.0), (207, 13, 6, 60.0), (232, 15, 5, 60.0), (258, 12, 5, 60.0),
          (330, 16, 4, 55.0), (354, 2, 8, 70.0)]
# Dry spells: first and last day (from 1 October) without any rain.
DRY_SPELLS = [(166, 190), (285, 309)]


def weather():
    """The weather of every day and hour, as station values. Returns a list of rows
    (date, {variable: [value per station]})."""
    return basin_tools.weather(STATIONS, START, DAYS, DAYS * 24 + SPARE, SEED, STORMS, DRY_SPELLS,
                               (LATITUDE, LONGITUDE, MERIDIAN))


def write_stations(rows):
    # One gap in the record of one station shows how missing values are kept out: -9999 lies outside
    # the nodata range of basin.ctl's sections (+-9000).
    basin_tools.write_weather(HERE, STATIONS, rows, gap=lambda k, h: k == 4 and 200 <= h < 212)


if __name__ == "__main__":
    write_grid("zones.asc", zone, "%d")
    write_grid("dem.asc", elevation, "%.1f")
    write_grid("landuse.asc", landuse, "%d")
    write_grid("soils.asc", soil, "%d")
    write_grid("flow_times.asc", flow_time, "%.0f")
    write_stations(weather())
