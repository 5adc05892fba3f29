"""The alpine example's year split at 1 April through its state files equals its continuous run byte for
byte. The class below belongs at the end of test_alpine_year.py (imported there), whose year_run() is
the continuous run it compares with: the first half (1 October to 31 March) writes its state at its end
as binary double grids, which keep every digit, and the storage content file; the second half (1 April
to 30 September) reads them with every module's read switch set: the soil's start state, the snow
cover, the canopy's storages, the glacier grids and the firn stack, the groundwater heads and the lake
volumes from the ponding grid. Every file of the second half is compared with the continuous run's:
tables and control-point files from 1 April on, grids and stacks whole (the state at the end
included), the statistics of the run's whole period (sums and means since its start) apart."""

import os
import re
import shutil
import unittest

from kalvo_e2e import assert_second_half_equals, SANITIZED, WITH_MPI, diag_entries, run, scratch, serial_diag_name
from test_alpine_identity import STATE_AT_END, copy_example, state_at_end

SPLIT = (2020, 4, 1)
MODEL_TIME = re.compile(r"\[model_time\]\n(?:[^\n]*\n){8}")
# The read switches of the second half: the line of the example's control file and its new value (the
# example reads its groundwater heads anyway, the second half the first half's).
READ_SWITCHES = (("0       # start state computed", "1       # start state read"),
                 ("0       # no snow at the start", "1       # snow cover read"),
                 ("0       # start with empty storages", "1       # storages read"),
                 ("0       # glacier grids made", "1       # glacier grids read"),
                 ("0       # readgrids", "1       # lake volumes from the ponding grid"))
# The state that the example writes at the end anyway: the storage content file, the sunshine and
# vegetation grids, the albedo of the snow, the canopy's storages of the vegetation layers, the air
# temperatures of the last day that the snow in the canopy averages, the amounts that irrigation
# carries from step to step and the glaciers' extent with the fractions and soil water that the
# glacier resizing statistics count from.
STATE_WRITTEN_ANYWAY = ("soil_state_", "SSDTemp", "snow_albedo", "Vegetation", "interception_storage_Layer_",
                        "sctemperature_history_", "irrigation_amounts_state", "GlacierizedCells_state",
                        "GlacierCodes_state", "GlacierizedCells_counted_")
# Grids of the statistics of the run's whole period (means and sums since its start).
PERIOD_STATISTICS = (".sum", ".mit")


def period(text, start, end):
    """The control file with its model time from start to end ((year, month, day, hour) each)."""
    lines = "[model_time]\n%d       # start hour\n%d       # start day\n%d       # start month\n%d    # start year\n" \
            "%d      # end hour\n%d      # end day\n%d       # end month\n%d    # end year\n" % (
                start[3], start[2], start[1], start[0], end[3], end[2], end[1], end[0])
    text, count = MODEL_TIME.subn(lines, text)
    assert count == 1, "no model time in the example's control file"
    return text


def writing_state(text, start, end):
    """The control file run from start to end, writing its state at the end as binary double grids."""
    text = period(state_at_end(text), start, end)
    assert "WriteAsciiGrids = 1\n" in text
    return text.replace("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")


def reading_state(text, start, end):
    """The control file run from start to end, every module reading its state at the start."""
    text = period(text, start, end)
    for old, new in READ_SWITCHES:
        assert text.count(old) == 1, old
        text = text.replace(old, new)
    return text


def first_half(text):
    return writing_state(text, (2019, 10, 1, 0), (2020, 3, 31, 23))


def second_half(text):
    return reading_state(text, SPLIT + (0,), (2020, 9, 30, 23))


def carry_state(test, first, second, also=lambda name: False):
    """Copies the state that the run in first wrote at its end (and the files that also(name) accepts)
    into the directory of second, where its start reads it."""
    state = [name for name in os.listdir(os.path.join(first, "output"))
             if name in STATE_AT_END or name.endswith("_old.asc") or name.startswith(STATE_WRITTEN_ANYWAY)
             or also(name)]
    test.assertIn("soil_state_0", state)
    for name in state:
        shutil.copy(os.path.join(first, "output", name), second)
    return state


def rows_from(split):
    """rows_from_split of a split at split = (year, month, day)."""
    def rows(path):
        with open(path, "rb") as f:
            lines = f.read().split(b"\n")
        dated = [re.match(rb"^\s*(\d+)\s+(\d+)\s+(\d+)\s", line) for line in lines]
        head = [line for line, m in zip(lines, dated) if not m]
        return head, [line for line, m in zip(lines, dated) if m and tuple(int(v) for v in m.groups()) >= split]
    return rows


# The lines before the rows and the rows from the split on of a table or control-point file.
rows_from_split = rows_from(SPLIT)


class AlpineRestartAtApril(unittest.TestCase):
    def test_the_year_split_at_1_april_equals_the_continuous_run(self):
        if WITH_MPI:
            self.skipTest("the serial build runs the year")
        if SANITIZED:
            self.skipTest("the sanitizers run shorter windows of the example")
        from test_alpine_year import year_run
        whole = year_run()
        first = scratch("alpine_restart_first")
        copy_example(first, first_half)
        result = run(["basin.ctl"], first, timeout=900)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        second = scratch("alpine_restart_second")
        copy_example(second, second_half)
        carry_state(self, first, second)
        result = run(["basin.ctl"], second, timeout=900)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        entries = diag_entries(os.path.join(second, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        compared = assert_second_half_equals(self, whole, second, rows_from_split, PERIOD_STATISTICS)
        for name in ("qrouted_zones.txt", "lake_1.txt", "reservoir_2.txt", "points.txt", "soil_state_0"):
            self.assertIn(name, compared)


if __name__ == "__main__":
    unittest.main()
