"""A run split through its state goes on as the continuous run: a table of split cases, each a small
fixture of its own run whole, run to the split writing its state, and run from the split reading it;
every output of the second half equals the continuous run's from the split on (tables and control-point
files from the split's row on, grids, stacks and the state at the end byte for byte, the statistics of
the run's whole period apart).

- "glacier_after_update": the dynamic glacier fixture (tests/fixtures/glacier_basin, glacier method 11,
  hourly steps from 21 June 2021 0:00) with its evaluation date on 21 June, so that the annual update
  runs in the step of 23:00, and 300 mm of snow on every cell at the start, so that the update makes
  new glacier cells (above 100 mm); split at 22 June 0:00, the step after the update: the fractions and
  codes that the update left ("GlacierizedCells_state", "GlacierCodes_state") and the fractions and soil
  water that the soil's glacier resizing statistics count from ("GlacierizedCells_counted_state",
  "GlacierizedCells_counted_soil_water_state": sb2_stat_immo.txt books the update in the first step).
- "glacier_through_the_next_update": the same fixture in daily steps from 29 September 2021 to
  1 October 2022 with the evaluation date 30 September, split at 1 October 2021 0:00 after the first
  update; the second half runs the next update from the glacier list of the state (section
  "[glacier_list]" of the storage content file: the order of the glaciers, their old areas and old
  volumes). The continuous run also closes the balance of every subbasin's glacier storages, among
  them those of subbasin 5, which has no glacier before the first update gives it some.
- "spin_up_passes": the example basin (examples/basic) over 1 and 2 October 2019 with the response units
  of its elevations; the second of two spin-up passes equals a run of one pass started from the state
  that a run of one pass wrote (the land use's parameters of the day before the start in both).

A state written before the glacier extent or the glacier list was kept still reads, with warnings that
name the missing files or section. The split's second half writes the same files on 1 and 4 threads; the
MPI build splits the glacier case on 1 and 3 processes, runs the glacier case's year on 1 and 3 processes
and compares it and the spin-up passes with the serial program's."""

import datetime
import math
import os
import re
import shutil
import unittest

from kalvo_e2e import (SERIAL_PROGRAM, WITH_MPI, ascii_grid_header, assert_second_half_equals, compare_with_serial,
                       diag_entries, mpi_diag_name, output_files, prepare_fixture, process_counts_within,
                       read_ascii_grid, read_double_grid, replace_once, rows_after_split, run, scratch,
                       serial_diag_name, write_ascii_grid)
import test_dynamic_glacier_model as glacier_model
from test_example_basin import prepare as prepare_example
from test_example_water_balance import STATE_FILES, start_states_read, state_written

NODATA = -9999.0

# --- the dynamic glaciers split after their annual update ---

GLACIER_CONTROL = glacier_model.CONTROL
GLACIER_WHOLE = "0\n21\n6\n2021\n5\n22\n6\n2021\n"
GLACIER_FIRST = "0\n21\n6\n2021\n23\n21\n6\n2021\n"
GLACIER_SECOND = "0\n22\n6\n2021\n5\n22\n6\n2021\n"
GLACIER_SPLIT = (2021, 6, 22, 0)
# The state that the first half writes in output/ (write codes 3 or 2) and in the working directory.
GLACIER_OUTPUT_STATE = glacier_model.SPLIT_STATE + ("excess.stk", "solid", "liquid", "total", "days", "age",
                                                   "firnstack", "gmb", "oldgmb", "solidglac", "liquidglac",
                                                   "totalglac")
GLACIER_EXTENT_STATE = ("GlacierizedCells_state", "GlacierCodes_state", "GlacierizedCells_counted_state",
                        "GlacierizedCells_counted_soil_water_state")
GLACIER_STATE = ("snow_albedo", "dem.asc_out", "VegetationStart1", "VegetationStop1",
                 "VegetationDuration1") + GLACIER_EXTENT_STATE


def glacier_period(model_time, start_snow, daily=False):
    def change(d):
        prepare_fixture(glacier_model.FIXTURE, d)
        glacier_model.make_dynamic(11)(d)
        path = os.path.join(d, GLACIER_CONTROL)
        replace_once(path, "[model_time]\n" + glacier_model.FIXTURE_RUN, "[model_time]\n" + model_time)
        if daily:
            daily_steps(d)
        else:
            replace_once(path, "30 9                # GMBEvalDay", "21 6                # GMBEvalDay")
        replace_once(path, "\n1000 0.25\n", "\n100 0.25\n")
        replace_once(path, "GlacierizedCells fillcode = 0",
                     "GlacierizedCells fillcode = 0 writecode = 2 outname = output/glacierized")
        for name in ("gwtheta.grd", "gwlevel.grd", "se.stk", "excess.stk", "days", "age", "solid", "liquid",
                     "total", "firnstack", "oldgmb", "totalglac"):
            replace_once(path, "output/%s\n0\n" % name, "output/%s\n3\n" % name)
        if start_snow:
            zones = os.path.join(d, "zones.asc")
            header, cells = ascii_grid_header(zones), read_ascii_grid(zones)
            for name, value in (("solid", 300.0), ("liquid", 0.0), ("total", 300.0), ("days", 10.0), ("age", 10.0)):
                grid = [[NODATA if v == NODATA else value for v in row] for row in cells]
                write_ascii_grid(os.path.join(d, "output", name), header, grid, "%.17g")
            replace_once(path, "0                   # the storages start empty", "1                   # read")
    return change


def glacier_second_half(first, left_out=(), model_time=GLACIER_SECOND, daily=False):
    def change(d):
        glacier_period(model_time, False, daily)(d)
        for name in GLACIER_OUTPUT_STATE:
            shutil.copy(os.path.join(first, "output", name), os.path.join(d, "output", name))
        for name in GLACIER_STATE:
            if name not in left_out:
                shutil.copy(os.path.join(first, name), os.path.join(d, name))
        path = os.path.join(d, GLACIER_CONTROL)
        replace_once(path, "0                   # start state computed", "1                   # start state read")
        replace_once(path, "0                   # the storages start empty", "1                   # read")
        replace_once(path, "0                   # glacier grids made", "1                   # glacier grids read")
    return change


# --- the dynamic glaciers split after one annual update and run through the next ---

# Daily steps stamped at the start of the day, the update in the step of 30 September 0:00 of both
# years: the first half runs the first update, the second half the next one.
YEAR_FIRST_DAY = datetime.date(2021, 9, 29)
YEAR_DAYS = 368
YEAR_WHOLE = "0\n29\n9\n2021\n0\n1\n10\n2022\n"
YEAR_FIRST = "0\n29\n9\n2021\n0\n30\n9\n2021\n"
YEAR_SECOND = "0\n1\n10\n2021\n0\n1\n10\n2022\n"
YEAR_SPLIT = (2021, 10, 1, 0)


def daily_steps(d):
    """Every module steps a day; the stations hold a day a row: a seasonal temperature (the western
    station 2 degrees warmer) and 3 and 3.6 mm of precipitation a day."""
    path = os.path.join(d, GLACIER_CONTROL)
    with open(path) as f:
        text = f.read()
    text = text.replace("[output_interval]\n24\n0\n0\n60\n", "[output_interval]\n24\n0\n0\n1440\n")
    text, n = re.subn(r"(\[\w+\]\n\d+[^\n]*\n)60\n", r"\g<1>1440\n", text)
    assert n >= 10 and "\n0\n0\n1440\n" in text, n
    with open(path, "w") as f:
        f.write(text)
    for name, values in (("temperature_hourly.txt", lambda t: (2 + t, t)),
                         ("precipitation_hourly.txt", lambda t: (3.0, 3.6))):
        path = os.path.join(d, name)
        with open(path) as f:
            head = f.read().splitlines()[:5]
        rows = []
        for k in range(YEAR_DAYS):
            day = YEAR_FIRST_DAY + datetime.timedelta(days=k)
            t = 8 * math.cos(2 * math.pi * (day.timetuple().tm_yday - 200) / 365.0)
            rows.append("%d %d %d 0 %.4f %.4f" % ((day.year, day.month, day.day) + values(t)))
        with open(path, "w") as f:
            f.write("\n".join(head + rows) + "\n")


# --- two spin-up passes ---

EXAMPLE_DAYS = 2
SPIN_UP = "\n[SpinUp]\n1\n0\n%d\n1\nelevation_model 400 none\n"


def spin_up(passes, read=False):
    def change(d):
        prepare_example(d, lambda t: (start_states_read(state_written(t)) if read
                                      else state_written(t)) + SPIN_UP % passes, days=EXAMPLE_DAYS)
    return change


def data_rows(path):
    with open(path, "rb") as f:
        return [line for line in f.read().split(b"\n") if re.match(rb"^\s*\d{4}\s", line)]


class RestartSplits(unittest.TestCase):
    glacier = {}
    def run_in(self, name, change, threads=1, processes=None, diag=None):
        d = scratch(name)
        change(d)
        result = run([GLACIER_CONTROL if os.path.exists(os.path.join(d, GLACIER_CONTROL)) else "basin.ctl"], d,
                     processes=processes, extra_env={"OMP_NUM_THREADS": str(threads)})
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        entries = diag_entries(os.path.join(d, diag or serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        return d, entries

    def glacier_halves(self):
        """The continuous run and the first half of the glacier case, run once for the tests."""
        if not RestartSplits.glacier:
            RestartSplits.glacier["whole"] = self.run_in("split_glacier_whole", glacier_period(GLACIER_WHOLE, True))[0]
            RestartSplits.glacier["first"] = self.run_in("split_glacier_first", glacier_period(GLACIER_FIRST, True))[0]
        return RestartSplits.glacier["whole"], RestartSplits.glacier["first"]

    def test_glacier_after_update(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the split; the MPI build splits on 1 and 3 processes")
        whole, first = self.glacier_halves()
        # The update changed the extent: new glacier cells (fraction 0.25) with codes of their own.
        before = read_ascii_grid(os.path.join(first, "glacierized.asc"))
        after = read_double_grid(os.path.join(first, "GlacierizedCells_state"))
        flat = [v for row in before for v in row]
        changed = [k for k, (a, b) in enumerate(zip(flat, after)) if a != NODATA and a != b]
        self.assertGreater(len(changed), 5)
        codes = read_double_grid(os.path.join(first, "GlacierCodes_state"))
        self.assertTrue(all(codes[k] > 0 for k in changed if after[k] > 0))
        for threads in (1, 4):
            with self.subTest(threads=threads):
                second, entries = self.run_in("split_glacier_second_%d" % threads, glacier_second_half(first),
                                              threads=threads)
                self.assertFalse([t for level, t in entries if level <= 2 and "Glacier" in t], entries[-3:])
                compared = assert_second_half_equals(self, whole, second,
                                                     lambda path: rows_after_split(path, GLACIER_SPLIT))
                for name in ("sb2_stat_immo.txt", "gmb1_stat.txt", "qglac_stat.txt", "glacierized_20210622.0000",
                             "state_0"):
                    self.assertIn(name, compared)
                for name in GLACIER_EXTENT_STATE:
                    with open(os.path.join(whole, name), "rb") as a, open(os.path.join(second, name), "rb") as b:
                        self.assertTrue(a.read() == b.read(), name)
        # The first step after the split books the soil water of the glacier parts that the update
        # changed, as the continuous run does.
        booked = [float(v) for v in data_rows(os.path.join(second, "output", "sb2_stat_immo.txt"))[0].split()[4:]]
        self.assertTrue(any(v != 0 for v in booked), booked)

    def glacier_year(self):
        """The continuous run of the glacier case through two annual updates, run once for the tests."""
        if "year" not in RestartSplits.glacier:
            RestartSplits.glacier["year"] = self.run_in("split_glacier_year_whole",
                                                        glacier_period(YEAR_WHOLE, True, True))[0]
        return RestartSplits.glacier["year"]

    def test_the_glacier_storages_of_every_subbasin_close_their_balance(self):
        """Subbasin 5 has no glacier at the start; the first update makes glacier cells there (the
        start snow lies on every cell). Its glaciers' melt runs off through its glacier storages as
        in the other subbasins: in every step the storage content (qglac_stat_store.txt) grows by
        the melt of ice, firn and snow on the glaciers (qice, qfirn, qsnowglac) less the glacier
        runoff (qglac_stat.txt), to the tables' 5 decimals. The MPI build runs the year on 1 and 3
        processes and compares it with the serial program."""
        if WITH_MPI:
            serial = scratch("split_glacier_year_serial")
            glacier_period(YEAR_WHOLE, True, True)(serial)
            result = run([GLACIER_CONTROL], serial, program=SERIAL_PROGRAM)
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            # The processes' logs are compared elsewhere.
            logs = tuple("modell_%d.log" % rank for rank in range(3))
            files = output_files(serial, logs)
            for processes in process_counts_within((1, 3)):
                with self.subTest(processes=processes):
                    d, _ = self.run_in("split_glacier_year_%d" % processes, glacier_period(YEAR_WHOLE, True, True),
                                       processes=processes, diag=mpi_diag_name())
                    extra = logs + tuple("output/state_%d" % rank for rank in range(1, processes))
                    self.assertEqual(output_files(d, extra), files)
                    for rel in files:
                        with open(os.path.join(serial, rel), "rb") as a, open(os.path.join(d, rel), "rb") as b:
                            self.assertTrue(a.read() == b.read(), rel)
            return
        out = os.path.join(self.glacier_year(), "output")

        def table(name):
            return [[float(v) for v in line.split()[4:7]] for line in data_rows(os.path.join(out, name))]
        ice, firn, snow, runoff, store = (table(name) for name in (
            "qice_stat.txt", "qfirn_stat.txt", "qsnowglac_stat.txt", "qglac_stat.txt", "qglac_stat_store.txt"))
        for j, subbasin in enumerate((1, 2, 5)):
            with self.subTest(subbasin=subbasin):
                melt = sum(ice[k][j] + firn[k][j] + snow[k][j] for k in range(1, len(ice)))
                self.assertGreater(melt, 1000)
                for k in range(1, len(ice)):
                    error = store[k][j] - store[k - 1][j] - (ice[k][j] + firn[k][j] + snow[k][j] - runoff[k][j])
                    self.assertLess(abs(error), 5e-5, (subbasin, k, error))

    def test_glacier_through_the_next_update(self):
        """Split after one annual update, the second half runs the next: the glacier list's old areas
        and volumes, from which the next update changes the glaciers, go on from the state."""
        if WITH_MPI:
            self.skipTest("the serial build checks the split")
        whole = self.glacier_year()
        first, _ = self.run_in("split_glacier_year_first", glacier_period(YEAR_FIRST, True, True))
        with open(os.path.join(first, "output", "state_0")) as f:
            self.assertIn("[glacier_list]", f.read())
        second, entries = self.run_in("split_glacier_year_second",
                                      glacier_second_half(first, (), YEAR_SECOND, True))
        self.assertFalse([t for level, t in entries if level <= 2 and "lacier" in t], entries[-3:])
        # The next update changed the extent again.
        self.assertNotEqual(read_double_grid(os.path.join(first, "GlacierizedCells_state")),
                            read_double_grid(os.path.join(second, "GlacierizedCells_state")))
        compared = assert_second_half_equals(self, whole, second, lambda path: rows_after_split(path, YEAR_SPLIT))
        for name in ("gmb1_stat.txt", "qglac_stat.txt", "sb2_stat_immo.txt", "state_0"):
            self.assertIn(name, compared)
        for name in GLACIER_EXTENT_STATE:
            with open(os.path.join(whole, name), "rb") as a, open(os.path.join(second, name), "rb") as b:
                self.assertTrue(a.read() == b.read(), name)

    def test_a_state_without_the_glacier_extent_reads_with_warnings(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the warnings")
        _, first = self.glacier_halves()
        second, entries = self.run_in("split_glacier_old_state", glacier_second_half(first, GLACIER_EXTENT_STATE))
        # The glaciers start as the input grid gives them.
        given = [v for row in read_ascii_grid(os.path.join(second, "glacierized.asc")) for v in row]
        started = read_double_grid(os.path.join(second, "output", "glacierized_20210622.0000"))
        self.assertEqual([v for v in started if v != NODATA], [v for v in given if v != NODATA])
        warnings = [t for level, t in entries if level == 2 and "Glacier" in t]
        self.assertEqual(warnings, [
            "snow model: no grid of the glacier fractions and codes GlacierizedCells_state to start from; the "
            "glacier extent is taken from the input grids GlacierizedCells and GlacierCodes",
            "unsaturated zone: no grid GlacierizedCells_counted_state of the glacier fractions counted in the last "
            "step and the soil water it left to start from; the glacier resizing statistics count from the "
            "glacier fractions the run starts with"])

    def test_a_state_without_the_glacier_list_reads_with_a_warning(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the warning")
        _, first = self.glacier_halves()

        def without_list(d):
            glacier_second_half(first)(d)
            path = os.path.join(d, "output", "state_0")
            with open(path) as f:
                text = f.read()
            self.assertIn("[glacier_list]", text)
            with open(path, "w") as f:
                f.write(text[:text.index("[glacier_list]")])
        _, entries = self.run_in("split_glacier_without_list", without_list)
        self.assertEqual([t for level, t in entries if level == 2 and "glacier_list" in t], [
            "snow model: no section [glacier_list] in the storage file output/state_0; the old area and old "
            "volume of every glacier, which the next annual update starts from, are approximated from the "
            "glacier fractions by the volume-area relation"])

    def test_glacier_after_update_on_processes(self):
        if not WITH_MPI:
            self.skipTest("the MPI build splits on processes")
        whole = scratch("split_glacier_serial_whole")
        glacier_period(GLACIER_WHOLE, True)(whole)
        result = run([GLACIER_CONTROL], whole, program=SERIAL_PROGRAM)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        for processes in process_counts_within((1, 3)):
            with self.subTest(processes=processes):
                diag = mpi_diag_name()
                first, _ = self.run_in("split_glacier_first_%d" % processes, glacier_period(GLACIER_FIRST, True),
                                       processes=processes, diag=diag)

                def second_half(d):
                    glacier_second_half(first)(d)
                    for rank in range(1, processes):
                        name = "state_%d" % rank
                        shutil.copy(os.path.join(first, "output", name), os.path.join(d, "output", name))
                second, _ = self.run_in("split_glacier_second_%d" % processes, second_half, processes=processes,
                                        diag=diag)
                skip = (".sum", ".mit") + tuple("state_%d" % rank for rank in range(1, processes))
                assert_second_half_equals(self, whole, second, lambda path: rows_after_split(path, GLACIER_SPLIT),
                                          skip)

    def test_spin_up_passes(self):
        if WITH_MPI:
            compare_with_serial(self, spin_up(2), ["basin.ctl"], "split_spin_up_passes", process_counts=(1, 3),
                                ignore=tuple("output/soil_state_%d" % rank for rank in (1, 2)))
            return
        passes, _ = self.run_in("split_spin_up_two_passes", spin_up(2))
        one, _ = self.run_in("split_spin_up_one_pass", spin_up(1))

        def from_state(d):
            spin_up(1, read=True)(d)
            for name in STATE_FILES:
                shutil.copy(os.path.join(one, "output", name), d)
        restart, _ = self.run_in("split_spin_up_restart", from_state)
        compared = 0
        for name in sorted(os.listdir(os.path.join(restart, "output"))):
            if name.endswith((".sum", ".mit")):
                continue
            a = os.path.join(passes, "output", name)
            b = os.path.join(restart, "output", name)
            with self.subTest(file=name):
                rows = data_rows(b) if name.endswith(".txt") else []
                if rows:
                    # The second pass's rows: the last rows of the run of two passes.
                    self.assertEqual(data_rows(a)[-len(rows):], rows)
                else:
                    with open(a, "rb") as f, open(b, "rb") as g:
                        self.assertTrue(f.read() == g.read(), name)
                compared += 1
        self.assertGreater(compared, 80)


if __name__ == "__main__":
    unittest.main()
