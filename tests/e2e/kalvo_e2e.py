"""Helpers of the end-to-end tests: run the programs in scratch directories, read their
diagnostics files, and compare the MPI program on 1, 2 and 3 processes with the serial one."""

import datetime
import glob
import hashlib
import json
import os
import re
import shutil
import subprocess
import xml.etree.ElementTree as ET
from array import array

PROGRAM = os.environ.get("KALVO_PROGRAM", "")
WITH_MPI = os.environ.get("KALVO_WITH_MPI") == "1"
# The program is built with AddressSanitizer: it checks memory, and the optimised build compares
# outputs between thread counts.
SANITIZED = os.environ.get("KALVO_SANITIZED") == "1"
SERIAL_PROGRAM = os.environ.get("KALVO_SERIAL_PROGRAM") or ("" if WITH_MPI else PROGRAM)
LAUNCHER = os.environ.get("KALVO_MPI_LAUNCHER", "").split()
# The most processes the comparisons and bad-input runs start (KALVO_E2E_MAX_PROCESSES; 0 or unset:
# no limit; the signal tests always start three). The test script sets it for MPICH on machines with
# fewer than three cores: MPICH's waiting processes poll, and with more processes than cores every
# exchange waits for a time slice of the scheduler.
MAX_PROCESSES = int(os.environ.get("KALVO_E2E_MAX_PROCESSES", "0") or 0)


def process_counts_within(counts):
    """The process counts of counts that the limit allows; where it allows none of them, the smallest
    one cut to the limit (a comparison on three processes runs on two under a limit of two)."""
    allowed = tuple(n for n in counts if MAX_PROCESSES <= 0 or n <= MAX_PROCESSES)
    return allowed or (process_count(min(counts)),)


def process_count(n):
    """n processes, or as many as the limit allows."""
    return n if MAX_PROCESSES <= 0 else min(n, MAX_PROCESSES)
FIXTURES = os.environ.get("KALVO_FIXTURES_DIR", os.path.join(os.path.dirname(__file__), "..", "fixtures"))
SCRATCH = os.environ.get("KALVO_SCRATCH_DIR", "/tmp/kalvo_e2e")

PI_NS = "{http://www.wldelft.nl/fews/PI}"

# Entries that only one of the two builds writes, or that carry the build time.
BUILD_SPECIFIC = ("Kalvo-Rix (MPI) ", "Kalvo-Rix (OpenMP) ", "Version: ",
                  "\n this is the MPI-Version of Kalvo")


# Whole entries that differ between the builds: the end of the flow-time zones' reduction.
BUILD_SPECIFIC_ENTRIES = ("done", "done and reduced to rank 0")


# Entries of the division of the cells among the processes, which depend on their number, and of the
# exchange of stacks between processes, which one process does not make.
PROCESS_SPECIFIC = ("MPI wtime: ", "received MPI wtime: ", "MPI performance weight: ", "MPI num cells: ",
                    "synchronising stack ", "re-distributing stack ")


def build_specific(text):
    """Banner lines of one build, the "file <unit>, compiled at ..." entries of every module, the
    entries that differ as a whole between the builds, and the entries of the division of the cells
    among the processes."""
    text = text.replace(";", "\n")
    return (text.startswith(BUILD_SPECIFIC) or text.startswith(PROCESS_SPECIFIC)
            or text in BUILD_SPECIFIC_ENTRIES or (text.startswith("file ") and ", compiled at " in text))


class Run:
    def __init__(self, returncode, stdout, directory):
        self.returncode = returncode
        self.stdout = stdout
        self.dir = directory

    def path(self, name):
        return os.path.join(self.dir, name)


# The scratch directories that this process made (scratch), which run_module.py removes once all of
# its tests have passed.
MADE = []


def scratch(name):
    """A fresh, empty directory for one run."""
    path = os.path.join(SCRATCH, name)
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    MADE.append(path)
    return path


def remove_scratch():
    """Removes the scratch directories that this process made."""
    for path in MADE:
        shutil.rmtree(path, ignore_errors=True)
    MADE.clear()


def copy_fixture(fixture, directory):
    source = os.path.join(FIXTURES, fixture)
    for entry in os.listdir(source):
        src = os.path.join(source, entry)
        if os.path.isdir(src):
            shutil.copytree(src, os.path.join(directory, entry))
        else:
            shutil.copy(src, directory)


def prepare_fixture(fixture, directory):
    """The fixture in directory, with an empty output directory; every process takes the same share
    of the cells, without timing itself first."""
    copy_fixture(fixture, directory)
    os.makedirs(os.path.join(directory, "output"), exist_ok=True)
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")


def replace_once(path, old, new):
    """Replaces the first old in the file at path with new; old must stand in it."""
    with open(path) as f:
        text = f.read()
    assert old in text, old
    with open(path, "w") as f:
        f.write(text.replace(old, new, 1))


def read_ascii_grid(path):
    """The values of a text grid, row after row, without its six header lines."""
    with open(path) as f:
        lines = f.read().split("\n")
    return [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]


def ascii_grid_header(path):
    """The six header lines of a text grid."""
    with open(path) as f:
        return f.read().split("\n")[:6]


def read_ascii_values(path):
    """The values of a text grid in row order, one list."""
    return [v for row in read_ascii_grid(path) for v in row]


def write_ascii_grid(path, header, rows, fmt="%g"):
    """A text grid: the six header lines, then the rows, each value written with fmt (a text as it
    stands)."""
    with open(path, "w") as f:
        f.write("\n".join(header) + "\n")
        for row in rows:
            f.write(" ".join(v if isinstance(v, str) else fmt % v for v in row) + "\n")


def read_double_grid(path):
    """The values of a binary double grid, row after row, without its twelve header values."""
    data = array("d")
    with open(path, "rb") as f:
        data.frombytes(f.read())
    return list(data[12:])


def file_stamps(directory, base):
    """The date stamps of the files base_<stamp> in directory, in step order."""
    found = sorted(glob.glob(os.path.join(directory, base + "_*")))
    return [p[len(os.path.join(directory, base)) + 1:] for p in found]


def read_text_stack(path, levels):
    """Per cell in row order the levels 0..levels of a text stack (one value a line below its twelve
    header lines)."""
    with open(path) as f:
        values = [float(v) for v in f.read().splitlines()[12:]]
    return [values[i:i + levels + 1] for i in range(0, len(values), levels + 1)]


def read_double_stack(path, levels):
    """Per cell in row order the levels 0..levels of a binary double stack."""
    values = read_double_grid(path)
    return [values[i:i + levels + 1] for i in range(0, len(values), levels + 1)]


def read_zone_table(path):
    """The rows of a zone table below its three header lines: the values of the zone columns and the
    total, without the date."""
    with open(path) as f:
        lines = f.read().splitlines()
    return [[float(v) for v in line.split()[4:]] for line in lines[3:] if line.strip()]


def read_dated_zone_table(path):
    """The rows of a zone table below its three header lines: (year, month, day, hour) and the values."""
    with open(path) as f:
        lines = f.read().splitlines()
    return [(tuple(int(v) for v in line.split()[:4]), [float(v) for v in line.split()[4:]])
            for line in lines[3:] if line.strip()]


def rewrite_station_rows(path, first, hours, values, fmt="%.4f"):
    """Replaces the rows of the station file at path, keeping its five header lines: one row for each
    of hours hours from first (a datetime) on, with the stations' values values(h) of hour h."""
    with open(path) as f:
        header = f.read().splitlines()[:5]
    rows = []
    for h in range(hours):
        t = first + datetime.timedelta(hours=h)
        rows.append(" ".join(["%d %d %d %d" % (t.year, t.month, t.day, t.hour)] + [fmt % v for v in values(h)]))
    with open(path, "w") as f:
        f.write("\n".join(header + rows) + "\n")


def assert_same_files(test, one, other):
    """Asserts that the runs in the directories one and other left the same files, byte for byte."""
    files = output_files(one)
    test.assertEqual(output_files(other), files)
    for rel in files:
        with open(os.path.join(one, rel), "rb") as a, open(os.path.join(other, rel), "rb") as b:
            test.assertEqual(a.read(), b.read(), rel)


def copy_outputs(source, target, names):
    """Copies the files names of the output directory of the run in source into that of target (the
    state that a later run reads)."""
    for name in names:
        shutil.copyfile(os.path.join(source, "output", name), os.path.join(target, "output", name))


def assert_same_outputs(test, one, other, keep):
    """Asserts that every file of the output directory of the run in other whose name keep(name)
    accepts is byte for byte the file of that name of the run in one; returns how many it compared."""
    compared = 0
    for name in sorted(os.listdir(os.path.join(other, "output"))):
        if not keep(name):
            continue
        with test.subTest(file=name):
            with open(os.path.join(one, "output", name), "rb") as f, \
                    open(os.path.join(other, "output", name), "rb") as g:
                test.assertEqual(g.read(), f.read())
            compared += 1
    return compared


def rows_after_split(path, at):
    """The lines before the rows and the rows from the date at = (year, month, day, hour) on of a table
    or control-point file; of a table of one row per day, the row of a day that the split cuts (at an
    hour above 0) is left out: it holds a sum or mean of part of the day."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    rows = [line for line in lines if re.match(rb"^\s*\d{4}\s", line)]
    head = [line for line in lines if not re.match(rb"^\s*\d{4}\s", line)]
    keys = [tuple(int(v) for v in line.split()[:4]) for line in rows]
    daily = len({k[:3] for k in keys}) == len(keys)
    return head, [line for line, k in zip(rows, keys) if k >= at and not (daily and at[3] > 0 and k[:3] == at[:3])]


def assert_second_half_equals(test, whole, second, rows_from_split, skip=(".sum", ".mit")):
    """Every output of the restarted second half (directory second) equals the continuous run's (whole):
    tables and control-point files from the split on (rows_from_split(path) gives a file's head and its
    rows from the split on), every other file byte for byte; files ending in skip (statistics of the
    run's whole period) are left out. Returns the names compared."""
    compared = []
    for name in sorted(os.listdir(os.path.join(second, "output"))):
        if name.endswith(skip):
            continue
        a = os.path.join(whole, "output", name)
        b = os.path.join(second, "output", name)
        with test.subTest(file=name):
            test.assertTrue(os.path.exists(a), name)
            if name.endswith(".txt"):
                head_a, rows_a = rows_from_split(a)
                head_b, rows_b = rows_from_split(b)
                test.assertEqual(head_b, head_a)
                test.assertTrue(rows_b)
                test.assertEqual(len(rows_b), len(rows_a))
                differing = [(x, y) for x, y in zip(rows_a, rows_b) if x != y]
                test.assertFalse(differing, "%d of %d rows differ, the first: %r" % (
                    len(differing), len(rows_a), differing[:1]))
            else:
                with open(a, "rb") as f, open(b, "rb") as g:
                    test.assertTrue(g.read() == f.read(), name)
            compared.append(name)
    return compared


def skip_unless_comparing_thread_counts(test):
    """Skips test outside the optimised serial build: the MPI build compares its processes with the
    serial program, and the sanitizer build would only repeat the comparison at many times the cost."""
    if WITH_MPI:
        test.skipTest("the serial build compares its thread counts")
    if SANITIZED:
        test.skipTest("the optimised serial build compares its thread counts")


def assert_thread_counts_write_the_same_files(test, run_fixture):
    """In the optimised serial build (see skip_unless_comparing_thread_counts): the directories that
    run_fixture(1) and run_fixture(4) return, run on 1 and on 4 threads, hold the same files."""
    skip_unless_comparing_thread_counts(test)
    assert_same_files(test, run_fixture(1), run_fixture(4))


def run(args, directory, program=None, processes=None, timeout=300, stdin=None, extra_env=None):
    """Runs a program in directory; with processes, through the MPI launcher; extra_env adds
    environment variables."""
    program = program or PROGRAM
    command = [program] + list(args)
    if processes is not None:
        command = LAUNCHER + ["-np", str(processes)] + command
    env = dict(os.environ)
    env.setdefault("OMP_NUM_THREADS", "2")
    # A run that names its threads compares them with other counts: every row loop shares its rows
    # among them, also where the fixture is small and the loop would stay on one thread
    # (OMP_DYNAMIC=false). The other runs choose as a user's run does: on the small fixtures, forcing
    # two threads into every loop took 2.5 times the processor time of one thread (the example basin's
    # year: 10 s against 4 s), with more processes than cores in the MPI runs.
    if "OMP_NUM_THREADS" in (extra_env or {}):
        env.setdefault("OMP_DYNAMIC", "false")
    env.update(extra_env or {})
    done = subprocess.run(command, cwd=directory, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          timeout=timeout, env=env, input=stdin, text=True)
    return Run(done.returncode, done.stdout, directory)


def diag_entries(path, keep_build_specific=True):
    """(level, description) of every entry line, without the start and end lines. Parsing with
    ElementTree also proves the file well-formed."""
    root = ET.parse(path).getroot()
    assert root.tag == PI_NS + "Diag", root.tag
    lines = [(int(e.get("level")), e.get("description")) for e in root]
    assert lines[0][1].startswith("Kalvo start at "), lines[0]
    assert lines[-1][1].startswith("Kalvo finished at "), lines[-1]
    entries = lines[1:-1]
    if not keep_build_specific:
        entries = [e for e in entries if not build_specific(e[1])]
    return entries


def serial_diag_name(name="Kalvo_Diag.xml"):
    return name


def mpi_diag_name(name="Kalvo_Diag.xml"):
    base = name.rsplit(".", 1)[0] if "." in name else name
    return base + "_0.xml"


# Files that only the MPI program writes: the grid of the processes of the cells and the
# per-process grids of the hydrologic response units.
MPI_ONLY_FILES = re.compile(r"(^|/)(MPIRegions_\d+|(All|Master)_HydrologicResponseUnits_\d{3})$")


def output_files(directory, ignore=()):
    """Relative paths of the files a run left, without diagnostics files and the files that only
    the MPI program writes."""
    found = []
    for top, _, files in os.walk(directory):
        for f in files:
            rel = os.path.relpath(os.path.join(top, f), directory)
            if rel.startswith("Kalvo_Diag") or rel in ignore or MPI_ONLY_FILES.search(rel):
                continue
            found.append(rel)
    return sorted(found)


def completed(test, result, what, diag_name, files, code=0):
    """Asserts that a run to be compared ended with code (0 unless the comparison is of a failure),
    wrote its diagnostics file and left every output file it is compared by, none of them empty:
    two runs that fail alike, or that write nothing, do not count as equal."""
    test.assertEqual(result.returncode, code,
                     "%s ended with %d:\n%s" % (what, result.returncode, result.stdout[-3000:]))
    test.assertTrue(os.path.isfile(os.path.join(result.dir, diag_name)), "%s wrote no %s" % (what, diag_name))
    if code == 0:
        test.assertTrue(files, "%s wrote no output file" % what)
    for rel in files:
        path = os.path.join(result.dir, rel)
        test.assertTrue(os.path.isfile(path), "%s wrote no %s" % (what, rel))
        test.assertGreater(os.path.getsize(path), 0, "%s wrote %s empty" % (what, rel))


def run_on_threads(test, directory, control, threads, ignore=()):
    """Runs the program on control in directory, made ready, with threads OpenMP threads; asserts that
    it completed (see completed) with the files it wrote, those named in ignore apart. Returns the run."""
    inputs = set(output_files(directory, ignore))
    result = run([control], directory, extra_env={"OMP_NUM_THREADS": str(threads)})
    completed(test, result, control, "Kalvo_Diag.xml", sorted(set(output_files(directory, ignore)) - inputs))
    return result


# Where the MPI variants keep the serial program's runs that they compare with (KALVO_SERIAL_RUNS,
# set by the tests' build files): the second MPI variant compares with the runs of the first instead
# of running them again. A run is found by the serial program (its path, size and time), its
# arguments, the environment of the run and the bytes of every file that prepare put in its directory.
SERIAL_RUNS = os.environ.get("KALVO_SERIAL_RUNS", "")


def serial_run_key(args, directory):
    digest = hashlib.sha256()
    program = os.stat(SERIAL_PROGRAM)
    # The program reads only the OpenMP variables of its environment.
    environment = {k: v for k, v in os.environ.items() if k.startswith("OMP_")}
    digest.update(json.dumps([os.path.realpath(SERIAL_PROGRAM), program.st_size, program.st_mtime_ns, list(args),
                              sorted(environment.items())]).encode())
    for rel in output_files(directory):
        digest.update(rel.encode() + b"\0")
        with open(os.path.join(directory, rel), "rb") as f:
            digest.update(hashlib.sha256(f.read()).digest())
    return digest.hexdigest()


def serial_run(args, directory):
    """The serial program's run in directory (made ready), or the same run's files and result kept by
    an earlier MPI variant (SERIAL_RUNS)."""
    if not SERIAL_RUNS:
        return run(args, directory, program=SERIAL_PROGRAM)
    kept = os.path.join(SERIAL_RUNS, serial_run_key(args, directory))
    if os.path.isfile(os.path.join(kept, "result.json")):
        shutil.rmtree(directory)
        shutil.copytree(os.path.join(kept, "files"), directory, symlinks=True)
        with open(os.path.join(kept, "result.json")) as f:
            result = json.load(f)
        return Run(result["returncode"], result["stdout"], directory)
    serial = run(args, directory, program=SERIAL_PROGRAM)
    os.makedirs(SERIAL_RUNS, exist_ok=True)
    partial = kept + ".%d" % os.getpid()
    shutil.rmtree(partial, ignore_errors=True)
    shutil.copytree(directory, os.path.join(partial, "files"), symlinks=True)
    with open(os.path.join(partial, "result.json"), "w") as f:
        json.dump({"returncode": serial.returncode, "stdout": serial.stdout}, f)
    try:
        os.rename(partial, kept)
    except OSError:  # kept meanwhile by another test of the same run
        shutil.rmtree(partial, ignore_errors=True)
    return serial


def compare_with_serial(test, prepare, args, name, process_counts=(1, 2, 3), diag_name="Kalvo_Diag.xml",
                        ignore=(), expected=(), code=0):
    """Runs the serial program and the MPI program on each process count, each in a directory
    made ready by prepare(directory); asserts that every run ends with 0 and writes its output files,
    none empty (those named in expected among them; files that prepare put there may be empty), the
    same diagnostics entries (apart from the lines only one build writes) and byte-identical output
    files (apart from those named in ignore).
    In the MPI build a missing serial program is a failure, not a reason to skip."""
    if not WITH_MPI:
        test.skipTest("serial build: the MPI build compares its program with this one")
    test.assertTrue(SERIAL_PROGRAM and os.path.isfile(SERIAL_PROGRAM) and os.access(SERIAL_PROGRAM, os.X_OK),
                    "no serial program to compare with (KALVO_SERIAL_PROGRAM=%r)" % SERIAL_PROGRAM)
    serial_dir = scratch(name + "_serial")
    prepare(serial_dir)
    inputs = set(output_files(serial_dir, ignore))
    serial = serial_run(args, serial_dir)
    serial_files = output_files(serial_dir, ignore)
    # The files that the run wrote must exist and hold something; the inputs are compared as well.
    written = sorted((set(serial_files) - inputs) | set(expected))
    completed(test, serial, "the serial program", serial_diag_name(diag_name), written, code)
    serial_entries = diag_entries(os.path.join(serial_dir, serial_diag_name(diag_name)), False)
    for n in process_counts_within(process_counts):
        with test.subTest(processes=n):
            mpi_dir = scratch("%s_np%d" % (name, n))
            prepare(mpi_dir)
            mpi = run(args, mpi_dir, processes=n)
            completed(test, mpi, "%d processes" % n, mpi_diag_name(diag_name), written, code)
            test.assertEqual(diag_entries(os.path.join(mpi_dir, mpi_diag_name(diag_name)), False), serial_entries)
            test.assertEqual(output_files(mpi_dir, ignore), serial_files)
            for rel in serial_files:
                with open(os.path.join(serial_dir, rel), "rb") as a, open(os.path.join(mpi_dir, rel), "rb") as b:
                    test.assertEqual(a.read(), b.read(), rel)
    return serial


# The logs of the processes: a process writes the lines of its own cells into its own log
# ("modell_<rank>.log"), so the comparisons leave them out and compare their lines apart.
PROCESS_LOGS = tuple("modell_%d.log" % rank for rank in range(3))
RANK_TAG = re.compile(r"^\(mpi_rank \d+\) ")


def assert_process_logs_match_serial(test, name, process_counts=(2, 3)):
    """After compare_with_serial(test, ..., name, ...): asserts that the lines of the processes' logs
    of each run on process_counts, without their process tags and in any order, are the lines of the
    serial program's log; returns those, sorted."""
    with open(os.path.join(SCRATCH, name + "_serial", "modell_0.log")) as f:
        serial_lines = sorted(RANK_TAG.sub("", line) for line in f.read().splitlines())
    for n in process_counts_within(process_counts):
        with test.subTest(processes=n):
            lines = []
            for log in PROCESS_LOGS:
                path = os.path.join(SCRATCH, "%s_np%d" % (name, n), log)
                if os.path.exists(path):
                    with open(path) as f:
                        lines += [RANK_TAG.sub("", line) for line in f.read().splitlines()]
            test.assertEqual(sorted(lines), serial_lines)
    return serial_lines
