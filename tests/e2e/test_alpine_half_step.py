"""The groundwater of the alpine example (examples/alpine) converges with the step: three days of
winter (10-12 January 2020) and three of the melt (20-22 April 2020), each run in hourly steps and
with two sub-steps an hour ("[soil_surface_groundwater_substeps]"), end with nearly the same heads
of both layers and the same lake and reservoir volumes.

The leakage between the layers once moved, in every step, the water of the heads' difference times a
coefficient that overshoots at the example's storage (dt c (1/S1 + 1/S2) = 3.6 an hour, 1.8 at
half of it): the lower layer's heads swung by metres from step to step, and the two steps ended
with 32 % of its cells within 2 cm of each other. Now that a step's leakage brings the heads at
most level, 95 % (winter) and 96 % (melt) of the lower layer's cells and 97 and 98 % of the upper
layer's end within 2 cm. Most of the rest follow the soil columns' tables, which themselves depend
on the step (the upper layer's head is the table), the lake and the reservoir within 0.14 % and
0.64 %."""

import os
import unittest

from kalvo_e2e import SANITIZED, WITH_MPI, read_ascii_grid, run, scratch
from step_reversals import tab_columns
from test_alpine_identity import copy_example, state_at_end, window

PERIODS = {"winter": ((2020, 1, 10), (2020, 1, 12)), "melt": ((2020, 4, 20), (2020, 4, 22))}


def run_window(name, period, sub_steps):
    directory = scratch("alpine_half_step_%s_%d" % (name, sub_steps))

    def edit(text):
        text = window(state_at_end(text), period)
        if sub_steps > 1:
            text += "\n[soil_surface_groundwater_substeps]\n%d\n" % sub_steps
        return text
    copy_example(directory, edit)
    result = run(["basin.ctl"], directory)
    if result.returncode != 0:
        raise AssertionError("the %s window ended with %d: %s" % (name, result.returncode, result.stdout[-3000:]))
    return directory


def share_within(first, second, limit):
    """The share of the cells (neither nodata) whose values differ by at most limit."""
    differences = [abs(a - b) for row_a, row_b in zip(first, second) for a, b in zip(row_a, row_b)
                   if a > -9000 and b > -9000]
    return sum(d <= limit for d in differences) / len(differences)


class AlpineHalfStep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI or SANITIZED:
            raise unittest.SkipTest("the serial build compares the steps; the MPI builds compare processes")

    def test_the_heads_and_lakes_end_alike_at_the_step_and_at_half_of_it(self):
        for name, period in PERIODS.items():
            hourly, half = (run_window(name, period, n) for n in (1, 2))
            for layer, share in ((1, 0.96), (2, 0.94)):
                grid = "gw_head_%d.asc" % layer
                within = share_within(read_ascii_grid(os.path.join(hourly, "output", grid)),
                                      read_ascii_grid(os.path.join(half, "output", grid)), 0.02)
                self.assertGreaterEqual(within, share, "%s, layer %d" % (name, layer))
            for lake in ("lake_1.txt", "reservoir_2.txt"):
                volumes = [tab_columns(os.path.join(d, "output", lake))["V[m3]"][-1] for d in (hourly, half)]
                self.assertLess(abs(volumes[0] - volumes[1]), 0.01 * volumes[0], "%s, %s" % (name, lake))


if __name__ == "__main__":
    unittest.main()
