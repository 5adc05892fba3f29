"""Penman-Monteith on the fixture basin (tests/fixtures/penman_monteith_basin): the FAO-56 reference
crop of Examples 17 and 18 (daily) and 19 (hourly) in every cell, a day of hourly steps on two
vegetation layers against the recomputation of reference.py to 1e-9, the same files on 1 and 4
threads, and on 1, 2 and 3 processes of the MPI program against the serial program."""

import importlib.util
import os
import unittest

from kalvo_e2e import (FIXTURES, WITH_MPI, assert_same_files, compare_with_serial, prepare_fixture, read_double_grid,
                       run_on_threads, scratch, skip_unless_comparing_thread_counts)

FIXTURE = "penman_monteith_basin"
_spec = importlib.util.spec_from_file_location("pm_reference", os.path.join(FIXTURES, FIXTURE, "reference.py"))
reference = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(reference)

TOLERANCE = 1e-9
VALID_CELLS = sum(v != reference.NODATA for row in reference.read_ascii("zones.asc") for v in row)
STAMPS = {"fao17": "20210415.0000", "fao18": "20210706.0000", "fao19": "20210621.1400"}


def prepare(directory):
    prepare_fixture(FIXTURE, directory)


def valid_values(path):
    return [v for v in read_double_grid(path) if v != reference.NODATA]


class PenmanMonteith(unittest.TestCase):
    def run_fixture(self, control, threads=2):
        d = scratch("penman_monteith_%s_%d" % (control.split(".")[0], threads))
        prepare(d)
        run_on_threads(self, d, control, threads)
        return d

    def test_reference_crop_gives_the_fao56_examples(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with it")
        for name in ("fao17", "fao18", "fao19"):
            with self.subTest(name):
                d = self.run_fixture(name + ".ctl")
                target, tolerance = reference.fao_expected(name)
                values = valid_values(os.path.join(d, "output", "etp_" + STAMPS[name]))
                self.assertEqual(len(values), VALID_CELLS)
                for v in values:
                    self.assertLessEqual(abs(v / target - 1), tolerance, (v, target))
                # Layer 1 holds the transpiration; rse 1e12 leaves no soil evaporation.
                for v in valid_values(os.path.join(d, "output", "evap_" + STAMPS[name])):
                    self.assertLess(abs(v), 1e-6)

    def test_two_layers_equal_the_recomputation(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with it")
        d = self.run_fixture("two_layer_hourly.ctl")
        results = reference.check_two_layers(d)
        self.assertEqual(len(results), 6 * len(reference.HOURLY))
        for name, difference, cells in results:
            self.assertEqual(cells, VALID_CELLS, name)
            self.assertLessEqual(difference, TOLERANCE, name)
        # Day and night both happen in the run, and the lower layer receives something.
        noon = valid_values(os.path.join(d, "output", "etp_Layer_2_20210621.1200"))
        self.assertTrue(all(v > 0 for v in noon), noon)

    def test_one_and_four_threads_write_the_same_files(self):
        skip_unless_comparing_thread_counts(self)
        for control in ("two_layer_hourly.ctl", "fao18.ctl"):
            with self.subTest(control):
                assert_same_files(self, self.run_fixture(control, threads=1), self.run_fixture(control, threads=4))

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        for control in ("two_layer_hourly.ctl", "fao18.ctl"):
            with self.subTest(control):
                compare_with_serial(self, prepare, [control], "penman_monteith_" + control.split(".")[0],
                                    expected=("output/etp_stat.txt", "output/etr_stat.txt"))


if __name__ == "__main__":
    unittest.main()
