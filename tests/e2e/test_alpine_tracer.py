"""The alpine example (examples/alpine) with a conservative tracer in the precipitation (its control
file made by examples/alpine/tracer_copy.py): 1 mg/l in every drop ("tracer_in_1"), non-radioactive
and non-evaporating (the stores hold its mass, concentration x mm), none in the soil and the
groundwater at the start. The tracer runs through the interception,
the snow, the soil columns, the groundwater, the routing with the lake, the abstraction and the
reservoir.

The tracer's balance from the outputs and the storage content file "soil_state_0", in mg/l x mm
over one cell (tracer_balance):
- in: the precipitation of every cell ("prec.sum") at 1 mg/l;
- stores at the end (write code 3): the snow ("trasnow_.stk") and the soil columns ("traunsat.stk",
  levels 0, the pond or the water at the surface, to 10) over the cells' parts outside the glaciers
  of "glacierized.asc", without the pond of a lake cell (the lake's water, which the lake's balance
  counts); the interception of all vegetation layers ("trainter.stk"), the snow in the canopy
  ("tracanop.stk"), the snow and firn of the glaciers' parts of the cells ("traglaci.stk", a load
  over the whole cell); the glacier storages of the subbasins (the last column of the section
  "[snow_model_tracers]"); the runoff concentration (section "[unsatzon_model_v2]": the tracer's
  sums of the flow-time zones 2.. and the two linear storages, their water outflow x h / (1 - h)
  at the concentration of their outflow); the channels (the basin's column of "trarouti_store.txt");
  the lake and the reservoir (volume x concentration of the last row of "lake_1.txt" and
  "reservoir_2.txt");
  the lower groundwater layer (its concentration, "tra2grou.stk", times the water the groundwater
  model counts in it: the top layer's storage coefficient times the saturated thickness below the
  head at the end, "gw_head_2.asc", and the layer's top, the bottom of the soil column); the top layer's water is the soil columns' saturated layers,
  whose load the soil's term holds, and the load its flows moved in the last sub-step waits in
  "tra1load.stk" for the soil columns' next one;
- out: the outlet (the routed discharge of subbasin 6, "qrouted_zones.txt", mm over the cells
  upstream as its weights line counts them, times the routed concentration, "trarouti.txt", every
  hour), the abstraction ("abstraction_1.txt": m3/s and its
  concentration every hour), the layers' fixed heads with the water their flows do not
  explain (the basin's mean over its cells every hour of what came in, "tragrou1_boundary.txt" and
  "tragrou2_boundary.txt", times the basin's cells), and the soil columns' load that the parts
  outside the glaciers stopped holding when a glacier part grew at the annual update, less what they
  hold again where one shrank (the basin's mean over its cells every hour, "traunsat_resizing.txt").

The October residual is -0.07 of 478 740 (-1.5e-7; the copy without the groundwater model leaves
-0.08), the year's 0.86 of 4 178 669 (2.1e-7): the balance closes to 1e-6 of the input in both.
The year once lost 355 (8.5e-5): 143 in early August, when the fields irrigated from the lake took
its water at the river's concentration, and 212 at the annual glacier update on 1 September, when
the glaciers grew over soil columns whose load no output booked (now "traunsat_resizing.txt").

The tracer's outputs and the storage content file of a run on 4 threads are those of a run on 1
thread, byte for byte (AlpineTracer); in the MPI builds, those of 1 and 3 processes are the serial
program's over the first three days, with the annual glacier update on the second or not
(AlpineTracerProcesses). A run split through its state files
(AlpineTracerSplit: three days and three in CI, the year at 1 April by hand) writes the tracer
outputs of the continuous run from the split on, and its state at the end.

The bounds (AlpineTracerBounds, the first three days): with two tracers at 1 mg/l in the
precipitation and in every store at the start, the evaporating one is nowhere above its input and
the leaves and the snow hold the non-evaporating one at its input or above and the evaporating one
at its input, and the runoff of the valley keeps them at their input; the upper groundwater layer
under the lake holds less (an expected failure: the lake fills with rivers' water that holds less, the
channels starting without tracer and the glaciers' ice holding none).

The CI window is the first month of the example's year (October 2019: rain storms and the first snow
that melts; about 17 s of processor time a run); KALVO_ALPINE_FULL_YEAR=1 runs the whole year (a few
minutes a run). The sanitizers skip this file; the MPI builds run its comparison of processes only."""

import datetime
import math
import os
import re
import sys
import unittest

from alpine_restart import carry_state, reading_state, rows_from, writing_state
from kalvo_e2e import (SANITIZED, WITH_MPI, assert_same_outputs, assert_second_half_equals, diag_entries,
                       process_count, run, scratch, serial_diag_name, skip_unless_comparing_thread_counts)
from test_alpine_identity import (EXAMPLE, copy_example, prepare as prepare_window, processes_write_the_serial_files,
                                  state_at_end, window)

sys.path.insert(0, EXAMPLE)
from tracer_copy import HEADS_COMPUTED, HEADS_READ, INPUT, TRACER, TRACER_GRID, tracer_copy  # noqa: E402

FULL_YEAR = os.environ.get("KALVO_ALPINE_FULL_YEAR") == "1"
PERIOD = ((2019, 10, 1), (2020, 9, 30)) if FULL_YEAR else ((2019, 10, 1), (2019, 10, 31))
# The split run: first hour, last hour of the first part, first hour of the second, last hour (year,
# month, day, hour): three days and three in CI (the first snow falls and melts on either side), the
# year split at 1 April by hand.
SPLIT_RUN = (((2019, 10, 1, 0), (2020, 3, 31, 23), (2020, 4, 1, 0), (2020, 9, 30, 23)) if FULL_YEAR else
             ((2019, 10, 1, 0), (2019, 10, 3, 23), (2019, 10, 4, 0), (2019, 10, 6, 23)))
NODATA = -9999.0
# The bound of the balance's residual, a share of the input: October leaves -1.5e-7, the year 2.1e-7.
RESIDUAL_BOUND = 1e-4
# The outlet's column in the zone tables.
OUTLET_COLUMN = 5


def variant(text):
    """The tracer copy over PERIOD, writing its state at the end (the groundwater's heads with it)."""
    return window(state_at_end(tracer_copy(text)), PERIOD)


def prepare(directory):
    copy_example(directory, variant)


def grid_values(path):
    """The values of a text grid (six header lines), nodata left out."""
    with open(path) as f:
        lines = f.read().split("\n")[6:]
    return [float(v) for line in lines for v in line.split() if float(v) != NODATA]


def stack_values(path):
    """The values of a text stack (twelve header lines, then one value a line), nodata left out."""
    with open(path) as f:
        lines = f.read().split("\n")
    assert lines[11].startswith("numlevels"), lines[:12]
    return [float(v) for v in lines[12:] if v.strip() and float(v) != NODATA]


def cell_stack_values(path):
    """The levels of every cell of a text stack in row order (nodata included)."""
    with open(path) as f:
        lines = f.read().split("\n")
    assert lines[11].startswith("numlevels"), lines[:12]
    per_cell = int(float(lines[11].split()[1])) + 1
    values = [float(v) for v in lines[12:] if v.strip()]
    return [values[i:i + per_cell] for i in range(0, len(values), per_cell)]


def dated_rows(path):
    """[values after the date] of every row of a table whose rows begin with a year."""
    rows = []
    with open(path) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if len(fields[0].strip()) == 4 and fields[0].strip().isdigit():
                rows.append([float(v) for v in fields[4:] if v.strip()])
    return rows


def cell_size(directory):
    """The side of the example's cells (m), from the header of its zones grid."""
    with open(os.path.join(directory, "zones.asc")) as f:
        header = dict(line.split()[:2] for line in f.read().split("\n")[:6])
    return float(header["cellsize"])


def zone_weights(path):
    """The weights line of a zone table: the share of the basin's cells that each column's depths cover."""
    with open(path) as f:
        return [float(v) for v in f.read().split("\n")[2].split()[4:]]


def tracer_balance(directory, period=PERIOD, fixed_glaciers=False):
    """The tracer's balance terms (mg/l x mm over one cell) of a run over period and the water of the
    stores that no tracer output shows (mm over one cell). A run without the groundwater model has no
    groundwater term. With glaciers of fixed extent (tests/e2e/alpine_fixed_glaciers.py: the glacier
    shares of "ice_firn.asc") a cell's snow cover is also the snow on its glacier part and holds its
    load over the whole cell, and the glaciers' parts hold no tracer of their own."""
    out = os.path.join(directory, "output")
    cell = cell_size(directory)
    cell_m3 = cell * cell / 1000.0  # m3 of 1 mm of water on a cell
    hours = (datetime.date(*period[1]) - datetime.date(*period[0])).days * 24 + 24
    terms = {"input": INPUT * sum(grid_values(os.path.join(out, "prec.sum")))}
    # The snow cover of a cell holds its load over the cell's part outside the glacier (over the whole
    # cell on a glacier of fixed extent, which it covers).
    share = read_basin_grid(directory, "ice_firn.asc") if fixed_glaciers else read_basin_grid(out, "glacierized.asc")
    snow = read_basin_grid(out, "trasnow_.stk")
    cover = [0.0] * len(share) if fixed_glaciers else share
    terms["snow"] = sum(v * (1 - min(max(g, 0), 1)) for v, g in zip(snow, cover) if v != NODATA)
    for name, stem in (("interception", "trainter.stk"), ("canopy snow", "tracanop.stk")):
        terms[name] = sum(grid_values(os.path.join(out, stem)))
    terms["glacier parts"] = 0.0 if fixed_glaciers else sum(grid_values(os.path.join(out, "traglaci.stk")))
    terms["glacier storages"] = sum(glacier_storage_loads(out))
    # The soil columns hold their loads over the cells' parts outside the glaciers too; the pond
    # (level 0) of a lake cell is the lake's water, whose tracer the lake's balance file counts.
    soil = cell_stack_values(os.path.join(out, "traunsat.stk"))
    lakes = read_basin_grid(directory, "lake_codes.asc")
    terms["soil"] = sum(sum(v for v in (levels[1:] if lake != NODATA else levels) if v != NODATA) *
                        (1 - min(max(g, 0), 1)) for levels, g, lake in zip(soil, share, lakes))
    for name, stem in (("lake", "lake_1.txt"), ("reservoir", "reservoir_2.txt")):
        rows = dated_rows(os.path.join(out, stem))
        assert len(rows) == hours, (stem, len(rows))
        terms[name] = rows[-1][2] * rows[-1][-1] / cell_m3  # V[m3] x the concentration
    discharge = dated_rows(os.path.join(out, "qrouted_zones.txt"))
    concentration = dated_rows(os.path.join(out, "trarouti.txt"))
    assert len(discharge) == len(concentration) == hours
    zones = read_basin_grid(directory, "zones.asc")
    cells_of = {code: sum(1 for z in zones if z == code) for code in range(1, 7)}
    # The routed depths are over the cells upstream, as the routing counts them (its relative areas),
    # not over the rounded area of the control file's description.
    cells_upstream = zone_weights(os.path.join(out, "qrouted_zones.txt"))[OUTLET_COLUMN] * sum(cells_of.values())
    terms["outlet"] = cells_upstream * sum(q[OUTLET_COLUMN] * c[OUTLET_COLUMN]
                                           for q, c in zip(discharge, concentration))
    abstraction = dated_rows(os.path.join(out, "abstraction_1.txt"))
    assert len(abstraction) == hours
    terms["abstraction"] = sum(q * c * 3600 for q, c in abstraction) / cell_m3
    loads = runoff_concentration_loads(out, cells_of)
    # The channels: the last column of the channels' load table (concentration x mm of the basin).
    channels = dated_rows(os.path.join(out, "trarouti_store.txt"))
    assert len(channels) == hours
    terms["channels"] = channels[-1][-1] * sum(cells_of.values())
    terms["flow-time zones"] = sum(z for z, _ in loads.values())
    terms["linear storages"] = sum(v for _, v in loads.values())
    terms["groundwater"] = 0.0
    terms["groundwater in transit"] = 0.0
    terms["fixed heads"] = 0.0
    if os.path.exists(os.path.join(out, "gw_head_1.asc")):
        terms["groundwater"] = sum(groundwater_loads(directory))
        # The load the top groundwater layer's flows moved in the last sub-step, which the soil columns
        # take in the next one (a load over the cell).
        terms["groundwater in transit"] = sum(grid_values(os.path.join(out, "tra1load.stk")))
        # What left the layers at their fixed heads with the water their flows do not explain (the wells
        # give theirs to the fields; the basin's mean over its cells every step, a load over one cell;
        # the tables hold what came in).
        for layer in (1, 2):
            boundary = dated_rows(os.path.join(out, "tragrou%d_boundary.txt" % layer))
            assert len(boundary) == hours
            terms["fixed heads"] -= sum(row[-1] for row in boundary) * sum(cells_of.values())
    # The soil columns' load that the parts outside the glaciers stopped holding when the glaciers grew
    # at the annual update, less what they hold again where the glaciers shrank (the table holds the
    # basin's mean over its cells every step of what they hold again; glaciers of fixed extent never
    # resize).
    terms["glacier resizing"] = 0.0
    if not fixed_glaciers:
        resizing = dated_rows(os.path.join(out, "traunsat_resizing.txt"))
        assert len(resizing) == hours
        terms["glacier resizing"] = -sum(row[-1] for row in resizing) * sum(cells_of.values())
    terms["residual"] = terms["input"] - sum(v for k, v in terms.items() if k != "input")

    def grid_sum(name):
        return sum(grid_values(os.path.join(out, name)))

    glacier = [v > 0 for v in (share if fixed_glaciers else read_basin_grid(directory, "glacierized.asc"))]
    precipitation = read_basin_grid(directory, os.path.join("output", "prec.sum"))
    cells = sum(v != NODATA for v in precipitation)
    invisible = {
        "glacier precipitation": sum(p for p, g in zip(precipitation, glacier) if g and p != NODATA),
        "interception evaporation": grid_sum("interception_evaporation.sum"),
        "ponds at the end": dated_rows(os.path.join(out, "pond_zones.txt"))[-1][-1] * cells,
    }
    return terms, invisible


def soil_depths(directory):
    """The depth (m) of the soil column of every soil type of the control file's "[soil_table]": the
    layers of its horizons, a soil of fewer layers than the deepest repeating its last one."""
    with open(os.path.join(directory, "basin.ctl")) as f:
        rows = f.read().split("[soil_table]\n", 1)[1].split("\n\n", 1)[0].split("\n")[1:]
    layers = {}
    for row in rows:
        counts = [int(v) for v in re.search(r"layers = ([0-9 ]+);", row).group(1).split()]
        sizes = [float(v) for v in re.search(r"thickness = ([0-9. ]+);", row).group(1).split()]
        layers[int(row.split()[0])] = [size for count, size in zip(counts, sizes) for _ in range(count)]
    deepest = max(len(v) for v in layers.values())
    return {code: sum(v[min(k, len(v) - 1)] for k in range(deepest)) for code, v in layers.items()}


def groundwater_loads(directory):
    """The loads of the lower groundwater layer of every cell (mg/l x mm): its concentration
    ("tra2grou.stk") times the water the groundwater model counts in it, the storage coefficient of
    the top layer ("storage_1", 0.15 in the example) times the saturated thickness below the head at
    the end ("gw_head_2.asc") and the layer's top. The top layer is the soil column (its depth, not
    "aquifer_1.asc"): its water is the soil columns' saturated layers, whose load the soil's term
    holds."""
    out = os.path.join(directory, "output")
    storage = 0.15
    depths = soil_depths(directory)
    top = [t - depths[int(s)] if NODATA not in (t, s) else NODATA
           for t, s in zip(read_basin_grid(directory, "dem.asc"), read_basin_grid(directory, "soils.asc"))]
    thickness = read_basin_grid(directory, "aquifer_2.asc")
    head = read_basin_grid(out, "gw_head_2.asc")
    concentration = read_basin_grid(out, "tra2grou.stk")
    return [c * storage * 1000 * max(0.0, d - max(0.0, t - h))
            for d, h, c, t in zip(thickness, head, concentration, top) if NODATA not in (d, h, c, t)]


def glacier_storage_loads(out):
    """The loads that the glacier storages of the subbasins hold at the end: the last column of the
    section "[snow_model_tracers]" of the storage content file."""
    with open(os.path.join(out, "soil_state_0")) as f:
        section = f.read().split("[snow_model_tracers]\n", 1)[1].split("\n\n", 1)[0]
    return [float(line.split("\t")[-1].split("(")[0]) for line in section.split("\n")[2:] if line]


def runoff_concentration_loads(out, cells_of):
    """The loads that wait in the runoff concentration at the end, per subbasin position (mg/l x mm
    over one cell), from the section "[unsatzon_model_v2]" of the storage content file: the
    tracer's sums of the flow-time zones 2.. (zone 1 left in the last step) and the two linear
    storages, whose water (outflow x h / (1 - h), h = exp(-step / k), mm over the subbasin) holds
    the concentration of their outflow."""
    with open(os.path.join(out, "soil_state_0")) as f:
        lines = f.read().split("[unsatzon_model_v2]\n", 1)[1].split("\n")
    count = int(lines[0].split()[0])
    step = float(lines[1].split()[0])
    recession = [[float(v) for v in lines[i].split()[:count]] for i in (3, 4)]  # kelsqd, kelsqi
    at = [i for i, line in enumerate(lines) if line.endswith("(number of tracers)")][0] + 1
    zones = {}
    outflows = {}
    for tracer in range(2):
        assert lines[at].startswith("%d (0=runoff" % tracer), lines[at]
        at += 1
        for position in range(1, count + 1):
            m = int(lines[at].split()[1])
            rows = [[float(v) for v in lines[at + 1 + i].split()[:5]] for i in range(2 * m)]
            zones[tracer, position] = sum(row[1] for row in rows[2:])  # the zones 2..m of both tables
            outflows[tracer, position] = [float(lines[at + 1 + 2 * m + i].split()[0]) for i in range(2)]
            at += 2 * m + 3
    loads = {}
    for position in range(1, count + 1):
        stored = 0.0
        for k, minutes in enumerate(recession):
            h = math.exp(-step / minutes[position - 1])
            stored += outflows[0, position][k] * h / (1 - h) * outflows[1, position][k]
        loads[position] = (zones[1, position], stored * cells_of[position])
    return loads


def read_basin_grid(directory, name):
    """All values of a text grid in row order, nodata included."""
    with open(os.path.join(directory, name)) as f:
        lines = f.read().split("\n")[6:]
    return [float(v) for line in lines for v in line.split()]


_RUNS = {}


def tracer_run(threads=1):
    """The copy run on threads threads (rows shared among them: OMP_DYNAMIC=false), once; waiting
    threads yield their cores to the other tests'."""
    if threads not in _RUNS:
        directory = scratch("alpine_tracer" if threads == 1 else "alpine_tracer_threads%d" % threads)
        prepare(directory)
        result = run(["basin.ctl"], directory, timeout=900,
                     extra_env={"OMP_NUM_THREADS": str(threads), "OMP_DYNAMIC": "false",
                                "OMP_WAIT_POLICY": "passive"})
        _RUNS[threads] = (directory, result)
    return _RUNS[threads]


def is_tracer_output(name):
    """The tracers' outputs: their statistics and grids, and the storage content file."""
    return name.startswith("tra") or name.startswith("soil_state")


def serial_build_only(what):
    """Skips outside the serial build without sanitizers: the MPI builds compare their processes with
    it, the sanitizers run shorter windows of the example."""
    if WITH_MPI:
        raise unittest.SkipTest("the serial build runs " + what)
    if SANITIZED:
        raise unittest.SkipTest("the sanitizers run shorter windows of the example")


class AlpineTracer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        serial_build_only("the tracer")
        cls.dir, cls.result = tracer_run()

    def test_the_run_is_clean(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        entries = diag_entries(os.path.join(self.dir, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])

    def test_the_tracer_reaches_the_stores_and_leaves_at_the_outlet(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        terms, _ = tracer_balance(self.dir)
        for name in ("snow", "soil", "outlet", "abstraction"):
            with self.subTest(store=name):
                self.assertGreater(terms[name], 1e-3 * terms["input"], terms)
        # The lake and the reservoir drain in the dry days at the end of the month: the tracer reached
        # them when they were full.
        out = os.path.join(self.dir, "output")
        for stem in ("lake_1.txt", "reservoir_2.txt"):
            with self.subTest(balance=stem):
                self.assertGreater(max(row[-1] for row in dated_rows(os.path.join(out, stem))), 0.1 * INPUT)
        # No store of the snow, the interception or the soil holds a negative mass; the groundwater's
        # mixing leaves a few cells slightly below 0 (a few 1e-4 mg/l x mm in the month).
        for stem in ("trasnow_.stk", "trainter.stk"):
            self.assertGreaterEqual(min(grid_values(os.path.join(out, stem))), 0, stem)
        self.assertGreaterEqual(min(stack_values(os.path.join(out, "traunsat.stk"))), 0)
        for stem in ("tra1grou.stk", "tra2grou.stk"):
            negative = sum(v for v in grid_values(os.path.join(out, stem)) if v < 0)
            self.assertGreater(negative, -1e-6 * terms["input"], stem)

    def test_the_residual_is_within_its_known_bound(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        terms, invisible = tracer_balance(self.dir)
        print("\nthe tracer's balance (mg/l x mm over one cell): " +
              ", ".join("%s %.1f" % item for item in terms.items()) +
              "\nwater of the stores without tracer output (mm over one cell): " +
              ", ".join("%s %.1f" % item for item in invisible.items()))
        # What fell on the glaciers stays in their parts or leaves with their runoff.
        self.assertLessEqual(terms["glacier parts"] + terms["glacier storages"],
                             INPUT * invisible["glacier precipitation"] * (1 + 1e-6))
        if not FULL_YEAR:
            # In October most of it is still there; over the year the summer's melt takes it away.
            self.assertGreater(terms["glacier parts"], 0.5 * INPUT * invisible["glacier precipitation"])
        self.assertLess(abs(terms["residual"]), RESIDUAL_BOUND * terms["input"], (terms, invisible))
        # Every store that the tracer reaches in October holds some of it.
        for name in ("interception", "channels", "flow-time zones", "linear storages", "lake", "reservoir",
                     "groundwater"):
            with self.subTest(store=name):
                self.assertGreater(terms[name], 1e-6 * terms["input"], terms)

    def test_four_threads_write_the_same_tracer_outputs(self):
        skip_unless_comparing_thread_counts(self)
        directory, result = tracer_run(4)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertGreater(assert_same_outputs(self, self.dir, directory, is_tracer_output), 10)

    def test_the_balance_closes(self):
        terms, _ = tracer_balance(self.dir)
        self.assertLess(abs(terms["residual"]), 1e-6 * terms["input"], terms)


# The example's annual glacier update (1 September) and the same on 2 October, the second day of the
# update's window.
UPDATE_DAY = "1 9     # GMBEvalDay GMBEvalMonth"
UPDATE_WINDOW = ((2019, 10, 1), (2019, 10, 3))


def early_update(text):
    """The tracer copy with the annual glacier update at the end of 2 October."""
    text = tracer_copy(text)
    assert text.count(UPDATE_DAY) == 1
    return text.replace(UPDATE_DAY, "2 10    # GMBEvalDay GMBEvalMonth")


def early_update_copy(text):
    """The tracer copy over UPDATE_WINDOW with the annual glacier update at the end of its second day."""
    return window(state_at_end(early_update(text)), UPDATE_WINDOW)


class AlpineTracerGlacierUpdate(unittest.TestCase):
    def test_the_balance_closes_over_the_annual_glacier_update(self):
        """The update changes the glacier parts of some cells: the soil columns' load that their parts
        outside the glaciers stop or start holding is in "traunsat_resizing.txt" (before, the balance
        lost it: 0.24 of the 100 024 of the three days, 2.4e-6; in the year 212 at 1 September)."""
        serial_build_only("the update")
        directory = scratch("alpine_tracer_glacier_update")
        copy_example(directory, early_update_copy)
        result = run(["basin.ctl"], directory, timeout=600, extra_env={"OMP_WAIT_POLICY": "passive"})
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        terms, _ = tracer_balance(directory, UPDATE_WINDOW)
        self.assertGreater(terms["glacier resizing"], 1e-6 * terms["input"], terms)
        self.assertLess(abs(terms["residual"]), 1e-6 * terms["input"], terms)


def is_tracer_state(name):
    """The tracers' grids and stacks (their state at the end of a run)."""
    return name.startswith("tra") and not name.endswith(".txt")


class AlpineTracerSplit(unittest.TestCase):
    def run_copy(self, name, edit):
        directory = scratch(name)
        copy_example(directory, lambda text: edit(tracer_copy(text)))
        return directory

    def completed(self, directory):
        result = run(["basin.ctl"], directory, timeout=1800 if FULL_YEAR else 600)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        entries = diag_entries(os.path.join(directory, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])

    def test_a_run_split_through_the_state_files_writes_the_tracer_outputs_of_the_continuous_run(self):
        serial_build_only("the split")
        start, last, split, end = SPLIT_RUN
        whole = self.run_copy("alpine_tracer_split_whole", lambda text: writing_state(text, start, end))
        self.completed(whole)
        first = self.run_copy("alpine_tracer_split_first", lambda text: writing_state(text, start, last))
        self.completed(first)
        # The second part reads the groundwater's heads, and with them its tracer, from the first's end.
        second = self.run_copy("alpine_tracer_split_second", lambda text: reading_state(
            writing_state(text.replace(HEADS_COMPUTED, HEADS_READ), split, end), split, end))
        carried = carry_state(self, first, second, is_tracer_state)
        for stem in ("trasnow_", "trainter", "traglaci", "traunsat", "tra1grou", "tra1load", "tra2grou"):
            self.assertTrue([name for name in carried if name.startswith(stem)], (stem, carried))
        self.completed(second)
        compared = assert_second_half_equals(self, whole, second, rows_from(split[:3]))
        tracer_files = [name for name in compared if name.startswith("tra")]
        self.assertGreater(len(tracer_files), 10, compared)
        self.assertIn("soil_state_0", compared)
        # The first hour after the split holds the tracer of the snow, the soil and the outlet (in
        # the basin's column).
        for stem, least in (("trasnow_.txt", 1), ("traunsat.txt", 1e-3), ("trarouti.txt", 1e-2)):
            self.assertGreater(dated_rows(os.path.join(second, "output", stem))[0][-1], least * INPUT, stem)

    def test_a_storage_content_file_without_the_channels_tracers_starts_them_empty(self):
        """The first day after the split, read once from the first part's state and once from it without
        the section "[routing_model_tracers]" and the groundwater's load in transit ("tra1load.stk"):
        the second run says so in an INFORMATION entry each, its channels start without tracer and its
        water is that of the first."""
        serial_build_only("the split")
        start, last, split, _ = SPLIT_RUN
        first = self.run_copy("alpine_tracer_sections_first", lambda text: writing_state(text, start, last))
        self.completed(first)
        day = split[:3] + (23,)
        runs = {}
        for name, keep in (("with", True), ("without", False)):
            directory = self.run_copy("alpine_tracer_sections_" + name, lambda text: reading_state(
                writing_state(text.replace(HEADS_COMPUTED, HEADS_READ), split, day), split, day))
            carry_state(self, first, directory, is_tracer_state)
            path = os.path.join(directory, "soil_state_0")
            with open(path) as f:
                text = f.read()
            at = text.index("[routing_model_tracers]\n")
            if not keep:
                following = text.find("\n[", at)
                text = text[:at] + (text[following + 1:] if following >= 0 else "")
                with open(path, "w") as f:
                    f.write(text)
                # A state of before the groundwater's load in transit was kept.
                for root, _, files in os.walk(directory):
                    if "tra1load.stk" in files:
                        os.remove(os.path.join(root, "tra1load.stk"))
            self.completed(directory)
            runs[name] = directory
        said = [t for _, t in diag_entries(os.path.join(runs["without"], serial_diag_name()))
                if "[routing_model_tracers]" in t]
        self.assertEqual(len(said), 1, said)
        self.assertRegex(said[0], r"^INFORMATION: no section \[routing_model_tracers\] in .*soil_state_0: "
                                  r"the channels' storages start without tracers$")
        self.assertFalse([t for _, t in diag_entries(os.path.join(runs["with"], serial_diag_name()))
                          if "[routing_model_tracers]" in t or t.startswith("INFORMATION: no file")])
        said = [t for _, t in diag_entries(os.path.join(runs["without"], serial_diag_name()))
                if t.startswith("INFORMATION: no file")]
        self.assertEqual(len(said), 1, said)
        self.assertRegex(said[0], r"^INFORMATION: no file .*tra1load\.stk: the top groundwater layer's tracer load "
                                  r"in transit starts at 0$")

        def first_row(name, stem):
            return dated_rows(os.path.join(runs[name], "output", stem))[0]
        # The channels' water does not depend on the section; their tracer load at the end of the first
        # hour lacks what is left of the load they carried over the split (about 37 % of it).
        self.assertEqual(first_row("with", "qrouted_zones.txt"), first_row("without", "qrouted_zones.txt"))
        carried = dated_rows(os.path.join(first, "output", "trarouti_store.txt"))[-1][-1]
        self.assertGreater(carried, 0)
        self.assertGreater(first_row("with", "trarouti_store.txt")[-1], 0.5 * carried)
        self.assertLess(first_row("without", "trarouti_store.txt")[-1],
                        first_row("with", "trarouti_store.txt")[-1] - 0.25 * carried)



class AlpineTracerProcesses(unittest.TestCase):
    def serial_files_written(self, name, edit):
        """The copy made by edit, run by the serial program and on 1 and 3 processes, which write its
        files; the serial run's directory."""
        if not WITH_MPI:
            self.skipTest("serial build: the MPI build compares its program with this one")
        return processes_write_the_serial_files(self, name, lambda directory: prepare_window(directory, edit),
                                                sorted({1, process_count(3)}))

    def test_one_and_three_processes_write_the_tracer_outputs_of_the_serial_program(self):
        serial = self.serial_files_written("alpine_tracer_processes", tracer_copy)
        tracer_files = [name for name in os.listdir(os.path.join(serial, "output")) if is_tracer_output(name)]
        self.assertGreater(len(tracer_files), 10, tracer_files)
        # The window's tracer reached the soil and the outlet.
        for stem in ("traunsat.txt", "trarouti.txt"):
            self.assertGreater(dated_rows(os.path.join(serial, "output", stem))[-1][-1], 1e-4 * INPUT, stem)

    def test_one_and_three_processes_book_the_glaciers_resizing_of_the_serial_program(self):
        """The annual update on 2 October: the soil columns' load that the glaciers' growth covers."""
        serial = self.serial_files_written("alpine_tracer_update_processes", early_update)
        booked = [row[-1] for row in dated_rows(os.path.join(serial, "output", "traunsat_resizing.txt"))]
        self.assertLess(min(booked), 0, "no glacier grew over a soil column")



# Two tracers at 1 mg/l in the precipitation and in every store at the start (the soil, the
# groundwater, the lake and the reservoir): "non" non-evaporating, "eva" evaporating.
BOUNDED = ("[substance_transport]\n2       # two tracers\n"
           "non non_radioactive non_evaporating min_conc = 0 max_conc = 0 mg/l soilini = 1 gwini = 1 "
           "statcode = 2001 gridcode = 3 path = ./ statext = txt gridext = stk\n"
           "eva non_radioactive evaporating min_conc = 0 max_conc = 0 mg/l soilini = 1 gwini = 1 "
           "statcode = 2001 gridcode = 3 path = ./ statext = txt gridext = stk\n")
BOUNDED_GRIDS = "".join(
    "tracer_in_%d concflux_tracer_%d_input fillcode = 0; readcode = 0; defaultValue = 1; writecode = 0;\n" % (i, i)
    for i in (1, 2))
# The statistics of the tracers' concentrations (tables of the subbasins, every hour).
CONCENTRATION_TABLES = ("inter.txt", "snow_.txt", "unsat.txt", "grou1.txt", "grou2.txt", "irrig.txt", "routi.txt")
# The rounding of six significant digits in the tables.
DIGITS = 1e-5


def bounded_copy(text):
    """The tracer copy with the two tracers of BOUNDED, over the first three days of October."""
    text = tracer_copy(text)
    for old, new in ((TRACER, BOUNDED), (TRACER_GRID, "[standard_grids]\n32\n" + BOUNDED_GRIDS),
                     ("C0 = 0,", "C0 = 1 1,")):
        assert old in text, old
        text = text.replace(old, new)
    return window(state_at_end(text), ((2019, 10, 1), (2019, 10, 3)))


class AlpineTracerBounds(unittest.TestCase):
    """A tracer at 1 mg/l in the precipitation and in every store at the start never leaves a store or
    a flow more concentrated when it evaporates with its water, and never less concentrated when it
    stays behind (apart from the water that starts without it: the glaciers' ice and storages)."""

    @classmethod
    def setUpClass(cls):
        serial_build_only("the bounds")
        cls.dir = scratch("alpine_tracer_bounds")
        copy_example(cls.dir, bounded_copy)
        cls.result = run(["basin.ctl"], cls.dir, timeout=600)

    def output(self, name):
        return os.path.join(self.dir, "output", name)

    def setUp(self):
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])

    def test_an_evaporating_tracer_is_nowhere_more_concentrated_than_its_input(self):
        for stem in CONCENTRATION_TABLES:
            with self.subTest(table="eva" + stem):
                rows = dated_rows(self.output("eva" + stem))
                self.assertEqual(len(rows), 72)
                self.assertLessEqual(max(max(row) for row in rows), INPUT + DIGITS)
        # The stores' grids hold the concentration of an evaporating tracer.
        for stem in ("inter.stk", "snow_.stk", "glaci.stk", "1grou.stk", "2grou.stk"):
            with self.subTest(grid="eva" + stem):
                self.assertLessEqual(max(grid_values(self.output("eva" + stem))), INPUT + DIGITS)
        self.assertLessEqual(max(stack_values(self.output("evaunsat.stk"))), INPUT + DIGITS)
        # The lake's, the reservoir's and the abstraction's concentration: the last column.
        for stem in ("lake_1.txt", "reservoir_2.txt", "abstraction_1.txt"):
            with self.subTest(table=stem):
                self.assertLessEqual(max(row[-1] for row in dated_rows(self.output(stem))), INPUT + DIGITS)

    def wet_cells(self, water_grid, stem):
        """(water, load of "non", concentration of "eva") of the cells outside the glaciers whose store
        holds water (more than 1e-3 mm) at the end."""
        glacier = read_basin_grid(self.dir, os.path.join("output", "glacierized.asc"))
        water = read_basin_grid(self.dir, os.path.join("output", water_grid))
        load = read_basin_grid(self.dir, os.path.join("output", "non" + stem))
        evaporating = read_basin_grid(self.dir, os.path.join("output", "eva" + stem))
        wet = [(w, m, e) for w, m, e, g in zip(water, load, evaporating, glacier) if w > 1e-3 and w != NODATA and g <= 0]
        self.assertGreater(len(wet), 50, water_grid)
        return wet

    def test_the_leaves_keep_a_non_evaporating_tracer_at_its_input_or_above(self):
        """The interception's water at the end: the load of the non-evaporating tracer over the water,
        and the evaporating one at its input in every layer (the forest's two layers included)."""
        wet = self.wet_cells("interception_storage.asc", "inter.stk")
        self.assertGreaterEqual(min(m / w for w, m, _ in wet), INPUT * (1 - DIGITS))
        self.assertAlmostEqual(min(e for _, _, e in wet), INPUT, delta=DIGITS)
        # Some leaves hold water that evaporated down to a fraction.
        self.assertGreater(max(m / w for w, m, _ in wet), 2 * INPUT)

    def test_the_snow_keeps_the_tracers_at_their_input_or_above(self):
        """The snow at the end: the snow layers of the soil columns hold the load of the water they
        take from the rain or the soil and give it back with the water they release (before, the
        snow of some meadows held 0.324 mg/l of the non-evaporating tracer)."""
        wet = self.wet_cells("snow_total", "snow_.stk")
        self.assertGreaterEqual(min(m / w for w, m, _ in wet), INPUT * (1 - DIGITS))
        self.assertAlmostEqual(min(e for _, _, e in wet), INPUT, delta=DIGITS)

    def test_the_runoff_of_the_valley_keeps_the_tracers_at_their_input(self):
        """The water that the snow layers release keeps its load until it reaches the soil (before,
        the surface gave it on with the water of the step it was released in: 0.99978 mg/l of the
        non-evaporating tracer in subbasin 3 on the second day)."""
        # The total runoff of the subbasins without glaciers (3 to 6), which never runs dry.
        low = [(hour, k, c[k]) for hour, c in enumerate(dated_rows(self.output("nonunsat.txt"))) for k in range(2, 6)
               if c[k] < INPUT * (1 - DIGITS)]
        self.assertFalse(low, low[:3])

    @unittest.expectedFailure
    def test_the_groundwater_keeps_the_tracers_at_their_input(self):
        """Fails: the upper groundwater layer holds water with less tracer than its input (0.99956
        mg/l of the non-evaporating and 0.99945 of the evaporating tracer in subbasin 5), and rightly
        so: the lake's cells take the lake's water into their soil, and the lake fills with the
        rivers' water, which the channels (empty of tracer at the start) and the glaciers' runoff
        (their ice holds none) bring below the input (the lake at 0.86 mg/l after a day)."""
        for stem in ("grou1.txt", "grou2.txt"):
            for tracer in ("non", "eva"):
                self.assertGreaterEqual(min(min(row[:6]) for row in dated_rows(self.output(tracer + stem))),
                                        INPUT * (1 - DIGITS), tracer + stem)


if __name__ == "__main__":
    unittest.main()
