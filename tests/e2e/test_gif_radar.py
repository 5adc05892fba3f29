"""Radar pictures read as GIF images by interpolation method 9 (tests/fixtures/gif_radar): the
precipitation grid of every step equals the bilinear sample and exponential mapping of
reference.py, "-9999" rows keep the last picture, the MPI program on 1, 2 and 3 processes writes
the serial program's files, and a damaged picture ends the run with 22 and the decoder's text."""

import os
import struct
import sys
import unittest

from kalvo_e2e import (FIXTURES, WITH_MPI, compare_with_serial, completed, diag_entries, mpi_diag_name,
                       prepare_fixture, process_count, run, scratch, serial_diag_name)

sys.path.insert(0, os.path.join(FIXTURES, "gif_radar"))
import reference  # noqa: E402

FIXTURE = "gif_radar"
STAMPS = {step: "20210621.%02d00" % step for step in range(1, 6)}


def prepare(directory):
    prepare_fixture(FIXTURE, directory)


def read_double_grid(path):
    with open(path, "rb") as f:
        data = f.read()
    header = struct.unpack("<12d", data[:96])
    ncols, nrows = int(header[0]), int(header[1])
    values = struct.unpack("<%dd" % (ncols * nrows), data[96:96 + 8 * ncols * nrows])
    return [list(values[r * ncols:(r + 1) * ncols]) for r in range(nrows)]


class GifRadar(unittest.TestCase):
    def test_grids_are_the_sampled_and_mapped_pictures(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the grids; the MPI build compares its files with it")
        d = scratch("gif_radar")
        prepare(d)
        result = run(["radar.ctl"], d)
        completed(self, result, "radar.ctl", "Kalvo_Diag.xml",
                  [os.path.join("output", "precip_" + stamp) for stamp in STAMPS.values()])
        expected = reference.expected_grids()
        for step, stamp in STAMPS.items():
            grid = read_double_grid(os.path.join(d, "output", "precip_" + stamp))
            rows = expected[step]
            self.assertEqual((len(grid), len(grid[0])), (len(rows), len(rows[0])))
            for r, (got_row, want_row) in enumerate(zip(grid, rows)):
                for c, (got, want) in enumerate(zip(got_row, want_row)):
                    self.assertLessEqual(abs(got - want), 1e-12 * abs(want),
                                         "step %d row %d col %d: %r for %r" % (step, r + 1, c + 1, got, want))
        # The pictures differ, and a "-9999" row repeats the last one.
        self.assertNotEqual(expected[1], expected[3])
        self.assertEqual(expected[2], expected[1])
        entries = [t for level, t in diag_entries(os.path.join(d, "Kalvo_Diag.xml")) if level <= 2]
        self.assertEqual(entries, [])

    def test_mpi_program_writes_the_serial_files(self):
        # The log of the hole filling stays empty: no picture leaves a hole in the zones.
        compare_with_serial(self, prepare, ["radar.ctl"], "gif_radar", ignore=("modell_0.log",))

    def test_damaged_picture_ends_the_run_with_22(self):
        d = scratch("gif_radar_damaged")
        prepare(d)
        with open(os.path.join(d, "radar_2.gif"), "rb") as f:
            picture = f.read()
        with open(os.path.join(d, "radar_2.gif"), "wb") as f:
            f.write(picture[:-1])  # without the trailer
        result = run(["radar.ctl"], d, processes=process_count(2) if WITH_MPI else None, timeout=120)
        self.assertEqual(result.returncode, 22, result.stdout[-3000:])
        diag = os.path.join(d, mpi_diag_name() if WITH_MPI else serial_diag_name())
        fatal = [t for level, t in diag_entries(diag) if level == 0]
        self.assertIn("error reading GIF radar_2.gif (the file ends within the blocks before the trailer)", fatal)
        # The steps before the damaged picture were written.
        self.assertTrue(os.path.isfile(os.path.join(d, "output", "precip_" + STAMPS[2])))


if __name__ == "__main__":
    unittest.main()
