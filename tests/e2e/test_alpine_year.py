"""The alpine example (examples/alpine) through its hydrological year, run once for every test of this
file: dynamic glaciers with their annual update, layered snow and heat transfer in the soils, snow
in the forest canopy, irrigated fields, two groundwater layers with river links, a lake and a
reservoir, an abstraction, the assimilation of an observed snow grid and the special output.

From the model's own outputs (no output is added for the test):
- the year closes at the outlet (AlpineWaterBalance.test_the_year_closes_at_the_outlet) and so do its
  first three days (AlpineOutletWindow, which runs in every test run): precipitation = every kind of
  evapotranspiration + outlet + abstraction + what leaves at the fixed heads + the snow that the
  observed grid takes + the change of every store, every term named (the README's table says which
  file holds it);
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
  and 1;
- the groundwater loses water only at the fixed heads of its lower layer at the outlet (its balance
  grids), and the table of the soil columns in the valley, the head of the upper layer, rises after
  the melt and falls in the dry spell of the summer;
- the groundwater's heads, the lakes' exchange with it and their volumes do not swing back and forth
  from step to step: the groundwater's own report of its oscillating cells and the hourly tables
  (AlpineSteps).

The basin's water balance of the year and of every day (AlpineWaterBalance) is written out from the
outputs. The upper groundwater layer is the soil profile: in every step the groundwater model drains it
into the lower layer and the neighbouring cells' tables (the "baseflow" grid, m/s), and the soil columns
give that water in the next step. The lower layer's change of a day is what the upper layer drained in
the day's steps (the daily sum of that grid) and what its fixed heads took (its balance grids); the
drainage of the day's last step, which the lower layer holds and the soil not yet gave, counts once
(its grid at the end of every day). The lower layer's heads hold that water within 0.035 mm on every
day and 0.005 mm over the year (test_the_lower_layer_holds_what_enters_it). The irrigation from
groundwater is added to the fields' precipitation and taken out of the lower layer by the fields' wells.
The glaciers' three runoff storages write their content every hour ("qglac_zones_store"); the daily
balance takes their change as the melt they receive (ice, firn areas, snow on the ice) less the
glacier runoff, which the first three days check against that content. The snow that sublimates from the forest canopy leaves the basin without entering
"etr": the example writes its daily sums (scsublim_zones.txt), an outflow of the balance; its
statistics, and those of the snow load of the canopy, are means over the cells' parts outside the
glaciers. The snow outside the glaciers counts by the cells' part outside them ("nonglac_zones", every
hour: both snow covers of a glacier cell receive the cell's whole input); the snow and firn on the
glaciers by their mass balance ("gmb1_zones", every hour) and the ice melt. The annual update moves
snow and firn into the glaciers without changing their mass balance, and the snow outside the
glaciers keeps its water when a glacier part changes (the glacier takes that of the part it covers
into its firn and mass balance; the part outside that a glacier gives back shares the snow of the
part outside before: AlpineUpdateWindow); the cells that become glacier
cells keep the intercepted water, the soil water, the ponding water and the water that their snow
layers released of the part they give to the glacier, which the statistics stop counting (the
interception storage and the ponding water of every cell, "interception_storage" and "pond", the snow
layers' liquid water, "swel", and the glacier fractions, "glacierized", are written every day; the
soil water that the statistics stop or start counting when a glacier part changes is the resizing
statistic, "sb2_zones_immo", which counts a whole glacier cell by the water its column keeps). The observed snow grid takes snow out of the basin in the first step of its day: what the
snow of its cells held at the end of the day before (the grid of the month's end, by the cells' parts
outside the glaciers).

Every day closes within 0.001 mm, half of all days within 0.0004 mm, and the year at the outlet within
1e-6 of its 1797 mm of precipitation (-0.0010 mm); the update, which shrinks the glaciers and makes
five new glacier cells, leaves 0.0005 mm on 2 September (0.00001 mm while the leakage between the
groundwater layers swung the lower layer's heads every step). It left -0.0026 mm there while the snow
layers of the soil columns of whole glacier cells kept the water of a snow cover outside the glacier
that the snow model empties (the part outside a whole glacier cell has no area): when the update
gave back parts of 57 such cells, their columns drained it into the soil (0.0018 mm of the basin);
they now start with empty snow layers. It left -0.204 mm there and -0.012 mm over the days after it while the soil water that the columns of
whole glacier cells keep under the ice came back into the statistics without a term (the update gives
back parts of 57 such cells: "sb2_zones_immo" now books it, +0.145 mm), and while the groundwater
drained or fed a part-glacier cell as a whole but its soil column, which stands on the part outside the
glacier, took that rate over its own area only (the leakage now passes the part outside the glacier,
which takes it over its own area). What is left:
- The winter drift is gone (January and February -0.0003 mm; it was -0.100 mm): the groundwater
  model took the leakage into its lower layer from the head its solve had left in the step before,
  while the soil column had since drained that water or moved it above the table; a table at the
  bottom of the 2 m profile whose layers held nothing above field capacity (row 9, column 8 from 0
  at the grid's top left of the 20 x 20 grid, in subbasin 3: 0.003 to 0.006 mm in every third hourly
  step) was drained of water it did not hold. The leakage now starts from the table the soil columns
  leave.
- The melt's single steps (on the former grid of 20 x 20 cells, 20 April 08:00: +0.108 mm of the basin, 8.1 to 8.2 mm in each of three
  forest cells, rows 4 and 16, column 12 of subbasin 5 and row 12, column 10 of subbasin 4, from 0
  at the grid's top left) are the water that the snow layers of the soil columns release in a
  step's last internal step: level 0 of their liquid water holds it for the soil's next step, and
  neither the snow statistics nor the soil's count it. The example writes that stack at the end of
  every day ("swel", level 0 of every cell by its part outside the glaciers), a store of the
  balance; the days of April, June and August fell from up to 0.083 mm to below 0.003 mm.

The assimilated snow grid (no snow below 1200 m on 1 March 2020, in the step of hour 0) takes the snow
of the valley point (points.txt) in its step, although that snow lies in the snow layers of the soil
column.

The example is plausible by its parameters and start state (AlpinePlausibility): the split of its
outflow, the change of its stores (from their own outputs), the lakes' exchange with the ground, its
low flows, the heads of the lower layer at the start and on every day, the irrigation's days, the
glaciers' mass balance and a diagnostics file without warnings.

The serial build runs the year (about 160 s of processor time); the MPI builds and the sanitizers skip
this file, where shorter windows of the same example take over."""

import datetime
import math
import os
import re
import sys
import unittest

from kalvo_e2e import SANITIZED, WITH_MPI, diag_entries, read_ascii_grid, run, scratch, serial_diag_name
from test_alpine_identity import EXAMPLE, copy_example, window
from step_reversals import relative_threshold, report_lines, reversals, tab_columns
from storage_content import channels_content

sys.path.insert(0, EXAMPLE)
import make_basin as alpine  # noqa: E402  (the example's storms, dry spells and geometry)

NODATA = -9999.0
_RUN = {}


def year_run():
    """The directory of the example's year, run once for every test of this file."""
    if "dir" not in _RUN:
        directory = scratch("alpine_year")
        copy_example(directory)
        result = run(["basin.ctl"], directory, timeout=900)
        if result.returncode != 0:
            raise AssertionError("the alpine year ended with %d: %s" % (result.returncode, result.stdout[-3000:]))
        _RUN["dir"] = directory
    return _RUN["dir"]


def first_hour_state():
    """The storage content file after the example's first hour (the channels' start content), run once."""
    if "first hour" not in _RUN:
        directory = scratch("alpine_first_hour")

        def first_hour(text):
            text, count = re.subn(r"\n23( +# end hour\n)\d+( +# end day\n)\d+( +# end month\n)\d+( +# end year\n)",
                                  r"\n0\g<1>1\g<2>10\g<3>2019\g<4>", text)
            assert count == 1
            return text
        copy_example(directory, first_hour)
        result = run(["basin.ctl"], directory)
        if result.returncode != 0:
            raise AssertionError("the example's first hour ended with %d: %s" % (result.returncode,
                                                                                 result.stdout[-3000:]))
        with open(os.path.join(directory, "output", "soil_state_0")) as f:
            _RUN["first hour"] = f.read()
    return _RUN["first hour"]


def skip_outside_the_serial_build():
    """The serial build runs the year and the window of this file; the MPI build compares shorter windows
    of the example with it, and the sanitizers run shorter windows of their own."""
    if WITH_MPI:
        raise unittest.SkipTest("the serial build runs the year; the MPI build compares shorter windows")
    if SANITIZED:
        raise unittest.SkipTest("the sanitizers run shorter windows of the example")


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
        skip_outside_the_serial_build()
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

    def test_the_observed_snow_grid_clears_the_valley_point(self):
        # points.txt: the snow water equivalent of the glacier, forest and valley points, then ...
        rows = table(self.dir, "points.txt")
        step = alpine.ASSIMILATION
        before = datetime.datetime(*step) - datetime.timedelta(hours=1)
        self.assertGreater(rows[(before.year, before.month, before.day, before.hour)][2], 10)
        self.assertEqual(rows[step][2], 0)
        # Above the snow line the observation has no value: the forest point keeps its snow.
        self.assertGreater(rows[step][1], 10)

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
        # Every step releases between half and twice the rule's figure (the reservoir holds at least
        # 80 000 m3). While it held a few thousand m3 from December to April and gave about 1 m3/s to
        # the ground of its cells, which left its rule a smaller volume than the end of the step
        # showed, 1519 of its 8664 steps released less than half of the rule's figure.
        inside = sum(1 for r in ratios if 0.5 <= r <= 2.0)
        self.assertGreater(inside, 0.8 * len(ratios))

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


class AlpinePlausibility(unittest.TestCase):
    """The example looks like a real alpine basin of its size (145 km2 from 500 m to 3440 m) by its
    parameters and start state alone (the README's table holds the year's figures): its start state is
    the end of its spin-up years (make_basin.py --spin-up), so that few heads of the lower groundwater
    layer lie above the ground at the start and the basin's stores change by less than 5 % of the
    precipitation in the year (the snow that the observed grid takes out of the basin apart); the real
    evapotranspiration takes 20 to 40 % of the precipitation and the outflow (outlet, abstraction,
    groundwater at the fixed heads) 60 to 80 %, the abstraction at most a tenth of it; the river at the
    outlet does not run nearly dry; the glaciers lose mass."""

    @classmethod
    def setUpClass(cls):
        skip_outside_the_serial_build()
        cls.dir = year_run()
        cls.dem = read_ascii_grid(os.path.join(cls.dir, "dem.asc"))
        zones = read_ascii_grid(os.path.join(cls.dir, "zones.asc"))
        cls.cells = [(r, c) for r, row in enumerate(zones) for c, v in enumerate(row) if v != NODATA]
        cls.area_km2 = len(cls.cells) * alpine.EXTENT ** 2 / alpine.DEFAULT_SIZE ** 2 / 1e6

    def figures(self):
        """The year's terms, mm of the basin, as the basin's balance counts them (BasinBalance): the
        precipitation, the outflows, the snow that the observed grid takes out of the basin, the change of
        every store from its own outputs, the glaciers' apart, and what is left."""
        if not hasattr(self, "_figures"):
            class Year(BasinBalance):
                pass
            Year.set_up(self.dir)
            precipitation, outflows, stores, closing = Year().year_terms(first_hour_state())
            figures = {"P": precipitation,
                       "ET": outflows["evapotranspiration and the canopy's sublimation"],
                       "outlet": outflows["outlet"],
                       "abstraction": outflows["abstraction out of the model"],
                       "groundwater": outflows["what leaves at the fixed heads"],
                       "observed snow": outflows["snow that the observed grid takes"],
                       "storage": sum(stores.values()),
                       "glaciers": stores["glaciers"],
                       "closing": closing}
            figures["outflow"] = figures["outlet"] + figures["abstraction"] + figures["groundwater"]
            type(self)._figures = figures
        return self._figures

    def test_the_outflow_splits_as_in_real_alpine_basins(self):
        """The year's table of the README: precipitation = evapotranspiration + outlet + abstraction +
        fixed heads + the observed snow grid's removal + the change of every store, within 1e-6. The
        stores lose 4.8 % of the precipitation (-86.9 mm, the glaciers -47.6 mm, the soil water -36.7 mm,
        the lower groundwater layer -5.4 mm); -5.0 % while the leakage between the groundwater layers
        swung the lower layer's heads every step (the lower layer -8.4 mm). The observed grid takes
        72.3 mm. The table once took the stores' change as the rest of the balance, with that snow in
        it and the canopy's sublimation counted over the whole cells (23.3 mm, not the 19.4 mm of their
        parts outside the glaciers): -21.7 mm."""
        f = self.figures()
        print("the year, mm of the basin: %s" % ", ".join("%s %.4f" % kv for kv in f.items()))
        self.assertLess(abs(f["closing"]), 1e-6 * f["P"], f)
        self.assertTrue(0.2 < f["ET"] / f["P"] < 0.4, f)
        self.assertTrue(0.6 < f["outflow"] / f["P"] < 0.8, f)
        self.assertLess(f["abstraction"], 0.1 * f["outflow"], f)
        self.assertGreater(f["abstraction"], 0.0, f)
        self.assertLess(f["groundwater"], 0.2 * f["outflow"], f)
        self.assertLess(abs(f["storage"]), 0.05 * f["P"], f)
        self.assertLess(f["glaciers"], 0.0, f)
        self.assertTrue(0.0 < f["observed snow"] < 0.1 * f["P"], f)

    def test_the_outlet_does_not_run_dry(self):
        discharge = [values[-1] * self.area_km2 / 3.6 for values in table(self.dir, "qrouted_zones.txt").values()]
        low = sum(1 for q in discharge if q < 0.1) / len(discharge)
        self.assertEqual(low, 0.0, min(discharge))

    def test_the_lakes_keep_their_water(self):
        # Their exchange with the groundwater (QGW) takes 1.47 m a year of the lake's area and 0.58 m of
        # the reservoir's (1.06 and 0.59 m while the leakage between the groundwater layers swung the
        # lower layer's heads every step; 11.9 and 10.0 m before their beds were of silt).
        for name in LAKE_FILES:
            rows = table(self.dir, name)
            area = max(values[1] for values in rows.values())
            exchange = sum(values[LAKE_QGW] for values in rows.values()) / area
            self.assertLess(abs(exchange), 2.0, (name, exchange))

    def test_the_lower_layer_heads_lie_inside_the_layer(self):
        """No head below the layer's bottom; none above the ground but under the lakes, where the ground
        water stands at their level (up to their full level, bed and room for water), and at a few
        springs. The start (the spin-up's end) holds 19 cells up to 2.42 m above the ground, of which 2
        are left at the end of the first day; on any day at most 16 cells (in the first week of October)
        up to 0.54 m, 4 to 7 on most days, and of the 44 cells that ever hold one, 35 for less than 30
        days: the layer leaks into the soil above them, which gives the water with its runoff. Three
        stay above the ground nearly all year: two river cells above the fixed heads at the outlet,
        where the gravel of the valley ends (about 0.4 m), and a cell of the rock aquifer upstream of
        the lake (1 cm). While the leakage between the layers swung the lower layer's heads every step, a
        day held up to 90 cells and 2.8 m, and 823 cells held one on some day (before the spin-up a
        head stood 167 m above the ground on the first day and 126 cells at the end)."""
        aquifer = read_ascii_grid(os.path.join(self.dir, "aquifer_2.asc"))
        room = read_ascii_grid(os.path.join(self.dir, "max_pond.asc"))
        lakes = read_ascii_grid(os.path.join(self.dir, "lake_codes.asc"))
        ground = {(r, c): self.dem[r][c] + (room[r][c] if lakes[r][c] > 0 else 0) for r, c in self.cells}
        starts = ["gw_head_2.asc", "gw_head_2_old.asc"]
        names = starts + sorted(
            os.path.join("output", n) for n in os.listdir(os.path.join(self.dir, "output"))
            if re.match(r"^gw_head_2_\d{8}\.2300$", n))
        self.assertEqual(len(names), 2 + 366)
        start = read_ascii_grid(os.path.join(self.dir, names[0]))
        springs = [start[r][c] - ground[(r, c)] for r, c in self.cells if start[r][c] > ground[(r, c)]]
        self.assertLessEqual(len(springs), 19, springs)
        self.assertLess(max(springs), 2.5, springs)
        for name in names:
            heads = read_ascii_grid(os.path.join(self.dir, name))
            above = [(r, c, heads[r][c] - ground[(r, c)]) for r, c in self.cells if heads[r][c] > ground[(r, c)]]
            most, highest = (19, 2.5) if name in starts else (30, 1.0)
            self.assertLessEqual(len(above), most, (name, above))
            self.assertLess(max([rise for _, _, rise in above] or [0]), highest, (name, above))
            bottom = [(r, c) for r, c in self.cells
                      if heads[r][c] < self.dem[r][c] - SOIL_DEPTH - aquifer[r][c]]
            self.assertFalse(bottom, (name, bottom[:5]))

    def test_irrigation_only_on_dry_days_without_snow(self):
        """No field is watered on a day that ends with snow on it; the fields are watered in steps
        without precipitation, so that of the days with more than 1 mm in the field's subbasin (the
        daily sums) only those with dry hours see irrigation: 13 of its 461 cells' days (2.8 %;
        before the irrigation stopped under snow and in wet steps, it ran from November to January
        under 125-220 mm of snow and on 25 days of more than 1 mm of rain)."""
        precipitation = table(self.dir, "prec_zones.txt")
        zones = read_ascii_grid(os.path.join(self.dir, "zones.asc"))
        irrigated = wet = 0
        for name in sorted(os.listdir(os.path.join(self.dir, "output"))):
            found = re.match(r"^irrig_(\d{4})(\d\d)\.(\d\d)s$", name)
            if not found:
                continue
            day = (2000 + int(found.group(1)), int(found.group(2)), int(found.group(3)))
            grid = read_ascii_grid(os.path.join(self.dir, "output", name))
            snow = read_ascii_grid(os.path.join(self.dir, "output", "snow_total_%04d%02d%02d.2300" % day))
            for r, c in self.cells:
                if grid[r][c] > 0:
                    irrigated += 1
                    rain = sum(v[int(zones[r][c]) - 1] for k, v in precipitation.items() if k[:3] == day)
                    wet += rain > 1.0
                    self.assertEqual(snow[r][c], 0.0, (day, r, c))
        self.assertGreater(irrigated, 100)
        self.assertLess(wet, 0.05 * irrigated, (wet, irrigated))

    def test_the_glaciers_lose_mass(self):
        balance = read_ascii_grid(os.path.join(self.dir, "output", "gmb_20200831.2300"))
        codes = read_ascii_grid(os.path.join(self.dir, "glacier_codes.asc"))
        for code in (1, 2):
            cells = [balance[r][c] for r, c in self.cells if codes[r][c] == code]
            self.assertLess(sum(cells) / len(cells), 0.0, code)

    def test_the_year_warns_of_nothing(self):
        entries = diag_entries(os.path.join(self.dir, serial_diag_name()))
        self.assertFalse([t for level, t in entries if level <= 2], entries[-3:])


class AlpineSteps(unittest.TestCase):
    """The hourly outputs move smoothly or in single jumps: no series swings back and forth from step
    to step, as it did while the explicit leakage between the groundwater layers, fixed while their
    heads are solved, overshot (dt c (1/S1 + 1/S2) = 3600 s x 1e-6 1/s x (1/0.15 + 1/1e-3) = 3.6) and
    carried the lower layer's head past the upper one's in every step. The leakage now moves at most
    the water that brings the two heads level."""

    @classmethod
    def setUpClass(cls):
        skip_outside_the_serial_build()
        cls.dir = year_run()

    def test_the_groundwater_reports_few_oscillating_cells(self):
        """The groundwater's report lines of its oscillations (a DEBUG entry of the diagnostics file for
        each layer, once a day: the cells whose head change reverses the one of the sub-step before, the
        mean and the largest swing, m). The lower layer: at most 104 of the 2326 cells in a report (most
        of them in January, a swing of a few tenths of a mm), the mean swing up to 6.8 cm, the largest
        0.72 m; they were 1235 to 1574 cells in every report, the mean 0.6 to 1.6 m and the largest up
        to 3.9 m. What is left is the soil columns' table: where the lowest unsaturated layer of a
        column flips at the saturation threshold between sub-steps, the table jumps by some 0.14 m,
        and the lower layer below it (storage 1e-3) now follows it level.
        The upper layer, that table itself: at most 778 cells (a third; 1478 before), the mean swing at
        most 2.6 mm (8.6 to 17.9 mm in every report before), the largest 0.15 m (the same flips)."""
        texts = [t for _, t in diag_entries(os.path.join(self.dir, serial_diag_name()))]
        cells = 2326
        limits = {1: (0.4 * cells, 0.005, 0.3), 2: (0.05 * cells, 0.1, 1.0)}  # count, mean (m), largest (m)
        for layer, bounds in limits.items():
            reports = report_lines(texts, layer)
            self.assertEqual(len(reports), 366, layer)
            for k, bound in enumerate(bounds):
                # (the worst report of the year: its day from 1 October and its figures)
                day, worst = max(enumerate(reports), key=lambda report: report[1][k])
                self.assertLess(worst[k], bound, (layer, day, worst))

    def test_the_hourly_tables_do_not_swing(self):
        """Every step whose change reverses the change before it, both beyond a size that matters
        (step_reversals.py), in at most 5 % of the steps: the lake's and the reservoir's exchange with
        the groundwater (QGW) and change of volume (dV), both changes beyond 5 % of the column's mean
        size (4.9 % and 3.8 % of the steps for QGW, a third of them in the first two weeks, as the
        heads settle from the start state; 2.0 % and 1.4 % for dV; 100 % and 98-100 % before); the
        heads of both groundwater layers at the control cell and its four neighbours (gw_cp.txt,
        changes beyond 1 cm; at most 0.1 %, up to 73 % before) and the drainage of its upper layer (5 % of its mean
        size; 1.1 %, 66 % before); the lower layer's heads at the special output points (points.txt,
        H2, 1 cm; none, up to 59 % before).
        The balance files' Err as well (2.4 % and 0.0 %; 100 % before), and its mean size stays small
        (21 and 81 m3 an hour, mostly the reservoir spilling through its cells in June; 10 319 and
        12 204 m3 while the heads swung). While QGW booked the drainage that the groundwater computed
        in the step, which the soil columns under the lake take only in the next one, Err held the
        change of QGW from the step before and reversed at every bend of it (14.8 % and 9.9 %)."""
        output = os.path.join(self.dir, "output")
        cases = []
        for name in LAKE_FILES:
            columns = tab_columns(os.path.join(output, name))
            for column in ("QGW[m3]", "dV[m3]"):
                values = columns[column]
                cases.append((name, column, values, relative_threshold(values), 0.05))
            errors = columns["Err[m3]"]
            with self.subTest(file=name, column="Err[m3]", mean_size=True):
                self.assertLess(sum(abs(v) for v in errors) / len(errors), 200)
            cases.append((name, "Err[m3]", errors, relative_threshold(errors), 0.05))
        control = tab_columns(os.path.join(output, "gw_cp.txt"))
        series = [name for name in control if name not in ("YY", "MM", "DD", "HH")]
        # Each layer's head at the cell, its four neighbours, then the upper layer's drainage.
        self.assertEqual(len(series), 12, series)
        for k, column in enumerate(series):
            values = control[column]
            cases.append(("gw_cp.txt", column, values, relative_threshold(values) if k % 6 == 5 else 0.01, 0.05))
        points = tab_columns(os.path.join(output, "points.txt"))
        heads = [name for name in points if name.startswith("H2/")]
        self.assertEqual(len(heads), 3, list(points))
        for column in heads:
            cases.append(("points.txt", column, points[column], 0.01, 0.05))
        for name, column, values, threshold, share in cases:
            with self.subTest(file=name, column=column):
                count, steps = reversals(values, threshold)
                self.assertGreaterEqual(steps, 366 * 24 - 2)
                self.assertLessEqual(count, share * steps, (count, steps, threshold))


# The water balance of the basin, from the sub-models' own outputs (basin means in mm). The lake and
# the reservoir lie on the grid: their water is the ponding storage of their cells, which the routing
# fills and empties; their balance files give that water (V), the rain on it and the evaporation
# from it, and what their routing terms do not explain (Err, and QGW, the exchange with the soil and
# the groundwater that they book), which the soil columns of their cells took or gave.
LAKE_FILES = ("lake_1.txt", "reservoir_2.txt")
LAKE_V, LAKE_ETR, LAKE_PREC, LAKE_QGW, LAKE_DV, LAKE_ERR = 2, 15, 18, 12, 21, 27  # m3 columns after the date
LAKE_IRRIG, LAKE_ABSTR = 9, 24  # m3: given to the irrigation, to the abstractions
SOIL_DEPTH = 2.0  # m, every soil of the example: the thickness of the upper groundwater layer
STEP_SECONDS = 3600.0  # the example's time step
UPDATE_DAY = (2020, 9, 2)  # the first day after the annual glacier update
SOIL_SIDE_STORES = ("interception", "snow outside the glaciers, with the water its layers released",
                    "snow in the canopy", "glaciers", "glacier runoff storages",
                    "soil water and ponding without the lakes", "lower groundwater layer")


def daily_sums(rows):
    """{(year, month, day): sum} of the rows of a table (of one row per day or per hour)."""
    sums = {}
    for key, value in rows.items():
        sums[key[:3]] = sums.get(key[:3], 0.0) + value
    return sums


def end_of_day(rows):
    return {key[:3]: value for key, value in rows.items() if key[3] == 23}


def stack_level(path, level):
    """[row][column] of one level of a text stack (a header of "name value" lines ending with numlevels,
    then every cell's levels 0..numlevels, the cells row by row from the top)."""
    with open(path) as f:
        lines = [line for line in f.read().split("\n") if line.strip()]
    header = {}
    for line in lines:
        fields = line.split()
        if len(fields) != 2:
            break
        header[fields[0]] = float(fields[1])
        if fields[0] == "numlevels":
            break
    values = [float(v) for v in lines[len(header):]]
    ncols, nrows, levels = int(header["stack_ncols"]), int(header["nrows"]), int(header["numlevels"]) + 1
    assert len(values) == ncols * nrows * levels, (path, len(values))
    return [[values[(r * ncols + c) * levels + level] for c in range(ncols)] for r in range(nrows)]


def header_weights(directory, name):
    """{subbasin code: weight} of the weights line of a zone table (the share of the basin's area)."""
    with open(os.path.join(directory, "output", name)) as f:
        lines = f.read().split("\n")
    codes = [int(v.strip('"')) for v in lines[0].split()[4:] if v.strip('"').isdigit()]
    return dict(zip(codes, (float(v) for v in lines[2].split()[4:])))


def start_volume(directory, name):
    """The water of a lake's cells before the first step: the start of the first row of its balance
    file (V - dV - Err). The passes that fill the channels before it leave the lake as it is."""
    with open(os.path.join(directory, "output", name)) as f:
        for line in f:
            fields = line.rstrip("\n").split("\t")
            if re.match(r"^\s*\d{4}$", fields[0]):
                values = [float(v) for v in fields[4:]]
                return values[LAKE_V] - values[LAKE_DV] - values[LAKE_ERR]
    raise AssertionError("no row in " + name)


class BasinBalance:
    """precipitation + irrigation from the river and from groundwater + river infiltration + ice melt
    + what the lakes give to the soil of their cells
      = real evapotranspiration (all kinds; not that of the lakes) + direct runoff + interflow (the cells'
        daily grids, by their part outside the glaciers) + river exfiltration (the soil's baseflow with
        the groundwater model) + glacier runoff + what leaves the groundwater at its fixed heads (the
        balance grids) + the snow that the observed grid takes
        + change of the interception, snow outside the glaciers, canopy snow, snow and firn on the
        glaciers (their mass balance and ice melt), glacier runoff storages, the water that the snow
        layers released for the soil's next step, soil water and ponding (with those of the cells'
        parts under glaciers since the update; the ponding without the lakes) and lower
        groundwater layer storages (what the upper layer drained into it less what left at the fixed
        heads, less the drainage of the day's last step, which the soil still holds).

    The upper groundwater layer is the soil profile: the soil columns' table is its head, and the
    baseflow that the groundwater gives them is their exchange with the aquifer, inside the balance.

    With glaciers of fixed extent (fixed_glaciers, tests/e2e/alpine_fixed_glaciers.py) the snow of a
    glacier cell is the snow cover of the cell, which the snow storage counts over the whole cell
    ("snow_storage_zones"); the glaciers never run out of firn and ice, whose melt (the daily sums of
    the "firnmelt" and "icemelt" grids) is an inflow, and keep no mass balance."""

    fixed_glaciers = False
    direct_runoff_table = None

    @classmethod
    def set_up(cls, directory):
        """The basin of the run in directory."""
        cls.dir = directory
        cls._grids = {}
        cls.zones = read_ascii_grid(os.path.join(cls.dir, "zones.asc"))
        cls.cells = [(r, c) for r, row in enumerate(cls.zones) for c, v in enumerate(row) if v != NODATA]
        with open(os.path.join(cls.dir, "zones.asc")) as f:
            cellsize = float(f.read().split("\n")[4].split()[1])
        cls.area = len(cls.cells) * cellsize * cellsize
        fixed = read_ascii_grid(os.path.join(cls.dir, "fixed_heads_2.asc"))
        cls.fixed = {(r, c) for r, c in cls.cells if fixed[r][c] != NODATA}
        with open(os.path.join(cls.dir, "basin.ctl")) as f:
            control = f.read()
        cls.storage = [float(re.search(r"gw_storage_coeff_%d .*defaultValue = ([0-9.e+-]+);" % layer, control).group(1))
                       for layer in (1, 2)]
        cls.dem = read_ascii_grid(os.path.join(cls.dir, "dem.asc"))

    def grid_mean(self, name, cells=None):
        """The sum over cells (all cells of the basin by default) of an output grid over the number of
        the basin's cells; the grids are read once for the tests of the class."""
        if name not in self._grids:
            self._grids[name] = read_ascii_grid(os.path.join(self.dir, "output", name))
        grid = self._grids[name]
        cells = self.cells if cells is None else cells
        return sum(grid[r][c] for r, c in cells) / len(self.cells)

    @staticmethod
    def stamp(day):
        return "%04d%02d.%02ds" % (day[0] % 100, day[1], day[2])

    def groundwater_outflow(self, day, cells=None):
        """What left both groundwater layers on a day that their flows do not explain (negative: out)."""
        return sum(self.grid_mean("gw_balance_%d_%s" % (layer, self.stamp(day)), cells) for layer in (1, 2))

    def drained(self, day):
        """What the groundwater drained from its upper layer in the steps of a day (the daily sum of the
        "baseflow" grid, m/s in every step), mm of the basin."""
        return self.grid_mean("deltagw_" + self.stamp(day)) * STEP_SECONDS * 1000

    def lower_layer_water(self, name):
        """The water of the lower layer by its heads (mm of the basin above a datum at 0 m)."""
        storage, dem = self.storage, self.dem
        heads = read_ascii_grid(os.path.join(self.dir, name))
        water = 0.0
        for r, c in self.cells:
            # Below the layer's top (the bottom of the 2 m soil profile) with the upper layer's
            # coefficient, above it (confined) with its own.
            top = dem[r][c] - SOIL_DEPTH
            water += storage[0] * min(heads[r][c], top) + storage[1] * max(heads[r][c] - top, 0.0)
        return water / len(self.cells) * 1000

    def pumped(self, day):
        """What the wells of the fields watered from groundwater took out of the lower layer on a day
        (the irrigation from groundwater, mm of the basin)."""
        if not hasattr(self, "_pumped"):
            self._pumped = daily_sums(basin_mean(table(self.dir, "irrigation_groundwater.txt")))
        return self._pumped.get(day, 0.0)

    def glacier_grid(self):
        """The input grid of the glaciers: their codes with fixed extent, else their fractions."""
        return "ice_firn.asc" if self.fixed_glaciers else "glacierized.asc"

    def snow_on_ice_table(self):
        """The statistics of the snow melt on the glaciers' ice (with fixed glaciers named after that of the
        glacier runoff)."""
        return "qglac_zones_qsgl_.txt" if self.fixed_glaciers else "qsnowglac_zones.txt"

    def glacier_storages(self):
        """The glaciers' three runoff storages over the run, mm of the basin: (their water at the start,
        the melt they took, the glacier runoff they gave, the rows of their content in every step,
        "qglac_zones_store.txt"). At the start they hold what their start outflows (the control file)
        release: a share 1 - exp(-1 h / k) of their content in a step, spread over the glaciers' part of
        the subbasin."""
        with open(os.path.join(self.dir, "basin.ctl")) as f:
            control = f.read()
        found = re.search(r"\n(\S+) +# storage constant of the ice melt \(h\)\n(\S+) +# firn melt\n(\S+) +# snow "
                          r"melt on glaciers\n(\S+) +# start outflows of the three storages\n(\S+)\n(\S+)\n", control)
        constants = [float(v) for v in found.groups()[:3]]
        outflows = [float(v) for v in found.groups()[3:]]
        per_glacier_area = sum(q * math.exp(-1 / k) / (1 - math.exp(-1 / k)) for q, k in zip(outflows, constants))
        glaciers = read_ascii_grid(os.path.join(self.dir, self.glacier_grid()))
        share = sum(min(max(glaciers[r][c], 0.0), 1.0) for r, c in self.cells) / len(self.cells)
        melt = sum(sum(basin_mean(table(self.dir, name)).values())
                   for name in ("qice_zones.txt", "qfirn_zones.txt", self.snow_on_ice_table()))
        runoff = sum(basin_mean(table(self.dir, "qglac_zones.txt")).values())
        return share * per_glacier_area, melt, runoff, table(self.dir, "qglac_zones_store.txt")

    def balance(self):
        """Per day: (inflow, outflow, change of the storages), mm of the basin."""
        def zone_daily(name):
            return daily_sums(basin_mean(table(self.dir, name)))

        precipitation = zone_daily("prec_zones.txt")
        days = sorted(precipitation)
        # The glaciers' fractions of the cells during every day: they change at the end of the day of
        # the annual update.
        if self.fixed_glaciers:
            fixed = read_ascii_grid(os.path.join(self.dir, self.glacier_grid()))
            during = {day: fixed for day in days}
        else:
            during = {days[0]: read_ascii_grid(os.path.join(self.dir, "glacierized.asc"))}
            for day, after in zip(days, days[1:]):
                during[after] = read_ascii_grid(os.path.join(self.dir, "output",
                                                             "glacierized_%04d%02d%02d.2300" % day))

        def free(r, c, day):
            return 1 - min(max(during[day][r][c], 0.0), 1.0)
        # The canopy snow's statistics are means over the cells' parts outside the glaciers.
        free_share = {day: sum(free(r, c, day) for r, c in self.cells) / len(self.cells) for day in days}

        def canopy(rows):
            return {day: value * free_share[day] for day, value in rows.items()}
        # The river's irrigation is an inflow of the cells; the irrigation from groundwater comes out of
        # the lower layer (below).
        ins = [zone_daily(n) for n in ("irrigation_surface.txt", "gwin_zones.txt", "qice_zones.txt")]
        if self.fixed_glaciers:
            # The firn melt, which goes to the firn storage with the snow's outflow on the firn.
            ins.append({day: self.grid_mean("firnmelt_%04d%02d.%02ds" % (day[0] % 100, day[1], day[2]))
                        for day in days})
        # The snow that sublimates from the forest canopy enters no evapotranspiration total.
        outs = [zone_daily(n) for n in ("etr_zones.txt", "qb_zones.txt", "qglac_zones.txt")]
        outs.append(canopy(zone_daily("scsublim_zones.txt")))
        # The glaciers' three runoff storages take the melt of the ice, the firn and the snow on the
        # glacier and give the glacier runoff: their daily change is what they took less what they gave
        # (their content, "qglac_zones_store", matches it: AlpineOutletWindow).
        glacier_melts = [zone_daily(n) for n in ("qice_zones.txt", "qfirn_zones.txt", self.snow_on_ice_table())]
        glacier_runoff = zone_daily("qglac_zones.txt")
        lakes = [table(self.dir, name) for name in LAKE_FILES]

        def lake_daily(column):
            sums = {}
            for rows in lakes:
                for key, values in rows.items():
                    sums[key[:3]] = sums.get(key[:3], 0.0) + values[column]
            return {day: sums.get(day, 0.0) / self.area * 1000 for day in days}
        lake_prec, lake_etr, lake_qgw, lake_err = (lake_daily(c) for c in (LAKE_PREC, LAKE_ETR, LAKE_QGW, LAKE_ERR))
        # The ponding statistic of hour 23 sees the lakes' cells after the soil's part of that step and
        # before its routing: the volume of hour 22 and what the soil's part of hour 23 changed.
        lake_volume = {key[:3]: sum(rows[key[:3] + (22,)][LAKE_V] + sum(rows[key][c] for c in (
                           LAKE_PREC, LAKE_QGW, LAKE_ERR)) - rows[key][LAKE_ETR] for rows in lakes) / self.area * 1000
                       for key in lakes[0] if key[3] == 23}
        snow = ("snow_storage_zones.txt",) if self.fixed_glaciers else ("nonglac_zones.txt", "gmb1_zones.txt")
        storages = {name: end_of_day(basin_mean(table(self.dir, name))) for name in (
            "interception_storage_zones.txt", "scload_zones.txt", "sb2_zones.txt", "pond_zones.txt") + snow}
        storages["scload_zones.txt"] = canopy(storages["scload_zones.txt"])
        with open(os.path.join(self.dir, "modell_0.log")) as f:
            found = re.search(r"unglacierized or only partly unglacierized cells at model-start: ([0-9.]+)", f.read())
        before = {name: 0.0 for name in storages}
        before["sb2_zones.txt"] = float(found.group(1)) * 1000
        # The mass balance starts at 0 and changes with the snow and firn on the glaciers and the ice:
        # the ice melt, an inflow, adds to it.
        before["lakes"] = sum(start_volume(self.dir, name) for name in LAKE_FILES) / self.area * 1000
        before_lakes = before["lakes"]
        before["pond_zones.txt"] = before["lakes"]

        def pending(day):
            # What the groundwater drained from its upper layer in the day's last step (the "baseflow"
            # grid, m/s, over the step): the soil columns give it only in the next step, while the lower
            # layer (or a neighbour's table) already holds it. The run starts with none.
            return self.grid_mean("deltagw_%04d%02d%02d.2300" % day) * STEP_SECONDS * 1000
        before["pending"] = 0.0

        def released(day):
            # What the snow layers of the soil columns released in the day's last internal step: level
            # 0 of their liquid water, which enters the soil in the next step and which neither the
            # snow statistics nor the soil's count (the stack at the end of every day, mm of the
            # cells' parts outside the glaciers). The run starts with none.
            level = stack_level(os.path.join(self.dir, "output", "swel_%04d%02d%02d.023" % day), 0)
            return sum(level[r][c] * free(r, c, day) for r, c in self.cells) / len(self.cells)
        before["released"] = 0.0
        # The observed snow grid replaces the snow of its cells at the start of its step, the day's first:
        # what it took is the snow of those cells at the end of the day before, in the grid of the
        # month's end (counted by the cells' parts outside the glaciers, as the snow statistics count it).
        step = alpine.ASSIMILATION
        assert step[2:] == (1, 0), step
        observed_day = step[:3]
        eve = datetime.date(*observed_day) - datetime.timedelta(days=1)
        assimilated = {}
        if observed_day in precipitation:
            observed = read_ascii_grid(os.path.join(self.dir, "observed_snow.asc"))
            covered = read_ascii_grid(os.path.join(self.dir, "output", "snow_total_%04d%02d%02d.2300" % (
                eve.year, eve.month, eve.day)))
            assimilated = {observed_day: sum((covered[r][c] - observed[r][c]) * free(r, c, observed_day)
                                             for r, c in self.cells if observed[r][c] != NODATA) / len(self.cells)}
        # The soil columns' runoff grids hold the depths of a cell's part outside the glaciers. With the
        # overland flow the soil's table of direct runoff gives what the cells gave net of the surface
        # water they took back (the grid holds what they gave).
        def soil_runoff(name, day):
            if name == "qd_" and self.direct_runoff_table:
                return zone_daily(self.direct_runoff_table)[day]
            grid = read_ascii_grid(os.path.join(self.dir, "output", name + self.stamp(day)))
            return sum(grid[r][c] * free(r, c, day) for r, c in self.cells) / len(self.cells)
        # The statistics count a cell's interception storage, soil water, ponding water and what its snow
        # layers released for the soil's next step by its part outside the glaciers: when a glacier grows
        # over a cell the next step's statistics lose the water of the part it took, which stays in the
        # cell's storages (at the end of the day before: "interception_storage", "pond" and level 0 of
        # "swel"; the soil water of the part is in the resizing statistic, "sb2_zones_immo", which also
        # holds what the soil columns of whole glacier cells keep when the glacier gives part of them
        # back).
        def kept(day):
            def grid(name):
                return read_ascii_grid(os.path.join(self.dir, "output", "%s_%04d%02d%02d.2300" % ((name,) + day)))
            grids = [grid(name) for name in ("interception_storage", "pond")]
            grids.append(stack_level(os.path.join(self.dir, "output", "swel_%04d%02d%02d.023" % day), 0))
            return lambda r, c: sum(g[r][c] for g in grids)
        # (glaciers of fixed extent never resize)
        resized = {} if self.fixed_glaciers else zone_daily("sb2_zones_immo.txt")
        previous = None
        terms = {}
        # The year's change of every store of the soil's side (the README's table of the year, with the
        # routing's stores of outlet_balance).
        self.stores = {name: 0.0 for name in SOIL_SIDE_STORES}

        def changed(name, day):
            return storages[name][day] - before[name]
        for day in days:
            inflow = precipitation[day] - lake_prec[day] + sum(t[day] for t in ins) - lake_qgw[day] - lake_err[day]
            outflow = (sum(t[day] for t in outs) - lake_etr[day] + soil_runoff("qd_", day) + soil_runoff("qi_", day)
                       - self.groundwater_outflow(day)
                       + assimilated.get(day, 0.0))
            soil = changed("sb2_zones.txt", day) + changed("pond_zones.txt", day) - resized.get(day, 0.0)
            soil -= lake_volume[day] - before["lakes"]
            soil -= pending(day) - before["pending"]
            if previous is not None:
                taken = [(r, c, free(r, c, previous) - free(r, c, day)) for r, c in self.cells]
                taken = [(r, c, share) for r, c, share in taken if share != 0]
                if taken:
                    water = kept(previous)
                    soil += sum(share * water(r, c) for r, c, share in taken) / len(self.cells)
            gains = {
                "interception": changed("interception_storage_zones.txt", day),
                # (with glaciers of fixed extent the cell's snow cover, on the glaciers too)
                "snow outside the glaciers, with the water its layers released": (
                    changed("snow_storage_zones.txt" if self.fixed_glaciers else "nonglac_zones.txt", day)
                    + released(day) - before["released"]),
                "snow in the canopy": changed("scload_zones.txt", day),
                # (their mass balance: snow, firn and ice; none on glaciers of fixed extent)
                "glaciers": 0.0 if self.fixed_glaciers else changed("gmb1_zones.txt", day),
                "glacier runoff storages": sum(t[day] for t in glacier_melts) - glacier_runoff[day],
                "soil water and ponding without the lakes": soil,
                # The lower layer gains what the upper layer drains in the day's steps (the upper layer's
                # lateral flows cancel over the basin) and loses what leaves at its fixed heads and what
                # the wells of the fields take.
                "lower groundwater layer": self.drained(day) + self.groundwater_outflow(day) - self.pumped(day),
            }
            for name, value in gains.items():
                self.stores[name] += value
            # The ice melt counts as an inflow (above) and as a gain of the stores, which cancel: the
            # glaciers' mass balance holds the ice they lost. Glaciers of fixed extent keep none: their
            # ice and firn melt are inflows.
            change = sum(gains.values()) + (0.0 if self.fixed_glaciers else glacier_melts[0][day])
            for name, rows in storages.items():
                before[name] = rows[day]
            before["lakes"], before["pending"], before["released"] = lake_volume[day], pending(day), released(day)
            previous = day
            terms[day] = (inflow, outflow, change)
        # What the cells give to the runoff concentration, the channels and the lakes, and what the lakes
        # take from the cells (for the balance at the outlet).
        self.exchanged = {
            "direct runoff and interflow of the cells": sum(soil_runoff(n, day) for n in ("qd_", "qi_") for day in days),
            "baseflow (river exfiltration)": sum(zone_daily("qb_zones.txt").values()),
            "glacier runoff": sum(glacier_runoff.values()),
            "river infiltration": sum(zone_daily("gwin_zones.txt").values()),
            "irrigation from the river (received by the fields)": sum(ins[0].values()),
            "irrigation from groundwater (pumped from the lower layer)": sum(self.pumped(day) for day in days),
            "lakes' precipitation": sum(lake_prec.values()),
            "lakes' evaporation": sum(lake_etr.values()),
            "lakes' exchange with their cells' soil": sum(lake_qgw.values()) + sum(lake_err.values()),
            "lakes' water at the start": before_lakes,
            # (at the end of the last step: the ponding statistic's moment, above, is before the routing of
            # the step, whose inflows, outflows, irrigation and abstraction are the routing's side)
            "lakes' water at the end": sum(rows[max(rows)][LAKE_V] for rows in lakes) / self.area * 1000,
            "evapotranspiration and the canopy's sublimation": sum(sum(t.values()) for t in (outs[0], outs[3])),
            "what leaves at the fixed heads": -sum(self.groundwater_outflow(day) for day in days),
            "snow that the observed grid takes": sum(assimilated.values()),
        }
        return terms

    def outlet_balance(self, first_hour_state):
        """The window's balance at the outlet, mm of the basin: (residual, {term: value}), every term
        named; outflows and gains of storage positive. The soil's side is the daily balance above (its
        residual a term); the runoff leaves the cells into the runoff concentration (its content every
        step: "qg_zones_store.txt", empty at the start), the channels (the storage content file at the
        end and after the first hour, in which they hold the start runoff) and the lakes (their balance
        files), which give it to the outlet ("qrouted_zones.txt", the last column the basin's outlet), to
        the abstraction out of the model ("abstraction_1.txt", m3/s), to the fields' irrigation and to
        the soil (the river infiltration)."""
        terms = self.balance()
        x = self.exchanged
        precipitation = sum(daily_sums(basin_mean(table(self.dir, "prec_zones.txt"))).values())
        lakes = [table(self.dir, name) for name in LAKE_FILES]

        def lakes_total(column):
            return sum(values[column] for rows in lakes for values in rows.values()) / self.area * 1000
        abstraction = sum(values[0] for values in table(self.dir, "abstraction_1.txt").values())
        stores = table(self.dir, "qg_zones_store.txt")
        with open(os.path.join(self.dir, "output", "soil_state_0")) as f:
            state = f.read()
        channels_end, channels_start = channels_content(self.dir, state, first_hour_state,
                                                        header_weights(self.dir, "qrouted_zones.txt"))
        given, taken = lakes_total(LAKE_IRRIG), lakes_total(LAKE_ABSTR)
        named = {
            "residual of the soil's side (daily balances)": sum(i - o - c for i, o, c in terms.values()),
            "outlet": sum(values[-1] for values in table(self.dir, "qrouted_zones.txt").values()),
            "abstraction out of the model": abstraction * STEP_SECONDS / self.area * 1000,
            "change of the runoff concentration": stores[max(stores)][-1],
            "change of the channels": channels_end - channels_start,
            "change of the lakes": x["lakes' water at the end"] - x["lakes' water at the start"],
            "irrigation that the lakes gave and the fields did not receive":
                given - x["irrigation from the river (received by the fields)"],
            "abstraction reported beyond what the reservoir gave": abstraction * STEP_SECONDS / self.area * 1000
                - taken,
        }
        routing_in = (x["direct runoff and interflow of the cells"] + x["baseflow (river exfiltration)"]
                      + x["glacier runoff"] + x["lakes' precipitation"] + x["lakes' exchange with their cells' soil"])
        routing_out = (x["lakes' evaporation"] + x["river infiltration"] + given + named["outlet"]
                       + named["abstraction out of the model"] - named["abstraction reported beyond what the "
                                                                        "reservoir gave"]
                       + named["change of the runoff concentration"] + named["change of the channels"]
                       + named["change of the lakes"])
        residual = named["residual of the soil's side (daily balances)"] + routing_in - routing_out
        named.update(precipitation=precipitation, routing_in=routing_in, routing_out=routing_out,
                     channels=(channels_start, channels_end))
        return residual, named

    def year_terms(self, first_hour_state):
        """The window at the outlet, mm of the basin: (precipitation, {outflow: mm}, {store: change}, the
        closing error), every store's change from its own outputs (the README's table of the year). The
        closing error is the outlet's residual with the irrigation that the lakes gave and the fields did
        not receive and the abstraction reported beyond what the reservoir gave."""
        residual, named = self.outlet_balance(first_hour_state)
        x = self.exchanged
        outflows = {
            "evapotranspiration and the canopy's sublimation": x["evapotranspiration and the canopy's sublimation"],
            "outlet": named["outlet"],
            "abstraction out of the model": named["abstraction out of the model"],
            "what leaves at the fixed heads": x["what leaves at the fixed heads"],
            "snow that the observed grid takes": x["snow that the observed grid takes"],
        }
        stores = dict(self.stores)
        stores.update({"runoff concentration": named["change of the runoff concentration"],
                       "channels": named["change of the channels"], "lakes": named["change of the lakes"]})
        closing = named["precipitation"] - sum(outflows.values()) - sum(stores.values())
        return named["precipitation"], outflows, stores, closing

    def residuals(self):
        terms = self.balance()
        return {day: i - o - s for day, (i, o, s) in terms.items()}



class AlpineWaterBalance(BasinBalance, unittest.TestCase):
    """The balances of the example's year (see BasinBalance)."""

    @classmethod
    def setUpClass(cls):
        skip_outside_the_serial_build()
        cls.set_up(year_run())

    def residuals(self):
        """The residual of every day of the year, the day after the annual glacier update included."""
        residuals = super().residuals()
        self.assertEqual(len(residuals), 366)
        return residuals

    def test_the_withdrawals_give_what_their_stores_lose(self):
        """The lake gives the volume that the fields of its subbasin receive (the surface-water
        irrigation, mm of the basin; the river gives nothing where the lake holds enough: in this year
        it always does), within the tables' printed digits; it gave 3.77 times that volume (7.89 mm
        against 2.09 mm) while it counted its depths over the area that its subbasin's outlet drains.
        The abstraction records in every hour what the reservoir lost by it, never more (it recorded
        214 211 m3 more over 535 hours when the reservoir was nearly empty)."""
        lake = sum(values[9] for values in table(self.dir, "lake_1.txt").values())
        fields = sum(basin_mean(table(self.dir, "irrigation_surface.txt")).values()) / 1000 * self.area
        self.assertGreater(fields, 0.0)
        self.assertLess(abs(lake - fields), 1e-3 * fields, (lake, fields))
        reservoir = table(self.dir, "reservoir_2.txt")
        recorded = table(self.dir, "abstraction_1.txt")
        self.assertEqual(len(recorded), 366 * 24)
        for key, values in recorded.items():
            taken = reservoir[key][24]
            self.assertLessEqual(abs(values[0] * STEP_SECONDS - taken), 1e-5 * taken + 0.01, key)

    def test_the_lower_layer_holds_what_enters_it(self):
        """The lower layer's water by its heads against what the upper layer drained into it and what left
        at its fixed heads. The point iteration stores a step's change of head with the coefficient that
        its start head chooses (the upper layer's below the layer's top, its own above), so that a head
        that crosses the top and comes back leaves water behind, and the heads are written with six
        digits (1 cm at these elevations, 1.5 mm of water below the layer's top): a day differs by at
        most 0.035 mm, the year by 0.007 mm."""
        precipitation = daily_sums(basin_mean(table(self.dir, "prec_zones.txt")))
        water = self.lower_layer_water("gw_head_2.asc")  # the start heads that the example reads
        differences = {}
        for day in sorted(precipitation):
            now = self.lower_layer_water(os.path.join("output", "gw_head_2_%04d%02d%02d.2300" % day))
            differences[day] = now - water - self.drained(day) - self.groundwater_outflow(day) + self.pumped(day)
            water = now
        worst = max(differences.items(), key=lambda kv: abs(kv[1]))
        self.assertLess(abs(worst[1]), 0.035, worst)
        self.assertLess(abs(sum(differences.values())), 0.01, sum(differences.values()))

    def test_the_groundwater_loses_water_only_at_its_fixed_heads(self):
        # The balance grids hold every cell's change of storage that its flows do not explain: 0 but
        # at the fixed heads of the lower layer at the outlet, where the water leaves the basin.
        precipitation = daily_sums(basin_mean(table(self.dir, "prec_zones.txt")))
        inner = [cell for cell in self.cells if cell not in self.fixed]
        self.assertTrue(self.fixed)
        outflow = 0.0
        days = sorted(precipitation)
        for day in days:
            with self.subTest(day=day):
                self.assertLess(abs(self.groundwater_outflow(day, inner)), 0.01)
                at_fixed = self.groundwater_outflow(day, sorted(self.fixed))
                # The first day the fixed heads give 0.048 mm: the heads next to them settle from the
                # spin-up's end, written with three decimals.
                self.assertLessEqual(at_fixed, 0.1 if day == days[0] else 1e-9)
                outflow -= at_fixed
        self.assertGreater(outflow, 1.0)

    def test_the_groundwater_rises_after_the_melt_and_falls_in_the_dry_summer(self):
        # The valley of subbasin 6 (its cells outside the lake and the reservoir): the lower layer's
        # heads, in equilibrium with the climate from the spin-up, move by less than a metre in the
        # year (from the middle of March to the end of June by -0.12 m: the gravel drains slowly
        # and the melt reaches it through the saturated valley soil; before the spin-up they rose
        # by 0.7 m from heads that had fallen by 9 m), and the dry spell of the summer lowers the
        # table of the soil columns, the head of the upper layer (its column of the hourly table).
        lakes = read_ascii_grid(os.path.join(self.dir, "lake_codes.asc"))
        valley_cells = [(r, c) for r, c in self.cells if self.zones[r][c] == 6 and lakes[r][c] <= 0]

        def lower_head(day):
            heads = read_ascii_grid(os.path.join(self.dir, "output", "gw_head_2_%04d%02d%02d.2300" % day))
            return sum(heads[r][c] for r, c in valley_cells) / len(valley_cells)
        heads = [lower_head(day) for day in ((2019, 10, 1), (2020, 3, 15), (2020, 6, 30), (2020, 9, 30))]
        self.assertLess(max(heads) - min(heads), 1.0, heads)
        rows = table(self.dir, "gwstand_zones.txt")
        valley = {key: values[5] for key, values in rows.items()}
        first, last = alpine.DRY_SPELLS[-1]
        start, end = (datetime.date(2019, 10, 1) + datetime.timedelta(days=d) for d in (first, last))
        before = valley[(start.year, start.month, start.day, 23)]
        after = valley[(end.year, end.month, end.day, 23)]
        # (by 52 mm; 37 mm while the leakage between the layers swung the lower layer's heads every
        # step, 16 mm while the lower layer kept the water its heads hold when they cross its top.)
        self.assertLess(after, before - 0.005, (before, after))

    def test_the_year_closes_at_the_outlet(self):
        """precipitation = evapotranspiration (every kind) + outlet + abstraction out of the model + what
        leaves at the fixed heads + the snow that the observed grid takes + change of every store; every
        term is written out (outlet_balance)."""
        residual, named = self.outlet_balance(first_hour_state())
        print("the year at the outlet, mm of the basin: residual %.6f" % residual)
        for name, value in named.items():
            print("  %s: %s" % (name, value))
        # The routing's side (the runoff leaving the cells to the outlet, the abstraction, the lakes
        # and every store between) closes within 1e-6 of the precipitation (-0.0010 mm); the soil's side
        # holds the residuals of its days (-0.0001 mm): the year -0.0010 mm, 5.7e-7 of the
        # precipitation (-0.0016 mm while the leakage between the groundwater layers swung the lower
        # layer's heads every step, the routing's side -0.0007 mm and the soil's -0.0009 mm; -0.0041 mm
        # while the snow layers of the parts of whole glacier cells that the update gives back kept
        # their water, -0.0026 mm of it on 2 September; -0.216 mm before the update's soil water and
        # the groundwater exchange of part-glacier cells were mended).
        self.assertLess(abs(named["routing_in"] - named["routing_out"]), 1e-6 * named["precipitation"], named)
        self.assertLess(abs(residual), 1e-6 * named["precipitation"], named)

    def test_the_resizing_statistic_holds_the_soil_water_of_new_glacier_parts(self):
        """On the day after the annual update the statistic of the soil water that glacier resizing
        moved ("sb2_zones_immo") holds the soil water at the end of the day before ("sb1" grid, the
        profile's water of the cells' parts outside the glaciers) of the parts that the glaciers took
        (negative) or gave back, by the fractions before and after; no other day holds any. A whole
        glacier cell shows no soil water ("sb1" is 0 there) while its column keeps what it held: the
        parts of such cells that the shrinking glaciers give back count with that water, which the
        "sb1" grid of the next day shows (less what their first day drained, 3.5 %)."""
        immo = daily_sums(basin_mean(table(self.dir, "sb2_zones_immo.txt")))
        update = UPDATE_DAY
        old = read_ascii_grid(os.path.join(self.dir, "output", "glacierized_20200831.2300"))
        new = read_ascii_grid(os.path.join(self.dir, "output", "glacierized_20200901.2300"))
        water = read_ascii_grid(os.path.join(self.dir, "output", "sb1_20200901.2300"))
        freed_water = read_ascii_grid(os.path.join(self.dir, "output", "sb1_20200902.2300"))

        def fraction(grid, r, c):
            return min(max(grid[r][c], 0.0), 1.0)
        partial = [(r, c) for r, c in self.cells if fraction(old, r, c) < 1]
        whole = [(r, c) for r, c in self.cells if fraction(old, r, c) >= 1 > fraction(new, r, c)]
        taken = sum((fraction(old, r, c) - fraction(new, r, c)) * water[r][c] for r, c in partial) / len(self.cells)
        given_back = sum((1 - fraction(new, r, c)) * freed_water[r][c] for r, c in whole) / len(self.cells)
        # The snow packs above 1000 mm of five cells make new glacier cells of a quarter each, and the
        # glaciers give back parts of 57 whole cells.
        self.assertLess(taken, -0.1)
        self.assertGreater(given_back, 0.1)
        # (one row, the first step after the update: the statistic's rows are hourly)
        self.assertAlmostEqual(immo[update] - taken, given_back, delta=1e-4 + 0.05 * given_back)
        self.assertFalse({day: v for day, v in immo.items() if day != update and v != 0})

    def test_the_balance_stays_within_its_measured_residuals(self):
        """The residuals as measured (see the module's notes for what is left): the year's -0.00007 mm
        of 1797 mm; at most 0.00098 mm on any day (2 August; the first day 0.0002 mm, the day of the
        observed snow grid 0.0002 mm, the day after the annual glacier update, 2 September, 0.0005 mm);
        half of the days below 0.00028 mm; -0.0003 mm in January and February. While the leakage
        between the groundwater layers swung the lower layer's heads every step: the year -0.0009 mm,
        9 May 0.000998 mm, the day of the observed snow grid -0.0005 mm, 2 September 0.00001 mm, half
        of the days below 0.00035 mm (0.00032 mm since the lake gives its fields only the water they
        receive and the wells of the fields pump the lower layer: the days of the pumping close as the
        others; 0.0003 mm before), January and February -0.0010 mm. 2 September showed -0.0026 mm
        while the snow layers of the soil columns of whole glacier cells kept the water that their
        part outside the glacier had no room for, and which drained into the soil when the update gave
        parts of 57 such cells back, 0.0018 mm of the basin (all on the grid of 60 x 60 cells; the
        figures before the mends below are those of the former grid of 20 x 20 cells). Before the
        groundwater model took the leakage into its lower layer from the table that the soil columns leave (it took it
        from the head of its own solve in the step before), it drained tables at the bottom of the soil
        profile of water they did not hold: January and February -0.100 mm, the year -0.223 mm, other
        days up to 0.0028 mm and half of them 0.0006 mm. Before the balance counted the intercepted,
        ponding and released water that the cells of new glacier parts keep (seven cells, a quarter
        each, with 0.65 mm of intercepted and 2 mm of ponding water each), the day after the annual
        update showed 0.020 mm and the year -0.203 mm. Before the balance took what the
        observed snow grid replaced from the snow of its cells before its step, the snow's change over
        that step stood for it, which held the step's own canopy unloading and snow evaporation as well:
        its day showed 0.023 mm and the year -0.178 mm. Before the balance counted
        the water that the snow layers released in the day's last internal step (level 0 of their
        liquid water), single days of the melt reached 0.083 mm and half of the days 0.0021 mm. Before
        the balance took the
        lakes' water at the moment of the ponding statistic, the storm days reached 5 mm; before it counted the snow
        and firn on the glaciers by their mass balance, the year was -2.6 mm with a drift of -0.05 mm
        a day from April to August and +12.4 mm on 2 September; before it counted the canopy's snow by
        the cells' parts outside the glaciers, days of heavy snowfall showed 1 % more snow than fell;
        before it counted what the upper groundwater layer drained in the day's last step, which the
        soil gives in the next, the first day showed -0.78 mm and the other days up to 0.21 mm; before
        it took the lower layer's change from what enters it rather than from its heads, half of the
        days exceeded 0.013 mm; before it counted the irrigation from groundwater as an inflow, August
        lost 0.29 mm; before the snow layers of the soil columns kept the liquid water of the layers
        that the observed grid empties out of the soil, its day showed -0.21 mm."""
        residuals = self.residuals()
        first, observed = (2019, 10, 1), alpine.ASSIMILATION[:3]
        worst = sorted(residuals.items(), key=lambda kv: -abs(kv[1]))[:5]
        self.assertLess(abs(sum(residuals.values())), 0.0015, (sum(residuals.values()), worst))
        self.assertLess(abs(residuals[observed]), 0.001)
        self.assertLess(abs(residuals[first]), 0.001)
        # Every day within 0.001 mm, the day after the update that shrinks the glaciers too (-0.204
        # mm, and the days after it up to 0.0047 mm, before the update's soil water and the
        # groundwater exchange of part-glacier cells were mended; -0.0026 mm before the snow layers
        # of the cells that the glaciers give back started empty).
        self.assertLess(max(abs(r) for r in residuals.values()), 0.001, worst)
        self.assertLess(abs(residuals[UPDATE_DAY]), 0.001, worst)
        # January and February -0.0003 mm (-0.0010 mm while the lower layer's heads swung every step,
        # +0.0001 mm before the example started from its spin-up).
        winter = sum(r for day, r in residuals.items() if day[:2] in ((2020, 1), (2020, 2)))
        self.assertLess(abs(winter), 0.002, winter)
        # The median day 0.00028 mm (0.0003 mm before the example started from its spin-up).
        magnitudes = sorted(abs(r) for r in residuals.values())
        self.assertLess(magnitudes[len(magnitudes) // 2], 0.0004, magnitudes[len(magnitudes) // 2])

    def test_the_year_balances(self):
        """The year's residual within 1e-4 of its precipitation."""
        residuals = self.residuals()
        precipitation = sum(daily_sums(basin_mean(table(self.dir, "prec_zones.txt"))).values())
        self.assertLess(abs(sum(residuals.values())), 1e-4 * precipitation, sum(residuals.values()))

    def test_every_day_and_the_year_balance(self):
        """Every day's residual within 0.01 mm, the year's within 1e-4 of its precipitation."""
        residuals = self.residuals()
        precipitation = sum(daily_sums(basin_mean(table(self.dir, "prec_zones.txt"))).values())
        worst = sorted(residuals.items(), key=lambda kv: -abs(kv[1]))[:5]
        self.assertLess(abs(sum(residuals.values())), 1e-4 * precipitation, (sum(residuals.values()), worst))
        self.assertLess(abs(worst[0][1]), 0.01, worst)

class AlpineOutletWindow(BasinBalance, unittest.TestCase):
    """The first three days of the example (and its first hour, for the channels' start content): the
    balance at the outlet closes, the runoff concentration and the glacier storages show their water
    every step, and "etr" is the sum of its parts in every subbasin, the glacier subbasins too."""

    @classmethod
    def setUpClass(cls):
        skip_outside_the_serial_build()
        directory = scratch("alpine_outlet_window")
        copy_example(directory, lambda text: window(text, ((2019, 10, 1), (2019, 10, 3))))
        result = run(["basin.ctl"], directory)
        if result.returncode != 0:
            raise AssertionError("the window ended with %d: %s" % (result.returncode, result.stdout[-3000:]))
        cls.set_up(directory)

    def test_the_window_closes_at_the_outlet(self):
        # (the soil's side of three days leaves 0.0003 mm, the routing's side 0.00004 mm)
        residual, named = self.outlet_balance(first_hour_state())
        self.assertLess(abs(residual), 1e-5 * named["precipitation"], (residual, named))
        self.assertGreater(named["change of the runoff concentration"], 0.1)
        self.assertGreater(named["change of the channels"], 0.1)
        # The channels write their water every step: at the end what the storage content file holds.
        channels = table(self.dir, "qrouted_zones_store.txt")
        self.assertAlmostEqual(channels[max(channels)][-1], named["channels"][1], delta=1e-5)

    def test_the_glacier_storages_show_their_water(self):
        """Their content of every step ("qglac_zones_store.txt") changes by the melt they take less the
        glacier runoff they give; at the start they hold what their start outflows (the control file)
        release (glacier_storages)."""
        start, melt, runoff, stores = self.glacier_storages()
        self.assertGreater(start, 1.0)
        self.assertAlmostEqual(stores[max(stores)][-1], start + melt - runoff, delta=1e-4)
        # Only the glacier subbasins 1 and 2 hold any.
        self.assertTrue(all(values[2:6] == [0.0] * 4 for values in stores.values()))

    def test_etr_is_the_sum_of_its_parts(self):
        """Per day and subbasin: the transpiration of both layers, the interception evaporation, the soil
        evaporation and the snow evaporation (outside the glaciers by the cells' parts outside them, on
        the glaciers by theirs), within the printed digits."""
        total = table(self.dir, "etr_zones.txt")
        parts = [table(self.dir, name) for name in ("etr_zones_Layer_1.txt", "etr_zones_Layer_2.txt",
                                                    "interception_evaporation_zones.txt", "evar_zones.txt",
                                                    "evsnow_zones.txt")]
        for key, values in total.items():
            for column, value in enumerate(values):
                self.assertAlmostEqual(value, sum(p[key][column] for p in parts), delta=4e-5, msg=(key, column))


class AlpineUpdateWindow(BasinBalance, unittest.TestCase):
    """Four days of the example with its annual glacier update moved to the end of 2 October: the
    glaciers grow over parts of 46 cells that hold snow outside them. That snow keeps its water, which
    lies on the parts of the cells left outside the glaciers, so that the day after the update closes
    within 0.001 mm like the others (+0.0043 mm while the snow of the parts that the glaciers took was
    lost: 0.0040 mm of the basin; a glacier that shrinks made as much snow)."""

    @classmethod
    def setUpClass(cls):
        skip_outside_the_serial_build()
        directory = scratch("alpine_update_window")

        def update_on_2_october(text):
            text, count = re.subn(r"\n1 9( +# GMBEvalDay GMBEvalMonth)", r"\n2 10\1", text)
            assert count == 1
            return window(text, ((2019, 10, 1), (2019, 10, 4)))
        copy_example(directory, update_on_2_october)
        result = run(["basin.ctl"], directory)
        if result.returncode != 0:
            raise AssertionError("the window ended with %d: %s" % (result.returncode, result.stdout[-3000:]))
        cls.set_up(directory)

    def test_the_day_after_the_update_closes(self):
        def grid(name):
            return read_ascii_grid(os.path.join(self.dir, "output", name))
        before, after = grid("glacierized_20191001.2300"), grid("glacierized_20191002.2300")
        snow = grid("snow_total_20191002.2300")
        covered = [(r, c) for r, c in self.cells if after[r][c] != before[r][c] and snow[r][c] > 0]
        self.assertGreater(len(covered), 10)
        residuals = self.residuals()
        self.assertEqual(len(residuals), 4)
        for day, residual in residuals.items():
            self.assertLess(abs(residual), 0.001, (day, residuals))


if __name__ == "__main__":
    unittest.main()
from alpine_restart import AlpineRestartAtApril  # noqa
