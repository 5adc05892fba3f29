"""The example basin with the overland flow and one conservative tracer, with or without the sealing of
the soil surface, and the tracer's balance of such a run from its outputs.

The copy is test_overland_month.py's (the surface routing on, flow path method 2 or 6) over 16 to 18
October 2019, the storm of 17 October in the middle: "tra", non-radioactive and non-evaporating (the
stores hold its mass, concentration x mm), at 1 mg/l in the rain and absent from the stores at the
start. The surface routing's runoff concentration passes its water within the step (storage constants
0, one flow-time zone), so that what a subbasin's total runoff carries out of the copy ("qgsr_stat.txt"
times "traSurfa.txt") and what stays on the cells at the end make the whole of the balance:

    1 x precipitation = the soil columns (ponds included, "traunsat.stk") + the interception
                        ("trainter.stk") + the snow cover ("trasnow_.stk") + the surface water
                        ("surfstor.asc" x "traSurfa.stk")
                        + the total runoff of the subbasins

With "[SiltingUpModel]" on (method 1) the field land use is tilled on 1 October (or never) and both
soils are given a grain-size distribution."""

import os
import re

from kalvo_e2e import read_ascii_grid, replace_once
from test_example_water_balance import zone_values
import test_overland_month as overland

FIRST_DAY = 16
LAST_DAY = 18
TRACER = ("[substance_transport]\n1\n"
          "tra non_radioactive non_evaporating min_conc = 0 max_conc = %s mg/l soilini = 0 gwini = 0 statcode = 2001 "
          "gridcode = 3 path = ./ statext = txt gridext = stk\n")
TRACER_INPUT = "tracer_in_1 concflux_tracer_1_input fillcode = 0; readcode = 0; defaultValue = 1; writecode = 0;"
NO_TRACER = "[substance_transport]\n0       # no tracers\n"
SEALING_OFF = "[SiltingUpModel]\n0\n$interval\n"
SEALING = """[SiltingUpModel]
1
$interval
1                   # method: the built-in formulas
sdisp_stat.txt 0
qdsu_stat.txt 2001
sdisp.asc
%(write)d
rainpause.asc
%(write)d
ekin.asc
%(write)d
tsbb.asc
%(write)d
qdsu.asc
0
1 2 3 4             # subbasin codes
2 2 2 2             # minimum rain pause, days
%(read)d                   # read the storage grids
"""
FIELD = "IntercepCap = 0.25; }"
TILLED = "IntercepCap = 0.25; SoilTillage = 274; }"  # 1 October
SOILS = (("thickness = 0.2 0.2; }", "thickness = 0.2 0.2; GrainSizeDist = 0.3 0.5 0.2 0 0 0 0; }"),
         ("thickness = 0.2 0.2 0.2; }", "thickness = 0.2 0.2 0.2; GrainSizeDist = 0.6 0.3 0.1 0 0 0 0; }"))
PONDING = "1       # ponding with the grid max_ponding_storage\n"
NO_PONDING = "0       # ponding with the grid max_ponding_storage\n"
FLOW_TIMES = ("flow_times.asc flow_times fillcode = 0; readcode = 1; writecode = 0;   "
              "# seconds to the subbasin's outlet\n")
STORAGE_CONSTANTS = ("2 2 2 2     # kelsqd: storage constant of the direct runoff (h)\n"
                     "8 8 6 6     # kelsqi: interflow (h)\n")


def tracer_copy(sealing=None, ponding=True, max_conc="0", read=0, write=0):
    """The control file's edit: the tracer, the runoff concentration within the step, ponding on or off,
    sealing None (off), "tilled" or "untilled"; read and write: the sealing's read switch and the write
    code of its state grids."""
    def edit(text):
        text = text.replace(NO_TRACER, TRACER % max_conc)
        # The tracer's input in place of the flow times among the standard grids.
        standard = re.search(r"\[standard_grids\]\n(\d+)\n", text)
        assert FLOW_TIMES in text
        text = text.replace(FLOW_TIMES, "")
        text = text.replace(standard.group(0), "[standard_grids]\n%s\n%s\n" % (standard.group(1), TRACER_INPUT))
        text = text.replace(STORAGE_CONSTANTS, "0 0 0 0     # kelsqd\n0 0 0 0     # kelsqi\n")
        if not ponding:
            text = text.replace(PONDING, NO_PONDING)
        if sealing is not None:
            text = text.replace(SEALING_OFF, SEALING % {"read": read, "write": write})
            for old, new in SOILS:
                text = text.replace(old, new)
            if sealing == "tilled":
                text = text.replace(FIELD, TILLED)
        return text
    return edit


def prepare(directory, method=2, start_day=FIRST_DAY, end_day=LAST_DAY, surface_codes=(0, 3), then=None, **case):
    """The copy in directory; then(text) edits its control file further."""
    edit = tracer_copy(**case)
    overland.prepare(directory, end_day=end_day, start_day=start_day, surface_codes=surface_codes, method=method,
                     edit=(lambda text: then(edit(text))) if then else edit)
    for path, old in ((os.path.join(directory, "basin.ctl"), NO_TRACER),):
        with open(path) as f:
            assert old not in f.read(), "the tracer section of the example has changed"


def prepare_without_overland_flow(directory, max_conc):
    """The example over the same days with the tracer and the sealing (the field tilled) but without
    the surface routing: the sealing's surface storage is a standard grid, empty."""
    from test_example_basin import prepare as prepare_example
    edit = tracer_copy(sealing="tilled", max_conc=max_conc)

    def text_of(text):
        text = edit(text).replace(overland.START_OF_YEAR, "0       # start hour\n%d      # start day\n"
                                  "10      # start month\n2019    # start year\n" % FIRST_DAY)
        standard = re.search(r"\[standard_grids\]\n(\d+)\n", text)
        return text.replace(standard.group(0), "[standard_grids]\n%d\n%s\n" % (
            int(standard.group(1)) + 1, overland.SURFACE_STORAGE % (0, 0)))
    prepare_example(directory, text_of, days=LAST_DAY)


def grid_values(path):
    return [v for row in read_ascii_grid(path) for v in row if v != -9999]


def stack_cells(path):
    """The levels of every cell of a text stack (the soil columns' load of each level)."""
    with open(path) as f:
        lines = f.read().split("\n")
    header = {}
    at = 0
    while at < len(lines) and re.match(r"^[A-Za-z_]+\s", lines[at]):
        key, value = lines[at].split()[:2]
        header[key.lower()] = value
        at += 1
    return [float(v) for line in lines[at:] for v in line.split()]


def tracer_balance(directory):
    """The balance terms of a run of the copy (mg/l x mm over one cell) and the residual."""
    out = os.path.join(directory, "output")
    terms = {"input": sum(grid_values(os.path.join(out, "prec.sum")))}
    terms["soil"] = sum(v for v in stack_cells(os.path.join(out, "traunsat.stk")) if v != -9999)
    terms["interception"] = sum(grid_values(os.path.join(out, "trainter.stk")))
    terms["snow"] = sum(grid_values(os.path.join(out, "trasnow_.stk")))
    water = grid_values(os.path.join(out, "surfstor.asc"))
    concentration = grid_values(os.path.join(out, "traSurfa.stk"))
    assert len(water) == len(concentration)
    terms["surface water"] = sum(w * c for w, c in zip(water, concentration))
    runoff = zone_values(os.path.join(out, "qgsr_stat.txt"))
    tracer = zone_values(os.path.join(out, "traSurfa.txt"))
    zones = read_ascii_grid(os.path.join(directory, "zones.asc"))
    cells = {code: sum(v == code for row in zones for v in row) for code in (1, 2, 3, 4)}
    assert sorted(runoff) == sorted(tracer) and len(runoff) == 24 * (LAST_DAY - FIRST_DAY + 1)
    terms["runoff"] = sum(q * c * cells[s] for when in runoff for s, (q, c) in
                          enumerate(zip(runoff[when], tracer[when]), start=1))
    terms["residual"] = terms["input"] - sum(v for k, v in terms.items() if k != "input")
    return terms
