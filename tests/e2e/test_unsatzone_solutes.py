"""Solutes in the soil columns through the time loop (unsat_run/unsat_run.ctl, its first day: 24 hourly
steps of 2 sub-steps with the downpour, ponding, drains, the lake and heat transfer, no excess ice) with two
tracers:
"uni", evaporating, at 0.7 in the rain, the soil and the groundwater, and "sal", non-evaporating and
radioactive (half-life 1 day) with a largest concentration of 5, at 1.5 in the soil, 0.25 below the table
and 2 in the rain. The run ends with 0; the evaporating tracer stays at its concentration in every layer
of the control cell and in every subbasin's runoff; the non-evaporating one stays finite, positive and
below its largest concentration in every layer of the control cell. 1, 2 and 3 processes of the MPI
program write the files of the serial program."""

import math
import os
import unittest

from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, compare_with_serial, diag_entries, prepare_fixture, replace_once, run,
                       scratch, serial_diag_name)
from unsat_run import CONTROL, FIXTURE, LAYERS

STEPS = 24
SUB_STEPS = 2
UNIFORM = 0.7
LIMIT = 5.0

TRACERS = """[substance_transport]
2
uni non_radioactive evaporating min_conc = 0 max_conc = 0 mg/l soilini = 0.7 gwini = 0.7 statcode = 2001 gridcode = 0 path = output/ statext = sta gridext = asc
sal radioactive half_time = 1 d non_evaporating min_conc = 0 max_conc = 5 mg/l soilini = 1.5 gwini = 0.25 statcode = 2001 gridcode = 0 path = output/ statext = sta gridext = asc
"""

INPUTS = """tracer_in_1.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 0.7
tracer_in_2.asc concflux_tracer_2_input fillcode = 0 readcode = 0 defaultValue = 2
"""


def prepare(directory):
    prepare_fixture(FIXTURE, directory)
    control = os.path.join(directory, CONTROL)
    replace_once(control, "[model_time]\n0\n21\n6\n2021\n23\n22\n6\n2021\n", "[model_time]\n0\n21\n6\n2021\n23\n21\n6\n2021\n")
    replace_once(control, "[substance_transport]\n0\n", TRACERS)
    replace_once(control, "[standard_grids]\n18\n", "[standard_grids]\n20\n" + INPUTS)
    # Without excess ice: the layers keep the thickness of their soil, by which the files give a
    # non-evaporating tracer's concentration.
    replace_once(control, "[ArcVegIntegration]\n1\n", "[ArcVegIntegration]\n0\n")


def point_rows(path):
    """The rows of a tracer's control-point file: the layer values 1..LAYERS."""
    with open(path) as f:
        lines = f.read().splitlines()
    return [[float(v) for v in line.split("\t")[4:4 + LAYERS]] for line in lines[1:] if line.strip()]


class UnsatzoneSolutes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI:
            return
        cls.dir = scratch("unsatzone_solutes")
        prepare(cls.dir)
        cls.result = run([CONTROL], cls.dir)
        cls.entries = diag_entries(os.path.join(cls.dir, serial_diag_name())) if cls.result.returncode == 0 else []

    def serial(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the files; the MPI build compares its files with them")
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        self.assertFalse([t for level, t in self.entries if level <= 1], self.entries[-3:])

    def output(self, name):
        return os.path.join(self.dir, "output", name)

    def test_evaporating_tracer_keeps_its_concentration_in_the_layers_and_the_runoff(self):
        self.serial()
        rows = point_rows(self.output("unipoint.sta"))
        self.assertEqual(len(rows), STEPS * SUB_STEPS)
        for row in rows:
            for value in row:
                self.assertAlmostEqual(value, UNIFORM, delta=1e-6)
        with open(self.output("uniunsat.sta")) as f:
            lines = [line.split("\t") for line in f.read().splitlines()[3:] if line.strip()]
        self.assertEqual(len(lines), STEPS)
        seen = 0
        for line in lines:
            for value in line[4:]:
                if float(value) != 0:
                    # The subbasins' mixing of direct runoff, interflow and baseflow (weights of
                    # either sign) loses a few digits: 0.699738 in zone 2 at 17 h.
                    self.assertAlmostEqual(float(value), UNIFORM, delta=1e-3, msg=line)
                    seen += 1
        self.assertGreater(seen, 0)

    def test_non_evaporating_tracer_stays_finite_positive_and_below_its_limit(self):
        self.serial()
        rows = point_rows(self.output("salpoint.sta"))
        self.assertEqual(len(rows), STEPS * SUB_STEPS)
        for row in rows:
            for value in row:
                self.assertTrue(math.isfinite(value) and 0 < value <= LIMIT + 1e-9, row)

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        # Without the DEBUG entries of the processes that gather a text stack for its write.
        compare_with_serial(self, prepare, [CONTROL, "-diaglevel:INFO"], "unsatzone_solutes",
                            ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))


if __name__ == "__main__":
    unittest.main()
