"""The interception module on the evapotranspiration fixture basin (interception.ctl: method 12 before
the switched-off snow model, three daily steps of rain from two stations on meadow with IntercepCap
0.35 and forest without it): its grids of layer 0 and 1 and its tables are written, the water of every
cell closes (precipitation = storage change + evaporation + throughfall), and the files are the same
on 1 and 4 threads and on 1, 2 and 3 processes of the MPI program as of the serial program. Method 3
ends the run with 1161."""

import os
import unittest

from kalvo_e2e import (WITH_MPI, assert_thread_counts_write_the_same_files, compare_with_serial, diag_entries,
                       prepare_fixture, read_double_grid, run, run_on_threads, scratch, serial_diag_name)

FIXTURE = "evapotranspiration_basin"
CONTROL = "interception.ctl"
DATES = ("20210610.0000", "20210611.0000", "20210612.0000")
NODATA = -9999
TABLES = ("throughfall_stat.txt", "interception_evaporation_stat.txt", "interception_storage_stat.txt",
          "throughfall_stat_Layer_1.txt", "interception_evaporation_stat_Layer_1.txt",
          "interception_storage_stat_Layer_1.txt")


def prepare(directory):
    prepare_fixture(FIXTURE, directory)


class Interception(unittest.TestCase):
    def run_fixture(self, threads=2, control=CONTROL):
        d = scratch("interception_%s_%d" % (control.split(".")[0], threads))
        prepare(d)
        run_on_threads(self, d, control, threads)
        return d

    def test_method_12_writes_its_grids_and_tables_and_the_water_of_every_cell_closes(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the balance; the MPI build compares its files with it")
        d = self.run_fixture()
        out = os.path.join(d, "output")
        for table in TABLES:
            with open(os.path.join(out, table)) as f:
                lines = f.read().splitlines()
            self.assertEqual(len([l for l in lines[3:] if l.strip()]), len(DATES), table)
        with open(os.path.join(out, "throughfall_stat.txt")) as f:
            self.assertIn("throughfall_in_mm_layer_0_", f.read())
        previous = None
        intercepted = evaporated = 0
        for date in DATES:
            grid = {name: read_double_grid(os.path.join(out, "%s_%s" % (name, date)))
                    for name in ("prec", "throughfall", "interception_storage", "interception_evaporation",
                                 "throughfall_Layer_1")}
            if previous is None:
                previous = [0.0 if v != NODATA else v for v in grid["interception_storage"]]
            for k, p in enumerate(grid["prec"]):
                if grid["throughfall"][k] == NODATA:
                    continue
                s, e, t = grid["interception_storage"][k], grid["interception_evaporation"][k], grid["throughfall"][k]
                self.assertAlmostEqual(p, s - previous[k] + e + t, delta=1e-9, msg="%s cell %d" % (date, k))
                self.assertEqual(t, grid["throughfall_Layer_1"][k])
                intercepted += t < p - 1e-9
                evaporated += e > 0
            previous = grid["interception_storage"]
        self.assertGreater(intercepted, 0)
        self.assertGreater(evaporated, 0)

    def test_method_3_ends_the_run_with_1161(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the method test")
        d = scratch("interception_method_3")
        prepare(d)
        with open(os.path.join(d, CONTROL)) as f:
            text = f.read()
        with open(os.path.join(d, CONTROL), "w") as f:
            f.write(text.replace("12                  # before the snow model", "3                   # no method"))
        result = run([CONTROL], d)
        self.assertEqual(result.returncode, 1161 & 0xff, result.stdout[-3000:])
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertTrue([t for level, t in entries if level == 0 and
                         "method 3 is not supported in interception model (use one of 1, 2, 11, 12, 21, 22, 31, 32)"
                         in t], entries[-5:])

    def test_one_and_four_threads_write_the_same_files(self):
        assert_thread_counts_write_the_same_files(self, self.run_fixture)

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        compare_with_serial(self, prepare, [CONTROL], "interception",
                            expected=tuple("output/" + t for t in TABLES))


if __name__ == "__main__":
    unittest.main()
