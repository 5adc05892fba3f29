"""The evapotranspiration module on the fixture basin (tests/fixtures/evapotranspiration_basin): the
daily Hamon, Wendling and Haude runs, an hourly Wendling run whose radiation comes from the sun
geometry, and a run in steps of 2880 minutes, each against the recomputation of reference.py (the
grids to 1e-9 relative, the zone tables of the corrected radiation and the cloudiness to their two
decimals); the tables of the module; the same files on 1 and 4 threads, and on 1, 2 and 3
processes of the MPI program against the serial program."""

import importlib.util
import os
import unittest

from kalvo_e2e import (FIXTURES, WITH_MPI, assert_same_files, compare_with_serial, prepare_fixture, run,
                       run_on_threads, scratch, skip_unless_comparing_thread_counts)

FIXTURE = "evapotranspiration_basin"
_spec = importlib.util.spec_from_file_location("et_reference", os.path.join(FIXTURES, FIXTURE, "reference.py"))
reference = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(reference)

TOLERANCE = 1e-9
TABLE_TOLERANCE = 0.0051  # half the last decimal of a table written with two decimals
VALID_CELLS = sum(v != reference.NODATA for row in reference.read_ascii("zones.asc") for v in row)
TABLES = ("etp_stat.txt", "etp_stat_Layer_1.txt", "eip_stat.txt", "evap_stat.txt", "rgex_stat.txt",
          "cloud_stat.txt")


def prepare(directory):
    prepare_fixture(FIXTURE, directory)


def read_table(path):
    """(title line, rows of numbers after the three header lines: year, month, day, hour, the zones and
    their total)."""
    with open(path) as f:
        lines = f.read().splitlines()
    return lines[1], [[float(v) for v in line.split()] for line in lines[3:] if line.strip()]


class Evapotranspiration(unittest.TestCase):
    def run_fixture(self, control, threads=2):
        d = scratch("evapotranspiration_%s_%d" % (control.split(".")[0], threads))
        prepare(d)
        run_on_threads(self, d, control, threads)
        return d

    def test_grids_equal_the_recomputed_formulas(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the formulas; the MPI build compares its files with it")
        for control, title in (("hamon.ctl", "(HAMON)_"), ("wendling.ctl", "(WENDLING)_"),
                               ("haude.ctl", "(HAUDE)_"), ("wendling_hourly.ctl", "(WENDLING)_"),
                               ("wendling_2days.ctl", "(WENDLING)_")):
            with self.subTest(control):
                d = self.run_fixture(control)
                results = reference.check(d, control)
                steps = len(reference.RUNS[control][5])
                self.assertEqual(len(results), 5 * steps + 2)
                for name, difference, cells in results[:-2]:
                    self.assertEqual(cells, VALID_CELLS, name)
                    self.assertLessEqual(difference, TOLERANCE, name)
                # The corrected radiation and the cloudiness, as zone means with two decimals.
                for name, difference, rows in results[-2:]:
                    self.assertEqual(rows, steps, name)
                    self.assertLessEqual(difference, TABLE_TOLERANCE, name)
                for table in TABLES:
                    self.assertTrue(os.path.isfile(os.path.join(d, "output", table)), table)
                head, _ = read_table(os.path.join(d, "output", "etp_stat_Layer_1.txt"))
                self.assertIn("pot_transpiration1" + title, head)

    def test_hourly_radiation_and_cloudiness_tables(self):
        """The corrected radiation is 0 and the cloudiness 0.5 at night; by day the radiation
        rises and falls with the sun and the cloudiness lies in 0..1."""
        if WITH_MPI:
            self.skipTest("the serial build checks the tables; the MPI build compares its files with it")
        d = self.run_fixture("wendling_hourly.ctl")
        _, radiation = read_table(os.path.join(d, "output", "rgex_stat.txt"))
        _, clouds = read_table(os.path.join(d, "output", "cloud_stat.txt"))
        self.assertEqual(len(radiation), 48)
        zone_columns = slice(4, None)
        night = [row for row in radiation if row[3] in (0, 1, 22, 23)]
        self.assertTrue(all(v == 0 for row in night for v in row[zone_columns]))
        noon = [row for row in radiation if row[2] == 21 and row[3] == 11][0]
        self.assertTrue(all(v > 300 for v in noon[zone_columns]), noon)
        for row in clouds:
            values = row[zone_columns]
            if row[3] in (0, 1, 22, 23):
                self.assertTrue(all(v == 0.5 for v in values), row)
            self.assertTrue(all(0 <= v <= 1 for v in values), row)

    def test_one_and_four_threads_write_the_same_files(self):
        skip_unless_comparing_thread_counts(self)
        for control in ("wendling_hourly.ctl", "haude.ctl"):
            with self.subTest(control):
                assert_same_files(self, self.run_fixture(control, threads=1), self.run_fixture(control, threads=4))

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        for control in ("wendling_hourly.ctl", "hamon.ctl"):
            with self.subTest(control):
                compare_with_serial(self, prepare, [control], "evapotranspiration_" + control.split(".")[0],
                                    expected=tuple("output/" + t for t in TABLES))


if __name__ == "__main__":
    unittest.main()
