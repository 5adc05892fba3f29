"""The silting-up model on its fixture (tests/fixtures/silting_up, seal.ctl: twelve hourly steps, 20 mm/h
in the first two, a field tilled ten days before the start and a strip of meadow never tilled). Method 1
gives the hand values of reference.py (runoff 0 then 1.3861 mm, only on the field); method 2 with the
default parameters writes method 1's grids, and method 3 with expressions that restate method 2 gives
them to 1e-12. With the unsaturated zone on (without ponding) the soil's direct runoff holds the
silting-up runoff of every cell and step, and the soil's water balance closes every step from the
written outputs. Bad sections end the run with their codes and FATAL entries, an expression naming an
unknown variable with 403; 1 and 4 threads and 1, 2 and 3 processes write the same files."""

import glob
import os
import re
import sys
import unittest

from kalvo_e2e import (WITH_MPI, assert_thread_counts_write_the_same_files, compare_with_serial, diag_entries,
                       prepare_fixture, read_double_grid, replace_once, run, run_on_threads, scratch,
                       serial_diag_name, FIXTURES)

sys.path.insert(0, FIXTURES)
import unsat_layout  # noqa: E402

FIXTURE = "silting_up"
CONTROL = "seal.ctl"
NODATA = -9999
GRIDS = ("sdisp", "rainpause", "ekin", "tsbb", "qdsu")
METHOD_LINE = "1                   # method\n"
SWITCH_LINE = "0                   # start with empty storage grids\n"
CONTROL_CELL = (3, 6)  # row and column of the control point
THICKNESS = 0.2  # m, every soil layer
FILLERS = 953  # standard grids that leave fewer than five free entries of the grid list
PARAMETERS = "65\n12.2\n0.52\n-0.64\n0.013\n-1.03\n0.7\n-0.19\n"
# Method 2 restated: the parameters A to H are the soil's SU_PAR01..08, K the grain size, L the sand,
# O the time since tillage, P the intensity, Q the kinetic energy, R the interval.
EXPRESSIONS = """SiltingUpExpressions
{
  Z = E * (100*L)^F * K^G * (O + (O = 0))^H * (O > 0);
  Y = B * K^C * (100*L)^D;  X = A;
  W = (P > 0.05) * (P < 76.2) * (11.89 + 8.73 * log10(P + (P <= 0.05))) + (P >= 76.2) * 28.33;
  V = (Y + (X - Y) * exp(-Z * Q)) * R / 60;
  text after the last semicolon is dropped
}
"""


def prepare(directory, method=1):
    prepare_fixture(FIXTURE, directory)
    path = os.path.join(directory, CONTROL)
    if method == 2:
        replace_once(path, METHOD_LINE, "2\n")
        replace_once(path, SWITCH_LINE, SWITCH_LINE + PARAMETERS)
    elif method == 3:
        replace_once(path, METHOD_LINE, "3\n")
        replace_once(path, SWITCH_LINE, SWITCH_LINE + EXPRESSIONS)


def run_method(method, threads=2):
    d = scratch("silting_up_method_%d_%d" % (method, threads))
    prepare(d, method)
    result = run([CONTROL], d, extra_env={"OMP_NUM_THREADS": str(threads)})
    return d, result


def grids_of(directory, name):
    """The step grids of one output, in date order."""
    files = sorted(glob.glob(os.path.join(directory, "output", name + "_2*")))
    return [read_double_grid(f) for f in files]


class SiltingUp(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.runs = {} if WITH_MPI else {m: run_method(m) for m in (1, 2, 3)}

    def serial_only(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with it")

    def test_method_1_gives_the_hand_values_on_the_field_and_nothing_on_the_meadow(self):
        self.serial_only()
        d, result = self.runs[1]
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        runoff = grids_of(d, "qdsu")
        self.assertEqual(len(runoff), 12)
        energy, since, disposition = grids_of(d, "ekin"), grids_of(d, "tsbb"), grids_of(d, "sdisp")
        cells = [k for k, v in enumerate(runoff[0]) if v != NODATA]
        self.assertEqual(len(cells), 76)
        field = [k for k in cells if k % 10 != 9]
        meadow = [k for k in cells if k % 10 == 9]
        for k in field:
            self.assertAlmostEqual(runoff[0][k], 0, delta=1e-12)
            self.assertAlmostEqual(runoff[1][k], 1.3860543107031695, delta=1e-9)
            self.assertAlmostEqual(energy[0][k], 371.96786979434495, delta=1e-9)
            self.assertAlmostEqual(energy[1][k], 743.9357395886899, delta=1e-9)
            self.assertEqual(since[0][k], 10)
            self.assertAlmostEqual(disposition[0][k], 0.0022165351029149604, delta=1e-15)
        for k in meadow:
            for step in range(12):
                self.assertEqual(runoff[step][k], 0)
                self.assertEqual(energy[step][k], 0)
                self.assertEqual(since[step][k], 0)
        # The minimum rain pause is 2 days in subbasin 1 (and 2, which takes the values of 1) and 0.1
        # days in subbasin 5: the three dry hours 4 to 6 (0.03, 0 and 0 mm) end the energy there only.
        pauses = grids_of(d, "rainpause")
        zone_1, zone_2, zone_5 = 11, 15, 55
        for k in (zone_1, zone_2, zone_5):
            self.assertAlmostEqual(pauses[2][k], 1 / 24, delta=1e-12)
            self.assertEqual(pauses[3][k], 0)
            self.assertAlmostEqual(pauses[6][k], 3 / 24, delta=1e-12)
            self.assertEqual(pauses[7][k], 0)
        for k in (zone_1, zone_2):
            self.assertEqual(energy[6][k], energy[3][k])
            self.assertGreater(energy[7][k], energy[6][k])
        self.assertEqual(energy[5][zone_5], energy[3][zone_5])
        self.assertEqual(energy[6][zone_5], 0)
        self.assertLess(energy[7][zone_5], energy[7][zone_1])
        with open(os.path.join(d, "output", "qdsu_stat.txt")) as f:
            self.assertIn("Direct_Discharge_Silting_Up", f.read())
        with open(os.path.join(d, "output", "sdisp_stat.txt")) as f:
            self.assertIn("Silting_up_disposition_", f.read())

    def test_method_2_with_the_defaults_and_method_3_restating_it_give_the_grids_of_method_1(self):
        self.serial_only()
        for method in (1, 2, 3):
            self.assertEqual(self.runs[method][1].returncode, 0, self.runs[method][1].stdout[-3000:])
        for name in GRIDS:
            one = grids_of(self.runs[1][0], name)
            self.assertEqual(grids_of(self.runs[2][0], name), one, name)
            three = grids_of(self.runs[3][0], name)
            self.assertEqual(len(three), len(one))
            for step, (a, b) in enumerate(zip(one, three)):
                for k, (x, y) in enumerate(zip(a, b)):
                    self.assertLessEqual(abs(x - y), 1e-12 * max(1.0, abs(x)), "%s step %d cell %d" % (name, step, k))

    def test_bad_sections_end_the_run_with_their_codes(self):
        self.serial_only()
        codes = "1 5                 # subbasin codes (2 takes the values of 1)\n"
        pauses = "2 0.1               # minimum rain pause, days\n"
        cases = [
            # (name, method, old, new, code, text of the FATAL entry)
            ("glacier", 1, "surfstor.asc SurfStorSiltingUp", "dem.asc GlacierCodes fillcode = 0\n"
             "surfstor.asc SurfStorSiltingUp", 2, "Silting-Up module cannot be used when glacier model is active"),
            ("method_line", 1, METHOD_LINE, "none\n", 17, "name of the statistics for silting disposition SDISP"),
            ("code_not_first", 1, codes, "2 5\n", 10, "the codes must ascend from the smallest subbasin code 1"),
            ("code_unknown", 1, codes, "1 4 5\n", 10, "error! there is no code 4 (from "),
            ("code_unreadable", 1, codes, "1 x\n", 10, "error reading code[2] for SiltingUpModel"),
            ("pause_unreadable", 1, pauses, "2 y\n", 10, "error reading RainPause[5] for SiltingUpModel"),
            ("switch_unreadable", 1, SWITCH_LINE, "z\n", 10, "error reading readgrid-Parameter for SiltingUpModel"),
            ("parameter_missing", 2, PARAMETERS, "65\n", 17, "parameter B for method 2 (I_inf)"),
            ("no_block", 3, EXPRESSIONS, "", 402, "no SiltingUpExpressios found (at least X, Y and Z must be "
             "initialized) in control file \"seal.ctl.intern\""),
            ("no_opening", 3, "SiltingUpExpressions\n{", "SiltingUpExpressions\nZ = 1;", 400,
             "error looking for opening bracket \"{\" after \"SiltingUpExpressions\""),
            ("no_closing", 3, "dropped\n}\n", "dropped\n", 401, "error looking for closing bracket \"}\" after \"SiltingUpExpressions\""),
            ("unknown_variable", 3, "X = A;", "X = A + Unknown1;", 403,
             "expression X=A+Unknown1 could not be parsed correctly. Parser message: Error: Unknown variable "
             "Unknown1 (col 5)"),
            # The grid list holds 1000 entries: with FILLERS standard grids more the modules built before
            # fit and the five grids of this one do not (946 leave room for all, 953 fill the list before).
            ("grid_list_full", 1, "[standard_grids]\n18\n", "[standard_grids]\n%d\n" % (18 + FILLERS) + "".join(
                "filler%d filler%d fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;\n" % (k, k)
                for k in range(FILLERS)), 12, "no free grid left, allowed number of grids is (contact the author)1000!"),
        ]
        for name, method, old, new, code, text in cases:
            with self.subTest(name):
                d = scratch("silting_up_bad_" + name)
                prepare(d, method)
                if name == "glacier":
                    replace_once(os.path.join(d, CONTROL), "[standard_grids]\n18\n", "[standard_grids]\n19\n")
                replace_once(os.path.join(d, CONTROL), old, new)
                result = run([CONTROL], d)
                self.assertEqual(result.returncode, code & 0xff, result.stdout[-3000:])
                self.assertNotIn("terminate", result.stdout)
                entries = diag_entries(os.path.join(d, serial_diag_name()))
                self.assertTrue([t for level, t in entries if level == 0 and text in t], entries[-4:])

    def test_with_the_soil_on_its_direct_runoff_holds_the_silting_up_runoff_and_its_balance_closes(self):
        self.serial_only()
        d = scratch("silting_up_soil")
        prepare(d)
        path = os.path.join(d, CONTROL)
        replace_once(path, "[unsatzon_model]\n0                   # off", "[unsatzon_model]\n1                   # on")
        # Without ponding the soil takes the silting-up runoff as direct runoff, not into its pond.
        replace_once(path, "1                   # ponding", "0                   # ponding")
        # The terms of the balance: the precipitation, the whole cell's evapotranspiration, interflow and drains.
        replace_once(path, "output/prec\n0\n", "output/prec\n2\n")
        replace_once(path, "output/qi.grd\n0", "output/qi.grd\n2")
        replace_once(path, "output/qdrain.grd\n0", "output/qdrain.grd\n2")
        replace_once(path, "real_transpiration0 fillcode = 0 readcode = 0 defaultValue = 0.08",
                     "real_transpiration0 fillcode = 0 readcode = 0 defaultValue = 0.08 writecode = 2 "
                     "outname = output/etr0.grd")
        result = run([CONTROL], d)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        soil, sealing = grids_of(d, "qd"), grids_of(d, "qdsu")
        self.assertEqual(len(soil), 12)
        for step, (a, b) in enumerate(zip(soil, sealing)):
            for k, (x, y) in enumerate(zip(a, b)):
                if x == NODATA:
                    self.assertEqual(y, NODATA)
                    continue
                self.assertGreaterEqual(x, y - 1e-12, "step %d cell %d" % (step, k))
        self.assertGreater(sealing[1][1], 1)
        self.assert_soil_balance_closes(d)

    def assert_soil_balance_closes(self, d, routed=None):
        """Per step, as basin means in mm: precipitation = evapotranspiration + direct runoff (the
        silting-up runoff in it) + interflow + drains + baseflow + change of the soil water. The soil
        water comes from its zone table (five decimals) and, at the start, from the model-start line
        (1e-3 mm); without the evapotranspiration model the soil starts the grid of the cell's
        evapotranspiration at 0 every step, so it holds the step's own. With routed, the direct runoff is replaced by what
        the overland flow gave to the river cells and the change of its surface storage."""
        def mean(grid):
            valid = [v for v in grid if v != NODATA]
            return sum(valid) / len(valid)

        def total_column(name):
            with open(os.path.join(d, "output", name)) as f:
                return [float(line.split()[-1]) for line in f.read().splitlines()[3:]]

        with open(os.path.join(d, "modell_0.log")) as f:
            found = re.search(r"mean soil water content for all cells at model-start: ([0-9.]+) m\^3/m\^2", f.read())
        self.assertIsNotNone(found)
        rain = [mean(g) for g in grids_of(d, "prec")]
        evapotranspiration = [mean(g) for g in grids_of(d, "etr0")]
        flows = [[mean(g) for g in grids_of(d, name)] for name in ("qi", "qdrain")]
        direct = [mean(g) for g in grids_of(d, "qd")] if routed is None else routed
        soil_water, baseflow = total_column("sb2_stat.txt"), total_column("qb_stat.txt")
        self.assertEqual(len(rain), 12)
        self.assertEqual(len(soil_water), 12)
        before = float(found.group(1)) * 1000
        for step in range(12):
            out = (evapotranspiration[step] + direct[step] + sum(f[step] for f in flows) + baseflow[step]
                   + soil_water[step] - before)
            self.assertAlmostEqual(rain[step], out, delta=2e-3 if step == 0 else 1e-4, msg="step %d" % step)
            before = soil_water[step]
        self.assertGreater(sum(rain), 100)
        self.assertGreater(sum(evapotranspiration), 0.5)

    def test_with_overland_flow_and_three_sub_steps_the_surface_water_is_counted_once(self):
        # A soil that takes all it is given (deep, permeable) and no river cell: the direct runoff of
        # the soil is the silting-up runoff, shared by the three sub-steps, and all of it stays on the
        # surface until the next step's silting-up hands it to the soil. The storage table holds the
        # mean of the three sub-steps' ends, so it shows 1/3 + 2/3 + 3/3 of the step's runoff, over 3:
        # 2/3. Water the overland flow left after a sub-step and replaced by the next one gives 1/3,
        # the step's runoff given to every sub-step in full gives 2.
        self.serial_only()
        d = scratch("silting_up_overland")
        prepare(d)
        path = os.path.join(d, CONTROL)
        replace_once(path, "[unsatzon_model]\n0                   # off", "[unsatzon_model]\n1                   # on")
        replace_once(path, "1                   # ponding", "0                   # ponding")
        replace_once(path, "layers = 6; ksat = 2.889e-6;", "layers = 20; ksat = 1e-4;")
        replace_once(path, "[region_transition_distance]",
                     "[soil_surface_groundwater_substeps]\n3\n\n[region_transition_distance]")
        basin = unsat_layout.UnsatBasin(d)
        rivers = ("river_depth", "river_width", "river_links")
        for name in rivers:
            basin.write_grid(name + ".asc", lambda r, c: 0)
        replace_once(path, "[standard_grids]\n18\n", "[standard_grids]\n21\n" +
                     "".join("%s.asc %s fillcode = 0\n" % (name, name) for name in rivers))
        replace_once(path, "[SurfaceRoutingModel]\n0\n60\n", "[SurfaceRoutingModel]\n1\n60\n1\n"
                     "output/qdsr_stat.txt 0\noutput/qisr_stat.txt 0\noutput/qbsr_stat.txt 0\noutput/qgsr_stat.txt 0\n"
                     "output/srvelocity.stack\n0\noutput/srfluxes.stack\n0\n1e-6\n50\n1e-8\n100\n60\n600\n0.001\n"
                     "1.0\n0\noutput/storsr_stat.txt 2001\n")
        replace_once(path, "output/prec\n0\n", "output/prec\n2\n")
        result = run([CONTROL], d)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        runoff = [[v for v in g if v != NODATA] for g in grids_of(d, "qdsu")]
        with open(os.path.join(d, "output", "storsr_stat.txt")) as f:
            storage = [float(line.split()[-1]) for line in f.read().splitlines()[3:]]
        self.assertEqual(len(runoff), 12)
        self.assertEqual(len(storage), 12)
        for step, (cells, stored) in enumerate(zip(runoff, storage)):
            self.assertAlmostEqual(stored, 2 / 3 * sum(cells) / len(cells), delta=2e-6, msg="step %d" % step)
        # The runoff of hour 1 reaches the soil in the dry hour 2 (none runs off again), that of the
        # storm in hour 7 runs off again in part with hour 8's rain.
        self.assertGreater(storage[1], 0.5)
        self.assertEqual(storage[2], 0)
        self.assertGreater(storage[8], 10)
        self.assert_sub_step_balance_closes_at_the_control_cell(d, 3)

    def assert_sub_step_balance_closes_at_the_control_cell(self, d, sub_steps):
        """The soil's grids and the direct runoff's grid hold the last sub-step, and its zone tables of
        QD, QI and QB the runoff after the concentration: only the control-point rows (one per sub-step
        at the control cell, six significant digits) give every sub-step's terms. Each sub-step: water
        input = evapotranspiration + (direct runoff - the sub-step's share of the silting-up runoff) +
        interflow + baseflow + drains + change of theta x dz and the pond. The direct runoff is the
        silting-up runoff, and the water input of a step with it is the rain and the surface water taken
        in (never less than the rain)."""
        def rows(name):
            with open(os.path.join(d, "output", name)) as f:
                return [[float(v) for v in line.split("\t")[4:] if v.strip()] for line in f.read().splitlines()[1:]]

        evapotranspiration, other, theta = rows("cp_etr.txt"), rows("cp_other.txt"), rows("cp_theta.txt")
        runoff, rain = grids_of(d, "qdsu"), grids_of(d, "prec")
        cell = (CONTROL_CELL[0] - 1) * unsat_layout.NCOLS + CONTROL_CELL[1] - 1
        self.assertEqual(len(other), 12 * sub_steps)
        taken = 0
        for k in range(1, len(other)):
            direct, interflow, baseflow, water_input = other[k][0:4]
            drains, pond = other[k][10], other[k][11]
            share = runoff[k // sub_steps][cell] / sub_steps
            self.assertAlmostEqual(direct, share, delta=1e-4 * max(1, share), msg="sub-step %d" % k)
            change = sum((a - b) * THICKNESS for a, b in zip(theta[k], theta[k - 1])) * 1000 + pond - other[k - 1][11]
            out = sum(evapotranspiration[k]) + direct - share + interflow + baseflow + drains + change
            self.assertAlmostEqual(water_input, out, delta=2e-3, msg="sub-step %d" % k)
            if k % sub_steps == 0:
                step = k // sub_steps
                given = sum(row[3] for row in other[k:k + sub_steps]) + runoff[step][cell]
                self.assertGreaterEqual(given, rain[step][cell] - 1e-4, "step %d" % step)
                taken += given - rain[step][cell]
        self.assertGreater(taken, 1)

    def test_one_and_four_threads_write_the_same_files(self):
        def run_fixture(threads):
            d = scratch("silting_up_threads_%d" % threads)
            prepare(d, 3)
            run_on_threads(self, d, CONTROL, threads)
            return d
        assert_thread_counts_write_the_same_files(self, run_fixture)

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        compare_with_serial(self, lambda d: prepare(d, 3), [CONTROL], "silting_up",
                            expected=("output/qdsu_stat.txt", "output/sdisp_stat.txt"))


if __name__ == "__main__":
    unittest.main()
