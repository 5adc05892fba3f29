"""The pre-spin-up sets the soil temperatures from the temperature record before the time loop
(unsat_run/unsat_run.ctl, two days of hourly data: a day at -8 degrees, a day at +4, every day
closed at its 23:00 step): the degree days (8 and 4) and the mean (-2) of every cell, the profile of
each column from the temperature at the top of the permafrost (a negative TTOP at the reference
depth of 1 m, the mean at the surface, linear in between, warmer below by the heat from beneath),
which the time loop's first step starts from; 1, 2 and 3 processes write the files of the serial
program. Without heat transfer the first step of the pre-spin-up ends the run with 1040. A day of the
fixture's own weather spun up once, without the pre-spin-up, the soils being the response units:
the cells of a unit take its master cell's values, which 1, 2 and 3 processes share as the serial
program computes them."""

import os
import unittest

from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, compare_with_serial, diag_entries, prepare_fixture, read_ascii_values,
                       read_text_stack, run, scratch, serial_diag_name)
from unsat_run import CONTROL, FIXTURE, LAYERS, edit, write_stations

HOURS = 48
SPIN_UP = "\n[SpinUp]\n1\n1\n1\n1\nsoil_types 1 none\n"
# Layers of the fixture's soils (codes 1 and 2) and the reference layer where they reach 1 m.
THICKNESS = {1: [0.2] * 6, 2: [0.1] * 3 + [0.3] * 3}
REFERENCE = {1: 5, 2: 6}


def prepare(heat=True, repetitions=1):
    def change(directory):
        prepare_fixture(FIXTURE, directory)
        write_stations(directory, "temperature_hourly.txt", lambda h: (-8.0, -8.0) if h < 24 else (4.0, 4.0), HOURS)
        if not heat:
            edit(directory, "[heat_transfer]\n1\n", "[heat_transfer]\n0\n")
            edit(directory, "[ArcVegIntegration]\n1\noutput/excess.stk\n0\n", "")
        with open(os.path.join(directory, CONTROL), "a") as f:
            f.write(SPIN_UP.replace("\n1\n1\n1\n1\n", "\n1\n1\n%d\n1\n" % repetitions))
    return change


def spin_up_day(directory):
    """The first day of the fixture as it stands, spun up once, the soils being the response units."""
    prepare_fixture(FIXTURE, directory)
    edit(directory, "23\n22\n6\n2021\n", "23\n21\n6\n2021\n")
    with open(os.path.join(directory, CONTROL), "a") as f:
        f.write(SPIN_UP.replace("\n1\n1\n1\n1\n", "\n1\n0\n1\n1\n"))


class PreSpinUp(unittest.TestCase):
    def test_the_record_sets_every_columns_profile(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the profiles")
        d = scratch("pre_spin_up_profiles")
        prepare()(d)
        result = run([CONTROL], d)
        self.assertEqual(result.returncode, 0, result.stdout[-2000:])
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        self.assertIn("pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now.",
                      [t for _, t in entries])

        soils = read_ascii_values(os.path.join(d, "soils.asc"))
        cells = [i for i, s in enumerate(soils) if s != -9999]
        self.assertEqual(len(cells), 76)
        for name, expected in (("FreezingDegreeDays", 8), ("thawingDegreeDays", 4), ("AnnualTemperature", -2)):
            values = read_ascii_values(os.path.join(d, name))
            for i in cells:
                self.assertAlmostEqual(values[i], expected, delta=1e-9, msg=(name, i))

        stack = read_text_stack(os.path.join(d, "Soil_Temperature_Stack"), LAYERS)
        # Two days of data: a record of 2880 / 525960 years.
        years = HOURS * 60 / 525960.0
        first_step = read_text_stack(os.path.join(d, "output", "temp_20210621.000"), LAYERS)
        for i in cells:
            levels, soil = stack[i], int(soils[i])
            k = REFERENCE[soil]
            ttop = levels[k]
            # TTOP = (lt 4 - lf 8) / (lf Y 365), with lt / lf between 0.2 and 1 for a wet soil.
            self.assertGreater(ttop, (0.2 * 4 - 8) / (years * 365), i)
            self.assertLess(ttop, (1.0 * 4 - 8) / (years * 365), i)
            self.assertAlmostEqual(levels[0], -2, delta=1e-12, msg=i)
            # Between the surface and the reference depth the temperature falls steadily to TTOP.
            for j in range(1, k + 1):
                self.assertLess(levels[j], levels[j - 1], (i, j))
            # Below it the frozen soil warms by h q / lambda_f: 0.06 W/m2 through a few W/(m K).
            for j in range(k + 1, LAYERS + 1):
                rise = levels[j] - levels[j - 1]
                h = THICKNESS[soil][j - 1]
                self.assertGreater(rise, h * 0.06 / 4, (i, j))
                self.assertLess(rise, h * 0.06 / 0.5, (i, j))
            # The time loop starts from this profile (the response units are the soils, so a unit's
            # cells share it): one hour changes the layers below 0.3 m and above the lowest (which
            # meets the lower boundary) by a few thousandths of a degree.
            for j in range(4, LAYERS):
                self.assertAlmostEqual(first_step[i][j], levels[j], delta=0.01, msg=(i, j))

    def test_without_heat_transfer_the_first_step_ends_the_run_with_1040(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the refusal")
        d = scratch("pre_spin_up_1040")
        prepare(heat=False)(d)
        result = run([CONTROL], d)
        self.assertEqual(result.returncode, 1040 & 0xff, result.stdout[-2000:])
        fatal = [t for level, t in diag_entries(os.path.join(d, serial_diag_name())) if level == 0]
        self.assertEqual(fatal[:1], ["heat transfer model not active in unsatzon_model. This is required for "
                                     "pre-SpinUp!"])

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        # No repetition: the run ends after the pre-spin-up.
        compare_with_serial(self, prepare(repetitions=0), [CONTROL, "-diaglevel:INFO"], "pre_spin_up",
                            ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))

    def test_one_to_three_processes_share_the_master_cells_of_the_spin_up(self):
        # Every process packs the values of its master cells in one order of grids, whatever the
        # addresses of its grids: the unsaturated zone's grids of every cell (sb05, deltagw, ...).
        compare_with_serial(self, spin_up_day, [CONTROL, "-diaglevel:INFO"], "spin_up_units",
                            ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))


if __name__ == "__main__":
    unittest.main()
