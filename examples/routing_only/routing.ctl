# Kalvo routing-only example: the four subbasins of the example basin (1 and 2 flow into 3, 3 into
# 4) routed hourly through ten days of April 2020 from the total runoff that a former run wrote to
# "output/total_runoff.txt" (named by the 21st line of "[unsatzon_model]"). Run it with
#   kalvovzo64 routing.ctl -mode:routing
# The routed discharge of every subbasin goes to "output/qrouted.txt" with the efficiency against
# "observed.txt" at its end; "wq_table.00n" hold the channels' water-level-discharge tables.
# The channels' state at the end goes to "output/storage.ftz"; a following routing-only run
# starts from it (copied into its working directory) with "RoutingOnlyReadState = 1" in
# [output_interval].
$set $outdir = output/
$set $interval = 60

[output_interval]
24      # progress messages every 24 hours
0       # no warnings for cells without a station in the search radius
0       # routed discharge in mm per subbasin
60      # the hour stamp of the data marks the start of the time step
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
0

[meteo_names]

[model_time]
0       # start hour
1       # start day
4       # start month
2020    # start year
23      # end hour
10      # end day
4       # end month
2020    # end year

[zone_grid]
zones.asc

[elevation_model]
dem.asc

[standard_grids]
0

[variable_grids]
0

[region_transition_distance]
1000

[substance_transport]
0       # no tracers

[landuse_table]
1 land use
3 meadow { method = VariableDayCount;
    RootDist = 1.0; TReduWet = 0.95; HReduDry = 3.45;
    JulDays = 100 250; Albedo = 0.2 0.25; rsc = 80 60; LAI = 1 4;
    Z0 = 0.02 0.1; VCF = 0.6 0.9; RootDepth = 0.3 0.6; AltDep = 0.025 -0.025; }

[soil_table]
1 soil type of four layers
1 loamy_sand MultipleHorizons { layers = 4; ksat = 4e-5; theta_sat = 0.41; theta_res = 0.057; alpha = 12.4; Par_n = 2.28; thickness = 0.25; }

# The sub-models: the first value of each section switches the module on (1) or off (0), the
# second is its time step in minutes. A routing-only run computes the routing alone.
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
0
$interval

[interception_model]
0
$interval

[SiltingUpModel]
0
$interval

# Only its 21st line is read here: the total-runoff table of the former run and its statistics code.
[unsatzon_model]
1       # 1
$interval   # 2
3       # 3
0       # 4
0       # 5
0       # 6
0       # 7
0       # 8
0       # 9
0       # 10
0       # 11
0       # 12
0       # 13
0       # 14
0       # 15
0       # 16
0       # 17
0       # 18
0       # 19
0       # 20
total_runoff.txt 2001    # total runoff per subbasin, written by the former run

[SurfaceRoutingModel]
0
$interval

[irrigation]
0
$interval

[groundwater_flow]
0
$interval

# Channel values: storage constants of the main channel and the flood plains (h), widths (m), depth
# of the main channel (m), Manning-Strickler coefficients, slope, length (m) and catchment area (km2).
[routing_model]
1       # on, with comparison to observed discharge
$interval
0.1 1000 40 4   # specific discharges of the tables (l/s/km2) from, to, intervals; sub-intervals per step
qrouted.txt 2001    # routed discharge per subbasin, every step
observed.txt        # observed discharge
2       # column descriptors: subbasin and column of the observed table
3 1
4 2
5       # the first five steps are left out of the efficiency
TG 3 (area = 92.0, factor = 1.0)
OL 1 (kh = 2.0, kv = 10.0, bh = 3.0, bv = 20.0, th = 0.6, mh = 25.0, mv = 12.0, i = 0.002, l = 3500.0, a = 22.75)
OL 2 (kh = 2.0, kv = 10.0, bh = 3.0, bv = 20.0, th = 0.6, mh = 25.0, mv = 12.0, i = 0.002, l = 3500.0, a = 22.75)
TG 4 (area = 116.5, factor = 1.0)
OL 3 (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, th = 1.0, mh = 30.0, mv = 10.0, i = 0.001, l = 5200.0, a = 92.0)

[special_output]
0
$interval

[data_assimilation]
0
$interval
