"""The example basin run hourly through the first three weeks of its year (a copy of its control file
with the end date moved): its grids and zone tables, the same on 1, 2, 3 and 4 processes as in the
serial program, and so are those of the whole year (on the process counts of
KALVO_E2E_YEAR_PROCESSES); the interrupt menu on standard input and a real Ctrl-C; spin-up
repetitions and the pre-spin-up. The balance and the split run of the whole year are checked by
test_example_water_balance.py."""

import os
import re
import shutil
import signal
import subprocess
import unittest

from kalvo_e2e import (FIXTURES, PROGRAM, SERIAL_PROGRAM, WITH_MPI, compare_with_serial, diag_entries,
                       mpi_diag_name, run, scratch, serial_diag_name)

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "basic")
DAYS = 21
# The end of the example's model time as its control file gives it.
END_OF_YEAR = "23      # end hour\n30      # end day\n9       # end month\n2020    # end year\n"


# The storage content file: every process writes the states of its own cells into its own file; that
# of process 0 holds the states of the routing and of the runoff concentration and equals the serial
# program's, the others have no counterpart there.
STATE_FILES = tuple("output/soil_state_%d" % rank for rank in range(1, 4))
# The process counts that run the whole year (KALVO_E2E_YEAR_PROCESSES, such as "1 2 3 4"): on two
# cores one year on 3 or 4 processes takes minutes, so the default is the one process; the first
# three weeks run on 1 to 4.
YEAR_PROCESSES = tuple(int(n) for n in os.environ.get("KALVO_E2E_YEAR_PROCESSES", "1").split())


def short_period(days):
    """The model time cut to the first days of the example (1 October 2019 on)."""
    def edit(text):
        assert END_OF_YEAR in text
        return text.replace(END_OF_YEAR, "23      # end hour\n%d       # end day\n10      # end month\n"
                            "2019    # end year\n" % days)
    return edit


def prepare(directory, edit=None, days=DAYS):
    """The example basin in directory, its model time cut to days days (None: the whole year);
    edit(text) changes its control file further."""
    for entry in os.listdir(EXAMPLE):
        source = os.path.join(EXAMPLE, entry)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(directory, entry))
        elif entry != "make_basin.py":
            shutil.copy(source, directory)
    # Every process takes the same share of the cells, without timing itself first.
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")
    path = os.path.join(directory, "basin.ctl")
    with open(path) as f:
        text = f.read()
    if days is not None:
        text = short_period(days)(text)
    if edit is not None:
        text = edit(text)
    with open(path, "w") as f:
        f.write(text)


# The example as it was before its year (tests/fixtures/example_april): 30 x 24 cells, three weeks of
# April 2020 with temperature and precipitation, the snow model alone. The tests of the framework that
# name its cells, dates and outputs (bad input, signals, coupling, special output) run on it.
APRIL = os.path.join(FIXTURES, "example_april")


def short_april(days):
    """The model time of the April example cut to its first days."""
    def edit(text):
        return text.replace("23      # end hour\n21      # end day", "23      # end hour\n%d       # end day" % days)
    return edit


def prepare_april(directory, edit=None):
    """The April example in directory; edit(text) changes its control file."""
    for entry in os.listdir(APRIL):
        source = os.path.join(APRIL, entry)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(directory, entry))
        else:
            shutil.copy(source, directory)
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")
    if edit is not None:
        path = os.path.join(directory, "basin.ctl")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(edit(text))


def with_spin_up(lines):
    """Spin-up settings appended; the modules that these tests of the repetitions do not concern
    (radiation correction, evapotranspiration, interception, unsaturated zone, routing) switched off,
    so that the snow model alone runs on the response units."""
    def edit(text):
        for section in ("radiation_correction", "evapotranspiration", "interception_model", "unsatzon_model",
                        "routing_model"):
            text, count = re.subn(r"\[%s\]\n1 .*\n" % section, "[%s]\n0       # off\n" % section, text)
            assert count == 1, section
        return text + "\n[SpinUp]\n" + lines
    return edit


def texts(directory):
    name = mpi_diag_name() if WITH_MPI else serial_diag_name()
    return [t for _, t in diag_entries(os.path.join(directory, name))]


def launch(args, directory, stdin=None):
    return run(args, directory, processes=1 if WITH_MPI else None, stdin=stdin)


def table_rows(path):
    """Data rows of a zone table: the lines that begin with a year."""
    with open(path) as f:
        return [line.split() for line in f if re.match(r"^\s*\d{4}\s", line)]


class ExampleBasin(unittest.TestCase):
    def test_runs_through_its_period_and_writes_grids_and_tables(self):
        d = scratch("example_basin")
        prepare(d)
        result = launch(["basin.ctl"], d)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        entries = texts(d)
        self.assertIn("end of initialization reached...", entries)
        self.assertIn("reached end of simulation sucessfully", entries)
        days = [t for t in entries if t.startswith("time loop: day completed, ")]
        self.assertEqual(len(days), DAYS, days[:3])
        self.assertEqual(days[-1], "time loop: day completed, 21.10.2019 23:0 h ")
        outputs = os.listdir(os.path.join(d, "output"))
        # Daily tables of the meteorological variables and of every sub-model that runs, and the
        # hourly tables of the storages.
        daily = ("temp_zones.txt", "prec_zones.txt", "rh_zones.txt", "wind_zones.txt", "rg_zones.txt",
                 "etp_zones.txt", "etp_zones_Layer_1.txt", "etp_zones_Layer_2.txt", "etr_zones.txt",
                 "eip_zones.txt", "evap_zones.txt", "evsnow_zones.txt", "rgex_zones.txt", "cloudiness_zones.txt",
                 "throughfall_zones.txt", "interception_evaporation_zones.txt", "snow_outflow_zones.txt",
                 "snow_melt_zones.txt", "snow_rain_zones.txt", "snowfall_zones.txt", "infilt_zones.txt",
                 "gwn_zones.txt", "qd_zones.txt", "qi_zones.txt", "qb_zones.txt", "qg_zones.txt")
        for table in daily:
            self.assertIn(table, outputs)
            self.assertEqual(len(table_rows(os.path.join(d, "output", table))), DAYS, table)
        for table in ("interception_storage_zones.txt", "snow_storage_zones.txt", "sb2_zones.txt", "pond_zones.txt",
                      "gwstand_zones.txt", "qrouted_zones.txt"):
            self.assertEqual(len(table_rows(os.path.join(d, "output", table))), DAYS * 24, table)
        # The grids of the run: its means and sums (the monthly grids come at the ends of months), and
        # the daily sums of the direct runoff and the interflow of the cells.
        for grid in ("temp.mit", "prec.sum", "etp.sum", "etp_Layer_2.sum", "interception_evaporation.sum",
                     "throughfall.sum", "snow_outflow.sum", "radiation_correction.mit", "qd_001910.21s",
                     "qi_001910.01s"):
            self.assertIn(grid, outputs)
        # The lower vegetation layer of the forest transpires in daylight.
        layer2 = [float(row[-1]) for row in table_rows(os.path.join(d, "output", "etp_zones_Layer_2.txt"))]
        self.assertTrue(all(v > 0 for v in layer2), layer2)

    def test_processes_give_the_serial_results(self):
        compare_with_serial(self, prepare, ["basin.ctl"], "example_basin", process_counts=(1, 2, 3, 4),
                            ignore=STATE_FILES)

    def test_processes_give_the_serial_year(self):
        # Every output of the whole year, its tables, the storage content file of process 0 and the
        # state grids at the end included.
        compare_with_serial(self, lambda d: prepare(d, days=None), ["basin.ctl"], "example_year_processes",
                            process_counts=YEAR_PROCESSES, ignore=STATE_FILES)


class InterruptMenu(unittest.TestCase):
    """Answers to the interrupt menu after a real Ctrl-C, through standard input."""

    def interrupt(self, answer, name):
        """Runs the example, presses Ctrl-C once the first day is done and answers on standard input.
        A signal that comes too late for the run (it may be faster than the test) is tried again."""
        if WITH_MPI:
            self.skipTest("the serial program takes the signal itself")
        for _ in range(5):
            d = scratch(name)
            prepare(d)
            env = dict(os.environ)
            env.setdefault("OMP_NUM_THREADS", "2")
            process = subprocess.Popen([PROGRAM, "basin.ctl"], cwd=d, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=subprocess.STDOUT, text=True, bufsize=1, env=env)
            seen = []
            for line in process.stdout:
                seen.append(line)
                if line.startswith("time loop: day completed, 1.10.2019"):
                    break
            process.send_signal(signal.SIGINT)
            try:
                process.stdin.write(answer)
                process.stdin.close()
            except BrokenPipeError:
                pass
            rest = process.stdout.read()
            process.stdout.close()
            code = process.wait(timeout=120)
            out = "".join(seen) + rest
            if "Cntr-C pressed! please wait..." in out and "Ctrl-C: cancel the model?" in out:
                return code, out, d
        self.fail("the interrupt never reached a running time loop")

    def test_answer_1_ends_after_the_step_with_99(self):
        code, out, d = self.interrupt("1\n", "interrupt_1")
        self.assertEqual(code, 99, out[-2000:])
        self.assertIn("Cntr-C pressed! please wait...", out)
        self.assertIn("Ctrl-C: cancel the model?", out)
        entries = texts(d)
        self.assertIn("reached end of simulation sucessfully", entries)
        days = [t for t in entries if t.startswith("time loop: day completed, ")]
        self.assertLess(len(days), DAYS)
        # Every row that the run reached is written.
        self.assertEqual(len(table_rows(os.path.join(d, "output", "temp_zones.txt"))), len(days))

    def test_answer_2_stops_at_once_with_98(self):
        code, out, d = self.interrupt("2\n", "interrupt_2")
        self.assertEqual(code, 98, out[-2000:])
        entries = texts(d)
        self.assertEqual(entries[-1], "program manually killed by pressing Ctrl-C and selecting 2!")
        self.assertNotIn("reached end of simulation sucessfully", entries)

    def test_answer_3_flushes_and_goes_on(self):
        code, out, d = self.interrupt("3\n", "interrupt_3")
        self.assertEqual(code, 0, out[-2000:])
        self.assertEqual(len(table_rows(os.path.join(d, "output", "temp_zones.txt"))), DAYS)

    def test_end_of_input_continues(self):
        code, out, _ = self.interrupt("", "interrupt_eof")
        self.assertEqual(code, 0, out[-2000:])


class SpinUp(unittest.TestCase):
    def test_three_repetitions_replay_the_data(self):
        d = scratch("spin_up_3")
        prepare(d, with_spin_up("1\n0\n3\n1\nelevation_model 400 none\n"), days=2)
        result = launch(["basin.ctl"], d)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        info = [t for t in texts(d) if t.startswith("SpinUp reached end")]
        self.assertEqual(info, [
            "SpinUp reached end of defined time range for run #1, resetting inputs and starting again now "
            "(repetition 2 of 3)",
            "SpinUp reached end of defined time range for run #2, resetting inputs and starting again now "
            "(repetition 3 of 3)"])
        rows = table_rows(os.path.join(d, "output", "temp_zones.txt"))
        self.assertEqual(len(rows), 6)
        self.assertEqual(rows[0:2], rows[2:4])
        self.assertEqual(rows[0:2], rows[4:6])

    def test_pre_spin_up_needs_temperature_first(self):
        d = scratch("pre_spin_up_1035")
        prepare(d, lambda t: with_spin_up("1\n1\n1\n1\nelevation_model 400 none\n")(
            t.replace("temperature\nprecipitation\n", "precipitation\ntemperature\n")))
        result = launch(["basin.ctl"], d)
        self.assertNotEqual(result.returncode, 0)
        entries = texts(d)
        self.assertIn("temperature interpolation not found. This is required for pre-SpinUp! (no regions should "
                      "be used for pre-SpinUp)", entries)
        self.assertIn("Exception 1035 caught at top level!", entries)

    def test_processes_give_the_serial_spin_up(self):
        # The response units are numbered over the whole grid, and a unit's master cell, the first of
        # its cells in row order, gives its values to the unit's cells on every process: the unit
        # grids, the snow of every unit and every other output are those of the serial program.
        compare_with_serial(self, lambda d: prepare(d, with_spin_up("1\n0\n2\n1\nelevation_model 400 none\n"), days=1),
                            ["basin.ctl"], "spin_up_2")

    def test_processes_give_the_serial_spin_up_of_every_module(self):
        # The evapotranspiration, the interception and the unsaturated zone take their units' master
        # values across the processes as the snow model does.
        compare_with_serial(self, lambda d: prepare(d, lambda t: t + "\n[SpinUp]\n1\n0\n2\n1\nelevation_model 400 none\n",
                                                    days=1),
                            ["basin.ctl"], "spin_up_every_module", ignore=STATE_FILES)


if __name__ == "__main__":
    unittest.main()
