"""The routing-only example (examples/routing_only) run with "-mode:routing": ten hourly days routed
from the total-runoff table of a former run. The spin-up count, found by hand from the tables'
travel times, and the routed discharge of every subbasin equal at the printed digits a re-computation
of the routing below (translation by the table's delay in sub-channels, main channel and flood
plains as two linear storages); the efficiency rows equal the Nash-Sutcliffe efficiency and the
coefficient form computed from the written routed and observed columns, without the steps of the
offset. Bad routing-only input gives its FATAL entry and code; the MPI program writes the same
files on 1, 2 and 3 processes."""

import math
import os
import re
import shutil
import unittest

from kalvo_e2e import WITH_MPI, compare_with_serial, diag_entries, run, scratch, serial_diag_name
from test_routing_network import table

EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "examples", "routing_only")
SUBINT = 4
STEPS = 240
OFFSET = 5
# kh, kv, bh, bv, th, mh, mv, i, l, a of the example's channels.
UPPER = (2.0, 10.0, 3.0, 20.0, 0.6, 25.0, 12.0, 0.002, 3500.0, 22.75)
LOWER = (4.0, 12.0, 6.0, 40.0, 1.0, 30.0, 10.0, 0.001, 5200.0, 92.0)


def prepare(directory, edit=None):
    for entry in os.listdir(EXAMPLE):
        source = os.path.join(EXAMPLE, entry)
        if os.path.isdir(source):
            shutil.copytree(source, os.path.join(directory, entry))
        elif entry != "make_example.py":
            shutil.copy(source, directory)
    with open(os.path.join(directory, "MpiSpeedFactor.dat"), "w") as f:
        f.write("1\n")
    if edit is not None:
        path = os.path.join(directory, "routing.ctl")
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(edit(text))


def data_rows(path):
    with open(path) as f:
        return [line.split() for line in f if re.match(r"^\s*\d{4}\s", line)]


# --- the re-computation ---

class Channel:
    def __init__(self, values):
        rows, e = table(values, 1.0)
        self.rows = rows
        self.e = e
        self.delta = [0] + [rows[i]["delta"] for i in range(1, len(rows) + 1)]
        self.flood = [0] + [1 - rows[i]["share"] for i in range(1, len(rows) + 1)]
        self.t1 = rows[1]["t"]
        self.a = math.exp(-1.0 / values[0])
        self.b = math.exp(-1.0 / values[1])
        self.elements = int((SUBINT + max(self.delta[1:])) * e)

    def row(self, x):
        qmin, qmax, intervals = 0.1, 1000.0, 40
        q = max(1e-7, 16666.668 / 60.0 * x)
        r = math.ceil(math.log(q / qmin) / (math.log(qmax / qmin) / intervals))
        return min(max(r, 1), intervals + 1)

    def start(self, flow):
        self.buffer = [0.0] + [flow] * (SUBINT + self.elements)
        d = min(self.delta[self.row(flow)], self.delta[1])
        self.end = [0] + [SUBINT + (self.delta[1] + SUBINT) * (j - 1) + d for j in range(1, self.e + 1)]
        self.qaus = [[flow] * (SUBINT + 1) for _ in range(self.e + 1)]
        self.g = [0.0] * (self.e + 1)

    def route(self, inflow):
        """inflow[1..SUBINT] in mm; returns the outflow per sub-interval."""
        flow = list(inflow)
        s_len = SUBINT + self.delta[1]
        buf = self.buffer
        for j in range(self.e, 0, -1):
            d = min(self.delta[self.row(max(flow[1:]))], self.delta[1])
            s = SUBINT + 1 + (j - 1) * s_len + d
            e = self.end[j]
            if s > e + 1:
                fill = buf[e] if buf[e] < flow[1] else flow[1]
                for m in range(e + 1, s):
                    buf[m] = fill
            for m in range(s, s + SUBINT):
                buf[m] = flow[m - s + 1]
            for i in range((j - 1) * s_len + 1, j * s_len + 1):
                buf[i] = buf[i + SUBINT]
            self.end[j] = s - 1
            into = [0.0] + [buf[(j - 1) * s_len + k] for k in range(1, SUBINT + 1)]
            f = self.flood[self.row(max(into[1:]))]
            g = self.g[j]
            out = [0.0] * (SUBINT + 1)
            flood = [0.0] * (SUBINT + 1)
            for k in range(1, SUBINT + 1):
                i, q = into[k], self.qaus[j][k]
                flood[k] = f * i * (1 - self.b) + g * q * self.b
                out[k] = (1 - f) * i * (1 - self.a) + (1 - g) * q * self.a + flood[k]
                self.qaus[j][k] = out[k]
            # the flood-plain share of the outflow drains the flood plains in the next step
            self.g[j] = sum(flood[1:]) / sum(out[1:]) if sum(out[1:]) != 0 else f
            flow = out
        return flow


def recompute(directory, with_channels=False):
    """The routed discharge (mm) of subbasins 1..4 per step, and the spin-up count (and with
    with_channels the channels of subbasins 1, 2 and 3 in their end states)."""
    rows = [l.split() for l in open(os.path.join(directory, "zones.asc")).read().splitlines()[6:]]
    cells = {c: sum(r.count(str(c)) for r in rows) for c in (1, 2, 3, 4)}
    total = sum(cells.values())
    rel = {c: cells[c] / total for c in cells}
    # Description 1: TG 3 with OL 1 and OL 2; description 2: TG 4 with OL 3 (3 stands for 1 + 2 + 3).
    area3 = rel[1] + rel[2] + rel[3]
    share1 = {0: rel[3] / area3, 1: rel[1] / area3, 2: rel[2] / area3}
    share2 = {0: rel[4], 1: area3}
    upper1, upper2, lower = Channel(UPPER), Channel(UPPER), Channel(LOWER)
    hours = int(upper1.t1) + int(lower.t1)
    spin_up = max(1, math.ceil(hours / 60.0 * 60))
    runoff = [[float(v) for v in r[4:8]] for r in data_rows(os.path.join(directory, "output", "total_runoff.txt"))]

    def step(qg):
        # Every sub-interval carries the step's runoff; the outflow of 3 enters the channel of 3.
        out3 = [0.0] * (SUBINT + 1)
        o1, o2 = upper1.route([0.0] + [qg[0]] * SUBINT), upper2.route([0.0] + [qg[1]] * SUBINT)
        for k in range(1, SUBINT + 1):
            out3[k] = qg[2] * share1[0] + share1[1] * o1[k] + share1[2] * o2[k]
        o3 = lower.route(out3)
        out4 = [qg[3] * share2[0] + share2[1] * o3[k] for k in range(SUBINT + 1)]
        return sum(out3[1:]) / SUBINT, sum(out4[1:]) / SUBINT

    upper1.start(runoff[0][0])
    upper2.start(runoff[0][1])
    lower.start(runoff[0][2])
    for _ in range(spin_up):
        step(runoff[0])
    routed = []
    for n in range(STEPS):
        q3, q4 = step(runoff[n])
        routed.append((runoff[n][0], runoff[n][1], q3, q4))
    if with_channels:
        return routed, spin_up, (upper1, upper2, lower)
    return routed, spin_up


def read_storage_section(path):
    """The section "[routing_model_v2]" of a storage content file, read by its layout: the time step
    and per routing description its subbasin, then per channel position its head numbers, its
    stored values and the outflows and flood-plain shares of its sub-channels."""
    with open(path) as f:
        lines = f.read().split("\n")
    assert lines[0] == "[routing_model_v2]", lines[0]
    step = float(lines[1].split()[0])
    assert lines[1].endswith("(timestep in minutes)"), lines[1]
    at = 2
    descriptions = []

    def numbers(line):
        return [float(v) for v in line.split("(")[0].split()]

    while at < len(lines):
        if not lines[at].strip():
            at += 1
            continue
        head = lines[at]
        at += 1
        assert "(routing subbasin with tributaries" in head, head
        description = {"subbasin": int(head.split()[0]), "channels": []}
        while True:
            while not lines[at].strip():
                at += 1
            if "(number of reservoirs)" in lines[at]:
                assert lines[at].split()[0] == "0", lines[at]
                at += 1
                break
            head = lines[at].split("(")[0].split()
            assert "(tracer/flow index and tributary subbasin, subint, maxdelta, num-subchannels)" in lines[at]
            at += 1
            values = []
            while lines[at].strip():
                values.extend(float(v) for v in lines[at].split())
                at += 1
            subchannels = int(head[4])
            qaus, qvzuq, ends = [], [], []
            for _ in range(subchannels):
                while not lines[at].strip():
                    at += 1
                qaus.append(numbers(lines[at]))
                qvzuq.append(numbers(lines[at + 1])[0])
                at += 2
                # The end of the sub-channel's water in transit (an index of the buffer).
                assert ".subchannelEnd[subchannel %d]" % len(ends + [0]) in lines[at], lines[at]
                ends.append(int(lines[at].split()[0]))
                at += 1
            description["channels"].append({"head": [int(v) for v in head], "values": values, "qaus": qaus,
                                            "qvzuq": qvzuq, "ends": ends})
        descriptions.append(description)
    return step, descriptions


def efficiencies(simulated, observed, shift, offset):
    """Nash-Sutcliffe efficiency and its coefficient form of simulated against the observations shift
    steps later (the window repeats the first observation before the start), skipping offset steps."""
    diffs, obs = [], []
    for n, s in enumerate(simulated):
        if n < offset:
            continue
        index = max(0, n + shift)
        if index >= len(observed) or observed[index] <= 0:
            continue
        diffs.append(s - observed[index])
        obs.append(observed[index])
    m = len(obs)
    mean = sum(obs) / m
    var_obs = sum((o - mean) ** 2 for o in obs) / (m - 1)
    mean_diff = sum(diffs) / m
    nse = 1 - sum(x * x for x in diffs) / (m - 1) / var_obs
    cv = 1 - sum((x - mean_diff) ** 2 for x in diffs) / (m - 1) / var_obs
    return nse, cv


class RoutingOnly(unittest.TestCase):
    def test_routed_discharge_equals_the_recomputation(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with it")
        d = scratch("routing_only")
        prepare(d)
        result = run(["routing.ctl", "-mode:routing"], d)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        entries = [t for _, t in diag_entries(os.path.join(d, serial_diag_name()))]
        routed, spin_up = recompute(d)
        self.assertIn("routing the initialization discharges (%d times)" % spin_up, entries)
        written = data_rows(os.path.join(d, "output", "qrouted.txt"))
        self.assertEqual(len(written), STEPS)
        self.assertEqual(written[0][:4], ["2020", "4", "1", "0"])
        self.assertEqual(written[-1][:4], ["2020", "4", "10", "23"])
        for n, (row, expected) in enumerate(zip(written, routed)):
            for printed, value in zip(row[4:8], expected):
                self.assertLessEqual(abs(float(printed) - value), 0.000005 + 1e-12, "step %d: %s" % (n, row))

        observed = {3: [], 4: []}
        for r in data_rows(os.path.join(d, "observed.txt")):
            observed[3].append(float(r[4]))
            observed[4].append(float(r[5]))
        with open(os.path.join(d, "output", "qrouted.txt")) as f:
            lines = f.read().split("\n")

        def row_of(label, shift):
            for line in lines:
                fields = line.split("\t")
                if fields[0] == label and fields[1] == str(shift):
                    return [float(v) for v in fields[2:]]
            self.fail("no row %s %d" % (label, shift))

        for code, column in ((3, 2), (4, 3)):
            simulated = [float(r[4 + column]) for r in written]
            for label, cv_label, shift in (("LIN. R-SQUARE", "COEFF.VAR.LIN", 0), ("lin. R-square", "coeff.var.lin", 3)):
                nse, cv = efficiencies(simulated, observed[code], shift, OFFSET)
                with self.subTest(subbasin=code, shift=shift):
                    self.assertAlmostEqual(row_of(label, shift)[column], nse, delta=0.0002)
                    self.assertAlmostEqual(row_of(cv_label, shift)[column], cv, delta=0.0002)
            # The offset leaves steps out: counting them gives another efficiency.
            self.assertNotAlmostEqual(efficiencies(simulated, observed[code], 0, 0)[0],
                                      efficiencies(simulated, observed[code], 0, OFFSET)[0], places=3)

    def test_table_ending_before_the_end_date_ends_the_run_after_its_last_row(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the values")
        d = scratch("routing_only_short_table")
        prepare(d)
        path = os.path.join(d, "output", "total_runoff.txt")
        with open(path) as f:
            lines = f.read().split("\n")
        with open(path, "w") as f:
            f.write("\n".join(lines[:3 + 100]) + "\n")
        result = run(["routing.ctl", "-mode:routing"], d)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        written = data_rows(os.path.join(d, "output", "qrouted.txt"))
        self.assertEqual(len(written), 100)
        self.assertEqual(written[-1][:4], ["2020", "4", "5", "3"])

    def test_observed_table_ending_early_stops_the_comparison_with_an_entry_each_step(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the entries")
        d = scratch("routing_only_short_observed")
        prepare(d)
        path = os.path.join(d, "observed.txt")
        with open(path) as f:
            lines = f.read().split("\n")
        with open(path, "w") as f:
            f.write("\n".join(lines[:1 + 100]) + "\n")  # hours 0..99
        result = run(["routing.ctl", "-mode:routing"], d)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        entries = [t for _, t in diag_entries(os.path.join(d, serial_diag_name()))]
        # The window reads ten rows ahead: the table ends in step 90 and the comparison with the tenth
        # row past its end, so from step 100 (hour 99) on every step says that it has no observation.
        self.assertEqual(entries.count("end of discharge file reached!"), 10)
        missing = [t for t in entries if t.startswith("observed runoff: actual date ")]
        self.assertEqual(len(missing), STEPS - 99)
        self.assertEqual(missing[0], "observed runoff: actual date 5.4.2020 3h not found "
                                     "(end of discharge file at 5.4.2020, 3h)")

    def test_bad_input_gives_its_entry_and_code(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the entries")

        def table_edit(change):
            def prepare_bad(directory):
                prepare(directory)
                path = os.path.join(directory, "output", "total_runoff.txt")
                with open(path) as f:
                    text = f.read()
                with open(path, "w") as f:
                    f.write(change(text))
            return prepare_bad

        def no_start(text):
            return "\n".join(l for l in text.split("\n") if not l.startswith("2020\t 4\t 1\t 0\t")) + "\n"

        def fewer_columns(text):
            return "\n".join("\t".join(l.split("\t")[:-1]) for l in text.split("\n")) + "\n"

        def missing(directory):
            prepare(directory)
            os.remove(os.path.join(directory, "output", "total_runoff.txt"))

        def normal_run(directory):
            prepare(directory, lambda text: text.replace("[unsatzon_model]\n1 ", "[unsatzon_model]\n0 "))

        def unfed_inflow(directory):
            prepare(directory, lambda text: text.replace(
                "TG 4 (area = 116.5, factor = 1.0)\n",
                "TG 4 (area = 116.5, factor = 1.0)\nZL 1 = intern (kh = 1, kv = 5, bh = 2, bv = 8, th = 0.4, "
                "mh = 20, mv = 10, i = 0.004, l = 900, a = 3)\n"))

        cases = [
            ("missing table", missing, ["routing.ctl", "-mode:routing"], 1400,
             "error opening output/total_runoff.txt\nseparate routing with -mode:routing can only be done"),
            ("columns", table_edit(fewer_columns), ["routing.ctl", "-mode:routing"], 1410,
             "error: number of expected columns in output/total_runoff.txt doesn't match the number of subbasins"),
            ("no start date", table_edit(no_start), ["routing.ctl", "-mode:routing"], 1420,
             "error looking for start date 2020-04-01 00:00 (run into error at actual position: 2020-04-11 11:"),
            ("unfed internal inflow", unfed_inflow, ["routing.ctl", "-mode:routing"], 302,
             "Error in connecting internal abstractions with internal inflows:\nin routing description 2 "
             "for TG 4:\nInternal Inflow ZL 1 has no conenction to an internal abstraction.\nthis is not allowed\n"),
            ("no runoff in a normal run", normal_run, ["routing.ctl"], 43,
             "No valid discharges for discharge routing!\nYou have to run the model including at least"),
        ]
        for name, ready, args, code, text in cases:
            with self.subTest(case=name):
                d = scratch("routing_only_bad_" + name.replace(" ", "_"))
                ready(d)
                result = run(args, d)
                # The shell sees the code modulo 256; the diagnostics name it whole.
                self.assertEqual(result.returncode, code % 256, result.stdout[-3000:])
                entries = [t for _, t in diag_entries(os.path.join(d, serial_diag_name()))]
                self.assertIn("Exception %d caught at top level!" % code, entries)
                # The diagnostics file writes a line end of an entry as ";".
                self.assertTrue(any(text.replace("\n", ";") in t for t in entries), entries[-8:])

    def test_end_states_in_the_storage_content_file_equal_the_recomputation(self):
        # Without a storage content file named by the unsaturated zone, "storage.ftz" in the output
        # directory takes the states of the channels at the end of the run.
        if WITH_MPI:
            self.skipTest("the serial build checks the values; the MPI build compares its files with it")
        d = scratch("routing_only_storage")
        prepare(d)
        result = run(["routing.ctl", "-mode:routing"], d)
        self.assertEqual(result.returncode, 0, result.stdout[-3000:])
        _, _, channels = recompute(d, with_channels=True)
        step, descriptions = read_storage_section(os.path.join(d, "output", "storage.ftz"))
        self.assertEqual(step, 60.0)
        self.assertEqual([x["subbasin"] for x in descriptions], [3, 4])
        stored = descriptions[0]["channels"] + descriptions[1]["channels"]
        self.assertEqual([c["head"][:2] for c in stored], [[0, 1], [0, 2], [0, 3]])
        for c, channel in zip(stored, channels):
            self.assertEqual(c["head"][2:], [SUBINT, channel.delta[1], channel.e])
            self.assertEqual(len(c["values"]), SUBINT + channel.elements)
            for i, value in enumerate(c["values"]):
                self.assertAlmostEqual(value, channel.buffer[i + 1], delta=1e-9 * max(1.0, abs(value)))
            for j in range(1, channel.e + 1):
                self.assertEqual(len(c["qaus"][j - 1]), SUBINT)
                for k in range(1, SUBINT + 1):
                    self.assertAlmostEqual(c["qaus"][j - 1][k - 1], channel.qaus[j][k], delta=1e-9)
                self.assertAlmostEqual(c["qvzuq"][j - 1], channel.g[j], delta=1e-12)
                self.assertEqual(c["ends"][j - 1], channel.end[j])

    def test_mpi_program_writes_the_same_files(self):
        compare_with_serial(self, prepare, ["routing.ctl", "-mode:routing"], "routing_only_mpi",
                            expected=("output/storage.ftz",))


if __name__ == "__main__":
    unittest.main()
