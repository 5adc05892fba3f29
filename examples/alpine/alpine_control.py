"""The control file of the alpine example (make_basin.py calls write()): the control file of
examples/basic with the alpine basin's grids, its six subbasins and every sub-model switched on."""

import os
import re

HERE = os.path.dirname(os.path.abspath(__file__))
BASIC = os.path.join(HERE, "..", "basic", "basin.ctl")

# The conservative tracer in the precipitation (1) or none (0): the soil refuses tracers while it
# exchanges water with the river cells in link order, as this example does.
TRACER = 0
# The sealing of the fields' soil (silting-up) and the overland flow of the surface routing, which
# refuse a run with the dynamic glaciers' grids: 1 on, 0 off (their sections stay in the file).
SILTING_UP_ON = 0
OVERLAND_ON = 0

HEADER = """# Kalvo alpine example: six subbasins on a grid of %(n)d x %(n)d cells of %(cell).0f m, from about 3400 m at the
# glaciers in the west down to 500 m at the outlet in the east, stepped hourly through the hydrological
# year from 1 October 2019 to 30 September 2020 with seven weather stations (make_basin.py writes every
# input file). Every sub-model runs:
# - dynamic glaciers at the top of subbasins 1 and 2 (degree-day melt of snow, firn and ice, firn in
#   three layers, the annual mass balance and the change of the glacier area by elevation bands on
#   1 September);
# - layered snow on the soil columns and heat transfer in the soils (frozen soil, permafrost on the
#   alpine meadows above the tree line at 2000 m);
# - forest with snow in the canopy on the middle slopes;
# - fields in the valley whose soil surface is sealed by rain (silting-up) and which are irrigated from
#   the river (subbasin 5) and from groundwater (subbasin 6) when their soil dries out;
# - two groundwater layers, thick under the valley floor, with the river cells exchanging water with
#   the soil and the groundwater (river links);
# - overland flow of the surface routing;
# - a lake on the valley floor of subbasin 5 and a reservoir above the outlet with its operating
#   rules, and one abstraction out of the model below the lake;
# - the assimilation of an observed snow grid on 1 March 2020 (no snow below 1200 m);
# - the snow storage, the air temperature and the head of the lower groundwater layer at three points (a
#   glacier cell, a forest cell, a valley cell) in "output/points.txt".
# Lines after "#" are comments; "$set $name = value" defines a symbol used below.
"""

STANDARD_GRIDS = """[standard_grids]
%d
landuse.asc landuse fillcode = 0; readcode = 1; writecode = 0;   # codes of the multilayer land-use table
soils.asc soil_types fillcode = 0; readcode = 1; writecode = 0;
albedo albedo fillcode = 0; readcode = 0; defaultValue = 0.2; writecode = 0;   # made, not read
zones.asc zonegrid_soilmodel fillcode = 0; readcode = 1; writecode = 0;   # the subbasins of the snow and soil models
flow_times.asc flow_times fillcode = 0; readcode = 1; writecode = 0;   # seconds to the subbasin's outlet
max_pond.asc max_ponding_storage fillcode = 0; readcode = 1; writecode = 0;   # m; the lakes up to their full level
drainage_depth drainage_depth fillcode = 0; readcode = 0; defaultValue = 0.8; writecode = 0;   # not used: no drains
drainage_distance drainage_distance fillcode = 0; readcode = 0; defaultValue = 10; writecode = 0;
lake_codes.asc lake_codes fillcode = 0; readcode = 1; writecode = 0;   # 1: the lake, 2: the reservoir
glacierized.asc GlacierizedCells fillcode = 0; readcode = 1; writecode = 5;   # 1: glacier, written every day
glacier_codes.asc GlacierCodes fillcode = 0; readcode = 1; writecode = 0;
irrigation_codes.asc irrigation_codes fillcode = 0; readcode = 1; writecode = 0;   # codes of [irrigation_table]
SurfStorSiltingUp SurfStorSiltingUp fillcode = 0; readcode = 0; defaultValue = 0; writecode = 0;
river_depth.asc river_depth fillcode = 0; readcode = 1; writecode = 0;   # m
river_width.asc river_width fillcode = 0; readcode = 1; writecode = 0;   # m
river_links.asc river_links fillcode = 0; readcode = 1; writecode = 0;   # the subbasin of every river cell
kolmation kolmation fillcode = 0; readcode = 0; defaultValue = 1e-6; writecode = 0;   # 1/s, the river bed
aquifer_1.asc aquifer_thickness_1 fillcode = 0; readcode = 1; writecode = 0;   # m
aquifer_2.asc aquifer_thickness_2 fillcode = 0; readcode = 1; writecode = 0;
gw_kx_1.asc gw_k_x_1 fillcode = 0; readcode = 1; writecode = 0;   # m/s
gw_kx_1.asc gw_k_y_1 fillcode = 0; readcode = 1; writecode = 0;
gw_kx_2.asc gw_k_x_2 fillcode = 0; readcode = 1; writecode = 0;
gw_kx_2.asc gw_k_y_2 fillcode = 0; readcode = 1; writecode = 0;
storage_1 gw_storage_coeff_1 fillcode = 0; readcode = 0; defaultValue = 0.15; writecode = 0;
storage_2 gw_storage_coeff_2 fillcode = 0; readcode = 0; defaultValue = 1e-3; writecode = 0;
fixed_heads_1 gw_boundary_fix_h_1 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;   # none (the soil profile)
fixed_flux_1 gw_boundary_fix_q_1 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;
fixed_heads_2.asc gw_boundary_fix_h_2 fillcode = 0; readcode = 1; writecode = 0;   # m a.s.l. at the outlet
fixed_flux_2 gw_boundary_fix_q_2 fillcode = 0; readcode = 0; defaultValue = -9999; writecode = 0;
gw_kolmation_1 gw_kolmation_1 fillcode = 0; readcode = 0; defaultValue = 1e-6; writecode = 0;   # 1/s, leakage
"""
TRACER_GRID = ("tracer_in_1 concflux_tracer_1_input fillcode = 0; readcode = 0; defaultValue = 1; writecode = 0;"
               "   # mg/l in the precipitation\n")

SUBSTANCES = """[substance_transport]
1       # one tracer
tracer non_radioactive non_evaporating min_conc = 0 max_conc = 0 mg/l soilini = 0 gwini = 0 statcode = 4024 gridcode = 0 path = ./ statext = txt gridext = asc
"""

# The silt on the beds of the lake and the reservoir (soil 4, m/s): it holds their water back from the
# ground below (about 0.2 m a year with the table below the bed).
LAKE_BED_KSAT = 5e-9

LANDUSE = """[multilayer_landuse]
4 combinations of vegetation layers (upper layer first)
5 forest_over_meadow { Landuse_Layers = 5, 3; k_extinct = 0.4; LAI_scale = 8; }
3 meadow { Landuse_Layers = 3, -9999; }
20 field { Landuse_Layers = 20, -9999; }
30 glacier_and_rock { Landuse_Layers = 30, -9999; }

[landuse_table]
4 land uses
3 meadow { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
    JulDays = 100 250; Albedo = 0.2 0.25; rsc = 80 60; LAI = 1 4; Z0 = 0.02 0.1; VCF = 0.6 0.9;
    RootDepth = 0.3 0.6; AltDep = 0.025 -0.025; rs_interception = 15 15; rs_evaporation = 150 150;
    IntercepCap = 0.3; }
5 forest { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
    JulDays = 105 166 258 350; Albedo = 0.15 0.15 0.15 0.15; rsc = 90 85 85 95; LAI = 3 5 5 3;
    Z0 = 1.5 1.5 1.5 1.5; VCF = 0.8 0.9 0.9 0.8; RootDepth = 1.0 1.2 1.2 1.0; AltDep = 0 0 0 0;
    rs_interception = 30 30 30 30; rs_evaporation = 200 200 200 200; IntercepCap = 0.4; }
20 field { SoilTillage = 100 280; method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
    JulDays = 90 150 220 280; Albedo = 0.2 0.2 0.2 0.2; rsc = 150 90 70 150; LAI = 0.5 3 4 0.5;
    Z0 = 0.01 0.05 0.1 0.01; VCF = 0.2 0.8 0.9 0.2; RootDepth = 0.1 0.4 0.6 0.1; AltDep = 0 0 0 0;
    rs_interception = 20 20 20 20; rs_evaporation = 150 150 150 150; IntercepCap = 0.25; }
30 glacier_and_rock { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
    JulDays = 100 250; Albedo = 0.3 0.3; rsc = 200 200; LAI = 0.1 0.1; Z0 = 0.01 0.01; VCF = 0.05 0.05;
    RootDepth = 0.1 0.1; AltDep = 0 0; rs_interception = 15 15; rs_evaporation = 250 250; IntercepCap = 0.05; }

[soil_table]
4 soil types of ten layers (2 m)
1 loam_with_dense_topsoil MultipleHorizons { layers = 2 8; ksat = 6e-7 2.889e-6; theta_sat = 0.43 0.43; theta_res = 0.078 0.078; alpha = 3.6 3.6; Par_n = 1.56 1.56; thickness = 0.2 0.2; GrainSizeDist = 0.4 0.4 0.2 0 0 0 0; }
2 sandy_loam_over_loam MultipleHorizons { layers = 2 2 6; ksat = 6e-7 5e-6 2.889e-6; theta_sat = 0.41 0.41 0.43; theta_res = 0.065 0.065 0.078; alpha = 7.5 7.5 3.6; Par_n = 1.89 1.89 1.56; thickness = 0.2 0.2 0.2; GrainSizeDist = 0.4 0.4 0.2 0 0 0 0; }
3 stony_loamy_sand MultipleHorizons { layers = 4 6; ksat = 2e-5 5e-6; theta_sat = 0.38 0.36; theta_res = 0.05 0.05; alpha = 12 7.5; Par_n = 2.2 1.9; thickness = 0.2 0.2; GrainSizeDist = 0.2 0.3 0.5 0 0 0 0; }
4 silty_lake_bed_over_loam MultipleHorizons { layers = 2 8; ksat = %(lake_bed_ksat)g 2.889e-6; theta_sat = 0.45 0.43; theta_res = 0.09 0.078; alpha = 1.6 3.6; Par_n = 1.37 1.56; thickness = 0.2 0.2; GrainSizeDist = 0.1 0.6 0.3 0 0 0 0; }
"""

LAYERED_SNOW = """
# Snow in up to three layers of at most 0.1 m on the soil columns, in the heat transfer of the soil.
[LayeredSnowModel]
1       # on
1       # method
0.5
0.5
-1.0    # offset of the fresh snow's temperature (K)
0.5     # drainage density
0.08    # holding capacity
1.0     # share of the ice in the snow
1.0     # share of the ice in the soil
swes.stk
0
swel.stk    # the liquid water of the snow layers; level 0: what they released for the soil's next step
5           # at the end of every day
""" + "".join("%s\n0\n" % name for name in ("tsnow.stk", "thsnow.stk", "hhsnow.stk", "hgsnow.stk", "qusnow.stk",
                                             "thick.stk", "dens.stk", "upper.asc")) + """
[LayeredSnowProperties]
1
1 snow MultipleHorizons { layers = 1 1 1; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 20; Par_n = 3; thickness = 0.1; DryDensity = 200; DryHeatCapacity = 2090; DryThermalConduct = 0.3; }
"""

HEAT_TRANSFER = """
# Heat transfer in the soil columns (implicit scheme): frozen soil in winter, permafrost where the
# mean temperature stays below 0.
[heat_transfer]
1       # on
11      # method: implicit scheme
0
0
9.0     # dTModLowBoundBase: temperature at the lower boundary at 0 m (degrees C)
-0.0055 # dTModLapseRate (K/m): below 0 above about 1650 m
800.0   # dTModCDrySoil
1500.0  # dTModRhoDrySoil
0.58    # dTModLamDrySoil
1e-10   # dTModKmin
0.5562  # dTModLamWat
2.33    # dTModLamIce
4187.0  # dTModCWater
1940.0  # dTModCIce20
2090.0  # dTModCIce0
334000.0    # dTModLatHeat
1000.0  # dTModRhoWater
1.22    # dTModFactor
0.5     # dTModSEForStat
60.0    # dTModShortestStep (s)
1800.0  # dTModLongestStep (s)
1.0     # dTModNFactorFreezing
1.0     # dTModNFactorThawing
cp_temper.txt
temper_zones.txt 2001   # soil temperature, every hour
temper.stk
0
thaw.asc
0
se.stk
0
"""

ICE_FIRN = """[ice_firn]
11      # method: dynamic glaciers with degree-day factors
7.5     # DDFice
5.5     # DDFfirn
4.5     # DDFsnow
2.0     # MF (not used by this method)
0.0008  # Aice_min
0.0008  # Aice_max
0.0005  # Asnow_min
0.0005  # Asnow_max
24      # storage constant of the ice melt (h)
48      # firn melt
12      # snow melt on glaciers
0.1     # start outflows of the three storages
0.2
0.0
firnmelt.asc
0
qfirn_zones.txt 4024
icemelt.asc
0
qice_zones.txt 4024
qglac_zones.txt 4024
qsnowglac_zones.txt 4024
0       # glacier grids made
3 2700 0.2   # firn_levels firn_base deltafirnper100m
1 9     # GMBEvalDay GMBEvalMonth: the annual update on 1 September
30 1.36 10 2   # VAscaling (1e6 m3 per km2^VAexponent) VAexponent numElevBands extraWeightFactorBand0
firnstack
0
firn_zones.txt 2001
gmb.asc     # the glacier mass balance of every cell since the last update (mm)
6       # at the end of every month
oldgmb.asc
0
gmb1_zones.txt 2001    # the mass balance of the glaciers' parts of the cells, every hour
gmb2_zones.txt 0
1.0     # debris scaling
nonglac_zones.txt 2001    # the snow outside the glaciers by its share of the cells, every hour
solidglac.asc
0
liquidglac.asc
0
totalglac.asc
0
meltglac.asc
0
surftempglac.asc
0
snowtempglac.asc
0
evapglac.asc
0
1000 0.25

"""

# The snow load of the canopy every hour and what sublimates from it every day (water that leaves the
# basin without entering the evapotranspiration's totals).
CANOPY = "".join("%s.asc\n0\n%s_zones.txt %s\n" % (stem, stem, {"scload": "2001", "scsublim": "4024"}.get(stem, "0"))
                 for stem in ("sctemp", "scrh", "scrad", "scwind", "scload", "scage", "scalbedo", "scsublim",
                              "scsnow", "scliquid")) + """3.5     # minimum leaf area index of the snow in the canopy
0.3     # minimum roughness length (m)
0.5     # scaling of the leaf area index
"""

SILTING_UP = """[SiltingUpModel]
%d       # on (1) or off (0)
$interval
2       # method: the built-in formulas with the parameters below
sdisp_zones.txt 0
qdsu_zones.txt 4024
sdisp
0
rainpause
0
ekin
0
tsbb
0
qdsu
0
1 2 3 4 5 6     # subbasin codes
2 2 2 2 2 2     # minimum rain pause, days
0           # start with empty storage grids
65
12.2
0.52
-0.64
0.013
-1.03
0.7
-0.19
"""

SURFACE_ROUTING = """[SurfaceRoutingModel]
%d       # on (1) or off (0)
$interval
2       # method for flowpath-calculation
qdsr_zones.txt 4024
qisr_zones.txt 4024
qbsr_zones.txt 4024
qgsr_zones.txt 4024
srvelocity.stack
0
srfluxes.stack
0
1e-6    # maximum iteration error for A_NL
50
1e-8    # maximum iteration error for velocity
100
60      # minimum sub time step
300     # maximum sub time step
0.001   # minimum crop depth
1.0     # concentration factor
0       # read storage grids
storsr_zones.txt 2001
"""

IRRIGATION = """[irrigation]
1       # on
$interval
irrigation_groundwater.txt 2001
irrigation_surface.txt 2001

[irrigation_table]
2
3 fields_from_groundwater 3 1 8 3
4 fields_from_the_river 3 2 8 3
"""

GROUNDWATER = """[groundwater_flow]
1       # on
$interval
1       # point iteration
500     # maxiter
1e-8    # maxerror_allowed, m
1       # alpha
1.5     # sor-parameter
1       # grid read parameter: start heads read (gw_head_1.asc, gw_head_1_old.asc, ...)
2       # layers
%(cp)s  # control cell
gw_cp.txt
1       # Use-Pond-Flag
gw_head_1.asc
0
gw_flow_x_1.asc
0
gw_flow_y_1.asc
0
gw_balance_1.asc    # the change of storage its flows do not explain (what leaves at fixed heads), mm
40      # the sum of every day
gw_head_2.asc
5       # at the end of every day
gw_flow_x_2.asc
0
gw_flow_y_2.asc
0
gw_balance_2.asc
40
"""

LAKE = """
# The lake of subbasin 5 and the reservoir of subbasin 6 are lakes on the grid: their cells hold the
# water up to the full level (DEM + max_ponding_storage).
[lake_model]
1       # on
1       # the grids stay as read
0.08    # Albedo_OpenWater
0.001   # z0_OpenWater
0       # readgrids

# The lake's outflow by its volume (m3 -> m3/s), the same all year.
[abstraction_rule_reservoir_1]
4 1
0 0
1e6 4
6e6 40
1e8 2000
TargetCap = 60

# The reservoir's release by its volume: from 1 January (day 1) it keeps water back for the summer,
# from 1 July (day 182) it releases more.
[abstraction_rule_reservoir_2]
4 1 182
0 0 0
1e6 1 3
6e6 10 20
1e8 2000 2000
TargetCap = 60 60
"""

SPECIAL_OUTPUT = """[special_output]
1       # on
$interval
numfiles = 1;
{ header = alpine_points; filename = points.txt;
  entity { ID = snow_storage_total; Symbol = SWE; Xcoords = %(xs)s; Ycoords = %(ys)s; }
  entity { ID = temperature; Symbol = T; Xcoords = %(xs)s; Ycoords = %(ys)s; }
  entity { ID = gw_head_2; Symbol = H2; Xcoords = %(xs)s; Ycoords = %(ys)s; }
}
"""

ASSIMILATION = """[data_assimilation]
1       # on
$interval
1       # one rule: the observed snow water equivalent
grid { grid-ID = snow_storage_total; listfilename = observed_snow.list;
options { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; default-liquid-percentage = 0; }
}
"""


# The water supply drawn from the reservoir out of the model: a hundredth of its water above
# 1 million m3 every hour, at most 0.3 m3/s (about 5 % of the outlet's mean discharge).
SUPPLY_RESERVE = 1e6    # m3
SUPPLY_FRACTION = 0.01  # of the water above the reserve, per step
SUPPLY_MAXIMUM = 0.3    # m3/s


def abstraction(area):
    """threshold, fraction and maximum of the abstraction (mm of the area upstream, km2, per hourly step):
    the element takes them in mm of its subbasin's area and the reservoir's volume in the same unit."""
    return SUPPLY_RESERVE / (area * 1e3), SUPPLY_FRACTION, SUPPLY_MAXIMUM * 3.6 / area


def routing(areas, lengths, volumes):
    """The routing network: 1 -> 3, 2 -> 4, 3 and 4 -> 5 (the lake), 5 -> 6 (the reservoir) -> outlet.
    areas: the area upstream of every subbasin's outlet (km2); lengths: the channel length of each (m);
    volumes: the start volumes of the lake and the reservoir (m3)."""
    def channel(k, kh, bh, i):
        return ("OL %d (kh = %.1f, kv = %.1f, bh = %.1f, bv = %.1f, th = 2.0, mh = 25.0, mv = 12.0, i = %g, "
                "l = %.0f, a = %.1f)\n" % (k, kh, 3 * kh, bh, 6 * bh, i, lengths[k], areas[k]))
    return ("TG 3 (area = %.1f, factor = 1.0)\n" % areas[3] + channel(1, 1.0, 3.0, 0.06) +
            "TG 4 (area = %.1f, factor = 1.0)\n" % areas[4] + channel(2, 1.0, 3.0, 0.06) +
            "TG 5 (area = %.1f, factor = 1.0)\n" % areas[5] + channel(3, 1.5, 5.0, 0.03) +
            channel(4, 1.5, 5.0, 0.03) +
            "SP 1 (file = lake_1.txt V0 = %.0f, C0 = 0, dTmin = 600)\n" % volumes[1] +
            "TG 6 (area = %.1f, factor = 1.0)\n" % areas[6] + channel(5, 2.0, 8.0, 0.01) +
            "AL 1 = extern abstraction_1.txt %.4g %g %.4g mm\n" % abstraction(areas[6]) +
            "SP 2 (file = reservoir_2.txt V0 = %.0f, C0 = 0, dTmin = 600, UseRunningAvg = 3)\n" % volumes[2])


# The start volumes of the lake (1) and the reservoir (2) without a spin-up (m3).
START_VOLUMES = {1: 1e6, 2: 3e6}


def write(basin, folder, volumes=None):
    """Writes basin.ctl into folder; volumes: the start volumes of the lake and the reservoir (m3),
    START_VOLUMES by default."""
    volumes = volumes or START_VOLUMES
    with open(BASIC) as f:
        text = f.read()

    def once(pattern, new, regex=False):
        nonlocal text
        if regex:
            text, count = re.subn(pattern, lambda m: new, text, count=1)
        else:
            count = text.count(pattern)
            text = text.replace(pattern, new)
        if count != 1:
            raise SystemExit("examples/basic/basin.ctl: %r not found once" % pattern)

    n = basin.n
    cells = basin.cells()
    counts = {}
    for r, c in cells:
        counts[basin.zone(r, c)] = counts.get(basin.zone(r, c), 0) + 1
    km2 = basin.cell * basin.cell / 1e6
    upstream = {1: [1], 2: [2], 3: [1, 3], 4: [2, 4], 5: [1, 2, 3, 4, 5], 6: [1, 2, 3, 4, 5, 6]}
    areas = {k: sum(counts[z] for z in zones) * km2 for k, zones in upstream.items()}
    lengths = {k: 0.3 * 15000.0 for k in range(1, 6)}

    once(text[:text.index("$set $outdir")], HEADER % {"n": n, "cell": basin.cell})
    once("47.4    # geographic latitude\n8.6     # geographic longitude\n",
         "46.6    # geographic latitude\n8.2     # geographic longitude\n")
    grids = STANDARD_GRIDS % (STANDARD_GRIDS.count("\n") - 2 + TRACER)
    once(r"\[standard_grids\]\n(?:.*\n)*?\n", grids + (TRACER_GRID if TRACER else "") + "\n", regex=True)
    if TRACER:
        once("[substance_transport]\n0       # no tracers\n", SUBSTANCES)
    once(r"\[multilayer_landuse\]\n(?:.*\n)*?\n\[temperature\]", LANDUSE.replace("%(lake_bed_ksat)g", "%g" % LAKE_BED_KSAT) + "\n[temperature]",
         regex=True)
    # The air temperature by its regression on the elevation, fitted to the stations every step: the
    # distance weighting of examples/basic would carry a valley station's warmth up to the ridges.
    once("[temperature]\n1                   # interpolation method: inverse distance weighting\n"
         "temperature.txt     # station data\nnone                # regression file (not used by this method)\n",
         "[temperature]\n10                  # interpolation method: elevation regression fitted every step\n"
         "temperature.txt     # station data\n400 1500 100 0 0    # inversions, tolerance, overlap, cluster range\n")
    once("2                   # idw weight\n0.5                 # fraction of idw (not used by this method)\n"
         "20000               # maximum distance in m\n0                   # anisotropy: slope of the main axis in degrees\n"
         "1                   # anisotropy: b/a\n-60 ",
         "2                   # idw weight\n0                   # fraction of idw: the regression alone\n"
         "20000               # maximum distance in m\n0                   # anisotropy: slope of the main axis in degrees\n"
         "1                   # anisotropy: b/a\n-60 ")
    # The stations lie farther apart than in examples/basic.
    text = text.replace("20000               # maximum distance in m", "40000               # maximum distance in m")
    once("0       # no snow at the start\n", "0       # no snow at the start\n\n" + ICE_FIRN.rstrip("\n") + "\n")
    # The snow of every cell at the end of every day (the irrigated fields stay dry under snow).
    once("snow_total\n6\n0       # no snow at the start\n", "snow_total\n5       # at the end of every day\n0       # no snow at the start\n")
    once("12      # before the snow model, evaporation limited by the interception potential\n",
         "22      # the snow in the forest canopy, before the snow model\n")
    once("0       # start with empty storages\n", "0       # start with empty storages\n" + CANOPY)
    once("[SiltingUpModel]\n0\n$interval\n", SILTING_UP.replace("%d", str(SILTING_UP_ON), 1))
    # The soil: river links, the control point on a valley cell, six subbasins.
    once("0       # no exchange with surface water (no re-infiltration across processes)\n",
         "2       # exchange with the river cells in link order (re-infiltration)\n")
    valley = basin.valley_cell()
    # The soil's control point on an alpine meadow between 2200 and 2450 m (permafrost with an active
    # layer), the groundwater's on the valley floor of subbasin 5.
    alpine = [(r, c) for r, c in cells if basin.landuse(r, c) == 3 and 2200 <= basin.elevation(r, c) < 2450][0]
    once(r"\n11 6    # control point row, column.*\n",
         "\n%d %d    # control point row, column (an alpine meadow with permafrost)\n" % (alpine[0] + 1, alpine[1] + 1),
         regex=True)
    once("irrig.asc\n0\n", "irrig.asc   # the irrigation of every cell\n40      # the sum of every day\n")
    once("sb1.asc\n6       # at the end of every month\n",
         "sb1.asc     # the soil water of every cell (mm)\n5       # at the end of every day\n")
    # The ponding water and the interception storage of every cell, which a cell's part that becomes glacier
    # keeps as it keeps its soil water.
    once("pond.asc\n0\n", "pond.asc    # the ponding water of every cell (mm)\n5       # at the end of every day\n")
    once("interception_storage.asc\n0\n",
         "interception_storage.asc    # the interception storage of every cell (mm)\n5       # at the end of every day\n")
    # The drainage of the upper groundwater layer in a step (m/s), which the soil columns give in the next
    # step: its sum of every day and its value at the end of every day.
    once("deltagw.asc\n0\n",
         "deltagw.asc     # the groundwater's drainage of the soil (m/s)\n45      # the sum of every day, its end\n")
    block = ("1 2 3 4 5 6     # subbasin codes\n"
             "4 4 3 3 2 2     # kelsqd: storage constant of the direct runoff (h)\n"
             "12 12 10 10 8 8     # kelsqi: interflow (h)\n"
             "1 1 1 1 1 1     # channel network density\n"
             "0.6 0.6 0.6 0.6 0.6 0.6     # kelsqlat\n"
             "0.2 0.2 0.2 0.2 0.2 0.2     # baseflow with the groundwater table at the surface (mm per step)\n"
             "0.2 0.2 0.2 0.2 0.2 0.2     # snow runoff fraction\n")
    once(r"1 2 3 4     # subbasin codes\n(?:.*\n){6}", block, regex=True)
    once("gwin_zones.txt 0\ngwex_zones.txt 0\n",
         "gwin_zones.txt 4024    # river infiltration into the soil, daily sums\n"
         "gwex_zones.txt 4024    # river exfiltration out of the soil\n")
    once("substeps.asc\n0\n", "substeps.asc\n0\n" + HEAT_TRANSFER + LAYERED_SNOW)
    once("[SurfaceRoutingModel]\n0\n$interval\n", SURFACE_ROUTING.replace("%d", str(OVERLAND_ON), 1))
    once("[irrigation]\n0       # also the irrigation switch of the land-use tables: no irrigation\n$interval\n",
         IRRIGATION)
    once("[groundwater_flow]\n0\n$interval\n", GROUNDWATER % {"cp": "%d %d" % (valley[0] + 1, valley[1] + 1)})
    once(r"# Every subbasin through its channel(?:.*\n)*?(TG 3 .*\n(?:.*\n)*?)\n",
         "# Every subbasin through its channel to the next: 1 -> 3, 2 -> 4, 3 and 4 -> 5 (the lake of\n"
         "# subbasin 5), 5 -> 6 (the abstraction out of the model, the reservoir) -> the outlet.\n"
         "[routing_model]\n1       # on, without observed discharge\n$interval\n"
         "30 3000 40 4    # specific discharges of the tables (l/s/km2) from, to, intervals; sub-intervals per step\n"
         "qrouted_zones.txt 2001  # routed discharge per subbasin, every step\n"
         "none        # no observed discharge\n0           # no column descriptors\n"
         "0           # no steps left out of the efficiency\n" + routing(areas, lengths, volumes) + "\n", regex=True)
    points = [basin.point(lambda r, c: basin.glacier(r, c)),
              basin.point(lambda r, c: basin.landuse(r, c) == 5),
              basin.point(lambda r, c: (r, c) == valley)]
    once("[special_output]\n0\n$interval\n", SPECIAL_OUTPUT % {
        "xs": ", ".join("%.1f" % x for x, _ in points), "ys": " ".join("%.1f" % y for _, y in points)})
    once("[data_assimilation]\n0\n$interval\n", ASSIMILATION)
    text = text.rstrip("\n") + "\n" + LAKE
    with open(os.path.join(folder, "basin.ctl"), "w") as f:
        f.write(text)
