"""Layered snow on the soil columns through the time loop (unsat_run/unsat_run.ctl as a winter variant:
the snow model (degree-day method) on, heat transfer with the implicit scheme, three snow layers of at
most 0.05 m of 200 kg/m3 snow, one sub-step per step, no evapotranspiration; 48 hourly steps: snow
falls through a cold morning, then the air warms to 6 degrees). One run, many checks: the run ends
with 0; the snow builds a pack of up to three layers and melts away again; every step writes the
snow layer stacks and "upperIndexSnow", whose value is the topmost layer with frozen water; the snow
model's storages follow the layers; the water of every cell (the snow layers with the water waiting
to enter the column, soil, pond) changes per step by its rain and snow less its outflows to 1e-9 mm.
The second day from the state of the first (soil, snow layers, snow model) equals the unbroken run;
1 and 4 threads, and 1, 2 and 3 processes of the MPI program, write the same files. A snow type
without the MultipleHorizons syntax ends the construction with 30 and its entry.

An observed snow grid assimilated in the cold afternoon (hour 16, split into liquid and solid)
reaches the snow layers: cells observed without snow have no snow layer and no snow storage after
that step, cells observed with 5 mm hold 5 mm, unobserved cells keep the values of the run without
the assimilation; 1, 2 and 3 processes write the serial files."""

import os
import unittest

from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, assert_same_outputs, assert_thread_counts_write_the_same_files,
                       compare_with_serial, copy_outputs, diag_entries, prepare_fixture, read_double_grid,
                       read_double_stack, run, run_on_threads, scratch, serial_diag_name)
from unsat_run import CONTROL, FIXTURE, LAYERS, edit, stamp, write_stations

STEPS = 48
COLD_HOURS = 20
SNOW_HOURS = range(2, 14)
SNOW_LAYERS = 3
# Thicknesses of the soil layers by soil code.
DZ = {1: [0.2] * 6, 2: [0.1] * 3 + [0.3] * 3}

SNOW_MODEL = """[snow_model]
1                   # on
60
1                   # degree-day method
1.0                 # transzone
0.5                 # T0R
0.0                 # T0
0.1                 # CWH
0.05                # CRFR
3 3 3 3 3 3 3 3 3 3 3 3
0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5
2 2 2 2 2 2 2 2 2 2 2 2
0.01                # z0
0.5                 # RMFMIN
2.5                 # RMFMAX
0.5                 # ALBsnow_min
0.9                 # ALBsnow_max
output/rain
2
output/rain_stat.txt 0
output/snow
2
output/snow_stat.txt 0
output/days
2
output/days_stat.txt 0
output/age
2
output/age_stat.txt 0
output/albedo_stat.txt 0
output/outflow
0
output/outflow_stat.txt 0
output/melt
0
output/melt_stat.txt 0
output/solid
2
output/liquid
2
output/storage_stat.txt 0
output/total
2
0                   # start without snow
"""
WHOLE_RUN = "0\n21\n6\n2021\n23\n22\n6\n2021\n"
FIRST_HALF = "0\n21\n6\n2021\n23\n21\n6\n2021\n"
SECOND_HALF = "0\n22\n6\n2021\n23\n22\n6\n2021\n"
# The state files that the second half reads: the soil's, the snow layers' and the snow model's.
STATE_FILES = ("theta.grd", "hgeo.grd", "hh.grd", "temper.stk", "se.stk", "qunten.grd", "gwstand.grd",
               "gwlevel.grd", "gwtheta.grd", "deltagw.grd", "pond.grd", "state_0", "swes.stk", "swel.stk",
               "tsnow.stk", "thsnow.stk", "hhsnow.stk", "hgsnow.stk", "thick.stk", "dens.stk", "upper.grd",
               "solid", "liquid", "total", "days", "age")

LAYERED_SNOW = """
[LayeredSnowModel]
1                   # on
1                   # method
0.5
0.5
-1.0                # offset of fresh snow
0.5                 # drainage density
0.08                # holding capacity
1.0                 # share of the ice in the snow
1.0                 # share of the ice in the soil
""" + "".join("output/%s\n2\n" % name for name in ("swes.stk", "swel.stk", "tsnow.stk", "thsnow.stk", "hhsnow.stk",
                                                      "hgsnow.stk", "qusnow.stk", "thick.stk", "dens.stk", "upper.grd")) + """
[LayeredSnowProperties]
1
1 snow MultipleHorizons { layers = 1 1 1; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 20; Par_n = 3; thickness = 0.05; DryDensity = 200; DryHeatCapacity = 2090; DryThermalConduct = 0.3; }
"""


def snow_winter(directory):
    prepare_fixture(FIXTURE, directory)
    write_stations(directory, "temperature_hourly.txt",
                   lambda h: (-6.0, -4.0) if h < COLD_HOURS else (10.0, 8.0), STEPS)
    write_stations(directory, "precipitation_hourly.txt",
                   lambda h: (2.5, 2.0) if h in SNOW_HOURS else ((0.5, 0.25) if h >= 40 else (0.0, 0.0)), STEPS)
    path = os.path.join(directory, CONTROL)
    with open(path) as f:
        text = f.read()
    start = text.index("[snow_model]")
    text = text[:start] + SNOW_MODEL + text[text.index("[interception_model]"):]
    with open(path, "w") as f:
        f.write(text + LAYERED_SNOW)
    edit(directory, "WriteAsciiGrids = 1\nWriteDoubleGrids = 0\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    edit(directory, "[soil_surface_groundwater_substeps]\n2\n", "[soil_surface_groundwater_substeps]\n1\n")
    edit(directory, "[heat_transfer]\n1\n1                   # method", "[heat_transfer]\n1\n11                  # method")
    edit(directory, "[ArcVegIntegration]\n1\noutput/excess.stk\n0\n", "")
    # A soil near freezing, on which the snow stays.
    edit(directory, "0\n0\n12.0\n-0.007\n", "0\n0\n0.5\n-0.007\n")
    for name in ("qdrain.grd", "gwtheta.grd", "gwlevel.grd", "se.stk"):
        edit(directory, "output/%s\n0\n" % name, "output/%s\n2\n" % name)
    for grid in ("pot_transpiration0", "pot_transpiration1", "potential_evaporation"):
        with open(path) as f:
            text = f.read()
        at = text.index("%s.asc %s" % (grid, grid))
        line = text[at:text.index("\n", at)]
        edit(directory, line, line[:line.rindex("=") + 1] + " 0")


ASSIMILATED_STEP = 16
OBSERVED_SNOW = 5.0


def observed(i):
    """The observed snow of cell i (row order) of the assimilation: none in the first two rows, 5 mm
    in the last two, unobserved (nodata) between."""
    row = i // 10
    return 0.0 if row < 2 else (OBSERVED_SNOW if row >= 6 else -9999.0)


def snow_winter_observed(directory):
    """snow_winter with one observed snow grid, assimilated in the cold afternoon."""
    snow_winter(directory)
    with open(os.path.join(directory, "soils.asc")) as f:
        header = f.read().splitlines()[:6]
    with open(os.path.join(directory, "observed.asc"), "w") as f:
        f.write("\n".join(header) + "\n")
        for r in range(8):
            f.write(" ".join("%g" % observed(r * 10 + c) for c in range(10)) + "\n")
    day, hour = stamp(ASSIMILATED_STEP)
    with open(os.path.join(directory, "observed.list"), "w") as f:
        f.write("observed snow\nxllcorner of the grid 600000\nyllcorner of the grid 5200000\n"
                "cellsize of the grid 100\nname of the target grid snow_storage_total\n"
                "%s %s %s %d observed.asc\n" % (day[0:4], day[4:6], day[6:8], hour))
    edit(directory, "[data_assimilation]\n0\n60\n",
         "[data_assimilation]\n1\n60\n1\ngrid { grid-ID = snow_storage_total; listfilename = observed.list;\n"
         "options { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; "
         "default-liquid-percentage = 0; }\n}\n")


class UnsatzoneSnowLayers(unittest.TestCase):
    def test_the_pack_builds_melts_and_every_cells_water_closes(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the physics")
        d = scratch("unsatzone_snow_layers")
        snow_winter(d)
        run_on_threads(self, d, CONTROL, 2)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        out = os.path.join(d, "output")

        def grid(base, step):
            day, hour = stamp(step)
            return read_double_grid(os.path.join(out, "%s_%s.%02d00" % (base, day, hour)))

        def stack(base, step, levels=SNOW_LAYERS):
            day, hour = stamp(step)
            return read_double_stack(os.path.join(out, "%s_%s.%03d" % (base, day, hour)), levels)

        with open(os.path.join(d, "soils.asc")) as f:
            soils = [float(v) for line in f.read().splitlines()[6:] for v in line.split()]
        cells = [i for i, s in enumerate(soils) if s != -9999]
        self.assertEqual(len(cells), 76)

        def water(step):
            theta = stack("thet", step, LAYERS)
            solid = stack("swes", step)
            liquid = stack("swel", step)
            pond = grid("pond", step)
            totals = {}
            for i in cells:
                soil = sum(t * dz * 1000 for t, dz in zip(theta[i][1:], DZ[int(soils[i])]))
                snow = sum(solid[i][1:]) + sum(liquid[i][1:]) + liquid[i][0]
                totals[i] = (soil + pond[i], snow)
            return totals

        most_layers = 0
        before = None
        for step in range(STEPS):
            now = water(step)
            solid = stack("swes", step)
            thickness = stack("thic", step)
            upper = grid("upper", step)
            storage = grid("solid", step)
            for i in cells:
                layers = [k for k in range(1, SNOW_LAYERS + 1) if solid[i][k] > 0]
                top = min(layers) if layers else SNOW_LAYERS + 1
                self.assertEqual(upper[i], top, (step, i))
                self.assertEqual(layers, list(range(top, SNOW_LAYERS + 1)), (step, i))
                self.assertTrue(all((thickness[i][k] > 0) == (solid[i][k] > 0) for k in range(1, 4)), (step, i))
                self.assertAlmostEqual(solid[i][0], sum(solid[i][1:]), delta=1e-9)
                self.assertEqual(storage[i], sum(solid[i][1:]))
                most_layers = max(most_layers, len(layers))
            if before is not None:
                rain, snow = grid("rain", step), grid("snow", step)
                outflows = [grid(base, step) for base in ("qd", "qi", "qdrain", "deltagw")]
                for i in cells:
                    change = sum(now[i]) - sum(before[i])
                    self.assertAlmostEqual(change, rain[i] + snow[i] - sum(o[i] for o in outflows), delta=1e-9,
                                           msg=(step, i))
            before = now
        self.assertEqual(most_layers, SNOW_LAYERS)
        # The cold morning built a pack everywhere, the warm day melts it away.
        pack = [v for i, v in enumerate(grid("solid", COLD_HOURS - 1)) if i in cells]
        self.assertGreater(min(pack), 15)
        gone = [v for i, v in enumerate(grid("solid", STEPS - 1)) if i in cells]
        self.assertLess(max(gone), 1)

    def test_second_day_from_the_state_equals_the_unbroken_run(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the split run")

        def run_period(name, period, change=None):
            d = scratch(name)
            snow_winter(d)
            edit(d, "[model_time]\n" + WHOLE_RUN, "[model_time]\n" + period)
            if change:
                change(d)
            run_on_threads(self, d, CONTROL, 2)
            entries = diag_entries(os.path.join(d, serial_diag_name()))
            self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
            return d

        whole = run_period("unsatzone_snow_layers_whole", WHOLE_RUN)
        first = run_period("unsatzone_snow_layers_first", FIRST_HALF)

        def from_state(d):
            copy_outputs(first, d, STATE_FILES)
            edit(d, "0                   # start state computed", "1                   # start state read")
            edit(d, "0                   # start without snow", "1                   # start with the snow read")

        second = run_period("unsatzone_snow_layers_second", SECOND_HALF, from_state)
        compared = assert_same_outputs(self, whole, second, lambda name: "20210622" in name)
        self.assertGreater(compared, 24 * 20)

    def test_one_and_four_threads_write_the_same_files(self):
        def run_fixture(threads):
            d = scratch("unsatzone_snow_layers_threads_%d" % threads)
            snow_winter(d)
            run_on_threads(self, d, CONTROL, threads)
            return d

        assert_thread_counts_write_the_same_files(self, run_fixture)

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        compare_with_serial(self, snow_winter, [CONTROL, "-diaglevel:INFO"], "unsatzone_snow_layers",
                            ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))

    def test_an_observed_snow_grid_reaches_the_snow_layers(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the assimilation")
        runs = {}
        for name, prepare in (("plain", snow_winter), ("observed", snow_winter_observed)):
            d = scratch("unsatzone_snow_layers_" + name)
            prepare(d)
            run_on_threads(self, d, CONTROL, 2)
            entries = diag_entries(os.path.join(d, serial_diag_name()))
            self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
            runs[name] = os.path.join(d, "output")

        def outputs(name, step):
            day, hour = stamp(step)
            out = runs[name]
            return {"solid": read_double_grid(os.path.join(out, "solid_%s.%02d00" % (day, hour))),
                    "liquid": read_double_grid(os.path.join(out, "liquid_%s.%02d00" % (day, hour))),
                    "upper": read_double_grid(os.path.join(out, "upper_%s.%02d00" % (day, hour))),
                    "swes": read_double_stack(os.path.join(out, "swes_%s.%03d" % (day, hour)), SNOW_LAYERS),
                    "swel": read_double_stack(os.path.join(out, "swel_%s.%03d" % (day, hour)), SNOW_LAYERS)}

        plain, assimilated = outputs("plain", ASSIMILATED_STEP), outputs("observed", ASSIMILATED_STEP)
        before = outputs("observed", ASSIMILATED_STEP - 1)
        cells = [i for i, v in enumerate(plain["upper"]) if v != -9999]
        self.assertEqual(len(cells), 76)
        counted = {0.0: 0, OBSERVED_SNOW: 0, -9999.0: 0}
        for i in cells:
            counted[observed(i)] += 1
            # Without the observation every cell keeps a pack of the snowy morning.
            self.assertGreater(plain["solid"][i], 15, i)
            layers = sum(assimilated["swes"][i][1:]) + sum(assimilated["swel"][i][1:])
            if observed(i) == 0:
                self.assertEqual(assimilated["solid"][i], 0, i)
                self.assertEqual(assimilated["liquid"][i], 0, i)
                self.assertEqual(assimilated["upper"][i], SNOW_LAYERS + 1, i)
                self.assertEqual(layers, 0, i)
            elif observed(i) == OBSERVED_SNOW:
                # The old liquid share of the pack stays (the split); one cold hour drains or
                # freezes no more than a hundredth of a millimetre.
                share = before["liquid"][i] / (before["liquid"][i] + before["solid"][i])
                self.assertAlmostEqual(assimilated["solid"][i] + assimilated["liquid"][i], OBSERVED_SNOW,
                                       delta=0.01, msg=i)
                self.assertAlmostEqual(assimilated["liquid"][i], share * OBSERVED_SNOW, delta=0.01, msg=i)
                self.assertAlmostEqual(layers, OBSERVED_SNOW, delta=0.01, msg=i)
                self.assertEqual(assimilated["solid"][i], sum(assimilated["swes"][i][1:]), i)
            else:
                for key in assimilated:
                    self.assertEqual(assimilated[key][i], plain[key][i], (key, i))
        self.assertTrue(all(n > 10 for n in counted.values()), counted)

    def test_assimilated_snow_on_one_to_three_processes_gives_the_serial_files(self):
        compare_with_serial(self, snow_winter_observed, [CONTROL, "-diaglevel:INFO"],
                            "unsatzone_snow_layers_observed",
                            ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))

    def test_a_snow_type_without_multiple_horizons_ends_with_30(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the refusal")
        d = scratch("unsatzone_snow_layers_old_style")
        snow_winter(d)
        path = os.path.join(d, CONTROL)
        with open(path) as f:
            text = f.read()
        at = text.index("1 snow MultipleHorizons")
        with open(path, "w") as f:
            f.write(text[:at] + "1 0.4 0.1 0.02\n")
        result = run([CONTROL], d)
        self.assertEqual(result.returncode, 30, result.stdout[-2000:])
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        fatal = [t for level, t in entries if level == 0]
        self.assertTrue(any("entries in [LayeredSnowProperties] must use the MultipleHorizons syntax" in t
                            for t in fatal), entries[-3:])


if __name__ == "__main__":
    unittest.main()
