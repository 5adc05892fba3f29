"""Excess ice through the time loop (unsat_run/unsat_run.ctl, one day of hourly steps of two sub-steps,
ice wedges from 0.3 to 1 m below every cell but the lake's): the layers between the wedge depths start
doubled with their ice; as the ice melts by the layers' lateral outflow the columns settle: in every
cell the surface of the geodetic stack goes down by 1.1 times the ice water lost (to 1e-9 m), the
lowest boundary stays, and the elevation model written at the end ("dem.asc_out") holds the settled
surface of every cell whose ice melted and the input elevation in cells without ice (but the lake's). In the same run the upper
horizon of the sand-over-loam soil has no dry density and the water no density: its heat capacity is
0, its heat steps keep their temperatures, and every sub-step reports it once in an INFO entry of
the unsaturated zone's floating-point report naming the first such cell in row order, its layer and
the count of such cells. The MPI program on 1, 2 and 3 processes writes the serial program's files
and the same reports."""

import os
import unittest

from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, compare_with_serial, diag_entries, prepare_fixture, read_ascii_grid,
                       read_double_grid, read_double_stack, run, scratch, serial_diag_name)
from unsat_run import CONTROL, FIXTURE, LAYERS, edit, stamp

STEPS = 24
SUB_STEPS = 2
# The cells of the sand-over-loam soil, every row has some.
SAND_CELLS = 30


def prepare(directory):
    prepare_fixture(FIXTURE, directory)
    # Grids and stacks to the last bit.
    edit(directory, "WriteAsciiGrids = 1\nWriteDoubleGrids = 0\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    edit(directory, "[model_time]\n0\n21\n6\n2021\n23\n22\n6\n2021\n", "[model_time]\n0\n21\n6\n2021\n23\n21\n6\n2021\n")
    edit(directory, "output/excess.stk\n0\n", "output/excess.stk\n2\n")
    edit(directory, "thickness = 0.1 0.3; }", "thickness = 0.1 0.3; DryDensity = 0 1500; }")
    # " dTModRhoWater ".
    edit(directory, "334000.0\n1000.0\n", "334000.0\n0.0\n")


class UnsatzoneExcessIce(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI:
            raise unittest.SkipTest("the serial build checks the settling and the report")
        cls.dir = scratch("unsatzone_excess_ice")
        prepare(cls.dir)
        # In dump mode: a settled layer never holds more water than its saturated content.
        cls.result = run([CONTROL, "-diaglevel:INFO", "-dumpmode:0"], cls.dir)
        cls.entries = diag_entries(os.path.join(cls.dir, serial_diag_name())) if cls.result.returncode == 0 else []

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        self.assertFalse([t for level, t in self.entries if level <= 1], self.entries[-3:])

    def output(self, name):
        return os.path.join(self.dir, "output", name)

    def test_no_column_leaves_its_water_range(self):
        self.assertEqual([f for f in os.listdir(self.dir) if "theta(" in f][:3], [])

    def test_the_columns_settle_by_the_melted_ice(self):
        first_day, first_hour = stamp(0)
        last_day, last_hour = stamp(STEPS - 1)
        ice_first = read_double_stack(self.output("exce_%s.%03d" % (first_day, first_hour)), LAYERS)
        ice_last = read_double_stack(self.output("exce_%s.%03d" % (last_day, last_hour)), LAYERS)
        heights_first = read_double_stack(self.output("hgeo_%s.%03d" % (first_day, first_hour)), LAYERS)
        heights_last = read_double_stack(self.output("hgeo_%s.%03d" % (last_day, last_hour)), LAYERS)
        elevation_in = [v for row in read_ascii_grid(os.path.join(self.dir, "dem.asc")) for v in row]
        lakes = [v for row in read_ascii_grid(os.path.join(self.dir, "lakes.asc")) for v in row]
        elevation_out = read_double_grid(os.path.join(self.dir, "dem.asc_out"))
        settled = 0
        ran_out = 0
        for i, (first, last) in enumerate(zip(ice_first, ice_last)):
            if heights_first[i][1] == -9999:
                continue
            melted = sum(a - b for a, b in zip(first[1:], last[1:]) if a > 0 and b > 0)
            self.assertTrue(all(b <= a for a, b in zip(first[1:], last[1:]) if a > 0), (i, first, last))
            drop = heights_first[i][0] - heights_last[i][0]
            if any(a > 0 and b == -9999 for a, b in zip(first[1:], last[1:])):
                # A layer whose ice ran out settled by what it had.
                self.assertGreater(drop, 1.1 * melted / 1000, i)
                ran_out += 1
            else:
                self.assertAlmostEqual(drop, 1.1 * melted / 1000, delta=1e-9, msg=i)
            self.assertEqual(heights_first[i][LAYERS], heights_last[i][LAYERS], i)
            if drop > 0:
                settled += 1
                self.assertEqual(elevation_out[i], heights_last[i][0], i)
            elif not any(a > 0 for a in first[1:]) and lakes[i] == -9999:
                self.assertEqual(elevation_out[i], elevation_in[i], i)
        self.assertGreater(settled, 10)
        self.assertGreater(ran_out, 0)

    def test_a_capacity_of_zero_is_reported_every_sub_step(self):
        reports = [t for level, t in self.entries if t.startswith("fpe in i1: ")]
        self.assertEqual(len(reports), STEPS * SUB_STEPS, reports[:3])
        # Row 1, column 7 is the first sand cell; its layer 1 has a capacity of 0, as have those of the
        # 30 cells of the soil, all counted.
        for report in reports:
            self.assertTrue(report.startswith("fpe in i1: 1, i2: 7, i3: 1, i4: %d;" % SAND_CELLS), report)
        self.assertIn(";a1: 0 a2: ", reports[0])


class UnsatzoneExcessIceProcesses(unittest.TestCase):
    def test_processes_write_the_serial_files_and_reports(self):
        """Every process holds sand cells: the settled elevation model, every file and the one report
        per sub-step (the first cell in row order over all processes, the cells of all) are those of
        the serial program on 1, 2 and 3 processes."""
        def three_hours(directory):
            prepare(directory)
            edit(directory, "[model_time]\n0\n21\n6\n2021\n23\n21\n6\n2021\n",
                 "[model_time]\n0\n21\n6\n2021\n2\n21\n6\n2021\n")

        compare_with_serial(self, three_hours, [CONTROL, "-diaglevel:INFO"], "unsatzone_excess_ice_mpi",
                            ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))


if __name__ == "__main__":
    unittest.main()
