"""A conservative tracer through the soil and the overland flow of the surface routing, on the surface
routing's fixture (test_surface_routing_setup.py: unsat_run's 8 x 10 cells with a river in column 3, flow
path method 1) for its first day: "uni", evaporating, at 0.7 in the rain, the soil and the groundwater.
The run ends with 0 without an error entry; every subbasin whose total runoff holds water delivers it at
0.7 (to 1e-9) in the tracer's table of the surface routing, so the tracer mass routed is 0.7 times the
water routed; the state section carries the tracer's zones and storages. 1, 2 and 3 processes of the MPI
program write the serial program's files. The same with the water-level scheme (method 6, the land cells
without river values, so that their levels move and water crosses the borders of the subbasins), on 1 and
3 processes, and on 1 and 4 threads."""

import os
import unittest

import test_surface_routing_setup as setup

import unsat_layout
from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, assert_same_files, compare_with_serial, diag_entries, read_zone_table,
                       replace_once, run, run_on_threads, scratch, serial_diag_name)

HOURS = 24
CONCENTRATION = 0.7

TRACERS = """[substance_transport]
1
uni non_radioactive evaporating min_conc = 0 max_conc = 0 mg/l soilini = 0.7 gwini = 0.7 statcode = 2001 gridcode = 0 path = output/ statext = sta gridext = asc
"""
INPUT = "tracer_in_1.asc concflux_tracer_1_input fillcode = 0 readcode = 0 defaultValue = 0.7"

TABLE = os.path.join("output", "uniSurfa.sta")


def prepare(directory):
    setup.prepare(directory, add=(INPUT,), hours=HOURS)
    replace_once(os.path.join(directory, setup.CONTROL), "[substance_transport]\n0\n", TRACERS)


def prepare_levels(directory):
    """The same with method 6; the land cells carry no river values (the scheme holds the levels of cells
    with river values)."""
    setup.prepare(directory, text=setup.section(method="6"), add=(INPUT,), hours=HOURS)
    replace_once(os.path.join(directory, setup.CONTROL), "[substance_transport]\n0\n", TRACERS)
    basin = unsat_layout.UnsatBasin(directory)
    basin.write_grid("river_depth.asc", lambda r, c: 0.5 if c == setup.RIVER_COLUMN else -9999)
    basin.write_grid("river_width.asc", lambda r, c: 4 if c == setup.RIVER_COLUMN else -9999)


class SurfaceRoutingTracers(unittest.TestCase):
    NAME = "surfrout_tracers"
    PREPARE = staticmethod(prepare)
    PROCESSES = (1, 2, 3)

    @classmethod
    def setUpClass(cls):
        if WITH_MPI:
            return
        cls.dir = scratch(cls.NAME)
        cls.PREPARE(cls.dir)
        cls.result = run([setup.CONTROL], cls.dir, timeout=120)

    def test_routed_runoff_leaves_at_the_tracer_concentration(self):
        if WITH_MPI:
            self.skipTest("the MPI build compares its processes with the serial program")
        self.assertEqual(self.result.returncode, 0, self.result.stdout[-3000:])
        entries = diag_entries(os.path.join(self.dir, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        total = read_zone_table(os.path.join(self.dir, "output", "qgsr_stat.txt"))
        direct = read_zone_table(os.path.join(self.dir, "output", "qdsr_stat.txt"))
        tracer = read_zone_table(os.path.join(self.dir, TABLE))
        self.assertEqual(len(total), HOURS)
        self.assertEqual(len(tracer), HOURS)
        water = routed = 0.0
        for step, (q, qd, c) in enumerate(zip(total, direct, tracer)):
            for s in range(3):
                if q[s] > 0:
                    self.assertAlmostEqual(c[s], CONCENTRATION, delta=1e-9, msg=(step, s, c))
                    water += q[s]
                    routed += q[s] * c[s]
                else:
                    self.assertEqual(c[s], 0, (step, s))
        # The overland flow brought water to the river cells, and the run routed some.
        self.assertGreater(max(v[0] for v in direct), 0.1)
        self.assertGreater(water, 0)
        self.assertAlmostEqual(routed, CONCENTRATION * water, delta=1e-9 * water)
        with open(os.path.join(self.dir, setup.STATE)) as f:
            state = f.read()
        section = state[state.index("[SurfaceRoutingModel]"):]
        self.assertTrue(section.startswith("[SurfaceRoutingModel]\n3 (number of subasins)\n1 (number of tracers)\n"),
                        section[:200])
        self.assertIn("1 (0=runoff, 1...9 = tracers)\n", section)
        self.assertIn("(QDd[1][1])", section)

    def test_processes_write_the_serial_files(self):
        compare_with_serial(self, self.PREPARE, [setup.CONTROL, "-diaglevel:INFO"], self.NAME,
                            process_counts=self.PROCESSES, ignore=PROCESS_LOGS + setup.STATES,
                            expected=[TABLE, setup.STATE])


class SurfaceRoutingTracersWaterLevels(SurfaceRoutingTracers):
    NAME = "surfrout_tracers_levels"
    PREPARE = staticmethod(prepare_levels)
    PROCESSES = (1, 3)

    def test_threads_write_the_same_files(self):
        if WITH_MPI:
            self.skipTest("the serial build compares its threads")
        runs = []
        for threads in (1, 4):
            d = scratch("%s_threads_%d" % (self.NAME, threads))
            prepare_levels(d)
            runs.append(run_on_threads(self, d, setup.CONTROL, threads).dir)
        assert_same_files(self, *runs)


if __name__ == "__main__":
    unittest.main()
