"""The radiation correction on the fixture basin with a ridge (tests/fixtures/radiation_correction): an
hourly and a daily run write the factor, the shadow and the corrected temperature of every step; the
factor is 0 and the corrected temperature the air temperature at night, the ridge shades its west side
in the morning and its east side in the evening, and the corrected temperature follows the factor;
the factor reaches evapotranspiration only with flow control 1; the same files on 1 and 4 threads,
and on 1, 2 and 3 processes of the MPI program against the serial program."""

import math
import os
import unittest

from kalvo_e2e import (WITH_MPI, assert_same_files, compare_with_serial, prepare_fixture, read_ascii_grid, run,
                       run_on_threads, scratch, skip_unless_comparing_thread_counts)

FIXTURE = "radiation_correction"
NODATA = -9999
HOURS = ["%02d00" % h for h in range(24)]
DAYS = ["202106%02d.0000" % d for d in (10, 11, 12)]


def prepare(directory):
    prepare_fixture(FIXTURE, directory)


def cells(grid):
    return [(r, c, v) for r, row in enumerate(grid) for c, v in enumerate(row) if v != NODATA]


class RadiationCorrection(unittest.TestCase):
    def run_fixture(self, control, threads=2):
        d = scratch("radiation_correction_%s_%d" % (control.split(".")[0], threads))
        prepare(d)
        run_on_threads(self, d, control, threads)
        return d

    def grid(self, d, name):
        return read_ascii_grid(os.path.join(d, "output", name))

    def test_hourly_run_shades_and_corrects(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the grids; the MPI build compares its files with it")
        d = self.run_fixture("hourly.ctl")
        for stamp in HOURS:
            for name in ("exkorr", "shadow", "tkorr"):
                self.assertTrue(os.path.isfile(os.path.join(d, "output", "%s_20210621.%s" % (name, stamp))),
                                name + stamp)
        for stamp in HOURS:
            factor = self.grid(d, "exkorr_20210621." + stamp)
            tkorr = self.grid(d, "tkorr_20210621." + stamp)
            temp = self.grid(d, "temp_20210621." + stamp)
            ssd = self.grid(d, "ssd_20210621." + stamp)
            values = cells(factor)
            self.assertEqual(len(values), len(cells(temp)))
            hour = int(stamp[:2])
            if hour in (0, 1, 23):  # the sun below the horizon for the whole step
                self.assertTrue(all(v == 0 for _, _, v in values), stamp)
            if hour in (11, 12, 13):
                self.assertTrue(all(v > 0 for _, _, v in values), stamp)
            lit = any(v > 0 for _, _, v in values)
            for r, c, f in values:
                w = ssd[r][c]
                if f > 0.2:
                    expected = temp[r][c] + w * math.log(f)
                else:
                    expected = temp[r][c] - 1.6094 * w if lit else temp[r][c]
                # The text grids carry six digits.
                self.assertAlmostEqual(tkorr[r][c], expected, delta=2e-4 * (1 + abs(expected)),
                                       msg="%s cell %d %d" % (stamp, r, c))
        # Morning: the sun in the east shades the west foot of the ridge (columns 0..4); evening: the
        # east side (columns 6..11); noon: no shadow at all.
        morning = self.grid(d, "shadow_20210621.0500_001")
        evening = self.grid(d, "shadow_20210621.1700_001")
        noon = self.grid(d, "shadow_20210621.1200_001")
        self.assertTrue(any(v == 1 for r, c, v in cells(morning) if c < 5))
        self.assertTrue(all(v == 0 for r, c, v in cells(morning) if c > 5))
        self.assertTrue(any(v == 1 for r, c, v in cells(evening) if c > 5))
        self.assertTrue(all(v == 0 for r, c, v in cells(noon)))
        factor = self.grid(d, "exkorr_20210621.0500")
        self.assertTrue(all(factor[r][c] == 0 for r, c, v in cells(morning) if v == 1))

    def test_daily_run_writes_every_day(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the grids; the MPI build compares its files with it")
        d = self.run_fixture("daily.ctl")
        for stamp in DAYS:
            factor = cells(self.grid(d, "exkorr_" + stamp))
            tkorr = self.grid(d, "tkorr_" + stamp)
            temp = self.grid(d, "temp_" + stamp)
            self.assertTrue(os.path.isfile(os.path.join(d, "output", "shadow_" + stamp)))
            self.assertTrue(all(0 < f < 5 for _, _, f in factor), stamp)
            for r, c, f in factor:
                expected = temp[r][c] + 0.5 * math.log(f) if f > 0.2 else temp[r][c] - 0.5 * 1.6094
                self.assertAlmostEqual(tkorr[r][c], expected, delta=2e-4 * (1 + abs(expected)))

    def test_factor_reaches_evapotranspiration_only_with_flow_control_one(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the hand-over")
        runs = {flow: self.run_fixture("handover_%d.ctl" % flow) for flow in (0, 1, 2)}
        self.assertFalse(os.path.exists(os.path.join(runs[0], "output", "exkorr_20210621.1200")))
        self.assertTrue(os.path.exists(os.path.join(runs[2], "output", "exkorr_20210621.1200")))
        differs = 0
        for stamp in HOURS:
            name = os.path.join("output", "etp_20210621." + stamp)
            with open(os.path.join(runs[0], name), "rb") as a, open(os.path.join(runs[2], name), "rb") as b:
                off = a.read()
                self.assertEqual(off, b.read(), name)
            with open(os.path.join(runs[1], name), "rb") as c:
                differs += c.read() != off
        self.assertGreater(differs, 6)

    def test_one_and_four_threads_write_the_same_files(self):
        skip_unless_comparing_thread_counts(self)
        for control in ("hourly.ctl", "daily.ctl"):
            with self.subTest(control):
                assert_same_files(self, self.run_fixture(control, threads=1), self.run_fixture(control, threads=4))

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        for control in ("hourly.ctl", "daily.ctl"):
            with self.subTest(control):
                compare_with_serial(self, prepare, [control], "radiation_correction_" + control.split(".")[0],
                                    expected=("output/exkorr", "output/shadow", "output/tkorr"))


if __name__ == "__main__":
    unittest.main()
