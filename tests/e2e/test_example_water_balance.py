"""The water balance of the example basin over its hydrological year, closed from the zone tables that
the sub-models write (no output is added for it), and the plausibility of the year: snow in the cold
months and none left at the end, real evapotranspiration above 0 and at most the potential.

What runs in the example: interception of the precipitation by the vegetation layers, then the snow
cover, which hands its outflow to the soil surface. Per day and for the year, as basin means in mm:

    precipitation = interception evaporation + snow evaporation + outflow of the snow cover
                    + change of the interception storage + change of the snow storage

The fluxes come from the daily zone tables, the storages from the hourly ones (the row of hour 23 is
the storage at the end of the day; both storages start empty). The tables print five decimals, the snow
storage three, which bounds the daily residual.

The serial build runs the whole year (a few seconds); a build with the sanitizers runs the first ten
days, with the daily balance only. The MPI build compares its files with the serial program in
test_example_basin.py."""

import os
import unittest

from kalvo_e2e import PROGRAM, WITH_MPI, run, scratch
from test_example_basin import prepare, table_rows

DAILY_RESIDUAL = 0.01      # mm of basin depth
YEARLY_RESIDUAL = 1e-4     # of the yearly precipitation


def sanitized(program):
    """True for a program built with AddressSanitizer (its runtime names itself in the binary)."""
    with open(program, "rb") as f:
        return b"AddressSanitizer" in f.read()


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

    def balance_terms(self):
        """Per day: precipitation and the list of (name, amount) that must add up to it."""
        precipitation = daily(basin_values(self.table("prec_zones.txt")))
        fluxes = {name: daily(basin_values(self.table(file))) for name, file in (
            ("interception evaporation", "interception_evaporation_zones.txt"),
            ("snow evaporation", "evsnow_zones.txt"),
            ("outflow of the snow cover", "snow_outflow_zones.txt"))}
        storages = {name: end_of_day(basin_values(self.table(file))) for name, file in (
            ("interception storage", "interception_storage_zones.txt"),
            ("snow storage", "snow_storage_zones.txt"))}
        days = sorted(precipitation)
        for table in list(fluxes.values()) + list(storages.values()):
            self.assertEqual(sorted(table), days)
        terms = {}
        before = {name: 0.0 for name in storages}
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

    def test_real_evapotranspiration_lies_between_0_and_the_potential(self):
        def year(name):
            return sum(basin_values(self.table(name)).values())
        real = year("etr_zones.txt")  # layer 0: the sum of every real part
        potential = year("etp_zones.txt") + year("evap_zones.txt")
        self.assertGreater(real, 0.0)
        self.assertLessEqual(real, potential)
        # The total of the real parts equals what the interception and the snow evaporated.
        parts = year("interception_evaporation_zones.txt") + year("evsnow_zones.txt") + year("evar_zones.txt")
        self.assertAlmostEqual(real, parts, delta=1e-5 * len(basin_values(self.table("etr_zones.txt"))))


if __name__ == "__main__":
    unittest.main()
