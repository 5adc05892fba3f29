"""The end of a run of the unsaturated zone on its run fixture (unsat_run/unsat_run.ctl, 48 hourly steps of
2 sub-steps, control point at row 3, column 6): the storage content file holds the section
"[unsatzon_model_v2]" of the run's subbasins, the log holds the soil water lines of the end, and the control
cell's detail, evaporation and interflow files hold a row per sub-step whose values are the cell's
(6 x 1 + 18 detail values, layers 0..6 and 1..6)."""

import os
import re
import unittest

from kalvo_e2e import WITH_MPI, completed, output_files, prepare_fixture, run, scratch

FIXTURE = "unsat_run"
CONTROL = "unsat_run.ctl"
STEPS = 48
SUB_STEPS = 2
LAYERS = 6


class UnsatzoneEnd(unittest.TestCase):
    def test_run_ends_with_its_state_section_soil_water_and_detail_rows(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the end of the run")
        d = scratch("unsatzone_end")
        prepare_fixture(FIXTURE, d)
        inputs = set(output_files(d))
        result = run([CONTROL], d, extra_env={"OMP_NUM_THREADS": "2"})
        completed(self, result, CONTROL, "Kalvo_Diag.xml", sorted(set(output_files(d)) - inputs))

        with open(os.path.join(d, "output", "state_0")) as f:
            state = f.read()
        self.assertTrue(state.startswith("[unsatzon_model_v2]\n3 (number of subasins)\n60.000 (timestep in minutes)\n"
                                         "1\t2\t5\t(code)\n120 180 240 (kelsqd in min)\n"), state[:200])
        self.assertIn("\n0 (number of tracers)\n0 (0=runoff, 1...9 = tracers)\n1 3 (zone 1 and maxzeit)\n", state)
        self.assertTrue(state.endswith(" (QIi[0][3])\n\n"), state[-100:])

        with open(os.path.join(d, "modell_0.log")) as f:
            log = f.read()
        point = re.search(r"\(mpi_rank 0\) soil water content \(control point r=3 c=6\) at model-end: "
                          r"(\d+\.\d{6}) mm\n", log)
        self.assertIsNotNone(point, log[-600:])
        self.assertGreater(float(point.group(1)), 0)
        means = re.search(r"mean soil water content for all cells at model-end: (\d+\.\d{6}) m\^3/m\^2\n"
                          r"mean soil water content for unglacierized or only partly unglacierized cells at "
                          r"model-end: (\d+\.\d{6}) m\^3/m\^2\n"
                          r"mean soil water content for partly or completely glacierized cells at model-end: "
                          r"(\d+\.\d{6}) m\^3/m\^2\n", log)
        self.assertIsNotNone(means, log[-600:])
        # Without glaciers the mean of all cells is the unglacierized mean.
        self.assertEqual(means.group(1), means.group(2))
        self.assertEqual(float(means.group(3)), 0)

        dates = [[2021, 6, 21 + s // 24, s % 24] for s in range(STEPS) for _ in range(SUB_STEPS)]
        for name, values in (("cp_other.txt", 6 * 1 + 18), ("cp_etr.txt", LAYERS + 1), ("cp_interflow.txt", LAYERS)):
            with open(os.path.join(d, "output", name)) as f:
                lines = f.read().splitlines()
            rows = [line.split("\t") for line in lines[1:]]
            self.assertEqual(len(rows), STEPS * SUB_STEPS, name)
            self.assertEqual([[int(v) for v in row[:4]] for row in rows], dates, name)
            self.assertTrue(all(len(row) == 4 + values for row in rows), name)
        # The detail rows: the groundwater layer (field 15) lies in the column; the evaporation of layer 1
        # and the transpiration of the layers are never negative.
        with open(os.path.join(d, "output", "cp_other.txt")) as f:
            other = [[float(v) for v in line.split("\t")[4:]] for line in f.read().splitlines()[1:]]
        self.assertTrue(all(1 <= row[14] <= LAYERS for row in other))
        with open(os.path.join(d, "output", "cp_etr.txt")) as f:
            etr = [[float(v) for v in line.split("\t")[4:]] for line in f.read().splitlines()[1:]]
        self.assertTrue(all(v >= 0 for row in etr for v in row))


if __name__ == "__main__":
    unittest.main()
