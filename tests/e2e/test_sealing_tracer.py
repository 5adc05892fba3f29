"""The sealing of the soil surface keeps the tracer of its water: the example basin with the overland flow
and one conservative tracer at 1 mg/l in the rain (sealing_tracer_basin.py: 16 to 18 October 2019, the
storm of 17 October with water standing on the cells in the middle) closes its tracer's balance from its
outputs within 1e-6 of the tracer that fell, with the sealing ("[SiltingUpModel]", method 1) on or off,
its field land use tilled or never, flow path method 2 or 6, ponding on or off, and the tracer's
maximum concentration 0 (no limit) or 1000 mg/l (a limit above the water's, with which the sealing
made tracer: its storage took the tracer of all the water that arrived, and its runoff a share of it
that grew as the runoff fell). The three days show the
fault the sealing had: it lost 9.6 % (method 2), 8.7 % (untilled), 9.9 % (without ponding) and 10.9 %
(method 6) of the tracer, and wrote no concentration of the surface water ("traSurfa.stk"). With
method 2 the copy with the sealing whose field is tilled writes the tracer files of the one without
it: the sealing's runoff takes water that the soil would have left on its surface anyway, and now at
the same concentration. 1 and 4 threads, and 1 and 3 processes of the MPI program, write the serial
program's files."""

import os
import unittest

from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, assert_same_files, compare_with_serial, read_dated_zone_table, run,
                       run_on_threads, scratch, skip_unless_comparing_thread_counts)
import sealing_tracer_basin as basin

# name, method, sealing, ponding, max_conc
CASES = (("method_2", 2, None, True, "0"),
         ("method_2_sealing", 2, "tilled", True, "0"),
         ("method_2_sealing_untilled", 2, "untilled", True, "0"),
         ("method_2_sealing_without_ponding", 2, "tilled", False, "0"),
         ("method_2_sealing_max_conc", 2, "tilled", True, "1000"),
         ("method_6", 6, None, True, "0"),
         ("method_6_sealing", 6, "tilled", True, "0"))
LIMIT = 1e-6  # of the input


def prepare_case(directory, method, sealing, ponding, max_conc):
    basin.prepare(directory, method=method, sealing=sealing, ponding=ponding, max_conc=max_conc)


class SealingTracerBalance(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI:
            raise unittest.SkipTest("the serial build closes the balances; the MPI build compares its processes")
        cls.runs = {}
        for name, *case in CASES:
            directory = scratch("sealing_tracer_" + name)
            prepare_case(directory, *case)
            cls.runs[name] = (directory, run(["basin.ctl"], directory, timeout=300))

    def test_the_tracer_closes_in_every_case(self):
        for name, method, sealing, ponding, max_conc in CASES:
            directory, result = self.runs[name]
            with self.subTest(case=name):
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                terms = basin.tracer_balance(directory)
                self.assertGreater(terms["input"], 1000, terms)
                self.assertGreater(terms["runoff"], 10, terms)
                self.assertLess(abs(terms["residual"]), LIMIT * terms["input"], terms)
                if sealing == "tilled":
                    with open(os.path.join(directory, "output", "qdsu_stat.txt")) as f:
                        rows = [[float(v) for v in line.split()[4:]] for line in f if line[:4] == "2019"]
                    self.assertGreater(max(row[-1] for row in rows), 0.1, "the sealing makes runoff")

    def test_the_sealing_whose_runoff_the_soil_would_have_left_changes_nothing(self):
        without = self.runs["method_2"][0]
        sealed = self.runs["method_2_sealing"][0]
        for name in ("traunsat.stk", "traSurfa.stk", "traSurfa.txt", "trarouti.txt", "qgsr_stat.txt"):
            with open(os.path.join(without, "output", name), "rb") as f, \
                    open(os.path.join(sealed, "output", name), "rb") as g:
                self.assertTrue(f.read() == g.read(), name)


class SealingTracerWithoutOverlandFlow(unittest.TestCase):
    def test_the_sealing_runoff_leaves_at_the_water_s_concentration(self):
        """Without the overland flow the sealing's runoff took no tracer with max_conc 0, and left at 6 to
        41 mg/l from rain of 1 mg/l with max_conc 1000; it leaves at the rain's concentration (the
        interception's evaporation raises it a little)."""
        if WITH_MPI:
            self.skipTest("the serial build checks the values")
        for max_conc in ("0", "1000"):
            with self.subTest(max_conc=max_conc):
                directory = scratch("sealing_tracer_without_overland_flow_" + max_conc)
                basin.prepare_without_overland_flow(directory, max_conc)
                result = run(["basin.ctl"], directory)
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                runoff = read_dated_zone_table(os.path.join(directory, "output", "qdsu_stat.txt"))
                concentration = read_dated_zone_table(os.path.join(directory, "output", "traSilti.txt"))
                self.assertEqual([d for d, _ in runoff], [d for d, _ in concentration])
                leaving = [c for (_, q), (_, cs) in zip(runoff, concentration)
                           for v, c in zip(q[:-1], cs[:-1]) if v > 0]
                self.assertGreaterEqual(len(leaving), 4)
                for c in leaving:
                    self.assertGreaterEqual(c, 1)
                    self.assertLess(c, 1.01)


class SealingTracerThreads(unittest.TestCase):
    def test_threads_write_the_same_files(self):
        skip_unless_comparing_thread_counts(self)
        for name, *case in (CASES[1], CASES[6]):
            with self.subTest(case=name):
                runs = []
                for threads in (1, 4):
                    directory = scratch("sealing_tracer_%s_threads_%d" % (name, threads))
                    prepare_case(directory, *case)
                    runs.append(run_on_threads(self, directory, "basin.ctl", threads).dir)
                assert_same_files(self, *runs)


class SealingTracerProcesses(unittest.TestCase):
    def test_processes_write_the_serial_files(self):
        for name, *case in (CASES[1], CASES[6]):
            with self.subTest(case=name):
                compare_with_serial(self, lambda d, case=case: prepare_case(d, *case), ["basin.ctl"],
                                    "sealing_tracer_" + name, process_counts=(1, 3),
                                    ignore=PROCESS_LOGS + ("output/soil_state_1", "output/soil_state_2"),
                                    expected=["output/traSurfa.stk", "output/traSilti.stk", "output/traSilti.txt"])


if __name__ == "__main__":
    unittest.main()
