"""Signals on the example basin: SIGTERM and SIGHUP end the run after the step with every output
written (99), a second one stops at once (98); a Ctrl-C pressed while a grid is written is held
back and answered at the next step. The serial program takes the signals itself. The MPI program
(on 3 processes) gets them as they reach it in use:
- sent to every process, as a batch scheduler such as Slurm does: both launchers;
- sent to the launcher, as a user's Ctrl-C or a scheduler that signals only the launcher does:
  MPICH's mpiexec passes SIGINT and SIGTERM on to every process; SIGHUP ends mpiexec itself, and
  OpenMPI's mpirun answers all three by ending the job itself, which the program cannot change
  (see the README), so those cases are not run.
A second SIGTERM under MPICH runs with -disable-auto-cleanup: without it, mpiexec kills the
processes that are still running once the first one has stopped (exit code 9 instead of 98).
Once it has passed a signal on, MPICH's mpiexec now and then returns 0 however the processes ended
(see launcher_codes): there the processes' code is read in the diagnostics file."""

import array
import fcntl
import os
import re
import select
import shutil
import signal
import subprocess
import termios
import threading
import time
import unittest

from kalvo_e2e import LAUNCHER, PROGRAM, WITH_MPI, diag_entries, mpi_diag_name, scratch, serial_diag_name
from test_example_basin import prepare_april as prepare, short_april as short_period, table_rows, texts

PROCESSES = 3
# Generous: the shared test machine may be loaded.
TIMEOUT = 600
DIAG = mpi_diag_name() if WITH_MPI else serial_diag_name()
MPICH = WITH_MPI and any("mpich" in part or "hydra" in part for part in LAUNCHER)
PROCESS_COUNT = PROCESSES if WITH_MPI else 1
# The runs take the first days of the example basin.
RUN_DAYS = 3
TEXT_GRID_KEYS = ("ncols", "nrows", "xllcorner", "yllcorner", "cellsize", "nodata_value")


class RunEndedFirst(AssertionError):
    """The run ended before the test could find its processes."""


def launcher_codes(code, forwarded):
    """The exit codes that the launcher may return for a run whose every process ended with code.
    Once MPICH's mpiexec (4.0) has passed a signal on to the processes (forwarded), it returns 0 in
    about one run of twenty on a loaded machine: every process exits with the code, its process
    manager sends the codes and exits with 0, and mpiexec, waking late, takes the end of the
    process manager's output before the codes and returns 0 (its race, not the program's; a signal
    sent to the processes themselves does not show it). A test that takes 0 here checks the
    processes' code in the diagnostics file."""
    return (code, 0) if forwarded and MPICH else (code,)


def launcher_lost_the_end(code, out=""):
    """Whether MPICH's mpiexec lost the end of the run. Started with -disable-auto-cleanup, it
    answers a process that ends with a code other than 0 by a message to its process manager; when
    it wakes only after every process has ended and the process manager has exited (on a loaded
    machine), that write kills it by SIGPIPE, and the console lines it had not passed on yet are
    lost. Now and then it instead reports the job ended by a hangup and returns 1, after every
    process had printed that it stops with its code (the process manager's hang-up of a process
    that was already leaving). Either is its race, not the program's; the run's end then stands in
    the diagnostics file alone."""
    if not MPICH:
        return False
    return code == -signal.SIGPIPE or (code == 1 and "EXIT STRING: Hangup" in out)


def xmllint(path):
    done = subprocess.run(["xmllint", "--noout", path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
    return done.returncode, done.stdout


def program_processes(launcher_pid):
    """Process ids of the model processes below the launcher."""
    name = os.path.basename(PROGRAM)[:15]
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                stat = f.read()
        except OSError:
            continue
        comm = stat[stat.index("(") + 1:stat.rindex(")")]
        parent = int(stat[stat.rindex(")") + 2:].split()[1])
        children.setdefault(parent, []).append((int(entry), comm))
    found, todo = [], [launcher_pid]
    while todo:
        for pid, comm in children.get(todo.pop(), []):
            todo.append(pid)
            if comm == name:
                found.append(pid)
    return found


def rank_of(pid):
    """The MPI rank of a model process, from the environment its launcher gave it."""
    with open("/proc/%d/environ" % pid, "rb") as f:
        for item in f.read().split(b"\0"):
            name, _, value = item.partition(b"=")
            if name in (b"OMPI_COMM_WORLD_RANK", b"PMI_RANK"):
                return int(value)
    raise AssertionError("process %d has no rank" % pid)


def ignores(pid, number):
    """Whether the process ignores the signal now (the interrupt handler ignores SIGINT once it
    has taken a press, until the press is answered)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("SigIgn:"):
                return bool(int(line.split()[1], 16) >> (number - 1) & 1)
    return False


def parse_text_grid(text):
    """Header and values of a text grid; raises ValueError when it is incomplete."""
    words = text.split()
    if len(words) < 12:
        raise ValueError("short header")
    header = {}
    for k, key in enumerate(TEXT_GRID_KEYS):
        if words[2 * k].lower() != key:
            raise ValueError("header key %s" % words[2 * k])
        header[key] = float(words[2 * k + 1])
    values = [float(w) for w in words[12:]]
    if len(values) != int(header["ncols"]) * int(header["nrows"]):
        raise ValueError("%d values for %d x %d cells" % (len(values), header["ncols"], header["nrows"]))
    return header, values


def split_text_grids(text):
    """The grids of what was read from the pipe: two writes that follow each other closely reach
    one reader without an end of file between them, so one read may hold several grids."""
    starts = [m.start() for m in re.finditer(r"(?im)^\s*ncols\b", text)]
    if not starts or text[:starts[0]].strip():
        raise ValueError("text before the first grid header")
    return [text[a:b] for a, b in zip(starts, starts[1:] + [len(text)])]


class Launched:
    """The program on the example basin, serial or through the launcher, with its console read
    line by line."""

    def __init__(self, directory, stdin_text=None, launcher_options=()):
        command = [PROGRAM, "basin.ctl"]
        if WITH_MPI:
            command = LAUNCHER + list(launcher_options) + ["-np", str(PROCESSES)] + command
        env = dict(os.environ)
        env.setdefault("OMP_NUM_THREADS", "2")
        self.process = subprocess.Popen(command, cwd=directory, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.STDOUT, text=True, bufsize=1, env=env)
        self.stdin_text = stdin_text
        self.lines = []

    def wait_for(self, pattern, deadline, count=1):
        """Reads the console until the text read holds pattern count times (the processes of an
        MPI run share it, so one process's message may not stand on a line of its own); False when
        the program ended first."""
        while time.time() < deadline:
            if len(re.findall(pattern, "".join(self.lines))) >= count:
                return True
            line = self.process.stdout.readline()
            if not line:
                return False
            self.lines.append(line)
        return False

    def pids(self):
        return program_processes(self.process.pid) if WITH_MPI else [self.process.pid]

    def ranked_pids(self, deadline):
        """Process ids by rank, once every process has started; RunEndedFirst when the run has
        ended before they were all found."""
        while time.time() < deadline:
            if self.process.poll() is not None:
                raise RunEndedFirst("the run ended before its processes were found")
            pids = self.pids()
            if len(pids) == PROCESS_COUNT:
                if not WITH_MPI:
                    return pids
                try:
                    return [pid for _, pid in sorted((rank_of(pid), pid) for pid in pids)]
                except (ProcessLookupError, FileNotFoundError):
                    pass  # a process listed a moment ago has gone (a launcher's passing copy): list again
            time.sleep(0.1)
        raise AssertionError("the model processes did not start")

    def wait_until_opening_a_file(self, deadline):
        """Waits until a model process sits in open(2) (x86-64 numbers of open and openat) for
        several looks in a row: blocked there, not passing through."""
        seen = 0
        while time.time() < deadline and self.process.poll() is None:
            opening = False
            for pid in self.pids():
                try:
                    with open("/proc/%d/syscall" % pid) as f:
                        opening = opening or f.read().split()[0] in ("2", "257")
                except (OSError, IndexError):
                    continue
            seen = seen + 1 if opening else 0
            if seen >= 5:
                return True
            time.sleep(0.1)
        return False

    def wait_until_writing_into(self, path, deadline):
        """Waits until a model process sits in write(2) (x86-64 number 1) to the named pipe at
        path: the pipe is full and its reader holds, so the process stays there."""
        path = os.path.realpath(path)
        while time.time() < deadline and self.process.poll() is None:
            for pid in self.pids():
                try:
                    with open("/proc/%d/syscall" % pid) as f:
                        call = f.read().split()
                    if call[0] == "1" and os.readlink("/proc/%d/fd/%d" % (pid, int(call[1], 16))) == path:
                        return True
                except (OSError, IndexError, ValueError):
                    continue
            time.sleep(0.1)
        return False

    def signal(self, number, to="every"):
        """Sends the signal to the launcher ("launcher"), or to every process ("every") or some of
        them (a list of ranks) directly; the serial program takes all of them itself."""
        if not WITH_MPI or to == "launcher":
            self.process.send_signal(number)
            return
        pids = self.ranked_pids(time.time() + TIMEOUT)
        for rank in (range(PROCESSES) if to == "every" else to):
            try:
                os.kill(pids[rank], number)
            except ProcessLookupError:
                pass

    def answer(self):
        if self.process.stdin.closed:
            return
        try:
            if self.stdin_text:
                self.process.stdin.write(self.stdin_text)
            self.process.stdin.close()
        except BrokenPipeError:
            pass

    def finish(self):
        self.answer()
        rest = self.process.stdout.read()
        self.process.stdout.close()
        code = self.process.wait(timeout=TIMEOUT)
        return code, "".join(self.lines) + rest


class FifoReader(threading.Thread):
    """Reads every write to a named pipe: the program's grid output lands here and blocks until it
    is read, so that the test knows when a write is under way and can hold the program in one
    (clear gate: the next write waits in open(2)). With hold_after, the reader clears the gate
    itself and stops reading once that many grids have begun to come, keeping the pipe open: the
    pipe then holds one page, less than a grid, so the program waits in write(2) within the next
    grid, at a known step however fast it runs, and never meets a pipe without a reader (which would
    end it with SIGPIPE)."""

    GRID_HEADER = re.compile(rb"(?im)^\s*ncols\b")

    def __init__(self, path, hold_after=None):
        super().__init__(daemon=True)
        self.path = path
        self.opened = threading.Event()
        self.gate = threading.Event()
        self.gate.set()
        self.writes = []
        self.grids = 0
        self.hold_after = hold_after
        self.held = threading.Event()
        self.one_page = False
        self.stopping = False

    def run(self):
        descriptor = None
        chunks = []
        while not self.stopping:
            self.gate.wait()
            if self.stopping:
                break
            if descriptor is None:
                descriptor = os.open(self.path, os.O_RDONLY)
                self.one_page = False
            elif not chunks and not self.wait_for_writer(descriptor):
                continue
            self.opened.set()
            if self.read_until_end_or_hold(descriptor, chunks):
                continue
            if chunks:
                text = b"".join(chunks)
                self.writes.append(text.decode())
                self.grids += len(self.GRID_HEADER.findall(text))
                chunks = []
            if self.gate.is_set() and not self.stopping:
                # The next reader is open before this one closes: a write that starts in between
                # never meets a pipe without a reader, and the pipe stays the same.
                following = os.open(self.path, os.O_RDONLY | os.O_NONBLOCK)
                os.set_blocking(following, True)
                os.close(descriptor)
                descriptor = following
            else:
                os.close(descriptor)
                descriptor = None
        if descriptor is not None:
            os.close(descriptor)

    def read_until_end_or_hold(self, descriptor, chunks):
        """Reads into chunks until the writers have gone (False) or the hold begins (True)."""
        while True:
            if self.hold_after is not None and \
                    self.grids + len(self.GRID_HEADER.findall(b"".join(chunks))) >= self.hold_after:
                self.hold_after = None
                self.gate.clear()
                self.held.set()
                return True
            self.make_one_page(descriptor)
            chunk = os.read(descriptor, 65536)
            if not chunk:
                return False
            chunks.append(chunk)

    def make_one_page(self, descriptor):
        """The pipe holds one page from the first moment it is empty on (its size cannot shrink
        below what it holds)."""
        if self.one_page:
            return
        waiting = array.array("i", [0])
        fcntl.ioctl(descriptor, termios.FIONREAD, waiting)
        if waiting[0] == 0:
            try:
                fcntl.fcntl(descriptor, fcntl.F_SETPIPE_SZ, 4096)
                self.one_page = True
            except OSError:
                pass

    def wait_for_writer(self, descriptor):
        """True once a writer has come (data or its end are waiting); False when stopping."""
        poller = select.poll()
        poller.register(descriptor, select.POLLIN | select.POLLHUP)
        while not self.stopping:
            if poller.poll(200):
                return True
        return False

    def stop(self):
        self.stopping = True
        self.gate.set()
        try:
            os.close(os.open(self.path, os.O_WRONLY | os.O_NONBLOCK))
        except OSError:
            pass
        self.join(timeout=30)


def every_step_into_fifo(d, hold_after=None, days=RUN_DAYS, closed_gate=False):
    """The example basin in d (its first days only) with the temperature grid written every step
    under its plain name, into a named pipe read by the returned reader (started; see FifoReader
    for hold_after). With closed_gate the reader starts with its gate cleared: the first write
    waits in open(2) until the gate is set (cleared after the start, the reader may already wait
    in its own open and take the first write, then leave the pipe without a reader)."""
    prepare(d, lambda t: short_period(days)(t).replace("55                  # write code",
                                                       "51                  # write code"))
    fifo = os.path.join(d, "output", "temp")
    os.mkfifo(fifo)
    reader = FifoReader(fifo, hold_after)
    if closed_gate:
        reader.gate.clear()
    reader.start()
    return reader


class Termination(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if shutil.which("xmllint") is None:
            raise unittest.SkipTest("xmllint is missing")
        # The uninterrupted run: the interrupted tables must be its first rows.
        d = scratch("signals_reference")
        reader = every_step_into_fifo(d)
        try:
            code, out = Launched(d).finish()
        finally:
            reader.stop()
        assert code == 0, out[-3000:]
        cls.reference = {t: table_rows(os.path.join(d, "output", t)) for t in ("temp_zones.txt", "prec_zones.txt")}

    def terminate(self, name, number, to="every", second=False, launcher_options=()):
        """Sends the signal once the first day is done, while the program waits in a grid write of
        the second (again after every process took the first when second is set)."""
        d = scratch(name)
        # The program waits in the grid write of the seventh step of the second day.
        reader = every_step_into_fifo(d, hold_after=30)
        launched = Launched(d, launcher_options=launcher_options)
        try:
            deadline = time.time() + TIMEOUT
            self.assertTrue(launched.wait_for(r"time loop: day completed, 1\.4\.2020", deadline),
                            "".join(launched.lines)[-3000:])
            # Before the hold every grid write also waits in write(2) whenever the reader lags
            # behind the one-page pipe: only a write seen after the hold is the one that stays.
            self.assertTrue(reader.held.wait(max(0.0, deadline - time.time())), "".join(launched.lines)[-3000:])
            self.assertTrue(launched.wait_until_writing_into(reader.path, deadline), "".join(launched.lines)[-3000:])
            launched.signal(number, to)
            if second:
                self.assertTrue(launched.wait_for(r"received! the run ends after this time step", deadline,
                                                  PROCESS_COUNT), "".join(launched.lines)[-3000:])
                # Still held in the write, process 0 stops there, between two diagnostics entries.
                launched.signal(number, to)
            else:
                reader.gate.set()
            code, out = launched.finish()
        finally:
            reader.stop()
        return code, out, d

    def assert_complete_outputs(self, d, out, name):
        # Every process took the signal once: none of them counted it as a second one.
        self.assertEqual(out.count("%s received! the run ends after this time step" % name), PROCESS_COUNT, out[-3000:])
        self.assertNotIn("received again", out)
        rc, lint = xmllint(os.path.join(d, DIAG))
        self.assertEqual(rc, 0, lint)
        entries = texts(d)
        self.assertIn("reached end of simulation sucessfully", entries)
        self.assertIn("termination signal (SIGTERM or SIGHUP) received: the run ends after this time step, "
                      "writing every output", entries)
        self.assertIn("exitcode 99", entries)
        self.assertNotIn("Ctrl-C: cancel the model?", out)
        days = [t for t in entries if t.startswith("time loop: day completed, ")]
        self.assertGreaterEqual(len(days), 1)
        self.assertLess(len(days), RUN_DAYS)
        for table, reference in self.reference.items():
            rows = table_rows(os.path.join(d, "output", table))
            self.assertEqual(rows, reference[:len(days)], table)
        grids = [f for f in os.listdir(os.path.join(d, "output"))
                 if not f.endswith(".txt") and not f.startswith(".") and f != "temp"]
        # A precipitation grid per day, and the period grids of the end of the run.
        self.assertGreaterEqual(len(grids), len(days) + 2, sorted(grids))
        for grid in grids:
            with open(os.path.join(d, "output", grid)) as f:
                try:
                    parse_text_grid(f.read())
                except ValueError as error:
                    self.fail("%s: %s" % (grid, error))

    def test_sigterm_ends_after_the_step_with_every_output_and_99(self):
        code, out, d = self.terminate("sigterm", signal.SIGTERM)
        self.assertEqual(code, 99, out[-3000:])
        self.assert_complete_outputs(d, out, "SIGTERM")

    @unittest.skipUnless(MPICH, "the serial program is its own launcher; OpenMPI's mpirun ends the job itself")
    def test_sigterm_to_the_launcher_reaches_every_process_once(self):
        code, out, d = self.terminate("sigterm_launcher", signal.SIGTERM, to="launcher")
        # Every process ends with 99: process 0's "exitcode 99" entry below.
        self.assertIn(code, launcher_codes(99, forwarded=True), out[-3000:])
        self.assert_complete_outputs(d, out, "SIGTERM")

    def test_sighup_ends_the_run_as_sigterm_does(self):
        code, out, d = self.terminate("sighup", signal.SIGHUP)
        self.assertEqual(code, 99, out[-3000:])
        self.assert_complete_outputs(d, out, "SIGHUP")

    def test_second_sigterm_stops_at_once_with_98(self):
        code, out, d = self.terminate("sigterm_twice", signal.SIGTERM, second=True,
                                      launcher_options=["-disable-auto-cleanup"] if MPICH else [])
        if not launcher_lost_the_end(code, out):
            self.assertEqual(code, 98, out[-3000:])
            stopped = out.count("SIGTERM received again! program stopped at once, exit code 98")
            if WITH_MPI and not MPICH:
                # OpenMPI's mpirun ends the other processes as soon as the first has stopped with 98
                # (with that turned off it returns 0 and loses the code): on a loaded machine it
                # ends some of them before their line reached the console. None prints it twice.
                self.assertIn(stopped, range(1, PROCESS_COUNT + 1), out[-3000:])
            else:
                self.assertEqual(stopped, PROCESS_COUNT, out[-3000:])
        rc, lint = xmllint(os.path.join(d, DIAG))
        self.assertEqual(rc, 0, lint)
        entries = diag_entries(os.path.join(d, DIAG))
        self.assertNotIn("reached end of simulation sucessfully", [t for _, t in entries])
        self.assertEqual(entries[-1], (2, "program stopped at once by a second SIGTERM or SIGHUP, exit code 98"))


class SecondSignalKeepsRows(unittest.TestCase):
    """Two SIGTERMs 50 ms apart, the program not held anywhere: the second stops it between two
    pieces of its work, after it has written every buffered row. No table loses the rows of the
    steps completed before the stop, and none ends in a torn row."""

    def test_second_sigterm_writes_every_buffered_row_and_tears_none(self):
        d = scratch("sigterm_twice_rows")
        # Two weeks: the signals, sent after the first day, mostly come long before the end of the
        # run (three days were often all done before them); stopped by them, the run takes no
        # longer than a shorter one.
        reader = every_step_into_fifo(d, days=14)
        launched = Launched(d, launcher_options=["-disable-auto-cleanup"] if MPICH else [])
        try:
            deadline = time.time() + TIMEOUT
            self.assertTrue(launched.wait_for(r"time loop: day completed, 1\.4\.2020", deadline),
                            "".join(launched.lines)[-3000:])
            # Both signals go to the processes found once: the first may end them all before the
            # second, which then finds none to wait for.
            try:
                targets = launched.ranked_pids(deadline) if WITH_MPI else [launched.process.pid]
            except RunEndedFirst:
                targets = []
            for k in range(2):
                if k:
                    time.sleep(0.05)
                for pid in targets:
                    try:
                        os.kill(pid, signal.SIGTERM)
                    except ProcessLookupError:
                        pass
            code, out = launched.finish()
        finally:
            reader.stop()
        if code == 0 and "exitcode 0" in texts(d):
            # Every day was done before the signals came (a fast machine, or a slow look for the
            # processes): nothing was interrupted.
            self.skipTest("the run ended before the signals reached it")
        # The second came during the run (98), or after its last step when the first had ended it (99).
        if not launcher_lost_the_end(code):
            self.assertIn(code, (98, 99), out[-3000:])
        rc, lint = xmllint(os.path.join(d, DIAG))
        self.assertEqual(rc, 0, lint)
        days = len([t for t in texts(d) if t.startswith("time loop: day completed, ")])
        self.assertGreaterEqual(days, 1)
        tables = [f for f in os.listdir(os.path.join(d, "output")) if f.endswith(".txt")]
        self.assertTrue(tables)
        for table in tables:
            with open(os.path.join(d, "output", table)) as f:
                text = f.read()
            self.assertTrue(text.endswith("\n"), table)
            rows = [line.split() for line in text.splitlines() if re.match(r"^\s*\d{4}\s", line)]
            self.assertTrue(rows, "%s lost its rows" % table)
            self.assertEqual({len(row) for row in rows}, {len(rows[0])}, table)
            dates = [tuple(int(v) for v in row[:4]) for row in rows]
            same_day = len(dates) > 1 and dates[1][:3] == dates[0][:3]
            per_day = 24 // (dates[1][3] - dates[0][3]) if same_day else 1
            # Every row of the completed days is there (day 1 of April at least).
            self.assertGreaterEqual(len(rows), per_day * days, table)


class CtrlC(unittest.TestCase):
    def wait_for_the_write(self, launched, deadline):
        """Waits until the program waits in the open(2) of its first grid; fails with its exit code
        and console when it ended before."""
        if launched.wait_until_opening_a_file(deadline):
            return
        if launched.process.poll() is None:
            self.fail("the grid was never written")
        code, out = launched.finish()
        self.fail("the program ended with %d before writing the grid:\n%s" % (code, out[-3000:]))

    def press_during_write(self, name, answer):
        d = scratch(name)
        reader = every_step_into_fifo(d, closed_gate=True)
        launched = Launched(d, stdin_text=answer)
        try:
            # The first step's grid write waits for a reader in open(2): the press comes during
            # the write, and the write goes on after it. A user's Ctrl-C reaches MPICH's mpiexec,
            # which passes it on to every process; under OpenMPI it is sent to every process.
            self.wait_for_the_write(launched, time.time() + TIMEOUT)
            launched.signal(signal.SIGINT, "launcher" if MPICH else "every")
            time.sleep(1)
            reader.gate.set()
            self.assertTrue(reader.opened.wait(TIMEOUT), "the grid was never written")
            code, out = launched.finish()
        finally:
            reader.stop()
        # Every process took the press once, and it was asked about once.
        self.assertEqual(out.count("Cntr-C pressed! please wait..."), PROCESS_COUNT, out[-3000:])
        self.assertEqual(out.count("Ctrl-C: cancel the model?"), 1, out[-3000:])
        rc, lint = xmllint(os.path.join(d, DIAG))
        self.assertEqual(rc, 0, lint)
        return code, out, d, reader

    def test_ctrl_c_during_a_grid_write_is_answered_at_the_next_step(self):
        code, out, d, reader = self.press_during_write("ctrl_c_during_write", "1\n")
        # Every process ends with 99: process 0's "exitcode 99" entry below.
        self.assertIn(code, launcher_codes(99, forwarded=MPICH), out[-3000:])
        entries = texts(d)
        self.assertIn("reached end of simulation sucessfully", entries)
        self.assertIn("exitcode 99", entries)
        days = [t for t in entries if t.startswith("time loop: day completed, ")]
        self.assertEqual(days, [])
        # The write that the press came into, and the next step's, are whole grids.
        grids = [g for text in reader.writes for g in split_text_grids(text)]
        self.assertGreaterEqual(len(grids), 2)
        for grid in grids:
            parse_text_grid(grid)

    def test_answer_two_stops_every_process_at_once_with_98(self):
        code, out, d, _ = self.press_during_write("ctrl_c_answer_two", "2\n")
        # Every process stops with 98: the last diagnostics entry below.
        self.assertIn(code, launcher_codes(98, forwarded=MPICH), out[-3000:])
        entries = texts(d)
        self.assertNotIn("reached end of simulation sucessfully", entries)
        self.assertEqual(entries[-1], "program manually killed by pressing Ctrl-C and selecting 2!")

    def test_a_press_that_reaches_a_process_after_the_question_is_asked_once(self):
        """The press reaches the last process only while process 0 waits for the answer, as a
        launcher that passes it on to every process in turn may deliver it: it is the same press,
        asked about once, and answer 0 lets the run go on to its end (the serial program ignores
        a press while it waits for the answer)."""
        d = scratch("ctrl_c_late_copy")
        reader = every_step_into_fifo(d, closed_gate=True)
        launched = Launched(d, stdin_text="0\n1\n")
        try:
            deadline = time.time() + TIMEOUT
            self.wait_for_the_write(launched, deadline)
            pids = launched.ranked_pids(deadline)
            launched.signal(signal.SIGINT, list(range(PROCESS_COUNT - 1)) or [0])
            reader.gate.set()
            self.assertTrue(launched.wait_for(r"choose one of the above options", deadline),
                            "".join(launched.lines)[-3000:])
            launched.signal(signal.SIGINT, [PROCESS_COUNT - 1])
            while not ignores(pids[-1], signal.SIGINT):
                self.assertLess(time.time(), deadline, "the last process never took the press")
                time.sleep(0.05)
            code, out = launched.finish()
        finally:
            reader.stop()
        self.assertEqual(code, 0, out[-3000:])
        self.assertEqual(out.count("Ctrl-C: cancel the model?"), 1, out[-3000:])
        entries = texts(d)
        self.assertIn("reached end of simulation sucessfully", entries)
        self.assertEqual(len([t for t in entries if t.startswith("time loop: day completed, ")]), RUN_DAYS)


if __name__ == "__main__":
    unittest.main()
