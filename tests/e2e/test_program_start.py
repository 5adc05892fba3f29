"""The program's start: options, banners, control files in order, exit codes, diagnostics file."""

import os
import shutil
import unittest

from kalvo_e2e import (FIXTURES, WITH_MPI, compare_with_serial, diag_entries, mpi_diag_name,
                       process_counts_within, run, scratch, serial_diag_name)

USAGE_START = "\nusage: kalvovz[o]<32|64>|kalvompi64 <1-st cntrl-file>"


def diag_file(directory, name="Kalvo_Diag.xml"):
    return os.path.join(directory, mpi_diag_name(name) if WITH_MPI else serial_diag_name(name))


def launch(args, directory):
    return run(args, directory, processes=1 if WITH_MPI else None)


def write(directory, name):
    """A complete model without meteorological variables under the control-file name name."""
    source = os.path.join(FIXTURES, "minimal_model")
    for grid in ("zones.asc", "dem.asc"):
        shutil.copy(os.path.join(source, grid), directory)
    shutil.copy(os.path.join(source, "model.ctl"), os.path.join(directory, name))


class ProgramStart(unittest.TestCase):
    def test_without_arguments_writes_usage_and_ends_with_2(self):
        d = scratch("no_arguments")
        result = launch([], d)
        self.assertEqual(result.returncode, 2, result.stdout)
        self.assertIn(USAGE_START, result.stdout)
        self.assertIn("-repairAfterDump: let Kalvo try to repair", result.stdout)
        entries = diag_entries(diag_file(d))
        self.assertIn((0, "Exception 2 caught at top level!"), entries)
        self.assertEqual(entries[-1], (0, "Program aborted with exit code 2"))
        self.assertTrue(entries[-3][1].startswith(";-dumpmode: if soil moisture"), entries[-3])
        self.assertEqual(entries[-3][0], 3)

    def test_options_only_end_normally(self):
        d = scratch("options_only")
        result = launch(["-diaglevel:debug", "-dumpmode:3"], d)
        self.assertEqual(result.returncode, 0, result.stdout)
        self.assertIn("exitcode 0\n", result.stdout)
        self.assertIn("o.k.\n\nthe end.", result.stdout)
        entries = diag_entries(diag_file(d))
        self.assertEqual(entries[-2:], [(4, "exitcode 0"), (4, "o.k.;;the end.")])
        self.assertEqual(entries[0], (4, "--"))  # 76 dashes shrink to two in the file

    def test_control_files_run_in_command_line_order(self):
        d = scratch("two_files")
        write(d, "first.ctl")
        write(d, "second.ctl")
        result = launch(["first.ctl", "second.ctl"], d)
        self.assertEqual(result.returncode, 0, result.stdout)
        texts = [t for _, t in diag_entries(diag_file(d))]
        self.assertEqual(texts.count("end of initialization reached..."), 2)
        self.assertEqual(texts.count("deleting modules..."), 2)

        # A missing second file ends the run after the first one was run completely.
        d = scratch("second_missing")
        write(d, "first.ctl")
        result = launch(["first.ctl", "missing.ctl"], d)
        self.assertEqual(result.returncode, 28, result.stdout)
        texts = [t for _, t in diag_entries(diag_file(d))]
        self.assertEqual(texts.count("deleting modules..."), 1)
        tail = texts[texts.index("deleting modules..."):]
        self.assertEqual(tail[-4:], ["error opening missing.ctl", "exceptions in ModellApplication::init() caught!",
                                     "Exception 28 caught at top level!", "Program aborted with exit code 28"])

    def test_earlier_occurrence_of_an_option_is_a_control_file(self):
        d = scratch("option_twice")
        write(d, "run.ctl")
        result = launch(["-diaglevel:info", "run.ctl", "-diaglevel:fatal"], d)
        self.assertEqual(result.returncode, 28, result.stdout)
        self.assertIn("error opening -diaglevel:info", result.stdout)
        self.assertIn((0, "error opening -diaglevel:info"), diag_entries(diag_file(d)))

    def test_dump_option_in_a_name_is_never_a_control_file(self):
        d = scratch("dump_name")
        result = launch(["no-such-dumpmode-file.ctl", "x-repairAfterDump"], d)
        self.assertEqual(result.returncode, 0, result.stdout)

    def test_diaglevel_words_filter_the_file(self):
        cases = [("FATAL", {0}), ("error", {0, 1}), ("warning", {0, 1, 2}), ("Info", {0, 1, 2, 3}),
                 ("debug", {0, 1, 2, 3, 4}), ("", {0, 1, 2, 3, 4}), ("loud", {0, 1, 2, 3, 4})]
        for word, levels in cases:
            with self.subTest(word=word):
                d = scratch("level_" + (word or "empty"))
                result = launch(["-diaglevel:" + word, "missing.ctl"], d)
                self.assertEqual(result.returncode, 28)
                found = {level for level, _ in diag_entries(diag_file(d))}
                self.assertEqual(found, levels & {0, 4})
                self.assertIn("file modapuzr, compiled at", result.stdout)  # the console is never filtered

    def test_diagfile_name_and_fallback(self):
        d = scratch("diagfile")
        result = launch(["-diagfile:out.run.xml"], d)
        self.assertEqual(result.returncode, 0)
        self.assertTrue(os.path.exists(diag_file(d, "out.run.xml")))

        d = scratch("diagfile_fallback")
        result = launch(["-diagfile:no/such/dir/run.xml"], d)
        self.assertEqual(result.returncode, 0)
        self.assertIn("----- Warning -----\n error opening diagnostics output file no/such/dir/run", result.stdout)
        self.assertIn("using default name Kalvo_Diag.xml in actual working directory", result.stdout)
        diag_entries(os.path.join(d, "Kalvo_Diag.xml"))


@unittest.skipUnless(WITH_MPI, "MPI build")
class MpiProgramStart(unittest.TestCase):
    def test_processes_report_and_only_process_0_writes(self):
        for n in process_counts_within((2, 3)):
            with self.subTest(processes=n):
                d = scratch("mpi_report_%d" % n)
                write(d, "run.ctl")
                result = run(["run.ctl"], d, processes=n)
                self.assertEqual(result.returncode, 0, result.stdout)
                for rank in range(2, n + 1):
                    self.assertIn("\n this is the MPI-Version of Kalvo, here is instance %d of %d\n" % (rank, n),
                                  result.stdout)
                # Process 0's console pieces may interleave with the other processes' lines: read its file.
                self.assertIn((4, "; this is the MPI-Version of Kalvo, here is instance 1 of %d" % n),
                              diag_entries(os.path.join(d, "Kalvo_Diag_0.xml")))
                self.assertIn("This is OpenMP thread 0\n", result.stdout)
                for rank in range(n):
                    self.assertRegex(result.stdout, r"\*\*\* There are \d+ OpenMP threads total for MPI process %d"
                                     % rank)
                self.assertEqual(sorted(f for f in os.listdir(d) if f.endswith(".xml")), ["Kalvo_Diag_0.xml"])
                self.assertIn("(mpi-rank  0) exitcode 0", result.stdout)

    def test_same_entries_as_serial_program(self):
        def prepare(d):
            write(d, "a.ctl")
            write(d, "b.ctl")
        compare_with_serial(self, prepare, ["a.ctl", "b.ctl", "-diaglevel:info"], "mpi_same_entries")
        compare_with_serial(self, prepare, [], "mpi_same_usage", code=2)
        compare_with_serial(self, prepare, ["a.ctl", "nothing.ctl"], "mpi_same_failure", code=28)


if __name__ == "__main__":
    unittest.main()
