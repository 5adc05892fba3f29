# Kalvo example basin: four subbasins on a grid of 15 x 12 cells of 1000 m, stepped hourly through the
# hydrological year from 1 October 2019 to 30 September 2020 with station temperature, precipitation,
# air humidity, wind speed and global radiation (make_basin.py writes them). The run interpolates the
# station data, corrects the radiation and the temperature by slope, aspect and terrain shadows,
# computes the potential evapotranspiration after Penman-Monteith on two vegetation layers (forest over
# meadow in the higher west, meadow and fields below), the interception of rain by the vegetation
# layers, the snow cover of every cell (degree-day method), the soil water and the discharge, and writes
# their grids and zone tables.
# The unsaturated zone solves the Richards equation in ten soil layers of every cell and concentrates
# the runoff of every subbasin by flow times and linear storages; the routing takes it through the
# channels of the subbasins to the outlet at the east end of subbasin 4.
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
47.4    # geographic latitude
8.6     # geographic longitude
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
8
landuse.asc landuse fillcode = 0; readcode = 1; writecode = 0;   # codes of the multilayer land-use table
soils.asc soil_types fillcode = 0; readcode = 1; writecode = 0;
albedo albedo fillcode = 0; readcode = 0; defaultValue = 0.2; writecode = 0;   # made, not read
zones.asc zonegrid_soilmodel fillcode = 0; readcode = 1; writecode = 0;   # the subbasins of the snow and soil models
flow_times.asc flow_times fillcode = 0; readcode = 1; writecode = 0;   # seconds to the subbasin's outlet
max_ponding_storage max_ponding_storage fillcode = 0; readcode = 0; defaultValue = 0.002; writecode = 0;   # m
drainage_depth drainage_depth fillcode = 0; readcode = 0; defaultValue = 0.8; writecode = 0;   # not used: no drains
drainage_distance drainage_distance fillcode = 0; readcode = 0; defaultValue = 10; writecode = 0;

[variable_grids]
0

[region_transition_distance]
1000

[substance_transport]
0       # no tracers

[multilayer_landuse]
3 combinations of vegetation layers (upper layer first)
5 forest_over_meadow { Landuse_Layers = 5, 3; k_extinct = 0.4; LAI_scale = 8; }
3 meadow { Landuse_Layers = 3, -9999; }
20 field { Landuse_Layers = 20, -9999; }

[landuse_table]
3 land uses
3 meadow { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
    JulDays = 100 250; Albedo = 0.2 0.25; rsc = 80 60; LAI = 1 4; Z0 = 0.02 0.1; VCF = 0.6 0.9;
    RootDepth = 0.3 0.6; AltDep = 0.025 -0.025; rs_interception = 15 15; rs_evaporation = 150 150;
    IntercepCap = 0.3; }
5 forest { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
    JulDays = 105 166 258 350; Albedo = 0.15 0.15 0.15 0.15; rsc = 90 85 85 95; LAI = 3 5 5 3;
    Z0 = 1.5 1.5 1.5 1.5; VCF = 0.8 0.9 0.9 0.8; RootDepth = 1.0 1.2 1.2 1.0; AltDep = 0 0 0 0;
    rs_interception = 30 30 30 30; rs_evaporation = 200 200 200 200; IntercepCap = 0.4; }
20 field { method = VariableDayCount; RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
    JulDays = 90 150 220 280; Albedo = 0.2 0.2 0.2 0.2; rsc = 150 90 70 150; LAI = 0.5 3 4 0.5;
    Z0 = 0.01 0.05 0.1 0.01; VCF = 0.2 0.8 0.9 0.2; RootDepth = 0.1 0.4 0.6 0.1; AltDep = 0 0 0 0;
    rs_interception = 20 20 20 20; rs_evaporation = 150 150 150 150; IntercepCap = 0.25; }

[soil_table]
2 soil types of ten layers (2 m)
1 loam_with_dense_topsoil MultipleHorizons { layers = 2 8; ksat = 6e-7 2.889e-6; theta_sat = 0.43 0.43; theta_res = 0.078 0.078; alpha = 3.6 3.6; Par_n = 1.56 1.56; thickness = 0.2 0.2; }
2 sandy_loam_over_loam MultipleHorizons { layers = 2 2 6; ksat = 6e-7 5e-6 2.889e-6; theta_sat = 0.41 0.41 0.43; theta_res = 0.065 0.065 0.078; alpha = 7.5 7.5 3.6; Par_n = 1.89 1.89 1.56; thickness = 0.2 0.2 0.2; }

[temperature]
1                   # interpolation method: inverse distance weighting
temperature.txt     # station data
none                # regression file (not used by this method)
temp                # result grid
56                  # write code: a grid at the end of each month, and the mean of the year
1.0                 # scaling factor
temp_zones.txt 2024    # daily means per subbasin
9000                # values beyond +-9000 are missing (the files mark gaps with -9999)
2                   # idw weight
0.5                 # fraction of idw (not used by this method)
20000               # maximum distance in m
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
20000               # maximum distance in m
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
20000               # maximum distance in m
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
20000               # maximum distance in m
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
20000               # maximum distance in m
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
6
0       # no snow at the start

[interception_model]
1       # on
$interval
12      # before the snow model, evaporation limited by the interception potential
throughfall.asc     # throughfall of layer 0 (below every layer)
10      # the sum of the year
throughfall_zones.txt 4024     # daily sums per subbasin
interception_evaporation.asc
10
interception_evaporation_zones.txt 4024
interception_storage.asc
0
interception_storage_zones.txt 2001    # mean per subbasin, every hour
0.2     # mm per unit of leaf area index where a land use has no IntercepCap
0       # start with empty storages

[SiltingUpModel]
0
$interval

# Ten soil layers of 0.2 m (the soil table), ponding, and the runoff concentration of every subbasin.
[unsatzon_model]
1       # on
$interval
3       # method: finite differences with a dynamic time step
0       # no exchange with surface water (no re-infiltration across processes)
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
gwin_zones.txt 0
gwex_zones.txt 0
macro_zones.txt 0
infilt_zones.txt 4024
sb05.asc
0
sb1.asc
6       # at the end of every month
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
deltagw.asc
0
gwin.asc
0
gwex.asc
0
pond.asc
0
uprise.asc
0
percol.asc
0
macro.asc
0
irrig.asc
0
11 6    # control point row, column (a cell of the first process)
cp_qbottom.txt
cp_theta.txt
cp_hhyd.txt
cp_other.txt
cp_etr.txt
cp_interflow.txt
1 2 3 4     # subbasin codes
2 2 2 2     # kelsqd: storage constant of the direct runoff (h)
8 8 6 6     # kelsqi: interflow (h)
1 1 1 1     # channel network density
0.6 0.6 0.6 0.6     # kelsqlat: the baseflow falls by e with every 0.6 m of groundwater depth
0.2 0.2 0.2 0.2     # baseflow with the groundwater table at the surface (mm per step)
0.2 0.2 0.2 0.2     # snow runoff fraction
0       # start state computed
soil_state  # storage content file (written at the end)
30      # minimum dynamic step, seconds
substeps_zones.txt 0
substeps.asc
0

[SurfaceRoutingModel]
0
$interval

[irrigation]
0       # also the irrigation switch of the land-use tables: no irrigation
$interval

[groundwater_flow]
0
$interval

# Every subbasin through its channel to the outlet at the east end of subbasin 4. The channel tables
# span the specific discharges of the year from moderate flow to the largest storm (30 to 3000 l/s/km2;
# lower flows take the first row): their travel times differ by less than a step, so each channel is
# one reach, which the water passes in one to two hours (translation) and its storage constant.
[routing_model]
1       # on, without observed discharge
$interval
30 3000 40 4    # specific discharges of the tables (l/s/km2) from, to, intervals; sub-intervals per step
qrouted_zones.txt 2001  # routed discharge per subbasin, every step
none        # no observed discharge
0           # no column descriptors
0           # no steps left out of the efficiency
TG 3 (area = 94.0, factor = 1.0)
OL 1 (kh = 2.0, kv = 10.0, bh = 3.0, bv = 20.0, th = 5.0, mh = 25.0, mv = 12.0, i = 0.002, l = 3500.0, a = 22.0)
OL 2 (kh = 2.0, kv = 10.0, bh = 3.0, bv = 20.0, th = 5.0, mh = 25.0, mv = 12.0, i = 0.002, l = 3500.0, a = 22.0)
TG 4 (area = 112.0, factor = 1.0)
OL 3 (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, th = 5.0, mh = 30.0, mv = 10.0, i = 0.001, l = 5200.0, a = 94.0)

[special_output]
0
$interval

[data_assimilation]
0
$interval
