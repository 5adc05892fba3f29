"""The coupled groundwater run: unsat_run with the groundwater model on (heat transfer off, lake method 1
and the pond grid in the groundwater model, river cells that give the groundwater to the river, one
sub-step), layer 2 10 m thick (k 1e-4 m/s, S 1e-3) under the soil, a leakage coefficient of 1e-6 1/s
between them, fixed heads of layer 2 on the outlet column. With the balance outputs the run also writes
each step's precipitation, evapotranspiration ("output/etr": without the evapotranspiration model the soil
starts the standard grid at 0 every step and adds its sub-steps' evapotranspiration), drainage and river
exchange; with the state outputs, the soil's state grids that a later run reads."""

import os

from kalvo_e2e import copy_fixture, prepare_fixture, replace_once

CONTROL = "unsat_run.ctl"

GRIDS = """river_depth.asc river_depth fillcode = 0
river_width.asc river_width fillcode = 0 readcode = 0 defaultValue = 2
kolmation.asc kolmation fillcode = 0 readcode = 0 defaultValue = 1e-6
river_links.asc river_links fillcode = 0
thickness_1.asc aquifer_thickness_1 fillcode = 0 readcode = 0 defaultValue = 1
thickness_2.asc aquifer_thickness_2 fillcode = 0 readcode = 0 defaultValue = 10
kx_1.asc gw_k_x_1 fillcode = 0 readcode = 0 defaultValue = 1e-5
ky_1.asc gw_k_y_1 fillcode = 0 readcode = 0 defaultValue = 1e-5
kx_2.asc gw_k_x_2 fillcode = 0 readcode = 0 defaultValue = 1e-4
ky_2.asc gw_k_y_2 fillcode = 0 readcode = 0 defaultValue = 1e-4
storage_1.asc gw_storage_coeff_1 fillcode = 0 readcode = 0 defaultValue = 0.2
storage_2.asc gw_storage_coeff_2 fillcode = 0 readcode = 0 defaultValue = 1e-3
fixed_heads_1.asc gw_boundary_fix_h_1 fillcode = 0 readcode = 0 defaultValue = -9999
fixed_flux_1.asc gw_boundary_fix_q_1 fillcode = 0 readcode = 0 defaultValue = -9999
fixed_heads_2.asc gw_boundary_fix_h_2 fillcode = 0
fixed_flux_2.asc gw_boundary_fix_q_2 fillcode = 0 readcode = 0 defaultValue = -9999
kolmation_1.asc gw_kolmation_1 fillcode = 0 readcode = 0 defaultValue = 1e-6
"""

SECTION = """[groundwater_flow]
1                   # on
60
1                   # point iteration
500                 # maxiter
1e-10               # maxerror_allowed, m
1                   # alpha
1.5                 # sor-parameter
%d                  # grid read parameter
2                   # layers
3 6                 # control cell
output/gw_cp.txt
1                   # Use-Pond-Flag
output/gw_head_1.grd
2
output/gw_flow_x_1.grd
0
output/gw_flow_y_1.grd
0
output/gw_balance_1.grd
2
output/gw_head_2.grd
2
output/gw_flow_x_2.grd
0
output/gw_flow_y_2.grd
0
output/gw_balance_2.grd
2
"""


WHOLE_RUN = "0\n21\n6\n2021\n23\n22\n6\n2021\n"


def prepare(directory, read_grids=0, heat_transfer=False, balance_outputs=False, state_outputs=False,
            period=None):
    prepare_fixture("unsat_run", directory)
    copy_fixture("groundwater_coupled", directory)
    control = os.path.join(directory, CONTROL)
    # Heads to the last bit.
    replace_once(control, "WriteAsciiGrids = 1\nWriteDoubleGrids = 0\n", "WriteAsciiGrids = 0\nWriteDoubleGrids = 1\n")
    replace_once(control, "[standard_grids]\n18\n", "[standard_grids]\n35\n" + GRIDS)
    replace_once(control, "[soil_surface_groundwater_substeps]\n2\n", "[soil_surface_groundwater_substeps]\n1\n")
    replace_once(control, "0                   # no surface water interaction",
                 "1                   # the groundwater gives to the rivers")
    if not heat_transfer:
        replace_once(control, "[heat_transfer]\n1\n", "[heat_transfer]\n0\n")
        # Without heat transfer the section must go.
        replace_once(control, "[ArcVegIntegration]\n", "[no_ArcVegIntegration]\n")
    replace_once(control, "2                   # lower the elevation by the ponding depth",
                 "1                   # the grids stay")
    if balance_outputs:
        replace_once(control, "output/prec\n0\n", "output/prec\n2\n")
        grid = " real_transpiration0 fillcode = 0 readcode = 0 defaultValue = 0.08"
        replace_once(control, "real_transpiration0.asc" + grid, "output/etr.asc" + grid + " writecode = 2")
        for name in ("qdrain.grd", "gwex.grd", "gwin.grd"):
            replace_once(control, "output/%s\n0\n" % name, "output/%s\n2\n" % name)
    if state_outputs:
        for name in ("gwtheta.grd", "gwlevel.grd"):
            replace_once(control, "output/%s\n0\n" % name, "output/%s\n2\n" % name)
    if period is not None:
        replace_once(control, "[model_time]\n" + WHOLE_RUN, "[model_time]\n" + period)
    with open(control) as f:
        text = f.read()
    start = text.index("[groundwater_flow]")
    end = text.index("\n[", start + 1)
    with open(control, "w") as f:
        f.write(text[:start] + SECTION % read_grids + text[end:])
