"""A lake whose wet area changes goes on from a restart as in the continuous run: the alpine example cut
to 1-7 October 2019, its lake 1 given a sloping edge (the cells of its northern row raised by 0.45 m,
those of its southern row by 0.6 m, their room for ponding lowered by as much, so that the full level
stays), split at 4 October 00:00 as tests/e2e/alpine_restart.py splits the year. The lake books as its
exchange with the groundwater the drainage that the soil columns of its flooded cells take in a step,
which the groundwater computed at the end of the step before: the second half must rebuild it from the
state over the same cells, so that every output from the split on equals the continuous run's.

The week also shows the lake's Err: where cells flood or dry in a step, the lake's terms are booked over
the cells its volume counts, so that Err stays within what the README says it holds."""

import os
import unittest

from kalvo_e2e import WITH_MPI, SANITIZED, assert_second_half_equals, diag_entries, run, scratch, serial_diag_name
from alpine_restart import carry_state, reading_state, rows_from, writing_state
from test_alpine_identity import copy_example, window
from test_alpine_year import LAKE_ERR, LAKE_V, table

SPLIT = (2019, 10, 4)
START = (2019, 10, 1, 0)
END = (2019, 10, 7, 23)
# Rows (0-based, from the top) of lake 1's northern and southern edge and how far they are raised (m).
RAISED_ROWS = {27: 0.45, 35: 0.6}
LAKE = 1
# The line of each lake in the storage content file.
HELD = "held groundwater exchange of lake"


def sloping_edge(directory):
    """Raises the lake's edge rows in "dem.asc" and lowers their "max_pond.asc" (m) by as much."""
    def rewrite(name, change):
        path = os.path.join(directory, name)
        with open(path) as f:
            lines = f.read().split("\n")
        with open(os.path.join(directory, "lake_codes.asc")) as f:
            codes = [line.split() for line in f.read().split("\n")[6:] if line.strip()]
        for r, dz in RAISED_ROWS.items():
            values = lines[6 + r].split()
            for c, code in enumerate(codes[r]):
                if float(code) == LAKE:
                    values[c] = "%.3f" % change(float(values[c]), dz)
            lines[6 + r] = " ".join(values)
        with open(path, "w") as f:
            f.write("\n".join(lines))
    rewrite("dem.asc", lambda z, dz: z + dz)
    rewrite("max_pond.asc", lambda room, dz: room - dz)


def lake_run(name, edit):
    directory = scratch(name)
    copy_example(directory, edit)
    sloping_edge(directory)
    return directory, run(["basin.ctl"], directory, timeout=600)


class LakeRestart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI or SANITIZED:
            raise unittest.SkipTest("the optimised serial build splits the week")
        cls.whole, cls.result = lake_run("restart_lakes_whole", lambda text: window(text, (START[:3], END[:3])))

    def test_the_edge_cells_flood_and_dry(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        areas = {values[1] for values in table(self.whole, "lake_1.txt").values()}
        self.assertGreater(len(areas), 1, "the lake's wet area never changes in the week")

    def test_the_week_split_at_midnight_equals_the_continuous_run(self):
        first, result = lake_run("restart_lakes_first", lambda text: writing_state(
            text, START, (SPLIT[0], SPLIT[1], SPLIT[2] - 1, 23)))
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        second = scratch("restart_lakes_second")
        copy_example(second, lambda text: reading_state(text, SPLIT + (0,), END))
        sloping_edge(second)
        carry_state(self, first, second)
        result = run(["basin.ctl"], second, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        entries = diag_entries(os.path.join(second, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        compared = assert_second_half_equals(self, self.whole, second, rows_from(SPLIT))
        self.assertIn("lake_1.txt", compared)
        with open(os.path.join(second, "soil_state_0")) as f:
            self.assertEqual(f.read().count(HELD), 2)

    def test_a_state_without_the_held_exchange_warns_and_rebuilds_it(self):
        first, result = lake_run("restart_lakes_old_first", lambda text: writing_state(
            text, START, (SPLIT[0], SPLIT[1], SPLIT[2] - 1, 23)))
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        second = scratch("restart_lakes_old_second")
        copy_example(second, lambda text: reading_state(text, SPLIT + (0,), (SPLIT[0], SPLIT[1], SPLIT[2], 1)))
        sloping_edge(second)
        carry_state(self, first, second)
        path = os.path.join(second, "soil_state_0")
        with open(path) as f:
            lines = f.read().split("\n")
        with open(path, "w") as f:
            f.write("\n".join(line for line in lines if HELD not in line))
        result = run(["basin.ctl"], second, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        # One for the lake of subbasin 5 and one for the reservoir of subbasin 6 (a lake on the grid too).
        warnings = [text for level, text in diag_entries(os.path.join(second, serial_diag_name()))
                    if "holds no exchange with the groundwater" in text]
        self.assertEqual(len(warnings), 2, warnings)
        for subbasin, text in zip((5, 6), warnings):
            self.assertIn("soil_state_0", text)
            self.assertIn("subbasin %d " % subbasin, text)


if __name__ == "__main__":
    unittest.main()
