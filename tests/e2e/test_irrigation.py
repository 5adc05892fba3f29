"""Irrigation on two days of the example basin (hourly, 1-2 October 2019), with the soil and the
routing on: cells by a schedule from rivers (code 1: 24 mm on 1 October), by the soil's moisture from
groundwater (code 3) and from rivers (code 4), and cells without irrigation (code 0). One run writes
the grid "irrigation_amounts" of every hour and both tables; the amounts follow the rules (1 mm in
every hour of the schedule's day and none the next, the groundwater limit), the surface-water table
is a recount of the amounts; "precipitation" after every step (the special output samples it in
every cell) is the weather's grid of the step plus the amount; the files are the same on 1 and 4
threads and on 1, 2, 3 processes. Without the routing, the construction ends with 60; a routing
network in a circle ends the set-up with 41 (the routing refuses it before the irrigation runs)."""

import os
import unittest

from kalvo_e2e import (WITH_MPI, ascii_grid_header, assert_thread_counts_write_the_same_files, compare_with_serial,
                       diag_entries, mpi_diag_name, read_ascii_grid, read_dated_zone_table, run, scratch,
                       serial_diag_name, write_ascii_grid)
from test_example_basin import STATE_FILES, prepare as prepare_example

DAYS = 2
# code name method origin psi_dry psi_wet [tabcnt month day amount]
TABLE = ("[irrigation_table]\n3\n"
         "1 schedule 1 2 0.5 0.1 1 10 1 24\n"
         "3 soil_groundwater 3 1 0.5 0.02\n"
         "4 soil_river 3 2 0.5 0.02\n\n")
SECTION = "[irrigation]\n1       # on\n$interval\nirrigation_groundwater.txt %d\nirrigation_surface.txt %d\n"


def basin_cells(directory):
    """(row, column) from 0 of every cell of the basin, row after row, and the coordinates of their
    centres as the special output takes them."""
    with open(os.path.join(directory, "zones.asc")) as f:
        header = dict(line.split()[:2] for line in f.read().split("\n")[:6])
    xll, yll, size = float(header["xllcorner"]), float(header["yllcorner"]), float(header["cellsize"])
    zones = read_ascii_grid(os.path.join(directory, "zones.asc"))
    cells = [(r, c) for r, row in enumerate(zones) for c, v in enumerate(row) if v != -9999]
    xs = " ".join("%.1f" % (xll + (c + 0.5) * size) for _, c in cells)
    ys = " ".join("%.1f" % (yll + (len(zones) - r - 0.5) * size) for r, _ in cells)
    return cells, xs, ys


def codes(zones):
    """Irrigation code of each cell: by column, 0 1 3 4 in turn."""
    out = []
    for row in zones:
        out.append([(-9999 if v == -9999 else (0, 1, 3, 4)[c % 4]) for c, v in enumerate(row)])
    return out


def prepare(directory, routing=True, statistics=2001, edit=None):
    def change(text):
        old = "[irrigation]\n0       # also the irrigation switch of the land-use tables: no irrigation\n$interval\n"
        assert old in text
        text = text.replace(old, SECTION % (statistics, statistics) + "\n" + TABLE)
        text = text.replace("[standard_grids]\n8\n", "[standard_grids]\n9\nirrigation_codes.asc irrigation_codes "
                            "fillcode = 0; readcode = 1; writecode = 0;\n")
        # The amounts and the weather's precipitation of every step, date-stamped (and the amounts of the
        # last step under the plain name); "precipitation" sampled after every step in every cell.
        assert "irrig.asc\n0\n" in text
        text = text.replace("irrig.asc\n0\n", "irrig.asc\n2\n")
        old = "prec                # result grid\n16 "
        assert old in text
        text = text.replace(old, "prec                # result grid\n2 ")
        old = "[special_output]\n0\n$interval\n"
        assert old in text
        text = text.replace(old, "[special_output]\n1\n$interval\nnumfiles = 1;\n{ header = after; filename = "
                            "after.txt;\n entity { ID = precipitation; Symbol = P; Xcoords = %s; Ycoords = %s; }\n}\n"
                            % basin_cells(directory)[1:])
        if not routing:
            assert "[routing_model]\n1 " in text
            text = text.replace("[routing_model]\n1 ", "[routing_model]\n0 ")
        return edit(text) if edit else text
    prepare_example(directory, change, days=DAYS)
    zones = os.path.join(directory, "zones.asc")
    write_ascii_grid(os.path.join(directory, "irrigation_codes.asc"), ascii_grid_header(zones),
                     codes(read_ascii_grid(zones)), "%d")


def without_soil(text):
    """The unsaturated zone off, "Max_Pumping" a standard grid of 2 mm."""
    old = "[unsatzon_model]\n1       # on\n"
    assert old in text
    text = text.replace(old, "[unsatzon_model]\n0       # off\n")
    return text.replace("[standard_grids]\n9\n", "[standard_grids]\n10\nmax_pumping Max_Pumping fillcode = 0; "
                        "readcode = 0; defaultValue = 2; writecode = 0;\n")


def in_a_circle(text):
    """Subbasin 4, the outlet, routed into subbasin 1 again: 1 -> 3 -> 4 -> 1."""
    old = ("OL 3 (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, th = 5.0, mh = 30.0, mv = 10.0, i = 0.001, l = 5200.0, "
           "a = 94.0)\n")
    assert old in text
    return text.replace(old, old + "TG 1 (area = 22.0, factor = 1.0)\nOL 4 (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, "
                        "th = 5.0, mh = 30.0, mv = 10.0, i = 0.001, l = 5200.0, a = 112.0)\n")


class IrrigationRun(unittest.TestCase):
    """One run of the fixture on four threads, checked in several ways and compared with others."""

    @classmethod
    def setUpClass(cls):
        cls.dir = scratch("irrigation_run")
        prepare(cls.dir)
        cls.result = run(["basin.ctl"], cls.dir, extra_env={"OMP_NUM_THREADS": "4"})

    def test_run_writes_the_amounts_and_both_tables_without_warnings(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        for name in ("irrig.asc", "irrigation_groundwater.txt", "irrigation_surface.txt"):
            self.assertGreater(os.path.getsize(os.path.join(self.dir, "output", name)), 0, name)
        diag = mpi_diag_name() if WITH_MPI else serial_diag_name()
        levels = [level for level, _ in diag_entries(os.path.join(self.dir, diag))]
        self.assertNotIn(2, levels)  # no WARNING: the example's network runs into its outlet
        for name in ("irrigation_groundwater.txt", "irrigation_surface.txt"):
            rows = read_dated_zone_table(os.path.join(self.dir, "output", name))
            self.assertEqual(len(rows), DAYS * 24, name)
            self.assertTrue(any(v > 0 for _, values in rows for v in values), name)

    def test_amounts_follow_the_rules_and_the_surface_table_recounts_them(self):
        zones = read_ascii_grid(os.path.join(self.dir, "zones.asc"))
        cells = codes(zones)
        amounts = read_ascii_grid(os.path.join(self.dir, "output", "irrig.asc"))
        sums = {}
        for r, row in enumerate(zones):
            for c, zone in enumerate(row):
                a = amounts[r][c]
                if zone == -9999:
                    self.assertEqual(a, -9999)
                    continue
                code = cells[r][c]
                if code in (0, 1):  # no irrigation; the schedule's day is over
                    self.assertEqual(a, 0, (r, c))
                self.assertGreaterEqual(a, 0, (r, c))
                total, count = sums.get(int(zone), (0.0, 0))
                sums[int(zone)] = (total + (a if code in (1, 4) else 0.0), count + 1)
        self.assertTrue(any(amounts[r][c] > 0 for r in range(len(zones)) for c in range(len(zones[0]))
                            if cells[r][c] == 4))
        date, values = read_dated_zone_table(os.path.join(self.dir, "output", "irrigation_surface.txt"))[-1]
        self.assertEqual(date, (2019, 10, DAYS, 23))
        for k, zone in enumerate(sorted(sums)):
            total, count = sums[zone]
            self.assertAlmostEqual(values[k], total / count, delta=6e-6)


    def test_precipitation_after_the_step_is_before_plus_the_amount(self):
        """Every hour, every cell: the value sampled after the step is the weather's grid of the step
        plus the irrigation's amount, to the six digits of the files (rain and irrigation together in
        many cells on the first evening)."""
        cells = basin_cells(self.dir)[0]
        with open(os.path.join(self.dir, "output", "after.txt")) as f:
            rows = [line.split("\t") for line in f.read().splitlines()[3:]]
        self.assertEqual(len(rows), DAYS * 24)
        both = 0
        for row in rows:
            stamp = "%04d%02d%02d.%02d00" % tuple(int(v) for v in row[:4])
            before = read_ascii_grid(os.path.join(self.dir, "output", "prec_" + stamp))
            amounts = read_ascii_grid(os.path.join(self.dir, "output", "irrig_" + stamp))
            after = [float(v) for v in row[4:]]
            self.assertEqual(len(after), len(cells))
            for k, (r, c) in enumerate(cells):
                expected = before[r][c] + amounts[r][c]
                self.assertAlmostEqual(after[k], expected, delta=1e-5 * abs(expected) + 1e-12, msg=(stamp, r, c))
                both += before[r][c] > 0 and amounts[r][c] > 0
        self.assertGreater(both, 100)

    def test_one_thread_writes_the_same_files(self):
        def run_fixture(threads):
            if threads == 4:
                return self.dir
            directory = scratch("irrigation_threads_%d" % threads)
            prepare(directory)
            result = run(["basin.ctl"], directory, extra_env={"OMP_NUM_THREADS": str(threads)})
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            return directory
        assert_thread_counts_write_the_same_files(self, run_fixture)

    def test_statistics_off_still_hand_the_demand_to_the_routing(self):
        """With both tables off the routing withdraws the same water: its discharge table and the
        amounts are those of the run with tables."""
        directory = scratch("irrigation_no_tables")
        prepare(directory, statistics=0)
        result = run(["basin.ctl"], directory, extra_env={"OMP_NUM_THREADS": "4"})
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertFalse(os.path.exists(os.path.join(directory, "output", "irrigation_surface.txt")))
        for name in ("qrouted_zones.txt", "irrig.asc"):
            with open(os.path.join(directory, "output", name), "rb") as a, \
                    open(os.path.join(self.dir, "output", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_processes_write_the_serial_files(self):
        # Every process writes its own soil state file.
        compare_with_serial(self, prepare, ["basin.ctl"], "irrigation_mpi", ignore=STATE_FILES)


class IrrigationBadInput(unittest.TestCase):
    CASES = [
        ("routing off", dict(routing=False), 60,
         "if irrigation is modelled, also routing has to be modelled!;(Adress of array maxirrig[] is NULL"),
        ("statistics code missing", dict(edit=lambda t: t.replace("irrigation_surface.txt 2001\n",
                                                                  "irrigation_surface.txt\n")), 17,
         "Name des GWSTANDstatfiles fuer "),
        # The irrigation switch is the table's: switched on, the table is there. The soil, which makes
        # "irrigation_amounts" beside the table, is what can be missing; "Max_Pumping", looked up
        # before it, comes here as a standard grid.
        ("no amounts grid", dict(edit=without_soil), 33,
         "irrigation_amounts not found in memory,;These data are needed within irrigation "),
        # The irrigation's walk along the network stops after as many subbasins as there are; a circle
        # never reaches it: the routing's set-up refuses the network first, and nothing hangs.
        ("network in a circle", dict(edit=in_a_circle), 41, "route subbasins in a cycle: 1 -> 3 -> 4 -> 1"),
    ]

    def test_bad_input_ends_with_its_code_and_entry(self):
        for name, options, code, text in self.CASES:
            with self.subTest(name):
                directory = scratch("irrigation_bad_" + name.replace(" ", "_"))
                prepare(directory, **options)
                result = run(["basin.ctl"], directory)
                self.assertEqual(result.returncode, code, result.stdout[-3000:])
                diag = mpi_diag_name() if WITH_MPI else serial_diag_name()
                entries = diag_entries(os.path.join(directory, diag))
                fatal = [d for level, d in entries if level == 0]
                self.assertTrue(any(text in d for d in fatal), fatal[-3:])


if __name__ == "__main__":
    unittest.main()
