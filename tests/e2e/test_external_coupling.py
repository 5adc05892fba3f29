"""The coupling with an outside model by files, on the example basin: a controller written here plays
the outside model. Before each coupling period it writes an external grid and then the synchronisation
file with its command; the model waits for the file, reads the grid into a grid of its own, renames or deletes
the grid file and the synchronisation file, and at the end of the period writes its coupling grids and
statistics and the answer file. The sums and means of the interpolated temperature over a day are
checked against the hourly grids the model writes, the running total's end-of-month copy as well; the
commands Continue, SaveAndContinue, Finish (99) and StopWithoutSaving (98) are followed; the MPI
program on 1, 2 and 3 processes writes the serial program's coupling files and answers."""

import datetime
import glob
import os
import re
import signal
import subprocess
import time
import unittest

from kalvo_e2e import (LAUNCHER, PROGRAM, SERIAL_PROGRAM, WITH_MPI, diag_entries, mpi_diag_name, process_counts_within,
                       read_ascii_grid, scratch, serial_diag_name)
from test_example_basin import prepare_april as prepare_example, table_rows

NCOLS, NROWS = 30, 24
ANSWER = "answer.txt"
SYNC = "sync.txt"
# The coupling files the model writes at the end of a period (grids in the output directory).
PERIOD_FILES = ("output/sum.asc", "output/mean.asc", "output/gw.asc", "output/coupled_now.asc", "temp_stats.txt",
                "output/SumTotal_EndOf_Month_2023_05_gw.asc", "output/SumTotal_EndOf_Day_2023_05_01_gw.asc")


def section(letter, rename, poll=10):
    return ("\n[ExternalCoupling]\n1\n%s\n%d\n%s\n60\n"
            "1\next_grid.asc coupled 0 %d\n"
            "4\nsum.asc temperature Sum\nmean.asc temperature Mean\ngw.asc temperature SumTotal_DM\n"
            "coupled_now.asc coupled current\n"
            "1\ntemp_stats.txt temperature_interpolated Mean\n"
            "%s\nCommand=PeriodDone;\n") % (SYNC, poll, letter, rename, ANSWER)


def shift_dates(directory, start):
    """The station rows moved so that the first day of the example (1.4.2020) becomes start."""
    offset = start - datetime.date(2020, 4, 1)
    for name in ("temperature.txt", "precipitation.txt"):
        path = os.path.join(directory, name)
        with open(path) as f:
            lines = f.read().splitlines()
        out = []
        for line in lines:
            parts = line.split()
            if len(parts) > 4 and re.match(r"^\d{4}$", parts[0]):
                day = datetime.date(int(parts[0]), int(parts[1]), int(parts[2])) + offset
                parts[:3] = [str(day.year), str(day.month), str(day.day)]
                line = " ".join(parts)
            out.append(line)
        with open(path, "w") as f:
            f.write("\n".join(out) + "\n")


def prepare(directory, letter="D", rename=1, days=2, start=None, end_hour=23):
    def edit(text):
        text = text.replace("23      # end hour\n21      # end day", "%d      # end hour\n%d       # end day" % (
            end_hour, days))
        # The temperature grid of every hour, for the sums and means of the coupling.
        text = text.replace("temp                # result grid\n55 ", "temp                # result grid\n2  ")
        # A grid that only the outside model fills.
        text = text.replace("[standard_grids]\n4\n", "[standard_grids]\n5\ncoupled coupled fillcode = 0; readcode = 0; "
                            "defaultValue = 0; writecode = 0;\n")
        if start is not None:
            end = start + datetime.timedelta(days=days - 1)
            text = text.replace(
                "0       # start hour\n1       # start day\n4       # start month\n2020    # start year\n"
                "%d      # end hour\n%d       # end day\n4       # end month\n2020    # end year" % (end_hour, days),
                "0\n%d\n%d\n%d\n%d\n%d\n%d\n%d" % (start.day, start.month, start.year, end_hour, end.day, end.month,
                                                   end.year))
        return text + section(letter, rename)
    prepare_example(directory, edit)
    if start is not None:
        shift_dates(directory, start)


def external_grid(value):
    header = "ncols %d\nnrows %d\nxllcorner 3400000.0\nyllcorner 5200000.0\ncellsize 500.0\nnodata_value -9999\n" % (
        NCOLS, NROWS)
    return header + "".join(" ".join("%g" % (value + r + 0.01 * c) for c in range(1, NCOLS + 1)) + "\n"
                            for r in range(1, NROWS + 1))


def read_bytes(path):
    with open(path, "rb") as f:
        return f.read()


def console(directory):
    with open(os.path.join(directory, "console.log"), errors="replace") as f:
        return f.read()[-3000:]


def write_atomically(path, text):
    with open(path + ".part", "w") as f:
        f.write(text)
    os.rename(path + ".part", path)


def wait_until(condition, process, timeout=120):
    end = time.time() + timeout
    while not condition():
        if process.poll() is not None or time.time() > end:
            return condition()
        time.sleep(0.005)
    return True


class Controller:
    """Drives one run: commands[i] goes with the synchronisation of period i; the answers and copies
    of the coupling files of each period are kept."""

    def __init__(self, directory, commands, late_start=False):
        self.dir = directory
        self.commands = commands
        self.late_start = late_start
        self.answers = []
        self.periods = []

    def path(self, name):
        return os.path.join(self.dir, name)

    def drive(self, program, processes=None):
        command = [program, "basin.ctl"]
        if processes is not None:
            command = LAUNCHER + ["-np", str(processes)] + command
        env = dict(os.environ)
        env.setdefault("OMP_NUM_THREADS", "2")
        log = open(self.path("console.log"), "w")
        process = subprocess.Popen(command, cwd=self.dir, stdout=log, stderr=subprocess.STDOUT,
                                   stdin=subprocess.DEVNULL, env=env)
        try:
            if self.late_start:
                # Without a synchronisation file the model waits and writes nothing for the period.
                time.sleep(0.5)
                assert process.poll() is None, "the model did not wait"
                assert not os.path.exists(self.path("output/sum.asc"))
            for i, word in enumerate(self.commands):
                write_atomically(self.path("ext_grid.asc"), external_grid(100 * (i + 1)))
                write_atomically(self.path(SYNC), "Command=%s; anything after it\nsecond line\n" % word)
                if not wait_until(lambda: not os.path.exists(self.path(SYNC)), process):
                    break
                if not wait_until(lambda: os.path.exists(self.path(ANSWER)), process):
                    break
                with open(self.path(ANSWER), "rb") as f:
                    self.answers.append(f.read())
                self.periods.append({name: read_bytes(self.path(name)) for name in PERIOD_FILES
                                     if os.path.exists(self.path(name))})
                os.remove(self.path(ANSWER))
            code = process.wait(timeout=300)
        finally:
            if process.poll() is None:
                process.kill()
            log.close()
        return code


def diag_texts(directory, mpi=False):
    return [t for _, t in diag_entries(os.path.join(directory, mpi_diag_name() if mpi else serial_diag_name()))]


class Coupling(unittest.TestCase):
    def serial_only(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with it")

    def test_daily_periods_give_sums_means_and_answers(self):
        self.serial_only()
        d = scratch("coupling_daily")
        prepare(d, "D", rename=1)
        controller = Controller(d, ["Continue", "SaveAndContinue"], late_start=True)
        code = controller.drive(PROGRAM)
        self.assertEqual(code, 0, console(d))
        self.assertEqual(controller.answers, [b"Command=PeriodDone;", b"Command=Finish;"])
        self.assertEqual(read_bytes(os.path.join(d, ANSWER + "_Done")), b"Command=Finish;")
        self.assertFalse(os.path.exists(os.path.join(d, SYNC)))
        # Each external grid was renamed by the date of its synchronisation.
        renamed = sorted(os.path.basename(p) for p in glob.glob(os.path.join(d, "ext_grid.asc_*")))
        self.assertEqual(len(renamed), 2, renamed)
        self.assertRegex(renamed[0], r"^ext_grid\.asc_2020_04_01_00_\d+$")
        self.assertRegex(renamed[1], r"^ext_grid\.asc_2020_04_02_00_\d+$")
        texts = diag_texts(d)
        self.assertEqual(texts.count("waiting for external synchronisation file sync.txt...found it! "), 2)

        zones = read_ascii_grid(os.path.join(d, "zones.asc"))
        for day, period in ((1, controller.periods[0]), (2, controller.periods[1])):
            hourly = [read_ascii_grid(os.path.join(d, "output", "temp_202004%02d.%02d00" % (day, h)))
                      for h in range(24)]
            for name, expected in (("output/sum.asc", lambda v: sum(v)), ("output/mean.asc", lambda v: sum(v) / 24)):
                grid = [[float(x) for x in line.split()] for line in period[name].decode().splitlines()[6:]]
                for r in range(NROWS):
                    for c in range(NCOLS):
                        if zones[r][c] == -9999:
                            self.assertEqual(grid[r][c], -9999, (name, r, c))
                        else:
                            self.assertAlmostEqual(grid[r][c], expected([g[r][c] for g in hourly]), delta=2e-3,
                                                   msg=(name, day, r, c))
            # The coupled grid holds the external grid of the period (100 per period, plus row and column).
            albedo = [[float(x) for x in line.split()] for line in period["output/coupled_now.asc"].decode().splitlines()[6:]]
            for r in range(NROWS):
                for c in range(NCOLS):
                    value = -9999 if zones[r][c] == -9999 else 100 * day + (r + 1) + 0.01 * (c + 1)
                    self.assertAlmostEqual(albedo[r][c], value, places=3)
        # The zone statistic of the temperature: a header of date, hour and title, then one line per
        # subbasin and the weighted average.
        lines = controller.periods[0]["temp_stats.txt"].decode().splitlines()
        self.assertEqual(lines[0], "date: 2020-04-02")
        self.assertEqual(lines[1], "hour: 00h")
        self.assertRegex(lines[2], r"^temperature interpolated with idw from .{100,}\.\.\.; 4 zones$")
        self.assertEqual(len(lines[2]), 150 + len("...; 4 zones"))
        self.assertEqual(len(lines), 3 + 4 + 1)
        self.assertTrue(lines[-1].startswith("average\t"))

    def test_the_end_of_a_month_gets_a_copy_of_the_running_total(self):
        self.serial_only()
        d = scratch("coupling_month")
        prepare(d, "D", rename=0, start=datetime.date(2023, 4, 30))
        controller = Controller(d, ["Continue", "Continue"])
        code = controller.drive(PROGRAM)
        self.assertEqual(code, 0, console(d))
        # Deleted after each read.
        self.assertEqual(glob.glob(os.path.join(d, "ext_grid.asc*")), [])
        zones = read_ascii_grid(os.path.join(d, "zones.asc"))
        hourly = [read_ascii_grid(os.path.join(d, "output", "temp_20230430.%02d00" % h)) for h in range(24)]
        # The copies written at the end of April, with the same bytes as the running total then.
        first = controller.periods[0]
        self.assertEqual(first["output/SumTotal_EndOf_Month_2023_05_gw.asc"], first["output/gw.asc"])
        self.assertEqual(first["output/SumTotal_EndOf_Day_2023_05_01_gw.asc"], first["output/gw.asc"])
        total = [[float(x) for x in line.split()] for line in first["output/gw.asc"].decode().splitlines()[6:]]
        for r in range(NROWS):
            for c in range(NCOLS):
                if zones[r][c] == -9999:
                    self.assertEqual(total[r][c], -9999)
                else:
                    self.assertAlmostEqual(total[r][c], sum(g[r][c] for g in hourly), delta=2e-3)
        # "SumTotal_DM" has no end-of-year copy.
        self.assertEqual(glob.glob(os.path.join(d, "output", "SumTotal_EndOf_Year_*")), [])

    def test_finish_ends_after_the_step_with_99(self):
        self.serial_only()
        d = scratch("coupling_finish")
        prepare(d, "D", rename=2)
        controller = Controller(d, ["Continue", "Finish"])
        code = controller.drive(PROGRAM)
        self.assertEqual(code, 99, console(d))
        self.assertEqual(controller.answers, [b"Command=PeriodDone;", b"Command=Finish;"])
        self.assertEqual(read_bytes(os.path.join(d, ANSWER + "_Done")), b"Command=Finish;")
        # Rename code 2 leaves the external grid in place.
        self.assertTrue(os.path.isfile(os.path.join(d, "ext_grid.asc")))
        texts = diag_texts(d)
        self.assertIn("reached end of simulation sucessfully", texts)
        days = [t for t in texts if t.startswith("time loop: day completed, ")]
        self.assertEqual(days, ["time loop: day completed, 1.4.2020 23:0 h "])

    def test_stop_without_saving_ends_at_once_with_98(self):
        self.serial_only()
        d = scratch("coupling_stop")
        prepare(d, "D", rename=1)
        controller = Controller(d, ["Continue", "StopWithoutSaving"])
        code = controller.drive(PROGRAM)
        self.assertEqual(code, 98, console(d))
        self.assertEqual(controller.answers, [b"Command=PeriodDone;"])
        self.assertFalse(os.path.exists(os.path.join(d, ANSWER + "_Done")))
        self.assertIn("\nprogram manually killed by pressing Ctrl-C and selecting 2!\n", console(d))

    def test_an_unknown_command_ends_the_run_naming_it_on_every_process_count(self):
        counts = process_counts_within((1, 3)) if WITH_MPI else [None]
        for n in counts:
            with self.subTest(processes=n):
                d = scratch("coupling_unknown_command_%s" % n)
                prepare(d, "D", rename=1)
                controller = Controller(d, ["Continue", "Proceed"])
                code = controller.drive(PROGRAM, processes=n)
                self.assertEqual(code, 1006 % 256, console(d))
                self.assertEqual(controller.answers, [b"Command=PeriodDone;"])
                fatal = [t for lv, t in diag_entries(os.path.join(d, mpi_diag_name() if WITH_MPI else
                                                                  serial_diag_name())) if lv == 0]
                self.assertTrue(any("synchronisation file sync.txt: the command \"Proceed\" is unknown; expected "
                                    "Command= followed by SaveAndContinue, Continue, Finish or StopWithoutSaving" in t
                                    for t in fatal), fatal)

    def test_sigterm_while_waiting_ends_the_run_before_that_step_with_99(self):
        """The wait shows its entry while it waits, and the first SIGTERM ends it: the run ends with
        every output of the first period (a day) and code 99, without the step that waited."""
        self.serial_only()
        d = scratch("coupling_sigterm")
        prepare(d, "D", rename=1)
        with open(os.path.join(d, "console.log"), "w") as log:
            process = subprocess.Popen([PROGRAM, "basin.ctl"], cwd=d, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, env=dict(os.environ, OMP_NUM_THREADS="2"))
            try:
                write_atomically(os.path.join(d, "ext_grid.asc"), external_grid(100))
                write_atomically(os.path.join(d, SYNC), "Command=Continue;\n")
                # The second day's wait: its entry is on the console before any file comes.
                waiting = "waiting for external synchronisation file %s..." % SYNC
                self.assertTrue(wait_until(lambda: console(d).count(waiting) == 2, process), console(d))
                time.sleep(0.3)
                self.assertIsNone(process.poll(), console(d))
                process.send_signal(signal.SIGTERM)
                code = process.wait(timeout=120)
            finally:
                if process.poll() is None:
                    process.kill()
        self.assertEqual(code, 99, console(d))
        texts = diag_texts(d)
        self.assertIn(waiting + " not found: a termination signal (SIGTERM or SIGHUP) ends the wait", texts)
        self.assertIn("reached end of simulation sucessfully", texts)
        self.assertIn("exitcode 99", texts)
        days = [t for t in texts if t.startswith("time loop: day completed, ")]
        self.assertEqual(days, ["time loop: day completed, 1.4.2020 23:0 h "])
        # The daily table holds the first day, the answer of the first period stands, no end answer.
        rows = table_rows(os.path.join(d, "output", "temp_zones.txt"))
        self.assertEqual(len(rows), 1, rows)
        self.assertEqual(read_bytes(os.path.join(d, ANSWER)), b"Command=PeriodDone;")
        self.assertFalse(os.path.exists(os.path.join(d, ANSWER + "_Done")))

    def test_a_synchronisation_file_created_before_it_is_written_gives_the_command_written(self):
        """The partner creates the second day's file, and only a moment later writes "Command=Finish;" into
        it: the model waits for the complete line, takes Finish and ends with 99 after that step."""
        self.serial_only()
        d = scratch("coupling_written_late")
        prepare(d, "D", rename=1)
        sync = os.path.join(d, SYNC)
        with open(os.path.join(d, "console.log"), "w") as log:
            process = subprocess.Popen([PROGRAM, "basin.ctl"], cwd=d, stdout=log, stderr=subprocess.STDOUT,
                                       stdin=subprocess.DEVNULL, env=dict(os.environ, OMP_NUM_THREADS="2"))
            try:
                write_atomically(os.path.join(d, "ext_grid.asc"), external_grid(100))
                write_atomically(sync, "Command=Continue;\n")
                self.assertTrue(wait_until(lambda: os.path.exists(os.path.join(d, ANSWER)), process), console(d))
                os.remove(os.path.join(d, ANSWER))
                write_atomically(os.path.join(d, "ext_grid.asc"), external_grid(200))
                open(sync, "w").close()
                time.sleep(0.4)
                with open(sync, "w") as f:
                    f.write("Comm")
                time.sleep(0.4)
                # Neither the empty nor the cut file was taken.
                self.assertIsNone(process.poll(), console(d))
                self.assertTrue(os.path.exists(sync))
                with open(sync, "w") as f:
                    f.write("Command=Finish;\n")
                code = process.wait(timeout=120)
            finally:
                if process.poll() is None:
                    process.kill()
        self.assertEqual(code, 99, console(d))
        self.assertEqual(read_bytes(os.path.join(d, ANSWER)), b"Command=Finish;")
        self.assertIn("reached end of simulation sucessfully", diag_texts(d))

    def test_every_step_synchronises_with_the_letters_i_and_h(self):
        self.serial_only()
        for letter in ("I", "H"):
            with self.subTest(letter=letter):
                d = scratch("coupling_every_step_" + letter)
                prepare(d, letter, rename=0, days=1, end_hour=5)
                controller = Controller(d, ["Continue"] * 6)
                code = controller.drive(PROGRAM)
                self.assertEqual(code, 0, console(d))
                self.assertEqual(controller.answers, [b"Command=PeriodDone;"] * 5 + [b"Command=Finish;"])
                # A period of one step: its sum is the step's temperature grid.
                zones = read_ascii_grid(os.path.join(d, "zones.asc"))
                for hour in (0, 4):
                    grid = controller.periods[hour]["output/sum.asc"].decode().splitlines()[6:]
                    temperature = read_ascii_grid(os.path.join(d, "output", "temp_20200401.%02d00" % hour))
                    for r in range(NROWS):
                        for c in range(NCOLS):
                            if zones[r][c] != -9999:
                                self.assertAlmostEqual(float(grid[r].split()[c]), temperature[r][c], delta=1e-3)

    def test_processes_write_the_serial_coupling_files_and_answers(self):
        if not WITH_MPI:
            self.skipTest("serial build: the MPI build compares its program with this one")
        self.assertTrue(SERIAL_PROGRAM and os.path.isfile(SERIAL_PROGRAM), SERIAL_PROGRAM)
        serial_dir = scratch("coupling_mpi_serial")
        prepare(serial_dir, "D", rename=1)
        serial = Controller(serial_dir, ["Continue", "SaveAndContinue"])
        self.assertEqual(serial.drive(SERIAL_PROGRAM), 0)
        self.assertEqual(len(serial.periods), 2)
        for n in process_counts_within((1, 2, 3)):
            with self.subTest(processes=n):
                d = scratch("coupling_mpi_np%d" % n)
                prepare(d, "D", rename=1)
                mpi = Controller(d, ["Continue", "SaveAndContinue"])
                self.assertEqual(mpi.drive(PROGRAM, processes=n), 0,
                                 console(d))
                self.assertEqual(mpi.answers, serial.answers)
                self.assertEqual(mpi.periods, serial.periods)
                for name in ("output/gw.asc", ANSWER + "_Done"):
                    self.assertEqual(read_bytes(os.path.join(serial_dir, name)), read_bytes(os.path.join(d, name)),
                                     name)


class BadCoupling(unittest.TestCase):
    # The codes and entries of every error are tested on the configuration object; here two of them
    # show that a run ends with its code (the shell sees it modulo 256).
    CASES = (
        ("letter", lambda s: s.replace("\nD\n60\n", "\nd\n60\n"), 10,
         "error reading Coupling Mode (I, H, D, M or Y) for external gw table grid defaults"),
        ("read_grid", lambda s: s.replace("ext_grid.asc coupled", "ext_grid.asc Coupled"), 1003,
         "error looking for internal grid to read from ext_grid.asc, with internal name \"Coupled\""),
    )

    def test_bad_sections_end_the_run_with_their_code(self):
        if WITH_MPI:
            self.skipTest("the serial program checks the section")
        for name, edit, code, message in self.CASES:
            with self.subTest(name):
                d = scratch("coupling_bad_" + name)
                prepare(d, "D", rename=1)
                path = os.path.join(d, "basin.ctl")
                with open(path) as f:
                    text = f.read()
                changed = edit(text)
                self.assertTrue(changed != text, name)
                with open(path, "w") as f:
                    f.write(changed)
                result = subprocess.run([PROGRAM, "basin.ctl"], cwd=d, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, timeout=120)
                self.assertEqual(result.returncode, code % 256, result.stdout[-3000:])
                fatal = [t for lv, t in diag_entries(os.path.join(d, serial_diag_name())) if lv == 0]
                self.assertTrue(any(message in t for t in fatal), fatal)


if __name__ == "__main__":
    unittest.main()
