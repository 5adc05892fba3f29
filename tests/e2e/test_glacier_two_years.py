"""Two years of dynamic glaciers (glacier method 11) on the glacier slide fixture
(tests/fixtures/glacier_slides), with weather that the test writes from a fixed formula: a seasonal
temperature with a weekly wave, the eastern station 3 degrees colder, daily rain or snow, and a cold,
snowy end of September 2022. The run goes from 1 October 2020 to 30 September 2022, daily data
stamped at the start of the day, the annual update on 30 September, new glacier cells above 100 mm
of snow, and the volume-area scaling of valley glaciers (c 28.5), so that the first year shrinks the
two glaciers and makes a few small ones, and the second year makes many new glacier cells.

The update runs in the step of hour 0 of 30 September of both years and in no other step. The
glacier grids are written by their write codes (end of each month, end of each year; the firn stack
at the end date) and read back as text: between two updates the fractions and codes stay as they are;
after each update "OldGlacierMassBalance" equals "GlacierMassBalance" in the glacier cells and both
are 0 elsewhere, and the snow of the glacier parts is firn; the firn stack's level 0 is the sum of
its layers; the two mass-balance tables hold one row a day that the month-end grids give again. The
same files on 1 and 4 threads, and on 1, 2 and 3 processes of the MPI program.

Hourly data stamped at the start of the hour (min_to_int_end 60): over 31 hours around the
evaluation date the update runs in the step of hour 23 of 30 September, which ends at midnight.
The sanitizer build runs the two updates over the shortest span that holds both, from 1 September
2021 on, and leaves the values, the hourly case and the thread counts to the optimised build."""

import calendar
import datetime
import math
import os
import re
import unittest

from kalvo_e2e import (FIXTURES, SANITIZED, WITH_MPI, assert_same_files, compare_with_serial, diag_entries, file_stamps,
                       prepare_fixture, read_ascii_values, read_dated_zone_table, read_text_stack, rewrite_station_rows,
                       run_on_threads, scratch, serial_diag_name, skip_unless_comparing_thread_counts)

FIXTURE = "glacier_slides"
CONTROL = "slides_11.ctl"
NODATA = -9999.0
FIRN_LEVELS = 3
NEW_GLACIER_SNOW = 100.0  # mm: snow above it makes a cell a glacier cell at the update
FIRST_DAY = datetime.date(2020, 10, 1)
DAYS = 730  # to 30 September 2022
# The sanitizer build runs the shortest span with both updates: 1 September 2021 to the end.
SANITIZED_FIRST_DAY = datetime.date(2021, 9, 1)
UPDATES = ("30.9.2021 0", "30.9.2022 0")
FIRST_HOUR = datetime.datetime(2021, 9, 29, 20)
HOURS = 31  # to 1 October 2021, 2:00
# Write codes: 6 at the end of each month and 7 at the end of each year (date stamps), 3 from the end
# date; every other grid of the fixture is not written.
MONTHLY = ("glacierized", "glacier_codes", "gmb", "oldgmb", "totalglac")
WRITE_CODES = {"output/gmb": 6, "output/oldgmb": 6, "output/totalglac": 6, "output/solidglac": 7,
               "output/firnstack": 3}
HOURLY_CODES = {"output/gmb": 2, "output/oldgmb": 2}
LOGS = tuple("modell_%d.log" % k for k in range(3))
PROGRESS = re.compile(r"^\s*snow_model (\d+\.\d+\.\d+ \d+)\. h \(time of meteo data\)$")
VOLUME = re.compile(r"^Glacier:\s*(\d+);Old Volume:")
_runs = {}


def daily_weather(day):
    """Temperatures and precipitation of the two stations on day (counted from FIRST_DAY)."""
    date = FIRST_DAY + datetime.timedelta(days=day)
    season = math.cos(2 * math.pi * (date.timetuple().tm_yday - 200) / 365.0)
    west = -1 + 8 * season + 2 * math.sin(2 * math.pi * day / 7)
    rain = 3 + 4 * math.sin(2 * math.pi * day / 5) ** 2
    if date.year == 2022 and date.month == 9 and date.day >= 20:
        return (4.0, -6.0), (25.0, 30.0)
    return (west, west - 3), (rain, 1.2 * rain)


def write_daily_stations(directory):
    for name, which in (("temperature_weather.txt", 0), ("precipitation_weather.txt", 1)):
        path = os.path.join(directory, name)
        with open(path) as f:
            header = f.read().splitlines()[:5]
        rows = []
        for day in range(DAYS):
            date = FIRST_DAY + datetime.timedelta(days=day)
            rows.append("%d %d %d 0 %.4f %.4f" % ((date.year, date.month, date.day) + daily_weather(day)[which]))
        with open(path, "w") as f:
            f.write("\n".join(header + rows) + "\n")


def control(text, codes, model_time):
    """The fixture's control file with text grids, the write codes codes (0 for every other grid),
    new glacier cells above NEW_GLACIER_SNOW, c 28.5 and the model time model_time."""
    lines = text.split("\n")
    changed = 0
    for k in range(1, len(lines)):
        previous = lines[k - 1].strip()
        if lines[k].strip() == "2" and (previous.startswith("output/") or previous.endswith(".asc")):
            lines[k] = str(codes.get(previous, 0))
        elif lines[k].startswith("2                   # written every step"):
            lines[k] = "0"
        elif lines[k].strip() == "1000 0.25":
            lines[k] = "%g 0.25" % NEW_GLACIER_SNOW
            changed += 1
        elif lines[k].startswith("0.03 1.36 10 2 "):
            lines[k] = "28.5 1.36 10 2      # VAscaling VAexponent numElevBands extraWeightFactorBand0"
            changed += 1
    assert changed == 2, changed
    text = "\n".join(lines)
    for old, new in (("WriteAsciiGrids = 0\nWriteDoubleGrids = 1", "WriteAsciiGrids = 1\nWriteDoubleGrids = 0"),
                     ("[model_time]\n0\n28\n1\n2021\n0\n4\n2\n2021", "[model_time]\n" + model_time),
                     ("GlacierizedCells fillcode = 0", "GlacierizedCells fillcode = 0 writecode = 6 "
                                                       "outname = output/glacierized"),
                     ("GlacierCodes fillcode = 0", "GlacierCodes fillcode = 0 writecode = 6 "
                                                   "outname = output/glacier_codes")):
        assert text.count(old) == 1, old
        text = text.replace(old, new)
    return text


def rewrite_control(directory, change):
    path = os.path.join(directory, CONTROL)
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(change(text))


def prepare_daily(directory, first=FIRST_DAY):
    """The two years (from first on: the station files begin with FIRST_DAY all the same)."""
    prepare_fixture(FIXTURE, directory)
    start = "0\n%d\n%d\n%d\n" % (first.day, first.month, first.year)
    rewrite_control(directory, lambda text: control(text, WRITE_CODES, start + "0\n30\n9\n2022"))
    write_daily_stations(directory)


def prepare_hourly(directory):
    """Hourly data stamped at the start of the hour: min_to_int_end and every module's interval 60
    minutes; cold hours with snow in every one, so that the mass balance grows."""
    prepare_fixture(FIXTURE, directory)

    def hourly(text):
        text = control(text, HOURLY_CODES, "20\n29\n9\n2021\n2\n1\n10\n2021")
        assert text.count("[output_interval]\n24\n0\n0\n1440\n") == 1
        text = text.replace("[output_interval]\n24\n0\n0\n1440\n", "[output_interval]\n24\n0\n0\n60\n")
        text, n = re.subn(r"(\[\w+\]\n\d+[^\n]*\n)1440\n", r"\g<1>60\n", text)
        assert n >= 10 and "1440" not in text, n
        return text

    rewrite_control(directory, hourly)
    rewrite_station_rows(os.path.join(directory, "temperature_weather.txt"), FIRST_HOUR, HOURS, lambda h: (-3.0, -4.0))
    rewrite_station_rows(os.path.join(directory, "precipitation_weather.txt"), FIRST_HOUR, HOURS, lambda h: (1.0, 1.5))


def month_ends():
    """The stamps of the last day of every month of the run."""
    stamps = []
    year, month = FIRST_DAY.year, FIRST_DAY.month
    for _ in range(24):
        stamps.append("%04d%02d%02d.0000" % (year, month, calendar.monthrange(year, month)[1]))
        year, month = (year + 1, 1) if month == 12 else (year, month + 1)
    return stamps


def updates(entries):
    """Per "Glacierbalance" entry the date of the snow model's step in which it stands ("d.m.yyyy h")
    and the glacier numbers of the volume entries that follow it; and the number of "glaciers
    changed" entries."""
    found, changed = [], 0
    current = None
    for _, text in entries:
        progress = PROGRESS.match(text)
        if progress:
            current = progress.group(1)
        elif text.startswith("Glacierbalance"):
            found.append((current, []))
        elif VOLUME.match(text) and found:
            found[-1][1].append(int(VOLUME.match(text).group(1)))
        elif text == "glaciers changed, updating glaicerlist now...":
            changed += 1
    return found, changed


class Grids:
    """The text grids of a run by base name and stamp."""

    def __init__(self, directory):
        self.dir = directory
        self.zones = read_ascii_values(os.path.join(directory, "zones.asc"))
        self.valid = [k for k, z in enumerate(self.zones) if z != NODATA]

    def grid(self, base, stamp=None):
        """The grid base_stamp of the output directory (without stamp: base)."""
        return read_ascii_values(os.path.join(self.dir, "output", base + ("_" + stamp if stamp else "")))


class GlacierTwoYears(unittest.TestCase):
    def run_prepared(self, name, prepare, threads=1):
        if name not in _runs:
            d = scratch(name)
            prepare(d)
            run_on_threads(self, d, CONTROL, threads, ignore=LOGS)
            entries = diag_entries(os.path.join(d, serial_diag_name()))
            self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
            _runs[name] = (Grids(d), entries)
        return _runs[name]

    def daily(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with them")
        if SANITIZED:
            self.skipTest("the optimised serial build checks the values; the sanitizer build runs a shorter span")
        return self.run_prepared("glacier_two_years", prepare_daily)

    def test_the_sanitizer_build_runs_both_updates_without_fault(self):
        if not SANITIZED:
            self.skipTest("the sanitizer build's short span: the other builds run the whole two years")
        _, entries = self.run_prepared("glacier_two_years_sanitized",
                                       lambda d: prepare_daily(d, SANITIZED_FIRST_DAY))
        found, changed = updates(entries)
        self.assertEqual(([date for date, _ in found], changed), (list(UPDATES), 2))

    def test_the_update_runs_at_hour_0_of_both_evaluation_dates(self):
        run, entries = self.daily()
        found, changed = updates(entries)
        self.assertEqual([date for date, _ in found], list(UPDATES))
        self.assertEqual(changed, 2)
        # One volume entry per glacier of the list: the two of the grids and those that the first
        # update's new glacier cells start; the list loses none.
        (_, first), (_, second) = found
        self.assertGreater(len(first), 2)
        self.assertEqual(first, list(range(len(first))))
        self.assertEqual(second, list(range(len(second))))
        self.assertGreaterEqual(len(second), len(first))
        # The fractions and codes change only with the update: the month-end grids stay as they are
        # from one September to the next and change in both Septembers.
        stamps = month_ends()
        for base in ("glacierized", "glacier_codes"):
            previous = read_ascii_values(os.path.join(FIXTURES, FIXTURE, base + ".asc"))
            for stamp in stamps:
                grid = run.grid(base, stamp)
                if stamp[4:6] == "09":
                    self.assertNotEqual(grid, previous, "%s %s" % (base, stamp))
                else:
                    self.assertEqual(grid, previous, "%s %s" % (base, stamp))
                previous = grid

    def test_grids_are_written_by_their_write_codes_with_sane_values(self):
        run, _ = self.daily()
        stamps = month_ends()
        for base in MONTHLY:
            self.assertEqual(file_stamps(os.path.join(run.dir, "output"), base), stamps, base)
            # At the end date the last grid is written once more under its plain name.
            self.assertEqual(run.grid(base), run.grid(base, stamps[-1]), base)
        output = os.path.join(run.dir, "output")
        self.assertEqual(file_stamps(output, "solidglac"), ["20201231.0000", "20211231.0000"])
        self.assertEqual(file_stamps(output, "firnstack"), [])
        first_codes = read_ascii_values(os.path.join(FIXTURES, FIXTURE, "glacier_codes.asc"))
        old = [0.0] * len(run.zones)
        changes = []  # per update: cells shrunk, cells grown, new glacier cells
        before = read_ascii_values(os.path.join(FIXTURES, FIXTURE, "glacierized.asc"))
        for stamp in stamps:
            g, codes = run.grid("glacierized", stamp), run.grid("glacier_codes", stamp)
            gmb, oldgmb = run.grid("gmb", stamp), run.grid("oldgmb", stamp)
            glacier_snow = run.grid("totalglac", stamp)
            update = stamp[4:6] == "09"
            for k in range(len(run.zones)):
                where = "%s cell %d" % (stamp, k)
                if k not in run.valid:
                    for grid in (g, gmb, oldgmb):
                        self.assertEqual(grid[k], NODATA, where)
                    continue
                self.assertTrue(0 <= g[k] <= 1, where)
                # A glacier cell carries a glacier's code; a cell without glacier none.
                if g[k] > 0:
                    self.assertTrue(codes[k] > 0 and codes[k] == int(codes[k]), where)
                else:
                    self.assertTrue(codes[k] < 0, where)
                if update:
                    self.assertEqual(oldgmb[k], gmb[k] if g[k] > 0 else 0.0, where)
                    if g[k] > 0:
                        self.assertEqual(glacier_snow[k], 0.0, where)
                else:
                    # The reference of the balance holds from one update to the next.
                    self.assertEqual(oldgmb[k], old[k], where)
            if update:
                changes.append((sum(g[k] < before[k] for k in run.valid),
                                sum(0 < before[k] < g[k] for k in run.valid),
                                sum(before[k] <= 0 < g[k] for k in run.valid)))
                old, before = oldgmb, g
            else:
                self.assertNotEqual(gmb, oldgmb, stamp)
        # The first update shrinks the glaciers of the grids and makes new glacier cells (17 and 21
        # here), the second gives cells more glacier and makes many new ones (23 and 31); the cells
        # of the first glaciers keep their codes.
        (shrunk, _, made), (_, grown, made_again) = changes
        self.assertGreater(shrunk, 10)
        self.assertGreater(made, 10)
        self.assertGreater(grown, 10)
        self.assertGreater(made_again, 20)
        final_codes = run.grid("glacier_codes", stamps[-1])
        for k in run.valid:
            if first_codes[k] > 0 and final_codes[k] > 0:
                self.assertEqual(final_codes[k], first_codes[k], k)
        self.assertGreater(max(final_codes), max(first_codes))

    def test_the_firn_stack_at_the_end_date_holds_the_firn_of_both_updates(self):
        run, _ = self.daily()
        stack = read_text_stack(os.path.join(run.dir, "output", "firnstack"), FIRN_LEVELS)
        g = run.grid("glacierized", month_ends()[-1])
        g_before = run.grid("glacierized", month_ends()[-2])
        self.assertEqual(len(stack), len(run.zones))
        two_layers = 0
        for k in run.valid:
            levels = stack[k]
            if g[k] <= 0:
                # Cells without glacier hold no firn (nodata where they never held a glacier).
                self.assertIn(levels, ([0.0] * (FIRN_LEVELS + 1), [NODATA] * (FIRN_LEVELS + 1)), k)
                continue
            self.assertTrue(all(v >= 0 for v in levels), (k, levels))
            # Level 0 is the firn total: the sum of the layers (to the six digits of the text stack).
            self.assertAlmostEqual(levels[0], sum(levels[1:]), delta=1e-5 * levels[0] + 1e-6, msg=k)
            if g_before[k] <= 0 and levels[2] == 0:
                # A new glacier cell: its glacier part's snow is its only firn layer.
                self.assertGreater(levels[1], 0, k)
            two_layers += levels[1] > 0 and levels[2] > 0
        # The cells that became glacier cells at the first update hold a layer of each year.
        self.assertGreater(two_layers, 10)

    def test_the_mass_balance_tables_hold_a_row_a_day_that_the_grids_give(self):
        run, _ = self.daily()
        tables = [read_dated_zone_table(os.path.join(run.dir, "output", name))
                  for name in ("gmb1_stat.txt", "gmb2_stat.txt")]
        days = [FIRST_DAY + datetime.timedelta(days=d) for d in range(DAYS)]
        for rows in tables:
            self.assertEqual([date for date, _ in rows], [(d.year, d.month, d.day, 0) for d in days])
            self.assertTrue(all(math.isfinite(v) and abs(v) < 1e6 for _, values in rows for v in values))
        per_subbasin, glacier_part = (dict(rows) for rows in tables)
        # On every month end without update the tables are the month-end grids' means: over the cells
        # of the subbasin, and over its glacier part (the update step's rows come before the update).
        for stamp in month_ends():
            if stamp[4:6] == "09":
                continue
            g, gmb = run.grid("glacierized", stamp), run.grid("gmb", stamp)
            key = (int(stamp[:4]), int(stamp[4:6]), int(stamp[6:8]), 0)
            for column, zone in enumerate((11.0, 12.0)):
                cells = [k for k in run.valid if run.zones[k] == zone]
                weighted = sum(g[k] * gmb[k] for k in cells if g[k] > 0)
                area = sum(g[k] for k in cells if g[k] > 0)
                # The text grids print six digits.
                error = 1e-5 * sum(g[k] * abs(gmb[k]) for k in cells if g[k] > 0) + 1e-4
                for value, want, tolerance in ((per_subbasin[key][column], weighted / len(cells), error / len(cells)),
                                               (glacier_part[key][column], weighted / area, error / area)):
                    self.assertAlmostEqual(value, want, delta=tolerance, msg="%s %g" % (stamp, zone))

    def test_hourly_data_update_at_hour_23_of_the_evaluation_date(self):
        if WITH_MPI or SANITIZED:
            self.skipTest("the optimised serial build runs the hourly case (the update is the daily run's)")
        run, entries = self.run_prepared("glacier_two_years_hourly", prepare_hourly)
        found, changed = updates(entries)
        self.assertEqual(([date for date, _ in found], changed), (["30.9.2021 23"], 1))
        stamps = file_stamps(os.path.join(run.dir, "output"), "oldgmb")
        hours = [FIRST_HOUR + datetime.timedelta(hours=h) for h in range(HOURS)]
        self.assertEqual(stamps, [t.strftime("%Y%m%d.%H00") for t in hours])
        update = stamps.index("20210930.2300")
        for step, stamp in enumerate(stamps):
            gmb, oldgmb = run.grid("gmb", stamp), run.grid("oldgmb", stamp)
            glacier = [k for k in run.valid if gmb[k] != 0]
            self.assertGreater(len(glacier), 20, stamp)
            for k in glacier:
                if step < update:
                    self.assertEqual(oldgmb[k], 0.0, (stamp, k))
                elif step == update:
                    self.assertEqual(oldgmb[k], gmb[k], (stamp, k))
                else:
                    self.assertEqual(oldgmb[k], run.grid("oldgmb", stamps[update])[k], (stamp, k))

    def test_threads_and_processes_give_the_same_files(self):
        if WITH_MPI:
            compare_with_serial(self, prepare_daily, [CONTROL], "glacier_two_years_mpi", ignore=LOGS)
            return
        skip_unless_comparing_thread_counts(self)
        one, _ = self.run_prepared("glacier_two_years", prepare_daily, threads=1)
        four, _ = self.run_prepared("glacier_two_years_threads_4", prepare_daily, threads=4)
        assert_same_files(self, one.dir, four.dir)


if __name__ == "__main__":
    unittest.main()
