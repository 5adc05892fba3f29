"""The alpine example (examples/alpine) through its hydrological year, run once for every test of this
file: dynamic glaciers with their annual update, layered snow and heat transfer in the soils, snow
in the forest canopy, irrigated fields, two groundwater layers with river links, a lake and a
reservoir, an abstraction, the assimilation of an observed snow grid and the special output.

From the Parts' own outputs (no output is added for the test):
- the balance files of the lake and the reservoir close in every row (V(t) - V(t-1) = dV + Err, Err
  within the printed digits) and the reservoir releases by its rule;
- the glaciers lose ice at their tongues and gain mass at their tops over the year (the monthly
  grid of every cell's mass balance before the annual update of 1 September), and the update runs
  once;
- the active layer of the permafrost at the soil's control point (an alpine meadow between 2200
  and 2450 m)
  thaws in summer while its deepest layer stays frozen, and is frozen in winter;
- the lake damps the largest storm: its outflow peak is lower than its inflow peak and later;
- irrigation water reaches only the fields, and a day of the weather's dry spells gets several
  times as much as a day with rain;
- the yearly real evapotranspiration is at most the potential and the runoff ratio lies between 0
  and 1.

Not asserted: the effect of the assimilated snow grid (with the layered snow on, the snow cover of a
valley cell observed without snow keeps its snow); the rise of the groundwater heads after the melt and their fall in the dry spells (the
head of the upper layer stays at the bottom of the soil profile at every point of the special output
all year, that of the lower layer settles in the first two months and then moves by a few
centimetres); and the basin's water balance of the year and of every day: with the groundwater model,
the river links and the glaciers on, the outputs of the Parts do not give every store and exchange
(the storage of the aquifers, the flows across their fixed heads, the glacier ice), so that the
balance of examples/basic (test_example_water_balance.py) cannot be carried over from them.

The serial build runs the year (about 45 s); the MPI builds and the sanitizers skip this file, where
shorter windows of the same example take over."""

import os
import re
import shutil
import sys
import unittest

from kalvo_e2e import SANITIZED, WITH_MPI, diag_entries, read_ascii_grid, run, scratch, serial_diag_name

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "alpine")
sys.path.insert(0, EXAMPLE)
import make_basin as alpine  # noqa: E402  (the example's storms, dry spells and geometry)

NODATA = -9999.0
_RUN = {}


def year_run():
    """The directory of the example's year, run once for every test of this file."""
    if "dir" not in _RUN:
        directory = scratch("alpine_year")
        for entry in os.listdir(EXAMPLE):
            source = os.path.join(EXAMPLE, entry)
            if os.path.isdir(source):
                if entry != "__pycache__":
                    shutil.copytree(source, os.path.join(directory, entry))
            elif not entry.endswith(".py"):
                shutil.copy(source, directory)
        result = run(["basin.ctl"], directory, timeout=900)
        if result.returncode != 0:
            raise AssertionError("the alpine year ended with %d: %s" % (result.returncode, result.stdout[-3000:]))
        _RUN["dir"] = directory
    return _RUN["dir"]


def table(directory, name):
    """{(year, month, day, hour): [value per column after the date]} of a zone table or a table of the
    same layout (tab-separated, data rows beginning with a year)."""
    rows = {}
    with open(os.path.join(directory, "output", name)) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if re.match(r"^\s*\d{4}$", fields[0]):
                rows[tuple(int(v) for v in fields[:4])] = [float(v) for v in fields[4:] if v.strip()]
    return rows


def basin_mean(rows):
    """The last column (the basin mean) of a zone table's rows."""
    return {key: values[-1] for key, values in rows.items()}


def day_of_year(key):
    """Days since 1 October 2019 of a (year, month, day, ...) key."""
    import datetime
    return (datetime.date(key[0], key[1], key[2]) - datetime.date(2019, 10, 1)).days


class AlpineYear(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI:
            raise unittest.SkipTest("the serial build runs the year; the MPI build compares shorter windows")
        if SANITIZED:
            raise unittest.SkipTest("the sanitizers run shorter windows of the example")
        cls.dir = year_run()
        cls.basin = alpine.Basin(alpine.DEFAULT_SIZE)

    def grid(self, name, folder="output"):
        return read_ascii_grid(os.path.join(self.dir, folder, name))

    def test_the_run_is_clean_and_updates_the_glaciers_once(self):
        entries = diag_entries(os.path.join(self.dir, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 1], entries[-3:])
        texts = [t for _, t in entries]
        self.assertEqual(sum(t.startswith("Glacierbalance") for t in texts), 1)
        self.assertEqual(sum(t.startswith("Glacier:") and "New Volume" in t for t in texts), 2)

    def test_lake_and_reservoir_rows_close(self):
        for name in ("lake_1.txt", "reservoir_2.txt"):
            rows = [values for key, values in sorted(table(self.dir, name).items())]
            self.assertEqual(len(rows), 366 * 24, name)
            previous = None
            for values in rows:
                volume, dv, err = values[2], values[21], values[27]
                if previous is not None:
                    digits = 6e-6 * (abs(volume) + abs(previous) + abs(dv) + abs(err)) + 1e-2
                    self.assertLessEqual(abs(volume - previous - dv - err), digits, (name, values[:4]))
                previous = volume

    def test_the_lake_damps_the_largest_storm(self):
        rows = sorted(table(self.dir, "lake_1.txt").items())
        inflow = max(rows, key=lambda kv: kv[1][5])
        outflow = max(rows, key=lambda kv: kv[1][8])
        self.assertLess(outflow[1][8], 0.5 * inflow[1][5], (inflow, outflow))
        self.assertGreater(outflow[0], inflow[0])

    def test_glaciers_lose_at_their_tongues_and_gain_at_their_tops(self):
        balance = self.grid("gmb_20200831.2300")
        codes = self.grid("glacier_codes.asc", folder="")
        dem = self.grid("dem.asc", folder="")
        for code in (1, 2):
            cells = sorted((dem[r][c], balance[r][c]) for r, row in enumerate(codes) for c, v in enumerate(row)
                           if v == code)
            self.assertGreater(len(cells), 6, code)
            # The lowest and the highest quarter of its cells (the cells' aspects and shadows scatter them).
            quarter = len(cells) // 4
            tongue = sum(b for _, b in cells[:quarter]) / quarter
            top = sum(b for _, b in cells[-quarter:]) / quarter
            self.assertLess(tongue, -500.0, (code, cells))
            self.assertGreater(top, 0.0, (code, cells))

    def test_the_active_layer_thaws_in_summer_and_freezes_in_winter(self):
        rows = table(self.dir, "cp_temper.txt")
        winter = [v for k, v in rows.items() if k[1] in (1, 2)]
        summer = [v for k, v in rows.items() if k[1] == 8]
        self.assertTrue(all(v[0] < 0 for v in winter[len(winter) // 2:]))
        # In August the top layers thaw while the deepest stays frozen: the permafrost.
        self.assertGreater(max(v[0] for v in summer), 0.0)
        self.assertTrue(all(v[-1] < 0 for v in summer), [v[-1] for v in summer][:5])

    def test_the_reservoir_releases_by_its_rule(self):
        """The release of every step against the rule of [abstraction_rule_reservoir_2] at the mean
        volume of the three steps before (its running average), the two columns of 1 January and 1 July
        blended by the day of the year."""
        volumes = (0.0, 1e6, 6e6, 1e8)
        columns = ((0.0, 1.0, 10.0, 2000.0), (0.0, 3.0, 20.0, 2000.0))
        months = (31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31)

        def rule(volume, key):
            def look_up(column):
                for j in (2, 1, 0):
                    if volumes[j] < volume:
                        slope = (column[j + 1] - column[j]) / (volumes[j + 1] - volumes[j])
                        return column[j] + slope * (volume - volumes[j])
                return 0.0
            doy = key[2] + sum(months[:key[1] - 1])
            if doy <= 1:
                return look_up(columns[0])
            w = (doy - 1) / (182 - 1)
            return w * look_up(columns[1]) + (1 - w) * look_up(columns[0])

        history, ratios = [], []
        for key, values in sorted(table(self.dir, "reservoir_2.txt").items()):
            if history:
                expected = rule(sum(history[-3:]) / len(history[-3:]), key)
                if expected > 0.01:
                    ratios.append(values[8] / expected)
            history.append(values[2])
        ratios.sort()
        self.assertGreater(len(ratios), 4000)
        self.assertTrue(0.8 < ratios[len(ratios) // 2] < 1.25, ratios[len(ratios) // 2])
        inside = sum(1 for r in ratios if 0.5 <= r <= 2.0)
        self.assertGreater(inside, 0.95 * len(ratios))

    def test_irrigation_only_on_fields_and_in_dry_spells(self):
        landuse = self.grid("landuse.asc", folder="")
        wet_days = set()
        precipitation = basin_mean(table(self.dir, "prec_zones.txt"))
        for key, value in precipitation.items():
            if value > 5.0:
                wet_days.add(key[:3])
        self.assertGreater(len(wet_days), 20)
        irrigated = {}
        for name in sorted(os.listdir(os.path.join(self.dir, "output"))):
            found = re.match(r"^irrig_(\d{4})(\d\d)\.(\d\d)s$", name)
            if not found:
                continue
            grid = self.grid(name)
            day = (2000 + int(found.group(1)), int(found.group(2)), int(found.group(3)))
            for r, row in enumerate(grid):
                for c, value in enumerate(row):
                    if value != NODATA and value > 0:
                        self.assertEqual(landuse[r][c], 20, (name, r, c))
                        irrigated[day] = irrigated.get(day, 0.0) + value
        self.assertTrue(irrigated)
        # The fields are watered when their soil dries out: on a day of the weather's dry spells
        # several times as much as on a day with more than 5 mm of rain.
        spell_days = [d for d in irrigated if any(a <= day_of_year(d) <= b for a, b in alpine.DRY_SPELLS)]
        in_spells = sum(irrigated[d] for d in spell_days) / sum(b - a + 1 for a, b in alpine.DRY_SPELLS)
        on_wet_days = sum(irrigated.get(d, 0.0) for d in wet_days) / len(wet_days)
        self.assertGreater(in_spells, 3 * on_wet_days, (in_spells, on_wet_days))

    def test_evapotranspiration_and_runoff_ratio(self):
        def yearly(name):
            return sum(basin_mean(table(self.dir, name)).values())
        precipitation = yearly("prec_zones.txt")
        real = yearly("etr_zones.txt")
        potential = yearly("etp_zones.txt") + yearly("evap_zones.txt") + yearly("eip_zones.txt")
        self.assertGreater(real, 0.0)
        self.assertLessEqual(real, potential)
        outlet = sum(v[-1] for v in table(self.dir, "qrouted_zones.txt").values())
        self.assertGreater(outlet, 0.0)
        self.assertLess(outlet, precipitation)


if __name__ == "__main__":
    unittest.main()
from alpine_restart import AlpineRestartAtApril  # noqa
