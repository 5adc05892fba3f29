"""The snow in the forest canopy on the snow-canopy fixture (tests/fixtures/snow_canopy, make_fixture.py:
forest over meadow and shrub over meadow, hourly through a snowfall and a thaw): interception method 22
over snow method 1 and method 32 (with the canopy energy balance) over snow method 5 write their 11
(15) grids of the snow in the canopy and 10 (14) tables; the water of every cell closes in every step
(precipitation = throughfall of layer 0 + snow unloaded + change of the canopy's snow load +
sublimation + the layers' storage change and evaporation); the forest holds and unloads snow, the
shrub cells stay open (their liquid water is the precipitation); with snow on the ground the canopy
temperature is solved. The files are the same on 1 and 4 threads and on 1, 2 and 3 processes of the
MPI program as of the serial program. Method 32 over snow method 1 (no "surftemp") ends with 1160, a
statistics row of the energy balance without its code with 17 naming that row. Method 22 split after its
first day (the second reads the canopy's storages and the air temperatures of the last day, whose mean
the canopy takes) writes every grid and table row of the snow in the canopy of the unbroken run."""

import glob
import os
import shutil
import unittest

from kalvo_e2e import (SANITIZED, WITH_MPI, assert_thread_counts_write_the_same_files, compare_with_serial, diag_entries,
                       prepare_fixture, read_double_grid, replace_once, run, run_on_threads, scratch,
                       serial_diag_name)

FIXTURE = "snow_canopy"
NODATA = -9999
CANOPY = ("sctemp", "scrh", "scrad", "scwind", "scload", "scage", "scalbedo", "scsublim", "scsnow", "scliquid")
ENERGY = ("ceb", "cebtemp", "cebtempold", "cebdiff")
LAYERS = (1, 2)


def prepare(directory):
    prepare_fixture(FIXTURE, directory)


def stamps(out):
    return sorted(os.path.basename(p)[len("prec_"):] for p in glob.glob(os.path.join(out, "prec_2021*")))


class SnowCanopy(unittest.TestCase):
    def run_fixture(self, method, threads=2):
        d = scratch("snow_canopy_%d_%d" % (method, threads))
        prepare(d)
        run_on_threads(self, d, "canopy%d.ctl" % method, threads)
        return d

    def check_run(self, method):
        if WITH_MPI:
            self.skipTest("the serial build checks the balance; the MPI build compares its files with it")
        out = os.path.join(self.run_fixture(method), "output")
        grids = CANOPY + (ENERGY if method > 30 else ())
        for stem in CANOPY + ENERGY:
            self.assertEqual(os.path.exists(os.path.join(out, stem + "_stat.txt")), stem in grids, stem)
            self.assertEqual(bool(glob.glob(os.path.join(out, stem + "_2021*"))), stem in grids, stem)
        with open(os.path.join(out, "scload_stat.txt")) as f:
            self.assertIn("SCN_LOAD_in_mm", f.read())
        dates = stamps(out)
        self.assertEqual(len(dates), 48)
        read = lambda stem, date: read_double_grid(os.path.join(out, "%s_%s" % (stem, date)))
        previous = None
        most_load = unloaded = open_cells = solved = 0
        for date in dates:
            g = {stem: read(stem, date) for stem in ("prec", "throughfall", "scsnow", "scliquid", "scload",
                                                       "scsublim", "throughfall_Layer_1")}
            for l in LAYERS:
                g["storage%d" % l] = read("interception_storage_Layer_%d" % l, date)
                g["evaporation%d" % l] = read("interception_evaporation_Layer_%d" % l, date)
            if method > 30:
                g["cebtemp"] = read("cebtemp", date)
                g["sctemp"] = read("sctemp", date)
                g["snowtotal"] = read("snowtotal", date)
            if previous is None:
                previous = {k: [0.0] * len(v) for k, v in g.items()}
            for k, p in enumerate(g["prec"]):
                if g["throughfall"][k] == NODATA:
                    continue
                layers = sum(g["storage%d" % l][k] - previous["storage%d" % l][k] + g["evaporation%d" % l][k]
                             for l in LAYERS)
                total = (g["throughfall"][k] + g["scsnow"][k] + g["scload"][k] - previous["scload"][k] +
                         g["scsublim"][k] + layers)
                self.assertAlmostEqual(p, total, delta=1e-9, msg="%s cell %d" % (date, k))
                # The rain interception of the top layer receives the liquid water below the canopy.
                self.assertAlmostEqual(g["scliquid"][k], g["throughfall_Layer_1"][k] + g["storage1"][k] -
                                       previous["storage1"][k] + g["evaporation1"][k], delta=1e-9)
                most_load = max(most_load, g["scload"][k])
                unloaded += g["scload"][k] < previous["scload"][k] and g["scsnow"][k] > 0 and p == 0
                if g["scload"][k] == 0 and g["scliquid"][k] == p and g["scsnow"][k] == 0:
                    open_cells += 1
                if method > 30 and g["snowtotal"][k] > 0 and g["scload"][k] > 0:
                    solved += g["cebtemp"][k] != g["sctemp"][k] + 273.16
            previous = g
        self.assertGreater(most_load, 1.0)
        self.assertGreater(unloaded, 0)
        self.assertGreater(open_cells, 0)
        if method > 30:
            self.assertGreater(solved, 0)

    def test_method_22_over_snow_method_1_closes_the_water_of_every_cell(self):
        self.check_run(22)

    def test_method_32_over_snow_method_5_closes_the_water_of_every_cell(self):
        self.check_run(32)

    def test_one_and_four_threads_write_the_same_files(self):
        assert_thread_counts_write_the_same_files(self, lambda threads: self.run_fixture(32, threads))

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        for method in (22, 32):
            with self.subTest(method=method):
                compare_with_serial(self, prepare, ["canopy%d.ctl" % method], "snow_canopy_%d" % method)

    def test_a_run_split_after_the_first_day_equals_the_unbroken_run(self):
        if WITH_MPI or SANITIZED:
            self.skipTest("the serial build checks the split run")
        whole_time = "[model_time]\n0\n5\n1\n2021\n23\n6\n1\n2021\n"
        runs = {}
        for name, period, read in (("whole", whole_time, False),
                                   ("first", "[model_time]\n0\n5\n1\n2021\n23\n5\n1\n2021\n", False),
                                   ("second", "[model_time]\n0\n6\n1\n2021\n23\n6\n1\n2021\n", True)):
            d = runs[name] = scratch("snow_canopy_split_" + name)
            prepare(d)
            control = os.path.join(d, "canopy22.ctl")
            replace_once(control, whole_time, period)
            if read:
                replace_once(control, "0  # empty storages", "1  # storages read")
                first = runs["first"]
                state = [os.path.join("output", n) for n in ("scload", "scage", "scalbedo", "interception_storage",
                                                             "interception_storage_Layer_1",
                                                             "interception_storage_Layer_2")]
                state += [n for n in os.listdir(first) if n.startswith("sctemperature_history_")]
                self.assertEqual(len(state), 6 + 24)
                for n in state:
                    shutil.copy(os.path.join(first, n), os.path.join(d, n))
            run_on_threads(self, d, "canopy22.ctl", 2)
            entries = diag_entries(os.path.join(d, serial_diag_name()))
            self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        whole, second = (os.path.join(runs[n], "output") for n in ("whole", "second"))
        grids = sorted(n for n in os.listdir(second) if n.startswith(CANOPY) and "_20210106" in n)
        self.assertEqual(len(grids), 24 * len(CANOPY))
        for n in grids:
            with open(os.path.join(whole, n), "rb") as f, open(os.path.join(second, n), "rb") as g:
                self.assertTrue(f.read() == g.read(), n)
        for stem in CANOPY:
            with open(os.path.join(whole, stem + "_stat.txt")) as f, \
                    open(os.path.join(second, stem + "_stat.txt")) as g:
                second_day = [line for line in f if line.startswith("2021\t 1\t 6\t")]
                self.assertEqual(len(second_day), 24)
                self.assertEqual([line for line in g if line.startswith("2021\t 1\t")], second_day, stem)

    def test_bad_sections_stop_the_run(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the section")
        cases = (
            ("1160", "5                   # method", "1                   # method", 1160,
             "snow surface temperatur not available in advanced snow interception model with canopy energy "
             "balance (in snow model, an energy balance approach should be used)"),
            ("17", "output/ceb_stat.txt 2001", "output/ceb_stat.txt", 17,
             "name canopy energy balance output statistics file for"),
        )
        for name, old, new, code, message in cases:
            with self.subTest(name):
                d = scratch("snow_canopy_bad_%s" % name)
                prepare(d)
                replace_once(os.path.join(d, "canopy32.ctl"), old, new)
                result = run(["canopy32.ctl"], d)
                self.assertEqual(result.returncode, code & 0xff, result.stdout[-3000:])
                entries = diag_entries(os.path.join(d, serial_diag_name()))
                self.assertTrue([t for level, t in entries if level == 0 and message in t], entries[-5:])


if __name__ == "__main__":
    unittest.main()
