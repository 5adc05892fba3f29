"""A well in a confined aquifer through the time loop (groundwater_theis/theis.ctl: the groundwater model
alone, the soil side stood in for by grids; 121 x 121 cells of 50 m, layer 2 with T 1e-3 m2/s and S 1e-4,
fixed heads on the border, 0.01 m3/s taken from the centre, 24 hourly steps, the point iteration with
sor-parameter 1.8 to 1e-10 m). The drawdown of layer 2 after a day equals this grid's backward Euler
(reference.py, numpy) to 1e-6 m and the Theis solution within 1 %; "gw_balance2" is -14.4 mm at the
well in every step, 0 at the free cells and at the fixed cells the water they give; the control-point
file has its header and a row per sub-step of 4 + 12 values, the sixth of each layer the control cell's
"baseflow"; the report line comes on the progress hours only. Two tracers at 2 in the whole aquifer
stay uniform while the well draws the water together: the kept one at 2 (1e-12), the one with a
half-life of a day at 1 after the day's 24 sub-steps (1e-9), in the stores and the zone tables of both
layers. A run split after 11 h, whose second part reads the heads, start-of-step heads and stores
the first part wrote, writes the continuous run's grids of the hours after. 1 and 4 threads write the
same files (stores and tables included), and 1, 2 and 3 processes of
the MPI program those of the serial program."""

import glob
import os
import unittest

import shutil

from kalvo_e2e import (WITH_MPI, ascii_grid_header, assert_thread_counts_write_the_same_files, compare_with_serial,
                       diag_entries, prepare_fixture, read_double_grid, replace_once, run_on_threads, scratch,
                       serial_diag_name, write_ascii_grid)

FIXTURE = "groundwater_theis"
CONTROL = "theis.ctl"
N = 121
CENTRE = (61, 61)
# This grid's backward Euler (reference.py) and Theis at 100, 150 and 200 m after 24 hours.
BACKWARD_EULER = {2: 4.2203726, 3: 3.5543578, 4: 3.0914201}
THEIS = {2: 4.19449, 3: 3.55205, 4: 3.09820}
T = 1e-3
DT = 3600.0
AREA = 50.0 * 50.0


def grid(path):
    values = read_double_grid(path)
    return [values[r * N:(r + 1) * N] for r in range(N)]


def stamped(directory, stem):
    """The grids written with a date stamp under stem, in date order."""
    return sorted(glob.glob(os.path.join(directory, stem + "_2021*")))


def prepare(directory):
    prepare_fixture(FIXTURE, directory)
    # The tracer stores that the run reads with its heads: 2 in every cell of both layers.
    header = ascii_grid_header(os.path.join(directory, "heads", "heads_1.asc"))
    os.makedirs(os.path.join(directory, "stores"), exist_ok=True)
    for name in ("chl", "tri"):
        for layer in (1, 2):
            write_ascii_grid(os.path.join(directory, "stores", "%s%dgrou.asc" % (name, layer)), header, [["2"] * N] * N)


class GroundwaterTheis(unittest.TestCase):
    whole = None

    def whole_run(self):
        """The unbroken day on 2 threads, run once for the checks of its files."""
        if GroundwaterTheis.whole is None:
            GroundwaterTheis.whole = self.run_fixture("groundwater_theis")
        return GroundwaterTheis.whole

    def run_fixture(self, name, threads=2):
        d = scratch(name)
        prepare(d)
        run_on_threads(self, d, CONTROL, threads)
        return d

    def test_drawdown_balances_control_point_and_report_line(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the files; the MPI build compares its files with them")
        d = self.whole_run()
        heads = [p for p in stamped(os.path.join(d, "heads"), "heads_2") if "_old" not in p]
        starts = stamped(os.path.join(d, "heads"), "heads_2_old")
        balances = stamped(os.path.join(d, "output"), "balance_2")
        self.assertEqual(len(heads), 24)
        self.assertEqual(len(starts), 24)
        self.assertEqual(len(balances), 24)

        last = grid(heads[-1])
        r, c = CENTRE[0] - 1, CENTRE[1] - 1
        for k, expected in BACKWARD_EULER.items():
            drawdown = 119 - last[r][c + k]
            self.assertAlmostEqual(drawdown, expected, delta=1e-6)
            self.assertAlmostEqual(drawdown, THEIS[k], delta=0.01 * THEIS[k])
            # The same in the four directions.
            for other in (last[r][c - k], last[r + k][c], last[r - k][c]):
                self.assertAlmostEqual(other, last[r][c + k], delta=1e-9)

        for head_path, start_path, balance_path in zip(heads, starts, balances):
            h, b = grid(head_path), grid(balance_path)
            self.assertAlmostEqual(b[r][c], -14.4, delta=1e-6, msg=balance_path)
            free = max(abs(b[i][j]) for i in range(1, N - 1) for j in range(1, N - 1) if (i, j) != (r, c))
            self.assertLess(free, 1e-6, balance_path)
            # A fixed cell in the middle of the northern border gives what flows to its one free
            # neighbour; a corner has none.
            supply = T * (119 - h[1][c]) * DT / AREA * 1000
            self.assertAlmostEqual(b[0][c], supply, delta=1e-9 + 1e-6 * supply)
            self.assertEqual(b[0][0], 0)
            self.assertEqual(grid(start_path)[0][c], 119)

        with open(os.path.join(d, "output", "cp.txt")) as f:
            lines = f.read().split("\n")
        header = "YY\tMM\tDD\tHH\tcontrol_point_fluxes[102][61]" + "".join(
            "[lr: %d, 1]\t[lr: %d, 2]\t[lr: %d, 3]\t[lr: %d, 4]\t[lr: %d, up]\t[lr: %d, down]\t" % ((l,) * 6)
            for l in (1, 2))
        self.assertEqual(lines[0], header)
        rows = [line.split("\t") for line in lines[1:] if line]
        self.assertEqual(len(rows), 24)
        for hour, row in enumerate(rows):
            self.assertEqual(row[:4], ["2021", "6", "21", str(hour)])
            self.assertEqual(len(row), 4 + 12)
        # The heads of layer 2 around the control cell after the last step, as %g writes them.
        self.assertEqual(rows[-1][10:15], ["%g" % v for v in (last[101][60], last[100][60], last[101][61],
                                                              last[102][60], last[101][59])])
        # The layer-1 table stays where the stand-in puts it: its drainage is 0 to rounding.
        self.assertLess(abs(float(rows[-1][9])), 1e-15)
        self.assertEqual(rows[-1][9], rows[-1][15])

        entries = [t for _, t in diag_entries(os.path.join(d, serial_diag_name()))]
        reports = [t for t in entries if t.startswith("GWlevel ")]
        # Progress every 6 hours: 6, 12 and 18 h (not at 0 h), two layers each.
        self.assertEqual(len(reports), 6, reports)
        self.assertRegex(reports[1], r"^GWlevel 2, MPI-rank 0, Steps [0-9]+ err [-+.e0-9]+, SOR 1\.8, "
                                     r"osc\. at 0 points \(av: 0, max 0\)$")
        self.assertIn("write ./output/cp.txt(3264 of 2097152 buffer-bytes)", entries)

    def test_uniform_solutes_stay_uniform_and_decay(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the files; the MPI build compares its files with them")
        d = self.whole_run()
        out = os.path.join(d, "stores")
        for name, expected, tolerance in (("chl", 2, 1e-12), ("tri", 1, 1e-9)):
            for layer in (1, 2):
                stores = stamped(out, "%s%dgrou" % (name, layer))
                self.assertEqual(len(stores), 24, name)
                values = [v for v in read_double_grid(stores[-1]) if v != -9999]
                self.assertEqual(len(values), N * N)
                self.assertLess(max(abs(v - expected) for v in values), tolerance, stores[-1])
                with open(os.path.join(out, "%sgrou%d.sta" % (name, layer))) as f:
                    lines = f.read().split("\n")
                self.assertIn("tracer concentration for tracer %d in layer %d (%s) " % (
                    1 if name == "chl" else 2, layer, name), lines[1])
                last = [float(v) for v in lines[-2].split()[4:]]
                self.assertTrue(last)
                for v in last:
                    self.assertAlmostEqual(v, expected, delta=1e-5)

    def test_split_run_reading_heads_and_stores_equals_the_continuous_run(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the files; the MPI build compares its files with them")
        whole = self.whole_run()
        first = scratch("groundwater_theis_first")
        prepare(first)
        replace_once(os.path.join(first, CONTROL), "23      # end hour", "11      # end hour")
        run_on_threads(self, first, CONTROL, 2)
        second = scratch("groundwater_theis_second")
        prepare(second)
        replace_once(os.path.join(second, CONTROL), "0       # start hour", "12      # start hour")
        last = "_20210621.1100"
        # Layer 1 takes the stand-in table every sub-step: its files are the fixture's.
        for stem in ("heads_2", "heads_2_old"):
            shutil.copy(os.path.join(first, "heads", stem + last), os.path.join(second, "heads", stem + ".asc"))
        for layer in (1, 2):
            for name in ("chl", "tri"):
                stem = "%s%dgrou" % (name, layer)
                shutil.copy(os.path.join(first, "stores", stem + last), os.path.join(second, "stores", stem + ".asc"))
        run_on_threads(self, second, CONTROL, 2)
        compared = 0
        for sub in ("heads", "stores", "output"):
            for path in sorted(glob.glob(os.path.join(second, sub, "*_20210621.*"))):
                name = os.path.basename(path)
                with open(path, "rb") as a, open(os.path.join(whole, sub, name), "rb") as b:
                    self.assertEqual(a.read(), b.read(), name)
                compared += 1
        # Layer 2's heads, start heads and balances and the four stores: 12 hours each.
        self.assertEqual(compared, 7 * 12)

    def test_thread_counts_write_the_same_files(self):
        assert_thread_counts_write_the_same_files(
            self, lambda threads: self.run_fixture("groundwater_theis_threads%d" % threads, threads))

    def test_processes_write_the_serial_files(self):
        compare_with_serial(self, prepare, [CONTROL], "groundwater_theis")


if __name__ == "__main__":
    unittest.main()
