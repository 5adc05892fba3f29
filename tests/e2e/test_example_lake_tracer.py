"""The example's lake (test_example_lake.py: "SP 1" on three cells of subbasin 4, "[lake_model]" on) over
its first two days with two conservative tracers in the rain, the soil, the groundwater and the lake's
start: "uni", evaporating (the ponds hold its concentration), at 0.7, and "sal", non-evaporating (the
ponds hold its mass, concentration x mm), at 2.5. The lake takes the ponds' tracer of its cells and the
routed inflow and hands its concentrations back to the ponds: every balance row of the lake carries
both tracers at their concentrations (within 1e-3: the water reaching the lake from its subbasin
carries slightly less than the rain's "uni" from the rain's start on, and evaporation from the lake
concentrates "sal"), and after the last step the ponds of the lake's cells hold the lake's
concentrations, "sal" as a mass (concentration x mm of the pond). A run split after the first day
through the state files (the lake starting from its ponded water, "readgrids" 1) writes the unbroken
run's balance rows of the second day. 1, 2 and 3 processes write the files of the serial program over
the first day (the ponds' tracer gathered to process 0 and sent back to the owners of the cells)."""

import os
import shutil
import unittest

from kalvo_e2e import WITH_MPI, compare_with_serial, read_ascii_grid, read_text_stack, run, scratch
from test_example_lake import LAKE_CELLS, RESERVOIR, SPLIT_DAY, period, pond_at_end, prepare_lake, with_lake
from test_example_water_balance import STATE_FILES, first_half, second_half
from test_example_reservoir import balance_rows

UNI = 0.7
SAL = 2.5
DAYS = 2
TRACERS = ("[substance_transport]\n2\n"
           "uni non_radioactive evaporating min_conc = 0 max_conc = 0 mg/l soilini = %g gwini = %g statcode = 0 "
           "gridcode = 3 path = ./ statext = sta gridext = stk\n"
           "sal non_radioactive non_evaporating min_conc = 0 max_conc = 0 mg/l soilini = %g gwini = %g statcode = 0 "
           "gridcode = 3 path = ./ statext = sta gridext = stk\n" % (UNI, UNI, SAL, SAL))
INPUTS = ("tracer_in_1 concflux_tracer_1_input fillcode = 0; readcode = 0; defaultValue = %g; writecode = 0;\n"
          "tracer_in_2 concflux_tracer_2_input fillcode = 0; readcode = 0; defaultValue = %g; writecode = 0;\n"
          % (UNI, SAL))
NO_TRACERS = "[substance_transport]\n0       # no tracers\n"


def with_tracers(text, readgrids=0):
    text = with_lake(readgrids)(text)
    assert NO_TRACERS in text and RESERVOIR in text and "[standard_grids]\n9\n" in text
    text = text.replace(NO_TRACERS, TRACERS)
    text = text.replace(RESERVOIR, RESERVOIR.replace("C0 = 0,", "C0 = %g %g," % (UNI, SAL)))
    return text.replace("[standard_grids]\n9\n", "[standard_grids]\n11\n" + INPUTS)


def prepare(directory, days=DAYS):
    prepare_lake(directory, lambda text: period(1, days)(pond_at_end(with_tracers(text))))


class ExampleLakeTracer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI:
            raise unittest.SkipTest("the serial build runs the lake's tracers; the MPI build compares its processes")
        cls.dir = scratch("example_lake_tracer")
        prepare(cls.dir)
        cls.result = run(["basin.ctl"], cls.dir, timeout=600)

    def test_the_lake_passes_its_tracers_on_at_their_concentration_and_keeps_their_mass(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        with open(os.path.join(self.dir, "output", "lake_1.txt")) as f:
            self.assertTrue(f.readline().rstrip("\n").endswith("\tuni\tsal"))
        rows = balance_rows(os.path.join(self.dir, "output", "lake_1.txt"))
        self.assertEqual(len(rows), 24 * DAYS)
        # Water came in from the rain and the channels and left the lake while it carried them.
        self.assertGreater(sum(row[22] for row in rows), 0)  # PREC[m3]
        self.assertGreater(sum(row[7] for row in rows), 0)   # Qin[m3]
        self.assertGreater(sum(row[10] for row in rows), 0)  # Qout[m3]
        for row in rows:
            self.assertEqual(len(row), 4 + 30 + 2)
            self.assertAlmostEqual(row[-2], UNI, delta=1e-3 * UNI, msg=row[:4])
            self.assertAlmostEqual(row[-1], SAL, delta=1e-3 * SAL, msg=row[:4])
        # The ponds of the lake's cells hold its tracers (the soil writes them with the ponding
        # storage after its last step): "uni" as the concentration, "sal" as its mass, the
        # concentration times the pond's depth (mm); a dry cell holds neither.
        pond = read_ascii_grid(os.path.join(self.dir, "output", "pond.asc"))
        ncols = len(pond[0])
        ponds = {name: read_text_stack(os.path.join(self.dir, "output", name + "unsat.stk"), self.levels(name))
                 for name in ("uni", "sal")}
        wet = 0
        for r, c in LAKE_CELLS:
            depth = pond[r - 1][c - 1]
            cell = (r - 1) * ncols + (c - 1)
            with self.subTest(cell=(r, c), depth=depth):
                if depth > 0:
                    wet += 1
                    self.assertAlmostEqual(ponds["uni"][cell][0], UNI, delta=1e-3 * UNI)
                    self.assertAlmostEqual(ponds["sal"][cell][0] / depth, SAL, delta=1e-3 * SAL)
                else:
                    self.assertEqual((ponds["uni"][cell][0], ponds["sal"][cell][0]), (0, 0))
        self.assertGreaterEqual(wet, 2)

    def test_a_split_run_reading_the_ponded_water_equals_the_unbroken_run(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        first = scratch("example_lake_tracer_first_half")
        prepare_lake(first, lambda text: period(1, SPLIT_DAY - 1)(first_half(with_tracers(text))))
        result = run(["basin.ctl"], first, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        second = scratch("example_lake_tracer_second_half")
        prepare_lake(second, lambda text: period(SPLIT_DAY, DAYS)(second_half(with_tracers(text, readgrids=1))))
        # The state files with the tracers' stores of every module.
        tracer_states = tuple(name for name in os.listdir(os.path.join(first, "output"))
                              if name.endswith(".stk") and name[:3] in ("uni", "sal"))
        self.assertIn("salunsat.stk", tracer_states)
        for name in STATE_FILES + tracer_states:
            shutil.copy(os.path.join(first, "output", name), second)
        result = run(["basin.ctl"], second, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        rows = []
        for directory in (self.dir, second):
            with open(os.path.join(directory, "output", "lake_1.txt")) as f:
                rows.append([line for line in f if line.startswith("2019\t10\t%2d\t" % SPLIT_DAY)])
        self.assertEqual(len(rows[0]), 24)
        self.assertEqual(rows[1], rows[0])

    def levels(self, name):
        with open(os.path.join(self.dir, "output", name + "unsat.stk")) as f:
            header = f.read().splitlines()[:12]
        self.assertTrue(header[-1].startswith("numlevels"), header)
        return int(float(header[-1].split()[-1]))


class ExampleLakeTracerProcesses(unittest.TestCase):
    def test_processes_give_the_serial_results(self):
        compare_with_serial(self, lambda d: prepare(d, days=1), ["basin.ctl", "-diaglevel:INFO"],
                            "example_lake_tracer",
                            process_counts=(1, 2, 3),
                            ignore=tuple("output/soil_state_%d" % r for r in range(1, 4)))


if __name__ == "__main__":
    unittest.main()
