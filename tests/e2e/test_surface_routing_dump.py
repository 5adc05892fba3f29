"""The dump files of the water-level scheme read back by a reader of their own: the unit-test program's
WaterLevelPlaneTest.LeavesDumpFilesForTheReader makes three levels of the overland plane not numbers
with at most two dump files, and leaves the files with the grids the sweep read. Every one of the 55
values is found where the documented layout puts it, and the derived ones (levels seen, conductances,
their products and sums, A) are recomputed here from the grids."""

import math
import os
import re
import unittest
from array import array

from kalvo_e2e import WITH_MPI, run, scratch

UNIT_TESTS = os.environ.get("KALVO_UNIT_TESTS", "")
NODATA = -9999.0
# North, east, south, west: row and column steps.
STEPS = ((-1, 0), (0, 1), (1, 0), (0, -1))


def read_dump(path):
    """The values of a dump file by name, in the documented order: raw doubles of this machine."""
    values = array("d")
    with open(path, "rb") as f:
        values.frombytes(f.read())
    assert len(values) == 55, len(values)
    v = list(values)
    return {
        "dt": v[0],
        "elevation": v[1:6],       # the cell, N, E, S, W
        "roughnessY": v[6:11],
        "reserved": v[11:16],
        "river_depth": v[16:21],
        "river_width": v[21:26],
        "head": v[26:31],          # the cell's new level, the neighbours' levels
        "new_level": v[31],
        "seen": v[32:37],          # reserved, then hN, hE, hS, hW
        "C": v[37:42],             # reserved, then CN, CE, CS, CW
        "weighted": v[42:47],      # reserved, then CN hN, ...
        "X": v[47], "Y": v[48], "level_before": v[49], "Csum": v[50], "weighted_sum": v[51], "A": v[52],
        "tail": v[53:55],          # reserved
    }


def read_grids(path):
    """The grids and the count that the harness wrote: a name line, then the rows."""
    grids, name = {}, None
    with open(path) as f:
        for line in f:
            words = line.split()
            if words[0] == "dumpCount":
                grids["dumpCount"] = int(words[1])
            elif len(words) == 1 and not re.match(r"^[-+0-9.]", words[0]):
                name = words[0]
                grids[name] = []
            else:
                grids[name].append([float(w) for w in words])
    return grids


class SurfaceRoutingDump(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI:
            raise unittest.SkipTest("the serial build reads the dump files")
        if not UNIT_TESTS:
            raise unittest.SkipTest("no unit-test program")
        cls.dir = scratch("surface_routing_dump")
        cls.result = run(["--gtest_filter=WaterLevelPlaneTest.LeavesDumpFilesForTheReader", "--gtest_color=no"],
                         cls.dir, program=UNIT_TESTS, timeout=120, extra_env={"KALVO_SURFACE_DUMP_DIR": cls.dir})
        cls.grids = read_grids(os.path.join(cls.dir, "grids.txt"))

    def test_two_files_of_three_levels(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout)
        self.assertIn("[  PASSED  ] 1 test.", self.result.stdout)
        files = sorted(f for f in os.listdir(self.dir) if f.endswith(".dmp"))
        self.assertEqual(files, ["surfrout_dump_row_1_col_1_iteration_4_2021060101.dmp",
                                 "surfrout_dump_row_3_col_20_iteration_4_2021060101.dmp"])
        for name in files:
            self.assertEqual(os.path.getsize(os.path.join(self.dir, name)), 440, name)
        self.assertEqual(self.grids["dumpCount"], 3)
        with open(os.path.join(self.dir, "printed.txt")) as f:
            printed = f.read()
        self.assertEqual(re.findall(r"NaN or Inf found for HEAD\[(\d+)\]\[(\d+)\] \(value: [-a-z]+\) in rank 0\n"
                                    r"writing dump file\.\.\.\n", printed), [("1", "1"), ("3", "20")])

    def test_values_in_the_documented_order(self):
        g = self.grids
        rows, cols = len(g["head"]), len(g["head"][0])

        def at(name, r, c):
            """The grid's value at row r, column c (from 1), nodata outside the grid."""
            return g[name][r - 1][c - 1] if 1 <= r <= rows and 1 <= c <= cols else NODATA

        for r, c in ((1, 1), (3, 20)):
            with self.subTest(row=r, col=c):
                d = read_dump(os.path.join(self.dir, "surfrout_dump_row_%d_col_%d_iteration_4_2021060101.dmp" % (r, c)))
                cells = [(r, c)] + [(r + dr, c + dc) for dr, dc in STEPS]
                self.assertEqual(d["dt"], 60)
                for name in ("elevation", "roughnessY", "river_depth", "river_width"):
                    self.assertEqual(d[name], [at(name, *cell) for cell in cells], name)
                self.assertEqual(d["reserved"], [0] * 5)
                self.assertTrue(math.isnan(d["head"][0]) and math.isnan(d["new_level"]))
                self.assertEqual(d["head"][1:], [at("head", *cell) for cell in cells[1:]])
                self.assertEqual([d["seen"][0], d["C"][0], d["weighted"][0]] + d["tail"], [0] * 5)

                # The levels seen from the cell, the conductances of its faces and their products.
                h, z, X, Y = at("head", r, c), at("elevation", r, c), 5.0, 5.0
                seen = []
                for rn, cn in cells[1:]:
                    if not (1 <= rn <= rows and 1 <= cn <= cols):
                        seen.append(h)
                    elif at("river_depth", rn, cn) > 0 and at("river_width", rn, cn) > 0:
                        seen.append(z)
                    elif h < at("elevation", rn, cn):
                        seen.append(at("head", rn, cn) - at("elevation", rn, cn) + h)
                    else:
                        seen.append(max(z, at("head", rn, cn)))
                C = [X / Y * at("roughnessY", r - 1 if r > 1 else r, c), Y / X * at("roughnessX", r, c),
                     X / Y * at("roughnessY", r, c), Y / X * at("roughnessX", r, c - 1 if c > 1 else c)]
                weighted = [a * b for a, b in zip(C, seen)]
                self.assertGreater(sum(C), 0)
                for name, found, expected in (("seen", d["seen"][1:], seen), ("C", d["C"][1:], C),
                                              ("weighted", d["weighted"][1:], weighted)):
                    for k in range(4):
                        self.assertAlmostEqual(found[k], expected[k], delta=1e-12 * abs(expected[k]) + 1e-300,
                                               msg="%s %d" % (name, k))
                self.assertEqual((d["X"], d["Y"], d["level_before"]), (X, Y, h))
                self.assertAlmostEqual(d["Csum"], sum(C), delta=1e-12 * sum(C))
                self.assertAlmostEqual(d["weighted_sum"], sum(weighted), delta=1e-12 * abs(sum(weighted)))
                self.assertAlmostEqual(d["A"], X * Y / (sum(C) * 60), delta=1e-12 * d["A"])
        # Beside the river the east neighbour is a river cell, seen at the cell's own ground.
        d = read_dump(os.path.join(self.dir, "surfrout_dump_row_3_col_20_iteration_4_2021060101.dmp"))
        self.assertEqual(d["river_depth"][2], 1)
        self.assertEqual(d["seen"][2], d["elevation"][0])


if __name__ == "__main__":
    unittest.main()
