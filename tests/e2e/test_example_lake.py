"""The example basin with a lake of three cells of subbasin 4 at its outlet ("SP 1" in TG 4, the lake's
full level at DEM + "max_ponding_storage" = 607.7 m, "[lake_model]" on), run hourly over its first three
days: the program writes the lake's level-volume table "W_V_Table_01.dat" (646 entries); every row of
the balance file closes at its printed digits (V(t) - V(t-1) = dV + Err) and its level W is the table's
conversion of V, computed here from the written table; after the last step the lake's cells hold the
water above them. A run split after the first day through the storage content file equals the unbroken
run, with "readgrids" 0 and with "readgrids" 1 (the lake then starts from the ponded water); 1, 2 and 3
processes write the files of the serial program (the lake's gather, return and first hand-out).

The serial build also runs the lake through the example's whole year (skipped with the sanitizers):
every balance row closes and its level is the table's; the basin's water balance closes to the outlet
with the lake's water in the ponding storage; a run split at 1 April, its second half starting from the
ponded water ("readgrids" 1), writes the continuous run's files."""

import os
import re
import shutil
import unittest

import test_example_water_balance as water_balance
from kalvo_e2e import (PROGRAM, WITH_MPI, ascii_grid_header, compare_with_serial, read_ascii_grid, run, scratch,
                       write_ascii_grid)
from test_example_basin import END_OF_YEAR, prepare
from test_example_reservoir import OUTLET_LINE, RULES, balance_rows, stored_volume
from test_example_water_balance import (PERIOD_STATISTICS, SPLITS, START_OF_YEAR, STATE_FILES, first_half, rows_from,
                                        sanitized, second_half)

LAKE_CELLS = ((6, 14), (7, 14), (8, 14))  # rows and columns (from 1) of subbasin 4
FULL_LEVEL = 607.7
DAYS = 3
SPLIT_DAY = 2  # the second half starts on 2 October 2019
RESERVOIR = "SP 1 (file = lake_1.txt V0 = 7.2e6, C0 = 0, dTmin = 600)\n"
LAKE_SECTION = ("\n[lake_model]\n1       # on\n1       # the grids stay as read\n0.08    # Albedo_OpenWater\n"
                "0.001   # z0_OpenWater\n%d       # readgrids\n")
MADE_PONDING = ("max_ponding_storage max_ponding_storage fillcode = 0; readcode = 0; defaultValue = 0.002; "
                "writecode = 0;   # m\n")


def write_lake_grids(directory):
    """"lake_codes" (1 on the lake's cells) and "max_ponding_storage" (m: the full level minus the DEM on
    the lake, 0.002 elsewhere as the example makes it)."""
    path = os.path.join(directory, "dem.asc")
    header, dem = ascii_grid_header(path), read_ascii_grid(path)
    codes = [[-9999.0] * len(row) for row in dem]
    room = [[0.002] * len(row) for row in dem]
    for r, c in LAKE_CELLS:
        codes[r - 1][c - 1] = 1
        room[r - 1][c - 1] = round(FULL_LEVEL - dem[r - 1][c - 1], 3)
    for name, grid in (("lake_codes.asc", codes), ("max_pond.asc", room)):
        write_ascii_grid(os.path.join(directory, name), header, grid)


def with_lake(readgrids=0):
    def edit(text):
        assert OUTLET_LINE in text and MADE_PONDING in text
        text = text.replace(OUTLET_LINE, OUTLET_LINE + RESERVOIR)
        text = text.replace(MADE_PONDING, "max_pond.asc max_ponding_storage fillcode = 0; readcode = 1; "
                                          "writecode = 0;   # m\n"
                                          "lake_codes.asc lake_codes fillcode = 0; readcode = 1; writecode = 0;\n")
        text, count = re.subn(r"\[standard_grids\]\n8\n", "[standard_grids]\n9\n", text)
        assert count == 1
        return text + RULES + LAKE_SECTION % readgrids
    return edit


def pond_at_end(text):
    """The ponding grid written after the last step."""
    text, count = re.subn(r"\npond\.asc\n0\n", "\npond.asc\n3\n", text)
    assert count == 1
    return text


def period(start_day, end_day):
    """The model time from start_day 0:00 to end_day 23:00 of October 2019."""
    def edit(text):
        text = re.sub(r"\d+\s+# end hour\n\d+\s+# end day\n\d+\s+# end month\n\d+\s+# end year\n",
                      "23      # end hour\n%d       # end day\n10      # end month\n2019    # end year\n" % end_day,
                      text, count=1)
        return re.sub(r"\d+\s+# start hour\n\d+\s+# start day\n\d+\s+# start month\n\d+\s+# start year\n",
                      "0       # start hour\n%d       # start day\n10      # start month\n2019    # start year\n"
                      % start_day, text, count=1)
    return edit


def prepare_lake(directory, edit):
    prepare(directory, edit, days=None)
    write_lake_grids(directory)


def run_lake(test, name, edit):
    directory = scratch(name)
    prepare_lake(directory, edit)
    result = run(["basin.ctl"], directory, timeout=600)
    test.assertEqual(result.returncode, 0, result.stdout[-3000:])
    return directory


def lake_table(directory):
    with open(os.path.join(directory, "W_V_Table_01.dat")) as f:
        lines = f.read().splitlines()
    return lines, [tuple(float(v) for v in line.split("\t")) for line in lines[2:]]


def level_of(table, volume):
    """The level of a volume by the table (falling levels and volumes), linear between its entries."""
    volumes = [v for _, v in table]
    k = len(table) - 2
    if volume >= volumes[1]:
        k = 0
    else:
        for i in range(1, len(table) - 1):
            if volume >= volumes[i + 1]:
                k = i
                break
    (w0, v0), (w1, v1) = table[k], table[k + 1]
    return ((v0 - volume) * w1 + (volume - v1) * w0) / (v0 - v1)


_WHOLE = {}


def whole_run(test):
    if "dir" not in _WHOLE:
        _WHOLE["dir"] = run_lake(test, "example_lake_whole", lambda text: period(1, DAYS)(pond_at_end(with_lake()(text))))
    return _WHOLE["dir"]


class ExampleLake(unittest.TestCase):
    def setUp(self):
        if WITH_MPI:
            self.skipTest("the serial build runs the lake; the MPI build compares its processes")

    def test_table_balance_rows_and_ponded_cells(self):
        directory = whole_run(self)
        lines, table = lake_table(directory)
        self.assertEqual(lines[0], "waterlevel-volume-table lake 1")
        self.assertEqual(lines[1], "Level[m a.s.l.]\tVolume[m^3]")
        # Depth 8.9 m: 400 steps of 0.01 m, 245 of 0.02 m and the bottom (646 entries).
        self.assertEqual(len(table), 646)
        self.assertEqual(table[0][0], 607.7)
        self.assertAlmostEqual(table[0][1], 1e6 * (2.0 + 8.9 + 7.7), delta=1)
        self.assertEqual(table[-1], (598.8, 0))
        rows = balance_rows(os.path.join(directory, "output", "lake_1.txt"))
        self.assertEqual(len(rows), 24 * DAYS)
        previous = 7.2e6
        for row in rows:
            level, area, volume, dv, err = row[4], row[5], row[6], row[25], row[31]
            digits = 6e-6 * (abs(volume) + abs(previous) + abs(dv) + abs(err))
            self.assertLessEqual(abs(volume - previous - (dv + err)), digits, row[:4])
            self.assertAlmostEqual(level, level_of(table, volume), delta=1e-3)
            self.assertIn(area, (0, 1e6, 2e6, 3e6))
            previous = volume
        # Rain reaches the lake and the lake passes water on.
        self.assertGreater(sum(row[22] for row in rows), 0)
        self.assertGreater(sum(row[10] for row in rows), 0)
        # The cells hold the water above them after the last step (mm, at the grid's printed digits).
        dem = read_ascii_grid(os.path.join(directory, "dem.asc"))
        pond = read_ascii_grid(os.path.join(directory, "output", "pond.asc"))
        last = rows[-1][4]
        for r, c in LAKE_CELLS:
            expected = max(0.0, (last - dem[r - 1][c - 1]) * 1000)
            self.assertAlmostEqual(pond[r - 1][c - 1], expected, delta=1.0 + 1e-4 * expected)

    def split(self, name, readgrids):
        """The second half after the first one (which starts without a state: "readgrids" 0)."""
        if "first" not in _WHOLE:
            _WHOLE["first"] = run_lake(self, "example_lake_first_half",
                                       lambda text: period(1, SPLIT_DAY - 1)(first_half(with_lake()(text))))
        second_dir = scratch(name)
        prepare_lake(second_dir, lambda text: period(SPLIT_DAY, DAYS)(second_half(with_lake(readgrids)(text))))
        for state in STATE_FILES:
            shutil.copy(os.path.join(_WHOLE["first"], "output", state), second_dir)
        result = run(["basin.ctl"], second_dir, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        whole = whole_run(self)
        days = "|".join(str(day) for day in range(SPLIT_DAY, DAYS + 1))
        for table in ("lake_1.txt", "qrouted_zones.txt"):
            with open(os.path.join(whole, "output", table)) as f:
                expected = [line for line in f if re.match(r"^\s*2019\s+10\s+(%s)\s" % days, line)]
            with open(os.path.join(second_dir, "output", table)) as f:
                split = [line for line in f if re.match(r"^\s*\d{4}\s", line)]
            self.assertEqual(len(expected), 24 * (DAYS - SPLIT_DAY + 1), table)
            self.assertEqual(split, expected, table)

    def test_a_split_run_equals_the_unbroken_run(self):
        self.split("example_lake_second_half", 0)

    def test_a_split_run_reading_the_ponded_water_equals_the_unbroken_run(self):
        self.split("example_lake_second_half_readgrids", 1)


# The lake through the example's whole year: one continuous run and the two halves of a run split at
# 1 April, the second half starting from the ponded water ("readgrids" 1).
_YEAR = {}


def lake_year_run(test):
    if "dir" not in _YEAR:
        _YEAR["dir"] = run_lake(test, "example_lake_year", with_lake())
    return _YEAR["dir"]


class ExampleLakeYear(unittest.TestCase):
    """The basin balance of test_example_water_balance.py, taken over with the lake's water: the lake's
    volume V is ponded water on its cells, which the ponding storage of the zone tables holds, and its
    start volume V0 comes from no precipitation."""

    # The balance helpers of the example's year, run on this file's directory.
    table = water_balance.ExampleYear.table
    daily_grid_means = water_balance.ExampleYear.daily_grid_means
    start_soil_water = water_balance.ExampleYear.start_soil_water
    balance_terms = water_balance.ExampleYear.balance_terms
    header_weights = water_balance.ExampleYear.header_weights

    def setUp(self):
        if WITH_MPI:
            self.skipTest("the serial build runs the lake's year")
        if sanitized(PROGRAM):
            self.skipTest("the sanitizer build runs the lake's first days only")
        self.dir = lake_year_run(self)

    def test_the_year_balance_rows_level_and_basin_balance(self):
        rows = balance_rows(self.table("lake_1.txt"))
        self.assertEqual(len(rows), 366 * 24)
        _, table = lake_table(self.dir)
        previous = 7.2e6
        for row in rows:
            level, volume, dv, err = row[4], row[6], row[25], row[31]
            digits = 6e-6 * (abs(volume) + abs(previous) + abs(dv) + abs(err))
            self.assertLessEqual(abs(volume - previous - (dv + err)), digits, row[:4])
            self.assertAlmostEqual(level, level_of(table, volume), delta=1e-3, msg=row[:4])
            previous = volume
        # The lake fills and empties over the year: its level moves within its table.
        levels = [row[4] for row in rows]
        self.assertGreater(max(levels) - min(levels), 0.01)
        self.assertLessEqual(max(levels), table[0][0] + 0.5)
        self.assertGreater(min(levels), table[-1][0])

    def test_the_year_balances_to_the_outlet_with_the_lake(self):
        # precipitation = evaporation parts + discharge at the outlet + change of the storages, the
        # ponding among them holding the lake, less the lake's start volume (in the ponding of the
        # first hour, from no precipitation) + runoff concentration and channels at the end. The
        # daily balance of the example does not hold here: the lake takes in the channels' water of
        # the subbasins above it, which left the daily balance as runoff days before.
        terms = self.balance_terms()
        zones = read_ascii_grid(os.path.join(self.dir, "zones.asc"))
        area = sum(1 for row in zones for v in row if v != -9999) * 1000.0 ** 2
        precipitation = sum(p for p, _ in terms.values())
        kept = ("interception evaporation", "snow evaporation", "real transpiration of layer 1",
                "real transpiration of layer 2", "soil evaporation")
        evaporation = sum(v for _, parts in terms.values() for name, v in parts if name in kept)
        storages = (sum(v for _, parts in terms.values() for name, v in parts if name.startswith("change of"))
                    - 7.2e6 / area * 1000)
        outlet = sum(water_balance.outlet_values(self.table("qrouted_zones.txt")).values())
        with open(self.table("soil_state_0")) as f:
            state = f.read()
        first_hour = scratch("example_lake_year_first_hour")
        prepare_lake(first_hour, lambda text: with_lake()(text).replace(
            END_OF_YEAR, "0       # end hour\n1       # end day\n10      # end month\n2019    # end year\n"))
        result = run(["basin.ctl"], first_hour)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        with open(os.path.join(first_hour, "output", "soil_state_0")) as f:
            first_state = f.read()
        concentration = water_balance.runoff_concentration_content(state, self.header_weights("qg_zones.txt"))
        channels_end, channels_start = water_balance.channels_content(
            self.dir, state, first_state, self.header_weights("qrouted_zones.txt"))
        residual = (precipitation - evaporation - outlet - storages - concentration
                    - (channels_end - channels_start))
        self.assertGreater(precipitation, 800.0)
        self.assertGreater(outlet, 0.3 * precipitation)
        self.assertLess(abs(residual), water_balance.YEARLY_RESIDUAL * precipitation,
                        dict(precipitation=precipitation, evaporation=evaporation, outlet=outlet,
                             storages=storages, concentration=concentration,
                             channels=(channels_end, channels_start)))
        # The lake's volume at the end is that of the storage content file.
        self.assertAlmostEqual(balance_rows(self.table("lake_1.txt"))[-1][6], stored_volume(self.dir),
                               delta=1e-5 * stored_volume(self.dir))

    def test_a_split_at_1_april_reading_the_ponded_water_equals_the_year(self):
        first = run_lake(self, "example_lake_year_first_half", lambda text: first_half(with_lake()(text)))
        second = scratch("example_lake_year_second_half")
        prepare_lake(second, lambda text: second_half(with_lake(1)(text)))
        for name in STATE_FILES:
            shutil.copy(os.path.join(first, "output", name), second)
        result = run(["basin.ctl"], second, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        compared = []
        for name in sorted(os.listdir(os.path.join(second, "output"))):
            if name.endswith(PERIOD_STATISTICS):
                continue
            a = os.path.join(self.dir, "output", name)
            b = os.path.join(second, "output", name)
            with self.subTest(file=name):
                self.assertTrue(os.path.exists(a), name)
                if name.endswith(".txt"):
                    head_a, rows_a = rows_from(a, SPLITS[0])
                    head_b, rows_b = rows_from(b, SPLITS[0])
                    self.assertEqual(head_b, head_a)
                    self.assertTrue(rows_b)
                    self.assertEqual(len(rows_b), len(rows_a))
                    differing = [(x, y) for x, y in zip(rows_a, rows_b) if x != y]
                    self.assertFalse(differing, differing[:1])
                else:
                    with open(a, "rb") as f, open(b, "rb") as g:
                        self.assertTrue(g.read() == f.read(), name)
                compared.append(name)
        for name in ("lake_1.txt", "pond_zones.txt", "qrouted_zones.txt", "soil_state_0"):
            self.assertIn(name, compared)


class ExampleLakeProcesses(unittest.TestCase):
    def test_processes_give_the_serial_results(self):
        compare_with_serial(self, lambda d: prepare_lake(d, lambda text: period(1, 2)(with_lake()(text))),
                            ["basin.ctl", "-diaglevel:INFO"], "example_lake", process_counts=(1, 2, 3),
                            ignore=tuple("output/soil_state_%d" % r for r in range(1, 4)))


if __name__ == "__main__":
    unittest.main()
