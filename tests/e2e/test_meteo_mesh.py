"""Stations on a mesh (tests/fixtures/meteo_mesh): the bilinear field of the mesh stations is
reproduced inside the mesh (method 5), a missing station makes its cells fall back to distance
weighting, the bilinear values of two files are combined by elevation (method 6), and the splines on
a mesh turned by 15 degrees reproduce a linear field at every cell's lattice node (method 7); all four
methods give the same files on 1 and 4 threads, and on 1, 2 and 3 processes of the MPI program as the
serial program. The precipitation correction takes the temperature (method 5) and the wind speed
(method 6) at each precipitation station from their grids: on several processes the values of the
process that computes the station's cell, so that the corrected precipitation is the serial
program's on 1, 2 and 3 processes."""

import glob
import math
import os
import sys
import unittest

from kalvo_e2e import (FIXTURES, WITH_MPI, assert_thread_counts_write_the_same_files, compare_with_serial,
                       prepare_fixture, read_ascii_grid, replace_once, run_on_threads, scratch)

sys.path.insert(0, os.path.join(FIXTURES, "meteo_mesh"))
import make_fixture as fixture  # noqa: E402

FIXTURE = "meteo_mesh"
NODATA = -9999


def prepare(directory):
    prepare_fixture(FIXTURE, directory)


# The mesh variables as temperature and wind speed, and a precipitation of the mesh stations by
# distance weighting, corrected by them: below the limit of 30 C every station takes the snow factor
# 1.5 + 0.2 x wind, where a missing temperature would give rain (1 + 0.1 x wind) and a missing wind 0.
PRECIPITATION = """[precipitation]
1                   # inverse distance weighting
mesh.txt
none
output/pre
2                   # written every step
1.0
pre_zones.txt 2001
999                 # nodata: -9999 is missing
2
0
1e6
0
1
0
0
1000
1000
0

[RegionalSuperposition]"""


def prepare_corrected(directory):
    prepare_fixture(FIXTURE, directory)
    path = os.path.join(directory, "run.ctl")
    for old, new in (("[meteo_data_count]\n4\n", "[meteo_data_count]\n5\n"),
                     ("bilinear\nbigres\n", "temperature\nwind_speed\nprecipitation\n"),
                     ("[bilinear]\n", "[temperature]\n"), ("[bigres]\n", "[wind_speed]\n"),
                     ("[RegionalSuperposition]", PRECIPITATION),
                     ("[precipitation_correction]\n0                   # off\n8\n",
                      "[precipitation_correction]\n1                   # on\n30\n")):
        replace_once(path, old, new)


def cell_corner(r, c):
    """The model's coordinates of a cell: its lower-left corner."""
    return fixture.XLL + c * fixture.CELL, fixture.YLL + (fixture.NROWS - 1 - r) * fixture.CELL


def read_stations(name):
    with open(os.path.join(FIXTURES, FIXTURE, name)) as f:
        lines = f.read().split("\n")
    xs = [float(v) for v in lines[2].split()[4:]]
    ys = [float(v) for v in lines[3].split()[4:]]
    rows = [[float(v) for v in line.split()[4:]] for line in lines[5:] if line.strip()]
    return xs, ys, rows


def bilinear(values, x, y):
    """Bilinear value inside the unturned mesh of mesh.txt (stations row by row from the bottom)."""
    i = int((x - fixture.MESH_X[0]) // 2000)
    j = int((y - fixture.MESH_Y[-1]) // 2000)
    t = (x - fixture.MESH_X[i]) / 2000
    u = (y - fixture.MESH_Y[-1] - 2000 * j) / 2000
    ll, lr, ul, ur = (values[j * 4 + i], values[j * 4 + i + 1], values[(j + 1) * 4 + i], values[(j + 1) * 4 + i + 1])
    return ll * (1 - t) * (1 - u) + lr * t * (1 - u) + ul * (1 - t) * u + ur * t * u


def inside_mesh(x, y):
    return fixture.MESH_X[0] <= x < fixture.MESH_X[-1] and fixture.MESH_Y[-1] <= y < fixture.MESH_Y[0]


class MeteoMesh(unittest.TestCase):
    def run_fixture(self, threads=2):
        d = scratch("meteo_mesh_%d" % threads)
        prepare(d)
        run_on_threads(self, d, "run.ctl", threads)
        return d

    def grids(self, d, prefix):
        paths = sorted(glob.glob(os.path.join(d, "output", prefix + "_*")))
        self.assertEqual(len(paths), 3, prefix)
        return [read_ascii_grid(p) for p in paths]

    def test_bilinear_and_spline_fields(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the grids; the MPI build compares its files with it")
        d = self.run_fixture()
        dem = read_ascii_grid(os.path.join(d, "dem.asc"))
        bil = self.grids(d, "bil")
        big = self.grids(d, "big")
        spl = self.grids(d, "spl")
        spr = self.grids(d, "spr")
        xs, ys, mesh_rows = read_stations("mesh.txt")
        _, _, grad_rows = read_stations("grad.txt")
        inside = fallback = 0
        for r in range(fixture.NROWS):
            for c in range(fixture.NCOLS):
                if dem[r][c] == NODATA:
                    for grid in (bil[0], big[0], spl[0], spr[0]):
                        self.assertEqual(grid[r][c], NODATA)
                    continue
                x, y = cell_corner(r, c)
                for grid in (bil, big, spl, spr):
                    self.assertTrue(all(g[r][c] > -60 for g in grid), "%d %d" % (r, c))
                if not inside_mesh(x, y):
                    continue
                inside += 1
                expected = fixture.mesh_field(x, y, 0)
                self.assertAlmostEqual(bil[0][r][c], expected, delta=2e-4 * (1 + abs(expected)), msg="%d %d" % (r, c))
                combined = expected + dem[r][c] * bilinear(grad_rows[0], x, y)
                self.assertAlmostEqual(big[0][r][c], combined, delta=2e-4 * (1 + abs(combined)), msg="%d %d" % (r, c))
                # Step 2: station s5 at (603000, 5203000) is missing; the cells of the four mesh cells
                # around it (x below 605000) take the
                # distance weighting (1 / squared distance, a station on the cell at distance 1).
                if x < 605000:
                    fallback += 1
                    weights = [(1 / max((sx - x) ** 2 + (sy - y) ** 2, 1), v)
                               for sx, sy, v in zip(xs, ys, mesh_rows[1]) if v > -9999]
                    idw = sum(w * v for w, v in weights) / sum(w for w, _ in weights)
                    self.assertAlmostEqual(bil[1][r][c], idw, delta=2e-4 * (1 + abs(idw)), msg="%d %d" % (r, c))
                else:
                    expected = fixture.mesh_field(x, y, 1)
                    self.assertAlmostEqual(bil[1][r][c], expected, delta=2e-4 * (1 + abs(expected)))
        self.assertEqual(inside, 12 * 8)
        self.assertEqual(fallback, 8 * 8)
        # Splines on the turned mesh: the linear field of the unturned positions at the cell's lattice
        # node (columns truncated, rows rounded, 500 m apart from the mesh's lower-left node). The
        # nodes on the mesh's edges are left out: the turned station coordinates put them a little
        # inside or outside the splines, and outside the cells take distance weighting.
        a = math.radians(15)
        nodes = 0
        for r in range(fixture.NROWS):
            for c in range(fixture.NCOLS):
                if dem[r][c] == NODATA:
                    continue
                x, y = cell_corner(r, c)
                dx, dy = x - fixture.XLL, y - fixture.YLL
                xr, yr = fixture.XLL + dx * math.cos(a) + dy * math.sin(a), fixture.YLL - dx * math.sin(a) + dy * math.cos(a)
                k = math.trunc((xr - 601000) / 500)
                n = math.trunc((yr - 5201000) / 500 + 0.4999)
                if not (0 < k < 12 and 0 < n < 8):
                    continue
                nodes += 1
                nx, ny = 601000 + 500 * k, 5201000 + 500 * n
                for step in range(3):
                    expected = 5 + step + 1e-3 * (nx - fixture.XLL) + 2e-4 * (ny - fixture.YLL)
                    self.assertAlmostEqual(spl[step][r][c], expected, delta=2e-4 * (1 + abs(expected)),
                                           msg="%d %d step %d" % (r, c, step))
        self.assertGreater(nodes, 40)

    def test_one_and_four_threads_write_the_same_files(self):
        assert_thread_counts_write_the_same_files(self, self.run_fixture)

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        compare_with_serial(self, prepare, ["run.ctl"], "meteo_mesh", expected=("output/spl_20220704.0100",))

    def test_station_correction_takes_the_temperature_and_wind_of_the_mesh_grids(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with it")
        d = scratch("meteo_mesh_correction")
        prepare_corrected(d)
        run_on_threads(self, d, "run.ctl", 2)
        _, _, rows = read_stations("mesh.txt")
        pre = self.grids(d, "pre")
        for step, (grid, raw) in enumerate(zip(pre, rows)):
            values = [v for row in grid for v in row if v != NODATA]
            stations = [v for v in raw if v > NODATA]
            if step == 0:
                # The first step has no grids of temperature and wind yet: rain without wind, factor 1.
                self.assertTrue(min(stations) <= min(values) and max(values) <= max(stations), step)
            else:
                # Snow below 30 C with a wind of the mesh: a factor above 1.5 at every station.
                self.assertGreater(min(values), 1.5 * max(stations), step)

    def test_station_correction_by_mesh_grids_on_processes_is_the_serial_one(self):
        # Stations in rows 2, 6 and 10 of 12: on 2 and 3 processes most lie in another band.
        compare_with_serial(self, prepare_corrected, ["run.ctl"], "meteo_mesh_correction",
                            expected=("output/pre_20220704.0300", "pre_zones.txt"))


if __name__ == "__main__":
    unittest.main()
