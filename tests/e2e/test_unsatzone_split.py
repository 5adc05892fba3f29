"""A run of the unsaturated zone split at its state equals the unbroken run (unsat_run/unsat_run.ctl,
48 hourly steps): the first day writes its state at its end (the storage content file and the state
grids and stacks as binary double grids, which keep every digit, and the elevation model that excess
ice has settled), the second day starts from them (read control parameter 1), and every table row,
grid, stack and control-point row of the second day equals that of the unbroken run byte for byte, with
the lake model on and off."""

import os
import shutil
import unittest

from kalvo_e2e import (WITH_MPI, completed, copy_outputs, diag_entries, output_files, prepare_fixture, read_ascii_grid,
                       read_double_grid, run, scratch, serial_diag_name)
from unsat_run import CONTROL, FIXTURE, edit

# The files of the state that the second day reads (output codes 2: each step's file and, at the end,
# the unstamped one).
STATE_FILES = ("theta.grd", "hgeo.grd", "hh.grd", "temper.stk", "se.stk", "gwstand.grd", "gwlevel.grd",
               "gwtheta.grd", "deltagw.grd", "pond.grd", "excess.stk", "state_0")
# The elevation model that excess ice settled, written at the end beside the input one.
SETTLED_ELEVATION = "dem.asc_out"
WHOLE_RUN = "0\n21\n6\n2021\n23\n22\n6\n2021\n"
FIRST_DAY = "0\n21\n6\n2021\n23\n21\n6\n2021\n"
SECOND_DAY = "0\n22\n6\n2021\n23\n22\n6\n2021\n"
SECOND_DAY_STAMP = "20210622"
# Lines before the rows: those of a statistics table, of a control-point file.
TABLE_HEADER = 3
CONTROL_POINT_HEADER = 1


def with_state_output(directory, period):
    edit(directory, "WriteAsciiGrids = 1\nWriteDoubleGrids = 0\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    edit(directory, "[model_time]\n" + WHOLE_RUN, "[model_time]\n" + period)
    for name in ("gwtheta.grd", "gwlevel.grd", "se.stk", "excess.stk"):
        edit(directory, "output/%s\n0\n" % name, "output/%s\n2\n" % name)


def rows_from_second_day(path, header):
    """The header lines and the rows of the second day of a table or control-point file."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    rows = [line for line in lines[header:] if line.strip()]
    day = [line for line in rows if [f.strip() for f in line.split(b"\t")[:3]] == [b"2021", b"6", b"22"]]
    return lines[:header], day


class UnsatzoneSplitRun(unittest.TestCase):
    def run_period(self, name, period, lakes, change=None):
        d = scratch(name)
        prepare_fixture(FIXTURE, d)
        with_state_output(d, period)
        if not lakes:
            edit(d, "[lake_model]\n1 ", "[lake_model]\n0 ")
        if change:
            change(d)
        inputs = set(output_files(d))
        result = run([CONTROL], d)
        completed(self, result, CONTROL, "Kalvo_Diag.xml", sorted(set(output_files(d)) - inputs))
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        return d

    def split_and_compare(self, lakes):
        if WITH_MPI:
            self.skipTest("the serial build checks the split run")
        tag = "lakes" if lakes else "no_lakes"
        whole = self.run_period("unsatzone_split_whole_" + tag, WHOLE_RUN, lakes)
        first = self.run_period("unsatzone_split_first_" + tag, FIRST_DAY, lakes)

        def from_state(d):
            copy_outputs(first, d, STATE_FILES)
            shutil.copyfile(os.path.join(first, SETTLED_ELEVATION), os.path.join(d, SETTLED_ELEVATION))
            edit(d, "0                   # start state computed", "1                   # start state read")

        second = self.run_period("unsatzone_split_second_" + tag, SECOND_DAY, lakes, from_state)
        out_whole = os.path.join(whole, "output")
        out_second = os.path.join(second, "output")
        names = sorted(os.listdir(out_second))
        compared = 0
        for name in names:
            if name == "state_0":
                continue
            with self.subTest(file=name):
                a = os.path.join(out_whole, name)
                b = os.path.join(out_second, name)
                self.assertTrue(os.path.exists(a), name)
                zone_table = name.endswith(("_stat.txt", "_stat_store.txt"))
                if zone_table or name.startswith("cp_"):
                    header = TABLE_HEADER if zone_table else CONTROL_POINT_HEADER
                    head_a, rows_a = rows_from_second_day(a, header)
                    head_b, rows_b = rows_from_second_day(b, header)
                    self.assertEqual(head_b, head_a)
                    if zone_table:
                        self.assertEqual(len(rows_a), 24)
                    self.assertEqual(rows_b, rows_a)
                else:
                    with open(a, "rb") as f, open(b, "rb") as g:
                        self.assertEqual(g.read(), f.read())
                compared += 1
        # Each step's grids and stacks of the second day were among them.
        self.assertTrue(any(SECOND_DAY_STAMP in name for name in names), names[:10])
        self.assertGreater(compared, 24 * 10)
        # Excess ice settled in the first day, and the settled surface at the end is the unbroken run's.
        dem = [v for row in read_ascii_grid(os.path.join(first, "dem.asc")) for v in row]
        settled = read_double_grid(os.path.join(first, SETTLED_ELEVATION))
        self.assertTrue(any(b < a - 1e-6 for a, b in zip(dem, settled) if a != -9999), "no settling")
        with open(os.path.join(whole, SETTLED_ELEVATION), "rb") as f, \
                open(os.path.join(second, SETTLED_ELEVATION), "rb") as g:
            self.assertEqual(g.read(), f.read())
        # The storage content file at the end is the unbroken run's.
        with open(os.path.join(out_whole, "state_0"), "rb") as f, \
                open(os.path.join(out_second, "state_0"), "rb") as g:
            self.assertEqual(g.read(), f.read())

    def test_second_day_from_the_state_equals_the_unbroken_run(self):
        self.split_and_compare(lakes=False)

    def test_second_day_with_lakes_equals_the_unbroken_run(self):
        # The lake set-up of every start saturates the lake cells whose pond holds more than its
        # threshold; a read state keeps the layers that are saturated but for the column's rounding
        # (0.42999999999999994 for 0.43), which would otherwise go on into pond, sb05, sb1 and gwtheta.
        self.split_and_compare(lakes=True)


if __name__ == "__main__":
    unittest.main()
