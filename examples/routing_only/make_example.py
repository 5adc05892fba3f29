"""Writes the routing-only example: the grids of the example basin and a total-runoff table of ten
hourly days and a half for its four subbasins (one column per subbasin and the basin's mean, as the
unsaturated zone's statistics write it), with a storm on the second and the sixth day, and an
observed discharge table for subbasins 3 and 4."""

import math
import os
import shutil

HERE = os.path.dirname(os.path.abspath(__file__))
BASIC = os.path.join(HERE, "..", "basic")
HOURS = 252  # 10.5 days from 1.4.2020 0:00


def runoff(subbasin, hour):
    """Total runoff in mm per hour: a base flow and two storms that reach the subbasins in turn."""
    base = 0.05 + 0.01 * subbasin
    storm = 0.0
    for start, height in ((30, 2.5), (130, 1.2)):
        t = hour - start - 2 * subbasin
        if t >= 0:
            storm += height * (t / 6.0) * math.exp(1 - t / 6.0)
    return base + storm


def observed(column, hour):
    """A made-up gauge record, delayed and damped against the runoff."""
    return 0.6 * runoff(2 + column, hour - 3) + 0.04 * math.sin(hour / 5.0) + 0.05


def date(hour):
    return 2020, 4, 1 + hour // 24, hour % 24


def main():
    for name in ("zones.asc", "dem.asc"):
        shutil.copy(os.path.join(BASIC, name), os.path.join(HERE, name))
    os.makedirs(os.path.join(HERE, "output"), exist_ok=True)
    with open(os.path.join(HERE, "output", "total_runoff.txt"), "w") as f:
        f.write('YY\tMM\tDD\tHH\t"1"\t"2"\t"3"\t"4"\ttot_average\n')
        f.write("total runoff per subbasin of a former run_submodel:unsatzon_model\n")
        f.write("--\t--\t--\t--\t0.2500000\t0.2500000\t0.2500000\t0.2500000\t1.0000\n")
        for hour in range(HOURS):
            values = [runoff(s, hour) for s in (1, 2, 3, 4)]
            f.write("%4d\t%2d\t%2d\t%2d" % date(hour))
            f.write("".join("\t%.4f" % v for v in values + [sum(values) / 4]) + "\n")
    with open(os.path.join(HERE, "observed.txt"), "w") as f:
        f.write("YY\tMM\tDD\tHH\tgauge3\tgauge4\n")
        for hour in range(HOURS):
            f.write("%4d\t%2d\t%2d\t%2d" % date(hour))
            f.write("".join("\t%.4f" % observed(c, hour) for c in (1, 2)) + "\n")


if __name__ == "__main__":
    main()
