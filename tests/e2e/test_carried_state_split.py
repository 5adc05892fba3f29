"""Values that a step carries to the next go with the state: the run fixture of the unsaturated zone
(unsat_run, hourly steps) with its meadow on dynamic phenology and the radiation correction computed
every third step runs from 21 June 21:00 to 22 June 14:00, and split at 13:00, a daylight hour inside a
period of the correction: the last step, started from the state of the first part, writes every state
file as the unbroken run does (the day's mean temperature so far, the seven-day stack and its count of
days, the vegetation-period counters, the phenology's sums, the correction's grids and its count of
steps, the surface that excess ice lowered). A state file with a bad value ends the restart with a
FATAL entry naming it."""

import os
import shutil
import unittest

from kalvo_e2e import WITH_MPI, completed, diag_entries, output_files, prepare_fixture, read_double_grid, \
    replace_once, run, scratch, serial_diag_name

FIXTURE = "unsat_run"
CONTROL = "unsat_run.ctl"
FIXTURE_RUN = "0\n21\n6\n2021\n23\n22\n6\n2021\n"
WHOLE_RUN = "21\n21\n6\n2021\n14\n22\n6\n2021\n"
FIRST_PART = "21\n21\n6\n2021\n13\n22\n6\n2021\n"
SECOND_PART = "14\n22\n6\n2021\n14\n22\n6\n2021\n"
# The unsaturated zone's state (output codes 2: each step's file and, at the end, the unstamped one).
SOIL_STATE = ("theta.grd", "hgeo.grd", "hh.grd", "temper.stk", "se.stk", "gwstand.grd",
              "gwlevel.grd", "gwtheta.grd", "deltagw.grd", "pond.grd", "excess.stk", "state_0")
# The carried values of the land-use update and the elevation model that excess ice settled, written
# at the end of the run in the working directory.
CARRIED = ("dem.asc_out", "TemperatureAVG", "TemperatureMOVAVG7", "TemperatureMOVAVG7.stk", "TemperatureMOVAVG7_days",
           "VegetationStart1", "VegetationStop1", "VegetationDuration1", "SumOfForcingUnits1", "Pheno_start1",
           "SumOfChillingUnits1", "FStar_ForcingThreshold1", "radiation_correction_state", "Ieff_max_state",
           "corr_temperature_state", "radiation_correction_steps")
# The correction computes at the steps of 21, 0, 3, ..., 12 h: the step of 14 h uses that of 12 h.
RADIATION = ("[radiation_correction]\n1\n60\n2\noutput/tkorr\n2\n1.0\noutput/exkorr\n2\noutput/shadow\n2\n3\n2\n")
MEADOW = ("method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 100 250; "
          "Albedo = 0.2 0.2; rsc = 80 80; LAI = 3 3; Z0 = 0.1 0.1; VCF = 0.6 0.6; RootDepth = 0.5 0.5; AltDep = 0 0;")
# The leaves come out at the dynamic start (the negative day), which the forcing sum reaches in June.
DYNAMIC_MEADOW = ("method = DynamicPhenology_1; F* = 20; DP1_t1_dorm = 244; DP1_T_Bf = 5; JDReset_TStart = 1; "
                  "maxStartJDforDP1 = 200; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; JulDays = 60 -1 250; "
                  "Albedo = 0.2 0.2 0.2; rsc = 80 80 80; LAI = 1 3 3; Z0 = 0.1 0.1 0.1; VCF = 0.6 0.6 0.6; "
                  "RootDepth = 0.5 0.5 0.5; AltDep = 0 0 0;")
# Per-cell fixpoint days: the middle fixpoint waits for a forcing sum of 1, which the first midnight's
# update reaches (its day becomes the cell's and level 0 the threshold).
THRESHOLD_MEADOW = ("method = DynamicPhenology_3; DP1_t1_dorm = 244; DP1_T_Bf = 5; JDReset_TStart = 1; "
                    "maxStartJDforDP1 = 200; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45; "
                    "JulDays = 1 180 366; ForcingThreshold = 0 1 0; Albedo = 0.2 0.2 0.2; rsc = 80 40 80; "
                    "LAI = 1 3 2; Z0 = 0.1 0.1 0.1; VCF = 0.6 0.6 0.6; RootDepth = 0.5 0.5 0.5; AltDep = 0 0 0;")


def edit(directory, old, new):
    replace_once(os.path.join(directory, CONTROL), old, new)


class CarriedStateSplit(unittest.TestCase):
    def run_period(self, name, period, change=None, code=0, meadow=DYNAMIC_MEADOW):
        d = scratch(name)
        prepare_fixture(FIXTURE, d)
        edit(d, "WriteAsciiGrids = 1\nWriteDoubleGrids = 0\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
        edit(d, "[model_time]\n" + FIXTURE_RUN, "[model_time]\n" + period)
        edit(d, "[radiation_correction]\n0\n60\n", RADIATION)
        for grid in ("gwtheta.grd", "gwlevel.grd", "se.stk", "excess.stk"):
            edit(d, "output/%s\n0\n" % grid, "output/%s\n2\n" % grid)
        edit(d, "[lake_model]\n1 ", "[lake_model]\n0 ")
        edit(d, MEADOW, meadow)
        if change:
            change(d)
        inputs = set(output_files(d))
        result = run([CONTROL], d)
        completed(self, result, CONTROL, "Kalvo_Diag.xml", sorted(set(output_files(d)) - inputs), code)
        return d, diag_entries(os.path.join(d, serial_diag_name()))

    def from_state(self, first, damage=None, carried=CARRIED):
        def change(d):
            for name in SOIL_STATE:
                shutil.copyfile(os.path.join(first, "output", name), os.path.join(d, "output", name))
            for name in carried:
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

        # Nothing of the last step is computed otherwise than in the unbroken run: no correction at 14 h.
        last = sorted(n for n in os.listdir(os.path.join(second, "output")) if "20210622" in n)
        self.assertGreater(len(last), 10)
        self.assertFalse([n for n in last if n.startswith(("exkorr", "tkorr"))], last)
        for path in ["output/" + n for n in last + list(SOIL_STATE)] + list(CARRIED):
            with self.subTest(file=path):
                with open(os.path.join(whole, path), "rb") as f, open(os.path.join(second, path), "rb") as g:
                    self.assertEqual(g.read(), f.read())
        # The day's mean so far and the correction factor at 14 h are no start values.
        for name in ("TemperatureAVG", "radiation_correction_state"):
            values = read_double_grid(os.path.join(second, name))
            self.assertTrue(any(v not in (0, -9999) for v in values), name)

        # A count of days beyond the stack's seven ends the restart, naming the file.
        def damage(d):
            with open(os.path.join(d, "TemperatureMOVAVG7_days"), "w") as f:
                f.write("8\n0\n")

        _, entries = self.run_period("carried_split_bad_days", SECOND_PART, self.from_state(first, damage), 71)
        fatal = [t for level, t in entries if level == 0]
        self.assertTrue(fatal and "TemperatureMOVAVG7_days" in fatal[0], entries[-3:])

    def test_split_keeps_the_per_cell_fixpoint_days(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the split run")
        carried = CARRIED + ("MultipleStartTimes1",)
        whole, _ = self.run_period("carried_fixpoints_whole", WHOLE_RUN, meadow=THRESHOLD_MEADOW)
        first, _ = self.run_period("carried_fixpoints_first", FIRST_PART, meadow=THRESHOLD_MEADOW)
        second, entries = self.run_period("carried_fixpoints_second", SECOND_PART,
                                          self.from_state(first, carried=carried), meadow=THRESHOLD_MEADOW)
        self.assertFalse([t for level, t in entries if level <= 1 or "state" in t], entries[-5:])
        last = sorted(n for n in os.listdir(os.path.join(second, "output")) if "20210622" in n)
        for path in ["output/" + n for n in last + list(SOIL_STATE)] + list(carried):
            with self.subTest(file=path):
                with open(os.path.join(whole, path), "rb") as f, open(os.path.join(second, path), "rb") as g:
                    self.assertEqual(g.read(), f.read())


if __name__ == "__main__":
    unittest.main()
