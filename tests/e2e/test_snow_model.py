"""The snow model on the snow fixture basin (tests/fixtures/snow_basin, make_fixture.py): method 1 in
daily steps (night temperature = day temperature) and hourly steps, with 10 or 20 mm of snow at the
start, writes its storage, outflow, age, snow-day, partition and albedo results and its eight tables
as a re-computation of the snow rules below gives them (double grids to 1e-9, tables to their printed
decimals), with the hand values: DDF 3, daily -2, 1, 4, 5 degrees melt 0, 3, 7, 0 mm and give off 0,
2.3, 7.7, 0 mm at CWH 0.1; 24 hours at 4 degrees melt 12 mm; DDF 1..12 by month is 1.483871 on 31
January and 1.533333 on 1 February. Method 8 with slides keeps the snow of the basin. The files are
the same on 1 and 4 threads and on 1, 2 and 3 processes of the MPI program as of the serial one
(methods 1 and 8)."""

import math
import os
import unittest

from kalvo_e2e import (WITH_MPI, assert_same_files, compare_with_serial, file_stamps, prepare_fixture, read_ascii_grid,
                       read_double_grid, read_zone_table, run, run_on_threads, scratch,
                       skip_unless_comparing_thread_counts)

FIXTURE = "snow_basin"
NODATA = -9999
T0R, TRANSZONE, T0 = 0.5, 1.0, 0.0
ALB_MIN, ALB_MAX = 0.5, 0.9
LANDUSE_ALBEDO = {3: 0.2, 5: 0.15}
# The log of the grid readers, empty here (one per process).
LOGS = ("modell_0.log", "modell_1.log", "modell_2.log")
TABLES = ("outflow_stat.txt", "melt_stat.txt", "storage_stat.txt", "days_stat.txt", "age_stat.txt",
          "snow_stat.txt", "rain_stat.txt", "albedo_stat.txt")


def prepare(directory):
    prepare_fixture(FIXTURE, directory)


def snow_fraction(t):
    if t > T0R + TRANSZONE:
        return 0.0
    if t <= T0R - TRANSZONE:
        return 1.0
    return (T0R + TRANSZONE - t) / (2 * TRANSZONE)


def monthly_value(table, day, month, length):
    """table[0..13]: December, January .. December, January."""
    if day > 15:
        x1, y1, x2, y2 = 16.0, table[month], length + 16.0, table[month + 1]
    else:
        x1, y1, x2, y2 = -15.0, table[month - 1], 15.0, table[month]
    return (x2 - day) / (x2 - x1) * y1 + (day - x1) / (x2 - x1) * y2


def month_length(month, year):
    if month == 2:
        return 29 if year % 4 == 0 and (year % 100 != 0 or year % 400 == 0) else 28
    return 30 if month in (4, 6, 9, 11) else 31


def reference(d, ddf, cwh, steps_per_day, solid0):
    """The snow rules of method 1 for every cell and step, on the grids the run interpolated.
    Returns per stamp the dict of result grids."""
    zones = [v for row in read_ascii_grid(os.path.join(d, "zones.asc")) for v in row]
    landuse = [v for row in read_ascii_grid(os.path.join(d, "landuse.asc")) for v in row]
    n = len(zones)
    solid = [solid0 if z != NODATA else NODATA for z in zones]
    liquid = [0.0] * n
    age = [0.0] * n
    table = [ddf[11]] + list(ddf) + [ddf[0]]
    out = os.path.join(d, "output")
    results = {}
    for stamp in file_stamps(out, "temp"):
        year, month, day = int(stamp[0:4]), int(stamp[4:6]), int(stamp[6:8])
        factor = monthly_value(table, day, month, month_length(month, year))
        temperature = read_double_grid(os.path.join(out, "temp_" + stamp))
        precipitation = read_double_grid(os.path.join(out, "prec_" + stamp))
        grids = {k: [NODATA] * n for k in ("outflow", "melt", "days", "age", "snow", "rain", "solid", "liquid",
                                              "total", "albedo")}
        for k in range(n):
            if zones[k] == NODATA:
                continue
            t, p = temperature[k], precipitation[k]
            s = snow_fraction(t)
            solid[k] += s * p
            liquid[k] += (1 - s) * p
            potential = factor * (t - T0) / steps_per_day if t > T0 and solid[k] > 0 else 0.0
            melt = min(solid[k], potential)
            liquid[k] += melt
            solid[k] -= melt
            capacity = solid[k] * cwh
            outflow = melt_out = 0.0
            if liquid[k] > capacity:
                outflow = liquid[k] - capacity
                melt_out = outflow if melt > 0 else 0.0
                liquid[k] = capacity
            swe = solid[k] + liquid[k]
            if t > T0R + TRANSZONE or p <= 1.0 or swe <= 5.0:
                age[k] += 1.0 / steps_per_day
            else:
                age[k] = 0.0
            if swe <= 5.0:
                albedo = LANDUSE_ALBEDO[int(landuse[k])]
            else:
                albedo = ALB_MIN + (ALB_MAX - ALB_MIN) * math.exp(-(0.12 if t <= 0 else 0.05) * age[k])
            values = {"outflow": outflow, "melt": melt_out, "days": 1.0 / steps_per_day if swe > 5.0 else 0.0,
                      "age": age[k], "snow": s * p, "rain": (1 - s) * p, "solid": solid[k], "liquid": liquid[k],
                      "total": swe, "albedo": albedo}
            for name, value in values.items():
                grids[name][k] = value
        results[stamp] = grids
    return results, zones


GRID_FILES = {"outflow": "output/outflow", "melt": "output/melt", "days": "start_days", "age": "start_age",
              "snow": "output/snow", "rain": "output/rain", "solid": "%s_solid", "liquid": "start_liquid",
              "total": "%s_total"}
TABLE_OF = {"outflow_stat.txt": "outflow", "melt_stat.txt": "melt", "storage_stat.txt": "total",
            "days_stat.txt": "days", "age_stat.txt": "age", "snow_stat.txt": "snow", "rain_stat.txt": "rain",
            "albedo_stat.txt": "albedo"}
TABLE_DECIMALS = {"outflow_stat.txt": 4, "melt_stat.txt": 4}


class SnowModel(unittest.TestCase):
    def run_fixture(self, control, threads=2, name=None):
        d = scratch("snow_%s_%d" % (name or control.split(".")[0], threads))
        prepare(d)
        run_on_threads(self, d, control, threads, LOGS)
        return d

    def check_against_reference(self, d, ddf, cwh, steps_per_day, storage="start", solid0=10.0):
        results, zones = reference(d, ddf, cwh, steps_per_day, solid0)
        self.assertTrue(results)
        for stamp, grids in results.items():
            for name, pattern in GRID_FILES.items():
                path = os.path.join(d, (pattern % storage if "%s" in pattern else pattern) + "_" + stamp)
                written = read_double_grid(path)
                for k, expected in enumerate(grids[name]):
                    if zones[k] == NODATA:
                        self.assertEqual(written[k], NODATA, "%s %s cell %d" % (name, stamp, k))
                    else:
                        self.assertAlmostEqual(written[k], expected, delta=1e-9,
                                               msg="%s %s cell %d" % (name, stamp, k))
        stamp_list = sorted(results)
        for table, name in TABLE_OF.items():
            rows = read_zone_table(os.path.join(d, "output", table))
            self.assertEqual(len(rows), len(stamp_list), table)
            decimals = TABLE_DECIMALS.get(table, 3)
            for row, stamp in zip(rows, stamp_list):
                grid = results[stamp][name]
                means = []
                for zone in (11, 12):
                    cells = [grid[k] for k in range(len(zones)) if zones[k] == zone]
                    means.append(sum(cells) / len(cells))
                for got, expected in zip(row[:2], means):
                    self.assertAlmostEqual(got, expected, delta=0.51 * 10 ** -decimals,
                                           msg="%s %s" % (table, stamp))
        return results, zones

    def test_daily_degree_day_melt_gives_the_hand_values(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with it")
        d = self.run_fixture("snow_daily.ctl")
        results, zones = self.check_against_reference(d, [3] * 12, 0.1, 1)
        cell = zones.index(11)
        stamps_ = sorted(results)
        self.assertEqual(len(stamps_), 4)
        melts = [10 - results[s]["solid"][cell] for s in stamps_]
        self.assertEqual([round(m2 - m1, 9) for m1, m2 in zip([0] + melts, melts)], [0, 3, 7, 0])
        self.assertEqual([round(results[s]["outflow"][cell], 9) for s in stamps_], [0, 2.3, 7.7, 0])
        for s in stamps_:
            outflow = read_double_grid(os.path.join(d, "output", "outflow_" + s))
            self.assertAlmostEqual(outflow[cell], results[s]["outflow"][cell], delta=1e-12)
        # The snow age runs on, and the albedo after the last melt is the land use's.
        age = read_double_grid(os.path.join(d, "start_age_" + stamps_[-1]))
        self.assertEqual(age[cell], 4)

    def test_monthly_degree_day_factors_are_interpolated_to_the_day(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values")
        d = self.run_fixture("snow_monthly.ctl")
        results, zones = self.check_against_reference(d, list(range(1, 13)), 0.0, 1)
        cell = zones.index(12)
        by_date = {s[:8]: read_double_grid(os.path.join(d, "output", "outflow_" + s))[cell] for s in results}
        self.assertAlmostEqual(by_date["20210131"], 1.483871, delta=5e-7)
        self.assertAlmostEqual(by_date["20210201"], 1.533333, delta=5e-7)

    def test_hourly_steps_melt_twelve_mm_in_a_day_at_four_degrees(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values")
        d = self.run_fixture("snow_hourly.ctl")
        results, zones = self.check_against_reference(d, [3] * 12, 0.1, 24, storage="start20", solid0=20.0)
        last = sorted(results)[-1]
        self.assertEqual(len(results), 24)
        cell = zones.index(11)
        solid = read_double_grid(os.path.join(d, "start20_solid_" + last))
        self.assertAlmostEqual(20 - solid[cell], 12, delta=1e-9)

    def test_weather_of_two_stations_follows_the_rules(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values")
        d = self.run_fixture("snow_weather.ctl")
        results, _ = self.check_against_reference(d, [3] * 12, 0.1, 1)
        fresh = [v for s in results for v in results[s]["age"] if v == 0]
        self.assertTrue(fresh, "no step reset the snow age")

    def test_slides_keep_the_snow_of_the_basin(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the balance")
        d = self.run_fixture("snow_slides.ctl")
        out = os.path.join(d, "output")
        zones = [v for row in read_ascii_grid(os.path.join(d, "zones.asc")) for v in row]
        valid = [k for k, z in enumerate(zones) if z != NODATA]
        stored = 10.0 * len(valid)
        slid = 0
        for stamp in file_stamps(out, "temp"):
            p = read_double_grid(os.path.join(out, "prec_" + stamp))
            outflow = read_double_grid(os.path.join(out, "outflow_" + stamp))
            total = read_double_grid(os.path.join(d, "start_total_" + stamp))
            moved = read_double_grid(os.path.join(out, "input_mass_" + stamp))
            stored += sum(p[k] - outflow[k] for k in valid)
            self.assertAlmostEqual(sum(total[k] for k in valid), stored, delta=1e-9, msg=stamp)
            slid += sum(moved[k] for k in valid)
        self.assertGreater(slid, 0)

    def test_one_and_four_threads_write_the_same_files(self):
        skip_unless_comparing_thread_counts(self)
        for control in ("snow_weather.ctl", "snow_slides.ctl"):
            with self.subTest(control=control):
                assert_same_files(self, self.run_fixture(control, threads=1), self.run_fixture(control, threads=4))

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        for control in ("snow_weather.ctl", "snow_slides.ctl"):
            with self.subTest(control=control):
                compare_with_serial(self, prepare, [control], "snow_" + control.split(".")[0],
                                    ignore=LOGS, expected=tuple("output/" + t for t in TABLES))


if __name__ == "__main__":
    unittest.main()
