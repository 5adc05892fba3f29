"""The alpine example with its 393 glacier cells made glaciers of fixed extent (glacier method 1, the
copy of tests/e2e/alpine_fixed_glaciers.py: ice below 3000 m, firn above) over four days of October
2019 that start with bare glaciers: rain on them and a storm of 80 mm on the 13th, part of it snow
that melts. A glacier cell's snow cover is the snow on the glacier (the soil columns skip whole
glacier cells): what leaves it, rain and melt, passes the glacier storages of the subbasin with its
tracer, as the snow on the dynamic glaciers does, into the glacier runoff.

- The glacier cells keep their water (the grids of the run, full digits): their precipitation is the
  snow they hold at the end and what left their snow covers, which the glacier storages took with
  the melt of the ice and the firn ("qice", "qfirn" and the snow melt on the ice areas "qsgl"), and
  the storages' content changed by that less the glacier runoff. Before, the storages took the ice
  and firn melt only: what left the covers was lost (37.6 mm of the glaciers in the October of this
  copy, 13 % of their precipitation, 3 % of the basin's).
- The window closes at the outlet (the balance of tests/e2e/test_alpine_year.py, BasinBalance: the
  snow storage of all cells in place of the snow outside the glaciers and the dynamic glaciers' mass
  balance, the firn and ice melt an inflow). Its bound, 1e-5 of the precipitation, is the digits of
  its tables, not the water of the glaciers: the soil water at the start is printed to 0.0005 mm
  (2.4e-6 of October's 206 mm), and the dynamic example's months close to -6e-7 (October), +2.9e-6
  (November) and -1.6e-6 (December) of theirs by the same bookkeeping. The fixed copy's October
  closes to -2.0e-6 (it left 6.35 mm, 3.1e-2, before), its window 2.2e-6.
- The tracer copy of the window (examples/alpine/tracer_copy.py, 1 mg/l in the precipitation) closes
  to 1e-6 of its input (the balance of tests/e2e/test_alpine_tracer.py with the snow covers over the
  whole glacier cells: 1.8e-8, October -1.3e-7; it lost 23 % of its input, all that fell on the
  glaciers, before), and the glacier runoff carries the tracer (0.73 and 0.66 mg/l at the end of the
  window; none before). Its outputs are the same on 1 and 4 threads, and those of 1 and 3 processes
  of the MPI program (its first day) are the serial program's.

The sanitizers skip this file."""

import os
import unittest

from alpine_fixed_glaciers import (FIRN_LINE, fixed_glacier_copy, glacier_runoff_concentrations, run_copy,
                                   tracer_window, water_balance)
from kalvo_e2e import (SANITIZED, WITH_MPI, assert_same_files, read_ascii_grid, skip_unless_comparing_thread_counts)
from test_alpine_identity import TABLES, processes_write_the_serial_files, window
from test_alpine_tracer import INPUT, tracer_balance
from test_alpine_year import BasinBalance, table, basin_mean, daily_sums

WINDOW = ((2019, 10, 12), (2019, 10, 15))
# The glaciers of fixed extent write no firn stack.
FIXED_TABLES = tuple(name for name in TABLES if name != "output/firnstack")


def skip_outside_the_serial_build():
    if WITH_MPI:
        raise unittest.SkipTest("the serial build runs the copy; the MPI build compares its processes with it")
    if SANITIZED:
        raise unittest.SkipTest("the optimised serial build runs the copy")


_RUNS = {}


def tracer_run(threads=1):
    """The tracer copy over WINDOW on threads threads, once."""
    if threads not in _RUNS:
        directory, result = run_copy("alpine_fixed_glaciers_tracer_%d" % threads, tracer_window(WINDOW),
                                     threads=threads)
        if result.returncode != 0:
            raise AssertionError("the tracer copy ended with %d: %s" % (result.returncode, result.stdout[-3000:]))
        _RUNS[threads] = directory
    return _RUNS[threads]


class AlpineFixedGlaciers(BasinBalance, unittest.TestCase):
    fixed_glaciers = True

    @classmethod
    def setUpClass(cls):
        skip_outside_the_serial_build()
        directory, result = run_copy("alpine_fixed_glaciers", lambda text: window(text, WINDOW))
        if result.returncode != 0:
            raise AssertionError("the copy ended with %d: %s" % (result.returncode, result.stdout[-3000:]))
        cls.set_up(directory)

    def glacier_mean(self, name):
        """The sum of an output grid over the glacier cells over the number of the basin's cells."""
        return self.grid_mean(name, self.glacier_cells)

    @property
    def glacier_cells(self):
        codes = read_ascii_grid(os.path.join(self.dir, "ice_firn.asc"))
        return [(r, c) for r, c in self.cells if codes[r][c] > 0]

    def test_the_copy_has_ice_and_firn(self):
        codes = read_ascii_grid(os.path.join(self.dir, "ice_firn.asc"))
        dem = read_ascii_grid(os.path.join(self.dir, "dem.asc"))
        kinds = [codes[r][c] for r, c in self.glacier_cells]
        self.assertEqual(len(kinds), 393)
        self.assertEqual(sorted(set(kinds)), [1, 2])
        self.assertTrue(all((codes[r][c] == 2) == (dem[r][c] > FIRN_LINE) for r, c in self.glacier_cells))

    def test_the_glacier_cells_give_what_leaves_their_snow_to_the_glacier_storages(self):
        days = sorted(daily_sums(basin_mean(table(self.dir, "prec_zones.txt"))))
        fell = self.glacier_mean("prec.sum")
        left = self.glacier_mean("snow_outflow.sum")
        held = self.glacier_mean("snow_total_%04d%02d%02d.2300" % days[-1])
        # Rain and melt left the snow on the glaciers: 25.9 mm of the 153.6 mm that fell on them.
        self.assertGreater(left, 0.05 * fell)
        self.assertAlmostEqual(fell, held + left, delta=1e-6 * fell)
        # The storages took it with the melt of the ice and the firn (the daily sums of their grids), the
        # snow melt on the ice areas at last among it, within the tables' five decimals a day.
        melts = {name: sum(self.glacier_mean("%s_%04d%02d.%02ds" % (name, day[0] % 100, day[1], day[2]))
                           for day in days) for name in ("icemelt", "firnmelt")}
        start, taken, runoff, stores = self.glacier_storages()
        on_ice = sum(basin_mean(table(self.dir, self.snow_on_ice_table())).values())
        self.assertGreater(on_ice, 0.5 * left)
        self.assertAlmostEqual(taken, left + melts["icemelt"] + melts["firnmelt"], delta=5e-5)
        self.assertAlmostEqual(stores[max(stores)][-1], start + taken - runoff, delta=1e-4)

    def test_the_window_closes_at_the_outlet(self):
        residual, named = water_balance(self.dir)
        self.assertLess(abs(residual), 1e-5 * named["precipitation"], (residual, named))
        self.assertGreater(named["change of the channels"], 0.1)


class AlpineFixedGlacierTracer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        skip_outside_the_serial_build()
        cls.dir = tracer_run()

    def test_the_tracer_closes_and_leaves_with_the_glacier_runoff(self):
        terms, invisible = tracer_balance(self.dir, WINDOW, fixed_glaciers=True)
        self.assertLess(abs(terms["residual"]), 1e-6 * terms["input"], terms)
        # The snow on the glaciers holds what fell on them and did not leave.
        self.assertGreater(terms["snow"], 0.5 * INPUT * invisible["glacier precipitation"])
        # Their runoff (subbasins 1 and 2) carries the tracer of the rain and the melted snow, with the
        # ice's melt, which holds none.
        concentrations = glacier_runoff_concentrations(self.dir)
        for code in (1, 2):
            self.assertGreater(concentrations[code], 0.5 * INPUT, concentrations)
            self.assertLessEqual(concentrations[code], INPUT, concentrations)

    def test_four_threads_write_the_same_files(self):
        skip_unless_comparing_thread_counts(self)
        assert_same_files(self, self.dir, tracer_run(4))


class AlpineFixedGlacierProcesses(unittest.TestCase):
    def test_one_and_three_processes_write_the_files_of_the_serial_program(self):
        if not WITH_MPI:
            self.skipTest("serial build: the MPI build compares its program with this one")

        def prepare(directory):
            fixed_glacier_copy(directory, tracer_window((WINDOW[0], WINDOW[0])))
            with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
                f.write("1\n")
        serial = processes_write_the_serial_files(self, "alpine_fixed_glaciers_processes", prepare, (1, 3),
                                                  FIXED_TABLES)
        # The first day's rain on the glaciers brings its tracer to the storages, whose water at the
        # start holds none (0.056 mg/l in the runoff at the end of the day).
        self.assertGreater(glacier_runoff_concentrations(serial)[1], 0.01 * INPUT)


if __name__ == "__main__":
    unittest.main()
