"""The overland flow on the example basin for October 2019 (15 x 12 cells of 1000 m, hourly steps):
the surface routing with flow path method 2 takes the direct runoff of the soil columns to river cells
along each subbasin's lowest cells (the cells without a lower neighbour in their own subbasin),
concentrates it with the interflow in the flow-time zones and linear storages of every subbasin, and
hands its total runoff to the routing, which takes it to the outlet.

Checked from what the run writes:
- the five statistics of the surface routing, with total runoff = direct runoff + interflow + baseflow;
- the water balance of the month, closed to 1e-4 of the precipitation:

      precipitation = the evaporation parts + discharge at the outlet + change of the interception, snow,
                      soil water and ponding storages + the surface water left on the cells (the
                      surface-storage statistic) + the water in the surface routing's flow-time zones
                      and linear storages (its section of the storage content file) + change of the
                      channel storages

- the same files on 1 and on 4 threads;
- a run split at mid-month (the storage content file and "SurfStorSiltingUp" written at the end of the
  first half and read by the second) equals the unbroken run from the split on.
The water-level scheme (method 6; the river grids nodata off the river cells) closes the same balance
over the first storm of the month (16 to 18 October). A build with the sanitizers runs three days,
with the balance only. The MPI build compares 1, 2 and 3 processes with the serial program, for each
scheme."""

import os
import re
import shutil
import unittest

from kalvo_e2e import (PROCESS_LOGS, SANITIZED, WITH_MPI, ascii_grid_header, assert_same_files, compare_with_serial,
                       read_ascii_grid, run, scratch, skip_unless_comparing_thread_counts, write_ascii_grid)
from test_example_basin import EXAMPLE, prepare as prepare_example
from storage_content import channels_content, linear_storage, section
from test_example_water_balance import (END_STATE_GRIDS, MONTH_END_STATE_GRIDS, START_OF_YEAR, basin_values, daily,
                                        end_of_day, outlet_values, start_states_read, table_rows)

DAYS = 3 if SANITIZED else 31
SPLIT_DAY = 16
RESIDUAL = 1e-4  # of the precipitation
# At least what the tables' printed digits leave over a few days (the sanitizer build's three days
# bring 3.7 mm of rain).
RESIDUAL_FLOOR = 1e-3  # mm

STATISTICS = (("qdsr_stat.txt", "Direct_Discharge_Surface_Routing"),
              ("qisr_stat.txt", "Interflow_Surface_Routing"),
              ("qbsr_stat.txt", "Baseflow_Surface_Routing"),
              ("qgsr_stat.txt", "Total_Runoff_Surface_Routing"),
              ("storsr_stat.txt", "Surface_Storage_in_SurfaceRouting_Module"))

SECTION = """[SurfaceRoutingModel]
1
$interval
2       # flow path method: steepest descent
qdsr_stat.txt 2001
qisr_stat.txt 2001
qbsr_stat.txt 2001
qgsr_stat.txt 2001
srvelocity.stack
0
srfluxes.stack
0
1e-6    # maximum iteration error for A_NL
50
1e-8    # maximum iteration error for velocity
100
60      # minimum sub time step
600     # maximum sub time step
0.001   # minimum crop depth
1.0     # concentration factor
0       # read storage grids
storsr_stat.txt 2001
"""

GRIDS = ("river_depth.asc river_depth fillcode = 0; readcode = 1; writecode = 0;",
         "river_width.asc river_width fillcode = 0; readcode = 1; writecode = 0;",
         "river_links.asc river_links fillcode = 0; readcode = 1; writecode = 0;")
# The surface water between the soil's sub-steps: made empty at the start, written at the end of the
# first half of a split (code 3) and read by the second.
SURFACE_STORAGE = "surfstor.asc SurfStorSiltingUp fillcode = 0; readcode = %d; defaultValue = 0; writecode = %d;"


def rows_from(path, day):
    """The lines before the rows and the rows from 0:00 of day (October 2019) on of a table."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    rows = [line for line in lines if re.match(rb"^\s*\d{4}\s", line)]
    head = [line for line in lines if not re.match(rb"^\s*\d{4}\s", line)]
    return head, [line for line in rows if tuple(int(v) for v in line.split()[:4]) >= (2019, 10, day, 0)]


def river_cells(zones, dem):
    """The cells without a lower neighbour (of the eight) in their own subbasin."""
    rows, cols = len(zones), len(zones[0])
    cells = set()
    for r in range(rows):
        for c in range(cols):
            if zones[r][c] == -9999:
                continue
            lower = [1 for dr in (-1, 0, 1) for dc in (-1, 0, 1)
                     if (dr or dc) and 0 <= r + dr < rows and 0 <= c + dc < cols
                     and zones[r + dr][c + dc] == zones[r][c] and dem[r + dr][c + dc] < dem[r][c]]
            if not lower:
                cells.add((r, c))
    return cells


def prepare(directory, end_day=DAYS, start_day=1, surface_codes=(0, 0), edit=None, method=2):
    """The example in directory with the surface routing on and its river grids, from start_day to
    end_day of October 2019; surface_codes: read and write code of "SurfStorSiltingUp". With method 6
    (the water-level scheme) the river grids hold nodata off the river cells."""
    def month(text):
        section = SECTION if method == 2 else SECTION.replace("\n2       # flow path method", "\n6       # flow path method")
        text = text.replace("[SurfaceRoutingModel]\n0\n$interval\n", section)
        lines = GRIDS + (SURFACE_STORAGE % surface_codes,)
        text = text.replace("[standard_grids]\n8\n", "[standard_grids]\n%d\n%s\n" % (8 + len(lines), "\n".join(lines)))
        if start_day != 1:
            text = text.replace(START_OF_YEAR, "0       # start hour\n%d      # start day\n10      # start month\n"
                                "2019    # start year\n" % start_day)
        return edit(text) if edit else text

    prepare_example(directory, month, days=end_day)
    zones = read_ascii_grid(os.path.join(EXAMPLE, "zones.asc"))
    dem = read_ascii_grid(os.path.join(EXAMPLE, "dem.asc"))
    cells = river_cells(zones, dem)
    for name, value in (("river_depth.asc", 0.5), ("river_width.asc", 5), ("river_links.asc", 0)):
        off = "-9999" if method == 6 and name != "river_links.asc" else "0"
        write_ascii_grid(os.path.join(directory, name), ascii_grid_header(os.path.join(EXAMPLE, "zones.asc")),
                         [["-9999" if v == -9999 else (str(value) if (r, c) in cells else off)
                           for c, v in enumerate(row)] for r, row in enumerate(zones)])


def first_half_edit(text):
    """The end-of-run state grids written at the end (code 3), as a split run needs them."""
    for names, code in ((END_STATE_GRIDS, 0), (MONTH_END_STATE_GRIDS, 6)):
        for name in names:
            text, count = re.subn(r"\n%s([ \t][^\n]*)?\n%d([ \t][^\n]*)?\n" % (re.escape(name), code),
                                  "\n%s\n3\n" % name, text)
            assert count == 1, name
    text = text.replace("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    return text


def surface_routing_content(text, weights):
    """The water in the surface routing's runoff concentration at the end, in mm of the basin: of every
    subbasin the runoff of its flow-time zones 2.. (zone 1 has left in the last step) and its linear
    storages of direct runoff and interflow (storage constants 2 2 2 2 and 8 8 6 6 hours)."""
    lines = section(text, "SurfaceRoutingModel")
    kd, ki = (2, 2, 2, 2), (8, 8, 6, 6)
    total = 0.0
    for i, line in enumerate(lines):
        found = re.match(r"^(\d+) (\d+) \(zone", line)
        if not found:
            continue
        s, zones = int(found.group(1)), int(found.group(2))
        qd = [lines[i + 1 + 2 * k].split() for k in range(zones)]
        qi = [lines[i + 2 + 2 * k].split() for k in range(zones)]
        content = sum(sum(float(z[k][1]) for k in range(1, zones)) / float(z[0][4]) for z in (qd, qi))
        content += linear_storage(float(lines[i + 1 + 2 * zones].split()[0]), kd[s - 1], 1.0)
        content += linear_storage(float(lines[i + 2 + 2 * zones].split()[0]), ki[s - 1], 1.0)
        total += content * weights[s]
    return total


_RUNS = {}


def month_run(threads=1):
    """The unbroken month on threads threads, run once for the tests of this file."""
    if threads not in _RUNS:
        directory = scratch("overland_month_%d" % threads)
        prepare(directory)
        result = run(["basin.ctl"], directory, extra_env={"OMP_NUM_THREADS": str(threads)}, timeout=300)
        if result.returncode != 0:
            raise AssertionError("the month ended with %d: %s" % (result.returncode, result.stdout[-3000:]))
        _RUNS[threads] = directory
    return _RUNS[threads]


class OverlandMonth(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI:
            raise unittest.SkipTest("the MPI build compares its processes with the serial program")
        cls.dir = month_run()

    def table(self, name, directory=None):
        return os.path.join(directory or self.dir, "output", name)

    def header_weights(self, name):
        with open(self.table(name)) as f:
            lines = f.read().split("\n")
        codes = [int(v.strip('"')) for v in lines[0].split()[4:] if v.strip('"').isdigit()]
        return dict(zip(codes, (float(v) for v in lines[2].split()[4:])))

    def test_statistics_and_the_routed_runoff(self):
        rows = {}
        for file, title in STATISTICS:
            with open(self.table(file)) as f:
                self.assertIn(title, f.read(), file)
            rows[file] = [[float(v) for v in row[4:]] for row in table_rows(self.table(file))]
            self.assertEqual(len(rows[file]), DAYS * 24, file)
        for qd, qi, qb, qg in zip(*(rows[f] for f, _ in STATISTICS[:4])):
            for s in range(5):
                self.assertAlmostEqual(qg[s], qd[s] + qi[s] + qb[s], delta=2e-5)
        if SANITIZED:
            return  # the first storm comes on 17 October, after the sanitizer build's three days
        # Every subbasin delivers direct runoff to its river cells.
        for s in range(4):
            self.assertGreater(max(v[s] for v in rows["qdsr_stat.txt"]), 0, s)
        self.assertGreater(max(v[-1] for v in rows["storsr_stat.txt"]), 0)
        outlet = outlet_values(self.table("qrouted_zones.txt"))
        self.assertGreater(max(outlet.values()), 0)

    def test_the_month_balances_to_the_outlet(self):
        self.check_balance(self.dir, DAYS, {})

    def check_balance(self, directory, days, options):
        """The balance of the run in directory over its days (its first hour run apart with options)."""
        self.table = lambda name, d=None: os.path.join(d or directory, "output", name)
        precipitation = sum(basin_values(self.table("prec_zones.txt")).values())
        evaporation = sum(sum(daily(basin_values(self.table(f))).values()) for f in (
            "interception_evaporation_zones.txt", "evsnow_zones.txt", "etr_zones_Layer_1.txt",
            "etr_zones_Layer_2.txt", "evar_zones.txt"))
        with open(os.path.join(directory, "modell_0.log")) as f:
            found = re.search(r"mean soil water content for all cells at model-start: ([0-9.]+) m\^3/m\^2", f.read())
        storages = -float(found.group(1)) * 1000.0
        for file in ("interception_storage_zones.txt", "snow_storage_zones.txt", "sb2_zones.txt", "pond_zones.txt"):
            storages += end_of_day(basin_values(self.table(file)))[(2019, 10, days)]
        surface = basin_values(self.table("storsr_stat.txt"))[(2019, 10, days, 23)]
        outlet = sum(outlet_values(self.table("qrouted_zones.txt")).values())
        with open(self.table("soil_state_0")) as f:
            state = f.read()
        concentration = surface_routing_content(state, self.header_weights("qgsr_stat.txt"))
        first_hour = scratch("overland_month_first_hour_%d" % options.get("method", 2))
        start = options.get("start_day", 1)
        prepare(first_hour, end_day=start, **options,
                edit=lambda text: text.replace("23      # end hour\n%d       # end day\n" % start,
                                               "0       # end hour\n%d       # end day\n" % start))
        result = run(["basin.ctl"], first_hour)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        with open(self.table("soil_state_0", first_hour)) as f:
            first_state = f.read()
        channels_end, channels_start = channels_content(directory, state, first_state,
                                                        self.header_weights("qrouted_zones.txt"))
        residual = (precipitation - evaporation - outlet - storages - surface - concentration
                    - (channels_end - channels_start))
        terms = dict(precipitation=precipitation, evaporation=evaporation, outlet=outlet, storages=storages,
                     surface=surface, concentration=concentration, channels=(channels_end, channels_start))
        self.assertGreater(precipitation, 1.0, terms)
        self.assertGreater(concentration, 0.001, terms)
        self.assertLess(abs(residual), max(RESIDUAL * precipitation, RESIDUAL_FLOOR), terms)

    def test_four_threads_write_the_same_files(self):
        skip_unless_comparing_thread_counts(self)
        assert_same_files(self, self.dir, month_run(4))

    def test_a_run_split_at_mid_month_equals_the_unbroken_run(self):
        if SANITIZED:
            self.skipTest("the sanitizer build runs three days")
        first = scratch("overland_month_first_half")
        prepare(first, end_day=SPLIT_DAY - 1, surface_codes=(0, 3), edit=first_half_edit)
        result = run(["basin.ctl"], first)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        second = scratch("overland_month_second_half")
        prepare(second, start_day=SPLIT_DAY, surface_codes=(1, 0), edit=start_states_read)
        copied = [name for name in os.listdir(os.path.join(first, "output")) if not name.endswith(".txt")]
        self.assertIn("surfstor.asc", copied)
        self.assertIn("soil_state_0", copied)
        for name in copied:
            shutil.copy(os.path.join(first, "output", name), second)
        result = run(["basin.ctl"], second)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        compared = []
        for name in sorted(os.listdir(os.path.join(second, "output"))):
            if name.endswith((".sum", ".mit")):  # statistics of the run's whole period
                continue
            a, b = self.table(name), self.table(name, second)
            with self.subTest(file=name):
                self.assertTrue(os.path.exists(a), name)
                if name.endswith(".txt"):
                    head_a, rows_a = rows_from(a, SPLIT_DAY)
                    head_b, rows_b = rows_from(b, SPLIT_DAY)
                    self.assertEqual(head_b, head_a)
                    self.assertTrue(rows_b)
                    self.assertEqual(rows_b, rows_a)
                else:
                    with open(a, "rb") as f, open(b, "rb") as g:
                        self.assertTrue(g.read() == f.read(), name)
                compared.append(name)
        for name in ("qgsr_stat.txt", "storsr_stat.txt", "qrouted_zones.txt", "soil_state_0"):
            self.assertIn(name, compared)


    def test_the_water_level_scheme_closes_the_balance_of_three_days(self):
        directory = scratch("overland_levels")
        # The first storm of the month comes on 17 October.
        prepare(directory, start_day=16, end_day=18, method=6)
        result = run(["basin.ctl"], directory, extra_env={"OMP_NUM_THREADS": "1"})
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        direct = [[float(v) for v in row[4:]] for row in table_rows(os.path.join(directory, "output", "qdsr_stat.txt"))]
        self.assertEqual(len(direct), 72)
        self.assertGreater(max(v[-1] for v in direct), 0)
        self.check_balance(directory, 18, {"method": 6, "start_day": 16})


# The state file of every process beside process 0's, which holds what the serial program writes.
PROCESS_STATES = PROCESS_LOGS + ("output/soil_state_1", "output/soil_state_2")


class OverlandMonthProcesses(unittest.TestCase):
    def test_processes_write_the_serial_files(self):
        compare_with_serial(self, lambda d: prepare(d, end_day=min(DAYS, 3)), ["basin.ctl"], "overland_month",
                            ignore=PROCESS_STATES, expected=[os.path.join("output", f) for f, _ in STATISTICS])

    def test_processes_write_the_serial_files_of_the_water_level_scheme(self):
        compare_with_serial(self, lambda d: prepare(d, start_day=17, end_day=17, method=6), ["basin.ctl"],
                            "overland_levels",
                            ignore=PROCESS_STATES, expected=[os.path.join("output", f) for f, _ in STATISTICS])


if __name__ == "__main__":
    unittest.main()
