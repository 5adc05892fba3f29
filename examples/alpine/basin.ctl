# Kalvo alpine example: six subbasins on a grid of 60 x 60 cells of 250 m, from about 3400 m at the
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
$set $outdir = output/
$set $interval = 60

[output_interval]
24      # progress messages every 24 hours
0       # no warnings for cells without a station in the search radius
0       # routed discharge in mm per subbasin
60      # the hour stamp of the data marks the start of the time step (60 minutes before its end)
WriteAsciiGrids = 1
DefaultOutputDirectory = $outdir

[output_list]
0

[coordinates]
46.6    # geographic latitude
8.2     # geographic longitude
15      # reference meridian
0       # time shift of data time to local time

[meteo_data_count]
5

[meteo_names]
temperature
precipitation
air_humidity
wind_speed
global_radiation

[model_time]
0       # start hour
1       # start day
10      # start month
2019    # start year
23      # end hour
30      # end day
9       # end month
2020    # end year

[zone_grid]
zones.asc

[elevation_model]
dem.asc

[standard_grids]
30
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

[variable_grids]
0

[region_transition_distance]
1000

[substance_transport]
0       # no tracers

[multilayer_landuse]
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
4 silty_lake_bed_over_loam MultipleHorizons { layers = 2 8; ksat = 5e-09 2.889e-6; theta_sat = 0.45 0.43; theta_res = 0.09 0.078; alpha = 1.6 3.6; Par_n = 1.37 1.56; thickness = 0.2 0.2; GrainSizeDist = 0.1 0.6 0.3 0 0 0 0; }

[temperature]
10                  # interpolation method: elevation regression fitted every step
temperature.txt     # station data
400 1500 100 0 0    # inversions, tolerance, overlap, cluster range
temp                # result grid
56                  # write code: a grid at the end of each month, and the mean of the year
1.0                 # scaling factor
temp_zones.txt 2024    # daily means per subbasin
9000                # values beyond +-9000 are missing (the files mark gaps with -9999)
2                   # idw weight
0                   # fraction of idw: the regression alone
40000               # maximum distance in m
0                   # anisotropy: slope of the main axis in degrees
1                   # anisotropy: b/a
-60                 # lower limit
-60                 # replacement below the lower limit
60                  # upper limit
60                  # replacement above the upper limit
0                   # no scenarios

[precipitation]
1                   # interpolation method: inverse distance weighting
precipitation.txt   # station data
none                # regression file (not used by this method)
prec                # result grid
16                  # write code: a grid at the end of each month, and the sum of the year
1.0                 # scaling factor
prec_zones.txt 4024    # daily sums per subbasin
9000                # values beyond +-9000 are missing (the files mark gaps with -9999)
2                   # idw weight
0.5                 # fraction of idw (not used by this method)
40000               # maximum distance in m
0                   # anisotropy: slope of the main axis in degrees
1                   # anisotropy: b/a
0                   # lower limit
0                   # replacement below the lower limit
300                 # upper limit
300                 # replacement above the upper limit
0                   # no scenarios

[air_humidity]
1                   # interpolation method: inverse distance weighting
humidity.txt        # station data: relative humidity (0..1)
none                # regression file (not used by this method)
rh                  # result grid
0                   # not written
1.0                 # scaling factor
rh_zones.txt 2024      # daily means per subbasin
9000                # values beyond +-9000 are missing (the files mark gaps with -9999)
2                   # idw weight
0.5                 # fraction of idw (not used by this method)
40000               # maximum distance in m
0                   # anisotropy: slope of the main axis in degrees
1                   # anisotropy: b/a
0                   # lower limit
0                   # replacement below the lower limit
1                   # upper limit
1                   # replacement above the upper limit
0                   # no scenarios

[wind_speed]
1                   # interpolation method: inverse distance weighting
wind.txt            # station data (m/s)
none                # regression file (not used by this method)
wind                # result grid
0                   # not written
1.0                 # scaling factor
wind_zones.txt 2024    # daily means per subbasin
9000                # values beyond +-9000 are missing (the files mark gaps with -9999)
2                   # idw weight
0.5                 # fraction of idw (not used by this method)
40000               # maximum distance in m
0                   # anisotropy: slope of the main axis in degrees
1                   # anisotropy: b/a
0                   # lower limit
0                   # replacement below the lower limit
60                  # upper limit
60                  # replacement above the upper limit
0                   # no scenarios

[global_radiation]
1                   # interpolation method: inverse distance weighting
radiation.txt       # station data (Wh/m2 in the hour)
none                # regression file (not used by this method)
rg                  # result grid
0                   # not written
1.0                 # scaling factor
rg_zones.txt 4024      # daily sums per subbasin
9000                # values beyond +-9000 are missing (the files mark gaps with -9999)
2                   # idw weight
0.5                 # fraction of idw (not used by this method)
40000               # maximum distance in m
0                   # anisotropy: slope of the main axis in degrees
1                   # anisotropy: b/a
0                   # lower limit
0                   # replacement below the lower limit
1400                # upper limit
1400                # replacement above the upper limit
0                   # no scenarios

# The sub-models: the first value of each section switches the module on (1) or off (0), the
# second is its time step in minutes.
[RegionalSuperposition]
0
$interval

[precipitation_correction]
0       # off
0       # limit temperature between rain and snow
0       # correction of rain: constant
0       # correction of rain: slope on wind speed
0       # correction of snow: constant
0       # correction of snow: slope on wind speed

[radiation_correction]
1       # on
$interval
2       # method: terrain shadows, and the temperature corrected by the factor
corr_temperature    # corrected temperature grid
0       # not written
1.0     # scaling factor of the temperature correction (K)
radiation_correction    # correction factor grid
50      # the mean of the year
shadow  # shadow grid
0       # not written
1       # computed every step
2       # sub-intervals of a step

[evapotranspiration]
1       # on
$interval
1       # method: Penman-Monteith, per vegetation layer
0.9 1.0 1.1 1.2 1.25 1.3 1.3 1.25 1.2 1.1 1.0 0.9           # Hamon factors (not used)
0.22 0.22 0.22 0.29 0.29 0.28 0.26 0.25 0.23 0.22 0.22 0.22 # Haude factors (not used)
1.0     # Wendling coast factor (not used)
etp.asc     # potential transpiration of layer 0 (layer 1, 2: etp_Layer_1.asc, ...)
10      # the sum of the year
etp_zones.txt 4024     # daily sums per subbasin
etr.asc     # real transpiration; layer 0: the total real evapotranspiration
10      # the sum of the year
etr_zones.txt 4024
evap.asc    # potential soil evaporation
10
evap_zones.txt 4024
evar.asc    # real soil evaporation
10
evar_zones.txt 4024
evsnow.asc  # snow evaporation
10
evsnow_zones.txt 4024
eip.asc     # potential interception evaporation
10
eip_zones.txt 4024
rgex_zones.txt 4024    # corrected global radiation, daily sums per subbasin
0.23 0.52 0.25 0    # c0..c3: diffuse fraction and the relative sunshine polynomial
0.072 -0.808 1.749 -0.239    # sunshine duration from relative radiation
0.62 0.08   # tau0, tau1: transmissivity of the atmosphere
1500        # elevation scale of the temperature amplitude (daily steps only)
0 0 0 0 0 0 0 0 0 0 0 0     # temperature amplitudes (daily steps only)
0.6 0.2     # day fraction of the amplitude, annual variability
cloudiness_zones.txt 2024

[snow_model]
1       # on
$interval
1       # method: degree-day factors
1.0     # transzone: half width of the rain/snow transition (K)
0.5     # T0R: threshold temperature rain/snow (degrees C)
0.0     # T0: threshold temperature of melt (degrees C)
0.1     # CWH: liquid water holding capacity of the snow
0.05    # CRFR: refreezing coefficient
2.0 2.0 2.2 2.5 2.8 3.0 3.0 3.0 2.8 2.5 2.2 2.0    # DDF by month (mm per degree and day)
0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5 0.5    # WMFconst by month
2 2 2 2 2 2 2 2 2 2 2 2                            # WMFwind by month
0.01    # z0
0.5     # RMFMIN
2.5     # RMFMAX
0.5     # ALBsnow_min
0.9     # ALBsnow_max
rain
0       # not written
snow_rain_zones.txt 4024    # sum per subbasin and day
snowfall
0
snowfall_zones.txt 4024
snow_days
0
snow_days_zones.txt 4024
snow_age
0
snow_age_zones.txt 0
albedo_zones.txt 0
snow_outflow
10      # the sum of the year
snow_outflow_zones.txt 4024    # sum per subbasin and day
snow_melt
0
snow_melt_zones.txt 4024
snow_solid
6       # at the end of every month
snow_liquid
0
snow_storage_zones.txt 2001    # mean per subbasin, every hour
snow_total
5       # at the end of every day
0       # no snow at the start

[ice_firn]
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

[interception_model]
1       # on
$interval
22      # the snow in the forest canopy, before the snow model
throughfall.asc     # throughfall of layer 0 (below every layer)
10      # the sum of the year
throughfall_zones.txt 4024     # daily sums per subbasin
interception_evaporation.asc
10
interception_evaporation_zones.txt 4024
interception_storage.asc    # the interception storage of every cell (mm)
5       # at the end of every day
interception_storage_zones.txt 2001    # mean per subbasin, every hour
0.2     # mm per unit of leaf area index where a land use has no IntercepCap
0       # start with empty storages
sctemp.asc
0
sctemp_zones.txt 0
scrh.asc
0
scrh_zones.txt 0
scrad.asc
0
scrad_zones.txt 0
scwind.asc
0
scwind_zones.txt 0
scload.asc
0
scload_zones.txt 2001
scage.asc
0
scage_zones.txt 0
scalbedo.asc
0
scalbedo_zones.txt 0
scsublim.asc
0
scsublim_zones.txt 4024
scsnow.asc
0
scsnow_zones.txt 0
scliquid.asc
0
scliquid_zones.txt 0
3.5     # minimum leaf area index of the snow in the canopy
0.3     # minimum roughness length (m)
0.5     # scaling of the leaf area index

[SiltingUpModel]
0       # on (1) or off (0)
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

# Ten soil layers of 0.2 m (the soil table), ponding, and the runoff concentration of every subbasin.
[unsatzon_model]
1       # on
$interval
3       # method: finite differences with a dynamic time step
2       # exchange with the river cells in link order (re-infiltration)
1       # ponding with the grid max_ponding_storage
0       # no drains
0       # no clay layer
1e-8    # k_sat of the clay (not used)
1.5     # start depth of the groundwater table (m)
qdrain_zones.txt 0
gwstand_zones.txt 2001     # groundwater depth, every hour
gwn_zones.txt 4024         # groundwater recharge, daily sums
sb1_zones.txt 2001         # soil water content, every hour
sb2_zones.txt 2001
root_zones.txt 0
infex_zones.txt 4024
pond_zones.txt 2001        # ponding storage, every hour
qd_zones.txt 4024          # direct runoff, daily sums
qi_zones.txt 4024          # interflow
qb_zones.txt 4024          # baseflow
qg_zones.txt 4024          # total runoff
gwin_zones.txt 4024    # river infiltration into the soil, daily sums
gwex_zones.txt 4024    # river exfiltration out of the soil
macro_zones.txt 0
infilt_zones.txt 4024
sb05.asc
0
sb1.asc     # the soil water of every cell (mm)
5       # at the end of every day
wurz.asc
0
theta.stk
0
hh.stk
0
hgeo.stk
0
qunten.stk
0
gwstand.asc
6
gwtheta.asc
0
gwn.asc
0
gwlevel.asc
0
qdrain.asc
0
satt.asc
0
infex.asc
0
qd.asc      # direct runoff of the cells, before the runoff concentration
40      # the sum of every day
qi.asc      # interflow of the cells
40
deltagw.asc     # the groundwater's drainage of the soil (m/s)
45      # the sum of every day, its end
gwin.asc
0
gwex.asc
0
pond.asc    # the ponding water of every cell (mm)
5       # at the end of every day
uprise.asc
0
percol.asc
0
macro.asc
0
irrig.asc   # the irrigation of every cell
40      # the sum of every day
6 23    # control point row, column (an alpine meadow with permafrost)
cp_qbottom.txt
cp_theta.txt
cp_hhyd.txt
cp_other.txt
cp_etr.txt
cp_interflow.txt
1 2 3 4 5 6     # subbasin codes
4 4 3 3 2 2     # kelsqd: storage constant of the direct runoff (h)
12 12 10 10 8 8     # kelsqi: interflow (h)
1 1 1 1 1 1     # channel network density
0.6 0.6 0.6 0.6 0.6 0.6     # kelsqlat
0.2 0.2 0.2 0.2 0.2 0.2     # baseflow with the groundwater table at the surface (mm per step)
0.2 0.2 0.2 0.2 0.2 0.2     # snow runoff fraction
0       # start state computed
soil_state  # storage content file (written at the end)
30      # minimum dynamic step, seconds
substeps_zones.txt 0
substeps.asc
0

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
tsnow.stk
0
thsnow.stk
0
hhsnow.stk
0
hgsnow.stk
0
qusnow.stk
0
thick.stk
0
dens.stk
0
upper.asc
0

[LayeredSnowProperties]
1
1 snow MultipleHorizons { layers = 1 1 1; ksat = 1e-4; theta_sat = 0.9; theta_res = 0.02; alpha = 20; Par_n = 3; thickness = 0.1; DryDensity = 200; DryHeatCapacity = 2090; DryThermalConduct = 0.3; }

[SurfaceRoutingModel]
0       # on (1) or off (0)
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

[irrigation]
1       # on
$interval
irrigation_groundwater.txt 2001
irrigation_surface.txt 2001

[irrigation_table]
2
3 fields_from_groundwater 3 1 8 3
4 fields_from_the_river 3 2 8 3

[groundwater_flow]
1       # on
$interval
1       # point iteration
500     # maxiter
1e-8    # maxerror_allowed, m
1       # alpha
1.5     # sor-parameter
1       # grid read parameter: start heads read (gw_head_1.asc, gw_head_1_old.asc, ...)
2       # layers
30 38  # control cell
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

# Every subbasin through its channel to the next: 1 -> 3, 2 -> 4, 3 and 4 -> 5 (the lake of
# subbasin 5), 5 -> 6 (the abstraction out of the model, the reservoir) -> the outlet.
[routing_model]
1       # on, without observed discharge
$interval
30 3000 40 4    # specific discharges of the tables (l/s/km2) from, to, intervals; sub-intervals per step
qrouted_zones.txt 2001  # routed discharge per subbasin, every step
none        # no observed discharge
0           # no column descriptors
0           # no steps left out of the efficiency
TG 3 (area = 47.3, factor = 1.0)
OL 1 (kh = 1.0, kv = 3.0, bh = 3.0, bv = 18.0, th = 2.0, mh = 25.0, mv = 12.0, i = 0.06, l = 4500, a = 22.8)
TG 4 (area = 47.3, factor = 1.0)
OL 2 (kh = 1.0, kv = 3.0, bh = 3.0, bv = 18.0, th = 2.0, mh = 25.0, mv = 12.0, i = 0.06, l = 4500, a = 22.8)
TG 5 (area = 128.8, factor = 1.0)
OL 3 (kh = 1.5, kv = 4.5, bh = 5.0, bv = 30.0, th = 2.0, mh = 25.0, mv = 12.0, i = 0.03, l = 4500, a = 47.3)
OL 4 (kh = 1.5, kv = 4.5, bh = 5.0, bv = 30.0, th = 2.0, mh = 25.0, mv = 12.0, i = 0.03, l = 4500, a = 47.3)
SP 1 (file = lake_1.txt V0 = 642604, C0 = 0, dTmin = 600)
TG 6 (area = 145.4, factor = 1.0)
OL 5 (kh = 2.0, kv = 6.0, bh = 8.0, bv = 48.0, th = 2.0, mh = 25.0, mv = 12.0, i = 0.01, l = 4500, a = 128.8)
AL 1 = extern abstraction_1.txt 6.879 0.01 0.007429 mm
SP 2 (file = reservoir_2.txt V0 = 829556, C0 = 0, dTmin = 600, UseRunningAvg = 3)

[special_output]
1       # on
$interval
numfiles = 1;
{ header = alpine_points; filename = points.txt;
  entity { ID = snow_storage_total; Symbol = SWE; Xcoords = 2603875.0, 2607125.0, 2609375.0; Ycoords = 1163125.0 1163625.0 1157625.0; }
  entity { ID = temperature; Symbol = T; Xcoords = 2603875.0, 2607125.0, 2609375.0; Ycoords = 1163125.0 1163625.0 1157625.0; }
  entity { ID = gw_head_2; Symbol = H2; Xcoords = 2603875.0, 2607125.0, 2609375.0; Ycoords = 1163125.0 1163625.0 1157625.0; }
}

[data_assimilation]
1       # on
$interval
1       # one rule: the observed snow water equivalent
grid { grid-ID = snow_storage_total; listfilename = observed_snow.list;
options { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false; default-liquid-percentage = 0; }
}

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
