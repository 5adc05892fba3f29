"""Fully glacierized cells take their soil temperatures from the nearest computed cell (unsat_run with
a cold day of the winter variant and a "GlacierizedCells" grid: a glacier of rows 3 to 6 and
columns 2 to 4, across the bands of 2 and 3 processes, and a half-glacierized cell that the columns
compute): after every step each glacier cell holds its source's temperatures + 0.7 K per 100 m that
the source's layer 1 lies higher, the source found by an independent ring search; 1 and 4 threads
and 1, 2 and 3 processes write the files of the serial program; the afternoon from the state
equals the unbroken run."""

import os
import shutil
import unittest

from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, assert_thread_counts_write_the_same_files, compare_with_serial,
                       diag_entries, read_text_stack, replace_once, run_on_threads, scratch, serial_diag_name)
import test_unsatzone_winter as winter_fixture

CONTROL = "unsat_run.ctl"
LAYERS = 6
ONE_DAY = "0\n21\n6\n2021\n23\n21\n6\n2021\n"
MORNING = "0\n21\n6\n2021\n11\n21\n6\n2021\n"
AFTERNOON = "12\n21\n6\n2021\n23\n21\n6\n2021\n"
ROWS, COLS = 8, 10
GLACIER = [(r, c) for r in range(3, 7) for c in range(2, 5)]
HALF = (2, 5)


def edit(directory, old, new):
    replace_once(os.path.join(directory, CONTROL), old, new)


def read_rows(path):
    with open(path) as f:
        lines = f.read().splitlines()
    return lines[:6], [[float(v) for v in line.split()] for line in lines[6:6 + ROWS]]


def glacier(period=ONE_DAY):
    def prepare(directory):
        winter_fixture.winter(12, period)(directory)
        header, soils = read_rows(os.path.join(directory, "soils.asc"))
        rows = []
        for r in range(1, ROWS + 1):
            values = []
            for c in range(1, COLS + 1):
                if soils[r - 1][c - 1] == -9999:
                    values.append("-9999")
                else:
                    values.append("1" if (r, c) in GLACIER else ("0.5" if (r, c) == HALF else "0"))
            rows.append(" ".join(values))
        with open(os.path.join(directory, "glacier.asc"), "w") as f:
            f.write("\n".join(header + rows) + "\n")
        edit(directory, "[standard_grids]\n18\n",
             "[standard_grids]\n21\nglacier.asc GlacierizedCells fillcode = 0\n"
             "glacier.asc GlacierizedCellsOld fillcode = 0\n"
             "mass_balance.asc GlacierMassBalance fillcode = 0 readcode = 0 defaultValue = 0\n")
    return prepare


def read_stack(path):
    return read_text_stack(path, winter_fixture.LAYERS)


def ring(r, c, k):
    """The cells of ring k around (r, c) in the search's order, inside the grid."""
    cells = [(r - k, cc) for cc in range(c, c + k + 1)]
    cells += [(rr, c + k) for rr in range(r - k + 1, r + k + 1)]
    cells += [(r + k, cc) for cc in range(c + k - 1, c - k - 1, -1)]
    cells += [(rr, c - k) for rr in range(r + k - 1, r - k - 1, -1)]
    cells += [(r - k, cc) for cc in range(c - k + 1, c)]
    return [(rr, cc) for rr, cc in cells if 1 <= rr <= ROWS and 1 <= cc <= COLS]


def source_of(r, c, domain):
    met = False
    for k in range(1, max(ROWS, COLS)):
        for cell in ring(r, c, k):
            if cell in domain:
                met = True
                if cell not in GLACIER:
                    return cell
        if not met:
            return None
    return None


class GlacierTemperatures(unittest.TestCase):
    def run_glacier(self, name, threads=2, period=ONE_DAY, change=None):
        d = scratch(name)
        glacier(period)(d)
        if change:
            change(d)
        run_on_threads(self, d, CONTROL, threads)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        return d

    def test_glacier_cells_take_their_sources_temperatures_corrected_by_height(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the glacier cells")
        d = self.run_glacier("glacier_temperatures")
        _, soils = read_rows(os.path.join(d, "soils.asc"))
        domain = {(r, c) for r in range(1, ROWS + 1) for c in range(1, COLS + 1) if soils[r - 1][c - 1] != -9999}
        heights = read_stack(os.path.join(d, "output", "hgeo.grd"))
        index = {(r, c): (r - 1) * COLS + (c - 1) for r in range(1, ROWS + 1) for c in range(1, COLS + 1)}
        sources = {cell: source_of(*cell, domain) for cell in GLACIER}
        self.assertEqual(sources[(3, 2)], (2, 2))
        self.assertEqual(sources[(4, 3)], (2, 3), "ring 2 starts at the top row")
        self.assertEqual(sources[(6, 3)], (7, 4), "south-east before south")
        checked = 0
        for day, hour in (("20210621", 0), ("20210621", 12), ("20210621", 23)):
            stack = read_stack(os.path.join(d, "output", "temp_%s.%03d" % (day, hour)))
            for cell, source in sources.items():
                g, s = stack[index[cell]], stack[index[source]]
                rise = (heights[index[source]][1] - heights[index[cell]][1]) * 0.7 / 100
                for k in range(1, LAYERS + 1):
                    self.assertAlmostEqual(g[k], s[k] + rise, delta=1e-5, msg=(day, hour, cell, source, k))
                checked += 1
            # The half-glacierized cell is computed: it is colder at the top than the bottom.
            half = stack[index[HALF]]
            self.assertLess(half[1], half[LAYERS], (day, hour))
        self.assertEqual(checked, 3 * len(GLACIER))
        # The glacier and its sources differ in height: the correction shows.
        rises = {round(heights[index[s]][1] - heights[index[g]][1], 6) for g, s in sources.items()}
        self.assertGreater(len(rises), 2)

    def test_afternoon_from_the_state_equals_the_unbroken_run(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the split run")

        def state_output(d):
            edit(d, "WriteAsciiGrids = 1\nWriteDoubleGrids = 0\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
            for name in ("gwtheta.grd", "gwlevel.grd"):
                edit(d, "output/%s\n0\n" % name, "output/%s\n2\n" % name)

        whole = self.run_glacier("glacier_temperatures_whole", change=state_output)
        first = self.run_glacier("glacier_temperatures_first", period=MORNING, change=state_output)

        def from_state(d):
            state_output(d)
            for name in winter_fixture.STATE_FILES:
                shutil.copyfile(os.path.join(first, "output", name), os.path.join(d, "output", name))
            edit(d, "0                   # start state computed", "1                   # start state read")

        second = self.run_glacier("glacier_temperatures_second", period=AFTERNOON, change=from_state)
        compared = 0
        for name in sorted(os.listdir(os.path.join(second, "output"))):
            if "20210621" not in name:
                continue
            with open(os.path.join(whole, "output", name), "rb") as f, \
                    open(os.path.join(second, "output", name), "rb") as g:
                self.assertEqual(g.read(), f.read(), name)
            compared += 1
        self.assertGreater(compared, 12 * 5)
        for name in ("state_0", "temper.stk"):
            with open(os.path.join(whole, "output", name), "rb") as f, \
                    open(os.path.join(second, "output", name), "rb") as g:
                self.assertEqual(g.read(), f.read(), name)

    def test_one_and_four_threads_write_the_same_files(self):
        assert_thread_counts_write_the_same_files(
            self, lambda threads: self.run_glacier("glacier_temperatures_threads_%d" % threads, threads=threads))

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        compare_with_serial(self, glacier(), [CONTROL, "-diaglevel:INFO"], "glacier_temperatures",
                            ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))


if __name__ == "__main__":
    unittest.main()
