"""How the routing starts.

A fresh run fills its channels before its first step by routing the initialization discharges a few
times (three times in the example basin); these passes move water through the channels and change
nothing else. The example basin for a day with a point reservoir of 2e6 m3 at its outlet
(tests/e2e/test_example_reservoir.py) and an abstraction from it: the first row of the reservoir's
balance file starts from V0, its first abstraction is taken from V0, and neither the balance file nor
the abstraction file holds a row of the passes (year 0). Cases: an "extern" abstraction of 0.2 of the
reservoir's content (400,000 m3 in the first hour), an "extern_with_rule" abstraction of 8 m3/s
(28,800 m3 an hour), and the reservoir at the end of subbasin 3's description with a hydraulic
connection to a second one at the outlet (both start from their V0). The MPI program writes the serial
program's files for the connection.

A routing-only run (examples/routing_only) split at 5 April 13:00 and started from the state that its
first half wrote ("storage.ftz", read with "RoutingOnlyReadState = 1" in "[output_interval]") writes
the continuous run's rows of routed discharge and channel content and its end state byte for byte;
the MPI program reads that state as the serial one does."""

import os
import re
import shutil
import unittest

from kalvo_e2e import (SERIAL_PROGRAM, WITH_MPI, assert_second_half_equals, compare_with_serial, diag_entries, run,
                       scratch, serial_diag_name)
from test_example_basin import prepare as prepare_basin
from test_example_reservoir import OUTLET_LINE, RESERVOIR, RULES, balance_rows, with_reservoir
from test_routing_only import prepare as prepare_routing_only

V0 = 2e6
STEP_SECONDS = 3600
OL2_LINE = ("OL 2 (kh = 2.0, kv = 10.0, bh = 3.0, bv = 20.0, th = 5.0, mh = 25.0, mv = 12.0, i = 0.002, "
            "l = 3500.0, a = 22.0)\n")
EXTERN = "AL 1 = extern abstraction_1.txt 0 0.2 1000 mm\n"
BY_RULE = "AL 1 = extern_with_rule abstraction_1.txt\n"
# 8 m3/s whatever the flow.
ABSTRACTION_RULE = "\n[abstraction_rule_abstraction_1]\n2\n0 8\n1e6 8\n"
# SP 1, the last reservoir of subbasin 3's description, exchanges its water with SP 2, the first of
# the outlet's, through a channel (SP 1 half a metre higher).
UPPER = "SP 1 (file = reservoir_1.txt V0 = 2e6, A0 = 1e6, W0 = 300, C0 = 0, dTmin = 600)\n"
LOWER = "SP 2 (file = reservoir_2.txt V0 = 2e6, A0 = 1e6, W0 = 299.5, C0 = 0, dTmin = 600)\n"
CONNECTION = ("\n[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2; ChannelWidth = 10; "
              "ChannelBottom = 298; ChannelLength = 1000; RoughnessCoeff = 30; }\n")


def with_extern(text):
    return with_reservoir(text).replace(RESERVOIR, RESERVOIR + EXTERN)


def with_rule_abstraction(text):
    return with_reservoir(text).replace(RESERVOIR, RESERVOIR + BY_RULE) + ABSTRACTION_RULE


def with_connection(text):
    assert OL2_LINE in text and OUTLET_LINE in text
    text = text.replace(OL2_LINE, OL2_LINE + UPPER + EXTERN).replace(OUTLET_LINE, OUTLET_LINE + LOWER)
    return text + CONNECTION + RULES.replace("reservoir_1", "reservoir_2")


# name, edit, the reservoirs' balance files, the first hour's abstraction from reservoir_1.txt (m3)
CASES = (
    ("extern", with_extern, ("reservoir_1.txt",), 0.2 * V0),
    ("rule", with_rule_abstraction, ("reservoir_1.txt",), 8 * STEP_SECONDS),
    ("connection", with_connection, ("reservoir_1.txt", "reservoir_2.txt"), 0.2 * V0),
)


def start_volume(row):
    """The volume a point reservoir's balance row starts from: V - (Qin - Qout - Irrig - Abstr)."""
    volume, qin, qout, irrig, abstr = row[6], row[7], row[10], row[13], row[28]
    return volume - (qin - qout - irrig - abstr), 6e-6 * (abs(volume) + abs(qin) + abs(qout) + abs(abstr))


class FillingPasses(unittest.TestCase):
    def test_the_passes_take_no_water_from_a_reservoir_and_write_no_row(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with it")
        for name, edit, reservoirs, first_abstraction in CASES:
            with self.subTest(case=name):
                d = scratch("routing_start_" + name)
                prepare_basin(d, edit, days=1)
                result = run(["basin.ctl"], d)
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                for file in reservoirs + ("abstraction_1.txt",):
                    with open(os.path.join(d, "output", file)) as f:
                        rows = f.read().splitlines()[3:]
                    self.assertEqual(len(rows), 24, file)
                    self.assertEqual([r for r in rows if not re.match(r"^2019\t10\t ?1\t", r)], [], file)
                for file in reservoirs:
                    start, digits = start_volume(balance_rows(os.path.join(d, "output", file))[0])
                    self.assertLessEqual(abs(start - V0), digits, file)
                first = balance_rows(os.path.join(d, "output", "reservoir_1.txt"))[0]
                self.assertAlmostEqual(first[28], first_abstraction, delta=1e-5 * first_abstraction)
                with open(os.path.join(d, "output", "abstraction_1.txt")) as f:
                    taken = float(f.read().splitlines()[3].split("\t")[4])
                self.assertAlmostEqual(taken, first_abstraction / STEP_SECONDS, delta=1e-5 * taken)

    def test_mpi_program_writes_the_same_files(self):
        compare_with_serial(self, lambda d: prepare_basin(d, with_connection, days=1), ["basin.ctl"],
                            "routing_start_connection_mpi", process_counts=(1, 3),
                            ignore=tuple("output/soil_state_%d" % r for r in range(1, 4)))


# examples/routing_only: the whole run (1 to 10 April), its first half to 5 April 12:00 and the second
# half from 5 April 13:00.
START = "0       # start hour\n1       # start day\n"
END = "23      # end hour\n10      # end day\n"
SPLIT = (2020, 4, 5, 13)
OUTPUT_KEYS = "DefaultOutputDirectory = $outdir\n"
FATAL, WARNING = 0, 2  # levels of the diagnostics entries


def first_half(text):
    assert END in text
    return text.replace(END, "%-8d# end hour\n%-8d# end day\n" % (SPLIT[3] - 1, SPLIT[2]))


def second_half(text):
    assert START in text and OUTPUT_KEYS in text
    text = text.replace(START, "%-8d# start hour\n%-8d# start day\n" % (SPLIT[3], SPLIT[2]))
    return text.replace(OUTPUT_KEYS, OUTPUT_KEYS + "RoutingOnlyReadState = 1\n")


def rows_from_split(path):
    """The lines before the rows and the rows from the split on; the efficiency rows at the end of the
    routed discharge table, which cover each run's own period, are left out."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    dated = [re.match(rb"^\s*(\d{4})\s+(\d+)\s+(\d+)\s+(\d+)\s", line) for line in lines]
    head = [line for line, m in zip(lines, dated) if not m][:3]
    return head, [line for line, m in zip(lines, dated) if m and tuple(int(v) for v in m.groups()) >= SPLIT]


_FIRST_HALF = {}


def first_half_state(program):
    """The state that the first half writes at its end, run once by program."""
    if program not in _FIRST_HALF:
        d = scratch("routing_only_first_half")
        prepare_routing_only(d, first_half)
        result = run(["routing.ctl", "-mode:routing"], d, program=program)
        assert result.returncode == 0, result.stdout[-3000:]
        _FIRST_HALF[program] = os.path.join(d, "output", "storage.ftz")
    return _FIRST_HALF[program]


def prepare_second_half(directory, program=None):
    prepare_routing_only(directory, second_half)
    shutil.copy(first_half_state(program or SERIAL_PROGRAM), directory)


class RoutingOnlyRestart(unittest.TestCase):
    def test_a_split_run_goes_on_as_the_continuous_run(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the split; the MPI build compares its files with it")
        whole = scratch("routing_only_whole")
        prepare_routing_only(whole)
        result = run(["routing.ctl", "-mode:routing"], whole)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        second = scratch("routing_only_second_half")
        prepare_second_half(second)
        result = run(["routing.ctl", "-mode:routing"], second)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        compared = assert_second_half_equals(self, whole, second, rows_from_split)
        for name in ("qrouted.txt", "qrouted_store.txt", "storage.ftz"):
            self.assertIn(name, compared)
        # The split hour: 33.64 mm in the basin's channels, 131 rows from the split to the end.
        _, rows = rows_from_split(os.path.join(second, "output", "qrouted_store.txt"))
        self.assertEqual(len(rows), 131)
        self.assertAlmostEqual(float(rows[0].split()[-1]), 33.64, delta=0.01)

    def test_the_switch_warns_in_a_full_run_and_needs_its_file(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the entries")

        def full_run(directory):
            prepare_basin(directory, lambda text: text.replace(OUTPUT_KEYS, OUTPUT_KEYS + "RoutingOnlyReadState = 1\n"),
                          days=1)

        cases = (
            ("full run", full_run, ["basin.ctl"], 0, WARNING,
             "RoutingOnlyReadState of [output_interval] in basin.ctl acts in routing-only runs (-mode:routing) alone"),
            ("no state", lambda d: prepare_routing_only(d, second_half), ["routing.ctl", "-mode:routing"], 64,
             FATAL, "error opening storage content file storage.ftz"),
        )
        for name, ready, args, code, level, text in cases:
            with self.subTest(case=name):
                d = scratch("routing_start_switch_" + name.replace(" ", "_"))
                ready(d)
                result = run(args, d)
                self.assertEqual(result.returncode, code, result.stdout[-3000:])
                entries = diag_entries(os.path.join(d, serial_diag_name()))
                self.assertTrue(any(lv == level and t.startswith(text) for lv, t in entries), entries[-5:])

    def test_mpi_program_reads_the_state_as_the_serial_one(self):
        compare_with_serial(self, prepare_second_half, ["routing.ctl", "-mode:routing"],
                            "routing_only_second_half_mpi", process_counts=(1, 3), expected=("output/storage.ftz",))


if __name__ == "__main__":
    unittest.main()
