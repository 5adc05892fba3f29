#!/usr/bin/env python3
"""Checks that two builds write the same files: runs the basins of the end-to-end tests (the example
basin, the zone-table basin and the basins of the sub-models, with their grids and zone tables) and
the benchmark's example configuration at 400 x 400 cells (its grids in blocks of their own) with the
programs of an older build ("before") and of a newer one ("after"), and compares every output file
of each run shape byte for byte: the serial programs on 1 and 4 threads, the MPI programs on 1, 2, 3
and 4 processes. The exit codes must agree as well. Diagnostics files and the files of the division
of the cells among the processes are not compared.

Usage: bench/compare_outputs.py BEFORE_KALVOVZO64 BEFORE_KALVOMPI64 AFTER_KALVOVZO64 AFTER_KALVOMPI64
           [--launcher "mpirun.openmpi --allow-run-as-root --oversubscribe"] [--work DIR]
           [--only NAME ...] [--keep-before]
Prints one line per basin and run shape ("same" or the differing files) and ends with 1 when any
file differs. A few minutes on an idle machine of eight cores; --keep-before keeps the runs of the
before programs for later calls (in build/compare-outputs), which then run only the after programs.
"""

import argparse
import os
import shlex
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
E2E = os.path.join(HERE, "..", "tests", "e2e")
sys.path.insert(0, E2E)

import kalvo_e2e  # noqa: E402
import test_evapotranspiration  # noqa: E402
import test_example_basin  # noqa: E402
import test_identical_outputs  # noqa: E402
import test_interception  # noqa: E402
import test_meteo_regression  # noqa: E402
import test_penman_monteith  # noqa: E402
import test_radiation_correction  # noqa: E402
import test_special_output  # noqa: E402
import test_unsatzone  # noqa: E402


def bench_basin(directory):
    """The benchmark's example configuration at 400 x 400 cells for one day."""
    subprocess.run([sys.executable, os.path.join(HERE, "make_bench_basin.py"), directory, "400", "example",
                    "1"], check=True, stdout=subprocess.DEVNULL)


# (name, prepare(directory), arguments, files not compared)
UNSAT_LOGS = tuple("modell_%d.log" % rank for rank in range(4))
BASINS = [
    ("example_basin", test_example_basin.prepare, ["basin.ctl"], ()),
    ("two_day_zones", test_identical_outputs.prepare_two_day_zones, ["run.ctl"], ()),
    ("bench_example_400", bench_basin, ["example.ctl"], ()),
    ("evapotranspiration_wendling", test_evapotranspiration.prepare, ["wendling_hourly.ctl"], ()),
    ("evapotranspiration_hamon", test_evapotranspiration.prepare, ["hamon.ctl"], ()),
    ("penman_monteith_two_layer", test_penman_monteith.prepare, ["two_layer_hourly.ctl"], ()),
    ("penman_monteith_fao18", test_penman_monteith.prepare, ["fao18.ctl"], ()),
    ("interception", test_interception.prepare, [test_interception.CONTROL], ()),
    ("radiation_correction_hourly", test_radiation_correction.prepare, ["hourly.ctl"], ()),
    ("radiation_correction_daily", test_radiation_correction.prepare, ["daily.ctl"], ()),
    ("meteo_regression", test_meteo_regression.prepare, ["run.ctl"], ()),
    ("special_output", test_special_output.prepare, ["basin.ctl"], ()),
    ("unsatzone", test_unsatzone.prepare, [test_unsatzone.CONTROL], UNSAT_LOGS),
]


def run_shape(work, name, label, shape, program, prepare, arguments, launcher, keep=False):
    """Runs program in a fresh directory made ready by prepare; returns (directory, exit code). With keep,
    the run of an earlier call of this script with the same program is taken when there is one."""
    directory = os.path.join(work, "%s_%s_%s" % (name, label, shape))
    done_file = directory + ".done"
    if keep and os.path.isfile(done_file):
        with open(done_file) as f:
            kept_program, code = f.read().split("\n")[:2]
        if kept_program == program and os.path.isdir(directory):
            return directory, int(code)
    shutil.rmtree(directory, ignore_errors=True)
    if os.path.exists(done_file):
        os.remove(done_file)
    os.makedirs(directory)
    prepare(directory)
    os.makedirs(os.path.join(directory, "output"), exist_ok=True)
    env = dict(os.environ)
    command = [program] + arguments
    if shape.startswith("np"):
        env["OMP_NUM_THREADS"] = "1"
        command = launcher + ["-np", shape[2:]] + command
    else:
        env["OMP_NUM_THREADS"] = shape[1:]
    done = subprocess.run(command, cwd=directory, env=env, stdout=subprocess.DEVNULL,
                          stderr=subprocess.DEVNULL, stdin=subprocess.DEVNULL, timeout=600)
    if keep:
        with open(done_file, "w") as f:
            f.write("%s\n%d\n" % (program, done.returncode))
    return directory, done.returncode


def differing_files(one, other, ignore):
    files = kalvo_e2e.output_files(one, ignore)
    other_files = kalvo_e2e.output_files(other, ignore)
    differing = sorted(set(files) ^ set(other_files))
    for rel in sorted(set(files) & set(other_files)):
        with open(os.path.join(one, rel), "rb") as a, open(os.path.join(other, rel), "rb") as b:
            if a.read() != b.read():
                differing.append(rel)
    return differing, len(files)


def main():
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("programs", nargs=4, metavar="PROGRAM")
    parser.add_argument("--launcher", default="mpirun.openmpi --allow-run-as-root --oversubscribe")
    parser.add_argument("--work", default=os.path.join(HERE, "..", "build", "compare-outputs"))
    parser.add_argument("--only", nargs="*", default=None, help="names of the basins to run")
    parser.add_argument("--keep-before", action="store_true",
                        help="keep the runs of the before programs and take them again in later calls")
    options = parser.parse_args()
    before_serial, before_mpi, after_serial, after_mpi = (os.path.realpath(p) for p in options.programs)
    launcher = shlex.split(options.launcher)
    work = os.path.realpath(options.work)
    os.makedirs(work, exist_ok=True)

    shapes = [("t1", before_serial, after_serial), ("t4", before_serial, after_serial)]
    shapes += [("np%d" % n, before_mpi, after_mpi) for n in (1, 2, 3, 4)]
    failed = False
    for name, prepare, arguments, ignore in BASINS:
        if options.only and name not in options.only:
            continue
        for shape, before, after in shapes:
            one, one_code = run_shape(work, name, "before", shape, before, prepare, arguments, launcher,
                                      keep=options.keep_before)
            other, other_code = run_shape(work, name, "after", shape, after, prepare, arguments, launcher)
            differing, count = differing_files(one, other, ignore)
            if one_code != other_code:
                differing.insert(0, "exit code %d, before %d" % (other_code, one_code))
            if count == 0:
                differing.insert(0, "no output file")
            failed = failed or bool(differing)
            print("%-30s %-4s %3d files  %s" % (name, shape, count, "same" if not differing else
                                                 "DIFF: " + ", ".join(differing[:8])), flush=True)
            if not differing:
                if not options.keep_before:
                    shutil.rmtree(one, ignore_errors=True)
                shutil.rmtree(other, ignore_errors=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
