"""The overland flow over a basin with lakes and groundwater keeps the water: the alpine example with its
glaciers of fixed extent (tests/e2e/alpine_fixed_glaciers.py) over 12 to 15 October 2019 with the storm
of the 13th (80 mm; 113.9 mm in the window), the surface routing on with flow path method 2 (steepest descent) and method 6 (water levels;
the river grids hold nodata off the river cells). The water that the overland flow brings to a lake's
cells leaves as the direct runoff of its subbasin, whose routing takes it to the lake, and the water on
a whole glacier cell, whose soil does not run, flows on. Checked from what the runs write:

- the lake's and the reservoir's Err stay at the printed digits (before, the lake's cells took the
  overland flow into their ponds unbooked: Err summed to 314 727 and 134 423 m3 over 12 to 14 October
  with method 2, and the lake's largest hour on 13 October held 2 565 m3 with method 2 and 1.5 m3
  with method 6);
- the soil's tables of direct and total runoff count the water that leaves a cell once, net of the
  surface water that the overland flow left on it and the soil took back (before, the water standing
  on the cells counted again every hour: 158.7 mm of direct runoff over 12 to 14 October with method 6
  and the example's river grids, where the overland flow delivered 0.5 mm to the rivers); they balance
  the surface routing:

      direct runoff of the soil's table = direct runoff that the surface routing delivers + the
          surface water left on the cells at the end (its storage statistic) + the direct runoff in
          its flow-time zones and linear storage (its section of the storage content file)

- the basin keeps its water from the outputs alone, with both methods: the window closes at the outlet
  within 1e-5 of the precipitation (the balance of tests/e2e/test_alpine_fixed_glaciers.py with the
  overland flow's own stores: the surface water left on the cells and the water in its flow-time zones
  and linear storages), and every day of the cells' side within 0.001 mm (the soil's direct runoff
  net of the surface water it took back, its table, in place of the cells' grid). Before, the surface
  routing's total runoff, which the routing takes in place of the soil's, lacked the glacier runoff:
  the window lost 6.02 mm (5.3e-2 of P) with either method, October 8.51 mm of 205.8 mm (4.1e-2);
  now -2.2e-6 and -1.6e-6, October 1.0e-7 and -3.9e-7, every day of October within 0.00095 mm;
- the soil's table of interflow holds what the cells' grids give: before, the weights that the zone
  build left for the flow-time zones 2.. thinned the first hours of a run without a state, although
  every cell gives its runoff to zone 1 beside the surface routing (0.026 mm less over the window);
- method 2 on 1 and on 4 threads writes the same files; in the MPI build, 1 and 3 processes write the
  serial program's files with both methods (the lakes' cells, which each process owns, are the
  overland flow's sinks on every process)."""

import os
import unittest

from kalvo_e2e import SANITIZED, WITH_MPI, assert_same_files, run, scratch, skip_unless_comparing_thread_counts
from alpine_fixed_glaciers import fixed_glacier_copy
from storage_content import runoff_concentration_content
from test_alpine_identity import processes_write_the_serial_files, window
from test_alpine_fixed_glaciers import WINDOW
from test_alpine_year import LAKE_ERR, LAKE_FILES, BasinBalance, basin_mean, first_hour_state, header_weights, table

STORM = WINDOW
RESIDUAL = 1e-5  # of the precipitation
OVERLAND = ("[SurfaceRoutingModel]\n0       # on (1) or off (0)\n$interval\n2       # method for flowpath-calculation\n")


def overland(method):
    def edit(text):
        assert text.count(OVERLAND) == 1
        text = text.replace(OVERLAND, OVERLAND.replace("0       # on (1) or off (0)", "1       # on").replace(
            "2       # method", "%d       # method" % method))
        return window(text, STORM)
    return edit


def river_grids_nodata_off_the_river(directory):
    """The water-level scheme holds every cell with river grid values at its level: off the river cells
    (both grids above 0) the grids get nodata."""
    paths = [os.path.join(directory, name) for name in ("river_depth.asc", "river_width.asc")]
    grids = []
    for path in paths:
        with open(path) as f:
            lines = f.read().split("\n")
        grids.append((lines[:6], [line.split() for line in lines[6:] if line.strip()]))
    for path, (head, rows) in zip(paths, grids):
        out = [" ".join(v if all(float(g[1][r][c]) > 0 for g in grids) else "-9999" for c, v in enumerate(row))
               for r, row in enumerate(rows)]
        with open(path, "w") as f:
            f.write("\n".join(head + out) + "\n")


_RUNS = {}


def prepare(directory, method):
    fixed_glacier_copy(directory, overland(method))
    if method == 6:
        river_grids_nodata_off_the_river(directory)
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")


def storm_run(method, threads=1):
    key = (method, threads)
    if key not in _RUNS:
        directory = scratch("overland_lakes_%d_%d" % key)
        prepare(directory, method)
        result = run(["basin.ctl"], directory, timeout=600, extra_env={"OMP_NUM_THREADS": str(threads)})
        if result.returncode != 0:
            raise AssertionError("the storm ended with %d: %s" % (result.returncode, result.stdout[-3000:]))
        _RUNS[key] = directory
    return _RUNS[key]


def basin_sum(directory, name):
    return sum(basin_mean(table(directory, name)).values())


DAILY = 0.001  # mm


def overland_balance(directory):
    """(residual, {term: value}, {day: residual of the cells' side}) of the water of a run, mm of the
    basin: the balance at the outlet of the fixed-glacier copy (BasinBalance) with the stores of the
    overland flow, the surface water on the cells at the end (its storage statistic) and the water in
    its flow-time zones and linear storages (its section of the storage content file); both are empty
    at the start. The cells give the soil's direct runoff net of the surface water that their soil took
    back (its table): the water that the overland flow moves between the cells is inside the balance."""
    class Balance(BasinBalance):
        fixed_glaciers = True
        direct_runoff_table = "qd_zones.txt"
    Balance.set_up(directory)
    balance = Balance()
    residual, named = balance.outlet_balance(first_hour_state())
    surface = basin_mean(table(directory, "storsr_zones.txt"))
    with open(os.path.join(directory, "output", "soil_state_0")) as f:
        state = f.read()
    named["surface water on the cells"] = surface[max(surface)]
    named["overland flow's runoff concentration"] = runoff_concentration_content(
        state, header_weights(directory, "qgsr_zones.txt"), "SurfaceRoutingModel")
    named["glacier runoff"] = balance.exchanged["glacier runoff"]
    residual -= named["surface water on the cells"] + named["overland flow's runoff concentration"]
    return residual, named, balance.residuals()


class OverlandLakes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI or SANITIZED:
            raise unittest.SkipTest("the optimised serial build runs the storm")

    def check(self, method):
        directory = storm_run(method)
        precipitation = basin_sum(directory, "prec_zones.txt")
        self.assertGreater(precipitation, 70)
        for name in LAKE_FILES:
            rows = table(directory, name)
            errors = [abs(values[LAKE_ERR]) for values in rows.values()]
            self.assertLess(max(errors), 0.01, name)
            self.assertGreater(sum(values[3] for values in rows.values()), 3e4, name)  # its inflow
        soil = basin_sum(directory, "qd_zones.txt")
        delivered = basin_sum(directory, "qdsr_zones.txt")
        surface = basin_mean(table(directory, "storsr_zones.txt"))
        with open(os.path.join(directory, "output", "soil_state_0")) as f:
            state = f.read()
        content = runoff_concentration_content(state, header_weights(directory, "qgsr_zones.txt"),
                                               "SurfaceRoutingModel", interflow=False)
        terms = dict(precipitation=precipitation, soil=soil, delivered=delivered, surface=surface[max(surface)],
                     content=content)
        self.assertGreater(delivered, 0.01, terms)
        self.assertLess(soil, 0.1 * precipitation, terms)
        residual = soil - delivered - surface[max(surface)] - content
        self.assertLess(abs(residual), RESIDUAL * precipitation, terms)

    def test_method_2_keeps_the_water_of_the_lakes_and_the_cells(self):
        self.check(2)

    def test_method_6_keeps_the_water_of_the_lakes_and_the_cells(self):
        self.check(6)

    def test_the_basin_keeps_its_water(self):
        for method in (2, 6):
            with self.subTest(method=method):
                residual, named, days = overland_balance(storm_run(method))
                self.assertLess(abs(residual), RESIDUAL * named["precipitation"], named)
                self.assertGreater(named["glacier runoff"], 1.0, named)
                self.assertEqual(len(days), 4)
                self.assertLess(max(abs(v) for v in days.values()), DAILY, days)

    def test_the_interflow_table_holds_what_the_cells_give(self):
        directory = storm_run(2)

        class Cells(BasinBalance):
            fixed_glaciers = True
        Cells.set_up(directory)
        cells = Cells().grid_mean
        grids = sum(cells("qi_%04d%02d.%02ds" % (day[0] % 100, day[1], day[2]))
                    for day in sorted({key[:3] for key in table(directory, "qi_zones.txt")}))
        self.assertAlmostEqual(basin_sum(directory, "qi_zones.txt"), grids, delta=1e-5)

    def test_four_threads_write_the_same_files(self):
        skip_unless_comparing_thread_counts(self)
        assert_same_files(self, storm_run(2), storm_run(2, 4))


class OverlandLakesProcesses(unittest.TestCase):
    def test_one_and_three_processes_write_the_files_of_the_serial_program(self):
        if not WITH_MPI:
            self.skipTest("serial build: the MPI build compares its program with this one")
        for method in (2, 6):
            with self.subTest(method=method):
                processes_write_the_serial_files(self, "overland_lakes_processes_%d" % method,
                                                 lambda directory, m=method: prepare(directory, m), (1, 3),
                                                 ("output/lake_1.txt", "output/reservoir_2.txt",
                                                  "output/qdsr_zones.txt", "output/qgsr_zones.txt",
                                                  "output/qd_zones.txt", "output/qi_zones.txt",
                                                  "output/qrouted_zones.txt", "output/soil_state_0"))


if __name__ == "__main__":
    unittest.main()
