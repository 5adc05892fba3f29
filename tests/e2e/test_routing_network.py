"""The routing network of the example basin (subbasins 1 and 2 flow into 3, 3 into 4) read from
"[routing_model]": with tributaries ("OL"), a summed tributary ("SUMTRIB 1&2") and constant, extern
and intern inflows ("ZL") the program writes "wq_table.00n" and "wq_tabZL.001", whose rows equal
the recomputation below of the Manning-Strickler and flood-plain iteration at the printed digits,
with velocities within 1.5 % of the exact root of v = k R^(2/3) S^(1/2); then the run ends with 43,
since the example basin has no soil model to give the routing its runoff. The MPI program writes the
same files."""

import math
import os
import unittest

from kalvo_e2e import WITH_MPI, compare_with_serial, run, scratch
from test_example_basin import prepare as prepare_example

LIMITS = (0.1, 1000.0, 40, 4)  # qMin, qMax [l/s/km2], intervals, sub-intervals
STEP = 60.0                   # minutes
# kh, kv, bh, bv, th, mh, mv, i, l, a
UPPER = (2.0, 10.0, 3.0, 20.0, 0.6, 25.0, 12.0, 0.002, 3500.0, 12.5)
LOWER = (4.0, 12.0, 6.0, 40.0, 1.0, 30.0, 10.0, 0.0, 5200.0, 40.0)  # slope 0: the default is used
INFLOW = (1.0, 5.0, 2.0, 8.0, 0.4, 20.0, 10.0, 0.004, 900.0, 3.0)
LABELS = ("kh", "kv", "bh", "bv", "th", "mh", "mv", "i", "l", "a")


def channel(values):
    return " (" + ", ".join("%s = %r" % (k, v) for k, v in zip(LABELS, values)) + ")"


VARIANTS = {
    "ol": ["TG 3 (area = 20.0, factor = 1.0)", "OL 1" + channel(UPPER), "OL 2" + channel(UPPER),
           "TG 4 (area = 30.0, factor = 0.9)", "OL 3" + channel(LOWER),
           "ZL 1 = constant 2.5" + channel(INFLOW)],
    "sumtrib": ["TG 3 (area = 20.0, factor = 1.0)", "SUMTRIB 1&2" + channel(UPPER),
                "TG 4 (area = 30.0, factor = 0.9)", "OL 3" + channel(LOWER),
                "ZL 1 = extern inflow.txt 1 5" + channel(INFLOW)],
    "intern": ["TG 3 (area = 20.0, factor = 1.0)", "OL 1" + channel(UPPER), "OL 2" + channel(UPPER),
               "TG 4 (area = 30.0, factor = 0.9)", "OL 3" + channel(LOWER), "ZL 1 = intern" + channel(INFLOW)],
}
# Files and the channel values, area factor (tributaries only) and head of each.
TABLES = {
    "ol": {"wq_table.001": (UPPER, 1.0, "subbasin 1 to the outlet of subbasin 3"),
           "wq_table.002": (UPPER, 1.0, "subbasin 2 to the outlet of subbasin 3"),
           "wq_table.003": (LOWER, 0.9, "subbasin 3 to the outlet of subbasin 4"),
           "wq_tabZL.001": (INFLOW, 1.0, "inflow 1 to the outlet of subbasin 4")},
    "sumtrib": {"wq_table.001": (UPPER, 1.0, "subbasins 1 and 2 to the outlet of subbasin 3"),
                "wq_table.003": (LOWER, 0.9, "subbasin 3 to the outlet of subbasin 4"),
                "wq_tabZL.001": (INFLOW, 1.0, "inflow 1 to the outlet of subbasin 4")},
}
TABLES["intern"] = TABLES["ol"]


def section(variant):
    lines = ["[routing_model]", "1       # on", "$interval", "%g %g %d %d   # table limits" % LIMITS,
             "qstat.txt 1001", "observed_none.txt", "0       # column descriptors", "0       # offset"]
    return "\n".join(lines + VARIANTS[variant]) + "\n\n"


def prepare(variant):
    def ready(directory):
        def edit(text):
            # Without the unsaturated zone the routing has no runoff: the run ends after the tables.
            assert "[unsatzon_model]\n1       # on\n" in text
            text = text.replace("[unsatzon_model]\n1       # on\n", "[unsatzon_model]\n0       # off\n")
            start = text.index("[routing_model]")
            end = text.index("[special_output]")
            return text[:start] + section(variant) + text[end:]
        prepare_example(directory, edit)
        with open(os.path.join(directory, "inflow.txt"), "w") as f:
            f.write("YY\tMM\tDD\tHH\tQ\n2019\t9\t30\t23\t1.0\n2019\t10\t1\t0\t2.0\n2019\t10\t1\t1\t3.0\n")
    return ready


# --- the recomputation ---

def manning(q, width, u, m, s, tolerance=0.005, count=50):
    depth = radius = 0.0
    v = u
    for n in range(1, count + 1):
        area = q / u if u > 0 else 0.0
        depth = area / width
        perimeter = 2 * depth + width
        if perimeter > 0:
            radius = area / perimeter
            v = radius ** 0.66667 * m * s if radius > 0 else 0.0
        else:
            radius, v = 0.0, 0.0
        if n >= count or abs(u - v) <= tolerance:
            break
        u = v
    return v, depth, radius


def exact_velocity(q, width, m, s):
    """The root of v = m r^(2/3) s for discharge q, r = a / (2 a / width + width), a = q / v."""
    def f(v):
        a = q / v
        return m * (a / (2 * a / width + width)) ** (2.0 / 3.0) * s - v
    lo, hi = 1e-9, 100.0
    for _ in range(200):
        mid = (lo + hi) / 2
        if f(mid) > 0:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2


def table(values, divisor):
    kh, kv, bh, bv, th, mh, mv, slope, length, area = [v if v > 0 else d for v, d in zip(
        values, (0.01, 0.01, 0.1, 0.1, 0.1, 1.0, 1.0, 0.0316 ** 2, 1.0, 1e-6))]
    s = math.sqrt(slope) if values[7] > 0 else 0.0316
    qmin, qmax, intervals, subint = LIMITS
    rows = intervals + 1
    dlog = math.log(qmax / qmin) / intervals
    logq = math.log(qmax) + dlog
    u = 1.0
    out = {}
    for i in range(rows, 0, -1):
        logq -= dlog
        qspec = math.exp(logq)
        q = qspec / 1000 * area / divisor
        qm, qf, df, vf, rf = q, 0.0, 0.0, 0.0, 0.0
        vm, dm, rm = manning(qm, bh, u, mh, s)
        if dm > th:
            vf, df = vm, 0.0
            for _ in range(50):
                level = (dm + df + th) / 2
                df = level - th
                change = abs(dm - level)
                moved = min(change * bh * vm, change * bv * vf)
                if dm > level:
                    qm, qf = qm - moved, qf + moved
                else:
                    qm, qf = qm + moved, qf - moved
                vm, dm, rm = manning(qm, bh, vm, mh, s)
                vf, df, rf = manning(qf, bv, vf, mv, s)
                if abs(dm - df - th) <= 0.01:
                    break
        v = qm / (qm + qf) * vm + qf / (qm + qf) * vf
        out[i] = dict(qmm=qspec * 0.0036 * STEP / 60, qspec=qspec, Q=q, dm=dm, df=df, v=v, vm=vm, vf=vf,
                      t=length / v / 3600, share=qm / (qm + qf), qm=qm, qf=qf, bh=bh, bv=bv, mh=mh, mv=mv, s=s)
        u = vm
    hours = STEP / 60
    t1, tr = out[1]["t"], out[rows]["t"]
    e = 1
    if t1 > hours + tr:
        e = 2
        while not t1 / e <= tr / e + hours:
            e += 1
    for i in out:
        out[i]["delta"] = int(out[i]["t"] / e / STEP * 60 * subint)
    return out, e


def row_line(i, r):
    return "%3d  %5.3f %6.1f %7.2f  %5.2f %5.2f %5.2f  %5.2f  %5.2f  %5.2f  %3d   %5.3f" % (
        i, r["qmm"], r["qspec"], r["Q"], r["dm"], r["df"], r["v"], r["vm"], r["vf"], r["t"], r["delta"], r["share"])


class RoutingNetwork(unittest.TestCase):
    def run_variant(self, variant):
        d = scratch("routing_network_" + variant)
        prepare(variant)(d)
        result = run(["basin.ctl"], d)
        self.assertEqual(result.returncode, 43, result.stdout[-3000:])
        self.assertIn("No valid discharges for discharge routing!", result.stdout)
        return d

    def check_tables(self, variant, d):
        for name, (values, divisor, head) in TABLES[variant].items():
            with self.subTest(variant=variant, table=name):
                with open(os.path.join(d, name)) as f:
                    lines = f.read().split("\n")
                self.assertTrue(lines[0].endswith(head), lines[0])
                rows, subchannels = table(values, divisor)
                self.assertIn("storage constant mean channel [h] : %7.2f" % values[0], lines)
                self.assertIn("number of sub-channels            : %7.0f" % subchannels, lines)
                if values[7] == 0:
                    self.assertIn("slope angle            [1/1]      :  0.0010", lines)
                body = lines[23:23 + len(rows)]
                self.assertEqual(body, [row_line(i, rows[i]) for i in range(1, len(rows) + 1)])
                # The iteration stops when two velocities differ by 0.005 m/s at most, which leaves
                # up to twice that to the root: 1.5 % holds for velocities from 0.67 m/s on.
                for i, r in rows.items():
                    printed_vm = float(body[i - 1].split()[7])
                    exact = exact_velocity(r["qm"], r["bh"], r["mh"], r["s"])
                    self.assertLessEqual(abs(printed_vm - exact), max(0.015 * exact, 0.01) + 0.005, (name, i))
                    if r["qf"] > 0:
                        exact_flood = exact_velocity(r["qf"], r["bv"], r["mv"], r["s"])
                        self.assertLessEqual(abs(r["vf"] - exact_flood), max(0.015 * exact_flood, 0.01), (name, i))

    def test_tables_equal_the_recomputation(self):
        if WITH_MPI:
            self.skipTest("the serial build checks the tables; the MPI build compares its files with it")
        for variant in VARIANTS:
            d = self.run_variant(variant)
            self.check_tables(variant, d)

    def test_mpi_program_writes_the_same_tables(self):
        compare_with_serial(self, prepare("sumtrib"), ["basin.ctl"], "routing_network_mpi", code=43,
                            process_counts=(1, 2))


if __name__ == "__main__":
    unittest.main()
