"""Dynamic glaciers with slides on the glacier slide fixture (tests/fixtures/glacier_slides: the steep
snow basin, 8 daily steps, glaciers on its highest rows, slides mostly to the south, which is downhill):
glacier method 11 with snow method 8 and glacier method 13 with snow method 6, one run each.

Method 11: every glacier cell's partition, both snow covers after melt and slides, the glacier's snow
outflow, the ice and firn melt, the firn layers, the released slide mass and "GlacierMassBalance" equal
the recomputation of reference.py to 1e-9. Both methods: the eight glacier tables equal the tables that
reference.py makes from the written grids (to their printed decimals); "GlacierMassBalance" is the sum
of the step increments including the slide terms; the slides move as much as arrives; the slides release snow on
the glaciers and what they move goes downhill on the whole; the firn loses exactly its reported melt.
Method 11 also: the snow on each glacier part closes its balance with the slides' share and what
arrived, and the snow of the basin, on and off the glaciers (weights 1 - g and g), changes by the input
less what leaves the covers, so the slides neither make nor lose snow (1e-9). Method 13 writes the same files on 1 and 4 threads
and on 1, 2 and 3 processes of the MPI program as the serial one."""

import importlib.util
import os
import re
import unittest

from kalvo_e2e import (FIXTURES, WITH_MPI, assert_same_files, compare_with_serial, diag_entries, prepare_fixture,
                       read_zone_table, run_on_threads, scratch, serial_diag_name, skip_unless_comparing_thread_counts)

FIXTURE = "glacier_slides"
STEPS = 8
_spec = importlib.util.spec_from_file_location("glacier_slides_reference",
                                               os.path.join(FIXTURES, FIXTURE, "reference.py"))
reference = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(reference)

# The log of the grid readers, empty here (one per process).
LOGS = tuple("modell_%d.log" % k for k in range(3))
_runs = {}


class DynamicGlacierSlides(unittest.TestCase):
    def run_method(self, method, threads=1, name=None):
        """The run of slides_<method>.ctl, once per module (the checks share it)."""
        name = name or "glacier_slides_%d" % method
        if name not in _runs:
            d = scratch(name)
            prepare_fixture(FIXTURE, d)
            run_on_threads(self, d, "slides_%d.ctl" % method, threads, ignore=LOGS)
            entries = diag_entries(os.path.join(d, serial_diag_name()))
            self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
            _runs[name] = reference.Run(d)
        return _runs[name]

    def check_run(self, run, method):
        """The checks that both methods share."""
        self.assertEqual(len(run.stamps), STEPS)
        n, g = run.n, run.g
        glacier = [k for k in range(n) if run.valid[k] and g[k] > 0]
        valid = [k for k in range(n) if run.valid[k]]
        self.assertEqual(len(glacier), 9 + 12 + 1)
        # The eight glacier tables, to their printed decimals.
        expected = reference.tables(run)
        for name, decimals in reference.TABLES.items():
            rows = read_zone_table(os.path.join(run.out, name + ".txt"))
            self.assertEqual(len(rows), STEPS, name)
            for step, (row, want) in enumerate(zip(rows, expected[name])):
                for got, value in zip(row, want):
                    self.assertAlmostEqual(got, value, delta=0.5 * 10 ** -decimals + 1e-9,
                                           msg="%s step %d" % (name, step))
        # The glacier runoff grows from its start as the ice melts on the warm days.
        qglac = read_zone_table(os.path.join(run.out, "qglac_stat.txt"))
        self.assertGreater(qglac[-1][-1], qglac[0][-1])

        total = [0.0] * n
        evaporates = method == 13
        previous_firn = [reference.initial_firn(run, k) for k in range(n)]
        snow_before = sum(reference.START_SNOW * (1 - g[k]) for k in valid)
        released = downhill = 0.0
        previous_glacier_snow = [0.0] * n
        melted = {"icemelt": 0.0, "firnmelt": 0.0}
        for step in range(STEPS):
            grid = lambda base: run.grid(base, step)  # noqa: E731
            P, outflow, meltglac = grid("prec"), grid("outflow"), grid("meltglac")
            evapglac = grid("evapglac")
            moved_in, arrived = grid("input_mass"), [a + b for a, b in zip(grid("deposition"), grid("mobile_mass"))]
            solid, liquid = run.storage("solid", step), run.storage("liquid", step)
            gsolid, gliquid = grid("solidglac"), grid("liquidglac")
            firn = run.firn(step)
            for k in glacier:
                total[k] += (grid("snow")[k] + grid("rain")[k] - meltglac[k] - grid("firnmelt")[k]
                             - grid("icemelt")[k] + arrived[k] - moved_in[k] - (evapglac[k] if evaporates else 0))
                self.assertAlmostEqual(grid("gmb")[k], total[k], delta=1e-9, msg="step %d cell %d" % (step, k))
                # The firn loses what it reports as melt, no more and no less.
                self.assertAlmostEqual(previous_firn[k][0] - firn[k][0], grid("firnmelt")[k], delta=1e-9)
                for base in melted:
                    melted[base] += grid(base)[k]
                # The snow on the glacier part: what it held, what fell, what left, then the slide's
                # share on a steep cell and what the slides brought.
                held = (previous_glacier_snow[k] + grid("snow")[k] + grid("rain")[k] - meltglac[k]
                        - (evapglac[k] if evaporates else 0))
                if run.slope[k] >= reference.MIN_SLIDE_SLOPE and held > 0:
                    held -= held * reference.SLIDE_MASS_FRAC
                if not evaporates:
                    self.assertAlmostEqual(gsolid[k] + gliquid[k], held + arrived[k], delta=1e-9,
                                           msg="step %d cell %d" % (step, k))
                self.assertAlmostEqual(grid("totalglac")[k], gsolid[k] + gliquid[k], delta=1e-9)
                previous_glacier_snow[k] = gsolid[k] + gliquid[k]
            previous_firn = firn
            # The snow of the basin: the slides move it but neither make nor lose it. (Method 13: the
            # energy balance of a daily step evaporates in its night and its day part, and the
            # evaporation grids hold the day part only, so its storages are not checked this way.)
            snow_after = sum((1 - g[k]) * (solid[k] + liquid[k]) + g[k] * (gsolid[k] + gliquid[k]) for k in valid)
            gone = sum((1 - g[k]) * outflow[k] + g[k] * meltglac[k] for k in valid)
            if not evaporates:
                self.assertAlmostEqual(snow_after, snow_before + sum(P[k] for k in valid) - gone, delta=1e-9,
                                       msg="step %d" % step)
            self.assertAlmostEqual(sum(moved_in[k] for k in valid), sum(arrived[k] for k in valid), delta=1e-9)
            snow_before = snow_after
            released += sum(moved_in[k] for k in glacier)
            downhill += sum(run.dem[k] * (moved_in[k] - arrived[k]) for k in valid)
        # The glaciers give snow to the slides, the slides carry it down, and the warm days melt firn and ice.
        self.assertGreater(released, 1.0)
        self.assertGreater(downhill, 0.0)
        if not evaporates:
            self.assertGreater(melted["icemelt"], 10.0)
            self.assertGreater(melted["firnmelt"], 10.0)
            self.assertLess(min(total[k] for k in glacier), 0.0)

    def test_method_11_with_snow_method_8_equals_the_recomputation(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with them")
        run = self.run_method(11)
        self.check_run(run, 11)
        fields = ("snow", "rain", "meltglac", "firnmelt", "icemelt", "input_mass", "solidglac", "liquidglac", "gmb")
        for step, cells in enumerate(reference.glacier_cells(run)):
            for k, want in cells.items():
                for base in fields:
                    self.assertAlmostEqual(run.grid(base, step)[k], want[base], delta=1e-9,
                                           msg="%s step %d cell %d" % (base, step, k))
                for base in ("solid", "liquid"):
                    self.assertAlmostEqual(run.storage(base, step)[k], want[base], delta=1e-9)
                for level, value in enumerate(run.firn(step)[k]):
                    self.assertAlmostEqual(value, want["firn"][level], delta=1e-9, msg="firn step %d cell %d" % (step, k))
        # Part of a firn cell's melt runs through to the ice once its layers are empty.
        last = reference.glacier_cells(run)[-2]
        self.assertTrue(any(c["firn"][0] == 0 and c["icemelt"] > 0 for c in last.values()))

    def test_method_13_with_snow_method_6_closes_its_balances(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with them")
        run = self.run_method(13)
        self.check_run(run, 13)
        # The energy balance evaporates from the snow on the glaciers.
        self.assertTrue(any(v != 0 for step in range(STEPS) for v in run.grid("evapglac", step) if v != -9999))

    def test_threads_and_processes_give_the_same_files(self):
        if WITH_MPI:
            compare_with_serial(self, lambda d: prepare_fixture(FIXTURE, d), ["slides_13.ctl"], "glacier_slides_mpi",
                                ignore=LOGS)
            return
        skip_unless_comparing_thread_counts(self)
        one = self.run_method(13, threads=1, name="glacier_slides_13_threads_1")
        four = self.run_method(13, threads=4, name="glacier_slides_13_threads_4")
        assert_same_files(self, one.dir, four.dir)


# A conservative tracer at 1 mg/l in the precipitation and in the snow outside the glaciers at the
# start (its load grid "trasnow_.stk" is the start snow "start_total.asc"); the glacier parts' snow and
# firn start without it ("traglaci.stk" 0).
TRACER = ("[substance_transport]\n1\ntra non_radioactive non_evaporating min_conc = 0 max_conc = 0 mg/l soilini = 0 "
          "gwini = 0 statcode = 2001 gridcode = 3 path = ./ statext = txt gridext = stk\n")
TRACER_GRID = "tracer_in_1 concflux_tracer_1_input fillcode = 0; readcode = 0; defaultValue = 1; writecode = 0;\n"


def prepare_tracer(directory, method):
    """The fixture in directory with the tracer in "tracer_<method>.ctl"."""
    prepare_fixture(FIXTURE, directory)
    with open(os.path.join(directory, "slides_%d.ctl" % method)) as f:
        text = f.read()
    assert text.count("[substance_transport]\n0\n") == 1
    text = text.replace("[substance_transport]\n0\n", TRACER)
    text, count = re.subn(r"\[standard_grids\]\n(\d+)\n",
                          lambda m: "[standard_grids]\n%d\n%s" % (int(m.group(1)) + 1, TRACER_GRID), text)
    assert count == 1
    with open(os.path.join(directory, "tracer_%d.ctl" % method), "w") as f:
        f.write(text)
    with open(os.path.join(directory, "start_total.asc")) as f:
        lines = f.read().split("\n")
    with open(os.path.join(directory, "trasnow_.stk"), "w") as f:
        f.write("\n".join(lines))
    with open(os.path.join(directory, "traglaci.stk"), "w") as f:
        f.write("\n".join(lines[:6] + [" ".join(v if float(v) == -9999 else "0" for v in line.split())
                                         for line in lines[6:] if line.strip()]) + "\n")


class DynamicGlacierSlideTracers(unittest.TestCase):
    def test_the_sliding_snow_carries_its_tracer(self):
        """Method 11: the snow outside the glaciers keeps the tracer at 1 mg/l, apart from the snow that
        slid off the glacier parts, whose firn holds none (the slides move 511 mm in the eight steps;
        without the tracer moving with them, the covers end between 0 and 1.11 mg/l)."""
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with them")
        d = scratch("glacier_slides_tracer")
        prepare_tracer(d, 11)
        run_on_threads(self, d, "tracer_11.ctl", 1, ignore=LOGS)
        result = reference.Run(d)
        load = reference.double_values(os.path.join(d, "trasnow_.stk"))
        total = result.storage("total", STEPS - 1)
        covers = [(load[k] / total[k], result.g[k]) for k in range(result.n)
                  if result.valid[k] and result.g[k] < 1 and total[k] > 1e-9]
        self.assertGreater(len(covers), 30)
        self.assertLessEqual(max(c for c, _ in covers), 1 + 1e-12)
        self.assertGreater(min(c for c, _ in covers), 0.98, covers)
        # Most covers hold the input's concentration.
        self.assertGreater(sum(1 for c, _ in covers if abs(c - 1) < 1e-9), 0.7 * len(covers))
        self.assertGreater(sum(sum(v for v in result.grid("input_mass", step) if v > 0) for step in range(STEPS)), 100)

    def test_threads_and_processes_give_the_same_tracer_files(self):
        if WITH_MPI:
            compare_with_serial(self, lambda d: prepare_tracer(d, 13), ["tracer_13.ctl"], "glacier_slides_tracer_mpi",
                                ignore=LOGS)
            return
        skip_unless_comparing_thread_counts(self)
        runs = []
        for threads in (1, 4):
            d = scratch("glacier_slides_tracer_threads_%d" % threads)
            prepare_tracer(d, 13)
            run_on_threads(self, d, "tracer_13.ctl", threads, ignore=LOGS)
            runs.append(d)
        assert_same_files(self, *runs)


if __name__ == "__main__":
    unittest.main()
