"""The writers and the weather that the basin generators share (examples/basic, examples/alpine, the
test fixtures and the benchmark basins): ESRI text grids whose cells outside the basin hold the nodata
value, the sun's elevation and the clear-sky radiation of an hour, hourly station weather drawn from a
fixed seed, and station files in the table format that the interpolation reads (a description, the
rows of the stations' altitudes, x, y and names, then one row per time)."""

import datetime
import math
import os
import random

NODATA = -9999


def write_grid(path, ncols, nrows, xll, yll, cell, inside, value, fmt, nodata=NODATA):
    """value(r, c) of every cell (r, c) for which inside(r, c) holds (row 0 at the top), written with
    fmt; the other cells hold nodata. The header's corners and cell size are written with one
    decimal."""
    with open(path, "w") as f:
        f.write("ncols %d\nnrows %d\nxllcorner %.1f\nyllcorner %.1f\ncellsize %.1f\nnodata_value %d\n"
                % (ncols, nrows, xll, yll, cell, nodata))
        for r in range(nrows):
            f.write(" ".join(fmt % value(r, c) if inside(r, c) else str(nodata) for c in range(ncols)) + "\n")


def write_station_file(path, description, stations, rows, fmt):
    """stations: (name, x, y, altitude); rows: (year, month, day, hour, [value per station]) whose values
    are numbers (written with fmt) or texts (written as they are)."""
    with open(path, "w") as f:
        f.write(description + "\n")
        f.write("YY MM DD HH " + " ".join("%.0f" % s[3] for s in stations) + "\n")
        f.write("YY MM DD HH " + " ".join("%.1f" % s[1] for s in stations) + "\n")
        f.write("YY MM DD HH " + " ".join("%.1f" % s[2] for s in stations) + "\n")
        f.write("YY MM DD HH " + " ".join(s[0] for s in stations) + "\n")
        for year, month, day, hour, values in rows:
            f.write("%d %d %d %d %s\n" % (year, month, day, hour,
                                          " ".join(v if isinstance(v, str) else fmt % v for v in values)))


def solar_elevation_sine(doy, hour, latitude, longitude, meridian):
    """The sine of the sun's elevation at hour (local standard time of the reference meridian)."""
    declination = math.radians(23.45) * math.sin(2 * math.pi * (284 + doy) / 365.0)
    solar_time = hour + (longitude - meridian) / 15.0
    angle = math.radians(15.0 * (solar_time - 12.0))
    phi = math.radians(latitude)
    return math.sin(phi) * math.sin(declination) + math.cos(phi) * math.cos(declination) * math.cos(angle)


def clear_sky(doy, hour, latitude, longitude, meridian):
    """Clear-sky global radiation in Wh/m2 of the hour that begins at hour."""
    total = 0.0
    for k in range(4):
        s = solar_elevation_sine(doy, hour + (k + 0.5) / 4.0, latitude, longitude, meridian)
        if s > 0.02:
            total += 1367.0 * s * 0.75 ** (1.0 / s) * 0.25
    return total


# The station variables that weather() draws: name, file, description, format.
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


def weather(stations, start, days, hours, seed, storms, dry_spells, place, mean_temperature=9.0,
            temperature_amplitude=10.0):
    """The weather of every day and hour from start on, as station values: seasonal temperature (at
    500 m, falling by 0.62 K per 100 m) and radiation with their daily cycles, wet and dry days, the
    storms (day from start, first hour, length in hours, sum in mm at 500 m, more with altitude) and
    the dry spells (first and last day without rain). stations: (name, x, y, altitude); place:
    (latitude, longitude, reference meridian). Returns the first `hours` rows of (year, month, day,
    hour, {variable: [value per station]})."""
    rng = random.Random(seed)
    # Day by day: temperature anomaly, wet or dry, cloudiness, humidity and wind level.
    drawn = []
    anomaly, wet = 0.0, False
    for d in range(days + 1):
        date = start + datetime.timedelta(days=d)
        doy = date.timetuple().tm_yday
        anomaly = 0.7 * anomaly + rng.gauss(0.0, 1.8)
        mean500 = mean_temperature + temperature_amplitude * math.sin(2 * math.pi * (doy - 105) / 365.0) + anomaly
        storm = [s for s in storms if s[0] == d]
        dry = any(a <= d <= b for a, b in dry_spells)
        wet = (rng.random() < (0.55 if wet else 0.28)) and not dry
        amount, first, length = 0.0, 0, 0
        if wet:
            amount = rng.expovariate(1.0 / 5.0)
            length = rng.randint(3, 12)
            first = rng.randint(0, 24 - length)
        cloud = rng.uniform(0.6, 1.0) if wet or storm else rng.uniform(0.0, 0.55)
        humidity = 0.72 + 0.1 * math.cos(2 * math.pi * (doy - 15) / 365.0) + (0.12 if wet else 0.0)
        wind = 1.5 + rng.gammavariate(2.0, 0.6) + (3.0 if storm else 0.0)
        station_factor = [rng.uniform(0.85, 1.15) for _ in stations]
        drawn.append((date, doy, mean500, wet, amount, first, length, storm, cloud, humidity, wind, station_factor))

    rows = []
    for date, doy, mean500, wet, amount, first, length, storm, cloud, humidity, wind, factor in drawn:
        for hour in range(24):
            # Hourly rain at 500 m: the wet-day shower and the storms (also one reaching into this day).
            rain = 0.0
            if wet and first <= hour < first + length:
                rain += amount / length
            for day0, hour0, count, total in storms:
                h = (date - start).days * 24 + hour - (day0 * 24 + hour0)
                if 0 <= h < count:
                    rain += total * math.sin(math.pi * (h + 0.5) / count) * math.pi / (2 * count)
            raining = rain > 0.0
            cycle = 4.5 * (1 - 0.6 * cloud) * math.sin(2 * math.pi * (hour - 9) / 24)
            radiation = clear_sky(doy, hour, *place) * (1 - 0.6 * cloud) * (0.4 if raining else 1.0)
            rh = humidity - 0.15 * (1 - cloud) * math.sin(2 * math.pi * (hour - 9) / 24) + (0.1 if raining else 0.0)
            values = {name: [] for name, _, _, _ in VARIABLES}
            for k, (_, _, _, altitude) in enumerate(stations):
                values["temperature"].append(mean500 + cycle - 0.0062 * (altitude - 500))
                values["precipitation"].append(rain * factor[k] * (1 + (altitude - 500) / 1500))
                values["air_humidity"].append(min(1.0, max(0.25, rh + 0.00005 * (altitude - 500))))
                values["wind_speed"].append(wind * (1 + (altitude - 500) / 2000))
                values["global_radiation"].append(radiation * (1 + (altitude - 500) / 10000))
            rows.append((date.year, date.month, date.day, hour, values))
    return rows[:hours]


def write_weather(folder, stations, rows, gap=None):
    """The five station files of weather()'s rows in folder; gap(k, h) true marks the value of station k
    in row h as missing (-9999)."""
    for variable, name, title, fmt in VARIABLES:
        table = []
        for h, (year, month, day, hour, values) in enumerate(rows):
            out = ["-9999" if gap is not None and gap(k, h) else fmt % v for k, v in enumerate(values[variable])]
            table.append((year, month, day, hour, out))
        write_station_file(os.path.join(folder, name), title, stations, table, fmt)
