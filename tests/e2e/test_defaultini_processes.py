"""Preprocessing and model-wide sections on 1, 2 and 3 MPI processes: process 0 writes the
preprocessed copy, every process reads the same settings as the serial program."""

import os
import unittest

from kalvo_e2e import WITH_MPI, process_counts_within, run, scratch

UNIT_TESTS = os.environ.get("KALVO_UNIT_TESTS", "")


class DefaultiniProcesses(unittest.TestCase):
    def test_every_process_reads_the_same_settings(self):
        if not WITH_MPI:
            self.skipTest("serial build")
        if not UNIT_TESTS:
            self.skipTest("no unit-test program")
        for n in process_counts_within((1, 2, 3)):
            with self.subTest(processes=n):
                d = scratch("defaultini_np%d" % n)
                result = run(["--gtest_filter=DefaultiniProcesses.*", "--gtest_color=no"], d, program=UNIT_TESTS, processes=n,
                             timeout=120)
                self.assertEqual(result.returncode, 0, result.stdout)
                self.assertIn("[  PASSED  ] 1 test.", result.stdout)


if __name__ == "__main__":
    unittest.main()
