# Kalvo example basin: four subbasins on a grid of 30 x 24 cells of 500 m, stepped hourly through
# three weeks of April 2020 with station temperature and precipitation. The run interpolates the two
# variables and writes their grids and zone tables, and keeps the snow cover of every cell (degree-day
# method) with its tables; every other sub-model is switched off.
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
-1      # time shift of data time to local time

[meteo_data_count]
2

[meteo_names]
temperature
precipitation

[model_time]
0       # start hour
1       # start day
4       # start month
2020    # start year
23      # end hour
21      # end day
4       # end month
2020    # end year

[zone_grid]
zones.asc

[elevation_model]
dem.asc

[standard_grids]
4
landuse.asc landuse fillcode = 0; readcode = 1; writecode = 0;
soils.asc soil_types fillcode = 0; readcode = 1; writecode = 0;
albedo albedo fillcode = 0; readcode = 0; defaultValue = 0.2; writecode = 0;   # made, not read
zones.asc zonegrid_soilmodel fillcode = 0; readcode = 1; writecode = 0;   # the subbasins of the snow model

[variable_grids]
0

[region_transition_distance]
1000

[substance_transport]
0       # no tracers

[landuse_table]
3 land uses
3 meadow { method = VariableDayCount;
    RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
    JulDays = 100 250; Albedo = 0.2 0.25; rsc = 80 60; LAI = 1 4;
    Z0 = 0.02 0.1; VCF = 0.6 0.9; RootDepth = 0.3 0.6; AltDep = 0.025 -0.025; }
5 forest 0.15 85 85 85 85 85 85 85 85 85 85 85 85 105 166 258 350 1 5 5 1 0.5 1 1 0.5 0.9 0.9 0.9 0.9 0.4 1 1 0.4 1.5 4.0
20 field 0.2 150 150 120 90 70 60 60 70 90 120 150 150 90 150 220 280 0 2 4 0 0.01 0.05 0.1 0.01 0 0.5 0.9 0 0.1 0.3 0.6 0.1 1.0 2.5

[soil_table]
2 soil types of four layers
1 loamy_sand MultipleHorizons { layers = 4; ksat = 4e-5; theta_sat = 0.41; theta_res = 0.057; alpha = 12.4; Par_n = 2.28; thickness = 0.25; }
2 sand MultipleHorizons { layers = 4; ksat = 8.25e-5; theta_sat = 0.43; theta_res = 0.045; alpha = 14.5; Par_n = 2.68; thickness = 0.25; }

[temperature]
1                   # interpolation method: inverse distance weighting
temperature.txt     # station data
none                # regression file (not used by this method)
temp                # result grid
55                  # write code: a grid at the end of each day, and the mean of the run
1.0                 # scaling factor
temp_zones.txt 2024    # daily means per subbasin
9999                # values beyond +-9999 are missing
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
15                  # write code: a grid at the end of each day, and the sum of the run
1.0                 # scaling factor
prec_zones.txt 4024    # daily sums per subbasin
9999                # values beyond +-9999 are missing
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
0
$interval

[evapotranspiration]
0
$interval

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
snow_rain_zones.txt 2024    # mean per subbasin and day
snowfall
0
snowfall_zones.txt 2024
snow_days
0
snow_days_zones.txt 4024    # sum per subbasin and day
snow_age
0
snow_age_zones.txt 0
albedo_zones.txt 0
snow_outflow
0
snow_outflow_zones.txt 4024
snow_melt
0
snow_melt_zones.txt 4024
snow_solid
3       # written at the end
snow_liquid
0
snow_storage_zones.txt 2024
snow_total
3
0       # no snow at the start

[interception_model]
0
$interval

[SiltingUpModel]
0
$interval

[unsatzon_model]
0       # off
$interval
3       # method: finite differences with a dynamic time step
0       # no exchange with surface water (no re-infiltration across processes)

[SurfaceRoutingModel]
0
$interval

[irrigation]
0       # also the irrigation switch of the land-use tables: no irrigation
$interval

[groundwater_flow]
0
$interval

[routing_model]
0
$interval

[special_output]
0
$interval

[data_assimilation]
0
$interval
