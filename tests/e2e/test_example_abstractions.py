"""The example basin for two days with two abstractions: subbasin 3 passes 0.3 of its routed outflow to
an internal inflow of subbasin 4, and subbasin 4 takes 0.2 of its outflow out of the model into
"abstraction_2.txt". The file holds one row per step after its header; as 0.8 of the outflow stays in
the river, every row is a quarter of what the routed discharge table records for subbasin 4 (112 km2);
the files are the same on 1 and 4 threads and on 1, 2 and 3 processes as in the serial program."""

import os
import re
import unittest

from kalvo_e2e import WITH_MPI, assert_same_files, compare_with_serial, run, scratch
from test_example_basin import prepare

OL2_LINE = ("OL 2 (kh = 2.0, kv = 10.0, bh = 3.0, bv = 20.0, th = 5.0, mh = 25.0, mv = 12.0, i = 0.002, "
            "l = 3500.0, a = 22.0)\n")
OUTLET_LINE = ("OL 3 (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, th = 5.0, mh = 30.0, mv = 10.0, i = 0.001, "
               "l = 5200.0, a = 94.0)\n")
INTERN = "AL 1 = intern 0 0.3 1000 mm\n"
INFLOW = ("ZL 1 = intern (kh = 1.0, kv = 5.0, bh = 3.0, bv = 20.0, th = 1.0, mh = 25.0, mv = 12.0, i = 0.002, "
          "l = 1000.0, a = 94.0)\n")
EXTERN = "AL 2 = extern abstraction_2.txt 0 0.2 1000 mm\n"
DAYS = 2


def with_abstractions(text):
    assert OL2_LINE in text and OUTLET_LINE in text
    text = text.replace(OL2_LINE, OL2_LINE + INTERN)
    return text.replace(OUTLET_LINE, OUTLET_LINE + INFLOW + EXTERN)


def step_rows(path):
    """The rows of the steps (a year above 0) of a table, as lists of numbers."""
    with open(path) as f:
        return [[float(v) for v in line.split()] for line in f if re.match(r"^\s*\d{4}\s", line)]


class ExampleAbstractions(unittest.TestCase):
    def test_the_extern_file_records_what_left_the_river(self):
        if WITH_MPI:
            self.skipTest("the serial build runs the example; the MPI build compares its processes")

        def on_threads(threads):
            directory = scratch("example_abstractions_threads_%d" % threads)
            prepare(directory, with_abstractions, days=DAYS)
            result = run(["basin.ctl"], directory, extra_env={"OMP_NUM_THREADS": str(threads)})
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            return directory

        directory = on_threads(1)
        path = os.path.join(directory, "output", "abstraction_2.txt")
        with open(path) as f:
            self.assertEqual(f.read(50), "YY\tMM\tDD\tHH\tm^3/s\nabstraction_2\nYY\tMM\tDD\tHH\tm^3/s\n")
        taken = step_rows(path)
        routed = step_rows(os.path.join(directory, "output", "qrouted_zones.txt"))
        self.assertEqual(len(taken), 24 * DAYS)
        self.assertEqual([row[:4] for row in taken], [row[:4] for row in routed])
        for row, outlet in zip(taken, routed):
            stays = outlet[7] * 112.0 * 1000.0 / 60.0 / 60.0  # mm per hour over 112 km2 in m3/s
            self.assertGreater(row[4], 0)
            self.assertAlmostEqual(row[4] / (stays / 4), 1, delta=2e-3, msg=row)
        assert_same_files(self, directory, on_threads(4))

    def test_processes_write_the_serial_files(self):
        compare_with_serial(self, lambda d: prepare(d, with_abstractions, days=DAYS), ["basin.ctl"],
                            "example_abstractions", process_counts=(1, 2, 3),
                            ignore=tuple("output/soil_state_%d" % r for r in range(1, 4)))


if __name__ == "__main__":
    unittest.main()
