"""The alpine example (examples/alpine) writes the same files whatever the threads and processes, and
runs clean under the sanitizers, on a window of the first week of the example's year, October 2019
(its first three days in the MPI and sanitizer builds): the first snow of the autumn falls on the
slopes and melts (the runs assert it). The window writes the state of a restart at its end (the
storage content file and the state grids and stacks), which is compared as well. (A window that starts
in March starts without the winter's snow: nothing melts in it.)

- The serial program on 1 and 4 threads (OMP_DYNAMIC=false: the threads really share the rows) writes
  every output file byte for byte alike: grids, zone tables, the lake's and the reservoir's balances,
  the values at the three points and the state; so does it on 4 threads where each pass chooses from
  its timings between one thread and threads (OMP_DYNAMIC=true), as the example runs.
- The MPI program on 1, 2, 3 and 4 processes writes the serial program's files, byte for byte (each
  further process writes a storage content file of its own besides), and its diagnostics entries but
  for the debug entries of which process holds what.
- The AddressSanitizer build (with UndefinedBehaviorSanitizer) runs the window's first three days on
  1 thread without a report; the ThreadSanitizer build runs them on 4 threads without a report
  (registered in that build only, tests/CMakeLists.txt).

KALVO_ALPINE_FULL_YEAR=1 runs the same tests on the example's whole year (by hand: a few minutes)."""

import glob
import os
import re
import shutil
import unittest

from kalvo_e2e import (SANITIZED, SERIAL_PROGRAM, WITH_MPI, completed, diag_entries, mpi_diag_name, output_files,
                       process_counts_within, RANK_TAG, run, scratch, serial_diag_name)

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "alpine")
FULL_YEAR = os.environ.get("KALVO_ALPINE_FULL_YEAR") == "1"
# The program is built with ThreadSanitizer, its OpenMP runtime told of it by the Archer tool.
THREAD_SANITIZED = os.environ.get("KALVO_THREAD_SANITIZED") == "1"
# The window: first and last day (the last one's hour 23 is the last step). The sanitizers, whose runs
# take many times as long, and the MPI builds, which start five runs, take its first three days.
WINDOW = ((2019, 10, 1), (2019, 10, 7))
SHORT_WINDOW = ((2019, 10, 1), (2019, 10, 3))
# Tables that every run must write and that show the window's processes.
TABLES = ("output/snow_melt_zones.txt", "output/qrouted_zones.txt", "output/lake_1.txt", "output/reservoir_2.txt",
          "output/points.txt", "output/temper_zones.txt", "output/soil_state_0") + tuple(
              "output/" + name for name in ("firnstack", "theta.stk", "temper.stk", "swes.stk", "gw_head_2.asc"))
# The grids and stacks of the state that a restart reads, written at the end of the run (code 3) besides
# the storage content file: snow, glaciers and firn, the snow in the canopy, the soil water, heat and
# snow layers, the groundwater heads.
STATE_AT_END = ("snow_solid", "snow_liquid", "snow_total", "snow_days", "snow_age", "firnstack", "gmb.asc",
                "oldgmb.asc", "solidglac.asc", "liquidglac.asc", "totalglac.asc", "interception_storage.asc",
                "scload.asc", "scliquid.asc", "scage.asc", "scalbedo.asc", "theta.stk", "hh.stk", "hgeo.stk", "gwstand.asc",
                "gwtheta.asc", "gwlevel.asc", "deltagw.asc", "pond.asc", "temper.stk", "se.stk", "swes.stk",
                "swel.stk", "tsnow.stk", "thsnow.stk", "hhsnow.stk", "hgsnow.stk", "thick.stk", "dens.stk", "upper.asc",
                "gw_head_1.asc", "gw_head_2.asc")
# The files that each process writes of its own: the storage content file and the log of its cells
# (compared line by line, in any order, with the serial program's).
OF_A_PROCESS = re.compile(r"^(output/soil_state_[1-9]\d*|modell_\d+\.log)$")
# Debug entries: some tell which process holds what (the lake cells of each process, the writes of
# the process that owns a control point), and rank 0 writes only its own.
DEBUG = 4
SANITIZER_REPORT = re.compile(r"ERROR: AddressSanitizer|ERROR: LeakSanitizer|runtime error:|WARNING: ThreadSanitizer")


def window(text, period):
    """The control file with its model time cut to period (first and last day)."""
    (y0, m0, d0), (y1, m1, d1) = period
    pattern = (r"(\[model_time\]\n)0( +# start hour\n)\d+( +# start day\n)\d+( +# start month\n)\d+( +# start year\n)"
               r"23( +# end hour\n)\d+( +# end day\n)\d+( +# end month\n)\d+( +# end year\n)")
    new, count = re.subn(pattern, lambda m: "%s0%s%d%s%d%s%d%s23%s%d%s%d%s%d%s" % (
        m.group(1), m.group(2), d0, m.group(3), m0, m.group(4), y0, m.group(5), m.group(6), d1, m.group(7), m1,
        m.group(8), y1, m.group(9)), text)
    assert count == 1, "no model time in the example's control file"
    return new


def state_at_end(text):
    """The control file with the grids and stacks of STATE_AT_END written at the end of the run."""
    for name in STATE_AT_END:
        text, count = re.subn(r"\n%s([ \t][^\n]*)?\n\d+([ \t][^\n]*)?\n" % re.escape(name), "\n%s\n3\n" % name, text)
        assert count == 1, name
    return text


def copy_example(directory, edit=None):
    """The example's input files in directory (not its generators), its control file changed by edit."""
    for entry in os.listdir(EXAMPLE):
        source = os.path.join(EXAMPLE, entry)
        if os.path.isdir(source):
            if entry != "__pycache__":
                shutil.copytree(source, os.path.join(directory, entry))
        elif not entry.endswith(".py"):
            shutil.copy(source, directory)
    if edit is not None:
        path = os.path.join(directory, "basin.ctl")
        with open(path) as f:
            text = edit(f.read())
        with open(path, "w") as f:
            f.write(text)


def prepare(directory, edit=lambda text: text):
    """The example in directory (its control file changed by edit), cut to the window unless the whole
    year is asked for; every process takes the same share of the cells, without timing itself first."""
    period = None if FULL_YEAR else SHORT_WINDOW if SANITIZED or THREAD_SANITIZED or WITH_MPI else WINDOW
    copy_example(directory, lambda text: state_at_end(edit(text)) if period is None else
                 window(state_at_end(edit(text)), period))
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")


def run_threads(test, name, threads, timed=False):
    """The example run on threads threads in a scratch directory (timed: each pass chooses between one
    thread and threads from its timings); asserts that it completed, wrote every table of TABLES and no
    sanitizer report. Returns the directory and its files."""
    directory = scratch("%s_threads%d%s" % (name, threads, "_timed" if timed else ""))
    prepare(directory)
    inputs = set(output_files(directory))
    result = run(["basin.ctl"], directory, timeout=1800 if FULL_YEAR else 600,
                 extra_env={"OMP_NUM_THREADS": str(threads), "OMP_DYNAMIC": "true" if timed else "false"})
    files = output_files(directory)
    completed(test, result, "%d threads" % threads, "Kalvo_Diag.xml", sorted((set(files) - inputs) | set(TABLES)))
    test.assertIsNone(SANITIZER_REPORT.search(result.stdout), result.stdout[-6000:])
    entries = diag_entries(os.path.join(directory, serial_diag_name()))
    test.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
    return directory, files, result


def log_lines(directory):
    """The lines of the logs of every process of the run in directory, without their process tags, sorted."""
    lines = []
    for path in glob.glob(os.path.join(directory, "modell_*.log")):
        with open(path) as f:
            lines += [RANK_TAG.sub("", line) for line in f.read().splitlines()]
    return sorted(lines)


def basin_sum(directory, table):
    """The sum over the run of the basin column (the last) of a daily zone table in output/."""
    with open(os.path.join(directory, "output", table)) as f:
        rows = [line.split() for line in f.read().splitlines()[3:] if line.strip()]
    return sum(float(row[-1]) for row in rows)


def melt_of_the_basin(directory):
    """The basin's snow melt in the run (mm)."""
    return basin_sum(directory, "snow_melt_zones.txt")


class AlpineIdentity(unittest.TestCase):
    def test_one_and_four_threads_write_the_same_files(self):
        if WITH_MPI:
            self.skipTest("the serial build compares its thread counts")
        if SANITIZED or THREAD_SANITIZED:
            self.skipTest("the optimised serial build compares its thread counts")
        one, files, _ = run_threads(self, "alpine_identity", 1)
        self.assertGreater(melt_of_the_basin(one), 1.0)
        for timed in (False, True):
            with self.subTest(timed=timed):
                four, four_files, _ = run_threads(self, "alpine_identity", 4, timed)
                self.assertEqual(four_files, files)
                for rel in files:
                    with open(os.path.join(one, rel), "rb") as a, open(os.path.join(four, rel), "rb") as b:
                        self.assertTrue(a.read() == b.read(), rel)

    def test_address_and_undefined_behaviour_sanitizers_report_nothing(self):
        if not SANITIZED:
            self.skipTest("only the sanitizer build checks memory and undefined behaviour")
        # One thread: the thread sanitizer's test runs four.
        one, _, _ = run_threads(self, "alpine_asan", 1)
        self.assertGreater(melt_of_the_basin(one), 1.0)

    def test_one_to_four_processes_write_the_files_of_the_serial_program(self):
        if not WITH_MPI:
            self.skipTest("serial build: the MPI build compares its program with this one")
        serial = processes_write_the_serial_files(self, "alpine_identity", prepare, (1, 2, 3, 4))
        self.assertGreater(melt_of_the_basin(serial), 1.0)
        # The rivers give water to the soil of their link cells: the exchange that every process adds
        # for the links it handles reaches the routing, and the comparison covers it.
        self.assertGreater(basin_sum(serial, "gwin_zones.txt"), 1e-3)

    def test_the_annual_glacier_update_writes_the_files_of_the_serial_program(self):
        # The update moved to the end of 2 October: the glaciers grow over parts of cells on every
        # process's band and take the snow of those parts (three processes against the serial program, or as
        # many as KALVO_E2E_MAX_PROCESSES allows).
        if not WITH_MPI:
            self.skipTest("serial build: the MPI build compares its program with this one")

        def update_on_2_october(directory):
            def edit(text):
                text, count = re.subn(r"\n1 9( +# GMBEvalDay GMBEvalMonth)", r"\n2 10\1", text)
                assert count == 1
                return text
            prepare(directory, edit)
        serial = processes_write_the_serial_files(self, "alpine_glacier_update", update_on_2_october, (3,))
        entries = [t for _, t in diag_entries(os.path.join(serial, "Kalvo_Diag.xml"))]
        self.assertEqual(sum(t.startswith("Glacierbalance") for t in entries), 1)


def processes_write_the_serial_files(test, name, prepare, counts, tables=TABLES):
    """Runs the serial program and the MPI program on each process count of counts (those that the
    limit allows), each in a directory that prepare(directory) makes ready; asserts that every run
    completes and writes every table of tables, that the MPI runs write the serial program's files byte
    for byte (besides the storage content files and logs of the further processes), its diagnostics
    entries but for the debug entries and the lines of its log. Returns the serial run's directory."""
    test.assertTrue(SERIAL_PROGRAM and os.access(SERIAL_PROGRAM, os.X_OK), SERIAL_PROGRAM)
    serial = scratch(name + "_serial")
    prepare(serial)
    inputs = set(output_files(serial))
    result = run(["basin.ctl"], serial, program=SERIAL_PROGRAM, timeout=1800 if FULL_YEAR else 600)
    files = [f for f in output_files(serial) if not OF_A_PROCESS.search(f)]
    written = sorted((set(files) - inputs) | set(tables))
    completed(test, result, "the serial program", "Kalvo_Diag.xml", written)
    entries = [e for e in diag_entries(os.path.join(serial, "Kalvo_Diag.xml"), False) if e[0] < DEBUG]
    for n in process_counts_within(counts):
        with test.subTest(processes=n):
            mpi = scratch("%s_np%d" % (name, n))
            prepare(mpi)
            result = run(["basin.ctl"], mpi, processes=n, timeout=1800 if FULL_YEAR else 600)
            completed(test, result, "%d processes" % n, mpi_diag_name(), written)
            test.assertEqual([e for e in diag_entries(os.path.join(mpi, mpi_diag_name()), False) if e[0] < DEBUG],
                             entries)
            test.assertEqual([f for f in output_files(mpi) if not OF_A_PROCESS.search(f)], files)
            for rel in files:
                with open(os.path.join(serial, rel), "rb") as a, open(os.path.join(mpi, rel), "rb") as b:
                    test.assertTrue(a.read() == b.read(), rel)
            test.assertEqual(log_lines(mpi), log_lines(serial))
    return serial


class AlpineThreadSanitizer(unittest.TestCase):
    def test_four_threads_race_nowhere(self):
        if not THREAD_SANITIZED:
            self.skipTest("only the thread sanitizer's build looks for races")
        _, _, result = run_threads(self, "alpine_tsan", 4)
        # The OpenMP runtime told ThreadSanitizer of its synchronisation: without it every barrier
        # would look like a race, and without the tool nothing would be checked.
        self.assertIn("Archer detected OpenMP application with TSan", result.stdout)
        self.assertNotIn("ThreadSanitizer", result.stdout)


if __name__ == "__main__":
    unittest.main()
