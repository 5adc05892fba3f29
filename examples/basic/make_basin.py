"""Writes the input files of the example basin: the zone grid (four subbasins), the elevation
model, the land-use and soil grids and hourly station data of temperature and precipitation for
three weeks of April 2020. The files are committed; run this script only to change them."""

import math
import os

NCOLS, NROWS = 30, 24
XLL, YLL, CELL = 3400000.0, 5200000.0, 500.0
NODATA = -9999
HERE = os.path.dirname(os.path.abspath(__file__))


def inside(r, c):
    # An egg-shaped catchment in the middle of the grid (r = 0 is the northern row).
    x = (c + 0.5) / NCOLS * 2 - 1
    y = (r + 0.5) / NROWS * 2 - 1
    return (x / 0.93) ** 2 + (y / (0.88 - 0.12 * x)) ** 2 <= 1.0


def zone(r, c):
    # Two headwater subbasins in the west, a middle one and the outlet subbasin in the east.
    if c < 12:
        return 1 if r < NROWS // 2 else 2
    return 3 if c < 21 else 4


def elevation(r, c):
    x = (c + 0.5) * CELL
    y = (NROWS - r - 0.5) * CELL
    return 420 + 0.075 * (15000 - x) + 0.02 * y + 60 * math.sin(x / 1700) * math.cos(y / 2300)


def landuse(r, c):
    h = elevation(r, c)
    if h > 1250:
        return 5  # forest
    return 20 if (r + 2 * c) % 7 < 3 else 3  # field, meadow


def soil(r, c):
    return 2 if elevation(r, c) > 1000 else 1


def write_grid(name, value, fmt):
    with open(os.path.join(HERE, name), "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %.1f\nnodata_value %d\n"
                % (NCOLS, NROWS, XLL, YLL, CELL, NODATA))
        for r in range(NROWS):
            f.write(" ".join(fmt % value(r, c) if inside(r, c) else str(NODATA) for c in range(NCOLS)) + "\n")


# Stations: name, x, y, altitude.
STATIONS = [("Westalp", 3402750.0, 5209250.0, 1480.0), ("Mittelberg", 3408250.0, 5205750.0, 1010.0),
            ("Talheim", 3413250.0, 5202250.0, 540.0), ("Seedorf", 3416750.0, 5208750.0, 455.0),
            ("Nordegg", 3406000.0, 5213500.0, 1120.0)]
DAYS = 21


def hours():
    # From 1 April 2020 00:00 to 22 April 2020 01:00: the model period (the hours that begin at
    # 1 April 00:00 to 21 April 23:00) and two rows to spare.
    for h in range(DAYS * 24 + 2):
        day = 1 + h // 24
        yield 2020, 4, day, h % 24, h


def temperature(station, h):
    _, _, _, altitude = station
    daily = 4.5 * math.sin(2 * math.pi * ((h % 24) - 9) / 24)
    trend = 6 + 5 * math.sin(2 * math.pi * h / (24 * 9))
    return trend + daily - 0.0062 * (altitude - 500)


def precipitation(station, h, k):
    # Three rain events of different length; higher stations get more.
    _, _, _, altitude = station
    events = [(40, 14, 1.2), (180, 30, 0.8), (370, 20, 2.0)]
    amount = 0.0
    for start, length, peak in events:
        if start <= h < start + length:
            amount += peak * math.sin(math.pi * (h - start + 0.5) / length) * (1 + (altitude - 500) / 2000)
    if (h * 7 + k * 3) % 41 == 0:
        amount += 0.3
    return amount


def write_stations(name, title, value, fmt):
    with open(os.path.join(HERE, name), "w") as f:
        f.write(title + "\n")
        f.write("YY MM DD HH " + " ".join("%.0f" % s[3] for s in STATIONS) + "\n")
        f.write("YY MM DD HH " + " ".join("%.1f" % s[1] for s in STATIONS) + "\n")
        f.write("YY MM DD HH " + " ".join("%.1f" % s[2] for s in STATIONS) + "\n")
        f.write("YY MM DD HH " + " ".join(s[0] for s in STATIONS) + "\n")
        for year, month, day, hour, h in hours():
            values = []
            for k, s in enumerate(STATIONS):
                v = value(s, h, k)
                # One gap in the record of one station shows how missing values are kept out.
                if k == 4 and 200 <= h < 212:
                    v = -9999
                values.append(fmt % v)
            f.write("%d %d %d %d %s\n" % (year, month, day, hour, " ".join(values)))


if __name__ == "__main__":
    write_grid("zones.asc", zone, "%d")
    write_grid("dem.asc", elevation, "%.1f")
    write_grid("landuse.asc", landuse, "%d")
    write_grid("soils.asc", soil, "%d")
    write_stations("temperature.txt", "air temperature in degrees Celsius, means of the hour that begins at the stamp",
                   lambda s, h, k: temperature(s, h), "%.2f")
    write_stations("precipitation.txt", "precipitation in mm, sums of the hour that begins at the stamp", precipitation,
                   "%.2f")
