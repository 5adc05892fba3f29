"""Bad input made from copies of the example basin: every run that cannot reach its end date ends with
a non-zero code and an entry that names the file, line or key at fault. Run by the serial program, and
on 3 processes where the build is the MPI program; the sanitizer build runs them as its own program."""

import os
import re
import shutil
import struct
import threading
import unittest
from array import array
from concurrent.futures import ThreadPoolExecutor

from kalvo_e2e import (WITH_MPI, diag_entries, mpi_diag_name, prepare_fixture, process_count, replace_once, run,
                       scratch, serial_diag_name)
from test_example_basin import prepare as prepare_example
from test_example_basin import prepare_april as prepare, short_april, table_rows
from test_alpine_identity import copy_example as copy_alpine_example, window as alpine_window
from test_surface_routing_setup import CONTROL as SURFACE_CONTROL
from test_surface_routing_setup import prepare as prepare_surface, section as surface_section
from test_alpine_identity import copy_example as copy_alpine, window as alpine_window
from test_unsatzone_split import SECOND_DAY, SETTLED_ELEVATION, STATE_FILES, with_state_output
from unsat_run import CONTROL as UNSAT_CONTROL, FIXTURE as UNSAT_FIXTURE

PROCESSES = process_count(3) if WITH_MPI else None


def edit_file(directory, name, edit):
    path = os.path.join(directory, name)
    with open(path) as f:
        text = f.read()
    changed = edit(text)
    assert changed != text, name
    with open(path, "w") as f:
        f.write(changed)


def replace_line(text, number, line):
    """text with its line number (from 1) replaced."""
    lines = text.split("\n")
    lines[number - 1] = line
    return "\n".join(lines)


class BadInput(unittest.TestCase):
    def launch(self, name, edit_control=None, edit_files=()):
        """Runs a copy of the example basin; edit_files holds (file name, edit) pairs."""
        d = scratch("bad_input_" + name)
        prepare(d, edit_control)
        for file_name, edit in edit_files:
            edit_file(d, file_name, edit)
        result = run(["basin.ctl"], d, processes=PROCESSES, timeout=120)
        diag = os.path.join(d, mpi_diag_name() if WITH_MPI else serial_diag_name())
        return result, diag_entries(diag), d

    def assert_entry(self, entries, level, *pieces):
        """One entry of the level holds every piece."""
        found = [t for lv, t in entries if lv == level and all(p in t for p in pieces)]
        self.assertTrue(found, "no entry of level %d with %r in\n%s" % (level, pieces, "\n".join(
            t for lv, t in entries if lv <= 2)))

    def assert_fails(self, result, entries, code, *pieces):
        self.assertEqual(result.returncode, code, result.stdout[-3000:])
        self.assert_entry(entries, 0, *pieces)
        self.assertNotIn("reached end of simulation sucessfully", [t for _, t in entries])

    def test_station_data_that_end_before_the_end_date_end_the_run_in_order_with_96(self):
        result, entries, d = self.launch("data_end", lambda t: t.replace(
            "23      # end hour\n21      # end day", "23      # end hour\n30      # end day"))
        self.assertEqual(result.returncode, 96, result.stdout[-3000:])
        for station_file, variable in (("temperature.txt", "temperature"), ("precipitation.txt", "precipitation")):
            self.assert_entry(entries, 1, "station file %s of %s ends with line 511 at 22.4.2020 1:00" % (
                station_file, variable), "before the model end date 30.4.2020 23:00", "exit code 96")
        # The last step's outputs are those of the end of the run: the zone tables hold every day and
        # the grids of the whole run are written.
        self.assertEqual(len(table_rows(os.path.join(d, "output", "temp_zones.txt"))), 21)
        self.assertIn("temp.mit", os.listdir(os.path.join(d, "output")))
        outputs = os.listdir(os.path.join(d, "output"))
        short = self.launch("data_end_reference", lambda t: t.replace(
            "23      # end hour\n21      # end day\n4       # end month",
            "1       # end hour\n22      # end day\n4       # end month"))
        self.assertEqual(short[0].returncode, 0, short[0].stdout[-3000:])
        self.assertEqual(sorted(outputs), sorted(os.listdir(os.path.join(short[2], "output"))))
        for name in outputs:
            with open(os.path.join(d, "output", name), "rb") as a, \
                    open(os.path.join(short[2], "output", name), "rb") as b:
                self.assertEqual(a.read(), b.read(), name)

    def test_a_station_file_that_ends_before_the_others_is_fatal(self):
        result, entries, _ = self.launch("data_end_one", edit_files=[
            ("temperature.txt", lambda t: "\n".join(t.split("\n")[:300]) + "\n")])
        self.assert_fails(result, entries, 52, "station file temperature.txt of temperature ends at 13.4.2020 6:00",
                          "before the model end date 21.4.2020 23:00", "while the data of precipitation go on")

    def test_an_impossible_end_date_is_refused_naming_the_key(self):
        result, entries, _ = self.launch("april_31", lambda t: t.replace(
            "23      # end hour\n21      # end day", "23      # end hour\n31      # end day"))
        self.assert_fails(result, entries, 17, "error in control file basin.ctl, section [model_time]: end day 31 "
                          "is not a day of month 4 of 2020")

    def test_a_station_header_with_too_few_x_coordinates_is_refused(self):
        result, entries, _ = self.launch("short_x_line", edit_files=[
            ("temperature.txt", lambda t: t.replace(" 3416750.0 3406000.0\n", " 3416750.0\n", 1))])
        self.assert_fails(result, entries, 73, "station file temperature.txt, line 3: 4 x coordinates for 5 stations")

    def test_a_start_after_the_end_is_refused_naming_the_keys(self):
        result, entries, _ = self.launch("start_after_end", lambda t: t.replace(
            "0       # start hour\n1       # start day", "0       # start hour\n22      # start day"))
        self.assert_fails(result, entries, 17, "section [model_time]: the start 22.4.2020 0:0 (start day) lies "
                          "after the end 21.4.2020 23:0 (end day)")

    def test_a_text_grid_header_larger_than_its_file_is_refused_before_allocating(self):
        result, entries, _ = self.launch("huge_nrows", edit_files=[
            ("zones.asc", lambda t: t.replace("nrows 24\n", "nrows 2000000000\n"))])
        self.assert_fails(result, entries, 22, "zones.asc", "its header gives 30 x 2000000000 values, more than the "
                          "file can hold")

    def test_bad_dates_in_a_station_file_name_that_file_and_line(self):
        # The row of 3.4.2020 5:00 (line 59) dated an hour earlier: two rows of 4:00.
        result, entries, _ = self.launch("bad_dates", edit_files=[
            ("temperature.txt", lambda t: replace_line(t, 59, re.sub(r"^2020 4 3 5 ", "2020 4 3 4 ",
                                                                     t.split("\n")[58])))])
        self.assert_fails(result, entries, 73, "station file temperature.txt, line 59: the date 3.4.2020 4:0 does not "
                          "follow the date of the row before, 3.4.2020 4:0")
        self.assertFalse([t for lv, t in entries if lv == 0 and "precipitation" in t])

    def test_a_row_missing_in_one_station_file_names_the_file_and_the_missing_hour(self):
        result, entries, _ = self.launch("row_missing", edit_files=[
            ("temperature.txt", lambda t: "\n".join(l for k, l in enumerate(t.split("\n")) if k != 58))])
        self.assert_fails(result, entries, 73, "station file temperature.txt of temperature, line 59: the row of "
                          "3.4.2020 5:00 is missing (the row of 3.4.2020 6:00 follows the row of 3.4.2020 4:00)")

    def test_an_impossible_date_in_a_station_file_is_refused(self):
        result, entries, _ = self.launch("impossible_row_date", edit_files=[
            ("temperature.txt", lambda t: replace_line(t, 59, re.sub(r"^2020 4 3 5 ", "2020 4 31 5 ",
                                                                     t.split("\n")[58])))])
        self.assert_fails(result, entries, 73, "station file temperature.txt, line 59: the date 31.4.2020 5:0 does "
                          "not exist")

    def test_a_value_that_is_not_finite_in_the_elevation_model_is_refused(self):
        def edit(text):
            lines = text.split("\n")
            values = lines[10].split()
            values[14] = "nan"
            lines[10] = " ".join(values)
            return "\n".join(lines)
        result, entries, _ = self.launch("nan_dem", edit_files=[("dem.asc", edit)])
        self.assert_fails(result, entries, 22, "dem.asc in ASCII-Format in row 5, col 15 (\"nan\" is not a finite "
                          "number)")

    def test_a_shifted_zone_grid_names_the_grid_and_both_headers(self):
        result, entries, _ = self.launch("shifted_zones", edit_files=[
            ("zones.asc", lambda t: t.replace("xllcorner 3400000.0", "xllcorner 3400500.0"))])
        self.assert_fails(result, entries, 22, "grid dem.asc does not lie on the cells of the zone grid zones.asc",
                          "dem.asc has ncols 30, nrows 24, xllcorner 3400000, yllcorner 5200000, cellsize 500",
                          "zones.asc has ncols 30, nrows 24, xllcorner 3400500, yllcorner 5200000, cellsize 500")

    def test_bad_routing_descriptions_are_refused_naming_the_description(self):
        ol1 = "OL 1 (kh = 2.0, kv = 10.0, bh = 3.0, bv = 20.0"
        ol3 = "OL 3 (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, th = 5.0, mh = 30.0, mv = 10.0, i = 0.001, " \
              "l = 5200.0, a = 94.0)"
        cases = [
            ("channel_equals", lambda t: t.replace(ol1, "OL 1 (kh = 2.0, kv = 10.0, bh 3.0, bv = 20.0", 1), 17,
             ["routing description 1 (subbasin 3) in basin.ctl", "element \"OL 1\": 9 channel values read, "
              "expected ten as \"label = number\" before the next element"]),
            ("tributary_twice", lambda t: t.replace(ol3, ol3 + "\n" + ol3.replace("a = 94.0", "a = 194.0"), 1),
             41, ["subbasin 3 is routed twice in basin.ctl", "into subbasin 4 and again into subbasin 4"]),
            ("routing_cycle", lambda t: t.replace(ol3, ol3 + "\nTG 1 (area = 22.0, factor = 1.0)\n" +
                                                  ol3.replace("OL 3", "OL 4"), 1),
             41, ["route subbasins in a cycle: 1 -> 3 -> 4 -> 1"]),
            ("catchment_area_0", lambda t: t.replace("a = 94.0)", "a = 0)", 1), 17,
             ["routing description 2 (subbasin 4) in basin.ctl", "channel 1 (code 3): the travel time of",
              "more than 1000; check its catchment area"]),
            ("table_line", lambda t: t.replace("30 3000 40 4    #", "30 3000 40 0    #", 1), 17,
             ["line of the water-level-discharge tables: the number of sub-intervals per step is not a whole "
              "number from 1 to 10000"]),
        ]
        # The April copy runs without routing: the example's section is put in its place.
        with open(os.path.join(os.path.dirname(__file__), "..", "..", "examples", "basic", "basin.ctl")) as f:
            section = re.search(r"\[routing_model\]\n.*?\n\n", f.read(), re.S).group(0)
        for name, edit, code, pieces in cases:
            with self.subTest(name):
                result, entries, _ = self.launch(name, lambda t: edit(t.replace(
                    "[routing_model]\n0\n$interval\n\n", section, 1)))
                self.assert_fails(result, entries, code, *pieces)

    def test_a_module_whose_producer_is_switched_off_ends_the_start_up_naming_both(self):
        """The wiring of the modules refuses a consumer whose producer is off, before any step."""
        cases = (
            ("evapotranspiration_off", ("[evapotranspiration]",),
             "the module interception_model reads the grid pot_transpiration0 of the module evapotranspiration, "
             "which is switched off (section [evapotranspiration])"),
            ("evapotranspiration_and_interception_off", ("[evapotranspiration]", "[interception_model]"),
             "the module unsatzon_model reads the grid pot_transpiration0 of the module evapotranspiration, "
             "which is switched off (section [evapotranspiration])"),
        )
        for name, sections, entry in cases:
            with self.subTest(name):
                def switch_off(text, sections=sections):
                    for section in sections:
                        assert section + "\n1       # on" in text, section
                        text = text.replace(section + "\n1       # on", section + "\n0       # off")
                    return text
                d = scratch("bad_input_producer_off_" + name)
                prepare_example(d, switch_off, days=2)
                result = run(["basin.ctl"], d, processes=PROCESSES, timeout=120)
                entries = diag_entries(os.path.join(d, mpi_diag_name() if WITH_MPI else serial_diag_name()))
                self.assert_fails(result, entries, 33, entry)
                self.assertNotIn("end of initialization reached...", [t for _, t in entries])

    def test_a_misspelt_key_gives_a_warning_with_the_nearest_known_key(self):
        result, entries, d = self.launch("misspelt_key", lambda t: t.replace(
            "DefaultOutputDirectory = $outdir", "DefaultOutputDirectroy = $outdir"))
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        warnings = [t for lv, t in entries if lv == 2 and "unknown key" in t]
        self.assertEqual(warnings, ["unknown key DefaultOutputDirectroy in section [output_interval] of basin.ctl; "
                                    "the nearest known key is DefaultOutputDirectory"])

    def test_the_example_gives_no_unknown_key_warning(self):
        result, entries, _ = self.launch("known_keys")
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertFalse([t for lv, t in entries if "unknown key" in t])

    def test_bad_reservoirs_are_refused_with_their_codes(self):
        """A point reservoir at the example's outlet: its element, its rule section and its balance file."""
        ol3 = "OL 3 (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, th = 5.0, mh = 30.0, mv = 10.0, i = 0.001, " \
              "l = 5200.0, a = 94.0)"
        rule = "\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e8 50\n"
        connection = ("\n[abstraction_rule_reservoir_1]\n0\nHydraulicConnection { TargetReservoir = 2; "
                      "ChannelWidth = 5; ChannelBottom = 400; ChannelLength = 1000; RoughnessCoeff = 30; }\n")
        cases = (
            ("reservoir_without_file", " SP 1 (V0 = 1e6 C0 = 0)", rule, 35, ["for reservoir 1: no \"file =\" found!"]),
            ("reservoir_dTmin_0", " SP 1 (file = r.txt V0 = 1e6 C0 = 0 dTmin = 0)", rule, 35,
             ["for reservoir 1: the value of \"dTmin =\" cannot be used"]),
            ("reservoir_without_rules", " SP 1 (file = r.txt V0 = 1e6 C0 = 0)", "", 34,
             ["section [abstraction_rule_reservoir_1] not found in control file"]),
            ("reservoir_rule_days", " SP 1 (file = r.txt V0 = 1e6 C0 = 0)",
             rule.replace("2\n0 0\n1e8 50", "2 200 100\n0 0 0\n1e8 50 50"), 34,
             ["section [abstraction_rule_reservoir_1] of basin.ctl.intern, line 446: ", "the rule days must be whole numbers "
              "rising within 1..365"]),
            ("reservoir_connection_target", " SP 1 (file = r.txt V0 = 1e6 C0 = 0)", connection, 29,
             ["reading HydraulicConnection parameters for SP 1: \"TargetReservoir\" = 2 in basin.ctl",
              "subbasin 4 flows into no routing description"]),
            ("reservoir_balance_file", " SP 1 (file = nowhere/r.txt V0 = 1e6 C0 = 0)", rule, 37,
             ["error opening", "nowhere/r.txt for reservoir 1"]),
        )
        for name, element, section, code, pieces in cases:
            with self.subTest(name):
                d = scratch("bad_input_" + name)
                prepare_example(d, lambda t: t.replace(ol3, ol3 + element, 1) + section, days=2)
                result = run(["basin.ctl"], d, processes=PROCESSES, timeout=120)
                entries = diag_entries(os.path.join(d, mpi_diag_name() if WITH_MPI else serial_diag_name()))
                self.assert_fails(result, entries, code, *pieces)

    # --- impossible table values, rows of a wrong count, humidity in percent, steps that do not fit ---

    def test_values_that_their_quantity_does_not_allow_are_refused_naming_file_entry_and_value(self):
        cases = [
            ("porosity", "theta_sat = 0.41;", "theta_sat = 1.43;", 29,
             ["Soil table code 1: \"theta_sat\" (the porosity) of layer 1 is 1.43; it must lie in (0, 1]"],
             "[soil_table]: entry 1 of 2 (soil type 1) cannot be used"),
            ("soil_nan", "alpha = 12.4;", "alpha = nan;", 29, ["Soil table code 1: \"alpha\" of layer 1 is no number"],
             "[soil_table]: entry 1 of 2 (soil type 1) cannot be used"),
            ("negative_lai", "LAI = 1 4;", "LAI = -1 4;", 29,
             ["parameter \"LAI\" of land use 3: value 1 of 2 is -1; it must be 0 or more"],
             "[landuse_table]: entry 1 of 3 (land use 3) cannot be used"),
            ("albedo_old_line", "5 forest 0.15 85", "5 forest 1.5 85", 29,
             ["parameter \"Albedo\" of land use 5: value 1 of 4 is 1.5; it must lie in [0, 1]"],
             "[landuse_table]: entry 2 of 3 (land use 5) cannot be used"),
            ("negative_ddf", "2.0 2.0 2.2 2.5 2.8 3.0", "-2.0 2.0 2.2 2.5 2.8 3.0", 17,
             ["error in control file basin.ctl, DDF (twelve monthly values) for snow_model: the value of month 1 is -2; "
              "expected a finite number of 0 or more"], None),
        ]
        for name, old, new, code, pieces, context in cases:
            with self.subTest(name):
                result, entries, _ = self.launch("range_" + name, lambda t, old=old, new=new: t.replace(old, new, 1))
                self.assert_fails(result, entries, code, *pieces)
                if context is not None:
                    self.assert_entry(entries, 0, "error in control file basin.ctl, " + context)

    def test_rows_of_the_wrong_count_humidity_in_percent_and_a_routing_step_that_differs_are_refused(self):
        percent = station_values_changed(lambda v: 100 * v)
        cases = [
            ("eleven_hamon_factors", "1.2 1.1 1.0 0.9           # Hamon", "1.2 1.1 1.0           # Hamon", (), 45,
             ["there have to be 12 (monthly) values for the PEC-parameter for evapotranspiration on one line of "
              "basin.ctl; the line holds 11 finite numbers"]),
            ("short_kelsqd", "2 2 2 2     # kelsqd", "2 2 2     # kelsqd", (), 10,
             ["error reading kelsqd[", "the kelsqd line of basin.ctl, \"2 2 2", "starts with 3 numbers; "
              "expected 4, one for each subbasin code of the code line"]),
            ("humidity_percent", None, None, (("humidity.txt", percent),), 73,
             ["station file humidity.txt, line 6, station 1: the relative humidity 91 (scaled by 1) of air_humidity is "
              "no fraction; the expected range is 0..1"]),
            ("routing_step", "[routing_model]\n1       # on, without observed discharge\n$interval",
             "[routing_model]\n1       # on, without observed discharge\n120", (), 17,
             ["error in control file basin.ctl: the time step of [routing_model] (120 minutes) differs from that of "
              "its runoff source [unsatzon_model] (60 minutes)"]),
        ]
        for name, old, new, files, code, pieces in cases:
            with self.subTest(name):
                d = scratch("bad_input_rows_" + name)
                prepare_example(d, None if old is None else (lambda t, old=old, new=new: t.replace(old, new, 1)),
                                days=2)
                for file_name, edit in files:
                    edit_file(d, file_name, edit)
                result = run(["basin.ctl"], d, processes=PROCESSES, timeout=120)
                entries = diag_entries(os.path.join(d, mpi_diag_name() if WITH_MPI else serial_diag_name()))
                self.assert_fails(result, entries, code, *pieces)

    def test_a_bad_or_missing_canopy_temperature_history_at_a_restart(self):
        """The snow in the canopy (snow-canopy fixture, method 22) restarted on its second day from the
        state of its first: the air temperatures of the last day, one grid an hour, are read with the
        canopy's storages. (The serial build runs it: every process reads the same files.)"""
        if WITH_MPI:
            self.skipTest("the serial build checks the restart of the canopy")
        canopy_time = "[model_time]\n0\n5\n1\n2021\n23\n6\n1\n2021\n"

        def launch(name, period, state_from=None, damage=None):
            d = scratch("bad_input_canopy_" + name)
            prepare_fixture("snow_canopy", d)
            control = os.path.join(d, "canopy22.ctl")
            replace_once(control, canopy_time, period)
            if state_from is not None:
                replace_once(control, "0  # empty storages", "1  # storages read")
                for n in ("scload", "scage", "scalbedo", "interception_storage", "interception_storage_Layer_1",
                          "interception_storage_Layer_2"):
                    shutil.copy(os.path.join(state_from, "output", n), os.path.join(d, "output", n))
                for n in os.listdir(state_from):
                    if n.startswith("sctemperature_history_"):
                        shutil.copy(os.path.join(state_from, n), d)
            if damage is not None:
                damage(d)
            result = run(["canopy22.ctl"], d, timeout=120)
            return d, result, diag_entries(os.path.join(d, serial_diag_name()))

        first, result, _ = launch("first_day", "[model_time]\n0\n5\n1\n2021\n23\n5\n1\n2021\n")
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])

        def without_history(d):
            for n in os.listdir(d):
                if n.startswith("sctemperature_history_"):
                    os.remove(os.path.join(d, n))

        def truncated(d):
            path = os.path.join(d, "sctemperature_history_03")
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(data[:len(data) // 2])

        def not_a_number(d):
            path = os.path.join(d, "sctemperature_history_05")
            with open(path, "rb") as f:
                grid = array("d", f.read())
            # The header's twelve values, then the rows from the top: the first value that is not nodata.
            cell = 12 + next(k for k, v in enumerate(grid[12:]) if v != -9999)
            grid[cell] = float("nan")
            with open(path, "wb") as f:
                f.write(grid.tobytes())

        # (name, damage, exit code, level and text of the entry)
        cases = (
            ("history_missing", without_history, 0,
             (2, "snow in the canopy: no grid of the air temperature of the last day (sctemperature_history_01, "
                 "...) to start from; the mean temperature starts from the first step's")),
            ("history_truncated", truncated, 22,
             (0, "error reading double grid sctemperature_history_03 (the file ends in row 3 of 6)")),
            ("history_not_a_number", not_a_number, 22,
             (0, "error reading grid sctemperature_history_05: the value in row 1, col 2 is not a finite number")),
        )
        for name, damage, code, (level, text) in cases:
            with self.subTest(name):
                _, result, entries = launch(name, "[model_time]\n0\n6\n1\n2021\n23\n6\n1\n2021\n", first, damage)
                self.assertEqual(result.returncode, code, result.stdout[-3000:])
                self.assert_entry(entries, level, text)
                self.assertEqual("reached end of simulation sucessfully" in [t for _, t in entries], code == 0)

    def test_a_data_assimilation_rule_that_cannot_be_used_ends_the_run_on_every_process(self):
        # Reservoir rules: tests/e2e/test_data_assimilation.py.
        rule = "grid { grid-ID = albedo; listfilename = no_such_list.txt;\n}\n"
        result, entries, _ = self.launch("assimilation_list_file", lambda t: t.replace(
            "[data_assimilation]\n0\n$interval\n", "[data_assimilation]\n1\n$interval\n1\n" + rule, 1))
        # The shell sees the code 1200 modulo 256.
        self.assert_fails(result, entries, 1200 % 256, "error in data assimilation model",
                          "error opening input list file no_such_list.txt for grid-type data assimilation in "
                          "entity albedo")


# --- the control file and the files it names: one row a case ---
# The example's outlet element and a rule section, for the reservoir rows (the full example, one day).
OUTLET = "OL 3 (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, th = 5.0, mh = 30.0, mv = 10.0, i = 0.001, " \
         "l = 5200.0, a = 94.0)"
RESERVOIR_RULE = "\n[abstraction_rule_reservoir_1]\n2\n0 0\n1e8 50\n"
ASSIMILATION_LIST = ("assimilation.list", "observed albedo\nxllcorner of the grid 0\nyllcorner of the grid 0\n"
                     "cellsize of the grid 500\nname of the target grid albedo\n")


def once(old, new):
    """An edit that replaces the first old, which must stand in the text."""
    def edit(text):
        assert old in text, old
        return text.replace(old, new, 1)
    return edit


def lines_replaced(replacements):
    """An edit that replaces whole lines: {line number from 1: new line}."""
    def edit(text):
        for number, line in replacements.items():
            text = replace_line(text, number, line)
        return text
    return edit


def lines_removed(number):
    """An edit that removes line number (from 1)."""
    def edit(text):
        lines = text.split("\n")
        del lines[number - 1]
        return "\n".join(lines)
    return edit


def with_reservoir(element):
    return lambda t: once(OUTLET, OUTLET + element)(t) + RESERVOIR_RULE


def with_assimilation_options(options):
    return once("[data_assimilation]\n0\n$interval\n",
                "[data_assimilation]\n1\n$interval\n1\ngrid { grid-ID = albedo; listfilename = %s;\n"
                "options { %s }\n}\n" % (ASSIMILATION_LIST[0], options))


def with_special_output(entity):
    return once("[special_output]\n0\n$interval\n",
                "[special_output]\n1\n$interval\nnumfiles = 1;\n{ header = h; filename = points.txt;\n"
                "entity { %s }\n}\n" % entity)


def humidity_of_station_1(value):
    """An edit of a station file that gives station 1 the value in every row where it is not missing."""
    def edit(text):
        lines = text.split("\n")
        for k in range(5, len(lines)):
            values = lines[k].split()
            if len(values) > 4 and float(values[4]) > -9000:
                values[4] = "%g" % value
                lines[k] = " ".join(values)
        return "\n".join(lines)
    return edit


def station_values_changed(change):
    """An edit of a station file that replaces every value v that is not missing by change(v)."""
    def edit(text):
        lines = text.split("\n")
        for k in range(5, len(lines)):
            values = lines[k].split()
            if len(values) > 4:
                lines[k] = " ".join(values[:4] + ["%g" % change(float(v)) if float(v) > -9000 else v
                                                  for v in values[4:]])
        return "\n".join(lines)
    return edit


def river_grids_with_zeros(directory):
    """The surface routing's fixture as it comes: 0 off the river in both river grids."""
    prepare_surface(directory, text=surface_section(method="6"), hours=2)
    return SURFACE_CONTROL


def river_grids_with_nodata(directory):
    control = river_grids_with_zeros(directory)
    for name in ("river_depth.asc", "river_width.asc"):
        edit_file(directory, name, lambda t: "\n".join(
            line if k < 6 else " ".join("-9999" if v == "0" else v for v in line.split())
            for k, line in enumerate(t.split("\n"))))
    return control


def grid_value(row, column, value):
    """An edit of a text grid (six header lines) that puts value into the cell of row and column (from 1)."""
    def edit(text):
        lines = text.split("\n")
        values = lines[5 + row].split()
        values[column - 1] = value
        lines[5 + row] = " ".join(values)
        return "\n".join(lines)
    return edit


def alpine_first_day(directory):
    """The alpine example's first day."""
    copy_alpine(directory, lambda text: alpine_window(text, ((2019, 10, 1), (2019, 10, 1))))
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")
    return "basin.ctl"
# --- grids of other formats: a netCDF elevation model, a state read back, radar pictures ---
FILL_DOUBLE = 9.969209968386869e36  # the netCDF library's default fill value of doubles


def netcdf_classic(path, rows, x=None, y=None, attributes=(), declared=None, variable="dem"):
    """A netCDF classic file (CDF-1) of the grid rows (top row first) as the variable over (t, y, x),
    one time step, with the coordinate variables x and y when given and double attributes (name,
    value) of the variable; declared (rows, columns) gives other dimensions than the rows' and writes no data."""
    nrows, ncols = declared or (len(rows), len(rows[0]))

    def name(text):
        data = text.encode()
        return struct.pack(">i", len(data)) + data + b"\0" * (-len(data) % 4)

    variables = [(n, [d], values) for n, d, values in (("x", 2, x), ("y", 1, y)) if values is not None]
    variables += [("t", [0], None), (variable, [0, 1, 2], None)]

    def header(begins):
        h = b"CDF\x01" + struct.pack(">i", 1)
        h += struct.pack(">ii", 0x0A, 3) + name("t") + struct.pack(">i", 0) + name("y") + struct.pack(">i", nrows)
        h += name("x") + struct.pack(">i", ncols) + struct.pack(">ii", 0, 0)
        h += struct.pack(">ii", 0x0B, len(variables))
        for (n, dims, values), begin in zip(variables, begins):
            h += name(n) + struct.pack(">i", len(dims)) + b"".join(struct.pack(">i", d) for d in dims)
            atts = attributes if n == variable else ()
            h += struct.pack(">ii", 0x0C, len(atts)) if atts else struct.pack(">ii", 0, 0)
            for a, v in atts:
                h += name(a) + struct.pack(">iid", 6, 1, v)
            size = {"x": ncols, "y": nrows, "t": 1}.get(n, nrows * ncols) * 8
            h += struct.pack(">iIi", 6, min(size, 0xFFFFFFFF), begin)
        return h

    length = len(header([0] * len(variables)))
    begins, at = [], length
    for n, _, values in variables[:-2]:
        begins.append(at)
        at += (ncols if n == "x" else nrows) * 8
    begins += [at, at + 8]  # the record of t, then of dem
    data = header(begins)
    if declared is None:
        for _, _, values in variables[:-2]:
            data += struct.pack(">%dd" % len(values), *values)
        data += struct.pack(">d", 0) + struct.pack(">%dd" % (nrows * ncols), *[v for row in rows for v in row])
    with open(path, "wb") as f:
        f.write(data)


def netcdf_dem(variable="dem.nc<dem>0", shift=(0, 0), spacing=(500, 500), coordinates=True, attributes=(),
               change=None, cut=False, declared=None, grid="dem"):
    """The April basin (one day) reading its elevation model (or with grid "soils" its soil types) from
    <grid>.nc: the cells of <grid>.asc with its corner shifted and coordinates spaced as given;
    change(rows) edits the values; cut keeps half the file."""
    def basin(directory):
        line = "[elevation_model]\ndem.asc" if grid == "dem" else "soils.asc soil_types"
        prepare(directory, lambda t: short_april(1)(once(line, line.replace(grid + ".asc", variable))(t)))
        with open(os.path.join(directory, grid + ".asc")) as f:
            lines = f.read().split("\n")
        rows = [[float(v) for v in line.split()] for line in lines[6:] if line.strip()]
        if change is not None:
            change(rows)
        x = [3400000 + shift[0] + spacing[0] * i for i in range(len(rows[0]))]
        y = [5200000 + shift[1] + spacing[1] * (len(rows) - 1 - i) for i in range(len(rows))]
        path = os.path.join(directory, grid + ".nc")
        netcdf_classic(path, rows, x if coordinates else None, y if coordinates else None, attributes, declared,
                       variable[variable.index("<") + 1:variable.index(">")])
        if cut:
            with open(path, "rb") as f:
                data = f.read()
            with open(path, "wb") as f:
                f.write(data[:len(data) // 2])
        return "basin.ctl"
    return basin


def with_fill_value(row, column, value=FILL_DOUBLE):
    def change(rows):
        rows[row - 1][column - 1] = value
    return change


def every_value(value):
    def change(rows):
        for row in rows:
            row[:] = [value] * len(row)
    return change


# The state of the soil after the first hour of the unsat_run fixture, made once for the cases that read
# it back damaged.
_STATE = {}
_STATE_LOCK = threading.Lock()


def soil_state():
    with _STATE_LOCK:
        if "directory" not in _STATE:
            d = scratch("bad_state_source")
            prepare_fixture(UNSAT_FIXTURE, d)
            with_state_output(d, "0\n21\n6\n2021\n0\n21\n6\n2021\n")
            result = run([UNSAT_CONTROL], d, processes=PROCESSES, timeout=120)
            assert result.returncode == 0, result.stdout[-3000:]
            _STATE["directory"] = d
            _STATE["files"] = STATE_FILES
        return _STATE["directory"], _STATE["files"]


def state_read_back(name, damage, without_excess_ice=False):
    """The unsat_run fixture starting from the state of soil_state() whose stack output/<name> damage(values)
    changes: values is the list of the doubles of the file, header first; without_excess_ice switches off the
    excess ice, by which a layer may hold more than its soil's porosity."""
    def basin(directory):
        source, files = soil_state()
        prepare_fixture(UNSAT_FIXTURE, directory)
        with_state_output(directory, SECOND_DAY)
        for n in files:
            shutil.copyfile(os.path.join(source, "output", n), os.path.join(directory, "output", n))
        shutil.copyfile(os.path.join(source, SETTLED_ELEVATION), os.path.join(directory, SETTLED_ELEVATION))
        replace_once(os.path.join(directory, UNSAT_CONTROL), "0                   # start state computed",
                     "1                   # start state read")
        if without_excess_ice:
            replace_once(os.path.join(directory, UNSAT_CONTROL), "[ArcVegIntegration]\n1", "[ArcVegIntegration]\n0")
        path = os.path.join(directory, "output", name)
        with open(path, "rb") as f:
            values = array("d", f.read())
        values = damage(values)
        with open(path, "wb") as f:
            f.write(values.tobytes())
        return UNSAT_CONTROL
    return basin


def first_cell_level(values, level, value):
    """The stack's values with the given level of its first cell that is not nodata set to value."""
    levels = int(values[11]) + 1
    cell = next(k for k in range(12, len(values), levels) if values[k + 1] != -9999)
    values[cell + level] = value
    return values


def header_value(position, value):
    def damage(values):
        values[position - 1] = value
        return values
    return damage


def appended(values):
    values.append(0.0)
    return values


def radar(change_picture=None, change_list=None):
    """The radar fixture (method 9) with its first picture changed by change_picture(bytes) or its list
    file by change_list(text)."""
    def basin(directory):
        prepare_fixture("gif_radar", directory)
        if change_picture is not None:
            path = os.path.join(directory, "radar_1.gif")
            with open(path, "rb") as f:
                picture = bytearray(f.read())
            with open(path, "wb") as f:
                f.write(change_picture(picture))
        if change_list is not None:
            edit_file(directory, "radar_list.txt", change_list)
        return "radar.ctl"
    return basin


def image_block(picture):
    """Position of the image descriptor: after the screen descriptor and the global colour table."""
    return 13 + (3 << ((picture[10] & 7) + 1) if picture[10] & 0x80 else 0)


def without_image(picture):
    return picture[:image_block(picture)] + b";"


def taller_than_its_data(picture):
    at = image_block(picture)
    picture[8] += 2  # the screen's height
    picture[at + 7] += 2  # the image's height
    return picture


def beyond_the_screen(picture):
    picture[image_block(picture) + 1] = 5  # left
    return picture

NC_EXPECTED = ("; expected coordinate variables \"x\" and \"y\" with the west and south edges of its "
               "columns and rows, spaced 500 from the zone grid's corner (3400000, 5200000)")


# (name, basin, edit of the control file, (file, edit) pairs, exit code, level of the entry (0 FATAL,
# 2 WARNING), pieces of the entry). basin: "april" (three weeks of April), "example" (the example's first
# day, with its routing), or a function that prepares a directory and returns its control file.
CONTROL_CASES = (
    # the model time
    ("end_day_decimal", "april", once("21      # end day", "21.5    # end day"), (), 17, 0,
     ["error in control file basin.ctl, section [model_time]: end day 21.5 is not a whole number"]),
    ("end_day_decimal_key_form", "april", lambda t: once("[model_time]\n0       # start hour\n1       # start day\n"
     "4       # start month\n2020    # start year\n23      # end hour\n21      # end day\n4       # end month\n"
     "2020    # end year\n", "[model_time]\nstartminute = 0\nstarthour = 0\nstartday = 1\nstartmonth = 4\n"
     "startyear = 2020\nendminute = 0\nendhour = 23\nendday = 21.5\nendmonth = 4\nendyear = 2020\n")(
         once("DefaultOutputDirectory = $outdir", "DefaultOutputDirectory = $outdir\ntimestep = 60")(t)), (), 17, 0,
     ["section [model_time]: endday 21.5 is not a whole number"]),
    # the place of the basin
    ("latitude_in_metres", "april", once("47.4    # geographic latitude", "5209250 # geographic latitude"), (), 17,
     0, ["error in control file basin.ctl, section [coordinates]: the geographic latitude 5.20925e+06 lies outside "
         "-90 to 90; expected degrees"]),
    ("time_shift_in_minutes", "april", once("-1      # time shift", "-60     # time shift"), (), 17, 0,
     ["section [coordinates]: the time shift of data time to local time -60 lies outside -24 to 24; expected "
      "hours"]),
    ("negative_transition_distance", "april", once("[region_transition_distance]\n1000",
                                                   "[region_transition_distance]\n-1000"), (), 17, 0,
     ["error in control file basin.ctl, section [region_transition_distance]: the distance -1000 cannot be used; "
      "expected a distance of 0 or more"]),
    ("transition_distance_with_unit", "april", once("[region_transition_distance]\n1000",
                                                    "[region_transition_distance]\n1km"), (), 17, 0,
     ["error in control file basin.ctl, transition distance (if or if not using a region grid)", "\"1km\" is not a "
      "number; a comment is set apart from the value by a blank"]),
    ("grid_default_value_word", "april", once("defaultValue = 0.2;", "defaultValue = high;"), (), 17, 0,
     ["error in control file basin.ctl, [standard_grids] (grid 3): defaultValue \"high\" is not a number"]),
    # whole numbers of a section read as such
    ("write_code_decimal", "april", once("55                  # write code", "55.5                # write code"),
     (), 17, 0, ["error in control file basin.ctl, grid write code for result grid in", "55.5 is not a whole number"]),
    ("progress_interval_decimal", "april", once("24      # progress", "24.5    # progress"), (), 17, 0,
     ["error in control file basin.ctl, section [output_interval]: interval of the progress messages 24.5 is not a "
      "whole number"]),
    ("meteo_count_decimal", "april", once("[meteo_data_count]\n2\n", "[meteo_data_count]\n2.5\n"), (), 17, 0,
     ["error in control file basin.ctl, section [meteo_data_count]: number of meteorological variables 2.5 is not "
      "a whole number"]),
    ("output_list_code_decimal", "april", once("[output_list]\n0\n", "[output_list]\n2\n1\n3.5\n"), (), 17, 0,
     ["error in control file basin.ctl, section [output_list]: subbasin code 3.5 is not a whole number"]),
    ("output_list_count_decimal", "april", once("[output_list]\n0\n", "[output_list]\n1.5\n3\n"), (), 17, 0,
     ["error in control file basin.ctl, section [output_list]: number of subbasins 1.5 is not a whole number"]),
    ("grid_readcode_decimal", "april", once("landuse.asc landuse fillcode = 0; readcode = 1;",
                                            "landuse.asc landuse fillcode = 0; readcode = 1.5;"), (), 17, 0,
     ["error in control file basin.ctl, [standard_grids] (grid 1): readcode 1.5 is not a whole number"]),
    ("spin_up_repeat_decimal", "april", once("[data_assimilation]\n0\n$interval\n", "[data_assimilation]\n0\n"
                                             "$interval\n\n[SpinUp]\n1\n0\n2.5\n0\n"), (), 17, 0,
     ["error in control file basin.ctl, section [SpinUp]: repeatCnt 2.5 is not a whole number"]),
    ("spin_up_repeat_negative", "april", once("[data_assimilation]\n0\n$interval\n", "[data_assimilation]\n0\n"
                                              "$interval\n\n[SpinUp]\n1\n0\n-2\n0\n"), (), 17, 0,
     ["error in control file basin.ctl, section [SpinUp]: repeatCnt -2 cannot be used; expected a count of 0 or "
      "more"]),
    # the interpolation of the station data
    ("negative_search_distance", "april", once("20000               # maximum distance", "-20000              "
     "# maximum distance"), (), 17, 0, ["error in control file basin.ctl, section [temperature]: the maximum "
                                        "distance -20000 cannot be used; expected a distance above 0"]),
    ("negative_idw_weight", "april", once("2                   # idw weight", "-2                  # idw weight"),
     (), 17, 0, ["section [temperature]: the idw-weight -2 cannot be used"]),
    ("negative_nodata_value", "april", once("9999                # values beyond", "-9999               "
     "# values beyond"), (), 17, 0, ["section [temperature]: the nodata value -9999 cannot be used"]),
    ("limits_in_the_wrong_order", "april", once("300                 # upper limit", "-1                  "
     "# upper limit"), (), 17, 0, ["section [precipitation]: the lower limit 0 lies above the upper limit -1"]),
    ("stations_in_degrees", "april", None, (("temperature.txt", lines_replaced({
        3: "YY MM DD HH 8.61 8.62 8.63 8.64 8.65", 4: "YY MM DD HH 47.41 47.42 47.43 47.44 47.45"})),), 73, 0,
     ["station file temperature.txt of temperature: none of its 5 stations lies within 150000 of the grid "
      "(x 3400000 to 3415000, y 5200000 to 5212000); station 1 lies at x 8.61, y 47.41"]),
    ("humidity_above_one", "example", None, (("humidity.txt", humidity_of_station_1(1.2)),), 0, 2,
     ["station file humidity.txt, line ", ", station 1: the relative humidity 1.2 (scaled by 1) of air_humidity "
      "lies above 1; interpolated values above the upper limit "]),
    ("one_station_swapped", "april", None, (("temperature.txt", lines_replaced({
        3: "YY MM DD HH 3402750.0 3408250.0 3413250.0 3416750.0 5213500.0",
        4: "YY MM DD HH 5209250.0 5205750.0 5202250.0 5208750.0 3406000.0"})),), 0, 2,
     ["station file temperature.txt of temperature: 1 of its 5 stations lie farther than 150000 from the grid",
      "the first station 5 at x 5213500, y 3406000; they are used as given"]),
    ("precipitation_correction_in_percent", "example", lambda t: once(
        "0       # correction of rain: constant", "105     # correction of rain: constant")(once(
            "[precipitation_correction]\n0       # off", "[precipitation_correction]\n1       # on")(t)), (), 17, 0,
     ["error in control file basin.ctl, section [precipitation_correction]: the constant for rain is 105; expected "
      "a factor from 0 to 10"]),
    ("radiation_correction_method", "example", once("2       # method: terrain shadows", "7       # method: "
                                                    "terrain shadows"), (), 0, 2,
     ["section [radiation_correction]: the method of correction 7 is not one of 1 to 4; method 2 is used"]),
    # grid headers
    ("grid_rows_decimal", "april", None, (("dem.asc", once("nrows 24\n", "nrows 24.5\n")),), 22, 0,
     ["error reading grid dem.asc: nrows 24.5 in its header is not a whole number of cells"]),
    # zones
    ("zone_code_decimal", "april", None, (("zones.asc", once(" 1 3 3 3 3 ", " 1 3.5 3 3 3 ")),), 0, 2,
     ["zone grid zones.asc: the code 3.5 in row 2, col 13 is not a whole number and is used as 3 (1 cell(s)"]),
    # special output
    ("special_output_unknown_grid", "april", with_special_output(
        "ID = temperatur; Symbol = T; Xcoords = 3405250; Ycoords = 5205250;"), (), 0, 2,
     ["section [special_output]: entity temperatur: no grid of the identifier \"temperatur\" is known; its 1 "
      "point(s) are written as -9999"]),
    # data assimilation
    ("assimilation_option_True", "april", with_assimilation_options(
        "split-into-liquid-and-solid = True; weighing-by-glacierized-fraction = false;"),
     ((ASSIMILATION_LIST[0], None),), 0, 2,
     ["data assimilation, entity albedo: the option \"split-into-liquid-and-solid\" is \"True\", which is read as "
      "false; only the word true switches it on"]),
    ("assimilation_option_1", "april", with_assimilation_options(
        "split-into-liquid-and-solid = false; weighing-by-glacierized-fraction = 1;"),
     ((ASSIMILATION_LIST[0], None),), 0, 2, ["option \"weighing-by-glacierized-fraction\" is \"1\", which is read "
                                             "as false"]),
    ("assimilation_liquid_percentage", "april", with_assimilation_options(
        "split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; "
        "default-liquid-percentage = 150;"), ((ASSIMILATION_LIST[0], None),),
     1211 % 256, 0, ["entity albedo: \"default-liquid-percentage\" is 150; expected a percentage from 0 to 100"]),
    # reservoirs
    ("reservoir_dTmin_above_the_step", "example", with_reservoir(" SP 1 (file = r.txt V0 = 1e6 C0 = 0 dTmin = 7200)"),
     (), 0, 2, ["reservoir 1: \"dTmin =\" 7200 seconds is longer than the step of 3600 seconds; no sub-step of the "
                "outflow fits into a step, so the reservoir never releases water"]),
    ("reservoir_dTmin_not_dividing", "example", with_reservoir(" SP 1 (file = r.txt V0 = 1e6 C0 = 0 dTmin = 1000)"),
     (), 0, 2, ["reservoir 1: \"dTmin =\" 1000 seconds does not divide the step of 3600 seconds; its 3 sub-steps "
                "cover 3000 seconds of each step"]),
    # station files: the line of the names
    ("station_names_fewer_than_stations", "april", None, (("temperature.txt", lines_replaced({
        5: "YY MM DD HH Westalp Mittelberg Talheim Seedorf"})),), 0, 2,
     ["station file temperature.txt, line 5: 4 station names for the 5 stations of lines 2 to 4"]),
    # (the start row taken for the names: the start date is not found, and the warning says why)
    ("station_names_line_missing", "april", None, (("precipitation.txt", lines_removed(5)),), 51, 2,
     ["station file precipitation.txt, line 5 holds a data row of 1.4.2020 0:0; line 5 is the line of the "
      "station names, which is not read: the data begin at line 6"]),
    ("additional_columns_negative", "april", once("temperature.txt     # station data",
                                                  "temperature.txt AdditionalColumns=-2 # station data"), (), 17, 0,
     ["section [temperature]: the station file temperature.txt has AdditionalColumns=-2; expected a number of "
      "columns of 0 or more"]),
    ("additional_columns_hiding_stations", "april", once("temperature.txt     # station data",
                                                         "temperature.txt AdditionalColumns=2 # station data"), (),
     0, 2, ["station file temperature.txt: its 2 additional column(s) (AdditionalColumns= in section [temperature]) "
            "hold an altitude, an x and a y on lines 2 to 4, as a station does", "read with 3 stations"]),
    # the limits of an interpolated variable
    ("temperature_in_kelvin", "april", None,
     (("temperature.txt", station_values_changed(lambda v: v + 273.15)),), 0, 2,
     ["station file temperature.txt, line 6, station 1: the value ", " (scaled by 1) of temperature lies above the "
      "upper limit 60 of its section; interpolated values beyond it become 60 (said once per station)"]),
    ("replacement_below_the_lower_limit", "april", once("0                   # replacement below",
                                                        "-1                  # replacement below"), (), 0, 2,
     ["control file basin.ctl, section [precipitation]: the replacement of results below the lower limit -1 lies "
      "outside the limits 0 to 300; results below the lower limit take it as it is"]),
    ("replacement_above_the_upper_limit", "april", once("60                  # replacement above",
                                                        "600                 # replacement above"), (), 0, 2,
     ["section [temperature]: the replacement of results above the upper limit 600 lies outside the limits -60 "
      "to 60"]),
    # the land-use table
    ("landuse_day_decimal", "april", once("JulDays = 100 250;", "JulDays = 100.5 250;"), (), 29, 0,
     ["parameter \"JulDays\" of land use 3: \"100.5\" is not a day"]),
    ("landuse_wet_reduction_in_percent", "april", once("TReduWet = 0.95;", "TReduWet = 95;"), (), 29, 0,
     ["parameter \"TReduWet\" of land use 3 is 95; it must be a fraction in [0, 1], not a percentage"]),
    ("landuse_negative_dry_suction", "april", once("HReduDry = 3.45;", "HReduDry = -3.45;"), (), 29, 0,
     ["parameter \"HReduDry\" of land use 3 is -3.45; it must be a suction of 0 or more"]),
    ("landuse_root_distribution_below_minus_1", "april", once("RootDist = 1.0;", "RootDist = -3;"), (), 29, 0,
     ["parameter \"RootDist\" of land use 3 is -3; it must be -1 or more (the shape of the root distribution: "
      "below -1 the lower part of the root zone would get negative root weights)"]),
    ("landuse_old_format_root_distribution_below_minus_1", "april",
     once("0.4 1 1 0.4 1.5 4.0", "0.4 1 1 0.4 -1.5 4.0"), (), 29, 0,
     ["parameter \"RootDist\" of land use 5 is -1.5; it must be -1 or more"]),
    ("landuse_root_distribution_negative", "april", once("RootDist = 1.0;", "RootDist = -0.5;"), (), 0, 2,
     ["control file basin.ctl, [landuse_table]: entry 1 of 3 (land use 3): parameter \"RootDist\" of land use 3 "
      "is -0.5; a negative shape puts more of the roots near the surface than 0 (a root density falling linearly "
      "to the root depth); expected 0 or more unless that is meant"]),
    ("landuse_negative_interception_capacity", "april",
     once("AltDep = 0.025 -0.025; }", "AltDep = 0.025 -0.025; IntercepCap = -0.3; }"), (), 29, 0,
     ["parameter \"IntercepCap\" of land use 3 is -0.3; it must be an interception capacity of 0 mm or more per "
      "unit of leaf area index (without the key the interception model's maximum water layer thickness is used)"]),
    ("landuse_interception_capacity_not_given_written_out", "april",
     once("AltDep = 0.025 -0.025; }", "AltDep = 0.025 -0.025; IntercepCap = -1; }"), (), 0, 2,
     ["control file basin.ctl, [landuse_table]: entry 1 of 3 (land use 3): parameter \"IntercepCap\" of land "
      "use 3 is -1, which stands for a capacity not given; the interception model uses its maximum water layer "
      "thickness"]),
    # output codes of grids and statistics
    ("write_code_digits_unknown", "april", once("15                  # write code", "495                 # "
                                                "write code"), (), 0, 2,
     ["grid prec (precipitation): the output code 495 is not one that the output codes know: the tens digit 9 sums "
      "without ever writing the sum; the hundreds digit above 3 keeps neither a minimum nor a maximum grid"]),
    ("routing_only_read_state_not_a_switch", "example",
     once("WriteAsciiGrids = 1\n", "WriteAsciiGrids = 1\nRoutingOnlyReadState = yes\n"), (), 17, 0,
     ["section [output_interval]: RoutingOnlyReadState \"yes\"; expected 0 (the routing-only run fills its "
      "channels) or 1 (it starts from storage.ftz)"]),
    ("write_code_of_a_stack_never_written", "example", once("theta.stk\n0", "theta.stk\n6"), (), 0, 2,
     ["grid theta.stk (", "the output code 6 is not one that the output codes know: a stack is written by the ones "
      "digits 1 to 5 only, never by 6 to 8"]),
    ("statistic_code_kind_unknown", "april", once("temp_zones.txt 2024", "temp_zones.txt 8024"), (), 0, 2,
     ["statistics file temp_zones.txt: the statistic code 8024 has the kind 8, which is none of 1 to 6"]),
    ("statistic_code_negative", "april", once("temp_zones.txt 2024", "temp_zones.txt -2024"), (), 0, 2,
     ["statistics file temp_zones.txt: the statistic code -2024 lies below 1001 and switches the statistic off; "
      "the file is not written"]),
    ("statistic_code_without_rows", "april", once("prec_zones.txt 4024", "prec_zones.txt 4000"), (), 0, 2,
     ["statistics file prec_zones.txt: the statistic code 4000 gathers 0 steps into a row"]),
    # the surface routing's river grids
    ("river_grids_with_zeros", river_grids_with_zeros, None, (), 0, 2,
     ["SurfaceRoutingModel (flow path method 6, water levels): 68 of 76 cells are no river cells", "keeps them as "
      "river grid cells and their water level never changes"]),
) + (
    # values inside the flow times, the river links, the station files, the zone grid and the elevation model
    ("flow_times_a_digit_slip", "example", None, (("flow_times.asc", grid_value(2, 4, "1e12")),), 61, 0,
     ["flow travel time grid flow_times.asc: row 2, column 4 holds 1e+12 s, longer than the most flow-time zones a "
      "subbasin may have (each zone is kept for every subbasin and tracer); expected a flow time from 0 to 3.6e+08 s "
      "(100000 time steps of 60 min)"]),
    ("flow_times_beyond_the_int_range", "example", None, (("flow_times.asc", grid_value(2, 4, "3.4e38")),), 61, 0,
     ["flow_times.asc: row 2, column 4 holds 3.4e+38 s, longer than the most flow-time zones"]),
    ("flow_times_nodata_in_the_basin", "example", None, (("flow_times.asc", grid_value(2, 4, "-9999")),), 61, 0,
     ["flow_times.asc: row 2, column 4 holds -9999 s, nodata in a cell of the basin; expected a flow time from 0"]),
    # the FATAL entry of the soil's river link, then an orderly end (no module frees another's rows)
    ("river_link_unknown", alpine_first_day, None, (("river_links.asc", grid_value(31, 21, "77")),), 199, 0,
     ["There is a river link \"77\" from the river link grid", "there is no routing ;description for a river with "
      "code 77"]),
    ("hour_missing_in_every_station_file", "april", None,
     (("temperature.txt", lines_removed(11)), ("precipitation.txt", lines_removed(11))), 73, 0,
     ["station file temperature.txt of temperature, line 11: the row of 1.4.2020 5:00 is missing (the row of "
      "1.4.2020 6:00 follows the row of 1.4.2020 4:00); expected a row every 60 minutes, one for every time step "
      "of the model"]),
    ("regression_without_any_station_value", "april", once(
        "1                   # interpolation method: inverse distance weighting\ntemperature.txt     # station data\n"
        "none ", "10                  # elevation regression\ntemperature.txt     # station data\n400 1500 100 0 0 "),
     (("temperature.txt", lines_replaced({11: "2020 4 1 5 -99999 -99999 -99999 -99999 -99999"})),), 0, 2,
     ["no valid station value of temperature on 1.4.2020 5:0; the field of the previous step is kept"]),
    ("zone_code_without_parameters", "example", None, (("zones.asc", grid_value(5, 4, "8")),), 10, 0,
     ["the zone grid zones.asc holds the code 8 (first in row 5, column 4), but the code line of the subbasin "
      "parameters of unsatzon_model (in basin.ctl.intern) ends with the code 4; expected the codes up to the "
      "largest code 8 of the zone grid"]),
    ("dem_hole_in_the_basin", "example", None, (("dem.asc", grid_value(5, 4, "-9999")),), 22, 0,
     ["elevation model dem.asc: row 5, column 4, a cell of the basin in the zone grid zones.asc, holds -9999 "
      "(nodata); expected an altitude from -1000 to 9000 m above sea level"]),
    ("dem_value_no_ground_has", "example", None, (("dem.asc", grid_value(5, 4, "1e7")),), 22, 0,
     ["elevation model dem.asc: row 5, column 4, a cell of the basin in the zone grid zones.asc, holds 1e+07; "
      "expected an altitude from -1000"]),
    # grids of other formats: a netCDF elevation model off the zone grid's cells, or holding what is no data
    ("netcdf_shifted_50_m", netcdf_dem(shift=(50, 0)), None, (), 22, 0,
     ["grid dem.nc does not lie on the cells of the zone grid zones.asc: its west edge is 3400050" + NC_EXPECTED]),
    ("netcdf_shifted_a_cell", netcdf_dem(shift=(0, 500)), None, (), 22, 0,
     ["grid dem.nc does not lie on the cells of the zone grid zones.asc: its south edge is 5200500" + NC_EXPECTED]),
    ("netcdf_spaced_50_m", netcdf_dem(spacing=(50, 500)), None, (), 22, 0,
     ["grid dem.nc does not lie on the cells of the zone grid zones.asc: its \"x\" coordinates are spaced 50" +
      NC_EXPECTED]),
    ("netcdf_spaced_200_m", netcdf_dem(spacing=(500, 200)), None, (), 22, 0,
     ["grid dem.nc does not lie on the cells of the zone grid zones.asc: its \"y\" coordinates are spaced 200" +
      NC_EXPECTED]),
    ("netcdf_default_cellsize_0", netcdf_dem(attributes=[("default_cellsize", 0.0)]), None, (), 22, 0,
     ["grid dem.nc does not lie on the cells of the zone grid zones.asc: its \"default_cellsize\" is 0" +
      NC_EXPECTED]),
    ("netcdf_without_coordinates", netcdf_dem(coordinates=False), None, (), 22, 0,
     ["grid dem.nc does not lie on the cells of the zone grid zones.asc: it has no coordinate variable \"x\"; it "
      "has no coordinate variable \"y\"" + NC_EXPECTED]),
    ("netcdf_y_all_equal", netcdf_dem(spacing=(500, 0)), None, (), 22, 0,
     ["grid dem.nc does not lie on the cells of the zone grid zones.asc: its \"y\" coordinates are all equal" +
      NC_EXPECTED]),
    ("netcdf_default_fill_value", netcdf_dem("soils.nc<soil>0", grid="soils", change=with_fill_value(5, 15)), None,
     (), 32, 0, ["soil type -9999 in grid soils.nc<soil>0 (soil_types)"]),
    ("netcdf_own_fill_value", netcdf_dem("soils.nc<soil>0", grid="soils", change=with_fill_value(5, 15, 7.0),
                                         attributes=[("_FillValue", 7.0)]), None, (), 32, 0,
     ["soil type -9999 in grid soils.nc<soil>0 (soil_types)"]),
    ("netcdf_never_written", netcdf_dem(change=every_value(FILL_DOUBLE)), None, (), 26, 0,
     ["exception occured when reading from netCDF file dem.nc. Internal message is: time step 0 of variable dem "
      "holds its fill value in each of its 720 cells: it was never written"]),
    ("netcdf_cut_in_half", netcdf_dem(cut=True), None, (), 26, 0,
     ["exception occured when reading from netCDF file dem.nc. Internal message is: the file holds ",
      " bytes: the file is cut short"]),
    ("netcdf_step_not_a_number", netcdf_dem(variable="dem.nc<dem>abc"), None, (), 26, 0,
     ["exception occured when reading from netCDF file dem.nc. Internal message is: the time step \"abc\" after "
      "the variable name <dem> is not a whole number of 0 or more"]),
    ("netcdf_50000_by_50000", netcdf_dem(declared=(50000, 50000)), None, (), 26, 0,
     ["exception occured when reading from netCDF file dem.nc. Internal message is: the file holds ",
      "bytes, its header describes 20000", " bytes: the file is cut short"]),
    # the state of the soil read back
    ("state_water_content_2", state_read_back("theta.grd", lambda v: first_cell_level(v, 1, 2.0)), None, (),
     22, 0, ["the state file output/theta.grd (theta) holds the water content 2 in row ", ", layer 1, a cell of "
             "the basin; expected a water content from 0 to 1 (with its excess ice a layer holds at most its own "
             "volume)"]),
    ("state_water_content_above_the_porosity", state_read_back("theta.grd", lambda v: first_cell_level(v, 1, 0.5),
                                                              without_excess_ice=True), None, (), 22, 0,
     ["the state file output/theta.grd (theta) holds the water content 0.5 in row ", ", layer 1, a cell of the "
      "basin; expected a water content from 0 to 0.43 (the porosity of the layer's soil)"]),
    ("state_water_content_negative", state_read_back("theta.grd", lambda v: first_cell_level(v, 3, -0.5)), None,
     (), 22, 0, ["the state file output/theta.grd (theta) holds the water content -0.5 in row ", ", layer 3"]),
    ("state_head_1e300", state_read_back("hh.grd", lambda v: first_cell_level(v, 2, 1e300)), None, (), 22, 0,
     ["the state file output/hh.grd (hydraulic_heads) holds the hydraulic head 1e+300 in row ", ", layer 2, a cell "
      "of the basin; expected a head from -1.011e+06 to 9000 m (no ground lies beyond them)"]),
    ("state_level_count_decimal", state_read_back("theta.grd", header_value(12, 6.5)), None, (), 22, 0,
     ["error reading from output/theta.grd (numlevels 6.5 in its header is not a whole number of levels)"]),
    ("state_bytes_appended", state_read_back("theta.grd", appended), None, (), 22, 0,
     ["error reading double stack output/theta.grd: the file holds ", " bytes, 8 more than its header gives"]),
    # radar pictures that do not give the zone grid's cells their values
    ("radar_without_image", radar(without_image), None, (), 22, 0,
     ["error reading GIF radar_1.gif (the file holds no image block: no pixel is given)"]),
    ("radar_cut_short", radar(taller_than_its_data), None, (), 22, 0,
     ["error reading GIF radar_1.gif (the data of image 1 end after 54 of its 9 x 8 pixels: the image is cut "
      "short)"]),
    ("radar_beyond_the_screen", radar(beyond_the_screen), None, (), 22, 0,
     ["error reading GIF radar_1.gif (image 1 of 9 x 6 pixels at left 5, top 0 lies outside the logical screen of "
      "9 x 6 pixels)"]),
    ("radar_far_smaller", radar(change_list=once("YY MM DD HH 130\n", "YY MM DD HH 13\n")), None, (), 22, 0,
     ["error reading GIF radar_1.gif (its 9 x 6 pixels of 13 from the lower-left corner (950, 1960) cover x 950 to "
      "1067, y 1960 to 2038; the cells of precipitation lie in x 1000 to 2000, y 2000 to 2600: expected an image "
      "that covers them by the georeference)"]),
)


# --- values inside the grids of the sub-models: the alpine example's first day, cells of its grids changed ---
def alpine_cells_changed(*changes):
    """A basin that prepares the alpine example's first day with cells of its grids changed:
    (file, row, column (from 1), new value) each."""
    def prepare_alpine(directory):
        copy_alpine_example(directory, lambda t: alpine_window(t, ((2019, 10, 1), (2019, 10, 1))))
        with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
            f.write("1\n")
        for name, row, col, value in changes:
            def change(text, row=row, col=col, value=value):
                lines = text.split("\n")
                values = lines[5 + row].split()
                values[col - 1] = value
                lines[5 + row] = " ".join(values)
                return "\n".join(lines)
            edit_file(directory, name, change)
        return "basin.ctl"
    return prepare_alpine


def surface_river_width_negative(directory):
    """The surface routing's fixture with a river width below 0 along its river."""
    control = river_grids_with_zeros(directory)
    edit_file(directory, "river_width.asc", lambda t: "\n".join(
        line if k < 6 else " ".join("-4" if v == "4" else v for v in line.split())
        for k, line in enumerate(t.split("\n"))))
    return control


ALPINE_GRID_CASES = (
    # the groundwater: start heads, fixed heads and conductivities
    ("groundwater_start_head_nodata", alpine_cells_changed(("gw_head_2.asc", 31, 21, "-9999")), 22, 0,
     ["in modul groundwater_flow: the start heads gw_head_2.asc of layer 2 hold -9999 at row 31, column 21, a cell "
      "of the aquifer; expected a head in m a.s.l. from -11000 to 9000 (nodata gives the cell no head to start "
      "from)"]),
    ("groundwater_fixed_head_beyond_any_ground", alpine_cells_changed(("fixed_heads_2.asc", 14, 50, "1e9")), 22, 0,
     ["grid gw_boundary_fix_h_2 (file fixed_heads_2.asc) of layer 2 holds the fixed head 1e+09 at row 14, "
      "column 50; expected nodata (a free cell) or a head in m a.s.l. from -11000 to 9000"]),
    ("groundwater_conductivity_negative", alpine_cells_changed(("gw_kx_2.asc", 31, 21, "-1e-5"),
                                                               ("gw_kx_2.asc", 40, 30, "-1e-5")), 22, 0,
     ["grid gw_k_x_2 (file gw_kx_2.asc) of layer 2 holds -1e-05 at row 31, column 21 (and 1 other cell of the "
      "grid); expected a finite value of 0 or more"]),
    # the lakes: codes and ponding
    ("lake_code_of_no_lake", alpine_cells_changed(("lake_codes.asc", 8, 37, "3")), 22, 0,
     ["grid lake_codes (file lake_codes.asc) holds 3 in row 8, column 37, a cell of the basin; expected nodata "
      "(no lake) or the number of a lake of the routing (SP 1, 2)"]),
    ("lake_code_outside_its_lake", alpine_cells_changed(("lake_codes.asc", 8, 37, "1")), 213, 0,
     ["the cells of lake_codes.asc that carry 1 differ in their full level (DEM + max_ponding_storage): 1514.5 m "
      "in row 8, col 37, 694.2 m in row 28, col 46"]),
    ("lake_code_in_another_subbasin", alpine_cells_changed(("lake_codes.asc", 6, 23, "1")), 224, 0,
     ["Lake 1 must be located completely within subbasin 5. The cell in row 6, col 23 carries 1 in lake_codes.asc "
      "but lies in subbasin 3."]),
    ("ponding_negative", alpine_cells_changed(("max_pond.asc", 8, 37, "-1")), 22, 0,
     ["grid max_ponding_storage (file max_pond.asc) holds -1 in row 8, column 37, a cell of the basin; expected "
      "the depth of water that the cell can pond, 0 m or more"]),
    ("ponding_nodata", alpine_cells_changed(("max_pond.asc", 8, 37, "-9999")), 22, 0,
     ["grid max_ponding_storage (file max_pond.asc) holds -9999 in row 8, column 37"]),
    # the rivers of the soil's exchange with the groundwater
    ("river_depth_negative", alpine_cells_changed(("river_depth.asc", 31, 21, "-1.5")), 22, 0,
     ["grid river_depth (file river_depth.asc) holds -1.5 in row 31, column 21, a cell of the basin; expected "
      "nodata or 0 (no river) or a river depth in m above 0"]),
    ("river_width_0", alpine_cells_changed(("river_width.asc", 31, 21, "0"), ("river_depth.asc", 31, 22, "0")),
     0, 2, ["grid river_links (file river_links.asc): 2 cell(s) linked to a subbasin have no river depth and width "
            "above 0 (grids river_depth.asc and river_width.asc), the first in row 31, column 21 (linked to "
            "subbasin 4); they exchange no water with their river"]),
    # the river grids of the surface routing
    ("surface_routing_river_width_negative", surface_river_width_negative, 22, 0,
     ["grid river_width (file river_width.asc) holds -4 in row 1, column 4 (and 7 other cells of the grid), a cell "
      "of the basin; expected nodata or 0 (no river) or a river width in m above 0"]),
    # the codes of the soil table
    ("soil_code_of_no_soil", alpine_cells_changed(("soils.asc", 31, 21, "9")), 32, 0,
     ["soil type 9 in grid soils.asc (soil_types) in row 31, column 21", "is not present in the control file"]),
    # the glaciers
    ("glacier_fraction_negative", alpine_cells_changed(("glacierized.asc", 8, 16, "-0.5")), 22, 0,
     ["grid GlacierizedCells (file glacierized.asc) holds -0.5 in row 8, column 16, a cell of the basin; expected "
      "nodata or the glacierized fraction of the cell, from 0 to 1"]),
    ("glacier_code_not_whole", alpine_cells_changed(("glacier_codes.asc", 8, 16, "1.5")), 80, 0,
     ["grid GlacierCodes (glacier_codes.asc): the value 1.5 in row 8, col 16 cannot be used; expected a whole "
      "glacier code"]),
)
# In the table of bad input: no edit of the control file, no file of its own.
CONTROL_CASES += tuple((name, basin, None, (), code, level, pieces)
                       for name, basin, code, level, pieces in ALPINE_GRID_CASES)


# --- the other time series of the interpolation: regression files (methods 2 and 3), the grid list
# (method 9) and the second station file (method 6), each for the first day of the April basin ---
TEMPERATURE_BY_DISTANCE = ("1                   # interpolation method: inverse distance weighting\n"
                           "temperature.txt     # station data\n"
                           "none                # regression file (not used by this method)\n")


def temperature_by(method_lines, files):
    """The April basin's first day, hourly, whose temperature takes method_lines in place of its method,
    station file and regression file lines, with files {name: text or bytes} written beside it."""
    def hourly(text):
        text = once("DefaultOutputDirectory = $outdir", "DefaultOutputDirectory = $outdir\ntimestep = 60")(text)
        return once("[model_time]\n0       # start hour\n1       # start day\n4       # start month\n2020    # start "
                    "year\n23      # end hour\n1       # end day\n4       # end month\n2020    # end year\n",
                    "[model_time]\nstartminute = 0\nstarthour = 0\nstartday = 1\nstartmonth = 4\nstartyear = 2020\n"
                    "endminute = 0\nendhour = 23\nendday = 1\nendmonth = 4\nendyear = 2020\n")(text)

    def basin(directory):
        prepare(directory, lambda t: hourly(short_april(1)(once(TEMPERATURE_BY_DISTANCE, method_lines)(t))))
        for name, content in files.items():
            with open(os.path.join(directory, name), "wb" if isinstance(content, bytes) else "w") as f:
                f.write(content)
        return "basin.ctl"
    return basin


def first_day_hours(without=()):
    return [h for h in range(24) if h not in without]


# One row of a regression file: 10 degrees at 0 m falling by 6.5 per km, no trend; when not valid, i1
# beyond the section's nodata value 9999.
def regression_values(valid=True):
    return (10 if valid else -99999, -0.0065, 0, 10, -0.0065, 3000, 10, -0.0065, -9999, 0, 0)


def regression_text(without=(), invalid=()):
    rows = ["jr mo dy hr i1 g1 z1 i2 g2 z2 i3 g3 a0 ax ay"]
    rows += ["2020 4 1 %d " % h + " ".join(str(v) for v in regression_values(h not in invalid))
             for h in first_day_hours(without)]
    return "\n".join(rows) + "\n"


def regression_binary(without=()):
    return b"".join(struct.pack("<4q11d", 2020, 4, 1, h, *regression_values()) for h in first_day_hours(without))


def grid_list(without=()):
    head = "grids of temperature\nYY MM DD HH 500\nYY MM DD HH 3400000\nYY MM DD HH 5200000\nYY MM DD HH name\n"
    return head + "".join("2020 4 1 %d %s\n" % (h, "five.asc" if h == 0 else "-9999") for h in first_day_hours(without))


def five_degrees():
    """The zone grid of the April basin with 5 in each of its cells."""
    with open(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fixtures", "example_april",
                           "zones.asc")) as f:
        lines = f.read().split("\n")
    return "\n".join(lines[:6] + [" ".join("-9999" if v == "-9999" else "5" for v in line.split())
                                   for line in lines[6:]]) + "\n"


def second_station_file(invalid_hour):
    """Beside temperature.txt, with its stations: 0 at every station, nodata at each in the invalid hour."""
    head = ("gradients of temperature\nYY MM DD HH 1480 1010 540 455 1120\n"
            "YY MM DD HH 3402750.0 3408250.0 3413250.0 3416750.0 3406000.0\n"
            "YY MM DD HH 5209250.0 5205750.0 5202250.0 5208750.0 5213500.0\n"
            "YY MM DD HH Westalp Mittelberg Talheim Seedorf Nordegg\n")
    return head + "".join("2020 4 1 %d %s\n" % (h, " ".join(["-99999" if h == invalid_hour else "0"] * 5))
                          for h in first_day_hours())


REGRESSION_TEXT = ("2                   # regression\ntemperature.txt     # station data\n"
                   "temp_regr.txt       # regression\n")
CONTROL_CASES += (
    ("regression_file_hour_missing", temperature_by(REGRESSION_TEXT, {"temp_regr.txt": regression_text(without=(5,))}),
     None, (), 73, 0,
     ["regression file temp_regr.txt of temperature, line 7: the row of 1.4.2020 5:00 is missing (the row of "
      "1.4.2020 6:00 follows the row of 1.4.2020 4:00); expected a row every 60 minutes, one for every time step "
      "of the model"]),
    ("regression_file_binary_hour_missing", temperature_by(
        "3                   # idw + regression\ntemperature.txt     # station data\n"
        "temp_regr.bin       # regression\n",
        {"temp_regr.bin": regression_binary(without=(5,))}), None, (), 73, 0,
     ["regression file temp_regr.bin of temperature, record 6: the row of 1.4.2020 5:00 is missing"]),
    ("grid_list_hour_missing", temperature_by(
        "9                   # grids\ngrids.txt           # grid list\n8.916787e-5 0.0767528404 127 6e-6 0.098\n",
        {"grids.txt": grid_list(without=(5,)), "five.asc": five_degrees()}), None, (), 73, 0,
     ["grid-list file grids.txt of temperature, line 11: the row of 1.4.2020 5:00 is missing (the row of 1.4.2020 "
      "6:00 follows the row of 1.4.2020 4:00)"]),
    ("regression_file_row_without_regression", temperature_by(
        REGRESSION_TEXT, {"temp_regr.txt": regression_text(invalid=(5,))}), None, (), 0, 2,
     ["no valid regression of temperature on 1.4.2020 5:0 (regression file temp_regr.txt, line 7); the field of "
      "the previous step is kept"]),
    ("second_station_file_without_any_value", temperature_by(
        "6                   # bilinear with gradients\ntemperature.txt     # station data\n"
        "gradients.txt       # gradients\nnone                # regression file\n",
        {"gradients.txt": second_station_file(5)}), None, (), 0, 2,
     ["no valid station value of temperature in station file gradients.txt on 1.4.2020 5:0; the field of the "
      "previous step is kept"]),
)


class BadControlInput(unittest.TestCase):
    def launch(self, case):
        name, basin, edit, files, _, _, _ = case
        d = scratch("bad_control_" + name)
        if callable(basin):
            control = basin(d)
        else:
            control = "basin.ctl"
            if basin == "april":
                # Each case is a check of the start-up or of the first rows: the first day of April
                # shows it (an edit of the end day itself stands before the cut and is kept).
                prepare(d, lambda t: short_april(1)(t if edit is None else edit(t)))
            else:
                prepare_example(d, edit, days=1)
        for file_name, file_edit in files:
            if file_edit is None:  # a file of its own
                with open(os.path.join(d, file_name), "w") as f:
                    f.write(ASSIMILATION_LIST[1])
            else:
                edit_file(d, file_name, file_edit)
        result = run([control], d, processes=PROCESSES, timeout=120)
        return result, diag_entries(os.path.join(d, mpi_diag_name() if WITH_MPI else serial_diag_name()))

    def test_each_case_ends_with_its_code_and_an_entry_that_names_the_mistake(self):
        # Two runs at a time on the two cores of CI (the MPI runs take three processes each: one at a time).
        with ThreadPoolExecutor(max_workers=1 if WITH_MPI else 2) as pool:
            outcomes = list(pool.map(self.launch, CONTROL_CASES))
        for case, (result, entries) in zip(CONTROL_CASES, outcomes):
            name, _, _, _, code, level, pieces = case
            with self.subTest(name):
                self.assertEqual(result.returncode, code, result.stdout[-3000:])
                found = [t for lv, t in entries if lv == level and all(p in t for p in pieces)]
                self.assertEqual(len(found), 1, "%r of level %d in\n%s" % (pieces, level, "\n".join(
                    t for lv, t in entries if lv <= 2)))
                self.assertEqual("reached end of simulation sucessfully" in [t for _, t in entries], code == 0)

    def test_river_grids_with_nodata_off_the_river_give_no_warning(self):
        result, entries = self.launch(("river_grids_nodata", river_grids_with_nodata, None, (), 0, 2, []))
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        self.assertFalse([t for _, t in entries if "river grid cells" in t])


class BadTableAndSurfaceValues(unittest.TestCase):
    """The land-use, multilayer and soil tables and the sections of evapotranspiration, interception and
    snow of the example (one day): a value that cannot be meant ends the start-up naming the entry and
    the value; a value that the parameter grids or a table reader replace gives one WARNING naming it."""

    launch = BadInput.launch
    assert_entry = BadInput.assert_entry
    assert_fails = BadInput.assert_fails

    def launch_example(self, name, edits, edit_files=()):
        def edit(text):
            for old, new in edits:
                assert old in text, old
                text = text.replace(old, new, 1)
            return text
        d = scratch("bad_table_" + name)
        prepare_example(d, edit, days=1)
        for file_name, file_edit in edit_files:
            edit_file(d, file_name, file_edit)
        result = run(["basin.ctl"], d, processes=PROCESSES, timeout=120)
        return result, diag_entries(os.path.join(d, mpi_diag_name() if WITH_MPI else serial_diag_name()))

    # (case, edits of basin.ctl, exit code, pieces of the FATAL entry)
    REFUSED = [
        ("landuse_values_beyond_days", [("Albedo = 0.2 0.25;", "Albedo = 0.2 0.25 0.3;")], 29,
         ["parameter \"Albedo\" of land use 3 has 3 values where 2 are needed"]),
        ("landuse_value_missing", [("rsc = 80 60;", "rsc = 80;")], 29,
         ["parameter \"rsc\" of land use 3 has 1 values where 2 are needed"]),
        ("landuse_days_falling", [("JulDays = 105 166 258 350;", "JulDays = 105 166 58 350;")], 29,
         ["parameter \"JulDays\" of land use 5: day 3 of 4 is 58, before day 2 (166); the fixpoint days must rise "
          "within 0..366"]),
        ("landuse_day_beyond_the_year", [("JulDays = 90 150 220 280;", "JulDays = 90 150 220 380;")], 29,
         ["parameter \"JulDays\" of land use 20: day 4 of 4 is 380; the fixpoint days must rise within 0..366"]),
        ("landuse_cover_in_percent", [("VCF = 0.6 0.9;", "VCF = 60 90;")], 29,
         ["parameter \"VCF\" of land use 3: value 1 of 2 is 60; it must be a fraction in [0, 1], not a percentage"]),
        ("landuse_negative_root_depth", [("RootDepth = 1.0 1.2 1.2 1.0;", "RootDepth = 1.0 -1.2 1.2 1.0;")], 29,
         ["parameter \"RootDepth\" of land use 5: value 2 of 4 is -1.2; it must be 0 or more (a depth in m)"]),
        ("landuse_negative_resistance", [("rs_evaporation = 150 150;", "rs_evaporation = -150 150;")], 29,
         ["parameter \"rs_evaporation\" of land use 3: value 1 of 2 is -150; it must be 0 or more (a resistance "
          "in s/m)"]),
        ("multilayer_codes_without_commas", [("Landuse_Layers = 5, 3;", "Landuse_Layers = 5 3;")], 110,
         ["multilayer_landuse_table code 5: \"Landuse_Layers\" holds \"5 3\"; expected whole land-use codes "
          "separated by commas"]),
        ("soil_values_beyond_horizons", [("thickness = 0.2 0.2; }", "thickness = 0.2 0.2 0.2; }")], 29,
         ["Soil table code 1: \"thickness\" holds 3 values for the 2 horizons of \"layers\""]),
        ("soil_conductivity_in_mm_per_hour", [("ksat = 6e-7 2.889e-6;", "ksat = 2.16 10.4;")], 29,
         ["Soil table code 1: \"ksat\" of layer 1 gives a saturated conductivity of 2.16 m/s; it must be 1 m/s "
          "at most"]),
        ("snow_albedo_bounds_swapped", [("0.5     # ALBsnow_min\n0.9     # ALBsnow_max",
                                         "0.9     # ALBsnow_min\n0.5     # ALBsnow_max")], 17,
         ["error in control file basin.ctl, ALBsnow_max for snow_model: 0.5; expected an albedo not below "
          "ALBsnow_min"]),
        ("snow_threshold_in_kelvin", [("0.5     # T0R", "273.65  # T0R")], 17,
         ["error in control file basin.ctl, T0R for snow_model: 273.65; expected a threshold temperature in degrees "
          "Celsius (-50 to 50)"]),
        ("snow_negative_roughness", [("0.01    # z0", "-0.01   # z0")], 17,
         ["error in control file basin.ctl, z0 for snow_model: -0.01; expected a roughness length of 0 m or more"]),
        ("soil_layer_count_decimal", [("layers = 2 8;", "layers = 2 8.5;")], 29,
         ["Soil table code 1: \"layers\" of horizon 2 is \"8.5\"; it must be a whole number above 0"]),
        ("snow_liquid_water_above_1", [("0.1     # CWH", "10      # CWH")], 17,
         ["error in control file basin.ctl, CWH for snow_model: 10; expected a fraction of the solid storage in "
          "[0, 1]"]),
        ("snow_melt_factor_bounds_swapped", [("0.5     # RMFMIN\n2.5     # RMFMAX", "2.5     # RMFMIN\n0.5     # RMFMAX")],
         17, ["error in control file basin.ctl, RMFMAX for snow_model: 0.5; expected a melt factor not below RMFMIN"]),
        ("evapotranspiration_method_unknown", [("1       # method: Penman-Monteith", "5       # method: Penman-Monteith")],
         17, ["error in control file basin.ctl, method of evapotranspiration: 5; expected 1 (Penman-Monteith), "
              "2 (Hamon), 3 (Wendling) or 4 (Haude)"]),
        ("evapotranspiration_negative_factor", [("0.9 1.0 1.1 1.2 1.25", "0.9 -1.0 1.1 1.2 1.25")], 45,
         ["the PEC-parameter for evapotranspiration in basin.ctl is -1 in month 2; the monthly factors must be 0 "
          "or more"]),
        ("interception_negative_capacity", [("0.2     # mm per unit of leaf area index", "-0.2    # mm per unit of leaf area index")],
         17, ["error in control file basin.ctl, maximum water layer thickness of the interception storage for "
              "interception_model: -0.2; expected a thickness of 0 mm or more"]),
    ]

    # (case, edit of basin.ctl, the WARNING entry): all in one run that reaches its end.
    REPLACED = [
        ("landuse_root_depth_0", ("RootDepth = 0.1 0.4 0.6 0.1;", "RootDepth = 0 0.4 0.6 0.1;"),
         "control file basin.ctl, [landuse_table]: entry 3 of 3 (land use 20): parameter \"RootDepth\" of land use "
         "20: value 1 of 4 is 0; the parameter grids use 0.01 (the least root depth)"),
        ("landuse_cover_above_1", ("VCF = 0.8 0.9 0.9 0.8;", "VCF = 0.8 1.1 1.1 0.8;"),
         "control file basin.ctl, [landuse_table]: entry 2 of 3 (land use 5): parameter \"VCF\" of land use 5: "
         "value 2 of 4 is 1.1; the parameter grids use 1 (the vegetation cover is a fraction)"),
        ("landuse_roughness_0", ("Z0 = 0.01 0.05 0.1 0.01;", "Z0 = 0 0.05 0.1 0;"),
         "control file basin.ctl, [landuse_table]: entry 3 of 3 (land use 20): parameter \"Z0\" of land use 20: "
         "value 1 of 4 is 0; the parameter grids use 0.01 (a roughness length of 0 is replaced)"),
        ("soil_horizon_without_value", ("ksat = 6e-7 5e-6 2.889e-6;", "ksat = 6e-7 5e-6;"),
         "soil table code 2: \"ksat\" holds 2 values for the 3 horizons of \"layers\"; the horizons from 3 on "
         "take the last value, 5e-6"),
    ]

    def test_values_that_cannot_be_meant_end_the_start_up_naming_entry_and_value(self):
        for name, edits, code, pieces in self.REFUSED:
            with self.subTest(name):
                result, entries = self.launch_example(name, edits)
                self.assert_fails(result, entries, code, *pieces)

    def test_values_that_are_replaced_give_one_warning_each_and_the_run_goes_on(self):
        result, entries = self.launch_example("replaced", [edit for _, edit, _ in self.REPLACED])
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        for name, _, warning in self.REPLACED:
            with self.subTest(name):
                self.assertEqual([t for lv, t in entries if lv == 2 and t == warning], [warning])

    def test_a_land_use_code_with_decimals_is_refused_naming_grid_and_cell(self):
        result, entries = self.launch_example("landuse_code_decimals", [], [
            ("landuse.asc", lambda t: t.replace(" 5 5 5 5 20 3 3 20", " 5.5 5 5 5 20 3 3 20", 1))])
        # The shell sees the code 311 modulo 256.
        self.assert_fails(result, entries, 311 % 256, "land use 5.5 in grid landuse.asc (landuse) in row 2, column 4 is no "
                          "whole code; a code grid holds the whole codes of the multilayer-landuse-table")

    def test_an_old_format_land_use_line_with_a_value_too_many_is_refused(self):
        result, entries, _ = self.launch("landuse_old_format_38", lambda t: t.replace(
            "5 forest 0.15 85", "5 forest 0.15 85 85", 1))
        self.assert_fails(result, entries, 29, "landuse table code 5: the line holds more than the 37 values (the "
                          "38th is 4)")

if __name__ == "__main__":
    unittest.main()
