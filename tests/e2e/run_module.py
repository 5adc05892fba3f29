"""Runs the end-to-end tests of one module or class, as "python3 -m unittest -v" would:
    python3 run_module.py <module>[.<class>]
Once all of them have passed, it removes the scratch directories that their runs made: the runs of
every variant's tests would otherwise stay on the disk, some gigabytes in all. Those of a test that
failed stay, to be looked at."""

import sys
import unittest

import kalvo_e2e


def main(argv):
    program = unittest.main(module=None, argv=["run_module.py", "-v"] + argv, exit=False)
    passed = program.result.wasSuccessful()
    if passed:
        kalvo_e2e.remove_scratch()
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
