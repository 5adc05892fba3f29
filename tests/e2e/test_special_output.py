"""Special output on the example basin, two days hourly with three sub-steps per step: two files,
one with the elevation read a second time as "baseflow_dem" (a quantity summed over the sub-steps,
so three times the elevation), the interpolated temperature (sampled after the step) and an unknown
grid; the other with a point on the eastern and one on the southern edge. The header lines, every
row and the values are checked against the input grids and the written temperature grids; the MPI
program on 1, 2 and 3 processes writes the same files. Bad blocks end the run with their code and
FATAL entry."""

import os
import unittest

from kalvo_e2e import (WITH_MPI, compare_with_serial, diag_entries, mpi_diag_name, read_ascii_grid, run, scratch,
                       serial_diag_name)
from test_example_basin import prepare_april as prepare_example

XLL, YLL, CELL, NCOLS, NROWS = 3400000.0, 5200000.0, 500.0, 30, 24
HOURS = 48

# Points: (x, y) -> column, row.
POINTS = ((3400750.0, 5205250.0), (3407100.0, 5203300.0), (3402000.0, 5205000.0))
EDGE_POINTS = ((XLL + NCOLS * CELL, YLL + 10.0), (XLL + 4000.0, YLL))

GOOD_BLOCKS = """numfiles = 2;
{ header = kalvo_points; filename = points.txt;
  entity { ID = baseflow_dem; Symbol = BF; Xcoords = %(xs)s; Ycoords = %(ys)s; }
  entity { ID = temperature; Symbol = T; Xcoords = %(xs)s; Ycoords = %(ys)s; }
  entity { ID = no_such_grid; Symbol = N; Xcoords = %(x0)s; Ycoords = %(y0)s; }
}
{ header = edges; filename = edges.txt;
  entity { ID = baseflow_dem; Symbol = H; Xcoords = %(ex)s; Ycoords = %(ey)s; }
}
"""


def cell(x, y):
    column = int(-(-(x - XLL) // CELL))
    row = NROWS - int((y - YLL) // CELL)
    return column, row


def edit_for(blocks):
    def edit(text):
        text = text.replace("23      # end hour\n21      # end day", "23      # end hour\n2       # end day")
        text = text.replace("[standard_grids]\n4\n",
                            "[standard_grids]\n5\ndem.asc baseflow_dem fillcode = 0; readcode = 1; writecode = 0;\n")
        text = text.replace("[special_output]\n0\n$interval\n", "[special_output]\n1\n$interval\n" + blocks)
        return text + "\n[soil_surface_groundwater_substeps]\n3\n"
    return edit


def good_blocks():
    return GOOD_BLOCKS % {
        "xs": ", ".join("%.1f" % x for x, _ in POINTS), "ys": " ".join("%.1f" % y for _, y in POINTS),
        "x0": "%.1f" % POINTS[0][0], "y0": "%.1f" % POINTS[0][1],
        "ex": " ".join("%.1f" % x for x, _ in EDGE_POINTS), "ey": " ".join("%.1f" % y for _, y in EDGE_POINTS)}


def prepare(directory):
    prepare_example(directory, edit_for(good_blocks()))


def diag_texts(directory):
    name = mpi_diag_name() if WITH_MPI else serial_diag_name()
    return [t for _, t in diag_entries(os.path.join(directory, name))]


def launch(directory):
    return run(["basin.ctl"], directory, processes=1 if WITH_MPI else None)


class SpecialOutput(unittest.TestCase):
    def test_points_hold_the_sums_of_the_sub_steps_and_the_values_after_the_step(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with it")
        d = scratch("special_output")
        prepare(d)
        result = launch(d)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        out = os.path.join(d, "output")
        with open(os.path.join(out, "points.txt")) as f:
            lines = f.read().splitlines()
        cells = [cell(x, y) for x, y in POINTS]
        self.assertEqual(lines[0], "YY\tMM\tDD\tHH\t" + "\t".join(
            ["BF/%d/%d" % c for c in cells] + ["T/%d/%d" % c for c in cells] + ["N/%d/%d" % cells[0]]))
        self.assertEqual(lines[1], "kalvo_points")
        self.assertEqual(lines[2], "YY\tMM\tDD\tHH\t" + "\t".join(
            ["BF/%g/%g" % p for p in POINTS] + ["T/%g/%g" % p for p in POINTS] + ["N/%g/%g" % POINTS[0]]))
        rows = [line.split("\t") for line in lines[3:]]
        self.assertEqual(len(rows), HOURS)
        self.assertEqual(rows[0][:4], ["2020", "4", "1", "0"])
        self.assertEqual(rows[-1][:4], ["2020", "4", "2", "23"])
        dem = read_ascii_grid(os.path.join(d, "dem.asc"))
        for row in rows:
            for k, (column, r) in enumerate(cells):
                self.assertAlmostEqual(float(row[4 + k]), 3 * dem[r - 1][column - 1], places=2)
            self.assertEqual(row[-1], "-9999")
        # The temperature of the last step of each day is that of the grid written for the day.
        for day_row, day in ((rows[23], 1), (rows[47], 2)):
            grid = read_ascii_grid(os.path.join(out, "temp_202004%02d.2300" % day))
            for k, (column, r) in enumerate(cells):
                self.assertAlmostEqual(float(day_row[4 + len(cells) + k]), grid[r - 1][column - 1], places=4)

        with open(os.path.join(out, "edges.txt")) as f:
            edges = f.read().splitlines()
        edge_cells = [cell(x, y) for x, y in EDGE_POINTS]
        self.assertEqual(edge_cells, [(NCOLS, 24), (8, NROWS)])
        self.assertEqual(edges[0], "YY\tMM\tDD\tHH\tH/%d/%d\tH/%d/%d" % (edge_cells[0] + edge_cells[1]))
        self.assertEqual(edges[1], "edges")
        self.assertEqual(len(edges), 3 + HOURS)
        # Both cells lie outside the basin: a sum over sub-steps of nodata stays nodata.
        self.assertEqual([dem[r - 1][c - 1] for c, r in edge_cells], [-9999, -9999])
        self.assertEqual(edges[3].split("\t")[4:], ["-9999", "-9999"])
        entries = diag_texts(d)
        self.assertIn("write output/points.txt(%d of 2097152 buffer-bytes)" % ((7 + 4) * HOURS * 8), entries)

    def test_processes_give_the_serial_files(self):
        compare_with_serial(self, prepare, ["basin.ctl"], "special_output")


# The temperature stations' file ends after the second day's 4:00 row: the run stops with 52 when it
# reaches 5:00, after 28 complete hours.
ROWS_BEFORE_THE_ERROR = 24 + 5


def prepare_ending_early(directory):
    prepare(directory)
    path = os.path.join(directory, "temperature.txt")
    with open(path) as f:
        lines = f.readlines()
    keep = [line for line in lines if not line[:1].isdigit() or tuple(map(int, line.split()[1:4])) < (4, 2, 5)]
    assert len(keep) < len(lines)
    with open(path, "w") as f:
        f.writelines(keep)


class ErrorInMidRun(unittest.TestCase):
    """An error in the middle of the run keeps every row that the steps before it wrote, on any
    number of processes."""

    def test_rows_written_before_the_error_are_kept(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the rows; the MPI build compares its files with it")
        d = scratch("special_output_ends_early")
        prepare_ending_early(d)
        result = launch(d)
        self.assertEqual(result.returncode, 52, result.stdout[-3000:])
        fatal = [t for level, t in diag_entries(os.path.join(d, serial_diag_name())) if level == 0]
        self.assertTrue(any(t.startswith("station file temperature.txt of temperature ends at 2.4.2020 4:00")
                            for t in fatal), fatal)
        for name, columns in (("points.txt", 7 + 4), ("edges.txt", 2 + 4)):
            with open(os.path.join(d, "output", name)) as f:
                rows = [line.rstrip("\n").split("\t") for line in f if line[:1].isdigit()]
            self.assertEqual(len(rows), ROWS_BEFORE_THE_ERROR, name)
            self.assertEqual(rows[-1][:4], ["2020", "4", "2", "4"], name)
            self.assertTrue(all(len(r) == columns for r in rows), name)

    def test_processes_keep_the_serial_rows(self):
        compare_with_serial(self, prepare_ending_early, ["basin.ctl"], "special_output_ends_early", code=52)


class BadBlocks(unittest.TestCase):
    CASES = (
        ("numfiles_missing", "{ header = h; filename = a.txt; }\n", 104,
         "Error in section [special_output]: the line after the time interval: "),
        ("block_unclosed", "numfiles = 1;\n{ header = h; filename = a.txt;\n", 104,
         "Error in section [special_output]: file block 1: the control file ends inside a block"),
        ("filename_missing", "numfiles = 1;\n{ header = h;\n}\n", 104,
         "Error in section [special_output]: file block 1: the key \"filename\" is missing"),
        ("coordinates_differ", "numfiles = 1;\n{ header = h; filename = a.txt;\n"
         "entity { ID = dem; Symbol = H; Xcoords = 3400250 3400750; Ycoords = 5200250; }\n}\n", 1006,
         "Error in section [special_output]: count of X coordinates dos not match the number of Y "
         "coordinates for entity dem"),
        ("west_edge", "numfiles = 1;\n{ header = h; filename = a.txt;\n"
         "entity { ID = dem; Symbol = H; Xcoords = 3400000; Ycoords = 5200250; }\n}\n", 1008,
         "Error in section [special_output]: x-coordinate 3.4e+06, defined as point 0 for entity dem, "
         "is located outside the actual grid."),
        ("no_directory", "numfiles = 1;\n{ header = h; filename = missing/a.txt;\n}\n", 1007,
         "error opening file for special output of file"),
    )

    def test_bad_blocks_end_the_run_with_their_code(self):
        for name, blocks, code, entry in self.CASES:
            with self.subTest(name):
                d = scratch("special_output_" + name)
                prepare_example(d, edit_for(blocks))
                result = launch(d)
                self.assertEqual(result.returncode, code % 256, result.stdout[-3000:])
                name = mpi_diag_name() if WITH_MPI else serial_diag_name()
                fatal = [t for level, t in diag_entries(os.path.join(d, name)) if level == 0]
                self.assertTrue(any(t.startswith(entry) for t in fatal), fatal)


if __name__ == "__main__":
    unittest.main()
