"""The groundwater table set from outside, end to end, on the run fixture of the unsaturated zone
(unsat_run/unsat_run.ctl): "[ExternalCoupling]" synchronises once a year, so the synchronisation file and
the external grid written before the start serve the first step; the grid is read into "GWTableExtern"
and the unsaturated zone moves every cell's table there. At the end of the run the coupling writes
"Balance" and "GWTableExtern": the table 1.1 m below the surface lies below the start table of every
cell, so each gives water ("Balance" < 0) and keeps its table; a cell without a value gives nothing;
from then on the columns take their baseflow from the grid the outside model left at 0, so the
baseflow table holds 0 in every step. The MPI program on 1, 2 and 3 processes writes the serial
program's files."""

import os
import unittest

from kalvo_e2e import (WITH_MPI, compare_with_serial, completed, diag_entries, output_files, prepare_fixture,
                       read_ascii_grid, run, scratch, serial_diag_name)

FIXTURE = "unsat_run"
CONTROL = "unsat_run.ctl"
DEPTH = 1.1  # of the table from outside below the surface, m
NO_VALUE = (3, 3)  # the cell that the outside model leaves without a value
SECTION = """
[ExternalCoupling]
1
sync.txt
10
Y
60
1
ext_gw.asc GWTableExtern 0 0
2
balance.asc Balance current
gwext.asc GWTableExtern current
0
answer.txt
Command=PeriodDone;
"""


def prepare(directory):
    prepare_fixture(FIXTURE, directory)
    path = os.path.join(directory, CONTROL)
    with open(path) as f:
        text = f.read()
    with open(path, "w") as f:
        f.write(text + SECTION)
    with open(os.path.join(directory, "dem.asc")) as f:
        lines = f.read().splitlines()
    rows = []
    for r, line in enumerate(lines[6:], 1):
        values = []
        for c, v in enumerate(line.split(), 1):
            z = float(v)
            values.append("-9999" if z == -9999 or (r, c) == NO_VALUE else "%.10g" % (z - DEPTH))
        rows.append(" ".join(values))
    with open(os.path.join(directory, "ext_gw.asc"), "w") as f:
        f.write("\n".join(lines[:6] + rows) + "\n")
    with open(os.path.join(directory, "sync.txt"), "w") as f:
        f.write("Command=Continue;\n")


class ExternalGroundwaterTable(unittest.TestCase):
    def test_the_table_from_outside_reaches_every_cell(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the files; the MPI build compares its files with them")
        d = scratch("unsatzone_gwtable")
        prepare(d)
        inputs = set(output_files(d))
        result = run([CONTROL], d)
        completed(self, result, CONTROL, "Kalvo_Diag.xml", sorted(set(output_files(d)) - inputs))
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        # The grid and the synchronisation file were taken.
        self.assertFalse(os.path.exists(os.path.join(d, "ext_gw.asc")))
        self.assertFalse(os.path.exists(os.path.join(d, "sync.txt")))
        dem = read_ascii_grid(os.path.join(d, "dem.asc"))
        lakes = read_ascii_grid(os.path.join(d, "lakes.asc"))
        balance = read_ascii_grid(os.path.join(d, "balance.asc"))
        table = read_ascii_grid(os.path.join(d, "gwext.asc"))
        cells = 0
        for r, row in enumerate(dem, 1):
            for c, z in enumerate(row, 1):
                with self.subTest(cell=(r, c)):
                    if z == -9999:
                        self.assertEqual(balance[r - 1][c - 1], -9999)
                    elif (r, c) == NO_VALUE:
                        self.assertEqual(balance[r - 1][c - 1], 0)
                        self.assertEqual(table[r - 1][c - 1], -9999)
                    elif lakes[r - 1][c - 1] == -9999:
                        self.assertLess(balance[r - 1][c - 1], -1)
                        self.assertAlmostEqual(table[r - 1][c - 1], z - DEPTH, places=6)
                        cells += 1
        self.assertEqual(cells, 73)
        with open(os.path.join(d, "output", "qb_stat.txt")) as f:
            rows = f.read().splitlines()[3:]
        self.assertEqual(len(rows), 48)
        for line in rows:
            self.assertTrue(all(float(v) == 0 for v in line.split("\t")[4:]), line)

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        # The soil-water lines of the logs name the process that writes them (the run fixture's own
        # test compares them apart), and every process writes its own state file.
        logs = tuple("modell_%d.log" % rank for rank in range(3))
        states = ("output/state_1", "output/state_2")
        compare_with_serial(self, prepare, [CONTROL, "-diaglevel:INFO"], "unsatzone_gwtable",
                            expected=("balance.asc", "gwext.asc"), ignore=logs + states)


if __name__ == "__main__":
    unittest.main()
