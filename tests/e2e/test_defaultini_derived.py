"""The grids that the configuration object derives: slope and aspect against gdaldem on a bumpy
elevation model, and every derived grid, statistics header and hand-over value of a basin with
irregular cells on 1, 2 and 3 MPI processes against the serial program.

The configuration object is driven by the unit-test program's DefaultiniRun test, which runs every
initialisation step on the control file named by KALVO_DEFAULTINI_RUN in its working directory."""

import math
import os
import shutil
import subprocess
import unittest

from kalvo_e2e import (SERIAL_PROGRAM, WITH_MPI, copy_fixture, output_files, process_counts_within, read_ascii_grid,
                       run, scratch, write_ascii_grid)

UNIT_TESTS = os.environ.get("KALVO_UNIT_TESTS", "")
FILTER = ["--gtest_filter=DefaultiniRun.*", "--gtest_color=no"]
ENV = {"KALVO_DEFAULTINI_RUN": "run.ctl"}
# Slope and aspect are written with six significant digits ("%g"): below 1e-3 degrees for values
# up to 360, so 5e-3 degrees is the tolerance of the comparison with gdaldem.
TOLERANCE = 5e-3

SECTIONS = """[output_interval]
24
0
0
0
WriteAsciiGrids = 1

[output_list]
0

[coordinates]
47.5
8.25
15
-1

[meteo_data_count]
1

[meteo_names]
temperature

[model_time]
0
1
1
2000
23
31
1
2000

[landuse_table]
1 land use
20 field 0.2 150 150 120 90 70 60 60 70 90 120 150 150 90 150 220 280 0 2 4 0 0.01 0.05 0.1 0.01 0 0.5 0.9 0 0.1 0.3 0.6 0.1 1.0 2.5

[soil_table]
1 soil type
23 oldloam 25 35 2e-5 300 1 0.43 0.078 3.6 1.56 4 0.2 50 0.01

[irrigation]
0

[radiation_correction]
0

[zone_grid]
zones.asc

[elevation_model]
dem.asc

[standard_grids]
0

[variable_grids]
0

[region_transition_distance]
300
"""


def write_grid(path, rows, cols, cellsize, value):
    header = ["ncols %d" % cols, "nrows %d" % rows, "xllcorner 600000", "yllcorner 5100000", "cellsize %g" % cellsize,
              "nodata_value -9999"]
    write_ascii_grid(path, header, [[value(r, c) for c in range(cols)] for r in range(rows)], "%.6f")


def unit_test_run(directory, processes=None, program=None):
    if WITH_MPI and processes is None and program is None:
        processes = 1
    return run(FILTER, directory, program=program or UNIT_TESTS, processes=processes, timeout=300, extra_env=ENV)


class DerivedGrids(unittest.TestCase):
    def setUp(self):
        if not UNIT_TESTS:
            self.skipTest("no unit-test program")

    def test_slope_and_aspect_agree_with_gdaldem(self):
        if shutil.which("gdaldem") is None:
            self.skipTest("gdaldem not installed")
        d = scratch("derived_gdaldem")
        rows, cols, size = 30, 34, 25.0

        def dem(r, c):
            x, y = c * size, (rows - r) * size
            return 200 + 40 * math.sin(x / 170.0) * math.cos(y / 230.0) + 0.05 * x - 0.03 * y + 8 * math.sin(x * y / 9e4)

        write_grid(os.path.join(d, "dem.asc"), rows, cols, size, dem)
        write_grid(os.path.join(d, "zones.asc"), rows, cols, size, lambda r, c: 1)
        with open(os.path.join(d, "run.ctl"), "w") as f:
            f.write(SECTIONS)
        result = unit_test_run(d)
        self.assertEqual(result.returncode, 0, result.stdout)
        ours = {"slope": read_ascii_grid(os.path.join(d, "dem.intern.sl")),
                "aspect": read_ascii_grid(os.path.join(d, "dem.intern.ex"))}
        for what in ("slope", "aspect"):
            with self.subTest(what=what):
                out = os.path.join(d, "gdal_%s.asc" % what)
                subprocess.run(["gdaldem", what, "dem.asc", out, "-alg", "ZevenbergenThorne", "-of", "AAIGrid", "-q"],
                               cwd=d, check=True)
                theirs = read_ascii_grid(out)
                compared = 0
                for r in range(1, rows - 1):
                    for c in range(1, cols - 1):
                        a, b = ours[what][r][c], theirs[r][c]
                        if what == "aspect" and b == -9999:
                            continue  # flat for gdaldem
                        diff = abs(a - b)
                        if what == "aspect":
                            diff = min(diff, 360 - diff)
                        self.assertLess(diff, TOLERANCE, "%s at row %d, column %d: %g against %g" % (what, r + 1, c + 1, a, b))
                        compared += 1
                self.assertGreater(compared, (rows - 2) * (cols - 2) * 0.9)

    def test_every_process_count_derives_the_grids_of_the_serial_program(self):
        if not WITH_MPI:
            self.skipTest("serial build")
        if not SERIAL_PROGRAM:
            self.skipTest("no serial program to compare with")
        serial_tests = os.path.join(os.path.dirname(os.path.dirname(SERIAL_PROGRAM)), "tests", "kalvo_tests")
        if not os.path.exists(serial_tests):
            self.skipTest("no serial unit-test program")
        # Files that differ by build or process count: diagnostics, the log with its times, the
        # console of the run and the division of the cells, which only the MPI program writes.
        ignore = ("code.txt", "modell_0.log", "MPIRegions_0")

        def files(directory):
            return [f for f in output_files(directory, ignore) if not f.endswith(".xml")]

        serial_dir = scratch("derived_basin_serial")
        copy_fixture("derived_basin", serial_dir)
        serial = unit_test_run(serial_dir, program=serial_tests)
        self.assertEqual(serial.returncode, 0, serial.stdout)
        expected = files(serial_dir)
        for name in ("handover.txt", "zones.intern.cx", "zones.intern.cy", "zones.intern.rca", "dem.intern.sl",
                     "dem.intern.ex", "rough.asc.filled", "rough_stat.txt", "cover_stat.txt", "run.ctl.intern"):
            self.assertIn(name, expected)
        for n in process_counts_within((1, 2, 3)):
            with self.subTest(processes=n):
                d = scratch("derived_basin_np%d" % n)
                copy_fixture("derived_basin", d)
                result = unit_test_run(d, processes=n)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertTrue(os.path.exists(os.path.join(d, "MPIRegions_0")))
                self.assertEqual(files(d), expected)
                for rel in expected:
                    with open(os.path.join(serial_dir, rel), "rb") as a, open(os.path.join(d, rel), "rb") as b:
                        self.assertEqual(a.read(), b.read(), rel)


if __name__ == "__main__":
    unittest.main()
