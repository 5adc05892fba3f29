"""Features that are not built yet and that a run switches on are refused with the "not available
yet" entry and code 17 before the first step, like every unbuilt section: the dump files of
"-dumpmode". Run on two days of the example basin (its unsaturated zone is on) by the serial program,
and on 2 processes by the MPI program (every process ends with 17)."""

import os
import unittest

from kalvo_e2e import WITH_MPI, diag_entries, mpi_diag_name, process_count, run, scratch, serial_diag_name
from test_example_basin import prepare

PROCESSES = process_count(2) if WITH_MPI else None

class UnbuiltFeatures(unittest.TestCase):
    CASES = (
        ("dumpmode", None, ["-dumpmode:5"],
         "the dump of soil columns, snow layers and overland flow is not available yet (command-line option "
         "-dumpmode); run without that option"),
    )

    def test_each_is_refused_with_its_entry_and_17(self):
        for name, edit, options, entry in self.CASES:
            with self.subTest(name):
                d = scratch("unbuilt_" + name)
                prepare(d, edit, days=2)
                result = run(["basin.ctl"] + options, d, processes=PROCESSES, timeout=120)
                self.assertEqual(result.returncode, 17, result.stdout[-3000:])
                diag = os.path.join(d, mpi_diag_name() if WITH_MPI else serial_diag_name())
                entries = diag_entries(diag)
                self.assertIn((0, entry), entries)
                self.assertNotIn("reached end of simulation sucessfully", [t for _, t in entries])


if __name__ == "__main__":
    unittest.main()
