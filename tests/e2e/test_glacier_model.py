"""Glaciers of fixed extent on the glacier fixture (tests/fixtures/glacier_basin: the unsaturated zone's
run fixture with the snow model on and ice and firn on its high cells, 48 hourly steps): the melt
grids of ice and firn and the four glacier tables equal the recomputation of reference.py through the
three linear glacier storages; the unsaturated zone's total runoff of a glacierized subbasin is its
direct runoff, interflow and baseflow plus the glacier runoff; the second day started from the state
of the first equals the unbroken run; the files are the same on 1 and 4 threads and on 1, 2 and 3
processes of the MPI program as of the serial one. With "ThawCoeffPermaFrost" (Stefan's
alpha = sqrt(2 k T 86400 / (L_f rho_w w)) for k 1.8 W/(m K), T 10 K, L_f 3.34e5 J/kg, w 0.3, with all
its digits) and "PermafrostThawDepth" the snow-free cells thaw to alpha sqrt(t), and the unsaturated
zone (heat transfer off) takes the reduced conductivity of "[permafrost]"."""

import importlib.util
import math
import os
import unittest

from kalvo_e2e import (FIXTURES, PROCESS_LOGS, WITH_MPI, assert_thread_counts_write_the_same_files,
                       compare_with_serial, copy_outputs, diag_entries, prepare_fixture, read_zone_table, replace_once,
                       run, run_on_threads, scratch, serial_diag_name)

FIXTURE = "glacier_basin"
CONTROL = "glacier.ctl"
_spec = importlib.util.spec_from_file_location("glacier_reference", os.path.join(FIXTURES, FIXTURE, "reference.py"))
reference = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(reference)

SUBBASINS = (1, 2, 5)
STEPS = 48
WHOLE_RUN = "0\n21\n6\n2021\n23\n22\n6\n2021\n"
FIRST_DAY = "0\n21\n6\n2021\n23\n21\n6\n2021\n"
SECOND_DAY = "0\n22\n6\n2021\n23\n22\n6\n2021\n"
# The state that the second day reads: the storage content file and the unsaturated zone's grids.
STATE_FILES = ("theta.grd", "hgeo.grd", "hh.grd", "temper.stk", "se.stk", "excess.stk", "gwstand.grd", "gwlevel.grd",
               "gwtheta.grd", "deltagw.grd", "pond.grd", "state_0")


ALPHA = math.sqrt(2 * 1.8 * 10 * 86400 / (3.34e5 * 1000 * 0.3))  # m per square root of a day


def with_permafrost(reduced_ksat):
    """The control file with the two permafrost grids and "[permafrost]", heat transfer off and the
    ArcVeg section, which needs it, removed."""
    def change(d):
        edit(d, "[standard_grids]\n19\n",
             "[standard_grids]\n21\n"
             "ThawCoeffPermaFrost.asc ThawCoeffPermaFrost fillcode = 0 readcode = 0 defaultValue = %.17g\n"
             "PermafrostThawDepth.asc PermafrostThawDepth fillcode = 0 readcode = 0 defaultValue = 0\n" % ALPHA)
        edit(d, "[heat_transfer]\n1\n", "[heat_transfer]\n0\n")
        edit(d, "[ArcVegIntegration]\n", "[ArcVegIntegration_removed]\n")
        edit(d, "[ice_firn]\n", "[permafrost]\n1                   # Permafrost-Method\n"
             "3                   # Min_Snow_Age_Refreeze, days\n1                   # Max_SWE_SnowFree, mm\n"
             "output/thaw_stat.txt 2001\n%g              # reduced k_sat (in m/s)\n\n[ice_firn]\n" % reduced_ksat)
    return change


def edit(directory, old, new):
    replace_once(os.path.join(directory, CONTROL), old, new)


class GlacierModel(unittest.TestCase):
    def run_fixture(self, name, threads=2, change=None):
        d = scratch(name)
        prepare_fixture(FIXTURE, d)
        if change:
            change(d)
        run_on_threads(self, d, CONTROL, threads)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        return d

    def test_melt_grids_and_tables_equal_the_recomputation(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with them")
        d = self.run_fixture("glacier_reference")
        out = os.path.join(d, "output")
        results = reference.recompute(d)
        self.assertEqual(len(results), STEPS)
        for stamp, step in results.items():
            for name, base in (("ice", "icemelt"), ("firn", "firnmelt")):
                written = reference.double_grid(os.path.join(out, base + "_" + stamp))
                for k, expected in enumerate(step[name]):
                    self.assertAlmostEqual(written[k], expected, delta=1e-9, msg="%s %s cell %d" % (base, stamp, k))
        # Warm days: the bare ice and firn melt every hour, and the glacier runoff grows from its start.
        first = results[min(results)]
        self.assertGreater(max(first["ice"]), 0.2)
        self.assertGreater(max(first["firn"]), 0.1)
        # The snow melt on ice areas beside the total: qglac_stat.txt gives qglac_stat_qsgl_.txt.
        tables = {name: read_zone_table(os.path.join(out, name + ".txt"))
                  for name in ("qice_stat", "qfirn_stat", "qglac_stat", "qglac_stat_qsgl_", "qd_stat", "qi_stat",
                               "qb_stat", "qg_stat")}
        for name, rows in tables.items():
            self.assertEqual(len(rows), STEPS, name)
            self.assertTrue(all(len(row) == len(SUBBASINS) + 1 for row in rows), name)
        delta = 0.51e-5
        for step, stamp in enumerate(sorted(results)):
            expected = results[stamp]
            for i, sub in enumerate(SUBBASINS):
                self.assertAlmostEqual(tables["qice_stat"][step][i], expected["M_ice"][sub], delta=delta)
                self.assertAlmostEqual(tables["qfirn_stat"][step][i], expected["M_firn"][sub], delta=delta)
                self.assertAlmostEqual(tables["qglac_stat"][step][i], expected["runoff"][sub], delta=delta,
                                       msg="qglac step %d subbasin %d" % (step, sub))
                self.assertAlmostEqual(tables["qglac_stat_qsgl_"][step][i], expected["M_snow"][sub], delta=delta)
                # The soil model's total runoff takes the glacier runoff of its glacierized subbasins.
                parts = tables["qd_stat"][step][i] + tables["qi_stat"][step][i] + tables["qb_stat"][step][i]
                self.assertAlmostEqual(tables["qg_stat"][step][i], parts + expected["runoff"][sub], delta=2e-5)
            self.assertAlmostEqual(tables["qice_stat"][step][-1], expected["M_ice_total"], delta=delta)
            self.assertAlmostEqual(tables["qglac_stat"][step][-1], expected["runoff_total"], delta=delta)
        self.assertEqual([row[2] for row in tables["qglac_stat"]], [0.0] * STEPS)
        self.assertGreater(tables["qglac_stat"][-1][0], tables["qglac_stat"][0][0])

    def test_second_day_from_the_state_equals_the_unbroken_run(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the split run")

        def period(text):
            def change(d):
                edit(d, "[model_time]\n" + WHOLE_RUN, "[model_time]\n" + text)
                for name in ("gwtheta.grd", "gwlevel.grd", "excess.stk", "se.stk"):
                    edit(d, "output/%s\n0\n" % name, "output/%s\n2\n" % name)
            return change

        whole = self.run_fixture("glacier_split_whole", change=period(WHOLE_RUN))
        first = self.run_fixture("glacier_split_first", change=period(FIRST_DAY))

        def from_state(d):
            period(SECOND_DAY)(d)
            copy_outputs(first, d, STATE_FILES)
            # The snow albedo and the elevation model that excess ice settled, beside the inputs.
            for name in ("snow_albedo", "dem.asc_out"):
                with open(os.path.join(first, name), "rb") as f, open(os.path.join(d, name), "wb") as g:
                    g.write(f.read())
            edit(d, "0                   # start state computed", "1                   # start state read")

        second = self.run_fixture("glacier_split_second", change=from_state)
        with open(os.path.join(first, "output", "state_0")) as f:
            self.assertIn("[snow_model_v2]", f.read())
        for name in ("qice", "qfirn", "qglac", "qg", "qd"):
            with self.subTest(table=name):
                whole_rows = read_zone_table(os.path.join(whole, "output", name + "_stat.txt"))
                second_rows = read_zone_table(os.path.join(second, "output", name + "_stat.txt"))
                self.assertEqual(len(second_rows), 24)
                self.assertEqual(second_rows, whole_rows[24:])
        with open(os.path.join(whole, "output", "state_0"), "rb") as f, \
                open(os.path.join(second, "output", "state_0"), "rb") as g:
            self.assertEqual(g.read(), f.read())

    def test_permafrost_thaws_by_the_square_root_of_the_snow_free_time(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values")
        tight = self.run_fixture("glacier_permafrost_tight", change=with_permafrost(1e-12))
        thaw = read_zone_table(os.path.join(tight, "output", "thaw_stat.txt"))
        self.assertEqual(len(thaw), STEPS)
        # Every cell is free of snow in every step: after 30 days Stefan's depth, here sqrt(k / 24) days.
        for k, row in enumerate(thaw, start=1):
            for value in row:
                self.assertAlmostEqual(value, ALPHA * math.sqrt(k / 24.0), delta=0.51e-4, msg="step %d" % k)
        self.assertAlmostEqual(thaw[-1][-1], 0.2492, delta=0.51e-4)
        # The soil model reads the reduced conductivity: a loose one gives other runoff.
        loose = self.run_fixture("glacier_permafrost_loose", change=with_permafrost(1e-3))
        tight_rows = read_zone_table(os.path.join(tight, "output", "sb1_stat.txt"))
        loose_rows = read_zone_table(os.path.join(loose, "output", "sb1_stat.txt"))
        self.assertEqual(len(tight_rows), STEPS)
        self.assertNotEqual(tight_rows, loose_rows)

    def test_threads_and_processes_give_the_same_files(self):
        if WITH_MPI:
            # From INFO up: the process that holds the control point writes its file's "write" entries.
            compare_with_serial(self, lambda d: prepare_fixture(FIXTURE, d), [CONTROL, "-diaglevel:INFO"],
                                "glacier_mpi", ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))
            return
        assert_thread_counts_write_the_same_files(
            self, lambda threads: self.run_fixture("glacier_threads_%d" % threads, threads=threads))


if __name__ == "__main__":
    unittest.main()
