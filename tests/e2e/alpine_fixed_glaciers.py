"""The alpine example (examples/alpine) with its glaciers of fixed extent: the 393 glacier cells of
"glacierized.asc" become the codes of an "ice_firn" grid (2, firn, above FIRN_LINE, 1, ice, below) and
"[ice_firn]" takes glacier method 1 (degree-day factors) or 2 (with the radiation term) and its first
22 rows, with the example's melt factors, storage constants and start outflows; the grids of the
dynamic glaciers ("GlacierizedCells", "GlacierCodes") leave the control file. The melt of the firn and
the ice, which these glaciers never run out of, is written as daily sums ("firnmelt_...s",
"icemelt_...s"): the basin gets it as an inflow.

Run by hand, it measures a copy's water balance at the outlet and, with the tracer of
examples/alpine/tracer_copy.py, its tracer's balance over a period, such as October 2019:

    KALVO_PROGRAM=build/serial/src/kalvovzo64 python3 tests/e2e/alpine_fixed_glaciers.py 2019-10-01 2019-10-31

The runs go to the scratch directory of the end-to-end tests (KALVO_SCRATCH_DIR)."""

import argparse
import datetime
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from kalvo_e2e import read_ascii_grid, run, scratch  # noqa: E402
from test_alpine_identity import EXAMPLE, copy_example, state_at_end, window  # noqa: E402
from test_alpine_tracer import tracer_balance  # noqa: E402
from test_alpine_year import BasinBalance, first_hour_state  # noqa: E402

sys.path.insert(0, EXAMPLE)
from tracer_copy import tracer_copy  # noqa: E402

# Glacier cells above this elevation (m) are firn, those below ice.
FIRN_LINE = 3000.0

DYNAMIC_GRIDS = re.compile(r"\[standard_grids\]\n(\d+)\n((?:.*\n)*?)glacierized\.asc GlacierizedCells [^\n]*\n"
                           r"glacier_codes\.asc GlacierCodes [^\n]*\n")
# "[ice_firn]" of the example: the method, then rows 2 to 22, then the dynamic glaciers' rows to the
# blank line that ends the section.
SECTION = re.compile(r"\[ice_firn\]\n11( +#[^\n]*)\n((?:[^\n]*\n){21})(?:[^\n]+\n)*\n")
MELT_GRIDS = (("firnmelt.asc\n0\n", "firnmelt.asc\n40      # daily sums\n"),
              ("icemelt.asc\n0\n", "icemelt.asc\n40      # daily sums\n"))


def fixed_glaciers(text, method=1):
    """The example's control file with glaciers of fixed extent of the glacier method (1 or 2)."""
    assert method in (1, 2), method
    found = DYNAMIC_GRIDS.search(text)
    if not found:
        raise ValueError("no grids of the dynamic glaciers in the control file")
    text = (text[:found.start()] + "[standard_grids]\n%d\n%sice_firn.asc ice_firn fillcode = 0; readcode = 1; "
            "writecode = 0;   # 1: ice, 2: firn\n" % (int(found.group(1)) - 1, found.group(2)) + text[found.end():])
    text, count = SECTION.subn(lambda m: "[ice_firn]\n%d       # method: glaciers of fixed extent\n%s\n" % (
        method, m.group(2)), text)
    if count != 1:
        raise ValueError("no section [ice_firn] of the dynamic glaciers in the control file")
    for old, new in MELT_GRIDS:
        if text.count(old) != 1:
            raise ValueError("the control file holds %r %d times" % (old, text.count(old)))
        text = text.replace(old, new)
    return text


def read_grid(path):
    """The six header lines and the rows of values of a text grid."""
    with open(path) as f:
        lines = [line for line in f.read().split("\n") if line.strip()]
    return lines[:6], [[float(v) for v in line.split()] for line in lines[6:]]


def write_ice_firn(directory):
    """The grid "ice_firn.asc" in directory: the glacier cells of "glacierized.asc" with the code of their
    elevation ("dem.asc"), every other cell as there (0 or nodata)."""
    header, glaciers = read_grid(os.path.join(directory, "glacierized.asc"))
    _, dem = read_grid(os.path.join(directory, "dem.asc"))
    rows = [" ".join("%g" % ((2 if z > FIRN_LINE else 1) if g > 0 else g) for g, z in zip(grow, zrow))
            for grow, zrow in zip(glaciers, dem)]
    with open(os.path.join(directory, "ice_firn.asc"), "w") as f:
        f.write("\n".join(header + rows) + "\n")


def fixed_glacier_copy(directory, edit=lambda text: text, method=1):
    """The example in directory with glaciers of fixed extent (fixed_glaciers), its control file changed
    by edit first."""
    copy_example(directory, lambda text: fixed_glaciers(edit(text), method))
    write_ice_firn(directory)


def tracer_window(period):
    """The edit of the tracer copy over period (first and last day) that writes its state at the end."""
    return lambda text: window(state_at_end(tracer_copy(text)), period)


def run_copy(name, edit, method=1, threads=1):
    """The fixed-glacier copy (its control file changed by edit) run in a scratch directory; its
    directory and the run."""
    directory = scratch(name)
    fixed_glacier_copy(directory, edit, method)
    result = run(["basin.ctl"], directory, timeout=3600,
                 extra_env={"OMP_NUM_THREADS": str(threads), "OMP_WAIT_POLICY": "passive"})
    return directory, result


def water_balance(directory):
    """(residual, {term: value}) of the water at the outlet of a run of the copy (mm of the basin)."""
    class Balance(BasinBalance):
        fixed_glaciers = True
    Balance.set_up(directory)
    return Balance().outlet_balance(first_hour_state())


def glacier_runoff_concentrations(directory):
    """{subbasin code: the concentration of the tracer in the glacier runoff of the last step} of the
    subbasins with glaciers: their storages' outflow loads over their outflows, from the storage content
    file."""
    codes = read_ascii_grid(os.path.join(directory, "ice_firn.asc"))
    zones = read_ascii_grid(os.path.join(directory, "zones.asc"))
    glacierized = {int(z) for z_row, g_row in zip(zones, codes) for z, g in zip(z_row, g_row) if g > 0}
    with open(os.path.join(directory, "output", "soil_state_0")) as f:
        text = f.read()
    water = {}
    for line in text.split("[snow_model_v2]\n", 1)[1].split("\n\n", 1)[0].split("\n")[2:]:
        code, value = line.split("(")[0].split("\t")
        if int(code) in glacierized:
            water[int(code)] = water.get(int(code), 0.0) + float(value)
    loads = {}
    if "[snow_model_tracers]\n" in text:
        for line in text.split("[snow_model_tracers]\n", 1)[1].split("\n\n", 1)[0].split("\n")[2:]:
            fields = line.split("(")[0].split("\t")
            if fields[0] == "1":
                loads[int(fields[1])] = sum(float(v) for v in fields[2:5])
    return {code: loads.get(code, 0.0) / q for code, q in water.items() if q > 0}


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("first", help="first day, YYYY-MM-DD")
    parser.add_argument("last", help="last day, YYYY-MM-DD")
    parser.add_argument("--method", type=int, default=1)
    arguments = parser.parse_args()
    period = tuple(datetime.date.fromisoformat(day).timetuple()[:3] for day in (arguments.first, arguments.last))
    name = "alpine_fixed_glaciers_%s_%s_%d" % (arguments.first, arguments.last, arguments.method)
    runs = {}
    for kind, edit in (("water", lambda text: window(text, period)), ("tracer", tracer_window(period))):
        directory, result = run_copy(name + "_" + kind, edit, arguments.method)
        if result.returncode != 0:
            raise SystemExit("the run in %s failed:\n%s" % (directory, result.stdout[-3000:]))
        runs[kind] = directory
    residual, named = water_balance(runs["water"])
    print("water at the outlet, mm of the basin: residual %.6g (%.3g of P)" % (
        residual, residual / named["precipitation"]))
    for key, value in named.items():
        print("  %s: %s" % (key, value))
    terms, invisible = tracer_balance(runs["tracer"], period, fixed_glaciers=True)
    print("tracer (mg/l x mm over one cell): residual %.6g (%.3g of the input)" % (
        terms["residual"], terms["residual"] / terms["input"]))
    print("  " + ", ".join("%s %.6g" % item for item in terms.items()))
    print("  " + ", ".join("%s %.6g" % item for item in invisible.items()))
    print("tracer in the glacier runoff of the last step (mg/l): %s" % glacier_runoff_concentrations(runs["tracer"]))


if __name__ == "__main__":
    main()
