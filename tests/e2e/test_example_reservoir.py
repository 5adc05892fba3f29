"""The example basin with a point reservoir at its outlet (subbasin 4), released by a rule of two
columns with a running average of three hours: over the hydrological year the discharge at the outlet
and the change of the reservoir's volume add up to the discharge of the example without it (the
reservoir sits behind every other store of the basin), every row of its balance file closes, the file
holds one row per step (written in blocks of 7489 rows and at the end); the three weeks are the same
on 1 and 4 threads and on 1, 2 and 3 processes as in the serial program; a run split at 1 April
through the storage content file equals the continuous run."""

import os
import re
import shutil
import signal
import subprocess
import unittest

from kalvo_e2e import PROGRAM, WITH_MPI, assert_thread_counts_write_the_same_files, compare_with_serial, run, scratch
from test_example_basin import prepare, table_rows
from test_example_water_balance import (STATE_FILES, first_half, outlet_values, sanitized, second_half)

OUTLET_LINE = "OL 3 (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, th = 5.0, mh = 30.0, mv = 10.0, i = 0.001, l = 5200.0, a = 94.0)\n"
RESERVOIR = "SP 1 (file = reservoir_1.txt V0 = 2e6, A0 = 1e6, W0 = 300, C0 = 0, dTmin = 600, UseRunningAvg = 3)\n"
# Release by volume, from 1 January and from 1 July (day 182).
RULES = ("\n[abstraction_rule_reservoir_1]\n"
         "3 1 182\n"
         "0 0 0\n"
         "1e6 2 1\n"
         "1e8 80 40\n"
         "TargetCap = 60 60\n")
BASIN_AREA_M2 = 112e6  # the area of subbasin 4's routing description, the whole basin


def with_reservoir(text):
    assert OUTLET_LINE in text
    return text.replace(OUTLET_LINE, OUTLET_LINE + RESERVOIR) + RULES


def balance_rows(path):
    """The rows of the steps (year above 0) of a balance file, as lists of numbers."""
    with open(path) as f:
        rows = [[float(v) for v in line.split("\t")] for line in f if re.match(r"^\d{4}\t", line)]
    return rows


def stored_volume(directory):
    """The reservoir's volume in the storage content file of process 0 written at the end."""
    with open(os.path.join(directory, "output", "soil_state_0")) as f:
        for line in f:
            if line.rstrip().endswith("(reservoir 1)"):
                return float(line.split()[0])
    raise AssertionError("no reservoir in the storage content file")


_RUN = {}


def example_year(name, edit):
    """The directory of a run of the example over the year (ten days with the sanitizers), run once for
    every test of this file in its own directory: the example's own tests may run its year meanwhile."""
    if name not in _RUN:
        directory = scratch(name)
        whole_year = not sanitized(PROGRAM)
        prepare(directory, edit, days=None if whole_year else 10)
        result = run(["basin.ctl"], directory, timeout=600)
        if result.returncode != 0:
            raise AssertionError("the example ended with %d: %s" % (result.returncode, result.stdout[-3000:]))
        _RUN[name] = (directory, whole_year)
    return _RUN[name]


def reservoir_year():
    return example_year("example_reservoir_year", with_reservoir)


class ExampleReservoir(unittest.TestCase):
    def setUp(self):
        if WITH_MPI:
            self.skipTest("the serial build runs the year; the MPI build compares its processes")

    def test_the_outlet_and_the_reservoir_add_up_to_the_example_without_it(self):
        directory, whole_year = reservoir_year()
        plain = example_year("example_reservoir_without_it", None)[0]
        with_res = outlet_values(os.path.join(directory, "output", "qrouted_zones.txt"))
        without = outlet_values(os.path.join(plain, "output", "qrouted_zones.txt"))
        if not whole_year:
            without = {k: v for k, v in without.items() if k in with_res}
        self.assertEqual(sorted(with_res), sorted(without))
        stored = (stored_volume(directory) - 2e6) / BASIN_AREA_M2 * 1000
        # The reservoir holds back several mm of the basin's discharge over the year.
        self.assertGreater(abs(stored), 1.0 if whole_year else 0.01)
        # Five decimals per row of the tables bound the residual.
        self.assertAlmostEqual(sum(with_res.values()) + stored, sum(without.values()),
                               delta=1e-5 * len(with_res))

    def test_every_balance_row_closes_and_every_step_has_its_row(self):
        directory, whole_year = reservoir_year()
        path = os.path.join(directory, "output", "reservoir_1.txt")
        with open(path) as f:
            head = f.read().split("\n")[:3]
        self.assertTrue(head[0].startswith("YY\tMM\tDD\tHH\tW[m]\tA[m2]\tV[m3]\tQin[m3]"), head)
        self.assertEqual(head[1], "reservoir_1")
        self.assertEqual(head[2], head[0])
        rows = balance_rows(path)
        steps = len(table_rows(os.path.join(directory, "output", "qrouted_zones.txt")))
        self.assertEqual(len(rows), steps)
        if whole_year:
            self.assertGreater(len(rows), 7489)
        previous = 2e6
        for row in rows:
            volume, qin, qout, irrig, abstr = row[6], row[7], row[10], row[13], row[28]
            digits = 6e-6 * (abs(volume) + abs(previous) + abs(qin) + abs(qout))
            self.assertLessEqual(abs(volume - previous - (qin - qout - irrig - abstr)), digits, row[:4])
            self.assertEqual(row[5], 1e6)
            previous = volume

    def test_a_run_split_at_1_april_equals_the_continuous_run(self):
        directory, whole_year = reservoir_year()
        if not whole_year:
            self.skipTest("the sanitizer build runs ten days of the example")
        first = scratch("example_reservoir_first_half")
        prepare(first, lambda text: first_half(with_reservoir(text)), days=None)
        result = run(["basin.ctl"], first, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        second = scratch("example_reservoir_second_half")
        prepare(second, lambda text: second_half(with_reservoir(text)), days=None)
        for name in STATE_FILES:
            shutil.copy(os.path.join(first, "output", name), second)
        result = run(["basin.ctl"], second, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        for name in ("reservoir_1.txt", "qrouted_zones.txt"):
            with open(os.path.join(directory, "output", name)) as f:
                whole = [line for line in f if re.match(r"^\s*2020\s+([4-9])\s", line)]
            with open(os.path.join(second, "output", name)) as f:
                split = [line for line in f if re.match(r"^\s*\d{4}\s", line)]
            self.assertGreater(len(whole), 4000, name)
            self.assertEqual(split, whole, name)

    def test_threads_write_the_same_files(self):
        def on_threads(threads):
            directory = scratch("example_reservoir_threads_%d" % threads)
            prepare(directory, with_reservoir, days=7)
            result = run(["basin.ctl"], directory, extra_env={"OMP_NUM_THREADS": str(threads)})
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            return directory
        assert_thread_counts_write_the_same_files(self, on_threads)


def answer_3_writes_the_rows_held(test, name, edit, table, rows):
    """Runs the example's three weeks with edit in the scratch directory name, interrupts it after its
    first day and answers 3: the rows of table (output/table, counted by rows(path)) held until then are
    written then, every row at the end. Three weeks hold fewer rows than a block of the row writers:
    before the end only the flush of the answer 3 writes them."""
    for _ in range(5):
        d = scratch(name)
        prepare(d, edit)
        path = os.path.join(d, "output", table)
        env = dict(os.environ)
        env.setdefault("OMP_NUM_THREADS", "2")
        process = subprocess.Popen([PROGRAM, "basin.ctl"], cwd=d, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                   stderr=subprocess.STDOUT, text=True, bufsize=1, env=env)
        asked = False
        rows_while_running = None
        for line in process.stdout:
            if not asked and line.startswith("time loop: day completed, 1.10.2019"):
                test.assertEqual(len(rows(path)), 0)
                process.send_signal(signal.SIGINT)
                try:
                    process.stdin.write("3\n")
                    process.stdin.close()
                except BrokenPipeError:
                    pass
                asked = True
            elif asked and line.startswith("time loop: day completed, 3.10.2019"):
                rows_while_running = len(rows(path))
                break
        rest = process.stdout.read()
        process.stdout.close()
        code = process.wait(timeout=300)
        if rows_while_running is None:
            continue
        test.assertEqual(code, 0, rest[-2000:])
        # The rows up to the answer were written then; all of them at the end.
        test.assertGreaterEqual(rows_while_running, 24)
        test.assertLess(rows_while_running, 21 * 24)
        test.assertEqual(len(rows(path)), 21 * 24)
        return
    test.fail("the interrupt never reached a running time loop")


class ReservoirFlushOnCtrlC(unittest.TestCase):
    def test_answer_3_writes_the_rows_held_and_goes_on(self):
        if WITH_MPI:
            self.skipTest("the serial program takes the signal itself")
        answer_3_writes_the_rows_held(self, "example_reservoir_ctrl_c", with_reservoir, "reservoir_1.txt",
                                      balance_rows)


class ExampleReservoirProcesses(unittest.TestCase):
    def test_processes_give_the_serial_results(self):
        compare_with_serial(self, lambda d: prepare(d, with_reservoir), ["basin.ctl"], "example_reservoir",
                            process_counts=(1, 2, 3), ignore=tuple("output/soil_state_%d" % r for r in range(1, 4)))


if __name__ == "__main__":
    unittest.main()
