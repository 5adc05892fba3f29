"""Binary and text grids read on 2 and 3 MPI processes: every process gets the rows of its band
that the read on one process gives (the unit test ReadGridParallel run under the launcher)."""

import os
import unittest

from kalvo_e2e import WITH_MPI, run, scratch

TESTS_PROGRAM = os.environ.get("KALVO_TESTS_PROGRAM", "")


class ParallelGridRead(unittest.TestCase):
    def test_bands_equal_the_serial_read(self):
        if not WITH_MPI:
            self.skipTest("serial build")
        if not TESTS_PROGRAM:
            self.skipTest("no unit test program")
        for n in (2, 3):
            with self.subTest(processes=n):
                result = run(["--gtest_filter=ReadGridParallel.*", "--gtest_color=no"], scratch("gridread_parallel_np%d" % n),
                             program=TESTS_PROGRAM, processes=n)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(result.stdout.count("[  PASSED  ] 1 test."), n, result.stdout)


if __name__ == "__main__":
    unittest.main()
