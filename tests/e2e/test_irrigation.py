"""Irrigation on two days of the example basin (hourly, 1-2 October 2019), with the soil and the
routing on: cells by a schedule from rivers (code 1: 24 mm on 1 October), by the soil's moisture from
groundwater (code 3) and from rivers (code 4), and cells without irrigation (code 0). One run writes
the grid "irrigation_amounts" of every hour and both tables; the amounts follow the rules (1 mm in
every hour of the schedule's day and none the next, the groundwater limit), the surface-water table
is a recount of the amounts; "precipitation" after every step (the special output samples it in
every cell) is the weather's grid of the step plus the amount; the files are the same on 1 and 4
threads and on 1, 2, 3 processes. Without the routing, the construction ends with 60; a routing
network in a circle ends the set-up with 41 (the routing refuses it before the irrigation runs).
Split inside the irrigation on the second day and restarted from the state of its first part, a run
writes the continuous run's outputs byte for byte (the amounts carried from step to step and the
water that the rivers leave to the next step go with the state)."""

import os
import re
import shutil
import unittest

from kalvo_e2e import (SANITIZED, WITH_MPI, ascii_grid_header, assert_second_half_equals,
                       assert_thread_counts_write_the_same_files, compare_with_serial, diag_entries, mpi_diag_name,
                       read_ascii_grid, read_dated_zone_table, read_double_grid, rows_after_split, run, scratch,
                       serial_diag_name, write_ascii_grid)
from test_example_basin import STATE_FILES, prepare as prepare_example
from test_example_water_balance import END_STATE_GRIDS, MONTH_END_STATE_GRIDS, STATE_FILES as SPLIT_STATE_FILES, \
    start_states_read

DAYS = 2
# code name method origin psi_dry psi_wet [tabcnt month day amount]
TABLE = ("[irrigation_table]\n3\n"
         "1 schedule 1 2 0.5 0.1 1 10 1 24\n"
         "3 soil_groundwater 3 1 0.5 0.02\n"
         "4 soil_river 3 2 0.5 0.02\n\n")
SECTION = "[irrigation]\n1       # on\n$interval\nirrigation_groundwater.txt %d\nirrigation_surface.txt %d\n"


def basin_cells(directory):
    """(row, column) from 0 of every cell of the basin, row after row, and the coordinates of their
    centres as the special output takes them."""
    with open(os.path.join(directory, "zones.asc")) as f:
        header = dict(line.split()[:2] for line in f.read().split("\n")[:6])
    xll, yll, size = float(header["xllcorner"]), float(header["yllcorner"]), float(header["cellsize"])
    zones = read_ascii_grid(os.path.join(directory, "zones.asc"))
    cells = [(r, c) for r, row in enumerate(zones) for c, v in enumerate(row) if v != -9999]
    xs = " ".join("%.1f" % (xll + (c + 0.5) * size) for _, c in cells)
    ys = " ".join("%.1f" % (yll + (len(zones) - r - 0.5) * size) for r, _ in cells)
    return cells, xs, ys


def codes(zones):
    """Irrigation code of each cell: by column, 0 1 3 4 in turn."""
    out = []
    for row in zones:
        out.append([(-9999 if v == -9999 else (0, 1, 3, 4)[c % 4]) for c, v in enumerate(row)])
    return out


def prepare(directory, routing=True, statistics=2001, edit=None, table=TABLE, cell_codes=codes, days=DAYS):
    def change(text):
        old = "[irrigation]\n0       # also the irrigation switch of the land-use tables: no irrigation\n$interval\n"
        assert old in text
        text = text.replace(old, SECTION % (statistics, statistics) + "\n" + table)
        text = text.replace("[standard_grids]\n8\n", "[standard_grids]\n9\nirrigation_codes.asc irrigation_codes "
                            "fillcode = 0; readcode = 1; writecode = 0;\n")
        # The amounts and the weather's precipitation of every step, date-stamped (and the amounts of the
        # last step under the plain name); "precipitation" sampled after every step in every cell.
        assert "irrig.asc\n0\n" in text
        text = text.replace("irrig.asc\n0\n", "irrig.asc\n2\n")
        old = "prec                # result grid\n16 "
        assert old in text
        text = text.replace(old, "prec                # result grid\n2 ")
        old = "[special_output]\n0\n$interval\n"
        assert old in text
        text = text.replace(old, "[special_output]\n1\n$interval\nnumfiles = 1;\n{ header = after; filename = "
                            "after.txt;\n entity { ID = precipitation; Symbol = P; Xcoords = %s; Ycoords = %s; }\n}\n"
                            % basin_cells(directory)[1:])
        if not routing:
            assert "[routing_model]\n1 " in text
            text = text.replace("[routing_model]\n1 ", "[routing_model]\n0 ")
        return edit(text) if edit else text
    prepare_example(directory, change, days=days)
    zones = os.path.join(directory, "zones.asc")
    write_ascii_grid(os.path.join(directory, "irrigation_codes.asc"), ascii_grid_header(zones),
                     cell_codes(read_ascii_grid(zones)), "%d")


def without_soil(text):
    """The unsaturated zone off, "Max_Pumping" a standard grid of 2 mm."""
    old = "[unsatzon_model]\n1       # on\n"
    assert old in text
    text = text.replace(old, "[unsatzon_model]\n0       # off\n")
    return text.replace("[standard_grids]\n9\n", "[standard_grids]\n10\nmax_pumping Max_Pumping fillcode = 0; "
                        "readcode = 0; defaultValue = 2; writecode = 0;\n")


def in_a_circle(text):
    """Subbasin 4, the outlet, routed into subbasin 1 again: 1 -> 3 -> 4 -> 1."""
    old = ("OL 3 (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, th = 5.0, mh = 30.0, mv = 10.0, i = 0.001, l = 5200.0, "
           "a = 94.0)\n")
    assert old in text
    return text.replace(old, old + "TG 1 (area = 22.0, factor = 1.0)\nOL 4 (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, "
                        "th = 5.0, mh = 30.0, mv = 10.0, i = 0.001, l = 5200.0, a = 112.0)\n")


class IrrigationRun(unittest.TestCase):
    """One run of the fixture on four threads, checked in several ways and compared with others."""

    @classmethod
    def setUpClass(cls):
        cls.dir = scratch("irrigation_run")
        prepare(cls.dir)
        cls.result = run(["basin.ctl"], cls.dir, extra_env={"OMP_NUM_THREADS": "4"})

    def test_run_writes_the_amounts_and_both_tables_without_warnings(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        for name in ("irrig.asc", "irrigation_groundwater.txt", "irrigation_surface.txt"):
            self.assertGreater(os.path.getsize(os.path.join(self.dir, "output", name)), 0, name)
        diag = mpi_diag_name() if WITH_MPI else serial_diag_name()
        levels = [level for level, _ in diag_entries(os.path.join(self.dir, diag))]
        self.assertNotIn(2, levels)  # no WARNING: the example's network runs into its outlet
        for name in ("irrigation_groundwater.txt", "irrigation_surface.txt"):
            rows = read_dated_zone_table(os.path.join(self.dir, "output", name))
            self.assertEqual(len(rows), DAYS * 24, name)
            self.assertTrue(any(v > 0 for _, values in rows for v in values), name)

    def test_amounts_follow_the_rules_and_the_surface_table_recounts_them(self):
        zones = read_ascii_grid(os.path.join(self.dir, "zones.asc"))
        cells = codes(zones)
        amounts = read_ascii_grid(os.path.join(self.dir, "output", "irrig.asc"))
        sums = {}
        for r, row in enumerate(zones):
            for c, zone in enumerate(row):
                a = amounts[r][c]
                if zone == -9999:
                    self.assertEqual(a, -9999)
                    continue
                code = cells[r][c]
                if code in (0, 1):  # no irrigation; the schedule's day is over
                    self.assertEqual(a, 0, (r, c))
                self.assertGreaterEqual(a, 0, (r, c))
                total, count = sums.get(int(zone), (0.0, 0))
                sums[int(zone)] = (total + (a if code in (1, 4) else 0.0), count + 1)
        self.assertTrue(any(amounts[r][c] > 0 for r in range(len(zones)) for c in range(len(zones[0]))
                            if cells[r][c] == 4))
        date, values = read_dated_zone_table(os.path.join(self.dir, "output", "irrigation_surface.txt"))[-1]
        self.assertEqual(date, (2019, 10, DAYS, 23))
        for k, zone in enumerate(sorted(sums)):
            total, count = sums[zone]
            self.assertAlmostEqual(values[k], total / count, delta=6e-6)


    def test_precipitation_after_the_step_is_before_plus_the_amount(self):
        """Every hour, every cell: the value sampled after the step is the weather's grid of the step
        plus the irrigation's amount, to the six digits of the files (rain and irrigation together in
        many cells on the first evening)."""
        cells = basin_cells(self.dir)[0]
        with open(os.path.join(self.dir, "output", "after.txt")) as f:
            rows = [line.split("\t") for line in f.read().splitlines()[3:]]
        self.assertEqual(len(rows), DAYS * 24)
        both = 0
        for row in rows:
            stamp = "%04d%02d%02d.%02d00" % tuple(int(v) for v in row[:4])
            before = read_ascii_grid(os.path.join(self.dir, "output", "prec_" + stamp))
            amounts = read_ascii_grid(os.path.join(self.dir, "output", "irrig_" + stamp))
            after = [float(v) for v in row[4:]]
            self.assertEqual(len(after), len(cells))
            for k, (r, c) in enumerate(cells):
                expected = before[r][c] + amounts[r][c]
                self.assertAlmostEqual(after[k], expected, delta=1e-5 * abs(expected) + 1e-12, msg=(stamp, r, c))
                both += before[r][c] > 0 and amounts[r][c] > 0
        self.assertGreater(both, 100)

    def test_one_thread_writes_the_same_files(self):
        def run_fixture(threads):
            if threads == 4:
                return self.dir
            directory = scratch("irrigation_threads_%d" % threads)
            prepare(directory)
            result = run(["basin.ctl"], directory, extra_env={"OMP_NUM_THREADS": str(threads)})
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            return directory
        assert_thread_counts_write_the_same_files(self, run_fixture)

    def test_statistics_off_still_hand_the_demand_to_the_routing(self):
        """With both tables off the routing withdraws the same water: its discharge table and the
        amounts are those of the run with tables."""
        directory = scratch("irrigation_no_tables")
        prepare(directory, statistics=0)
        result = run(["basin.ctl"], directory, extra_env={"OMP_NUM_THREADS": "4"})
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertFalse(os.path.exists(os.path.join(directory, "output", "irrigation_surface.txt")))
        for name in ("qrouted_zones.txt", "irrig.asc"):
            with open(os.path.join(directory, "output", name), "rb") as a, \
                    open(os.path.join(self.dir, "output", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_processes_write_the_serial_files(self):
        # Every process writes its own soil state file.
        compare_with_serial(self, prepare, ["basin.ctl"], "irrigation_mpi", ignore=STATE_FILES)


# The split: irrigation by soil moisture (method 3) and by the ratio of real to potential
# evapotranspiration (method 4), each from groundwater and from the river, in turn by column, on the
# second day's afternoon, when the cells irrigated from the river by soil moisture carry amounts
# started before and the rivers' supply of the hour before counts. Method 4 asks for water in every
# step (its ratio lies above 1), but in these days the soil of the example stays wetter than the
# level it refills to, and the groundwater leaves no drainable storage to pump: those cells irrigate
# nothing (and take no water away), before and after the split.
SPLIT_TABLE = ("[irrigation_table]\n4\n"
               "3 moisture_groundwater 3 1 0.5 0.02\n"
               "4 moisture_river 3 2 0.5 0.02\n"
               "5 etr_groundwater 4 1 1.01\n"
               "6 etr_river 4 2 1.01\n\n")
SPLIT = (2019, 10, 2, 13)
# Three days: the daily tables have a whole day after the split.
SPLIT_DAYS = 3
SPLIT_RUN_END = "23      # end hour\n%d       # end day\n10      # end month\n2019    # end year\n" % SPLIT_DAYS
SPLIT_RUN_START = "0       # start hour\n1       # start day\n10      # start month\n2019    # start year\n"
# Written at the end of a run for the next: the amounts of every cell; the storage content file holds
# the water that rivers and reservoirs leave to the next step.
AMOUNT_STATE = "irrigation_amounts_state"


def split_codes(zones):
    return [[(-9999 if v == -9999 else (3, 4, 5, 6)[c % 4]) for c, v in enumerate(row)] for row in zones]


def with_state(text):
    """Binary double grids (every digit kept), the state grids written at the end of the run and no
    daily sums of the cells' runoff (a day that the split cuts holds part of the day)."""
    text = text.replace("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    for names, old in (END_STATE_GRIDS, "0"), (MONTH_END_STATE_GRIDS, "6"), (("qd.asc", "qi.asc"), "40"):
        for name in names:
            new = "0" if old == "40" else "3"
            text, count = re.subn(r"\n%s([ \t][^\n]*)?\n%s([ \t][^\n]*)?\n" % (re.escape(name), old),
                                  "\n%s\n%s\n" % (name, new), text)
            assert count == 1, name
    return text


def until_split(text):
    assert SPLIT_RUN_END in text
    year, month, day, hour = SPLIT
    return with_state(text).replace(SPLIT_RUN_END, "%d # end hour\n%d # end day\n%d # end month\n%d # end year\n"
                                    % (hour - 1, day, month, year))


def from_split(text):
    assert SPLIT_RUN_START in text
    year, month, day, hour = SPLIT
    return start_states_read(with_state(text).replace(
        SPLIT_RUN_START, "%d # start hour\n%d # start day\n%d # start month\n%d # start year\n" % (hour, day, month, year)))


def rows_from_split(path):
    return rows_after_split(path, SPLIT)


class IrrigationSplit(unittest.TestCase):
    """Three days split at 2 October 13:00 through the state files: the second half, which starts
    from the state of the first, writes every output of the continuous run from the split on byte for
    byte. A state of a model that did not keep the carried amounts or the rivers' supply goes on with
    a WARNING for each; a value of either that is not a finite number ends the restart with 71 and an
    entry naming the file."""
    runs = {}

    def launch(self, name, edit, state_from=None, damage=None):
        d = scratch("irrigation_split_" + name)
        prepare(d, edit=edit, table=SPLIT_TABLE, cell_codes=split_codes, days=SPLIT_DAYS)
        if state_from is not None:
            for n in SPLIT_STATE_FILES + (AMOUNT_STATE,):
                shutil.copy(os.path.join(state_from, "output", n), d)
        if damage is not None:
            damage(d)
        result = run(["basin.ctl"], d)
        return d, result, diag_entries(os.path.join(d, serial_diag_name()))

    def first_half(self):
        if "first" not in IrrigationSplit.runs:
            d, result, _ = self.launch("first", until_split)
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            IrrigationSplit.runs["first"] = d
        return IrrigationSplit.runs["first"]

    def setUp(self):
        if WITH_MPI or SANITIZED:
            self.skipTest("the serial build checks the split run; the MPI build compares the state it writes")

    def test_the_second_half_equals_the_continuous_run(self):
        first = self.first_half()
        # The split falls inside the irrigation: at its end the first half leaves amounts in the cells
        # irrigated from the river by soil moisture (none below 0 anywhere) and water of the rivers for
        # the next step.
        zones = read_ascii_grid(os.path.join(first, "zones.asc"))
        kinds = [k for row in split_codes(zones) for k in row]
        amounts = read_double_grid(os.path.join(first, "output", AMOUNT_STATE))
        self.assertGreater(sum(1 for a, k in zip(amounts, kinds) if k == 4 and a > 0), 10)
        self.assertFalse([a for a, k in zip(amounts, kinds) if k != -9999 and a < 0])
        with open(os.path.join(first, "output", "soil_state_0")) as f:
            rivers = [line for line in f if "(maxirrig[0] " in line]
        self.assertEqual(len(rivers), 1)
        self.assertTrue(any(float(v) > 0 for v in rivers[0].split("(")[0].split()), rivers)

        whole, result, _ = self.launch("whole", with_state)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        second, result, entries = self.launch("second", from_split, state_from=first)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertFalse([t for level, t in entries if level <= 2 and "irrigation" in t], entries[-3:])
        compared = assert_second_half_equals(self, whole, second, rows_from_split)
        for name in ("irrigation_surface.txt", "irrigation_groundwater.txt", "qrouted_zones.txt", "soil_state_0",
                     AMOUNT_STATE, "irrig_20191002.1300", "irrig.asc"):
            self.assertIn(name, compared)

    def test_a_state_without_the_carried_values_goes_on_with_a_warning(self):
        first = self.first_half()

        def old_state(d):
            os.remove(os.path.join(d, AMOUNT_STATE))
            path = os.path.join(d, "soil_state_0")
            with open(path) as f:
                lines = f.read().split("\n")
            with open(path, "w") as f:
                f.write("\n".join(line for line in lines if "(maxirrig" not in line))

        _, result, entries = self.launch("old_state", from_split, state_from=first, damage=old_state)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        warnings = [t for level, t in entries if level == 2]
        for text in ("irrigation: no grid of the amounts %s to start from; irrigation by soil moisture (methods 3 "
                     "and 4) starts with none running" % AMOUNT_STATE,
                     "the storage content file soil_state_0 holds no water that rivers and reservoirs leave to the "
                     "irrigation of the next step"):
            self.assertTrue([t for t in warnings if text in t], (text, warnings))

    def test_carried_values_that_are_no_finite_numbers_end_the_restart(self):
        first = self.first_half()

        def rivers(value):
            def damage(d):
                path = os.path.join(d, "soil_state_0")
                with open(path) as f:
                    text = f.read()
                line = re.search(r"^.*\(maxirrigFromReservoirs\[0\] .*$", text, re.M).group(0)
                values = line.split("(")[0].split()
                values[2] = value
                with open(path, "w") as f:
                    f.write(text.replace(line, " ".join(values) + " (" + line.split("(", 1)[1]))
            return damage

        def amounts(d):
            header = ascii_grid_header(os.path.join(d, "zones.asc"))
            zones = read_ascii_grid(os.path.join(d, "zones.asc"))
            rows = [[(-9999 if v == -9999 else 0) for v in row] for row in zones]
            r = next(r for r, row in enumerate(zones) if any(v != -9999 for v in row))
            c = next(c for c, v in enumerate(zones[r]) if v != -9999)
            rows[r][c] = "nan"
            os.remove(os.path.join(d, AMOUNT_STATE))
            write_ascii_grid(os.path.join(d, AMOUNT_STATE), header, rows, "%s")

        cases = (
            ("reservoirs_nan", rivers("nan"), 71,
             "error reading maxirrigFromReservoirs[0] in file soil_state_0 (section [routing_model_v2]): expected 5 "
             "finite numbers, one per subbasin position"),
            ("reservoirs_word", rivers("dry"), 71, "error reading maxirrigFromReservoirs[0] in file soil_state_0"),
            ("amounts_nan", amounts, 22, AMOUNT_STATE),
        )
        for name, damage, code, text in cases:
            with self.subTest(name):
                _, result, entries = self.launch("bad_" + name, from_split, state_from=first, damage=damage)
                self.assertEqual(result.returncode, code, result.stdout[-3000:])
                fatal = [t for level, t in entries if level == 0]
                self.assertTrue([t for t in fatal if text in t], (text, fatal[-3:]))


class IrrigationBadInput(unittest.TestCase):
    CASES = [
        ("routing off", dict(routing=False), 60,
         "if irrigation is modelled, also routing has to be modelled!;(Adress of array maxirrig[] is NULL"),
        ("statistics code missing", dict(edit=lambda t: t.replace("irrigation_surface.txt 2001\n",
                                                                  "irrigation_surface.txt\n")), 17,
         "Name des GWSTANDstatfiles fuer "),
        # The irrigation switch is the table's: switched on, the table is there. The soil, which makes
        # "irrigation_amounts" beside the table, is what can be missing; "Max_Pumping", looked up
        # before it, comes here as a standard grid.
        ("no amounts grid", dict(edit=without_soil), 33,
         "irrigation_amounts not found in memory,;These data are needed within irrigation "),
        # The irrigation's walk along the network stops after as many subbasins as there are; a circle
        # never reaches it: the routing's set-up refuses the network first, and nothing hangs.
        ("network in a circle", dict(edit=in_a_circle), 41, "route subbasins in a cycle: 1 -> 3 -> 4 -> 1"),
    ]

    def test_bad_input_ends_with_its_code_and_entry(self):
        for name, options, code, text in self.CASES:
            with self.subTest(name):
                directory = scratch("irrigation_bad_" + name.replace(" ", "_"))
                prepare(directory, **options)
                result = run(["basin.ctl"], directory)
                self.assertEqual(result.returncode, code, result.stdout[-3000:])
                diag = mpi_diag_name() if WITH_MPI else serial_diag_name()
                entries = diag_entries(os.path.join(directory, diag))
                fatal = [d for level, d in entries if level == 0]
                self.assertTrue(any(text in d for d in fatal), fatal[-3:])


if __name__ == "__main__":
    unittest.main()
