"""Values that a step carries to the next go with the state: the run fixture of the unsaturated zone
(unsat_run, 48 hourly steps) with its meadow on dynamic phenology is split at 22 June 13:00, a daylight
hour after the first midnight, and the second part, started from the state of the first, writes every
grid, stack and state file of its steps byte for byte as the unbroken run does: the day's mean
temperature so far, the seven-day stack and its count of days, the vegetation-period counters and the
phenology's sums. A state file with a bad value ends the restart with a FATAL entry naming it."""

import os
import shutil
import unittest

from kalvo_e2e import WITH_MPI, completed, diag_entries, output_files, prepare_fixture, replace_once, run, \
    scratch, serial_diag_name

FIXTURE = "unsat_run"
CONTROL = "unsat_run.ctl"
WHOLE_RUN = "0\n21\n6\n2021\n23\n22\n6\n2021\n"
FIRST_PART = "0\n21\n6\n2021\n13\n22\n6\n2021\n"
SECOND_PART = "14\n22\n6\n2021\n23\n22\n6\n2021\n"
# The unsaturated zone's state (output codes 2: each step's file and, at the end, the unstamped one).
SOIL_STATE = ("theta.grd", "hgeo.grd", "hh.grd", "temper.stk", "se.stk", "excess.stk", "gwstand.grd",
              "gwlevel.grd", "gwtheta.grd", "deltagw.grd", "pond.grd", "state_0")
# The carried values of the land-use update, written at the end of the run in the working directory.
CARRIED = ("TemperatureAVG", "TemperatureMOVAVG7", "TemperatureMOVAVG7.stk", "TemperatureMOVAVG7_days",
           "VegetationStart1", "VegetationStop1", "VegetationDuration1", "SumOfForcingUnits1", "Pheno_start1",
           "SumOfChillingUnits1", "FStar_ForcingThreshold1")
MEADOW = ("method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 100 250; "
          "Albedo = 0.2 0.2; rsc = 80 80; LAI = 3 3; Z0 = 0.1 0.1; VCF = 0.6 0.6; RootDepth = 0.5 0.5; AltDep = 0 0;")
# The leaves come out at the dynamic start (the negative day), which the forcing sum reaches in June.
DYNAMIC_MEADOW = ("method = DynamicPhenology_1; F* = 20; DP1_t1_dorm = 244; DP1_T_Bf = 5; JDReset_TStart = 1; "
                  "maxStartJDforDP1 = 200; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 60 -1 250; "
                  "Albedo = 0.2 0.2 0.2; rsc = 80 80 80; LAI = 1 3 3; Z0 = 0.1 0.1 0.1; VCF = 0.6 0.6 0.6; "
                  "RootDepth = 0.5 0.5 0.5; AltDep = 0 0 0;")


def edit(directory, old, new):
    replace_once(os.path.join(directory, CONTROL), old, new)


class CarriedStateSplit(unittest.TestCase):
    def run_period(self, name, period, change=None, code=0):
        d = scratch(name)
        prepare_fixture(FIXTURE, d)
        edit(d, "WriteAsciiGrids = 1\nWriteDoubleGrids = 0\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
        edit(d, "[model_time]\n" + WHOLE_RUN, "[model_time]\n" + period)
        for grid in ("gwtheta.grd", "gwlevel.grd", "excess.stk", "se.stk"):
            edit(d, "output/%s\n0\n" % grid, "output/%s\n2\n" % grid)
        edit(d, "[lake_model]\n1 ", "[lake_model]\n0 ")
        edit(d, MEADOW, DYNAMIC_MEADOW)
        if change:
            change(d)
        inputs = set(output_files(d))
        result = run([CONTROL], d)
        completed(self, result, CONTROL, "Kalvo_Diag.xml", sorted(set(output_files(d)) - inputs), code)
        return d, diag_entries(os.path.join(d, serial_diag_name()))

    def from_state(self, first, damage=None):
        def change(d):
            for name in SOIL_STATE:
                shutil.copyfile(os.path.join(first, "output", name), os.path.join(d, "output", name))
            for name in CARRIED:
                shutil.copyfile(os.path.join(first, name), os.path.join(d, name))
            edit(d, "0                   # start state computed", "1                   # start state read")
            if damage:
                damage(d)
        return change

    def test_split_at_a_daylight_hour_equals_the_unbroken_run(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the split run")
        whole, _ = self.run_period("carried_split_whole", WHOLE_RUN)
        first, _ = self.run_period("carried_split_first", FIRST_PART)
        # The first part ends inside a day that follows a midnight: a day's mean runs and the stack
        # holds one day.
        with open(os.path.join(first, "TemperatureMOVAVG7_days")) as f:
            self.assertEqual(f.readline().split()[0], "1")
        second, entries = self.run_period("carried_split_second", SECOND_PART, self.from_state(first))
        self.assertFalse([t for level, t in entries if level <= 1 or "state" in t], entries[-5:])

        compared = 0
        for name in sorted(os.listdir(os.path.join(second, "output"))):
            if "20210622" not in name or name.endswith(".txt"):
                continue
            with self.subTest(file=name):
                with open(os.path.join(whole, "output", name), "rb") as f, \
                        open(os.path.join(second, "output", name), "rb") as g:
                    self.assertEqual(g.read(), f.read())
                compared += 1
        self.assertGreater(compared, 10 * 10)
        for name in CARRIED + tuple("output/" + n for n in SOIL_STATE):
            with self.subTest(state=name):
                with open(os.path.join(whole, name), "rb") as f, open(os.path.join(second, name), "rb") as g:
                    self.assertEqual(g.read(), f.read())

        # A count of days beyond the stack's seven ends the restart, naming the file.
        def damage(d):
            with open(os.path.join(d, "TemperatureMOVAVG7_days"), "w") as f:
                f.write("8\n0\n")

        _, entries = self.run_period("carried_split_bad_days", SECOND_PART, self.from_state(first, damage), 71)
        fatal = [t for level, t in entries if level == 0]
        self.assertTrue(fatal and "TemperatureMOVAVG7_days" in fatal[0], entries[-3:])


if __name__ == "__main__":
    unittest.main()
