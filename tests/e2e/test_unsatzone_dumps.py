"""Dumps of soil columns on the unsaturated zone's run fixture (unsat_run, heat transfer on, 6 soil
layers, one land-use layer), cut to its first three hours, with a baseflow parameter ("QB-Red.Faktor")
of subbasin 5 that drives the cells' baseflow far beyond its bound of 10: "-dumpmode:2
-repairAfterDump" writes two dump files with their readable companions, reports the repair twice (the
second time announcing silence) and then no more, and the run goes on to its end; the files and
outputs are the same on 1 and 4 threads. A reader of the binary file written from its table (Python
struct) finds the layout's size, the cell's soil and land use, the date and steps, a column whose
values hang together, and the snapshot's water contents and temperatures that the companion file
shows. "-closeAfterDump" ends the run with 199 and the exact FATAL entry after one dump file, with a
complete diagnostics file. The MPI program on 2 processes repairs the same cells: its outputs are
those of the serial program."""

import glob
import os
import re
import struct
import unittest

from kalvo_e2e import (WITH_MPI, SERIAL_PROGRAM, assert_same_files, diag_entries, mpi_diag_name,
                       prepare_fixture, process_count, read_ascii_grid, replace_once, run,
                       skip_unless_comparing_thread_counts, scratch, serial_diag_name)

FIXTURE = "unsat_run"
CONTROL = "unsat_run.ctl"
LAYERS = 6
LANDUSE_LAYERS = 1
NAME = re.compile(r"^MPI_0_(heat\(-?\d+\)_)?(theta\(-?\d+\)_)?dgw_dump_row_(\d+)_col_(\d+)_substep_(\d+)_"
                  r"20210621(\d\d)\.dmp$")
# The entries as the diagnostics file holds them: a line end becomes ";", a run of dashes two.
REPAIR = ("; -- command line option -repairAfterDump active! --;"
          "setting the misbehaving parameter back to what is expected of it :-)")
LAST_REPAIR = REPAIR + "; continuing from now on without that message..."
CLOSE = ";; -- command line option -closeAfterDump active! --;; a dumpfile has been written and Kalvo aborts now.;--;;"


def prepare(directory):
    prepare_fixture(FIXTURE, directory)
    control = os.path.join(directory, CONTROL)
    # The first three hours of the fixture's two days.
    replace_once(control, "23\n22\n6\n2021\n", "2\n21\n6\n2021\n")
    replace_once(control, "1 1 1               # baseflow reduction", "1 1 -1e9            # baseflow reduction")


def dump_files(directory):
    return sorted(os.path.basename(p) for p in glob.glob(os.path.join(directory, "*.dmp")))


class Reader:
    """Reads the binary dump file by its table: rows 1 to 20 for n soil layers, no snow layers, L
    land-use layers and heat transfer on."""

    def __init__(self, data, n, L):
        self.data = data
        self.at = 0
        w = n + 1
        self.rooted = self.take("i")
        self.mean_suction, self.top_flux, self.baseflow = self.take("ddd")
        self.transpiration = self.take("%dd" % (L + 1))
        names = ("i", "x", "psi_old", "theta_old", "theta_new", "H", "h", "q", "l", "theta_sat", "dz",
                 "theta_it", "theta_res", "theta")
        self.water = {name: self.take("%dd" % w) for name in names}
        self.heat = {name: self.take("%dd" % w) for name in ("u", "T", "lambda", "du", "C", "qh", "T_new")}
        self.heat_step = self.take("d")
        self.soil_index = self.take("i")
        self.landuse = self.take("%dd" % L)
        self.date = self.take("4i")
        self.internal_steps, self.dt = self.take("dd")
        self.upper_index = self.take("i")
        self.heat_steps = self.take("d")
        self.heat_steps_per_internal = self.take("i")
        self.Ta, self.Tu = self.take("dd")

    def take(self, form):
        values = struct.unpack_from("<" + form, self.data, self.at)
        self.at += struct.calcsize("<" + form)
        return values[0] if len(values) == 1 else list(values)


def companion_lines(path):
    """The lines of the readable companion and, per label (leading blanks and the blank after it
    included), its values: every value is followed by a tab."""
    with open(path) as f:
        lines = f.read().split("\n")
    assert lines[-1] == "", "the last line ends with a line end"
    found = {}
    for line in lines[1:-1]:
        assert line.endswith("\t"), line
        start = len(line) - len(line.lstrip(" "))
        end = line.index(" ", start) + 1
        found[line[:end]] = [float(v) for v in line[end:].split("\t")[:-1]]
    return lines[:-1], found


class UnsatzoneDumps(unittest.TestCase):
    repair_run = None

    def run_dumps(self, name, options, threads=2, code=0):
        d = scratch(name)
        prepare(d)
        result = run([CONTROL] + options, d, extra_env={"OMP_NUM_THREADS": str(threads)})
        self.assertEqual(result.returncode, code, result.stdout[-3000:])
        return d, diag_entries(os.path.join(d, serial_diag_name()))

    def test_repair_writes_two_dump_files_reports_twice_and_goes_on(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the files; the MPI build compares its outputs with them")
        d, entries = self.repair_on_one_thread()
        self.assertIn("reached end of simulation sucessfully", [t for _, t in entries])
        self.assertEqual([(level, t) for level, t in entries if "-repairAfterDump" in t],
                         [(4, REPAIR), (4, LAST_REPAIR)])
        names = dump_files(d)
        self.assertEqual(len(names), 2, names)
        self.assertEqual(sorted(os.path.basename(p) for p in glob.glob(os.path.join(d, "*.dmp_asc"))),
                         [name + "_asc" for name in names])
        soils = read_ascii_grid(os.path.join(d, "soils.asc"))
        landuse = read_ascii_grid(os.path.join(d, "landuse.asc"))
        zones = read_ascii_grid(os.path.join(d, "zones.asc"))
        for name in names:
            with self.subTest(name):
                match = NAME.match(name)
                self.assertTrue(match, name)
                row, col, step, hour = (int(match.group(i)) for i in (3, 4, 5, 6))
                self.assertEqual(zones[row - 1][col - 1], 5)
                with open(os.path.join(d, name), "rb") as f:
                    data = f.read()
                self.assertEqual(len(data), 1304)
                dump = Reader(data, LAYERS, LANDUSE_LAYERS)
                self.assertEqual(dump.at, len(data))
                self.assertEqual(dump.soil_index, soils[row - 1][col - 1])
                # The land-use grid holds the position in the land-use table: code 3 is its only entry.
                self.assertEqual(landuse[row - 1][col - 1], 3)
                self.assertEqual(dump.landuse, 1)
                self.assertEqual(dump.date, [hour, 21, 6, 2021])
                self.assertGreaterEqual(dump.internal_steps, step)
                self.assertAlmostEqual(dump.internal_steps * dump.dt, 1800, delta=1e-9)
                self.assertEqual(dump.heat_steps, dump.heat_steps_per_internal * dump.internal_steps)
                self.assertAlmostEqual(dump.heat_step * dump.heat_steps, 1800, delta=1e-6)
                self.assertEqual(dump.upper_index, 0)  # no snow layers: the soil is the top
                self.assertEqual(dump.Ta, dump.Tu)
                # The column: heights fall by the thicknesses, water contents between residual and
                # saturated, the snapshot's baseflow within bounds after a repair or at the start.
                water = dump.water
                for k in range(1, LAYERS + 1):
                    self.assertAlmostEqual(water["h"][k - 1] - water["h"][k], water["dz"][k], delta=1e-9)
                    self.assertLessEqual(water["theta"][k], water["theta_sat"][k] + 0.001)
                    self.assertGreaterEqual(water["theta"][k], water["theta_res"][k] - 1e-9)
                self.assertLessEqual(abs(dump.baseflow), 10)
                if step == 1:
                    self.assertEqual((dump.rooted, dump.mean_suction, dump.top_flux), (0, 0, 0))
                else:
                    # Roots of 0.5 m: the layers that begin above that depth.
                    depths = [sum(water["dz"][1:k]) for k in range(1, LAYERS + 1)]
                    self.assertEqual(dump.rooted, sum(1 for z in depths if z < 0.5 - 1e-9))
                # The companion shows the snapshot's values of the binary file and the current Tu.
                lines, shown = companion_lines(os.path.join(d, name + "_asc"))
                self.assertEqual(lines[0], "this file contains some values in human readabel format for layered "
                                           "snow model and heat transfer model")
                self.assertEqual(list(shown),
                                 [p + q + " " for q in ("theta_sl", "SE_sl", "temper_sl", "lambda_sl", "dEOverdT_sl",
                                                        "heatcap_sl") for p in ("     ", "dump.")]
                                 + ["    Tsurf ", "dump.Tsurf "])
                for label, values in (("dump.theta_sl ", water["theta"]), ("dump.temper_sl ", dump.heat["T"]),
                                      ("dump.SE_sl ", dump.heat["u"]), ("dump.heatcap_sl ", dump.heat["C"])):
                    self.assertEqual(shown[label], [float("%g" % v) for v in values[1:]], label)
                self.assertEqual(shown["    Tsurf "], [float("%g" % dump.Tu)])

    def repair_on_one_thread(self):
        """The run with "-dumpmode:2 -repairAfterDump" on one thread, made once for the tests that read it."""
        if UnsatzoneDumps.repair_run is None:
            UnsatzoneDumps.repair_run = self.run_dumps("unsatzone_dumps_1", ["-dumpmode:2", "-repairAfterDump"],
                                                       threads=1)
        return UnsatzoneDumps.repair_run

    def test_repairs_and_files_are_the_same_on_one_and_four_threads(self):
        skip_unless_comparing_thread_counts(self)
        one, _ = self.repair_on_one_thread()
        four, _ = self.run_dumps("unsatzone_dumps_4", ["-dumpmode:2", "-repairAfterDump"], threads=4)
        self.assertEqual(len(dump_files(one)), 2)
        assert_same_files(self, one, four)

    def test_close_after_dump_ends_with_199_after_one_file(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the end")
        d, entries = self.run_dumps("unsatzone_dumps_close", ["-dumpmode", "-closeAfterDump"], code=199)
        self.assertIn((0, CLOSE), entries)
        self.assertEqual(len(dump_files(d)), 1)
        self.assertNotIn("reached end of simulation sucessfully", [t for _, t in entries])

    def test_two_processes_repair_the_cells_of_the_serial_program(self):
        if not WITH_MPI:
            self.skipTest("the MPI build compares its program with the serial one")
        options = [CONTROL, "-dumpmode:2", "-repairAfterDump"]
        serial = scratch("unsatzone_dumps_serial")
        prepare(serial)
        self.assertEqual(run(options, serial, program=SERIAL_PROGRAM).returncode, 0)
        mpi = scratch("unsatzone_dumps_np2")
        prepare(mpi)
        result = run(options, mpi, processes=process_count(2))
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        diag_entries(os.path.join(mpi, mpi_diag_name()))
        # The dump files carry their process in the name and the limit counts per process: the
        # outputs are compared, without the state file that process 1 writes of its own cells.
        outputs = sorted(os.listdir(os.path.join(serial, "output")))
        self.assertIn("qb_stat.txt", outputs)
        self.assertEqual(sorted(set(os.listdir(os.path.join(mpi, "output"))) - {"state_1"}), outputs)
        for name in outputs:
            with open(os.path.join(serial, "output", name), "rb") as a, \
                    open(os.path.join(mpi, "output", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)
        self.assertTrue(dump_files(mpi))


if __name__ == "__main__":
    unittest.main()
