"""The water balance of the example basin over its hydrological year, closed from what the sub-models
write (their zone tables, grids and start-of-run lines; no output is added for it), and the
plausibility of the year: snow in the cold months and none left at the end, discharge at the outlet
that rises within a day of each large storm to a single peak and recedes after it, real
evapotranspiration above 0 and at most the potential, a runoff ratio between 0 and 1, a basin
temperature within the range of its stations every day (the gap that a station's file marks with -9999
stays out of the grids), and no missing marker in any grid or table.

The water path of the example: the vegetation layers intercept the precipitation, the snow cover takes
the throughfall, and its outflow enters the soil columns, which lose water by transpiration, soil
evaporation, direct runoff, interflow and baseflow. Per day and for the year, as basin means in mm:

    precipitation = interception evaporation + snow evaporation + real transpiration (both layers)
                    + soil evaporation + direct runoff + interflow + baseflow
                    + change of the interception, snow, soil water and ponding storages

The evaporation parts and the baseflow come from the daily zone tables; direct runoff and interflow,
as the cells give them off (before the runoff concentration of the subbasins), from the daily sum
grids; the storages from the hourly tables (the row of hour 23 is the storage at the end of the day).
Interception, snow and ponding start empty; the soil water at the start is the model-start line of
"modell_0.log". The tables print five decimals (the snow storage three, the start line one in 1e6 m),
which bounds the residuals.

The runoff concentration and the channels keep part of that runoff on its way to the outlet, and their
storages appear in no output during the run: the daily balance stops at the soil's runoff. For the
year, the storage content file written at the end gives them (the flow-time zones and linear storages
of the subbasins, the translation buffers and linear storages of the channels), and the balance goes
on to the discharge at the outlet:

    precipitation = the evaporation parts + discharge at the outlet + change of the interception, snow,
                    soil water, ponding, runoff concentration and channel storages

A run split through the state files equals the continuous run byte for byte: at midnight (1 April),
and at a daylight hour (15 June 13:00), when the day's sunshine sum is in the middle of its day, the
albedo that the snow model left is that of the day, and the tables' daily rows close at midnight in
both runs (the cut day's row of the second run holds its part of the day).

The serial build runs the whole year once for all of these (a few seconds); a build with the sanitizers
runs the first ten days, with the daily balance only. The MPI build compares its files with the serial
program in test_example_basin.py."""

import math
import os
import re
import shutil
import sys
import unittest

from kalvo_e2e import PROGRAM, WITH_MPI, diag_entries, rows_after_split, run, scratch
from storage_content import channels_content, runoff_concentration_content
from test_example_basin import END_OF_YEAR, EXAMPLE, prepare, table_rows

sys.path.insert(0, EXAMPLE)
import make_basin as example  # noqa: E402  (the storms of the example's weather)

DAILY_RESIDUAL = 0.01      # mm of basin depth
YEARLY_RESIDUAL = 1e-4     # of the yearly precipitation


def sanitized(program):
    """True for a program built with AddressSanitizer (linked against its runtime, or holding it)."""
    with open(program, "rb") as f:
        data = f.read()
    return b"libasan" in data or b"__asan_init" in data


def basin_values(path):
    """{(year, month, day, hour): basin mean} of a zone table (its last column)."""
    return {tuple(int(v) for v in row[:4]): float(row[-1]) for row in table_rows(path)}


def zone_values(path):
    """{(year, month, day, hour): [value per zone]} of a zone table (the columns before the total)."""
    return {tuple(int(v) for v in row[:4]): [float(v) for v in row[4:-1]] for row in table_rows(path)}


def outlet_values(path):
    """{(year, month, day, hour): discharge at the outlet} of the routed discharge table, whose last
    column is the outlet's subbasin (the table has no total column)."""
    return {tuple(int(v) for v in row[:4]): float(row[-1]) for row in table_rows(path)}


def end_of_day(hourly):
    """{(year, month, day): value at the end of the day} from an hourly table."""
    return {key[:3]: value for key, value in hourly.items() if key[3] == 23}


def daily(table):
    return {key[:3]: value for key, value in table.items()}


_YEAR_RUN = {}


def year_run():
    """The directory of the example's continuous run (the whole year; ten days with the sanitizers),
    run once for every test of this file."""
    if "dir" not in _YEAR_RUN:
        whole_year = not sanitized(PROGRAM)
        directory = scratch("example_year")
        prepare(directory, days=None if whole_year else 10)
        result = run(["basin.ctl"], directory, timeout=600)
        if result.returncode != 0:
            raise AssertionError("the example ended with %d: %s" % (result.returncode, result.stdout[-3000:]))
        _YEAR_RUN.update(dir=directory, whole_year=whole_year)
    return _YEAR_RUN["dir"], _YEAR_RUN["whole_year"]


class ExampleYear(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI:
            raise unittest.SkipTest("the serial build checks the balance; the MPI build compares its files with it")
        cls.dir, cls.whole_year = year_run()

    def table(self, name):
        return os.path.join(self.dir, "output", name)

    def daily_grid_means(self, base, days):
        """{(year, month, day): basin mean} of the daily sum grids of base ("qd_001910.01s": the year
        modulo 100 in four digits)."""
        means = {}
        for year, month, day in days:
            with open(self.table("%s_%04d%02d.%02ds" % (base, year % 100, month, day))) as f:
                values = [float(v) for line in f.readlines()[6:] for v in line.split()]
            valid = [v for v in values if v != -9999]
            means[(year, month, day)] = sum(valid) / len(valid)
        return means

    def start_soil_water(self):
        """The basin's mean soil water at the start of the run in mm, from its model-start line."""
        with open(os.path.join(self.dir, "modell_0.log")) as f:
            text = f.read()
        found = re.search(r"mean soil water content for all cells at model-start: ([0-9.]+) m\^3/m\^2", text)
        self.assertIsNotNone(found, text[:500])
        return float(found.group(1)) * 1000.0

    def balance_terms(self):
        """Per day: precipitation and the list of (name, amount) that must add up to it."""
        precipitation = daily(basin_values(self.table("prec_zones.txt")))
        days = sorted(precipitation)
        fluxes = {name: daily(basin_values(self.table(file))) for name, file in (
            ("interception evaporation", "interception_evaporation_zones.txt"),
            ("snow evaporation", "evsnow_zones.txt"),
            ("real transpiration of layer 1", "etr_zones_Layer_1.txt"),
            ("real transpiration of layer 2", "etr_zones_Layer_2.txt"),
            ("soil evaporation", "evar_zones.txt"),
            ("baseflow", "qb_zones.txt"))}
        fluxes["direct runoff"] = self.daily_grid_means("qd", days)
        fluxes["interflow"] = self.daily_grid_means("qi", days)
        storages = {name: end_of_day(basin_values(self.table(file))) for name, file in (
            ("interception storage", "interception_storage_zones.txt"),
            ("snow storage", "snow_storage_zones.txt"),
            ("soil water", "sb2_zones.txt"),
            ("ponding storage", "pond_zones.txt"))}
        for table in list(fluxes.values()) + list(storages.values()):
            self.assertEqual(sorted(table), days)
        terms = {}
        before = {name: 0.0 for name in storages}
        before["soil water"] = self.start_soil_water()
        for day in days:
            parts = [(name, table[day]) for name, table in fluxes.items()]
            for name, table in storages.items():
                parts.append(("change of the " + name, table[day] - before[name]))
                before[name] = table[day]
            terms[day] = (precipitation[day], parts)
        return terms

    def test_every_day_and_the_year_balance(self):
        terms = self.balance_terms()
        self.assertEqual(len(terms), 366 if self.whole_year else 10)
        yearly_p, yearly_out = 0.0, 0.0
        for day, (p, parts) in sorted(terms.items()):
            out = sum(v for _, v in parts)
            self.assertLess(abs(p - out), DAILY_RESIDUAL, (day, p, parts))
            yearly_p += p
            yearly_out += out
        self.assertGreater(yearly_p, 0.0)
        if self.whole_year:
            self.assertGreater(yearly_p, 800.0)
            self.assertLess(abs(yearly_p - yearly_out), YEARLY_RESIDUAL * yearly_p, (yearly_p, yearly_out))

    def header_weights(self, name):
        """{subbasin code: weight} of the weights line of a zone table (the share of the basin's area)."""
        with open(self.table(name)) as f:
            lines = f.read().split("\n")
        codes = [int(v.strip('"')) for v in lines[0].split()[4:] if v.strip('"').isdigit()]
        weights = [float(v) for v in lines[2].split()[4:]]
        return dict(zip(codes, weights))

    def first_hour_state(self):
        """The storage content file of the example's first hour."""
        directory = scratch("example_first_hour")
        prepare(directory, lambda text: text.replace(END_OF_YEAR, "0       # end hour\n1       # end day\n"
                                                     "10      # end month\n2019    # end year\n"), days=None)
        result = run(["basin.ctl"], directory)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        with open(os.path.join(directory, "output", "soil_state_0")) as f:
            return f.read()

    def test_the_year_balances_to_the_outlet(self):
        # precipitation = evapotranspiration (each part) + discharge at the outlet + change of the
        # snow, interception, soil water, ponding, runoff concentration and channel storages; the
        # last two from the storage content file written at the end (they start empty and full
        # with the start runoff).
        if not self.whole_year:
            self.skipTest("the short window of the sanitizer build checks the daily balance only")
        terms = self.balance_terms()
        precipitation = sum(p for p, _ in terms.values())
        kept = ("interception evaporation", "snow evaporation", "real transpiration of layer 1",
                "real transpiration of layer 2", "soil evaporation")
        evaporation = sum(v for _, parts in terms.values() for name, v in parts if name in kept)
        storages = sum(v for _, parts in terms.values() for name, v in parts if name.startswith("change of"))
        outlet = sum(outlet_values(self.table("qrouted_zones.txt")).values())
        with open(self.table("soil_state_0")) as f:
            state = f.read()
        concentration = runoff_concentration_content(state, self.header_weights("qg_zones.txt"))
        channels_end, channels_start = channels_content(self.dir, state, self.first_hour_state(),
                                                        self.header_weights("qrouted_zones.txt"))
        residual = (precipitation - evaporation - outlet - storages - concentration
                    - (channels_end - channels_start))
        # The runoff on its way holds some tenths of a mm at the end of the year, and so do the channels,
        # which pass the low flow of the end in a few hours, as they passed that of the start.
        self.assertGreater(concentration, 0.1)
        self.assertGreater(channels_end, 0.1)
        self.assertGreater(channels_start, 0.1)
        self.assertLess(abs(residual), YEARLY_RESIDUAL * precipitation,
                        dict(precipitation=precipitation, evaporation=evaporation, outlet=outlet,
                             storages=storages, concentration=concentration, channels=(channels_end, channels_start)))

    def test_snow_comes_in_the_cold_months_and_is_gone_at_the_end(self):
        if not self.whole_year:
            self.skipTest("the short window of the sanitizer build has no winter")
        snow = zone_values(self.table("snow_storage_zones.txt"))
        # Every subbasin has snow in the middle of January and of February, the high western
        # subbasin 1 most.
        for key in ((2020, 1, 15, 23), (2020, 2, 15, 23)):
            self.assertTrue(all(v > 10.0 for v in snow[key]), (key, snow[key]))
            self.assertEqual(max(snow[key]), snow[key][0], (key, snow[key]))
        # None in early October and none left at the end of the year.
        self.assertEqual(snow[(2019, 10, 1, 23)], [0.0] * 4)
        self.assertEqual(snow[(2020, 9, 30, 23)], [0.0] * 4)
        # The grid of the last month end: no snow on any cell, the low ones included.
        with open(self.table("snow_total_20200930.2300")) as f:
            values = [float(v) for line in f.readlines()[6:] for v in line.split()]
        self.assertTrue(values and all(v == -9999 or v == 0.0 for v in values))

    def test_discharge_peaks_once_within_a_day_of_each_large_storm_and_recedes(self):
        if not self.whole_year:
            self.skipTest("the short window of the sanitizer build has no large storm")
        outlet = [value for _, value in sorted(outlet_values(self.table("qrouted_zones.txt")).items())]
        self.assertEqual(len(outlet), 366 * 24)
        for day, hour, hours, _ in example.STORMS:
            start = day * 24 + hour
            rain_peak = start + hours // 2  # the storms' rain follows a half sine wave
            before = outlet[start - 1]
            window = outlet[start:start + 5 * 24]
            peak = max(range(len(window)), key=window.__getitem__)
            with self.subTest(day=day):
                # Within a day of the storm's start the discharge has risen by half at least ...
                self.assertGreater(max(outlet[start:start + 24]), 1.5 * before, before)
                # ... to its peak within a day of the storm's peak: the upstream subbasins' water arrives
                # within hours through their channels ...
                self.assertGreaterEqual(start + peak, rain_peak)
                self.assertLessEqual(start + peak - rain_peak, 24, (peak, window[peak]))
                # ... in a single wave: up to the peak it never falls and after it never rises again by
                # more than 5 % of the storm's rise (one subbasin's water after the other's would) ...
                tolerance = 0.05 * (window[peak] - before)
                falls = [i for i in range(peak) if window[i + 1] < window[i] - tolerance]
                self.assertFalse(falls, (peak, window[:peak + 1]))
                lowest = window[peak]
                for i in range(peak + 1, len(window)):
                    lowest = min(lowest, window[i])
                    self.assertLessEqual(window[i], lowest + tolerance, ("second rise", i, window[peak:i + 1]))
                # ... and ten days after its start it has fallen back below half of its peak.
                self.assertLess(outlet[start + 10 * 24], 0.5 * window[peak], (window[peak], outlet[start + 10 * 24]))

    def test_the_basin_temperature_lies_within_the_range_of_its_stations(self):
        # The stations' daily means (of their valid hours) span a range that the distance-weighted
        # basin mean can leave only by the shifting weights of a station with a gap; 9 October holds
        # the gap of station 5 (-9999 in its file), which taken as a value would pull the day below
        # -29 degrees.
        with open(os.path.join(self.dir, "temperature.txt")) as f:
            rows = [line.split() for line in f.readlines()[5:]]
        station_values = {}
        gap_hours = 0
        for row in rows:
            key = tuple(int(v) for v in row[:3])
            values = [float(v) for v in row[4:]]
            gap_hours += sum(1 for v in values if v == -9999)
            station_values.setdefault(key, []).append(values)
        self.assertEqual(gap_hours, 12)
        basin = daily(basin_values(self.table("temp_zones.txt")))
        self.assertEqual(len(basin), 366 if self.whole_year else 10)
        self.assertIn((2019, 10, 9), basin)
        for day, mean in sorted(basin.items()):
            hours = station_values[day]
            means = []
            for k in range(len(hours[0])):
                valid = [h[k] for h in hours if h[k] != -9999]
                if valid:
                    means.append(sum(valid) / len(valid))
            with self.subTest(day=day):
                self.assertGreaterEqual(mean, min(means) - 3.0, (min(means), max(means)))
                self.assertLessEqual(mean, max(means) + 3.0, (min(means), max(means)))

    def test_no_missing_marker_enters_a_grid_or_table(self):
        # The grids hold a value on every cell of the basin and the tables in every column: none is the
        # nodata value -9999 or another marker below -9000.
        with open(os.path.join(self.dir, "zones.asc")) as f:
            basin_cells = [[v != "-9999" for v in line.split()] for line in f.readlines()[6:] if line.strip()]
        grids, tables = 0, 0
        for name in sorted(os.listdir(os.path.join(self.dir, "output"))):
            path = self.table(name)
            with open(path, "rb") as f:
                text = f.read()
            if text.startswith(b"ncols"):
                if name.startswith("Vegetation"):
                    # The land-use update's state: a vegetation layer that a cell's land use does not
                    # have keeps the nodata value.
                    continue
                rows = [line.split() for line in text.decode().split("\n")[6:] if line.strip()]
                self.assertEqual([len(row) for row in rows], [len(row) for row in basin_cells], name)
                marked = [(r, c) for r, row in enumerate(rows) for c, v in enumerate(row)
                          if basin_cells[r][c] and float(v) <= -9000]
                self.assertFalse(marked, (name, marked[:5]))
                grids += 1
            elif name.endswith(".txt"):
                rows = table_rows(path)
                marked = [row[:4] for row in rows if any(float(v) <= -9000 for v in row[4:])]
                self.assertFalse(marked, (name, marked[:5]))
                tables += 1 if rows else 0
        self.assertGreater(grids, 10)
        self.assertGreater(tables, 40)

    def test_runoff_ratio_lies_between_0_and_1(self):
        if not self.whole_year:
            self.skipTest("the short window of the sanitizer build says nothing about the year")
        outlet = sum(outlet_values(self.table("qrouted_zones.txt")).values())
        precipitation = sum(basin_values(self.table("prec_zones.txt")).values())
        self.assertGreater(outlet / precipitation, 0.0)
        self.assertLess(outlet / precipitation, 1.0)
        # What the runoff concentration hands to the routing reaches the outlet, but for what the
        # channels and the linear storages hold at the end (not in any output).
        runoff = sum(basin_values(self.table("qg_zones.txt")).values())
        self.assertLess(abs(runoff - outlet), 0.02 * runoff, (runoff, outlet))

    def test_real_evapotranspiration_lies_between_0_and_the_potential(self):
        def year(name):
            return sum(basin_values(self.table(name)).values())
        real = year("etr_zones.txt")  # layer 0: the sum of every real part
        potential = year("etp_zones.txt") + year("evap_zones.txt")
        self.assertGreater(real, 0.0)
        self.assertLessEqual(real, potential)
        # The total is the sum of its parts.
        parts = (year("interception_evaporation_zones.txt") + year("evsnow_zones.txt") + year("evar_zones.txt")
                 + year("etr_zones_Layer_1.txt") + year("etr_zones_Layer_2.txt"))
        self.assertAlmostEqual(real, parts, delta=1e-5 * len(basin_values(self.table("etr_zones.txt"))))



# A run split through its state: the first half (from 1 October) writes its state at its end as binary
# double grids, which keep every digit; the second half (to 30 September) reads it.
START_OF_YEAR = "0       # start hour\n1       # start day\n10      # start month\n2019    # start year\n"
# The grids of the state that the first half writes at its end (output code 3): those that the example
# does not write, and those that it writes at every month end only (output code 6: the unstamped file
# is that of the last month end), besides the storage content file and the sunshine files.
END_STATE_GRIDS = ("theta.stk", "hgeo.stk", "hh.stk", "gwtheta.asc", "gwlevel.asc", "deltagw.asc", "pond.asc",
                   "snow_liquid", "snow_days", "snow_age", "interception_storage.asc")
MONTH_END_STATE_GRIDS = ("gwstand.asc", "snow_solid", "snow_total")
STATE_FILES = END_STATE_GRIDS + ("interception_storage_Layer_1.asc", "interception_storage_Layer_2.asc",
                                 "gwstand.asc", "snow_solid", "snow_total", "soil_state_0", "SSDTemp",
                                 "SSDTemp_day", "snow_albedo") + tuple(
                                     "Vegetation%s%d" % (kind, layer) for kind in ("Start", "Stop", "Duration")
                                     for layer in (1, 2))
# Grids of the statistics of the run's whole period (means and sums since its start).
PERIOD_STATISTICS = (".sum", ".mit")
# The splits: name, the hour, day and month of 2020 at which the second half starts.
SPLITS = (("1_april", 0, 1, 4), ("15_june_1300", 13, 15, 6))


def first_half(text, split=SPLITS[0]):
    """The control file of the first half of split: its end the hour before the split."""
    _, hour, day, month = split
    assert END_OF_YEAR in text
    if hour > 0:
        end = "%d      # end hour\n%d      # end day\n%d       # end month\n" % (hour - 1, day, month)
    else:
        end = "23      # end hour\n%d      # end day\n%d       # end month\n" % (
            (29, 31, 31, 30, 31, 30, 31, 31, 30)[month - 2], month - 1)
    text = state_written(text.replace(END_OF_YEAR, end + "2020    # end year\n"))
    # The cells' daily runoff grids of the first half are not compared: not written.
    for name in ("qd.asc", "qi.asc"):
        text, count = re.subn(r"\n%s([ \t][^\n]*)?\n40([ \t][^\n]*)?\n" % re.escape(name), "\n%s\n0\n" % name,
                              text)
        assert count == 1, name
    return text


def state_written(text):
    """The example writing its state at the end as binary double grids."""
    text = text.replace("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    for names, code in ((END_STATE_GRIDS, 0), (MONTH_END_STATE_GRIDS, 6)):
        for name in names:
            text, count = re.subn(r"\n%s([ \t][^\n]*)?\n%d([ \t][^\n]*)?\n" % (re.escape(name), code),
                                  "\n%s\n3\n" % name, text)
            assert count == 1, name
    return text


def second_half(text, split=SPLITS[0]):
    _, hour, day, month = split
    assert START_OF_YEAR in text
    text = text.replace(START_OF_YEAR, "%d       # start hour\n%d       # start day\n%d       # start month\n"
                        "2020    # start year\n" % (hour, day, month))
    return start_states_read(text)


def start_states_read(text):
    """The soil's start state, the snow cover and the storages read from the state files, not
    computed or empty."""
    for old, new in (("0       # start state computed", "1       # start state read"),
                     ("0       # no snow at the start", "1       # snow cover read"),
                     ("0       # start with empty storages", "1       # storages read")):
        assert old in text, old
        text = text.replace(old, new)
    return text


def rows_from(path, split):
    _, hour, day, month = split
    return rows_after_split(path, (2020, month, day, hour))


class ExampleSplitRun(unittest.TestCase):
    first = {}

    def first_half(self, split=SPLITS[0]):
        """The directory of the first half of split, run once for the tests of the class."""
        if WITH_MPI:
            self.skipTest("the serial build checks the split run")
        if not year_run()[1]:
            self.skipTest("the sanitizer build runs ten days of the example")
        if split[0] not in ExampleSplitRun.first:
            directory = scratch("example_first_half_" + split[0])
            prepare(directory, lambda text: first_half(text, split), days=None)
            result = run(["basin.ctl"], directory, timeout=600)
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            ExampleSplitRun.first[split[0]] = directory
        return ExampleSplitRun.first[split[0]]

    def test_a_run_split_at_midnight_equals_the_continuous_run(self):
        self.split_equals_the_continuous_run(SPLITS[0])

    def test_a_run_split_at_a_daylight_hour_equals_the_continuous_run(self):
        self.split_equals_the_continuous_run(SPLITS[1])

    def split_equals_the_continuous_run(self, split):
        first = self.first_half(split)
        whole = year_run()[0]
        second = scratch("example_second_half_" + split[0])
        prepare(second, lambda text: second_half(text, split), days=None)
        for name in STATE_FILES:
            shutil.copy(os.path.join(first, "output", name), second)
        result = run(["basin.ctl"], second, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        entries = diag_entries(os.path.join(second, "Kalvo_Diag.xml"))
        self.assertFalse([t for level, t in entries if level <= 2 and "sunshine" in t], entries[-3:])
        _, hour, day, month = split
        # The daily sum grids of a day that the split cuts hold part of the day.
        cut_day = "20%02d.%02ds" % (month, day) if hour > 0 else None
        names = sorted(os.listdir(os.path.join(second, "output")))
        compared = []
        for name in names:
            if name.endswith(PERIOD_STATISTICS) or (cut_day and name.endswith(cut_day)):
                continue
            a = os.path.join(whole, "output", name)
            b = os.path.join(second, "output", name)
            with self.subTest(file=name):
                self.assertTrue(os.path.exists(a), name)
                if name.endswith(".txt"):
                    head_a, rows_a = rows_from(a, split)
                    head_b, rows_b = rows_from(b, split)
                    self.assertEqual(head_b, head_a)
                    self.assertTrue(rows_b)
                    self.assertEqual(len(rows_b), len(rows_a))
                    differing = [(x, y) for x, y in zip(rows_a, rows_b) if x != y]
                    self.assertFalse(differing, differing[:1])
                else:
                    with open(a, "rb") as f, open(b, "rb") as g:
                        self.assertTrue(g.read() == f.read(), name)
                compared.append(name)
        # The tables, the grids of the month ends and the state written at the end among them.
        for name in ("qrouted_zones.txt", "sb2_zones.txt", "snow_storage_zones.txt", "cp_theta.txt",
                     "gwstand_20200930.2300", "soil_state_0", "SSDTemp", "SSDTemp_day", "qd_002009.30s"):
            self.assertIn(name, compared)

    def test_a_state_without_the_sunshine_or_albedo_files_goes_on_with_a_warning(self):
        # States written before the sunshine, the day's sum of it or the albedo was kept go on with a
        # warning (level 2); a day's sum or an albedo that cannot be one ends the run (level 0).
        # (files left out, text of SSDTemp_day or None for the written one, entry, exit code; an
        # albedo text grid replaces the written one where the case names it)
        cases = (
            (("snow_albedo",), None,
             (2, "snow model: no grid of the albedo snow_albedo to start from; the first step takes the land "
              "use's albedo of the day before the start"), 0),
            (("snow_albedo",), "albedo 1.5",
             (0, "snow model: the albedo grid snow_albedo holds 1.5 in row 2, column 4, a cell of the basin; "
              "expected an albedo from 0 to 1"), 71),
            (("SSDTemp", "SSDTemp_day"), None,
             (2, "evapotranspiration: no grid of the last day's relative sunshine SSDTemp to start from; "
              "the nights before the first day take 0.5"), 0),
            (("SSDTemp_day",), None,
             (2, "evapotranspiration: no file of the day's sunshine sum SSDTemp_day to start from; "
              "the run starts as after a night"), 0),
            ((), "1\n0\n",
             (0, "evapotranspiration: the file of the day's sunshine sum SSDTemp_day does not hold a flag 0 or 1 "
              "on its first line and a whole number of daytime steps (0 or more, 1 or more when the flag is 1) "
              "on its second"), 71),
        )
        first = self.first_half()
        for left_out, day_text, entry, code in cases:
            with self.subTest(left_out=left_out, day_text=day_text):
                second = scratch("example_second_half_sunshine_%d" % cases.index((left_out, day_text, entry, code)))
                prepare(second, lambda text: second_half(text).replace(
                    "23      # end hour\n30      # end day\n9       # end month\n",
                    "23      # end hour\n1       # end day\n4       # end month\n"), days=None)
                for name in STATE_FILES:
                    if name not in left_out:
                        shutil.copy(os.path.join(first, "output", name), second)
                if day_text is not None and day_text.startswith("albedo "):
                    with open(os.path.join(EXAMPLE, "dem.asc")) as f:
                        lines = f.read().split("\n")
                    value = day_text.split()[1]
                    lines[6:] = [" ".join(v if v == "-9999" else value for v in line.split()) for line in lines[6:]]
                    with open(os.path.join(second, "snow_albedo"), "w") as f:
                        f.write("\n".join(lines))
                elif day_text is not None:
                    with open(os.path.join(second, "SSDTemp_day"), "w") as f:
                        f.write(day_text)
                result = run(["basin.ctl"], second)
                self.assertEqual(result.returncode, code, result.stdout[-3000:])
                self.assertIn(entry, diag_entries(os.path.join(second, "Kalvo_Diag.xml")))


if __name__ == "__main__":
    unittest.main()
