"""The comparison of the MPI program with the serial one (kalvo_e2e.compare_with_serial) on stand-in
programs: identical runs pass; a run that fails, a missing or empty output file, two runs that fail
alike and a missing serial program are reported as failures, never as a pass or a skip. The runner
of a module (run_module.py) removes its scratch directories only when all its tests passed."""

import os
import stat
import subprocess
import sys
import unittest
from unittest import mock

import kalvo_e2e
from kalvo_e2e import scratch

# A stand-in for either program: writes the diagnostics file the real one would (numbered by
# process under the launcher), the output files given as "name=content" (empty after "=") and ends
# with the given code. Shell scripts: they start fast.
def stand_in(files, code):
    lines = ["#!/bin/sh",
             'diag=Kalvo_Diag.xml; [ -n "$STAND_IN_PROCESSES" ] && diag=Kalvo_Diag_0.xml',
             "cat > \"$diag\" <<'EOF'",
             '<Diag xmlns="http://www.wldelft.nl/fews/PI">',
             '<line level="3" description="Kalvo start at 0"/>',
             '<line level="3" description="end of initialization reached..."/>',
             '<line level="3" description="Kalvo finished at 1"/>',
             "</Diag>",
             "EOF"]
    for entry in files:
        name, _, content = entry.partition("=")
        lines.append("printf '%%s' '%s' > '%s'" % (content, name))
    lines.append("exit %d" % code)
    return "\n".join(lines) + "\n"


# Runs "launcher -np N program args" as the program alone, marked as a process.
LAUNCHER = """#!/bin/sh
STAND_IN_PROCESSES=$2
export STAND_IN_PROCESSES
shift 2
exec "$@"
"""

GOOD = ["zones.txt=1 2 3", "grid.asc=ncols 1"]


def script(directory, name, text):
    path = os.path.join(directory, name)
    with open(path, "w") as f:
        f.write(text)
    os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
    return path


class CompareWithSerial(unittest.TestCase):
    def compare(self, name, serial, mpi, serial_program=None, expected=(), prepare=lambda d: None):
        """Runs compare_with_serial with stand-ins: serial and mpi are (files, exit code). Returns
        the result of the inner test: its failures, errors and skips."""
        bin_dir = scratch("harness_" + name + "_bin")
        serial_path = script(bin_dir, "serial", stand_in(*serial))
        mpi_path = script(bin_dir, "mpi", stand_in(*mpi))
        launcher = script(bin_dir, "launcher", LAUNCHER)

        class Inner(unittest.TestCase):
            def runTest(inner):
                kalvo_e2e.compare_with_serial(inner, prepare, [], "harness_" + name, expected=expected)

        result = unittest.TestResult()
        with mock.patch.multiple(kalvo_e2e, WITH_MPI=True, PROGRAM=mpi_path, LAUNCHER=[launcher],
                                 SERIAL_PROGRAM=serial_path if serial_program is None else serial_program):
            Inner().run(result)
        return result

    def assertFailed(self, result, message):
        self.assertEqual(result.errors, [])
        self.assertEqual(result.skipped, [])
        self.assertTrue(result.failures, "not reported as a failure")
        self.assertIn(message, "".join(text for _, text in result.failures))

    def test_identical_runs_pass(self):
        result = self.compare("identical", (GOOD, 0), (GOOD, 0))
        self.assertEqual((result.failures, result.errors, result.skipped), ([], [], []))
        self.assertEqual(result.testsRun, 1)

    def test_empty_inputs_that_prepare_placed_pass(self):
        def prepare(directory):
            os.makedirs(os.path.join(directory, "output"))
            open(os.path.join(directory, "output", ".keep"), "w").close()

        result = self.compare("empty_input", (GOOD, 0), (GOOD, 0), prepare=prepare)
        self.assertEqual((result.failures, result.errors, result.skipped), ([], [], []))

    def test_failures_are_reported(self):
        cases = [
            # (name, serial run, MPI run, expected files, message of the failure)
            ("mpi_fails", (GOOD, 0), (GOOD, 3), (), "processes ended with 3"),
            ("both_fail_alike", (GOOD, 17), (GOOD, 17), (), "the serial program ended with 17"),
            ("mpi_misses_a_file", (GOOD, 0), (GOOD[:1], 0), (), "processes wrote no grid.asc"),
            ("both_miss_an_expected_file", (GOOD, 0), (GOOD, 0), ("table.txt",), "the serial program wrote no table.txt"),
            ("both_write_nothing", ([], 0), ([], 0), (), "the serial program wrote no output file"),
            ("empty_file", (GOOD + ["empty.txt="], 0), (GOOD + ["empty.txt="], 0), (), "wrote empty.txt empty"),
            ("contents_differ", (GOOD, 0), (["zones.txt=1 2 4", GOOD[1]], 0), (), "zones.txt"),
        ]
        for name, serial, mpi, expected, message in cases:
            with self.subTest(name):
                self.assertFailed(self.compare(name, serial, mpi, expected=expected), message)

    def test_a_missing_serial_program_fails_instead_of_skipping(self):
        for name, program in (("unset", ""), ("absent", "/nonexistent/kalvovzo64")):
            with self.subTest(name):
                self.assertFailed(self.compare("no_serial_" + name, (GOOD, 0), (GOOD, 0), serial_program=program),
                                  "no serial program to compare with")


# A module of tests for run_module.py: each test makes a scratch directory and passes or fails as its
# environment says.
SCRATCH_MODULE = """import os
import unittest
from kalvo_e2e import scratch


class Runs(unittest.TestCase):
    def test_a(self):
        open(os.path.join(scratch("made_a"), "out.txt"), "w").close()

    def test_b(self):
        scratch("made_b")
        self.assertNotEqual(os.environ.get("FAIL_B"), "1")
"""


class RunModule(unittest.TestCase):
    """run_module.py removes the scratch directories of a module whose tests all passed, and keeps
    them all when one failed."""

    def test_scratch_is_removed_only_when_every_test_passed(self):
        here = os.path.dirname(os.path.abspath(__file__))
        for fail, code, kept in (("0", 0, False), ("1", 1, True)):
            with self.subTest(fail=fail):
                d = scratch("harness_run_module_" + fail)
                with open(os.path.join(d, "scratch_module.py"), "w") as f:
                    f.write(SCRATCH_MODULE)
                runs = os.path.join(d, "runs")
                environment = dict(os.environ, KALVO_SCRATCH_DIR=runs, FAIL_B=fail,
                                   PYTHONPATH=os.pathsep.join([d, here]), PYTHONDONTWRITEBYTECODE="1")
                result = subprocess.run([sys.executable, os.path.join(here, "run_module.py"), "scratch_module"],
                                        cwd=d, env=environment, capture_output=True, text=True)
                self.assertEqual(result.returncode, code, result.stderr)
                self.assertIn("Ran 2 tests", result.stderr)
                for name in ("made_a", "made_b"):
                    self.assertEqual(os.path.isdir(os.path.join(runs, name)), kept, name)


if __name__ == "__main__":
    unittest.main()
