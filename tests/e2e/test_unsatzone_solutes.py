"""Solutes in the soil columns through the time loop (unsat_run/unsat_run.ctl, its first day: 24 hourly
steps of 2 sub-steps with the downpour, ponding, drains, the lake and heat transfer, no excess ice) with two
tracers:
"uni", evaporating, at 0.7 in the rain, the soil and the groundwater, and "sal", non-evaporating and
radioactive (half-life 1 day) with a largest concentration of 5, at 1.5 in the soil, 0.25 below the table
and 2 in the rain. The run ends with 0; the evaporating tracer stays at its concentration in every layer
of the control cell and in every subbasin's runoff (the runoff of a sub-step carries the water of all its
internal steps); the non-evaporating one stays finite, positive and below its largest concentration in
every layer of the control cell. The day split at noon at its state (the tracer stacks with the soil's
state as binary double grids) gives the unbroken day's files: the morning on 4 threads those of the
unbroken day on 1, the afternoon from the morning's state its afternoon. 1, 2 and 3 processes of the
MPI program write the files of the serial program. With excess ice and the layered snow of the winter
variant (test_unsatzone_snow_layers.py) the day carries both tracers too: the evaporating one stays at
its concentration, and the layers that the groundwater table mixes show one concentration of the
non-evaporating one (its mass per water of the layer as thick as the ice made it)."""

import math
import os
import re
import shutil
import unittest

import test_unsatzone_snow_layers as snow_layers

from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, compare_with_serial, diag_entries, prepare_fixture, replace_once, run,
                       read_double_grid, read_double_stack, run_on_threads, scratch, serial_diag_name,
                       skip_unless_comparing_thread_counts)
from unsat_run import CONTROL, FIXTURE, LAYERS

STEPS = 24
SUB_STEPS = 2
UNIFORM = 0.7
LIMIT = 5.0

TRACERS = """[substance_transport]
2
uni non_radioactive evaporating min_conc = 0 max_conc = 0 mg/l soilini = 0.7 gwini = 0.7 statcode = 2001 gridcode = 2 path = output/ statext = sta gridext = stk
sal radioactive half_time = 1 d non_evaporating min_conc = 0 max_conc = 5 mg/l soilini = 1.5 gwini = 0.25 statcode = 2001 gridcode = 2 path = output/ statext = sta gridext = stk
"""

INPUTS = """tracer_in_1.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 0.7
tracer_in_2.asc concflux_tracer_2_input fillcode = 0 readcode = 0 defaultValue = 2
"""


DAY = "0\n21\n6\n2021\n23\n21\n6\n2021\n"
MORNING = "0\n21\n6\n2021\n11\n21\n6\n2021\n"
AFTERNOON = "12\n21\n6\n2021\n23\n21\n6\n2021\n"
NOON = 12
# The state the afternoon reads (code 2: each step's file and, at the end, the unstamped one).
STATE_FILES = ("theta.grd", "hgeo.grd", "hh.grd", "temper.stk", "se.stk", "gwstand.grd", "gwlevel.grd",
               "gwtheta.grd", "deltagw.grd", "pond.grd", "state_0", "uniunsat.stk", "salunsat.stk")


def prepare(directory, period=DAY):
    prepare_fixture(FIXTURE, directory)
    control = os.path.join(directory, CONTROL)
    replace_once(control, "[model_time]\n0\n21\n6\n2021\n23\n22\n6\n2021\n", "[model_time]\n" + period)
    replace_once(control, "[substance_transport]\n0\n", TRACERS)
    replace_once(control, "[standard_grids]\n18\n", "[standard_grids]\n20\n" + INPUTS)
    # Without excess ice: the layers keep the thickness of their soil, by which the files give a
    # non-evaporating tracer's concentration.
    replace_once(control, "[ArcVegIntegration]\n1\n", "[ArcVegIntegration]\n0\n")
    # The state as binary double grids, which keep every digit.
    replace_once(control, "WriteAsciiGrids = 1\nWriteDoubleGrids = 0\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    for name in ("gwtheta.grd", "gwlevel.grd", "se.stk"):
        replace_once(control, "output/%s\n0\n" % name, "output/%s\n2\n" % name)


def hour_of_file(name):
    """The hour of a step's file (grids name_YYYYMMDD.HHMM, stacks name_YYYYMMDD.0HH), None for the
    others."""
    m = re.search(r"_\d{8}\.(?:(\d\d)\d\d|0(\d\d))$", name)
    return int(m.group(1) or m.group(2)) if m else None


def table_rows(path, hours):
    """The header lines (up to the first dated row) and the rows of the given hours of a table or
    control-point file."""
    with open(path, "rb") as f:
        lines = [line for line in f.read().split(b"\n") if line.strip()]
    dated = [i for i, line in enumerate(lines) if line.split(b"\t")[0].strip() == b"2021"]
    first = dated[0] if dated else len(lines)
    return lines[:first], [lines[i] for i in dated if int(lines[i].split(b"\t")[3]) in hours]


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
                self.assertAlmostEqual(value, UNIFORM, delta=1e-12)
        with open(self.output("uniunsat.sta")) as f:
            lines = [line.split("\t") for line in f.read().splitlines()[3:] if line.strip()]
        self.assertEqual(len(lines), STEPS)
        seen = 0
        for line in lines:
            for value in line[4:]:
                if float(value) != 0:
                    self.assertAlmostEqual(float(value), UNIFORM, delta=1e-12, msg=line)
                    seen += 1
        self.assertGreater(seen, 0)

    def test_non_evaporating_tracer_stays_finite_positive_and_below_its_limit(self):
        self.serial()
        rows = point_rows(self.output("salpoint.sta"))
        self.assertEqual(len(rows), STEPS * SUB_STEPS)
        for row in rows:
            for value in row:
                self.assertTrue(math.isfinite(value) and 0 < value <= LIMIT + 1e-9, row)

    def test_day_split_at_noon_and_on_four_threads_gives_the_files_of_the_unbroken_day(self):
        skip_unless_comparing_thread_counts(self)
        self.serial()
        morning = scratch("unsatzone_solutes_morning")
        prepare(morning, MORNING)
        run_on_threads(self, morning, CONTROL, 4)
        afternoon = scratch("unsatzone_solutes_afternoon")
        prepare(afternoon, AFTERNOON)
        for name in STATE_FILES:
            shutil.copy(os.path.join(morning, "output", name), os.path.join(afternoon, "output", name))
        replace_once(os.path.join(afternoon, CONTROL), "0                   # start state computed",
                     "1                   # start state read")
        run_on_threads(self, afternoon, CONTROL, 1)
        whole = os.path.join(self.dir, "output")
        compared = set()
        for part, hours, with_end in ((morning, range(0, NOON), False), (afternoon, range(NOON, 24), True)):
            out = os.path.join(part, "output")
            for name in sorted(os.listdir(out)):
                hour = hour_of_file(name)
                text = name.endswith((".sta", ".txt"))
                if hour is None and not text and not with_end:
                    continue  # the morning's end state
                with self.subTest(part=os.path.basename(part), file=name):
                    a = os.path.join(whole, name)
                    self.assertTrue(os.path.exists(a), name)
                    if text:
                        head_a, rows_a = table_rows(a, set(hours))
                        head_b, rows_b = table_rows(os.path.join(out, name), set(hours))
                        self.assertEqual(head_b, head_a)
                        self.assertTrue(rows_a)
                        self.assertEqual(rows_b, rows_a)
                    else:
                        self.assertIn(hour, list(hours) + [None])
                        with open(a, "rb") as f, open(os.path.join(out, name), "rb") as g:
                            self.assertEqual(g.read(), f.read())
                    compared.add(name)
        # The tracers' stacks, tables and control-point rows were among them.
        for name in ("uniunsat.sta", "salunsat.sta", "unipoint.sta", "salpoint.sta", "salunsat.stk",
                     "salu_20210621.023", "uniu_20210621.005", "state_0"):
            self.assertIn(name, compared)

    def test_tracers_with_excess_ice_and_snow_layers(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the concentrations")
        d = scratch("unsatzone_solutes_ice_snow")
        snow_layers.snow_winter(d)
        control = os.path.join(d, CONTROL)
        replace_once(control, "[model_time]\n0\n21\n6\n2021\n23\n22\n6\n2021\n", "[model_time]\n" + DAY)
        replace_once(control, "[substance_transport]\n0\n", TRACERS)
        replace_once(control, "[standard_grids]\n18\n", "[standard_grids]\n20\n" + INPUTS)
        with open(control, "a") as f:
            f.write("\n[ArcVegIntegration]\n1\noutput/excess.stk\n2\n")
        run_on_threads(self, d, CONTROL, 2)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        out = os.path.join(d, "output")
        # The snow layers held frozen water and the columns excess ice.
        swes = read_double_stack(os.path.join(out, "swes_20210621.010"), snow_layers.SNOW_LAYERS)
        self.assertTrue(any(cell[0] > 0 for cell in swes))
        ice = read_double_grid(os.path.join(out, "exce_20210621.000"))
        self.assertTrue(any(v > 0 for v in ice))
        for row in point_rows(os.path.join(out, "unipoint.sta")):
            for value in row:
                self.assertAlmostEqual(value, UNIFORM, delta=1e-12)
        with open(os.path.join(out, "uniunsat.sta")) as f:
            runoff = [float(v) for line in f.read().splitlines()[3:] for v in line.split("\t")[4:] if line.strip()]
        self.assertEqual(len(runoff), STEPS * 4)
        self.assertTrue(all(v == 0 or abs(v - UNIFORM) <= 1e-12 for v in runoff), runoff)
        rows = point_rows(os.path.join(out, "salpoint.sta"))
        self.assertEqual(len(rows), STEPS)
        for row in rows:
            self.assertTrue(all(math.isfinite(v) and 0 < v <= LIMIT + 1e-9 for v in row), row)
            # Layers 3 to 6 lie at and below the table of the control cell: mixed to one value.
            self.assertEqual(len(set(row[2:])), 1, row)

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        # Without the DEBUG entries of the processes that gather a text stack for its write.
        compare_with_serial(self, prepare, [CONTROL, "-diaglevel:INFO"], "unsatzone_solutes",
                            ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))


if __name__ == "__main__":
    unittest.main()
