"""The unsaturated zone through the time loop on its run fixture (unsat_run/unsat_run.ctl: the basin of
unsat_basin, 48 hourly steps of 2 sub-steps, flow times of 1 to 3 steps, a control point, every
statistic): the run ends with 0 and writes a row per step into every table, the total runoff is the sum
of its parts, the grids and stacks of every step, and the control point's rows (year, month, day, hour
and a value per layer) equal the written stacks at the control cell. Without "flow_times", with one
sub-step and storages that release at once, the tables of direct runoff, interflow, baseflow, total
runoff and groundwater level are the area means of the cells' grids of the step. 1 and 4 threads write
the same files, and 1, 2 and 3 processes of the MPI program those of the serial program."""

import os
import unittest

from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, assert_process_logs_match_serial,
                       assert_thread_counts_write_the_same_files, compare_with_serial, diag_entries, prepare_fixture,
                       read_ascii_values, read_dated_zone_table, run, run_on_threads, scratch, serial_diag_name)
from unsat_run import CONTROL, FIXTURE, LAYERS, edit, stamp

STEPS = 48
SUB_STEPS = 2
CONTROL_CELL = (3, 6)
NCOLS = 10
ZONES = (1, 2, 5)
TABLES = ("qdrain", "gwstand", "gwn", "sb1", "sb2", "root", "infex", "pond", "qd", "qi", "qb", "qg", "macro",
          "infilt", "substeps", "temper")
# Control-point files of a value per layer and the stacks they show.
LAYER_FILES = {"cp_theta.txt": "thet", "cp_hhyd.txt": "hh", "cp_qbottom.txt": "qunt"}


def prepare(directory):
    prepare_fixture(FIXTURE, directory)


def read_stack(path):
    """Values of a text stack: per cell in row order, levels 0..LAYERS."""
    with open(path) as f:
        lines = f.read().splitlines()
    return [float(v) for v in lines[12:]]


class UnsatzoneRun(unittest.TestCase):
    def run_fixture(self, name, threads=2, change=None):
        d = scratch(name)
        prepare(d)
        if change:
            change(d)
        run_on_threads(self, d, CONTROL, threads)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        return d

    def test_run_writes_tables_grids_stacks_and_control_point_rows(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the files; the MPI build compares its files with them")
        d = self.run_fixture("unsatzone_run")
        out = os.path.join(d, "output")
        dates = [[2021, 6, 21 + s // 24, s % 24] for s in range(STEPS)]
        tables = {}
        for name in TABLES:
            rows = read_dated_zone_table(os.path.join(out, name + "_stat.txt"))
            self.assertEqual([list(date) for date, _ in rows], dates, name)
            self.assertTrue(all(len(values) == len(ZONES) + 1 for _, values in rows), name)
            tables[name] = [values for _, values in rows]
        # Total runoff is the sum of its parts (six decimals each), and the downpour reaches the outlets.
        for step in range(STEPS):
            for i in range(len(ZONES) + 1):
                parts = tables["qd"][step][i] + tables["qi"][step][i] + tables["qb"][step][i]
                self.assertAlmostEqual(tables["qg"][step][i], parts, delta=2.5e-6)
        self.assertGreater(max(row[-1] for row in tables["qd"]), 0.1)
        # Flow times of 1, 2 and 3 steps: the direct runoff of the downpour (14 to 16 h) arrives later
        # and slower than it forms, and the storages hold some of it on the second day.
        with open(os.path.join(d, "modell_0.log")) as f:
            log = f.read()
        for zone in ZONES:
            self.assertIn("TG\t%4d\t(  3\tZonen):" % zone, log)
        self.assertGreater(tables["qd"][STEPS - 1][-1], 0)
        # The dynamic time step takes more than one internal step somewhere.
        self.assertGreater(max(row[-1] for row in tables["substeps"]), 1)

        # A grid per step of each grid output, a stack per step of each stack output.
        for base in ("qd", "deltagw", "gwstand", "pond", "sb05", "sb1", "qi"):
            for step in range(STEPS):
                day, hour = stamp(step)
                self.assertTrue(os.path.exists(os.path.join(out, "%s_%s.%02d00" % (base, day, hour))), (base, step))
        for base in LAYER_FILES.values():
            for step in range(STEPS):
                day, hour = stamp(step)
                self.assertTrue(os.path.exists(os.path.join(out, "%s_%s.%03d" % (base, day, hour))), (base, step))

        # The control point's files: their first line, then a row per sub-step with the date and the
        # layers 1..6, whose second row of a step is the written stack.
        r, c = CONTROL_CELL
        at = ((r - 1) * NCOLS + (c - 1)) * (LAYERS + 1)
        for name, base in LAYER_FILES.items():
            with open(os.path.join(out, name)) as f:
                lines = f.read().splitlines()
            # The first line ends with a tab after its last layer.
            self.assertEqual(len(lines[0].rstrip("\t").split("\t")), 4 + LAYERS, name)
            rows = lines[1:]
            # The rows waited in their buffer until the end of the run wrote them.
            self.assertEqual(len(rows), STEPS * SUB_STEPS, name)
            for step in range(STEPS):
                for sub in range(SUB_STEPS):
                    fields = rows[step * SUB_STEPS + sub].split("\t")
                    self.assertEqual(len(fields), 4 + LAYERS, name)
                    self.assertEqual([int(v) for v in fields[:4]], dates[step], name)
                day, hour = stamp(step)
                stack = read_stack(os.path.join(out, "%s_%s.%03d" % (base, day, hour)))
                for k in range(1, LAYERS + 1):
                    self.assertAlmostEqual(float(fields[3 + k]), stack[at + k],
                                           delta=1e-5 * max(1.0, abs(stack[at + k])), msg=(name, step, k))

    def test_first_step_fills_the_soil_temperatures_from_the_air_to_the_lower_boundary(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the profile")
        # Water of a vast heat capacity keeps the heat steps from changing the start profile measurably;
        # without excess ice the layers keep the heights of the start.
        def change(d):
            edit(d, "4187.0\n", "4.187e15\n")
            edit(d, "[ArcVegIntegration]\n1\noutput/excess.stk\n0\n", "")
        d = self.run_fixture("unsatzone_run_temperatures", change=change)
        zones = read_ascii_values(os.path.join(d, "zones.asc"))
        lower = read_ascii_values(os.path.join(d, "T_Lower_Boundary_Condition_000"))
        stack = read_stack(os.path.join(d, "output", "temp_20210621.000"))
        heights = read_stack(os.path.join(d, "output", "hgeo_20210621.000"))
        checked = 0
        for i, zone in enumerate(zones):
            levels = stack[i * (LAYERS + 1):(i + 1) * (LAYERS + 1)]
            if zone == -9999:
                self.assertEqual(levels[1:], [-9999] * LAYERS)
                continue
            z = heights[i * (LAYERS + 1):(i + 1) * (LAYERS + 1)]
            # Depth of each layer's centre relative to the profile's depth.
            f = [(z[0] - (z[k] + z[k + 1]) / 2) / (z[0] - z[LAYERS]) for k in range(LAYERS)]
            tb = lower[i]
            self.assertAlmostEqual(levels[0], tb, delta=1e-4)
            # One air temperature (near the stations' 10 and 12 degrees) gives every layer.
            air = (levels[1] - f[0] * tb) / (1 - f[0])
            self.assertTrue(9 <= air <= 13, air)
            for k in range(LAYERS):
                self.assertAlmostEqual(levels[k + 1], f[k] * tb + (1 - f[k]) * air, delta=2e-4, msg=(i, k))
            checked += 1
        self.assertEqual(checked, 76)

    def test_without_flow_times_the_tables_are_the_area_means_of_the_grids(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the tables")

        def change(d):
            edit(d, "[standard_grids]\n18\n", "[standard_grids]\n17\n")
            edit(d, "flow_times.asc flow_times fillcode = 0\n", "")
            edit(d, "[soil_surface_groundwater_substeps]\n2\n", "[soil_surface_groundwater_substeps]\n1\n")
            edit(d, "2 3 4               # kelsqd, hours", "0.001 0.001 0.001")
            edit(d, "10 20 30            # kelsqi", "0.001 0.001 0.001")

        d = self.run_fixture("unsatzone_run_no_flow_times", change=change)
        out = os.path.join(d, "output")
        zones = read_ascii_values(os.path.join(d, "zones.asc"))
        cells = {z: [i for i, v in enumerate(zones) if v == z] for z in ZONES}
        tables = {name: [values for _, values in read_dated_zone_table(os.path.join(out, name + "_stat.txt"))]
                  for name in ("qd", "qi", "qb", "qg", "gwstand")}
        for step in range(STEPS):
            day, hour = stamp(step)
            grids = {base: read_ascii_values(os.path.join(out, "%s_%s.%02d00" % (base, day, hour)))
                     for base in ("qd", "qi", "deltagw", "gwstand")}
            for i, zone in enumerate(ZONES):
                mean = {base: sum(grid[j] for j in cells[zone]) / len(cells[zone]) for base, grid in grids.items()}
                expected = {"qd": mean["qd"], "qi": mean["qi"], "qb": max(0.0, mean["deltagw"]),
                            "gwstand": mean["gwstand"]}
                expected["qg"] = expected["qd"] + expected["qi"] + expected["qb"]
                for name, value in expected.items():
                    self.assertAlmostEqual(tables[name][step][i], value, delta=2e-5 * max(1.0, abs(value)),
                                           msg=(name, step, zone))

    def test_one_and_four_threads_write_the_same_files(self):
        assert_thread_counts_write_the_same_files(self, lambda threads: self.run_fixture("unsatzone_run_%d" % threads, threads=threads))

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        # The process of the control cell writes its start line into its own log: the lines of all logs
        # are compared apart. Without the DEBUG entries, among them those of the processes that gather
        # a text stack for its write.
        # Its end line names that process. Every process writes its own state file; that of process 0
        # is the serial program's.
        states = ("output/state_1", "output/state_2")
        compare_with_serial(self, prepare, [CONTROL, "-diaglevel:INFO"], "unsatzone_run",
                            expected=tuple("output/%s_stat.txt" % name for name in TABLES),
                            ignore=PROCESS_LOGS + states)
        assert_process_logs_match_serial(self, "unsatzone_run")


if __name__ == "__main__":
    unittest.main()
