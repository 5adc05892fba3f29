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
program's files for the connection."""

import os
import re
import unittest

from kalvo_e2e import WITH_MPI, compare_with_serial, run, scratch
from test_example_basin import prepare as prepare_basin
from test_example_reservoir import OUTLET_LINE, RESERVOIR, RULES, balance_rows, with_reservoir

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


if __name__ == "__main__":
    unittest.main()
