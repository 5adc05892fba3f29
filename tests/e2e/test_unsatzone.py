"""The unsaturated zone on its fixture basin (unsat_basin/unsat.ctl: 8 x 10 cells without the corners,
subbasins 1, 2 and 5, two six-layer soils, a lake, hourly temperature and precipitation, every option
that the other modules allow so far): construction writes the statistics headers and the first lines
of the control point's files byte for byte, the same on 1 and 4 threads and on 1, 2 and 3 processes
of the MPI program as of the serial program; the computed start state logs its soil water (the sums
of the equilibrium water contents after the lake set-up and the excess ice, re-computed here) and its
flow-time distribution, and writes its lower boundary temperature; the run then steps through its
twelve hours (also with a negative flow control, which switches the module on as well); a wrong method
and a code line that stops early end the run with 91 and 10 after their FATAL entry."""

import os
import unittest

from kalvo_e2e import (PROCESS_LOGS, WITH_MPI, assert_process_logs_match_serial,
                       assert_thread_counts_write_the_same_files, compare_with_serial, diag_entries, prepare_fixture,
                       read_ascii_grid, replace_once, run, run_on_threads, scratch, serial_diag_name)

FIXTURE = "unsat_basin"
CONTROL = "unsat.ctl"
# Cells of the subbasins 1, 2 and 5 (the four corners are outside).
CELLS = {1: 30, 2: 23, 5: 23}
STATISTICS = {
    "gwstand_stat.txt": "groundwater level [m below surface] (GWSTAND)",
    "sb2_stat.txt": "abs. soil moisture 0..profile depth per zone ",
    "qd_stat.txt": "direct discharge [mm per Zone] (QD)",
    "qb_stat.txt": "base flow [mm per Zone]",
    "temper_stat.txt": "soil thaw depth [m] ",
    "pond_stat.txt": "ponding water storage content [mm per zone]  ",
}
LAYERS = "".join("[%d]\t" % k for k in range(1, 7))
FIRST_LINES = {
    "cp_hhyd.txt": "YY\tMM\tDD\tHH\thhyd[3][6]" + LAYERS + "\n",
    "cp_theta.txt": "YY\tMM\tDD\tHH\ttheta[3][6]" + LAYERS + "\n",
    "cp_qbottom.txt": "YY\tMM\tDD\tHH\tq_bottom[3][6]" + LAYERS + "\n",
    "cp_etr.txt": "YY\tMM\tDD\tHH\tetr[3][6](etr[0] is evaporation from first layer)[0]\t" + LAYERS + "\n",
    "cp_interflow.txt": "YY\tMM\tDD\tHH\tinterflow_per_layer[3][6]" + LAYERS + "\n",
    "cp_temper.txt": "YY\tMM\tDD\tHH\ttemper[3][6]" + LAYERS + "\n",
    "cp_other.txt": "YY\tMM\tDD\tHH\totherdata[3][6]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\t"
                    "QDRAIN\tACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\t"
                    "Z0_1\n",
}


# The computed start (ini_gw_level 3: the table at the top of layer 3) by van Genuchten at the layer
# middles (tests/fixtures/soil_column/reference.py): per soil the thicknesses and the water contents.
LOAM = ([0.2] * 6, [0.3464362929380742, 0.4073889379118229, 0.43, 0.43, 0.43, 0.43], [0.43] * 6)
SAND_OVER_LOAM = ([0.1] * 3 + [0.3] * 3, [0.13691492346861708, 0.33766591568225407, 0.41, 0.43, 0.43, 0.43],
                  [0.41] * 3 + [0.43] * 3)
CONTROL_CELL = (3, 6)


def start_soil_water(directory):
    """Soil water (m) of every valid cell at the start: lake cells saturated down to the layer above the
    lowest, the others with excess ice between the ice-wedge depths 0.3 and 1.0 m."""
    zones = read_ascii_grid(os.path.join(directory, "zones.asc"))
    soils = read_ascii_grid(os.path.join(directory, "soils.asc"))
    lakes = read_ascii_grid(os.path.join(directory, "lakes.asc"))
    water = {}
    for r, row in enumerate(zones, 1):
        for c, zone in enumerate(row, 1):
            if zone == -9999:
                continue
            thickness, theta, saturated = LOAM if soils[r - 1][c - 1] == 1 else SAND_OVER_LOAM
            theta = list(theta)
            if lakes[r - 1][c - 1] != -9999:
                theta[:5] = saturated[:5]
            else:
                depth = 0.0
                for k, t in enumerate(thickness):
                    depth += t
                    if depth > 0.3 and depth < 1.0:
                        depth += t
                        theta[k] = (t * 0.918 + t * saturated[k]) / (2 * t)
            water[(r, c)] = sum(t * w for t, w in zip(thickness, theta))
    return water


def prepare(directory):
    prepare_fixture(FIXTURE, directory)


def edit(directory, old, new):
    replace_once(os.path.join(directory, CONTROL), old, new)


class Unsatzone(unittest.TestCase):
    def run_fixture(self, threads=2):
        d = scratch("unsatzone_%d" % threads)
        prepare(d)
        run_on_threads(self, d, CONTROL, threads)
        entries = diag_entries(os.path.join(d, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level == 0], entries[-3:])
        return d

    def test_construction_writes_the_statistics_headers_and_control_point_lines(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the files; the MPI build compares its files with them")
        d = self.run_fixture()
        out = os.path.join(d, "output")
        total = sum(CELLS.values())
        areas = "\t".join("%.7f" % (CELLS[z] / total) for z in (1, 2, 5))
        for name, title in STATISTICS.items():
            with open(os.path.join(out, name)) as f:
                text = f.read()
            header = ('YY\tMM\tDD\tHH\t"1"\t"2"\t"5"\ttot_average\n' + title
                      + "_submodel:unsatzon_model\n--\t--\t--\t--\t" + areas + "\t1.0000\n")
            self.assertEqual(text[:len(header)], header, name)
            # A row per hourly step.
            self.assertEqual(len(text.splitlines()), 3 + 12, name)
        for name, line in FIRST_LINES.items():
            with open(os.path.join(out, name)) as f:
                self.assertEqual(f.readline(), line, name)
        # Statistics of output code 0 and the sub-step statistic write nothing.
        for name in ("gwn_stat.txt", "qdrain_stat.txt", "substeps_stat.txt"):
            self.assertFalse(os.path.exists(os.path.join(out, name)), name)
        water = start_soil_water(d)
        mean = sum(water.values()) / len(water)
        expected = ("soil water content (for control point r=3 c=6) at model-start: %f mm\n"
                    % (water[CONTROL_CELL] * 1000)
                    + "mean soil water content for all cells at model-start: %f m^3/m^2\n" % mean
                    + "mean soil water content for unglacierized or only partly unglacierized cells at "
                    "model-start: %f m^3/m^2\n" % mean
                    + "mean soil water content for partly or completely glacierized cells at model-start: "
                    "0.000000 m^3/m^2\n"
                    # Flow times of 3600 s at hourly steps: one zone per subbasin.
                    + "flow time distribution:\n"
                    + "".join("TG\t%4d\t(  1\tZonen):\t1.000\n" % z for z in (1, 2, 5)))
        # The start lines open the log; the steps and the end of the run may add their own.
        with open(os.path.join(d, "modell_0.log")) as f:
            self.assertEqual(f.read()[:len(expected)], expected)
        # The lower boundary temperature 12 - 0.007 z (the elevation before the lake set-up lowers it).
        dem = read_ascii_grid(os.path.join(d, "dem.asc"))
        lower = read_ascii_grid(os.path.join(d, "T_Lower_Boundary_Condition_000"))
        for r, row in enumerate(dem):
            for c, z in enumerate(row):
                expected = -9999 if z == -9999 else 12.0 - 0.007 * z
                self.assertAlmostEqual(lower[r][c], expected, places=5, msg=(r + 1, c + 1))
        texts = [t for level, t in diag_entries(os.path.join(d, serial_diag_name()))]
        self.assertTrue([t for t in texts if t.startswith("file unsatzon, compiled at")])
        self.assertFalse([t for t in texts if "no flow travel time grid" in t or "no LAKE-grid" in t])

    def test_one_and_four_threads_write_the_same_files(self):
        assert_thread_counts_write_the_same_files(self, self.run_fixture)

    def test_refused_sections_end_the_run_with_their_code(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the refused sections")
        cases = (("3                   # dynamic time step", "1", 91, "invalid method (1)"),
                 ("1 2 5               # subbasin codes", "1 2", 10, "holds the code 5 (first in row "))
        for old, new, code, message in cases:
            with self.subTest(code=code):
                d = scratch("unsatzone_refused_%d" % code)
                prepare(d)
                edit(d, old, new)
                result = run([CONTROL], d)
                self.assertEqual(result.returncode, code, result.stdout[-3000:])
                entries = diag_entries(os.path.join(d, serial_diag_name()))
                fatal = [i for i, (level, t) in enumerate(entries) if level == 0 and message in t]
                self.assertTrue(fatal, entries[-5:])
                self.assertFalse(os.path.exists(os.path.join(d, "output", "qd_stat.txt")))

    def test_negative_flow_control_switches_the_module_on(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the switch")
        d = scratch("unsatzone_negative")
        prepare(d)
        edit(d, "[unsatzon_model]\n1 ", "[unsatzon_model]\n-1 ")
        result = run([CONTROL], d)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        with open(os.path.join(d, "output", "qd_stat.txt")) as f:
            self.assertEqual(len(f.read().splitlines()), 3 + 12)

    def test_one_to_three_processes_write_the_files_of_the_serial_program(self):
        # The process of the control cell writes its lines into its own log (the end line names that
        # process): the lines of all logs are compared apart. Every process writes its own state file.
        # Without the DEBUG entries, among them those of the control cell's process when it writes
        # its rows at the end.
        states = tuple("output/state_%d" % rank for rank in (1, 2))
        compare_with_serial(self, prepare, [CONTROL, "-diaglevel:INFO"], "unsatzone",
                            expected=tuple("output/" + n for n in list(STATISTICS) + list(FIRST_LINES))
                            + ("T_Lower_Boundary_Condition_000",), ignore=PROCESS_LOGS + states)
        serial_lines = assert_process_logs_match_serial(self, "unsatzone")
        self.assertEqual(len(serial_lines), 12)  # soil water at start 4 and at end 4, flow times 4


if __name__ == "__main__":
    unittest.main()
