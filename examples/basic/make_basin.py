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
import random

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
    with open(os.path.join(HERE, name), "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %.1f\nnodata_value %d\n"
                % (NCOLS, NROWS, XLL, YLL, CELL, NODATA))
        for r in range(NROWS):
            f.write(" ".join(fmt % value(r, c) if inside(r, c) else str(NODATA) for c in range(NCOLS)) + "\n")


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


def solar_elevation_sine(doy, hour):
    """The sine of the sun's elevation at hour (local standard time of the reference meridian)."""
    declination = math.radians(23.45) * math.sin(2 * math.pi * (284 + doy) / 365.0)
    solar_time = hour + (LONGITUDE - MERIDIAN) / 15.0
    angle = math.radians(15.0 * (solar_time - 12.0))
    phi = math.radians(LATITUDE)
    return math.sin(phi) * math.sin(declination) + math.cos(phi) * math.cos(declination) * math.cos(angle)


def clear_sky(doy, hour):
    """Clear-sky global radiation in Wh/m2 of the hour that begins at hour."""
    total = 0.0
    for k in range(4):
        s = solar_elevation_sine(doy, hour + (k + 0.5) / 4.0)
        if s > 0.02:
            total += 1367.0 * s * 0.75 ** (1.0 / s) * 0.25
    return total


def weather():
    """The weather of every day and hour, as station values. Returns a list of rows
    (date, {variable: [value per station]})."""
    rng = random.Random(SEED)
    # Day by day: temperature anomaly, wet or dry, cloudiness, humidity and wind level.
    days = []
    anomaly, wet = 0.0, False
    for d in range(DAYS + 1):
        date = START + datetime.timedelta(days=d)
        doy = date.timetuple().tm_yday
        anomaly = 0.7 * anomaly + rng.gauss(0.0, 1.8)
        mean500 = 9.0 + 10.0 * math.sin(2 * math.pi * (doy - 105) / 365.0) + anomaly
        storm = [s for s in STORMS if s[0] == d]
        dry = any(a <= d <= b for a, b in DRY_SPELLS)
        wet = (rng.random() < (0.55 if wet else 0.28)) and not dry
        amount, first, length = 0.0, 0, 0
        if wet:
            amount = rng.expovariate(1.0 / 5.0)
            length = rng.randint(3, 12)
            first = rng.randint(0, 24 - length)
        cloud = rng.uniform(0.6, 1.0) if wet or storm else rng.uniform(0.0, 0.55)
        humidity = 0.72 + 0.1 * math.cos(2 * math.pi * (doy - 15) / 365.0) + (0.12 if wet else 0.0)
        wind = 1.5 + rng.gammavariate(2.0, 0.6) + (3.0 if storm else 0.0)
        station_factor = [rng.uniform(0.85, 1.15) for _ in STATIONS]
        days.append((date, doy, mean500, wet, amount, first, length, storm, cloud, humidity, wind, station_factor))

    rows = []
    for date, doy, mean500, wet, amount, first, length, storm, cloud, humidity, wind, factor in days:
        for hour in range(24):
            # Hourly rain at 500 m: the wet-day shower and the storms (also one reaching into this day).
            rain = 0.0
            if wet and first <= hour < first + length:
                rain += amount / length
            for day0, hour0, hours, total in STORMS:
                h = (date - START).days * 24 + hour - (day0 * 24 + hour0)
                if 0 <= h < hours:
                    rain += total * math.sin(math.pi * (h + 0.5) / hours) * math.pi / (2 * hours)
            raining = rain > 0.0
            cycle = 4.5 * (1 - 0.6 * cloud) * math.sin(2 * math.pi * (hour - 9) / 24)
            radiation = clear_sky(doy, hour) * (1 - 0.6 * cloud) * (0.4 if raining else 1.0)
            rh = humidity - 0.15 * (1 - cloud) * math.sin(2 * math.pi * (hour - 9) / 24) + (0.1 if raining else 0.0)
            values = {"temperature": [], "precipitation": [], "air_humidity": [], "wind_speed": [],
                      "global_radiation": []}
            for k, (_, _, _, altitude) in enumerate(STATIONS):
                values["temperature"].append(mean500 + cycle - 0.0062 * (altitude - 500))
                values["precipitation"].append(rain * factor[k] * (1 + (altitude - 500) / 1500))
                values["air_humidity"].append(min(1.0, max(0.25, rh + 0.00005 * (altitude - 500))))
                values["wind_speed"].append(wind * (1 + (altitude - 500) / 2000))
                values["global_radiation"].append(radiation * (1 + (altitude - 500) / 10000))
            rows.append((date.year, date.month, date.day, hour, values))
    return rows[:DAYS * 24 + SPARE]


VARIABLES = [
    ("temperature", "temperature.txt", "air temperature in degrees Celsius, means of the hour that begins at the stamp",
     "%.1f"),
    ("precipitation", "precipitation.txt", "precipitation in mm, sums of the hour that begins at the stamp", "%.2f"),
    ("air_humidity", "humidity.txt", "relative air humidity (0..1), means of the hour that begins at the stamp",
     "%.2f"),
    ("wind_speed", "wind.txt", "wind speed in m/s, means of the hour that begins at the stamp", "%.1f"),
    ("global_radiation", "radiation.txt", "global radiation in Wh/m2, sums of the hour that begins at the stamp",
     "%.0f"),
]


def write_stations(rows):
    for variable, name, title, fmt in VARIABLES:
        with open(os.path.join(HERE, name), "w") as f:
            f.write(title + "\n")
            f.write("YY MM DD HH " + " ".join("%.0f" % s[3] for s in STATIONS) + "\n")
            f.write("YY MM DD HH " + " ".join("%.1f" % s[1] for s in STATIONS) + "\n")
            f.write("YY MM DD HH " + " ".join("%.1f" % s[2] for s in STATIONS) + "\n")
            f.write("YY MM DD HH " + " ".join(s[0] for s in STATIONS) + "\n")
            for h, (year, month, day, hour, values) in enumerate(rows):
                out = []
                for k, v in enumerate(values[variable]):
                    # One gap in the record of one station shows how missing values are kept out:
                    # -9999 lies outside the nodata range of basin.ctl's sections (+-9000).
                    if k == 4 and 200 <= h < 212:
                        out.append("-9999")
                    else:
                        out.append(fmt % v)
                f.write("%d %d %d %d %s\n" % (year, month, day, hour, " ".join(out)))


if __name__ == "__main__":
    write_grid("zones.asc", zone, "%d")
    write_grid("dem.asc", elevation, "%.1f")
    write_grid("landuse.asc", landuse, "%d")
    write_grid("soils.asc", soil, "%d")
    write_grid("flow_times.asc", flow_time, "%.0f")
    write_stations(weather())
