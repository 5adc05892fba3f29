"""The routing's state across a restart, on a drier variant of the example basin (the baseflow with the
groundwater table at the surface 0.02 mm per step instead of the example's value): its channels run
low enough in late summer that their delays change from step to step, so a restart must know where each
sub-channel's water in transit ends. Run until 26 August and restarted from its state files on
27 August, the variant equals its continuous run byte for byte, the routed discharge table included.

A storage content file whose values are not finite numbers or whose counts are not whole numbers ends
the restart with 71 and an entry that names the file, the line and what was expected, before any step
(no NaN reaches a table or the state written at the end); a file written before the ends of the water
in transit were kept is still read, with a warning.

The serial build runs these (the variant's year takes a few seconds); the MPI build compares its
files with the serial program in test_example_basin.py."""

import os
import re
import shutil
import unittest

from kalvo_e2e import assert_second_half_equals, PROGRAM, WITH_MPI, diag_entries, run, scratch
from test_example_basin import prepare
from test_example_water_balance import PERIOD_STATISTICS, STATE_FILES, first_half, sanitized, second_half

SPLIT = (2020, 8, 27)
MONTH_END_STATE_GRIDS = ("gwstand.asc", "snow_solid", "snow_total")


def drier(text):
    """The example with the baseflow at a saturated surface of 0.02 mm per step in every subbasin."""
    pattern = r"^([0-9.]+(?:[ \t]+[0-9.]+)*)([ \t]+# baseflow with the groundwater table at the surface)"
    match = re.search(pattern, text, re.M)
    assert match, "no baseflow line in the example's control file"
    values = " ".join("0.02" for _ in match.group(1).split())
    return text[:match.start()] + values + match.group(2) + text[match.end():]


def until_split(text):
    """The drier variant that ends with the day before the split and writes its state there."""
    text = first_half(drier(text))
    old = "23      # end hour\n31      # end day\n3       # end month\n"
    assert old in text
    # The grids of the state that the example writes at month ends only: at the end of this run
    # (first_half may have set that already).
    for name in MONTH_END_STATE_GRIDS:
        text, count = re.subn(r"\n%s([ \t][^\n]*)?\n[36]([ \t][^\n]*)?\n" % re.escape(name), "\n%s\n3\n" % name,
                              text)
        assert count == 1, name
    return text.replace(old, "23      # end hour\n%-8d# end day\n%-8d# end month\n" % (SPLIT[2] - 1, SPLIT[1]))


def from_split(text):
    """The drier variant that starts at the split from the state files."""
    text = second_half(drier(text))
    old = "0       # start hour\n1       # start day\n4       # start month\n"
    assert old in text
    return text.replace(old, "0       # start hour\n%-8d# start day\n%-8d# start month\n" % (SPLIT[2], SPLIT[1]))


def rows_from_split(path):
    """The lines before the rows and the rows from the split on of a table or control-point file."""
    with open(path, "rb") as f:
        lines = f.read().split(b"\n")
    rows = [line for line in lines if re.match(rb"^\s*\d{4}\s", line)]
    head = [line for line in lines if not re.match(rb"^\s*\d{4}\s", line)]
    return head, [line for line in rows if tuple(int(v) for v in line.split()[:3]) >= SPLIT]


def routing_section(path):
    with open(path) as f:
        text = f.read()
    start = text.index("[routing_model_v2]")
    end = text.find("\n[", start + 1)
    return text, start, (end if end >= 0 else len(text))


class RoutingRestart(unittest.TestCase):
    runs = {}

    def variant(self, name, edit):
        """The directory of a run of the drier variant, run once for the tests of the class."""
        if WITH_MPI:
            self.skipTest("the serial build checks the restart")
        # Not year_run(): its directory belongs to the example's own tests, which may run meanwhile.
        if sanitized(PROGRAM):
            self.skipTest("the sanitizer build runs ten days of the example")
        if name not in RoutingRestart.runs:
            directory = scratch("routing_restart_" + name)
            prepare(directory, edit, days=None)
            result = run(["basin.ctl"], directory, timeout=600)
            self.assertEqual(result.returncode, 0, result.stdout[-3000:])
            RoutingRestart.runs[name] = directory
        return RoutingRestart.runs[name]

    def restart(self, name, edit_storage=None):
        """The second half in a directory of its own, from the first half's state files; the routing's
        section of the storage content file changed by edit_storage(section)."""
        first = self.variant("until_split", until_split)
        second = scratch("routing_restart_" + name)
        prepare(second, from_split, days=None)
        for state in STATE_FILES:
            shutil.copy(os.path.join(first, "output", state), second)
        if edit_storage is not None:
            path = os.path.join(second, "soil_state_0")
            text, start, end = routing_section(path)
            changed = edit_storage(text[start:end])
            self.assertNotEqual(changed, text[start:end])
            with open(path, "w") as f:
                f.write(text[:start] + changed + text[end:])
        result = run(["basin.ctl"], second, timeout=600)
        return result, second

    def test_a_split_where_the_delays_change_equals_the_continuous_run(self):
        whole = self.variant("continuous", drier)
        result, second = self.restart("from_split")
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        compared = assert_second_half_equals(self, whole, second, rows_from_split, PERIOD_STATISTICS)
        for name in ("qrouted_zones.txt", "soil_state_0"):
            self.assertIn(name, compared)
        # The variant is one whose channels change their delay across the split: the stored ends
        # of the water in transit are not all at the delay of their channel's first row.
        text, start, end = routing_section(os.path.join(self.variant("until_split", until_split), "output",
                                                        "soil_state_0"))
        parts = re.split(r"\n0 (\d+) (\d+) (\d+) (\d+) \(tracer/flow index[^\n]*\n", text[start:end])
        ends, shorter = 0, 0
        for k in range(1, len(parts), 5):
            subint, max_delay = int(parts[k + 1]), int(parts[k + 2])
            for e, j in re.findall(r"^(\d+) \(wqtab\[[^\]]*\]\.subchannelEnd\[subchannel (\d+)\]\)$", parts[k + 4],
                                   re.M):
                ends += 1
                shorter += int(e) < int(j) * (subint + max_delay)
        self.assertGreater(ends, 0)
        self.assertGreater(shorter, 0)

    def test_values_that_are_no_finite_numbers_or_whole_counts_end_the_restart_with_71(self):
        def first_value_after(label, value):
            """Replaces the first number of the line after the first line that contains label."""
            def edit(section):
                at = section.index(label)
                line = section.index("\n", at) + 1
                return section[:line] + re.sub(r"^\S+", value, section[line:], count=1)
            return edit

        def first_outflow(value):
            return lambda section: re.sub(r"^\S+(?=(?: \S+)* +\(wqtab\[[^\]]*\]\.Qaus)", value, section, count=1,
                                          flags=re.M)

        def stored_end(value):
            return lambda section: re.sub(r"^\d+ (\(wqtab\[[^\]]*\]\.subchannelEnd)", value + r" \1", section,
                                          count=1, flags=re.M)

        cases = [
            ("nan_state", first_value_after("(tracer/flow index", "nan"), "a channel state", "nan"),
            ("inf_outflow", first_outflow("-inf"), "a sub-channel outflow", "-inf"),
            ("fractional_end", stored_end("25.5"), "the end of the water in transit", "expected a whole number"),
            ("end_beyond_segment", stored_end("100000"), "the end of the water in transit",
             "expected a whole number from"),
            ("fractional_sizes", lambda s: re.sub(r"^0 (\d+) (\d+) (?=.*\(tracer/flow index)", r"0 \1 \2.5 ", s,
                                                  count=1, flags=re.M),
             "src_subint, src_maxdelta and src_numchannels", "expected three whole numbers"),
        ]
        for name, edit, what, expected in cases:
            with self.subTest(case=name):
                result, second = self.restart("bad_" + name, edit)
                self.assertEqual(result.returncode, 71, result.stdout[-3000:])
                entries = diag_entries(os.path.join(second, "Kalvo_Diag.xml"))
                fatal = [t for level, t in entries if level == 0]
                self.assertTrue(any(what in t and expected in t and "soil_state_0" in t and "(line " in t
                                    for t in fatal), fatal)
                # Ended before any step: no routed row and no state of the run.
                routed = os.path.join(second, "output", "qrouted_zones.txt")
                if os.path.exists(routed):
                    with open(routed) as f:
                        self.assertNotIn("nan", f.read().lower())
                self.assertFalse(os.path.exists(os.path.join(second, "output", "soil_state_0")))

    def test_a_file_without_the_ends_of_the_water_in_transit_is_read_with_a_warning(self):
        result, second = self.restart(
            "without_ends", lambda s: re.sub(r"^\d+ \(wqtab\[[^\]]*\]\.subchannelEnd[^\n]*\n", "", s, flags=re.M))
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        entries = diag_entries(os.path.join(second, "Kalvo_Diag.xml"))
        self.assertIn(2, [level for level, t in entries if "holds no end of the water in transit" in t
                          and "assumes the delay of the first row" in t], entries[-20:])


if __name__ == "__main__":
    unittest.main()
