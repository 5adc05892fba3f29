"""The groundwater model with the soil through the time loop (groundwater_coupled.py: unsat_run with the
groundwater model on, 48 hourly steps of one sub-step). The run ends with 0; at the control cell the
"baseflow" that the groundwater model gives the soil in every step (the sixth value of the control-point
rows) is the fall of the layer-1 head over the step times its storage coefficient 0.2 over the step,
from the written start and end heads; the report line comes on the progress hours (23 h, 60 minutes
before the end of the 24-hour interval). The basin's water closes over the run from the written grids
alone: the change of the soil's water (theta x dz + ponding), of layer 2's storage and of the baseflow the
soil has still to take equals precipitation less evapotranspiration, direct runoff, interflow, drainage
and the river exfiltration, plus what the fixed heads gave. The run split at its state (the soil's state,
the heads and start heads of both layers as double grids, read with grid read parameter 1, and "baseflow")
writes the second day of the unbroken run byte for byte. With heat transfer on and two days of frost,
the frozen thickness below the table that the groundwater model reads follows the written temperatures
and table, and falls to 0 as the table sinks below the frost. 1 and 4 threads write the same files, and
1, 2 and 3 processes of the MPI program those of the serial program."""

import glob
import os
import re
import shutil
import signal
import subprocess
import unittest

import groundwater_coupled
from kalvo_e2e import (PROCESS_LOGS, PROGRAM, SANITIZED, WITH_MPI, assert_thread_counts_write_the_same_files, compare_with_serial, diag_entries,
                       mpi_diag_name, read_double_grid, replace_once, run, run_on_threads, scratch, serial_diag_name)

NCOLS = 10
CONTROL_CELL = (3, 6)
STEPS = 48
STEP_SECONDS = 3600
NODATA = -9999
# Layer thicknesses (m) of the fixture's soil types; the soil is also layer 1 of the aquifer.
SOIL_LAYERS = {1: [0.2] * 6, 2: [0.1] * 3 + [0.3] * 3}
SIGMA_1 = 0.2
S_2 = 1e-3
FIRST_DAY = "0\n21\n6\n2021\n23\n21\n6\n2021\n"
SECOND_DAY = "0\n22\n6\n2021\n23\n22\n6\n2021\n"
SECOND_DAY_STAMP = "20210622"
# The state the second day reads: the soil's (code 2 writes it unstamped at the end) and the
# groundwater model's heads and start heads.
STATE_FILES = ("theta.grd", "hgeo.grd", "hh.grd", "gwstand.grd", "gwlevel.grd", "gwtheta.grd", "deltagw.grd",
               "pond.grd", "state_0", "gw_head_1.grd", "gw_head_1_old.grd", "gw_head_2.grd", "gw_head_2_old.grd")


def value_at(path, cell):
    values = read_double_grid(path)
    return values[(cell[0] - 1) * NCOLS + cell[1] - 1]


def ascii_values(path):
    with open(path) as f:
        return [float(v) for line in f.read().split("\n")[6:] for v in line.split()]


def step_grids(out, prefix):
    """The grids of every step of an output, in time order."""
    paths = sorted(glob.glob(os.path.join(out, prefix + "_2021*")))
    assert len(paths) == STEPS, (prefix, len(paths))
    return [read_double_grid(path) for path in paths]


# The cold run: the cells sampled (row, column), the lake's among them, and the air temperature.
COLD_CELLS = ((4, 5), (3, 3), (3, 8))
COLD = -10.0
LAYERS = 6
XLL, YLL, CELL_SIZE, NROWS = 600000.0, 5200000.0, 100.0, 8
FROZEN_OUTPUT = """numfiles = 1;
{ header = frozen_soil; filename = frozen.txt;
  entity { ID = frozenSoilInGroundwater; Symbol = F; Xcoords = %s; Ycoords = %s; }
}
"""


def write_stations(directory, name, value):
    """Rewrites a station file of the fixture with one value at both stations in every hour."""
    path = os.path.join(directory, name)
    with open(path) as f:
        header = f.read().splitlines()[:5]
    rows = ["2021 6 %d %d %.4f %.4f" % (21 + h // 24, h % 24, value, value) for h in range(STEPS)]
    with open(path, "w") as f:
        f.write("\n".join(header + rows) + "\n")


def prepare_cold(directory):
    """The coupled run with heat transfer (implicit, method 11) at -10 degrees and without rain, the
    frozen thickness below the table written by the special output."""
    groundwater_coupled.prepare(directory, heat_transfer=True)
    control = os.path.join(directory, groundwater_coupled.CONTROL)
    write_stations(directory, "temperature_hourly.txt", COLD)
    write_stations(directory, "precipitation_hourly.txt", 0.0)
    replace_once(control, "[heat_transfer]\n1\n1                   # method",
                 "[heat_transfer]\n1\n11                  # method")
    # Layer 2 is pumped (1e-5 m/s from every cell): it falls below its top within the first hours and
    # draws the soil's water down through the leakage (1 m x 1e-6 1/s at most), so that the table falls.
    replace_once(control, "fixed_flux_2.asc gw_boundary_fix_q_2 fillcode = 0 readcode = 0 defaultValue = -9999",
                 "fixed_flux_2.asc gw_boundary_fix_q_2 fillcode = 0 readcode = 0 defaultValue = -1e-5")
    xs = ", ".join("%.1f" % (XLL + (c - 0.5) * CELL_SIZE) for _, c in COLD_CELLS)
    ys = " ".join("%.1f" % (YLL + (NROWS - r + 0.5) * CELL_SIZE) for r, _ in COLD_CELLS)
    replace_once(control, "[special_output]\n0\n60\n", "[special_output]\n1\n60\n" + FROZEN_OUTPUT % (xs, ys))


def height_of(profile, threshold):
    """The height at which a profile of (height, temperature) points, from the surface down and
    warmer downwards, reaches threshold: the surface when it is warmer throughout, the lowest point
    when it is colder throughout."""
    for (z1, t1), (z2, t2) in zip(profile, profile[1:]):
        if t1 <= threshold < t2:
            return z1 + (threshold - t1) * (z2 - z1) / (t2 - t1)
    return profile[-1][0] if profile[-1][1] <= threshold else profile[0][0]


def rows_from_second_day(path, header):
    """The header lines and the rows of the second day of a table or control-point file."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    rows = [line for line in lines[header:] if line.strip()]
    day = [line for line in rows if [f.strip() for f in line.split(b"\t")[:3]] == [b"2021", b"6", b"22"]]
    return lines[:header], day


class GroundwaterCoupled(unittest.TestCase):
    whole = None

    def run_fixture(self, name, threads=2, **options):
        d = scratch(name)
        groundwater_coupled.prepare(d, **options)
        run_on_threads(self, d, groundwater_coupled.CONTROL, threads)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        return d

    def whole_run(self):
        """The unbroken run with the balance and state outputs, shared by the checks of the serial build."""
        if WITH_MPI:
            self.skipTest("the serial build checks the files; the MPI build compares its files with them")
        if GroundwaterCoupled.whole is None:
            GroundwaterCoupled.whole = self.run_fixture("groundwater_coupled", balance_outputs=True,
                                                        state_outputs=True)
        return GroundwaterCoupled.whole

    def test_layer_one_drainage_is_the_soils_baseflow(self):
        d = self.whole_run()
        out = os.path.join(d, "output")
        heads = sorted(glob.glob(os.path.join(out, "gw_head_1_2021*")))
        starts = sorted(glob.glob(os.path.join(out, "gw_head_1_old_2021*")))
        self.assertEqual(len(heads), STEPS)
        self.assertEqual(len(starts), STEPS)
        with open(os.path.join(out, "gw_cp.txt")) as f:
            rows = [line.split("\t") for line in f.read().split("\n")[1:] if line]
        self.assertEqual(len(rows), STEPS)
        moved = 0
        for head_path, start_path, row in zip(heads, starts, rows):
            self.assertEqual(len(row), 4 + 12)
            h = value_at(head_path, CONTROL_CELL)
            h0 = value_at(start_path, CONTROL_CELL)
            self.assertEqual(row[4], "%g" % h)
            drainage = (h0 - h) * SIGMA_1 / STEP_SECONDS
            self.assertEqual(row[9], "%g" % drainage, head_path)
            self.assertEqual(row[9], row[15])
            if abs(drainage) > 1e-9:
                moved += 1
        self.assertGreater(moved, 0)
        reports = [t for _, t in diag_entries(os.path.join(d, serial_diag_name())) if t.startswith("GWlevel ")]
        # Progress every 24 hours; the data's hour stamp lies 60 minutes before the step's end, so
        # the steps of 23 h end on the progress hour: two days, two layers.
        self.assertEqual(len(reports), 4, reports)

    def test_basin_water_balance_closes(self):
        # From the end of the first step to the end of the run (the start state is not written).
        # The soil takes in a step the "baseflow" the groundwater model left at the end of the step
        # before; layer 2's storage changes by its own coefficient above its top (the soil's bottom) and
        # the top layer's below it: with the fixture's steep slopes layer 2 falls below its top in
        # the upper rows.
        d = self.whole_run()
        out = os.path.join(d, "output")
        soils = [int(v) for v in ascii_values(os.path.join(d, "soils.asc"))]
        elevation = ascii_values(os.path.join(d, "dem.asc"))
        fixed = ascii_values(os.path.join(d, "fixed_heads_2.asc"))
        cells = [i for i, s in enumerate(soils) if s != NODATA]
        free = [i for i in cells if fixed[i] == NODATA]
        layers = len(SOIL_LAYERS[1])
        theta = step_grids(out, "thet")
        pond = step_grids(out, "pond")
        baseflow = step_grids(out, "deltagw")
        head = step_grids(out, "gw_head_2")
        start = step_grids(out, "gw_head_2_old")
        balance = {l: step_grids(out, "gw_balance_%d" % l) for l in (1, 2)}
        evapotranspiration = step_grids(out, "etr")
        fluxes = {name: step_grids(out, name) for name in ("prec", "qd", "qi", "qdrain", "gwex", "gwin")}

        def soil_water(n, i):  # mm
            dz = SOIL_LAYERS[soils[i]]
            return sum(theta[n][i * (layers + 1) + k] * dz[k - 1] for k in range(1, layers + 1)) * 1000 + pond[n][i]

        first, last = 0, STEPS - 1
        change = sum(soil_water(last, i) - soil_water(first, i) for i in cells)
        change -= sum(baseflow[last][i] - baseflow[first][i] for i in cells) * STEP_SECONDS * 1000
        given = precipitation = 0
        storages = set()
        for n in range(first + 1, last + 1):
            for i in free:
                # Layer 2 stores with its own coefficient above its top and with layer 1's below it,
                # also within a step in which its head crosses the top.
                top = elevation[i] - sum(SOIL_LAYERS[soils[i]])
                h0, h = start[n][i], head[n][i]
                storages.update(S_2 if v >= top else SIGMA_1 for v in (h0, h))
                change += (S_2 * (max(h, top) - max(h0, top)) + SIGMA_1 * (min(h, top) - min(h0, top))) * 1000
                for l in (1, 2):
                    self.assertLess(abs(balance[l][n][i]), 1e-6, (l, n, i))
            for i in cells:
                precipitation += fluxes["prec"][n][i]
                given += fluxes["prec"][n][i] - evapotranspiration[n][i]
                given += fluxes["gwin"][n][i] - sum(fluxes[name][n][i] for name in ("qd", "qi", "qdrain", "gwex"))
                if fixed[i] != NODATA:
                    given += balance[2][n][i]
        self.assertEqual(storages, {S_2, SIGMA_1})
        self.assertGreater(precipitation, 1000)
        self.assertGreater(sum(fluxes["gwex"][n][i] for n in range(STEPS) for i in cells), 1)
        self.assertLess(abs(change - given), 1e-6 * precipitation, (change, given, precipitation))

    def test_run_split_at_the_state_equals_the_unbroken_run(self):
        whole = self.whole_run()
        first = self.run_fixture("groundwater_coupled_first_day", state_outputs=True, period=FIRST_DAY)
        d = scratch("groundwater_coupled_second_day")
        groundwater_coupled.prepare(d, read_grids=1, state_outputs=True, period=SECOND_DAY)
        for name in STATE_FILES:
            shutil.copy(os.path.join(first, "output", name), os.path.join(d, "output", name))
        replace_once(os.path.join(d, groundwater_coupled.CONTROL), "0                   # start state computed",
                     "1                   # start state read")
        run_on_threads(self, d, groundwater_coupled.CONTROL, 2)
        self.assertFalse([t for level, t in diag_entries(os.path.join(d, serial_diag_name())) if level <= 1])
        out_whole = os.path.join(whole, "output")
        out_second = os.path.join(d, "output")
        names = sorted(os.listdir(out_second))
        compared = 0
        for name in names:
            with self.subTest(file=name):
                a = os.path.join(out_whole, name)
                b = os.path.join(out_second, name)
                self.assertTrue(os.path.exists(a), name)
                if name.endswith(".txt"):
                    header = 3 if name.endswith("_stat.txt") else 1
                    head_a, rows_a = rows_from_second_day(a, header)
                    head_b, rows_b = rows_from_second_day(b, header)
                    self.assertEqual(head_b, head_a)
                    self.assertEqual(len(rows_a), 24)
                    self.assertEqual(rows_b, rows_a)
                else:
                    with open(a, "rb") as f, open(b, "rb") as g:
                        self.assertEqual(g.read(), f.read())
                compared += 1
        # Each step's heads, start heads, balances and "baseflow" of the second day were among them.
        for prefix in ("gw_head_1", "gw_head_2_old", "gw_balance_2", "deltagw"):
            self.assertIn("%s_%s.2300" % (prefix, SECOND_DAY_STAMP), names)
        self.assertIn("gw_cp.txt", names)
        self.assertGreater(compared, 24 * 15)

    def test_frozen_soil_below_the_table_reaches_the_groundwater_model(self):
        """Two days at -10 degrees with heat transfer (method 11), the table falling as the pumped aquifer
        drains: the frozen thickness below the table that the groundwater model reads
        ("frozenSoilInGroundwater", sampled by the special output after every step) lies in every
        step and cell between the thickness below the table colder than -1 degree and that colder than
        0 (the thaw thresholds of the soils lie between; the temperatures between the layers' middles,
        the surface at the air temperature and the lower boundary at its written grid, from the
        written stacks); it is well above 0 while the table is high and falls to 0 once the table is
        below the frost."""
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with them")
        d = scratch("groundwater_coupled_cold")
        prepare_cold(d)
        run_on_threads(self, d, groundwater_coupled.CONTROL, 2)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        with open(os.path.join(d, "frozen.txt")) as f:
            lines = f.read().splitlines()
        self.assertEqual(lines[0], "YY\tMM\tDD\tHH\t" + "\t".join("F/%d/%d" % (c, r) for r, c in COLD_CELLS))
        rows = [[float(v) for v in line.split("\t")[4:]] for line in lines[3:] if line.strip()]
        self.assertEqual(len(rows), STEPS)
        lower = read_double_grid(os.path.join(d, "T_Lower_Boundary_Condition_000"))
        out = os.path.join(d, "output")
        for step in range(STEPS):
            stamp = "202106%02d" % (21 + step // 24)
            temperatures = read_double_grid(os.path.join(out, "temp_%s.%03d" % (stamp, step % 24)))
            heights = read_double_grid(os.path.join(out, "hgeo_%s.%03d" % (stamp, step % 24)))
            distances = read_double_grid(os.path.join(out, "gwstand_%s.%02d00" % (stamp, step % 24)))
            for k, (r, c) in enumerate(COLD_CELLS):
                at = (r - 1) * NCOLS + c - 1
                t = temperatures[at * (LAYERS + 1):(at + 1) * (LAYERS + 1)]
                h = heights[at * (LAYERS + 1):(at + 1) * (LAYERS + 1)]
                middles = [(h[j - 1] + h[j]) / 2 for j in range(1, LAYERS + 1)]
                profile = [(h[0], COLD)] + list(zip(middles, t[1:])) + [(h[LAYERS], lower[at])]
                # Colder above: each threshold has one height.
                self.assertTrue(all(b[1] >= a[1] for a, b in zip(profile, profile[1:])), profile)
                table = h[0] + distances[at]
                least = max(0.0, table - height_of(profile, -1.0))
                most = max(0.0, table - height_of(profile, 0.0))
                self.assertTrue(least - 1e-9 <= rows[step][k] <= most + 1e-9,
                                (step, (r, c), least, rows[step][k], most))
        # The table starts near the surface, over deep frost: frozen soil below it everywhere; as it
        # falls below the frost only the lake cell keeps some.
        self.assertTrue(all(v > 0.5 for v in rows[0]), rows[0])
        self.assertGreater(rows[STEPS // 2][0], 0.2)
        self.assertEqual(rows[STEPS // 2][1:], [0.0, 0.0])
        self.assertEqual(rows[-1], [0.0, 0.0, 0.0])

    def test_thread_counts_write_the_same_files(self):
        assert_thread_counts_write_the_same_files(
            self, lambda threads: self.run_fixture("groundwater_coupled_threads%d" % threads, threads))

    def test_processes_write_the_serial_files(self):
        # The control cell's process writes the entries of its control-point files, which need not be
        # process 0: the entries are compared from INFO up. Every process writes its own state file.
        compare_with_serial(self, groundwater_coupled.prepare, [groundwater_coupled.CONTROL, "-diaglevel:INFO"],
                            "groundwater_coupled", ignore=PROCESS_LOGS + ("output/state_1", "output/state_2"))


class GroundwaterCtrlC(unittest.TestCase):
    def test_answer_3_writes_the_control_point_rows_held_and_the_run_goes_on(self):
        """Interrupted after the first day and answered 3, the run writes the control-point rows it holds
        (fewer than a block: only the flush writes them before the end) and the tables, goes on, and at
        its end writes the rest: two writes of the control-point file, the first with the first day's
        rows, and every hour once in the file."""
        if WITH_MPI:
            self.skipTest("the serial program takes the signal itself")
        if SANITIZED:
            self.skipTest("the optimised build checks the flush")
        d = scratch("groundwater_coupled_ctrl_c")
        groundwater_coupled.prepare(d)
        env = dict(os.environ, OMP_NUM_THREADS="2")
        process = subprocess.Popen([PROGRAM, groundwater_coupled.CONTROL], cwd=d, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, bufsize=1, env=env)
        asked = False
        for line in process.stdout:
            if line.startswith("time loop: day completed, 21.6.2021"):
                process.send_signal(signal.SIGINT)
                try:
                    process.stdin.write("3\n")
                    process.stdin.close()
                except BrokenPipeError:
                    pass
                asked = True
                break
        rest = process.stdout.read()
        process.stdout.close()
        self.assertEqual(process.wait(timeout=300), 0, rest[-2000:])
        self.assertTrue(asked)
        entries = [t for _, t in diag_entries(os.path.join(d, serial_diag_name()))]
        row_bytes = (6 * 2 + 5) * 8  # two layers
        writes = [(k, int(m.group(1)) // row_bytes) for k, t in enumerate(entries)
                  for m in [re.search(r"^write \S*gw_cp\.txt\((\d+) of 2097152 buffer-bytes\)", t)] if m]
        self.assertEqual(len(writes), 2, writes)
        (first, held), (last, left) = writes
        self.assertGreaterEqual(held, 24)
        self.assertLess(held, STEPS)
        self.assertEqual(held + left, STEPS)
        # The soil's tables were flushed with the rows.
        flushed = [t for t in entries[:first + 1] if re.search(r"_stat\.txt\(\d+ of \d+ buffer-bytes\)", t)]
        self.assertTrue(flushed, entries[max(0, first - 10):first + 1])
        with open(os.path.join(d, "output", "gw_cp.txt")) as f:
            rows = [line.split("\t")[:4] for line in f.read().split("\n")[1:] if line]
        self.assertEqual(len(rows), STEPS)
        self.assertEqual(rows, sorted(rows, key=lambda r: [int(v) for v in r]))
        self.assertEqual(len(set(tuple(r) for r in rows)), STEPS)


if __name__ == "__main__":
    unittest.main()
