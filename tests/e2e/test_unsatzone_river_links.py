"""River links in link order (surface water interaction 2) on the coupled groundwater fixture
(groundwater_coupled.py: unsat_run with the groundwater model on, river links 2 and 5 of four cells each
down column 8), three hourly steps with the balance outputs (river exfiltration and infiltration among
them). Every cell of a link is computed by the process that handles the link, one after the other; the
MPI program on 1, 2 and 3 processes writes every file of the serial program byte for byte, and every
river cell is computed in every step."""

import glob
import os
import unittest

import groundwater_coupled
from kalvo_e2e import PROCESS_LOGS, compare_with_serial, read_double_grid, replace_once

NCOLS = 10
RIVER_COLUMN = 8
THREE_HOURS = "0\n21\n6\n2021\n2\n21\n6\n2021\n"


def prepare(directory):
    groundwater_coupled.prepare(directory, balance_outputs=True, period=THREE_HOURS)
    replace_once(os.path.join(directory, groundwater_coupled.CONTROL),
                 "1                   # the groundwater gives to the rivers",
                 "2                   # river links in link order")


class RiverLinksInLinkOrder(unittest.TestCase):
    def test_processes_write_the_serial_files(self):
        serial = compare_with_serial(self, prepare, [groundwater_coupled.CONTROL, "-diaglevel:INFO"],
                                     "unsatzone_river_links",
                                     ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))
        self.assertIsNotNone(serial)
        # Every river cell was computed in every step: its river exfiltration moves.
        out = os.path.join(os.environ["KALVO_SCRATCH_DIR"], "unsatzone_river_links_serial", "output")
        steps = sorted(glob.glob(os.path.join(out, "gwex_2021*")))
        self.assertEqual(len(steps), 3)
        for path in steps:
            values = read_double_grid(path)
            river = [values[(r - 1) * NCOLS + RIVER_COLUMN - 1] for r in range(1, 9)]
            self.assertTrue(all(v > 0 for v in river), (path, river))

if __name__ == "__main__":
    unittest.main()
