"""The set-up of the surface routing on the run fixture of the unsaturated zone (unsat_run: 8 x 10 cells
of 100 m, subbasins 1, 2 and 5, hourly steps) with a river in column 3 ("river_depth" and "river_width"
above 0 there) and the section "[SurfaceRoutingModel]" switched on: the run makes the module's grids,
routes the surface water of the two days to the river cells (only subbasin 1 holds some, the others keep
theirs on the surface), writes its five statistics and its state section at the end; method 6 (the
water-level scheme) runs the same days and takes the water of the river cells to the river. The sub-step limits are made whole fractions of the model
sub-step with their INFO and WARNING entries; the construction codes 10 (methods 0 and 7), 17 (a value
missing), 33 (no "SurfStorSiltingUp") and 2 (glacier grids) come with their entries (the run derives
"CellSizeX" wherever "RelCellArea" exists: the unit test shows 33 without it). The MPI program on 1, 2 and 3 processes writes the serial program's entries and files."""

import os
import sys
import unittest

from kalvo_e2e import (FIXTURES, PROCESS_LOGS, WITH_MPI, compare_with_serial, diag_entries, prepare_fixture,
                       read_zone_table, replace_once, run, scratch, serial_diag_name)

sys.path.insert(0, FIXTURES)
import unsat_layout  # noqa: E402

FIXTURE = "unsat_run"
CONTROL = "unsat_run.ctl"
RIVER_COLUMN = 3

STATISTICS = (("qdsr_stat.txt", "Direct_Discharge_Surface_Routing"),
              ("qisr_stat.txt", "Interflow_Surface_Routing"),
              ("qbsr_stat.txt", "Baseflow_Surface_Routing"),
              ("qgsr_stat.txt", "Total_Runoff_Surface_Routing"),
              ("storsr_stat.txt", "Surface_Storage_in_SurfaceRouting_Module"))


# The storage content file of each process: process 0's holds the zones and storages that count.
STATE = os.path.join("output", "state_0")
STATES = tuple(os.path.join("output", "state_%d" % rank) for rank in (1, 2))


def section(method="1", minimum="60", maximum="600", rows=None):
    lines = [method + "       # method for flowpath-calculation",
             "output/qdsr_stat.txt 2001",
             "output/qisr_stat.txt 2001",
             "output/qbsr_stat.txt 2001",
             "output/qgsr_stat.txt 2001",
             "output/srvelocity.stack",
             "0",
             "output/srfluxes.stack",
             "0",
             "1e-6    # maximum iteration error for A_NL",
             "50",
             "1e-8    # maximum iteration error for velocity",
             "100",
             minimum + "      # minimum sub time step",
             maximum + "     # maximum sub time step",
             "0.001   # minimum crop depth",
             "1.0     # concentration factor",
             "0       # read storage grids",
             "output/storsr_stat.txt 2001"]
    if rows is not None:
        lines = lines[:rows]
    return "[SurfaceRoutingModel]\n1\n60\n" + "\n".join(lines) + "\n"


GRIDS = {
    "river_depth": "river_depth.asc river_depth fillcode = 0",
    "river_width": "river_width.asc river_width fillcode = 0",
    "river_links": "river_links.asc river_links fillcode = 0",
    "SurfStorSiltingUp": "surfstor.asc SurfStorSiltingUp fillcode = 0 readcode = 0 defaultValue = 0",
    "vegetation_coverage_degree1": "vcd1.asc vegetation_coverage_degree1 fillcode = 0 readcode = 0 defaultValue = 0.5",
}


def prepare(directory, text=None, drop=(), add=(), hours=None):
    """The fixture with the river grids and the surface routing's section text; the standard grids
    named in drop left out, the lines in add added; with hours the run ends after that many steps."""
    prepare_fixture(FIXTURE, directory)
    basin = unsat_layout.UnsatBasin(directory)
    basin.write_grid("river_depth.asc", lambda r, c: 0.5 if c == RIVER_COLUMN else 0)
    basin.write_grid("river_width.asc", lambda r, c: 4 if c == RIVER_COLUMN else 0)
    basin.write_grid("river_links.asc", lambda r, c: 0)
    lines = [line for name, line in GRIDS.items() if name not in drop] + list(add)
    path = os.path.join(directory, CONTROL)
    replace_once(path, "[standard_grids]\n18\n", "[standard_grids]\n%d\n%s\n" % (18 + len(lines), "\n".join(lines)))
    replace_once(path, "[SurfaceRoutingModel]\n0\n60\n", text if text is not None else section())
    if hours is not None:
        replace_once(path, "[model_time]\n0\n21\n6\n2021\n23\n22\n6\n2021\n",
                     "[model_time]\n0\n21\n6\n2021\n%d\n21\n6\n2021\n" % (hours - 1))


def entries_of(directory):
    return diag_entries(os.path.join(directory, serial_diag_name()))


class SurfaceRoutingSetup(unittest.TestCase):
    def run_serial(self, name, **kwargs):
        d = scratch("surfrout_" + name)
        prepare(d, **kwargs)
        result = run([CONTROL], d, timeout=120)
        return d, result

    def test_active_module_routes_the_surface_runoff_to_the_river(self):
        if WITH_MPI:
            self.skipTest("the MPI build compares its processes with the serial program")
        d, result = self.run_serial("active")
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        texts = [t for _, t in entries_of(d)]
        self.assertFalse([t for t in texts if "subtimestep changed" in t], texts)
        for file, title in STATISTICS:
            with open(os.path.join(d, "output", file)) as f:
                self.assertIn(title, f.read(), file)
        rows = {file: read_zone_table(os.path.join(d, "output", file)) for file, _ in STATISTICS}
        for file, values in rows.items():
            self.assertEqual(len(values), 48, file)
        direct = rows["qdsr_stat.txt"]
        # Subbasin 1 holds the river cells: its surface water arrives, the others' stays on the surface.
        self.assertGreater(max(v[0] for v in direct), 0.1)
        self.assertEqual({v[1] for v in direct} | {v[2] for v in direct}, {0.0})
        storage = rows["storsr_stat.txt"]
        self.assertGreater(max(v[1] for v in storage), 0)
        # Total runoff = direct runoff + interflow + baseflow in every step, to the tables' digits.
        for qd, qi, qb, qg in zip(direct, rows["qisr_stat.txt"], rows["qbsr_stat.txt"], rows["qgsr_stat.txt"]):
            for s in range(3):
                self.assertAlmostEqual(qg[s], qd[s] + qi[s] + qb[s], delta=2e-5)
        with open(os.path.join(d, STATE)) as f:
            state = f.read()
        section = state[state.index("[SurfaceRoutingModel]"):]
        self.assertTrue(section.startswith("[SurfaceRoutingModel]\n3 (number of subasins)\n0 (number of tracers)\n"),
                        section[:200])
        self.assertIn("(QDd[0][1])", section)

    def test_method_6_runs_the_water_level_scheme(self):
        if WITH_MPI:
            self.skipTest("the MPI build compares its processes with the serial program")
        d, result = self.run_serial("method6", text=section(method="6"))
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        direct = read_zone_table(os.path.join(d, "output", "qdsr_stat.txt"))
        self.assertEqual(len(direct), 48)
        self.assertGreater(max(v[0] for v in direct), 0)

    def test_sub_step_limits_become_whole_fractions_of_the_model_sub_step(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the entries")
        # One hour and two sub-steps: the model sub-step is 1800 s.
        cases = (("100", "60", []),
                 ("700", "60", [(3, "longest allowed subtimestep changed from 700 to 900. Must be integer fraction "
                                    "of time step in seconds.")]),
                 ("5000", "60", [(3, "longest allowed subtimestep changed from 5000 to 1800. Must be integer "
                                     "fraction of time step in seconds.")]),
                 ("600", "0", [(2, "shortest allowed subtimestep changed from 0 to 1800. Must be integer fraction "
                                   "of time step in seconds.")]))
        for maximum, minimum, expected in cases:
            with self.subTest(maximum=maximum, minimum=minimum):
                d, result = self.run_serial("limits", text=section(minimum=minimum, maximum=maximum), hours=2)
                self.assertEqual(result.returncode, 0, result.stdout[-3000:])
                found = [(level, t) for level, t in entries_of(d) if "subtimestep changed" in t]
                self.assertEqual(found, expected)

    def test_construction_codes_and_their_entries(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the codes")
        cases = (
            ("method0", dict(text=section(method="0")), 10, "invalid method (0) read for SurfaceRoutingModel"),
            ("method7", dict(text=section(method="7")), 10, "invalid method (7) read for SurfaceRoutingModel"),
            ("missing_value", dict(text=section(rows=12)), 17,
             "error in control file, maximum iteration steps for velocity in ; SurfaceRoutingModelnot found!"),
            ("no_storage", dict(drop=("SurfStorSiltingUp",)), 33, "SurfStorSiltingUp"),
            ("glacier", dict(add=("glac.asc GlacierCodes fillcode = 0 readcode = 0 defaultValue = 0",)), 2,
             "error: Surface routing module cannot be used when glacier model is active. Remove grids for glacier "
             "codes and glaciated cell fractions from the grid list"),
        )
        for name, kwargs, code, text in cases:
            with self.subTest(name):
                d, result = self.run_serial(name, **kwargs)
                self.assertEqual(result.returncode, code, result.stdout[-3000:])
                fatal = [t for level, t in entries_of(d) if level == 0]
                self.assertTrue([t for t in fatal if text in t], fatal)

    def compare(self, process_counts):
        # Each process writes the lines of its own cells into its own log.
        # Without the DEBUG entries, among them those of the processes that gather a text stack.
        compare_with_serial(self, prepare, [CONTROL, "-diaglevel:INFO"], "surfrout_setup",
                            process_counts=process_counts, ignore=PROCESS_LOGS + STATES,
                            expected=[os.path.join("output", f) for f, _ in STATISTICS] + [STATE])

    def test_processes_write_the_serial_entries_and_files(self):
        self.compare((1, 2, 3))


if __name__ == "__main__":
    unittest.main()
