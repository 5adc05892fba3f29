"""The control file of the alpine example's copy with one conservative tracer in the precipitation:
1 mg/l in every drop ("tracer_in_1"), non-radioactive and non-evaporating, none in the soil and the
groundwater at the start. The copy differs from the example in three things only: "[substance_transport]"
defines the tracer, the soil exchanges no water with the river cells (a run with tracers and the
river links stops with code 1150), and the groundwater computes its start heads (reading them would
read its tracer's start too, which no run has written). tests/e2e/test_alpine_tracer.py runs it;
bench/run_time_loop_bench.sh times it as the case "alpinetracer"."""

# The tracer's concentration in the precipitation (mg/l).
INPUT = 1.0

NO_TRACERS = "[substance_transport]\n0       # no tracers\n"
TRACER = ("[substance_transport]\n1       # one conservative tracer\n"
          "tra non_radioactive non_evaporating min_conc = 0 max_conc = 0 mg/l soilini = 0 gwini = 0 "
          "statcode = 2001 gridcode = 3 path = ./ statext = txt gridext = stk\n")
GRID_COUNT = "[standard_grids]\n30\n"
TRACER_GRID = ("[standard_grids]\n31\n"
               "tracer_in_1 concflux_tracer_1_input fillcode = 0; readcode = 0; defaultValue = %g; writecode = 0;\n"
               % INPUT)
RIVER_LINKS = "2       # exchange with the river cells in link order (re-infiltration)\n"
NO_RIVER_LINKS = "0       # no exchange with the river cells\n"
HEADS_READ = "1       # grid read parameter: start heads read (gw_head_1.asc, gw_head_1_old.asc, ...)\n"
HEADS_COMPUTED = "0       # grid read parameter: start heads computed\n"


def tracer_copy(text):
    """The example's control file with the tracer on, the river links off and the start heads computed."""
    for old, new in ((NO_TRACERS, TRACER), (GRID_COUNT, TRACER_GRID), (RIVER_LINKS, NO_RIVER_LINKS),
                     (HEADS_READ, HEADS_COMPUTED)):
        if text.count(old) != 1:
            raise ValueError("the alpine example's control file holds %r %d times" % (old, text.count(old)))
        text = text.replace(old, new)
    return text
