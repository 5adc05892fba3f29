"""Every output file, zone tables included, is byte-identical for any number of threads and processes:
the example basin and a two-day basin of three zones (tests/fixtures/two_day_zones) whose hourly zone
means lie on rounding boundaries of the six digits of the tables, so that a sum whose order depends on
how the rows are shared shows in the last digit. The serial program runs on 1 and 4 threads; the MPI
program on 1, 2, 3 and 4 processes against the serial program. The division of the cells among the
processes ("MPIRegions_0"), without a speed file, is an equal share per process, the same in every run
whatever the load or the threads."""

import glob
import os
import unittest

from kalvo_e2e import (WITH_MPI, compare_with_serial, completed, copy_fixture, output_files, process_count,
                       read_ascii_grid, run, scratch, skip_unless_comparing_thread_counts)
from test_example_basin import STATE_FILES, prepare as prepare_example


def prepare_two_day_zones(directory):
    copy_fixture("two_day_zones", directory)
    # Every process takes the same share of the cells, without timing itself first.
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")


# (name, prepare, control file, tables that the run must write)
BASINS = [
    ("example_basin", prepare_example, "basin.ctl", ("output/temp_zones.txt", "output/prec_zones.txt")),
    ("two_day_zones", prepare_two_day_zones, "run.ctl", ("output/temp_zones.txt",)),
]


class IdenticalOutputs(unittest.TestCase):
    def test_one_and_four_threads_write_the_same_files(self):
        skip_unless_comparing_thread_counts(self)
        for name, prepare, control, tables in BASINS:
            with self.subTest(name):
                runs = {}
                for threads in (1, 4):
                    d = scratch("identical_%s_threads%d" % (name, threads))
                    prepare(d)
                    inputs = set(output_files(d))
                    result = run([control], d, extra_env={"OMP_NUM_THREADS": str(threads)})
                    files = output_files(d)
                    completed(self, result, "%d threads" % threads, "Kalvo_Diag.xml",
                              sorted((set(files) - inputs) | set(tables)))
                    runs[threads] = (d, files)
                (one, files), (four, four_files) = runs[1], runs[4]
                self.assertEqual(four_files, files)
                for rel in files:
                    with open(os.path.join(one, rel), "rb") as a, open(os.path.join(four, rel), "rb") as b:
                        self.assertEqual(a.read(), b.read(), rel)

    def test_one_to_four_processes_write_the_files_of_the_serial_program(self):
        for name, prepare, control, tables in BASINS:
            with self.subTest(name):
                compare_with_serial(self, prepare, [control], "identical_" + name, process_counts=(1, 2, 3, 4),
                                    expected=tables, ignore=STATE_FILES)

    def test_the_division_of_the_cells_is_the_same_in_every_run(self):
        if not WITH_MPI:
            self.skipTest("only the MPI program divides the cells")
        n = process_count(3)
        runs = []
        for threads in (1, 4):
            d = scratch("identical_division_threads%d" % threads)
            prepare_example(d, days=1)
            # No speed file: nothing measured decides the shares.
            os.remove(os.path.join(d, "MpiSpeedFactor.dat"))
            result = run(["basin.ctl"], d, processes=n, extra_env={"OMP_NUM_THREADS": str(threads)})
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            paths = glob.glob(os.path.join(d, "**", "MPIRegions_0*"), recursive=True)
            self.assertEqual(len(paths), 1, paths)
            with open(paths[0], "rb") as f:
                runs.append((paths[0], f.read()))
        self.assertEqual(runs[1][1], runs[0][1])
        cells = [v for row in read_ascii_grid(runs[0][0]) for v in row if v != -9999]
        # The example's 112 cells: every process but the last its rounded equal share, the last the rest.
        share = int(len(cells) / n + 0.4999)
        counts = [cells.count(float(k)) for k in range(n)]
        self.assertEqual(len(cells), 112)
        self.assertEqual(counts, [share] * (n - 1) + [len(cells) - share * (n - 1)])


if __name__ == "__main__":
    unittest.main()
