"""The water balance of the example basin over its hydrological year, closed from what the sub-models
write (their zone tables, grids and start-of-run lines; no output is added for it), and the
plausibility of the year: snow in the cold months and none left at the end, discharge at the outlet
that rises within a day of each large storm and recedes after it, real evapotranspiration above 0 and
at most the potential, a runoff ratio between 0 and 1.

The water path of the example: the vegetation layers intercept the precipitation, the snow cover takes
the throughfall, and its outflow enters the soil columns, which lose water by transpiration, soil
evaporation, direct runoff, interflow and baseflow. Per day and for the year, as basin means in mm:

    precipitation = interception evaporation + snow evaporation + real transpiration (both layers)
                    + soil evaporation + direct runoff + interflow + baseflow
                    + change of the interception, snow, soil water and ponding storages

The evaporation parts and the baseflow come from the daily zone tables; direct runoff and interflow,
as the cells give them off (before the runoff concentration of the subbasins), from the daily sum
grids; the storages from the hourly tables (the row of hour 23 is the storage at the end of the day).
Interception, snow and ponding start empty; the soil water at the start is the model-start line of
"modell_0.log". The tables print five decimals (the snow storage three, the start line one in 1e6 m),
which bounds the residuals.

The runoff concentration and the channels keep part of that runoff on its way to the outlet, and their
storages appear in no output during the run: the balance down to the discharge at the outlet closes
only up to them.

The serial build runs the whole year (a few seconds); a build with the sanitizers runs the first ten
days, with the daily balance only. The MPI build compares its files with the serial program in
test_example_basin.py."""

import os
import re
import sys
import unittest

from kalvo_e2e import PROGRAM, WITH_MPI, run, scratch
from test_example_basin import EXAMPLE, prepare, table_rows

sys.path.insert(0, EXAMPLE)
import make_basin as example  # noqa: E402  (the storms of the example's weather)

DAILY_RESIDUAL = 0.01      # mm of basin depth
YEARLY_RESIDUAL = 1e-4     # of the yearly precipitation


def sanitized(program):
    """True for a program built with AddressSanitizer (linked against its runtime, or holding it)."""
    with open(program, "rb") as f:
        data = f.read()
    return b"libasan" in data or b"__asan_init" in data


def basin_values(path):
    """{(year, month, day, hour): basin mean} of a zone table (its last column)."""
    return {tuple(int(v) for v in row[:4]): float(row[-1]) for row in table_rows(path)}


def zone_values(path):
    """{(year, month, day, hour): [value per zone]} of a zone table (the columns before the total)."""
    return {tuple(int(v) for v in row[:4]): [float(v) for v in row[4:-1]] for row in table_rows(path)}


def end_of_day(hourly):
    """{(year, month, day): value at the end of the day} from an hourly table."""
    return {key[:3]: value for key, value in hourly.items() if key[3] == 23}


def daily(table):
    return {key[:3]: value for key, value in table.items()}


class ExampleYear(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if WITH_MPI:
            raise unittest.SkipTest("the serial build checks the balance; the MPI build compares its files with it")
        cls.whole_year = not sanitized(PROGRAM)
        cls.dir = scratch("example_year")
        prepare(cls.dir, days=None if cls.whole_year else 10)
        result = run(["basin.ctl"], cls.dir, timeout=600)
        if result.returncode != 0:
            raise AssertionError("the example ended with %d: %s" % (result.returncode, result.stdout[-3000:]))

    def table(self, name):
        return os.path.join(self.dir, "output", name)

    def daily_grid_means(self, base, days):
        """{(year, month, day): basin mean} of the daily sum grids of base ("qd_001910.01s": the year
        modulo 100 in four digits)."""
        means = {}
        for year, month, day in days:
            with open(self.table("%s_%04d%02d.%02ds" % (base, year % 100, month, day))) as f:
                values = [float(v) for line in f.readlines()[6:] for v in line.split()]
            valid = [v for v in values if v != -9999]
            means[(year, month, day)] = sum(valid) / len(valid)
        return means

    def start_soil_water(self):
        """The basin's mean soil water at the start of the run in mm, from its model-start line."""
        with open(os.path.join(self.dir, "modell_0.log")) as f:
            text = f.read()
        found = re.search(r"mean soil water content for all cells at model-start: ([0-9.]+) m\^3/m\^2", text)
        self.assertIsNotNone(found, text[:500])
        return float(found.group(1)) * 1000.0

    def balance_terms(self):
        """Per day: precipitation and the list of (name, amount) that must add up to it."""
        precipitation = daily(basin_values(self.table("prec_zones.txt")))
        days = sorted(precipitation)
        fluxes = {name: daily(basin_values(self.table(file))) for name, file in (
            ("interception evaporation", "interception_evaporation_zones.txt"),
            ("snow evaporation", "evsnow_zones.txt"),
            ("real transpiration of layer 1", "etr_zones_Layer_1.txt"),
            ("real transpiration of layer 2", "etr_zones_Layer_2.txt"),
            ("soil evaporation", "evar_zones.txt"),
            ("baseflow", "qb_zones.txt"))}
        fluxes["direct runoff"] = self.daily_grid_means("qd", days)
        fluxes["interflow"] = self.daily_grid_means("qi", days)
        storages = {name: end_of_day(basin_values(self.table(file))) for name, file in (
            ("interception storage", "interception_storage_zones.txt"),
            ("snow storage", "snow_storage_zones.txt"),
            ("soil water", "sb2_zones.txt"),
            ("ponding storage", "pond_zones.txt"))}
        for table in list(fluxes.values()) + list(storages.values()):
            self.assertEqual(sorted(table), days)
        terms = {}
        before = {name: 0.0 for name in storages}
        before["soil water"] = self.start_soil_water()
        for day in days:
            parts = [(name, table[day]) for name, table in fluxes.items()]
            for name, table in storages.items():
                parts.append(("change of the " + name, table[day] - before[name]))
                before[name] = table[day]
            terms[day] = (precipitation[day], parts)
        return terms

    def test_every_day_and_the_year_balance(self):
        terms = self.balance_terms()
        self.assertEqual(len(terms), 366 if self.whole_year else 10)
        yearly_p, yearly_out = 0.0, 0.0
        for day, (p, parts) in sorted(terms.items()):
            out = sum(v for _, v in parts)
            self.assertLess(abs(p - out), DAILY_RESIDUAL, (day, p, parts))
            yearly_p += p
            yearly_out += out
        self.assertGreater(yearly_p, 0.0)
        if self.whole_year:
            self.assertGreater(yearly_p, 800.0)
            self.assertLess(abs(yearly_p - yearly_out), YEARLY_RESIDUAL * yearly_p, (yearly_p, yearly_out))

    def test_snow_comes_in_the_cold_months_and_is_gone_at_the_end(self):
        if not self.whole_year:
            self.skipTest("the short window of the sanitizer build has no winter")
        snow = zone_values(self.table("snow_storage_zones.txt"))
        # Every subbasin has snow in the middle of January and of February, the high western
        # subbasin 1 most.
        for key in ((2020, 1, 15, 23), (2020, 2, 15, 23)):
            self.assertTrue(all(v > 10.0 for v in snow[key]), (key, snow[key]))
            self.assertEqual(max(snow[key]), snow[key][0], (key, snow[key]))
        # None in early October and none left at the end of the year.
        self.assertEqual(snow[(2019, 10, 1, 23)], [0.0] * 4)
        self.assertEqual(snow[(2020, 9, 30, 23)], [0.0] * 4)
        # The grid of the last month end: no snow on any cell, the low ones included.
        with open(self.table("snow_total_20200930.2300")) as f:
            values = [float(v) for line in f.readlines()[6:] for v in line.split()]
        self.assertTrue(values and all(v == -9999 or v == 0.0 for v in values))

    def test_discharge_rises_within_a_day_of_each_large_storm_and_recedes(self):
        if not self.whole_year:
            self.skipTest("the short window of the sanitizer build has no large storm")
        outlet = [values[-1] for _, values in sorted(zone_values(self.table("qrouted_zones.txt")).items())]
        self.assertEqual(len(outlet), 366 * 24)
        for day, hour, _, _ in example.STORMS:
            start = day * 24 + hour
            before = outlet[start - 1]
            peak = max(outlet[start:start + 5 * 24])
            with self.subTest(day=day):
                # Within a day of the storm's start the discharge has risen by half at least ...
                self.assertGreater(max(outlet[start:start + 24]), 1.5 * before, before)
                # ... and ten days after its start it has fallen back below half of its peak.
                self.assertLess(outlet[start + 10 * 24], 0.5 * peak, (peak, outlet[start + 10 * 24]))

    def test_runoff_ratio_lies_between_0_and_1(self):
        if not self.whole_year:
            self.skipTest("the short window of the sanitizer build says nothing about the year")
        outlet = sum(values[-1] for values in zone_values(self.table("qrouted_zones.txt")).values())
        precipitation = sum(basin_values(self.table("prec_zones.txt")).values())
        self.assertGreater(outlet / precipitation, 0.0)
        self.assertLess(outlet / precipitation, 1.0)
        # What the runoff concentration hands to the routing reaches the outlet, but for what the
        # channels and the linear storages hold at the end (not in any output).
        runoff = sum(basin_values(self.table("qg_zones.txt")).values())
        self.assertLess(abs(runoff - outlet), 0.02 * runoff, (runoff, outlet))

    def test_real_evapotranspiration_lies_between_0_and_the_potential(self):
        def year(name):
            return sum(basin_values(self.table(name)).values())
        real = year("etr_zones.txt")  # layer 0: the sum of every real part
        potential = year("etp_zones.txt") + year("evap_zones.txt")
        self.assertGreater(real, 0.0)
        self.assertLessEqual(real, potential)
        # The total is the sum of its parts.
        parts = (year("interception_evaporation_zones.txt") + year("evsnow_zones.txt") + year("evar_zones.txt")
                 + year("etr_zones_Layer_1.txt") + year("etr_zones_Layer_2.txt"))
        self.assertAlmostEqual(real, parts, delta=1e-5 * len(basin_values(self.table("etr_zones.txt"))))


if __name__ == "__main__":
    unittest.main()
