"""Collective operations of the sub-model base on 1, 2 and 3 MPI processes: every process gets
process 0's zone table, an error of process 0 ends every process, flow-time zones are summed
into process 0."""

import os
import unittest

from kalvo_e2e import WITH_MPI, run, scratch

UNIT_TESTS = os.environ.get("KALVO_UNIT_TESTS", "")


class SubModelProcesses(unittest.TestCase):
    def test_collective_operations(self):
        if not WITH_MPI:
            self.skipTest("serial build")
        if not UNIT_TESTS:
            self.skipTest("no unit-test program")
        for n in (1, 2, 3):
            with self.subTest(processes=n):
                d = scratch("teilmodellklasse_np%d" % n)
                result = run(["--gtest_filter=SubModelProcesses.*", "--gtest_color=no"], d, program=UNIT_TESTS,
                             processes=n, timeout=120)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertEqual(result.stdout.count("[  PASSED  ] 3 tests."), n, result.stdout)


if __name__ == "__main__":
    unittest.main()
