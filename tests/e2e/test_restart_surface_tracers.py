"""A run split while water stands on the cells goes on with the tracer of that water: the example basin
with the overland flow and one conservative tracer (sealing_tracer_basin.py, 16 to 18 October 2019),
split at 17 October 12:00, when the storm has left water on 108 of the 180 cells. The first half writes
its state at its end (the state grids with write code 3, as binary doubles; the tracer's grids by its
grid code 3), the second half reads it (the soil, snow and interception start states,
"SurfStorSiltingUp", the surface routing's read switch for its tracer grids and, with the sealing, the
sealing's read switch). Every output of the second half equals the continuous run's from the split on,
byte for byte, for each case: flow path method 2 and method 6 without the sealing, and method 2 with
the sealing ("[SiltingUpModel]", the field tilled). The surface routing's concentration of the surface
water ("traSurfa.stk") and the sealing's tracer storage ("traSilti.stk") carry it. Before, the second
half started the surface water's concentration at 0 (the soil's tracer table at the end 0.0438 against
0.0484 with method 2, 0.0473 against 0.0539 with method 6), and with the sealing no run wrote either
file (its read switch stopped the run with code 21). A state without those files (one written before
they were) still starts, with a WARNING naming each file."""

import os
import shutil
import unittest

from kalvo_e2e import (WITH_MPI, assert_second_half_equals, diag_entries, read_double_grid, rows_after_split, run,
                       scratch, serial_diag_name)
import sealing_tracer_basin as basin
from test_example_water_balance import start_states_read
from test_overland_month import first_half_edit

SPLIT = (2019, 10, 17, 12)
END_DAY = 18
READ_STORAGE_GRIDS = "0       # read storage grids\n"
# name, method, sealing
CASES = (("method_2", 2, None), ("method_6", 6, None), ("method_2_sealing", 2, "tilled"))


def whole(directory, method, sealing):
    basin.prepare(directory, method=method, sealing=sealing, end_day=END_DAY)


def first_half(directory, method, sealing):
    def edit(text):
        old = "23      # end hour\n%d       # end day\n" % SPLIT[2]
        assert old in text
        return first_half_edit(text.replace(old, "%d      # end hour\n%d       # end day\n" % (SPLIT[3] - 1, SPLIT[2])))
    basin.prepare(directory, method=method, sealing=sealing, end_day=SPLIT[2], write=3, then=edit)


def second_half(directory, method, sealing):
    def edit(text):
        old = "0       # start hour\n%d      # start day\n" % SPLIT[2]
        assert old in text and READ_STORAGE_GRIDS in text
        text = text.replace(old, "%d      # start hour\n%d      # start day\n" % (SPLIT[3], SPLIT[2]))
        return start_states_read(text.replace(READ_STORAGE_GRIDS, "1       # read storage grids\n"))
    basin.prepare(directory, method=method, sealing=sealing, start_day=SPLIT[2], end_day=END_DAY,
                  surface_codes=(1, 0), read=1, then=edit)


class SurfaceTracerRestart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI:
            raise unittest.SkipTest("the serial build checks the split runs")

    def split(self, name, method, sealing, drop=()):
        """The continuous run and the second half started from the first half's state (less the files
        in drop), in their directories, with the second half's result."""
        runs = {}
        for part, prepare in (("whole", whole), ("first", first_half)):
            directory = scratch("restart_surface_tracers_%s_%s" % (name, part))
            prepare(directory, method, sealing)
            result = run(["basin.ctl"], directory)
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            runs[part] = directory
        second = scratch("restart_surface_tracers_%s_second%s" % (name, "_old" if drop else ""))
        second_half(second, method, sealing)
        state = [n for n in os.listdir(os.path.join(runs["first"], "output")) if not n.endswith(".txt")]
        for needed in ("surfstor.asc", "soil_state_0", "traSurfa.stk") + (("traSilti.stk",) if sealing else ()):
            self.assertIn(needed, state)
        for n in state:
            if n not in drop:
                shutil.copy(os.path.join(runs["first"], "output", n), second)
        return runs["whole"], second, run(["basin.ctl"], second)

    def test_a_split_while_water_stands_equals_the_continuous_run(self):
        for name, method, sealing in CASES:
            with self.subTest(case=name):
                whole_dir, second, result = self.split(name, method, sealing)
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                # Water stands on the cells at the split.
                surface = read_double_grid(os.path.join(second, "surfstor.asc"))
                self.assertGreater(sum(v > 0 for v in surface), 100)
                # The cells' daily sums of the split day hold the second half's hours only.
                compared = assert_second_half_equals(self, whole_dir, second, lambda p: rows_after_split(p, SPLIT),
                                                     skip=(".sum", ".mit", "_001910.17s"))
                for name_ in ("traunsat.txt", "traunsat.stk", "traSurfa.stk", "traSurfa.txt", "qgsr_stat.txt"):
                    self.assertIn(name_, compared)
                if sealing:
                    self.assertIn("traSilti.stk", compared)

    def test_a_state_without_the_surface_tracers_starts_with_a_warning(self):
        dropped = ("traSurfa.stk", "traSilti.stk")
        _, second, result = self.split("method_2_sealing", 2, "tilled", drop=dropped)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        warnings = [t for level, t in diag_entries(os.path.join(second, serial_diag_name())) if level == 2]
        for name in dropped:
            self.assertTrue([t for t in warnings if name in t and "starts at 0" in t], (name, warnings))


if __name__ == "__main__":
    unittest.main()
