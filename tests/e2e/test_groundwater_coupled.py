"""The groundwater model with the soil through the time loop (groundwater_coupled.py: unsat_run with the
groundwater model on, 48 hourly steps of one sub-step). The run ends with 0; at the control cell the
"baseflow" that the groundwater model gives the soil in every step (the sixth value of the control-point
rows) is the fall of the layer-1 head over the step times its storage coefficient 0.2 over the step,
from the written start and end heads; the report line comes on the progress hours (23 h, 60 minutes
before the end of the 24-hour interval). With heat
transfer on, the run is refused before the first step. 1 and 4 threads write the same files, and 1, 2
and 3 processes of the MPI program those of the serial program."""

import glob
import os
import unittest

import groundwater_coupled
from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, assert_thread_counts_write_the_same_files, compare_with_serial, diag_entries,
                       mpi_diag_name, read_double_grid, run, run_on_threads, scratch, serial_diag_name)

NCOLS = 10
CONTROL_CELL = (3, 6)
STEPS = 48


def value_at(path, cell):
    values = read_double_grid(path)
    return values[(cell[0] - 1) * NCOLS + cell[1] - 1]


class GroundwaterCoupled(unittest.TestCase):
    def run_fixture(self, name, threads=2):
        d = scratch(name)
        groundwater_coupled.prepare(d)
        run_on_threads(self, d, groundwater_coupled.CONTROL, threads)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        return d

    def test_layer_one_drainage_is_the_soils_baseflow(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the files; the MPI build compares its files with them")
        d = self.run_fixture("groundwater_coupled")
        out = os.path.join(d, "output")
        heads = sorted(glob.glob(os.path.join(out, "gw_head_1_2021*")))
        starts = sorted(glob.glob(os.path.join(out, "gw_head_1_old_2021*")))
        self.assertEqual(len(heads), STEPS)
        self.assertEqual(len(starts), STEPS)
        with open(os.path.join(out, "gw_cp.txt")) as f:
            rows = [line.split("\t") for line in f.read().split("\n")[1:] if line]
        self.assertEqual(len(rows), STEPS)
        moved = 0
        for head_path, start_path, row in zip(heads, starts, rows):
            self.assertEqual(len(row), 4 + 12)
            h = value_at(head_path, CONTROL_CELL)
            h0 = value_at(start_path, CONTROL_CELL)
            self.assertEqual(row[4], "%g" % h)
            drainage = (h0 - h) * 0.2 / 3600
            self.assertEqual(row[9], "%g" % drainage, head_path)
            self.assertEqual(row[9], row[15])
            if abs(drainage) > 1e-9:
                moved += 1
        self.assertGreater(moved, 0)
        reports = [t for _, t in diag_entries(os.path.join(d, serial_diag_name())) if t.startswith("GWlevel ")]
        # Progress every 24 hours; the data's hour stamp lies 60 minutes before the step's end, so
        # the steps of 23 h end on the progress hour: two days, two layers.
        self.assertEqual(len(reports), 4, reports)

    def test_heat_transfer_with_groundwater_is_refused(self):
        d = scratch("groundwater_coupled_heat")
        groundwater_coupled.prepare(d, heat_transfer=True)
        result = run([groundwater_coupled.CONTROL], d)
        self.assertEqual(result.returncode, 17, result.stdout[-3000:])
        diag = mpi_diag_name() if WITH_MPI else serial_diag_name()
        entries = [t for _, t in diag_entries(os.path.join(d, diag))]
        self.assertIn("the groundwater model with the heat transfer of the soil columns is not available yet "
                      "(section [heat_transfer]); set the first value of that section to 0 to run without it",
                      entries)

    def test_thread_counts_write_the_same_files(self):
        assert_thread_counts_write_the_same_files(
            self, lambda threads: self.run_fixture("groundwater_coupled_threads%d" % threads, threads))

    def test_processes_write_the_serial_files(self):
        # The control cell's process writes the entries of its control-point files, which need not be
        # process 0: the entries are compared from INFO up. Every process writes its own state file.
        compare_with_serial(self, groundwater_coupled.prepare, [groundwater_coupled.CONTROL, "-diaglevel:INFO"],
                            "groundwater_coupled", ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))


if __name__ == "__main__":
    unittest.main()
