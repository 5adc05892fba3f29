"""Data assimilation on the snow fixture basin (tests/fixtures/snow_basin, snow_daily.ctl: four daily
steps from 30 January 2021, degree-day snow, soil off). A truth run writes its five snow state grids
every day. A twin run starts without snow and has five grid rules dated 31 January that name the
truth's grids of 30 January: from 31 January on it writes the truth's snow grids and table rows byte
for byte. On 30 January the truth's snow is all solid (a day below freezing), so one rule on the
total with the split into liquid and solid at 0 % liquid gives the truth's storages as well. The
MPI program on 1, 2 and 3 processes writes the serial program's files.

On the example basin's lake (test_example_lake.py, fourteen hourly steps) a reservoir rule sets the lake to an
observed level at noon: the balance row of that step starts from the volume of the level-volume table
at that level (V - dV - Err), and 1, 2 and 3 processes write the serial files (the lake's ponding goes
from process 0 to the cells' owners). A rule for a reservoir that the routing does not have ends the
run on every process with 1220."""

import os
import shutil
import unittest

from kalvo_e2e import (SERIAL_PROGRAM, WITH_MPI, compare_with_serial, diag_entries, file_stamps, mpi_diag_name,
                       prepare_fixture, process_count, run, run_on_threads, scratch, serial_diag_name)
from test_example_lake import lake_table, level_of, period, prepare_lake, with_lake
from test_example_reservoir import balance_rows

FIXTURE = "snow_basin"
CONTROL = "snow_daily.ctl"
LOGS = ("modell_0.log", "modell_1.log", "modell_2.log")
# Grid-list identifier of each state grid and the base name of its file.
STATES = (("snowstorage_solid", "start_solid"), ("snowstorage_liquid", "start_liquid"),
          ("snow_storage_total", "start_total"), ("days_snow", "start_days"), ("snow_age", "start_age"))
TABLES = ("outflow_stat.txt", "melt_stat.txt", "storage_stat.txt", "days_stat.txt", "age_stat.txt",
          "snow_stat.txt", "rain_stat.txt", "albedo_stat.txt")
LIST_HEADER = ("observed snow states\nxllcorner of the grid 0\nyllcorner of the grid 0\n"
               "cellsize of the grid 100\nname of the target grid swe\n")

_truth = None


def truth():
    """The directory of the truth run (made once, by the serial program)."""
    global _truth
    if _truth is None:
        d = scratch("assimilation_truth")
        prepare_fixture(FIXTURE, d)
        result = run([CONTROL], d, program=SERIAL_PROGRAM)
        assert result.returncode == 0, result.stdout[-3000:]
        _truth = d
    return _truth


def row_date(stamp):
    """year month day hour of a file stamp YYYYMMDD_HHMM."""
    return "%d %d %d %d" % (int(stamp[0:4]), int(stamp[4:6]), int(stamp[6:8]), int(stamp[9:11]))


def rules_block(states, options=""):
    return "".join("grid { grid-ID = %s; listfilename = %s.list;\n%s}\n" % (identifier, identifier, options)
                   for identifier, _ in states)


def prepare_twin(directory, states, options=""):
    """The fixture without snow at the start, and one rule per state taking the truth's grid of the
    first day in the step of the second."""
    prepare_fixture(FIXTURE, directory)
    source = truth()
    days = file_stamps(source, "start_total")
    os.makedirs(os.path.join(directory, "truth"))
    for identifier, base in states:
        shutil.copy(os.path.join(source, base + "_" + days[0]), os.path.join(directory, "truth"))
        with open(os.path.join(directory, identifier + ".list"), "w") as f:
            f.write(LIST_HEADER + "%s truth/%s_%s\n" % (row_date(days[1]), base, days[0]))
    path = os.path.join(directory, CONTROL)
    with open(path) as f:
        text = f.read()
    for old, new in (("1                   # read the storage grids", "0                   # start without snow"),
                     ("[data_assimilation]\n0\n1440\n", "[data_assimilation]\n1\n1440\n%d\n%s" % (
                         len(states), rules_block(states, options)))):
        assert old in text, old
        text = text.replace(old, new, 1)
    with open(path, "w") as f:
        f.write(text)


def table_rows(path):
    with open(path) as f:
        return f.read().splitlines()


class DataAssimilation(unittest.TestCase):
    def assert_twin_follows_truth(self, twin, bases):
        source = truth()
        days = file_stamps(source, "start_total")
        self.assertEqual(len(days), 4)
        for base in bases:
            for stamp in days[1:]:
                with open(os.path.join(source, base + "_" + stamp), "rb") as a, \
                        open(os.path.join(twin, base + "_" + stamp), "rb") as b:
                    self.assertEqual(b.read(), a.read(), base + "_" + stamp)
        # Before the rules the twin has no snow.
        for base in ("start_solid", "start_total"):
            with open(os.path.join(source, base + "_" + days[0]), "rb") as a, \
                    open(os.path.join(twin, base + "_" + days[0]), "rb") as b:
                self.assertNotEqual(b.read(), a.read(), base)

    def test_five_state_grids_of_the_day_before_give_the_truths_files(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with it")
        d = scratch("assimilation_twin")
        prepare_twin(d, STATES)
        run_on_threads(self, d, CONTROL, 2, LOGS)
        self.assert_twin_follows_truth(d, [base for _, base in STATES])
        out, truth_out = os.path.join(d, "output"), os.path.join(truth(), "output")
        for name in ("outflow", "melt", "snow", "rain"):
            for stamp in file_stamps(truth_out, name)[1:]:
                with open(os.path.join(truth_out, name + "_" + stamp), "rb") as a, \
                        open(os.path.join(out, name + "_" + stamp), "rb") as b:
                    self.assertEqual(b.read(), a.read(), name + "_" + stamp)
        for table in TABLES:
            expected = table_rows(os.path.join(truth_out, table))
            got = table_rows(os.path.join(out, table))
            # Three header lines, then one row per day: the rows from the second day on agree.
            self.assertEqual(len(got), len(expected), table)
            self.assertEqual(got[4:], expected[4:], table)
            if table == "storage_stat.txt":
                self.assertNotEqual(got[3], expected[3], table)
        entries = [t for _, t in diag_entries(os.path.join(d, serial_diag_name()))]
        self.assertFalse([t for t in entries if t.startswith("WARNING")], entries)

    def test_total_split_at_zero_percent_liquid_gives_the_truths_storages(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values")
        d = scratch("assimilation_split")
        prepare_twin(d, STATES[2:3], "options { split-into-liquid-and-solid = true;\n"
                                     "weighing-by-glacierized-fraction = false; default-liquid-percentage = 0; }\n")
        run_on_threads(self, d, CONTROL, 2, LOGS)
        self.assert_twin_follows_truth(d, ["start_solid", "start_liquid", "start_total"])

    def test_processes_write_the_serial_files(self):
        compare_with_serial(self, lambda d: prepare_twin(d, STATES), [CONTROL], "assimilation_twin_mpi",
                            ignore=LOGS)


OBSERVED_LEVEL = 604.25
LEVELS = "lake levels\nxllcorner of the grid 0\nyllcorner of the grid 0\ncellsize of the grid 100\nname of the lake x\n"


def prepare_lake_rule(directory, lake_id=1, rows="2019 10 1 12 %.2f\n2019 10 1 13 -9999\n" % OBSERVED_LEVEL):
    def edit(text):
        text = period(1, 1)(with_lake()(text))
        # Fourteen hourly steps: 0:00 to 13:00 of 1 October.
        end = "23      # end hour\n1       # end day\n"
        assert end in text
        text = text.replace(end, "13      # end hour\n1       # end day\n", 1)
        old = "[data_assimilation]\n0\n$interval\n"
        assert old in text
        return text.replace(old, "[data_assimilation]\n1\n$interval\n1\nreservoir { lake-ID = %d; "
                                 "AverageWaterTable = 600; listfilename = levels.txt;\n}\n" % lake_id, 1)
    prepare_lake(directory, edit)
    with open(os.path.join(directory, "levels.txt"), "w") as f:
        f.write(LEVELS + rows)


class LakeLevel(unittest.TestCase):
    def test_an_observed_level_sets_the_lakes_volume_from_its_table(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values")
        d = scratch("assimilation_lake")
        prepare_lake_rule(d)
        result = run(["basin.ctl"], d)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        _, table = lake_table(d)
        observed = [v for w, v in table if abs(w - OBSERVED_LEVEL) < 1e-9]
        self.assertEqual(len(observed), 1)
        rows = balance_rows(os.path.join(d, "output", "lake_1.txt"))
        self.assertEqual(len(rows), 14)
        starts = [row[6] - row[25] - row[31] for row in rows]
        noon = [k for k, row in enumerate(rows) if abs(starts[k] - observed[0]) <= 1e-6 * observed[0]]
        self.assertEqual(len(noon), 1, starts)
        k = noon[0]
        self.assertEqual(rows[k][3], 12)
        # The lake stood more than a metre lower before noon; from noon on it follows the observed
        # level, which the -9999 of the next row leaves alone.
        self.assertGreater(OBSERVED_LEVEL - rows[k - 1][4], 1)
        self.assertAlmostEqual(rows[k][4], OBSERVED_LEVEL, delta=0.05)
        self.assertAlmostEqual(rows[k][4], level_of(table, rows[k][6]), delta=1e-3)
        self.assertAlmostEqual(starts[k + 1], rows[k][6], delta=1e-6 * rows[k][6])

    def test_processes_write_the_serial_files(self):
        # The entries of the lake cells per process are debug entries.
        compare_with_serial(self, prepare_lake_rule, ["basin.ctl", "-diaglevel:INFO"], "assimilation_lake_mpi",
                            ignore=tuple("output/soil_state_%d" % r for r in range(1, 4)))

    def test_a_reservoir_the_routing_does_not_have_ends_every_process(self):
        d = scratch("assimilation_lake_1220")
        prepare_lake_rule(d, lake_id=7)
        result = run(["basin.ctl"], d, processes=process_count(3) if WITH_MPI else None)
        self.assertEqual(result.returncode, 1220 % 256, result.stdout[-3000:])
        entries = diag_entries(os.path.join(d, mpi_diag_name() if WITH_MPI else serial_diag_name()))
        self.assertTrue([t for level, t in entries if level == 0 and
                         "reservoir 7 as defined for data assimilation not found" in t], entries[-5:])


if __name__ == "__main__":
    unittest.main()
