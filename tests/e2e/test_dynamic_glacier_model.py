"""Dynamic glaciers between their annual updates on the glacier fixture (tests/fixtures/glacier_basin,
48 hourly steps, the evaluation date outside the run): the ice cells of "ice_firn" become glacier
fractions of 0.6 and its firn cells fractions of 1, each with a glacier code. With glacier method 11
(and with 13 and the snow model's own melt) the mass balance written at the end is the sum of the
increments that the written step grids give (snow + rain - snow leaving the glacier's snow - firn
melt - ice melt - snow evaporation on the glacier), the snow on the glaciers closes its balance, a
run split at its state files and resumed with "readGlacierGrids" 1 writes the files of the unbroken
run, and the files are the same on 1 and 4 threads and on 1, 2 and 3 processes of the MPI program as of the
serial one."""

import glob
import os
import shutil
import unittest

from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, ascii_grid_header, assert_same_files, compare_with_serial, diag_entries,
                       prepare_fixture, read_ascii_grid, read_double_grid, read_zone_table, replace_once,
                       run_on_threads, scratch, serial_diag_name, write_ascii_grid)

FIXTURE = "glacier_basin"
CONTROL = "glacier.ctl"
STEPS = 48
NODATA = -9999.0

DYNAMIC_ROWS = """output/qsnowglac_stat.txt 2001
0                   # glacier grids made
3 600 0.5           # firn_levels firn_base deltafirnper100m
30 9                # GMBEvalDay GMBEvalMonth
0.03 1.36 10 2      # VAscaling VAexponent numElevBands extraWeightFactorBand0
output/firnstack
0
output/firn_stat.txt 2001
output/gmb
2
output/oldgmb
0
output/gmb1_stat.txt 2001
output/gmb2_stat.txt 2001
1.0                 # debris scaling
output/nonglac_stat.txt 2001
output/solidglac
2
output/liquidglac
2
output/totalglac
0
output/meltglac
2
output/surftempglac
0
output/snowtempglac
0
output/evapglac
2
1000 0.25
"""


# The split run: twelve hours, split after six.
FIXTURE_RUN = "0\n21\n6\n2021\n23\n22\n6\n2021\n"
WHOLE_RUN = "0\n21\n6\n2021\n11\n21\n6\n2021\n"
FIRST_PART = "0\n21\n6\n2021\n5\n21\n6\n2021\n"
SECOND_PART = "6\n21\n6\n2021\n11\n21\n6\n2021\n"
SPLIT_STEPS = 6
# The unsaturated zone's state that the second day reads, with the storage content file.
SPLIT_STATE = ("theta.grd", "hgeo.grd", "hh.grd", "temper.stk", "se.stk", "gwstand.grd", "gwlevel.grd",
               "gwtheta.grd", "deltagw.grd", "pond.grd", "state_0")


def make_dynamic(method):
    def change(d):
        path = os.path.join(d, "ice_firn.asc")
        header, codes = ascii_grid_header(path), read_ascii_grid(path)
        fractions = [[0.6 if v == 1 else 1.0 if v == 2 else (NODATA if v == NODATA else 0.0) for v in row]
                     for row in codes]
        # One code per subbasin (columns 0..3 are subbasin 1): a glacier lies in one subbasin.
        ids = [[(1.0 if c < 4 else 2.0) if v > 0 else NODATA for c, v in enumerate(row)] for row in fractions]
        write_ascii_grid(os.path.join(d, "glacierized.asc"), header, fractions, "%.17g")
        write_ascii_grid(os.path.join(d, "glacier_codes.asc"), header, ids, "%.17g")
        path = os.path.join(d, CONTROL)
        # Method 13 melts ice and firn with the radiation term.
        radiation = "global_radiation.asc global_radiation fillcode = 0 readcode = 0 defaultValue = 150\n"
        replace_once(path, "[standard_grids]\n19\n", "[standard_grids]\n%d\n" % (21 if method == 13 else 20))
        replace_once(path, "ice_firn.asc ice_firn fillcode = 0\n",
                     "glacierized.asc GlacierizedCells fillcode = 0\nglacier_codes.asc GlacierCodes fillcode = 0\n"
                     + (radiation if method == 13 else ""))
        replace_once(path, "1                   # Glacier-Method", "%d                   # Glacier-Method" % method)
        replace_once(path, "output/qglac_stat.txt 2001\n", "output/qglac_stat.txt 2001\n" + DYNAMIC_ROWS)
        # The snow grids of every step that the mass balance takes.
        for name in ("rain", "snow"):
            replace_once(path, "output/%s\n0\n" % name, "output/%s\n2\n" % name)
    return change


def step_grids(out, base):
    paths = sorted(glob.glob(os.path.join(out, base + "_2021*")))
    return [read_double_grid(p) for p in paths]


class DynamicGlacierModel(unittest.TestCase):
    def run_fixture(self, name, method, threads=1):
        d = scratch(name)
        prepare_fixture(FIXTURE, d)
        make_dynamic(method)(d)
        run_on_threads(self, d, CONTROL, threads)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        return d

    def check_mass_balance(self, d):
        out = os.path.join(d, "output")
        grids = {base: step_grids(out, base)
                 for base in ("snow", "rain", "meltglac", "firnmelt", "icemelt", "evapglac", "gmb", "solidglac",
                              "liquidglac")}
        for base, steps in grids.items():
            self.assertEqual(len(steps), STEPS, base)
        fractions = read_ascii_grid(os.path.join(d, "glacierized.asc"))
        cells = [v for row in fractions for v in row]
        glacier = [k for k, g in enumerate(cells) if g > 0]
        self.assertTrue(glacier)
        total = [0.0] * len(cells)
        melted = 0.0
        for step in range(STEPS):
            def at(base, k):
                return grids[base][step][k]
            for k in glacier:
                total[k] += (at("snow", k) + at("rain", k) - at("meltglac", k) - at("firnmelt", k) - at("icemelt", k)
                             - at("evapglac", k))
                melted += at("firnmelt", k) + at("icemelt", k)
                # The glacier's snow: what it held, what fell, what left.
                before = (grids["solidglac"][step - 1][k] + grids["liquidglac"][step - 1][k]) if step else 0.0
                after = at("solidglac", k) + at("liquidglac", k)
                self.assertAlmostEqual(before + at("snow", k) + at("rain", k) - at("meltglac", k) - at("evapglac", k),
                                       after, delta=1e-9)
            for k in glacier:
                self.assertAlmostEqual(grids["gmb"][step][k], total[k], delta=1e-9, msg="step %d cell %d" % (step, k))
        # Warm days: ice and firn melt and the balance falls.
        self.assertGreater(melted, 1.0)
        self.assertLess(min(total[k] for k in glacier), 0)
        return grids

    def test_mass_balance_is_the_sum_of_the_step_increments(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with them")
        for method in (11, 13):
            with self.subTest(method=method):
                self.check_mass_balance(self.run_fixture("dynamic_glacier_%d" % method, method))

    def test_second_day_from_the_written_state_equals_the_unbroken_run(self):
        """The first six hours write their end state (the unsaturated zone's grids and storage file, the
        snow storages, and with "readGlacierGrids" 1 to come the firn stack, the mass-balance grids
        and the snow on the glaciers); the next six hours read them and write every file of their steps
        as the unbroken run does, byte for byte, and the same table rows."""
        if WITH_MPI:
            self.skipTest("the serial build checks the split run")

        def period(text):
            def change(d):
                make_dynamic(11)(d)
                path = os.path.join(d, CONTROL)
                replace_once(path, "[model_time]\n" + FIXTURE_RUN, "[model_time]\n" + text)
                for name in ("gwtheta.grd", "gwlevel.grd", "se.stk", "excess.stk", "days", "age", "solid", "liquid",
                             "total", "firnstack", "oldgmb", "totalglac"):
                    replace_once(path, "output/%s\n0\n" % name, "output/%s\n3\n" % name)
            return change

        whole = self.run_split("dynamic_glacier_split_whole", period(WHOLE_RUN))
        first = self.run_split("dynamic_glacier_split_first", period(FIRST_PART))

        def from_state(d):
            period(SECOND_PART)(d)
            for name in SPLIT_STATE + ("excess.stk", "solid", "liquid", "total", "days", "age", "firnstack", "gmb",
                                       "oldgmb", "solidglac", "liquidglac", "totalglac"):
                shutil.copy(os.path.join(first, "output", name), os.path.join(d, "output", name))
            shutil.copy(os.path.join(first, "snow_albedo"), os.path.join(d, "snow_albedo"))
            # The elevation model that excess ice settled.
            shutil.copy(os.path.join(first, "dem.asc_out"), os.path.join(d, "dem.asc_out"))
            path = os.path.join(d, CONTROL)
            replace_once(path, "0                   # start state computed", "1                   # start state read")
            replace_once(path, "0                   # the storages start empty", "1                   # read")
            replace_once(path, "0                   # glacier grids made", "1                   # glacier grids read")

        second = self.run_split("dynamic_glacier_split_second", from_state)
        # The state of the first part holds firn, a mass balance and the linear storages.
        with open(os.path.join(first, "output", "state_0")) as f:
            self.assertIn("[snow_model_v2]", f.read())
        gmb = read_double_grid(os.path.join(first, "output", "gmb"))
        self.assertTrue(any(v < 0 and v != NODATA for v in gmb))
        # Every stamped file of the second part, and the end state, byte for byte.
        def second_part(d):
            hours = ["*_20210621.%02d00" % h for h in range(SPLIT_STEPS, 2 * SPLIT_STEPS)]
            return sorted(os.path.relpath(p, d) for h in hours for p in glob.glob(os.path.join(d, "output", h)))
        stamped = second_part(second)
        self.assertGreater(len(stamped), SPLIT_STEPS * 10)
        self.assertEqual(stamped, second_part(whole))
        for rel in stamped + ["output/" + name for name in ("firnstack", "gmb", "oldgmb", "solidglac", "liquidglac",
                                                            "totalglac", "solid", "liquid", "total", "excess.stk",
                                                            "state_0")] + ["dem.asc_out"]:
            with open(os.path.join(whole, rel), "rb") as a, open(os.path.join(second, rel), "rb") as b:
                self.assertEqual(a.read(), b.read(), rel)
        for name in ("qice", "qfirn", "qglac", "qsnowglac", "firn", "gmb1", "gmb2", "nonglac", "qg"):
            with self.subTest(table=name):
                whole_rows = read_zone_table(os.path.join(whole, "output", name + "_stat.txt"))
                second_rows = read_zone_table(os.path.join(second, "output", name + "_stat.txt"))
                self.assertEqual(len(second_rows), SPLIT_STEPS)
                self.assertEqual(second_rows, whole_rows[SPLIT_STEPS:])

    def run_split(self, name, change):
        d = scratch(name)
        prepare_fixture(FIXTURE, d)
        change(d)
        run_on_threads(self, d, CONTROL, 1)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        return d

    def test_threads_and_processes_give_the_same_files(self):
        if WITH_MPI:
            compare_with_serial(self, lambda d: (prepare_fixture(FIXTURE, d), make_dynamic(11)(d)),
                                [CONTROL, "-diaglevel:INFO"], "dynamic_glacier_mpi",
                                ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))
            return
        one = self.run_fixture("dynamic_glacier_threads_1", 11, threads=1)
        four = self.run_fixture("dynamic_glacier_threads_4", 11, threads=4)
        assert_same_files(self, one, four)


if __name__ == "__main__":
    unittest.main()
