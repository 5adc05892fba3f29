"""Temperature by the elevation regression of three stations and precipitation corrected by
temperature and wind (tests/fixtures/meteo_regression): the first step's temperature is the
two-segment profile of the 300/500/800 m stations, the first step's precipitation the distance
weighting of the corrected station values (recomputed here); the same files on 1 and 4 threads, and
on 1, 2 and 3 processes of the MPI program against the serial program."""

import glob
import os
import unittest

from kalvo_e2e import (WITH_MPI, assert_thread_counts_write_the_same_files, compare_with_serial, prepare_fixture,
                       read_ascii_grid, run_on_threads, scratch)

FIXTURE = "meteo_regression"
NODATA = -9999
NROWS, NCOLS, CELL, XLL, YLL = 8, 12, 250.0, 600000.0, 5200000.0


def prepare(directory):
    prepare_fixture(FIXTURE, directory)


def profile(z):
    # Lower line 11.5 - 0.005 z up to 500 m, upper line 12.333 - 0.006667 z above.
    return 11.5 - 0.005 * z if z <= 500 else 37.0 / 3 - z / 150.0


class MeteoRegression(unittest.TestCase):
    def run_fixture(self, threads=2):
        d = scratch("meteo_regression_%d" % threads)
        prepare(d)
        run_on_threads(self, d, "run.ctl", threads)
        return d

    def test_first_step_profile_and_corrected_precipitation(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the grids; the MPI build compares its files with it")
        d = self.run_fixture()
        temps = sorted(glob.glob(os.path.join(d, "output", "temp_*")))
        precs = sorted(glob.glob(os.path.join(d, "output", "prec_*")))
        self.assertEqual(len(temps), 4)
        self.assertEqual(len(precs), 4)
        dem = read_ascii_grid(os.path.join(d, "dem.asc"))
        temp = read_ascii_grid(temps[0])
        prec = read_ascii_grid(precs[0])
        # Stations of the first hour: temperature at the station by the profile (limit 8 degrees),
        # wind of the station itself (the wind stations stand where the precipitation stations do).
        stations = [(150, 600300, 5201900, 1, 1), (400, 601200, 5200800, 2, 2), (700, 602200, 5201500, 3, 3),
                    (1100, 602900, 5200200, 4, 4)]
        corrected = []
        for z, x, y, p, w in stations:
            factor = 1 + 0.1 * w if profile(z) > 8 else 1.5 + 0.2 * w
            corrected.append((x, y, p * factor))
        self.assertAlmostEqual(corrected[2][2], 6.3)
        cells = 0
        for r in range(NROWS):
            for c in range(NCOLS):
                z = dem[r][c]
                if z == NODATA:
                    self.assertEqual(temp[r][c], NODATA)
                    continue
                cells += 1
                expected = profile(z)
                self.assertAlmostEqual(temp[r][c], expected, delta=2e-4 * (1 + abs(expected)), msg="%d %d" % (r, c))
                # The cell coordinates of the model are the lower-left corners.
                x = XLL + c * CELL
                y = YLL + (NROWS - 1 - r) * CELL
                weights = [1 / ((x - sx) ** 2 + (y - sy) ** 2) for sx, sy, _ in corrected]
                idw = sum(wt * v for wt, (_, _, v) in zip(weights, corrected)) / sum(weights)
                self.assertAlmostEqual(prec[r][c], idw, delta=2e-4 * (1 + idw), msg="%d %d" % (r, c))
        self.assertEqual(cells, 92)

    def test_one_and_four_threads_write_the_same_files(self):
        assert_thread_counts_write_the_same_files(self, self.run_fixture)

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        compare_with_serial(self, prepare, ["run.ctl"], "meteo_regression", expected=("output/temp_20210621.0000",))


if __name__ == "__main__":
    unittest.main()
