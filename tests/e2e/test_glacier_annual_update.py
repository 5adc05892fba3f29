"""The annual update of the dynamic glaciers on the glacier slide fixture (tests/fixtures/glacier_slides,
glacier method 11, 8 daily steps from 28 January 2021, data stamped at the start of the day) with the
evaluation date moved to 1 February and new glacier cells made above 12 mm of snow, so that the run
crosses one update in which many cells become glacier cells and both glaciers grow.

The update runs once, on the step of 1 February (its DEBUG entries, no error); on that step every cell
that became a glacier cell keeps 12 mm of snow outside its glacier part and holds its glacier part's
snow as firn layer 1 (the other layers empty) and, with its glacier's share of the redistribution (one
value per glacier, negative as the glaciers grew), as its mass balance; the glacier parts' snow is firn
in every glacier cell; "OldGlacierMassBalance" equals "GlacierMassBalance" after it. The run goes on
to its end. The same files on 1 and 4 threads, and on 1, 2 and 3 processes of the MPI program."""

import importlib.util
import os
import unittest

from kalvo_e2e import (FIXTURES, WITH_MPI, assert_same_files, compare_with_serial, diag_entries, prepare_fixture,
                       run_on_threads, scratch, serial_diag_name, skip_unless_comparing_thread_counts)

FIXTURE = "glacier_slides"
CONTROL = "slides_11.ctl"
THRESHOLD = 12.0  # mm of snow kept outside the glacier part of a new glacier cell
UPDATE_DAY = "20210201"
_spec = importlib.util.spec_from_file_location("glacier_annual_reference",
                                               os.path.join(FIXTURES, FIXTURE, "reference.py"))
reference = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(reference)

LOGS = tuple("modell_%d.log" % k for k in range(3))
_runs = {}


def prepare(directory):
    """The fixture with the update on 1 February and new glacier cells above 12 mm."""
    prepare_fixture(FIXTURE, directory)
    path = os.path.join(directory, CONTROL)
    with open(path) as f:
        lines = f.read().split("\n")
    changed = 0
    for k, line in enumerate(lines):
        if "GMBEvalDay" in line:
            lines[k] = "1 2                 # GMBEvalDay GMBEvalMonth"
            changed += 1
        elif line.strip() == "1000 0.25":
            lines[k] = "%g 0.25" % THRESHOLD
            changed += 1
    assert changed == 2, changed
    with open(path, "w") as f:
        f.write("\n".join(lines))


class GlacierAnnualUpdate(unittest.TestCase):
    def run_once(self, threads=1, name="glacier_annual"):
        if name not in _runs:
            d = scratch(name)
            prepare(d)
            run_on_threads(self, d, CONTROL, threads, ignore=LOGS)
            _runs[name] = (reference.Run(d), diag_entries(os.path.join(d, serial_diag_name())))
        return _runs[name]

    def test_the_update_turns_snow_into_firn_and_makes_glacier_cells(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with them")
        run, entries = self.run_once()
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        texts = [t for _, t in entries]
        self.assertEqual(sum("glaciers changed, updating glaicerlist now..." in t for t in texts), 1)
        self.assertEqual(sum(t.startswith("Glacierbalance") for t in texts), 1)
        self.assertEqual(sum(t.startswith("Glacier") and "New Volume" in t for t in texts), 2)
        self.assertEqual(len(run.stamps), 8)
        step = [k for k, s in enumerate(run.stamps) if s.startswith(UPDATE_DAY)]
        self.assertEqual(step, [4])
        step = step[0]
        firn_before, firn_after = run.firn(step - 1), run.firn(step)
        total_before = run.storage("total", step - 1)
        total_after = run.storage("total", step)
        glacier_snow = run.grid("totalglac", step)
        gmb, oldgmb = run.grid("gmb", step), run.grid("oldgmb", step)
        new_cells = 0
        added = {}
        for k in range(run.n):
            if not run.valid[k]:
                continue
            self.assertEqual(gmb[k], oldgmb[k], k)
            if run.g[k] > 0:
                # The snow of the glacier part is firn now.
                self.assertEqual(glacier_snow[k], 0, k)
                continue
            levels = firn_after[k]
            if levels[1] == reference.NODATA or levels[1] <= 0:
                continue
            new_cells += 1
            self.assertGreater(total_before[k], THRESHOLD, k)
            self.assertAlmostEqual(total_after[k], THRESHOLD, delta=1e-9, msg=k)
            self.assertEqual(levels[0], levels[1], k)
            self.assertEqual(list(levels[2:]), [0.0] * (len(levels) - 2), k)
            # Its mass balance is the firn plus the share of the redistribution, one value per glacier
            # (a glacier per zone here); the glaciers grew, so that share is taken from them.
            added.setdefault(run.zones[k], []).append(gmb[k] - levels[0])
            self.assertTrue(firn_before[k][0] == reference.NODATA or firn_before[k][0] <= 0, k)
        self.assertGreater(new_cells, 10)
        self.assertEqual(sorted(added), [11.0, 12.0])
        for shares in added.values():
            self.assertLess(shares[0], 0)
            for share in shares:
                self.assertAlmostEqual(share, shares[0], delta=1e-9)
        self.assertEqual(len(run.firn(len(run.stamps) - 1)), run.n)

    def test_threads_and_processes_give_the_same_files(self):
        if WITH_MPI:
            compare_with_serial(self, prepare, [CONTROL], "glacier_annual_mpi", ignore=LOGS)
            return
        skip_unless_comparing_thread_counts(self)
        one, _ = self.run_once(threads=1, name="glacier_annual_threads_1")
        four, _ = self.run_once(threads=4, name="glacier_annual_threads_4")
        assert_same_files(self, one.dir, four.dir)


if __name__ == "__main__":
    unittest.main()
