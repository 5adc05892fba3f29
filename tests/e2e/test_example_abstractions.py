"""The example basin for two days with two abstractions: subbasin 3 passes 0.3 of its routed outflow to
an internal inflow of subbasin 4, and subbasin 4 takes 0.2 of its outflow out of the model into
"abstraction_2.txt". The file holds one row per step after its header; as 0.8 of the outflow stays in
the river, every row is a quarter of what the routed discharge table records for subbasin 4 (112 km2);
the files are the same on 1 and 4 threads and on 1, 2 and 3 processes as in the serial program.

Over the hydrological year the discharge at the outlet and the water taken out add up to the outlet's
discharge of the example without abstractions (the soil side is the same; the internal abstraction
only moves water within the network); a run split at 1 April through the state files equals the
continuous run, also for an inflow that takes its transfer from a description routed after its own;
a storage content file without the transfers is read. The interrupt's answer 3 writes the rows that the abstraction file holds."""

import os
import re
import shutil
import unittest

from kalvo_e2e import SANITIZED, WITH_MPI, assert_same_files, compare_with_serial, run, scratch
from test_example_basin import END_OF_YEAR, prepare
from test_example_reservoir import answer_3_writes_the_rows_held, example_year
from test_example_water_balance import SPLITS, STATE_FILES, first_half, outlet_values, rows_from, second_half

OL2_LINE = ("OL 2 (kh = 2.0, kv = 10.0, bh = 3.0, bv = 20.0, th = 5.0, mh = 25.0, mv = 12.0, i = 0.002, "
            "l = 3500.0, a = 22.0)\n")
OUTLET_LINE = ("OL 3 (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, th = 5.0, mh = 30.0, mv = 10.0, i = 0.001, "
               "l = 5200.0, a = 94.0)\n")
INTERN = "AL 1 = intern 0 0.3 1000 mm\n"
INFLOW = ("ZL 1 = intern (kh = 1.0, kv = 5.0, bh = 3.0, bv = 20.0, th = 1.0, mh = 25.0, mv = 12.0, i = 0.002, "
          "l = 1000.0, a = 94.0)\n")
EXTERN = "AL 2 = extern abstraction_2.txt 0 0.2 1000 mm\n"
DAYS = 2


def with_abstractions(text):
    assert OL2_LINE in text and OUTLET_LINE in text
    text = text.replace(OL2_LINE, OL2_LINE + INTERN)
    return text.replace(OUTLET_LINE, OUTLET_LINE + INFLOW + EXTERN)


# The year adds an internal abstraction of the outlet's description (subbasin 4) that feeds an inflow
# of subbasin 3's description, routed before it: the inflow takes the transfer of the step before,
# which a split run carries through the storage content file. The extern abstraction is number 3.
BACK_INFLOW = INFLOW.replace("ZL 1 =", "ZL 2 =")
BACK = "AL 2 = intern 0 0.25 1000 mm\n"
EXTERN_3 = "AL 3 = extern abstraction_3.txt 0 0.2 1000 mm\n"


def with_both_orders(text):
    text = with_abstractions(text)
    text = text.replace(OL2_LINE + INTERN, OL2_LINE + INTERN + BACK_INFLOW)
    return text.replace(EXTERN, EXTERN_3 + BACK)


def step_rows(path):
    """The rows of the steps (a year above 0) of a table, as lists of numbers."""
    with open(path) as f:
        return [[float(v) for v in line.split()] for line in f if re.match(r"^\s*\d{4}\s", line)]


class ExampleAbstractions(unittest.TestCase):
    def test_the_extern_file_records_what_left_the_river(self):
        if WITH_MPI:
            self.skipTest("the serial build runs the example; the MPI build compares its processes")

        def on_threads(threads):
            directory = scratch("example_abstractions_threads_%d" % threads)
            prepare(directory, with_abstractions, days=DAYS)
            result = run(["basin.ctl"], directory, extra_env={"OMP_NUM_THREADS": str(threads)})
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            return directory

        directory = on_threads(1)
        path = os.path.join(directory, "output", "abstraction_2.txt")
        with open(path) as f:
            self.assertEqual(f.read(50), "YY\tMM\tDD\tHH\tm^3/s\nabstraction_2\nYY\tMM\tDD\tHH\tm^3/s\n")
        taken = step_rows(path)
        routed = step_rows(os.path.join(directory, "output", "qrouted_zones.txt"))
        self.assertEqual(len(taken), 24 * DAYS)
        self.assertEqual([row[:4] for row in taken], [row[:4] for row in routed])
        for row, outlet in zip(taken, routed):
            stays = outlet[7] * 112.0 * 1000.0 / 60.0 / 60.0  # mm per hour over 112 km2 in m3/s
            self.assertGreater(row[4], 0)
            self.assertAlmostEqual(row[4] / (stays / 4), 1, delta=2e-3, msg=row)
        assert_same_files(self, directory, on_threads(4))

    def test_processes_write_the_serial_files(self):
        compare_with_serial(self, lambda d: prepare(d, with_abstractions, days=DAYS), ["basin.ctl"],
                            "example_abstractions", process_counts=(1, 2, 3),
                            ignore=tuple("output/soil_state_%d" % r for r in range(1, 4)))


class ExampleAbstractionsYear(unittest.TestCase):
    """The year (ten days with the sanitizers), the example without abstractions beside it, and the two
    halves of the run split at 1 April."""

    def setUp(self):
        if WITH_MPI:
            self.skipTest("the serial build runs the year; the MPI build compares its processes")
        self.dir, self.whole_year = example_year("example_abstractions_year", with_both_orders)

    def test_the_outlet_and_the_water_taken_out_add_up_to_the_example_without_them(self):
        plain = example_year("example_abstractions_without_them", None)[0]
        outlet = outlet_values(os.path.join(self.dir, "output", "qrouted_zones.txt"))
        without = outlet_values(os.path.join(plain, "output", "qrouted_zones.txt"))
        taken = step_rows(os.path.join(self.dir, "output", "abstraction_3.txt"))
        self.assertEqual(len(taken), len(outlet))
        self.assertEqual(sorted(outlet), sorted(without))
        # m3/s over the hour in mm of the basin (112 km2)
        taken_mm = sum(row[4] for row in taken) * 3600 / 112e6 * 1000
        with_them = sum(outlet.values())
        without_them = sum(without.values())
        self.assertGreater(taken_mm, 0.15 * without_them)
        # Five decimals of two tables over the year's rows, and the different fillings of the channels
        # at the end (hundredths of a mm), bound the residual; after the sanitizer build's ten days the
        # water the internal abstraction passes on is partly still in the channels (0.3 % of the outlet).
        self.assertAlmostEqual(with_them + taken_mm, without_them, delta=0.2 if self.whole_year else 0.1)

    def test_a_run_split_at_1_april_equals_the_continuous_run(self):
        if not self.whole_year:
            self.skipTest("the sanitizer build runs ten days of the example")
        first = scratch("example_abstractions_first_half")
        prepare(first, lambda text: first_half(with_both_orders(text)), days=None)
        result = run(["basin.ctl"], first, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        second = scratch("example_abstractions_second_half")
        prepare(second, lambda text: second_half(with_both_orders(text)), days=None)
        for name in STATE_FILES:
            shutil.copy(os.path.join(first, "output", name), second)
        with open(os.path.join(second, "soil_state_0")) as f:
            state = f.read()
        # The transfers of both internal abstractions, the one of subbasin 4 above 0 (March's flow).
        transfers = re.findall(r"^(\S+) \(transfer of abstraction (\d)\)$", state, re.M)
        self.assertEqual([n for _, n in transfers], ["1", "2"])
        self.assertGreater(float(transfers[1][0]), 0)
        result = run(["basin.ctl"], second, timeout=600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        for name in ("abstraction_3.txt", "qrouted_zones.txt"):
            _, whole = rows_from(os.path.join(self.dir, "output", name), SPLITS[0])
            _, split = rows_from(os.path.join(second, "output", name), SPLITS[0])
            self.assertGreater(len(whole), 4000, name)
            self.assertEqual(split, whole, name)
        with open(os.path.join(self.dir, "output", "soil_state_0"), "rb") as f, \
                open(os.path.join(second, "output", "soil_state_0"), "rb") as g:
            self.assertTrue(g.read() == f.read())

        # A storage content file written before the transfers were kept is read: the inflows start
        # without them.
        older = scratch("example_abstractions_older_state")
        prepare(older, lambda text: second_half(with_both_orders(text)).replace(
            END_OF_YEAR, "23      # end hour\n2       # end day\n4       # end month\n2020    # end year\n"),
            days=None)
        for name in STATE_FILES:
            shutil.copy(os.path.join(second, name), older)
        with open(os.path.join(older, "soil_state_0"), "w") as f:
            f.write(re.sub(r"\n\S+ \(transfer of abstraction \d\)", "", state))
        result = run(["basin.ctl"], older)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertEqual(len(step_rows(os.path.join(older, "output", "abstraction_3.txt"))), 48)


class AbstractionFlushOnCtrlC(unittest.TestCase):
    def test_answer_3_writes_the_rows_held_and_goes_on(self):
        if WITH_MPI:
            self.skipTest("the serial program takes the signal itself")
        if SANITIZED:
            self.skipTest("the sanitizer build checks the same flush with the reservoir's rows")
        answer_3_writes_the_rows_held(self, "example_abstractions_ctrl_c", with_abstractions, "abstraction_2.txt",
                                      step_rows)


if __name__ == "__main__":
    unittest.main()
