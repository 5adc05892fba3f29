"""An evaporating conservative tracer through the soil and the groundwater together (groundwater_coupled.py:
unsat_run with the groundwater model on, its first day of 24 hourly steps with the rain, evaporation,
interflow, baseflow, ponding and the river exchange): at 0.7 in the rain, the soil and both aquifer
layers, it stays at 0.7 in the groundwater's stores of both layers at the end of every step (double
grids), in the groundwater's zone tables, in the soil's layers at the control cell and in every
subbasin's runoff (to 1e-12; the tables print six digits)."""

import glob
import os
import unittest

import groundwater_coupled
from kalvo_e2e import (SANITIZED, WITH_MPI, diag_entries, read_double_grid, replace_once, run_on_threads, scratch,
                       serial_diag_name)

UNIFORM = 0.7
FIRST_DAY = "0\n21\n6\n2021\n23\n21\n6\n2021\n"
STEPS = 24
NODATA = -9999

TRACER = """[substance_transport]
1
uni non_radioactive evaporating min_conc = 0 max_conc = 0 mg/l soilini = 0.7 gwini = 0.7 statcode = 2001 gridcode = 2 path = output/ statext = sta gridext = grd
"""
INPUT = "tracer_in_1.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 0.7\n"


def prepare(directory):
    groundwater_coupled.prepare(directory, period=FIRST_DAY)
    control = os.path.join(directory, groundwater_coupled.CONTROL)
    replace_once(control, "[substance_transport]\n0\n", TRACER)
    replace_once(control, "[standard_grids]\n35\n", "[standard_grids]\n36\n" + INPUT)


def table_values(path):
    """Every value of the dated rows of a table or control-point file."""
    with open(path) as f:
        rows = [line.split("\t") for line in f.read().splitlines() if line.startswith("2021")]
    return rows, [float(v) for row in rows for v in row[4:] if v.strip()]


class GroundwaterSolutes(unittest.TestCase):
    def test_uniform_evaporating_tracer_stays_at_its_concentration(self):
        if WITH_MPI or SANITIZED:
            self.skipTest("the optimised serial build checks the concentrations")
        d = scratch("groundwater_solutes")
        prepare(d)
        run_on_threads(self, d, groundwater_coupled.CONTROL, 2)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        out = os.path.join(d, "output")
        # The groundwater's stores of both layers, every step.
        for layer in (1, 2):
            paths = sorted(glob.glob(os.path.join(out, "uni%dgrou_2021*" % layer)))
            self.assertEqual(len(paths), STEPS, (layer, os.listdir(out)[:20]))
            for path in paths:
                values = [v for v in read_double_grid(path) if v != NODATA]
                self.assertTrue(values, path)
                for v in values:
                    self.assertAlmostEqual(v, UNIFORM, delta=1e-12, msg=path)
        # The tables: the groundwater's zones of both layers, the soil's layers at the control cell,
        # the subbasins' runoff.
        for name, steps in (("unigrou1.sta", STEPS), ("unigrou2.sta", STEPS), ("unipoint.sta", STEPS),
                            ("uniunsat.sta", STEPS)):
            with self.subTest(table=name):
                rows, values = table_values(os.path.join(out, name))
                self.assertEqual(len(rows), steps)
                nonzero = [v for v in values if v != 0]
                self.assertTrue(nonzero)
                for v in nonzero:
                    self.assertAlmostEqual(v, UNIFORM, delta=1e-12)


if __name__ == "__main__":
    unittest.main()
