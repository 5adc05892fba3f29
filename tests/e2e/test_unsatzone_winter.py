"""The soil columns freeze and thaw through the time loop (unsat_run/unsat_run.ctl with eight days of
hourly steps: five days at -8 degrees, then +4 degrees with a day of rain that starts with a storm;
powers of two, which the interpolation of equal station values keeps exactly) with the explicit scheme
(10), the implicit one (11) and the implicit one with the heat the water carries (12): the runs end
with 0; the top layers freeze (unfrozen fraction below 0.5, temperature below 0) and thaw again (fully where
the soil is sand); while
they are frozen they take less of the rain than the same soil without heat transfer; the temperature
and unfrozen-fraction stacks, the thaw depth grid, its table and the control-point file are written
every step; the thaw depth is negative once the top has thawed above frozen soil. A run split at its
state equals the unbroken one, also at the fixture's lake of two cells, dry at the split; 1 and 4
threads write the same files, and 1, 2 and 3 processes of the MPI program those of the serial
program. Heat steps shorter than a second end the run with 17 and a
FATAL entry that names the control file and the key."""

import os
import unittest

from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, assert_same_outputs, assert_thread_counts_write_the_same_files,
                       compare_with_serial, copy_outputs, diag_entries, prepare_fixture, read_ascii_values,
                       read_text_stack, read_zone_table, run, run_on_threads, scratch, serial_diag_name)
from unsat_run import CONTROL, FIXTURE, LAYERS, edit, stamp, write_stations

DAYS = 8
STEPS = 24 * DAYS
COLD_HOURS = 24 * 5
RAIN_HOURS = range(COLD_HOURS, COLD_HOURS + 24)
STORM_HOURS = range(COLD_HOURS, COLD_HOURS + 3)
WHOLE_RUN = "0\n21\n6\n2021\n23\n28\n6\n2021\n"
FIRST_HALF = "0\n21\n6\n2021\n23\n24\n6\n2021\n"
SECOND_HALF = "0\n25\n6\n2021\n23\n28\n6\n2021\n"
# The state files that the second half reads (output code 2: each step's file and, at the end, the
# unstamped one).
STATE_FILES = ("theta.grd", "hgeo.grd", "hh.grd", "temper.stk", "se.stk", "qunten.grd", "gwstand.grd",
               "gwlevel.grd", "gwtheta.grd", "deltagw.grd", "pond.grd", "state_0")


def winter(method, period=WHOLE_RUN, heat=True):
    def prepare(directory):
        prepare_fixture(FIXTURE, directory)
        write_stations(directory, "temperature_hourly.txt", lambda h: (-8.0, -8.0) if h < COLD_HOURS else (4.0, 4.0),
                       STEPS)
        write_stations(directory, "precipitation_hourly.txt",
                       lambda h: (30.0, 24.0) if h in STORM_HOURS else ((2.0, 1.5) if h in RAIN_HOURS else (0.0, 0.0)),
                       STEPS)
        edit(directory, "[model_time]\n0\n21\n6\n2021\n23\n22\n6\n2021\n", "[model_time]\n" + period)
        edit(directory, "[heat_transfer]\n1\n1                   # method",
             "[heat_transfer]\n%d\n%d                   # method" % (1 if heat else 0, method))
        for name in ("thaw.grd", "se.stk"):
            edit(directory, "output/%s\n0\n" % name, "output/%s\n2\n" % name)
        # No excess ice: the soils are the same with heat transfer and without.
        edit(directory, "[ArcVegIntegration]\n1\noutput/excess.stk\n0\n", "")
    return prepare


class UnsatzoneWinter(unittest.TestCase):
    def run_winter(self, name, method, threads=2, period=WHOLE_RUN, heat=True, change=None):
        d = scratch(name)
        winter(method, period, heat)(d)
        if change:
            change(d)
        run_on_threads(self, d, CONTROL, threads)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        return d

    def test_soil_freezes_takes_less_rain_and_thaws_with_every_scheme(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the physics")
        unfrozen = os.path.join(self.run_winter("unsatzone_winter_no_heat", 11, heat=False), "output")
        rain_unfrozen = [row[-1] for row in read_zone_table(os.path.join(unfrozen, "infilt_stat.txt"))]
        for method in (10, 11, 12):
            with self.subTest(method=method):
                out = os.path.join(self.run_winter("unsatzone_winter_%d" % method, method), "output")
                for step in range(STEPS):
                    day, hour = stamp(step)
                    for base in ("temp", "se"):
                        self.assertTrue(os.path.exists(os.path.join(out, "%s_%s.%03d" % (base, day, hour))),
                                        (base, step))
                    self.assertTrue(os.path.exists(os.path.join(out, "thaw_%s.%02d00" % (day, hour))), step)
                # The last cold hour: the top layers of the cells are frozen.
                day, hour = stamp(COLD_HOURS - 1)
                temperature = read_text_stack(os.path.join(out, "temp_%s.%03d" % (day, hour)), LAYERS)
                unfrozen_fraction = read_text_stack(os.path.join(out, "se_%s.%03d" % (day, hour)), LAYERS)
                cells = [i for i, levels in enumerate(temperature) if levels[1] != -9999]
                self.assertEqual(len(cells), 76)
                for i in cells:
                    self.assertLess(temperature[i][1], 0, i)
                    self.assertLess(unfrozen_fraction[i][1], 0.5, i)
                    self.assertGreater(temperature[i][LAYERS], temperature[i][1], i)
                # The frozen top takes less of the first hours of rain than the same soil unfrozen.
                rain = [row[-1] for row in read_zone_table(os.path.join(out, "infilt_stat.txt"))]
                first = slice(STORM_HOURS.start, STORM_HOURS.stop)
                self.assertLess(sum(rain[first]), 0.8 * sum(rain_unfrozen[first]), (rain[first], rain_unfrozen[first]))
                # Three days later the top thaws everywhere (the sand first, the wetter loam slower), above
                # soil that is still frozen.
                day, hour = stamp(STEPS - 1)
                warm = read_text_stack(os.path.join(out, "temp_%s.%03d" % (day, hour)), LAYERS)
                thawing = read_text_stack(os.path.join(out, "se_%s.%03d" % (day, hour)), LAYERS)
                for i in cells:
                    self.assertGreater(warm[i][1], temperature[i][1] + 5, i)
                    self.assertGreater(thawing[i][1], unfrozen_fraction[i][1], i)
                thawed = [i for i in cells if warm[i][1] > 0 and thawing[i][1] == 1]
                self.assertGreater(len(thawed), 20)
                thaw = read_ascii_values(os.path.join(out, "thaw_%s.%02d00" % (day, hour)))
                self.assertLess(min(v for v in thaw if v != -9999), -0.1)
                self.assertTrue(all(v <= 0 for v in thaw if v != -9999))
                # The thaw depth table and the control-point temperatures: a row per step, per sub-step.
                self.assertEqual(len(read_zone_table(os.path.join(out, "temper_stat.txt"))), STEPS)
                with open(os.path.join(out, "cp_temper.txt")) as f:
                    self.assertEqual(len(f.read().splitlines()), 1 + 2 * STEPS)

    def test_second_half_from_the_state_equals_the_unbroken_run(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the split run")

        def state_output(d):
            edit(d, "WriteAsciiGrids = 1\nWriteDoubleGrids = 0\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
            for name in ("gwtheta.grd", "gwlevel.grd"):
                edit(d, "output/%s\n0\n" % name, "output/%s\n2\n" % name)

        whole = self.run_winter("unsatzone_winter_whole", 12, change=state_output)
        first = self.run_winter("unsatzone_winter_first", 12, period=FIRST_HALF, change=state_output)

        def from_state(d):
            state_output(d)
            copy_outputs(first, d, STATE_FILES)
            edit(d, "0                   # start state computed", "1                   # start state read")

        second = self.run_winter("unsatzone_winter_second", 12, period=SECOND_HALF, change=from_state)
        compared = assert_same_outputs(self, whole, second,
                                       lambda name: any(s in name for s in ("20210626", "20210627", "20210628")))
        self.assertGreater(compared, 72 * 10)
        with open(os.path.join(whole, "output", "state_0"), "rb") as f, \
                open(os.path.join(second, "output", "state_0"), "rb") as g:
            self.assertEqual(g.read(), f.read())

    def test_one_and_four_threads_write_the_same_files(self):
        assert_thread_counts_write_the_same_files(
            self, lambda threads: self.run_winter("unsatzone_winter_threads_%d" % threads, 12, threads=threads))

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        compare_with_serial(self, winter(12), [CONTROL, "-diaglevel:INFO"], "unsatzone_winter",
                            ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))

    def test_heat_steps_below_a_second_end_the_run_with_17(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the refusal")
        d = scratch("unsatzone_winter_shortest_step")
        winter(11)(d)
        edit(d, "0.5\n60.0\n1800.0\n", "0.5\n0\n1800.0\n")
        result = run([CONTROL], d)
        self.assertEqual(result.returncode, 17, result.stdout[-2000:])
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        fatal = [t for level, t in entries if level == 0]
        self.assertTrue(any("unsat_run.ctl" in t and "[heat_transfer]" in t and "dTModShortestStep" in t
                            for t in fatal), fatal)


if __name__ == "__main__":
    unittest.main()
