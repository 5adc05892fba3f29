// The int codes thrown after a FATAL entry (and the exit codes they become). The numbers are
// part of the program's interface: scripts that run the model tell failures apart by them.
#pragma once

namespace error_code {

// clang-format off

// --- program, control file, diagnostics ---
inline constexpr int kOutOfMemory          = 1;     // memory for a grid, stack or table
inline constexpr int kNoArguments          = 2;     // started without arguments
inline constexpr int kLogFileOpen          = 5;     // the text log "modell_%d.log" cannot be opened
inline constexpr int kFileClose            = 11;    // closing a control or input file
inline constexpr int kControlFileValue     = 17;    // a section or value of the control file missing or wrong
inline constexpr int kInputFileOpen        = 28;    // opening (or reading back) a control or input file
inline constexpr int kIntervalTooShort     = 63;    // a module's time interval shorter than min_to_int_end
inline constexpr int kOutputFileOpen       = 65;    // opening an output file
inline constexpr int kBufferMemory         = 81;    // a buffer requested through memory_handling::allocate
inline constexpr int kOutputListOrder      = 97;    // subbasin codes of "[output_list]" out of zone order
inline constexpr int kCancelledByUser      = 98;    // Ctrl-C while waiting for a synchronisation file
inline constexpr int kConstructionFailed   = 103;   // a non-int exception in a sub-model constructor
inline constexpr int kArithmeticFault      = 136;   // SIGFPE
inline constexpr int kDiagnosticsFileOpen  = 320;   // neither diagnostics file name can be opened
inline constexpr int kDumpFileCount        = 1061;  // invalid maximum number of dump files
inline constexpr int kModelTimeUnreadable  = 1301;  // "[model_time]" not as key = value pairs with "timestep"

// --- zones, regions, grid list ---
inline constexpr int kZoneCodeOutOfRange   = 3;     // a zone or region code outside its range
inline constexpr int kTooManyZones         = 4;     // more zones, regions or subbasins than allowed
inline constexpr int kAllCellsNodata       = 7;     // a grid without a valid cell
inline constexpr int kGridListFull         = 12;    // no free entry in the grid list (1000 entries)
inline constexpr int kGridMissing          = 33;    // a required grid not in the grid list
inline constexpr int kCellSizeMismatch     = 66;    // cell-size grids that do not fit the relative cell size

// --- grid and stack files, statistics, time-series tables ---
inline constexpr int kStatisticSetUp       = 1;     // a zonal statistic that cannot be set up
inline constexpr int kStatisticsFileOpen   = 15;    // opening the file of a zonal statistic
inline constexpr int kStatisticsFileClose  = 16;    // closing the file of a zonal statistic
inline constexpr int kFileWrite            = 18;    // modelobject::WriteError
inline constexpr int kFileRead             = 19;    // modelobject::ReadError
inline constexpr int kGridFileOpen         = 21;    // opening a grid or stack file to read it
inline constexpr int kGridFileRead         = 22;    // reading a grid or stack file
inline constexpr int kGridFileClose        = 23;    // closing a grid or stack file after reading it
inline constexpr int kGridMeasuresDiffer   = 24;    // a grid or stack whose header differs from the model's
inline constexpr int kNodataHoleTooLarge   = 25;    // a nodata hole too large to be filled
inline constexpr int kGridFileWrite        = 26;    // creating or writing a grid or stack file
inline constexpr int kNetCdfRead           = 26;    // reading a netCDF input file (the code of writing)
inline constexpr int kUnusableGridContent = 22;    // a grid value that a model cannot use at a cell it computes
inline constexpr int kGridFileCloseAfterWrite = 27; // closing a grid or stack file after writing it
inline constexpr int kTableRowUnreadable   = 201;   // a row of a time-series table cannot be read
inline constexpr int kTableNotRegularFile  = 202;   // a time-series table that cannot be positioned in
inline constexpr int kTooManyNetCdfFiles   = 1100;  // more netCDF input files open than allowed

// --- parameter tables ---
inline constexpr int kTableEntryUnreadable = 29;    // an entry of the land-use, irrigation or soil table
inline constexpr int kSoilTableEntry       = 30;    // an entry of the soil table in the old format
inline constexpr int kTableCodeMissing     = 31;    // a land-use or irrigation code not in its table
inline constexpr int kSoilCodeMissing      = 32;    // a soil code of a grid not in the soil table
inline constexpr int kMultilayerEntryUnreadable = 110;  // an entry of the multilayer land-use table
inline constexpr int kMultilayerLayerCount = 111;   // multilayer land-use entries with different layer counts
inline constexpr int kMultilayerLayersMissing = 112;  // a multilayer entry without "Landuse_Layers"
inline constexpr int kSoilParameters       = 131;   // the parameters of a soil type cannot be read
inline constexpr int kLanduseDate          = 150;   // a land-use date outside the calendar
inline constexpr int kLanduseFixpointDay   = 152;   // a fixpoint moved out of the year
inline constexpr int kLanduseJulianDay     = 153;   // a negative Julian day in a land-use lookup
inline constexpr int kLanduseMonth         = 154;   // a month outside 1..12 in a land-use lookup
inline constexpr int kMultilayerCodeMissing = 311;  // a land-use code of a grid not in the multilayer table
inline constexpr int kLayerCodeMissing     = 312;   // a layer code not in the land-use table

// --- meteorological input ---
inline constexpr int kScenarioData         = 48;    // a scenario grid value cannot be read
inline constexpr int kStationFileOpen      = 49;    // opening a station, regression or grid-list file
inline constexpr int kStationFileClose     = 50;    // closing a station, regression or grid-list file
inline constexpr int kStationDateMissing   = 51;    // a station file without the start date
inline constexpr int kMeteoDateMismatch    = 52;    // meteorological data of another date than the step
inline constexpr int kMeteoDataEnded       = 52;    // station data that end early or do not advance together
inline constexpr int kInterpolationMethod  = 53;    // an interpolation method outside 1..12
inline constexpr int kAnisotropy           = 54;    // anisotropy parameters out of range
inline constexpr int kStationMesh          = 70;    // stations that do not form a mesh of equal columns
inline constexpr int kSplineCoordinates    = 82;    // two equal abscissae met by a spline
inline constexpr int kStationFilesDiffer   = 73;    // station files of one variable that do not match
inline constexpr int kStationFileContent   = 73;    // a station file's coordinates or row dates unreadable or wrong
inline constexpr int kCellAreaGridMissing  = 74;    // no "RelCellArea" grid
inline constexpr int kNoValidGridName      = 1050;  // method 9 without any valid grid name so far
inline constexpr int kResponseUnitMismatch = 1051;  // a cell's response unit not found in response-unit mode
inline constexpr int kRegressionTimeStep   = 1302;  // methods 2 and 3 with a time step below one hour
inline constexpr int kSuperpositionEntities = 133; // the superposition's entity count or an entity block unreadable
inline constexpr int kSuperpositionRegions = 134;   // a superposition region list that does not match the regions
inline constexpr int kSuperpositionWeights = 135;   // a superposition weight list of another length than its regions

// --- land-surface processes ---
inline constexpr int kParameterOutOfRange  = 10;    // section parameters outside their range or not fitting each other
inline constexpr int kLayeredVegetation    = 44;    // an evapotranspiration method for one layer with several layers
inline constexpr int kMonthlyValues        = 45;    // fewer than 12 monthly values of a parameter
inline constexpr int kEvapotranspirationInput = 46; // neither of the meteorological grids that a method needs
inline constexpr int kLakeInitialization   = 211;   // an initialization method of "[lake_model]" other than 1 and 2
inline constexpr int kInterceptionMethod   = 1161;  // an interception method that does not exist
inline constexpr int kCanopyEnergyInput    = 1160;  // a snow grid that the canopy energy balance needs is missing

// --- snow ---
inline constexpr int kSnowExtendedSection  = 404;   // the extended part of "[snow_model]" cannot be read
inline constexpr int kSnowDepositionSlope  = 405;   // maximum slope for deposition outside 0..90
inline constexpr int kSnowDepositionFactor = 406;   // maximum deposition factor 0 or below
inline constexpr int kSnowSlideSlope       = 407;   // minimum slope for slides outside (0, 90]
inline constexpr int kSnowSlideParameter   = 408;   // slide mass fraction or long-wave factor out of range
inline constexpr int kLayeredSnowWithoutHeat = 1041;  // "[LayeredSnowModel]" on while "[heat_transfer]" is off
inline constexpr int kLayeredSnowProperties = 30;   // "[LayeredSnowProperties]" unusable for the snow layers
inline constexpr int kSnowDumpClose        = 199;   // a snow dump file was written under "-closeAfterDump"
inline constexpr int kGlacierConfiguration = 80;    // a glacier method of "[ice_firn]" or a permafrost method that does not exist
inline constexpr int kGlacierInTwoSubbasins = 84;   // a dynamic glacier's cells lie in more than one subbasin

// --- unsaturated zone ---
inline constexpr int kControlPointRow      = 8;     // control-point row outside 0..nrows
inline constexpr int kControlPointColumn   = 9;     // control-point column outside 0..ncols
inline constexpr int kSubbasinParameters   = 10;    // the per-subbasin parameter block of "[unsatzon_model]"
inline constexpr int kStackFileLevels      = 13;    // a state stack file with another level count than the soil table
inline constexpr int kControlPointFileOpen = 62;    // a detail file of the control point cannot be created
inline constexpr int kSoilMethod           = 91;    // a solution method of "[unsatzon_model]" other than 2 and 3
inline constexpr int kLakeSetUp            = 215;   // "[lake_model]" of the unsaturated zone
inline constexpr int kArcVegWithoutHeatTransfer = 1100;  // "[ArcVegIntegration]" while the heat transfer is off
inline constexpr int kInvalidRiverLink     = 199;   // a river link of the soil column outside the zone table
inline constexpr int kReinfiltrationTracers = 1150;  // tracers while river links are processed in link order
inline constexpr int kSoilDumpClose        = 199;   // a soil column dump file was written under "-closeAfterDump"
// runoff concentration
inline constexpr int kFlowTimeSubbasinEmpty = 6;    // a subbasin without a valid cell of "flow_times"
inline constexpr int kFlowTimeFirstZone    = 61;    // the first flow-time zone of a subbasin without cells
inline constexpr int kRunoffArrayMissing   = 57;    // a runoff array asked for before the link phase made it

// --- groundwater ---
inline constexpr int kGroundwaterLakeSetUp = 214;  // "[lake_model]" of the groundwater model

// --- tracers ---
inline constexpr int kTracerParameter      = 56;    // a parameter of "[substance_transport]"
inline constexpr int kTooManyTracers       = 58;    // more than 9 tracers
inline constexpr int kTracerNamesClash     = 59;    // two tracers with the same short name

// --- storage content file (model states between runs) ---
inline constexpr int kStorageFileOpen      = 64;    // the storage content file cannot be opened
inline constexpr int kStorageFileContent   = 71;    // a section or value missing, unreadable or differing
inline constexpr int kRoutingStorageValue  = 72;    // a routing value differing from the control file

// --- MPI decomposition and exchange ---
inline constexpr int kStripLimit           = 120;   // more exchange strips than the lists hold
inline constexpr int kExchangeGridMissing  = 121;   // a grid to exchange that is not in the grid list
inline constexpr int kRequestSlots         = 122;   // no free slot for a pending MPI request
inline constexpr int kMaskedCount          = 123;   // a masked exchange without its cell counts
inline constexpr int kRowDivision          = 124;   // the rows cannot be divided between the processes
inline constexpr int kStackLevels          = 1010;  // an exchanged stack with a different level count

// --- spin-up and response units ---
inline constexpr int kResponseUnitGrid     = 1030;  // the grid of the response units is missing
inline constexpr int kResponseUnitClassKey = 1031;  // a class key of a response unit out of range
inline constexpr int kPreSpinUpTemperature = 1035;  // pre-spin-up without a "temperature" variable
inline constexpr int kPreSpinUpHeatTransfer = 1040; // pre-spin-up without the heat transfer model

// --- special output ---
inline constexpr int kSpecialOutputBlock  = 104;   // a missing key or brace in "[special_output]"
inline constexpr int kSpecialPointCount   = 1006;  // X and Y coordinates of a point set differ in number
inline constexpr int kSpecialLevelsOrFile = 1007;  // levels not one per point; the output file cannot be made
inline constexpr int kSpecialPointOutside = 1008;  // a point outside the grid

// --- discharge routing ---
inline constexpr int kInflowDate          = 36;    // an inflow table row of another date than the step
inline constexpr int kInflowFileOpen      = 37;    // an inflow table that cannot be opened
inline constexpr int kRoutingInputSearch  = 38;    // the routing descriptions or an inflow table end early
inline constexpr int kInflowTableEnded    = 39;    // an inflow table ends during the run
inline constexpr int kDescriptionTooLong  = 40;    // a routing description line longer than 2400 characters
inline constexpr int kNoSuchSubbasin      = 41;    // a routing element whose code is no subbasin
inline constexpr int kInflowNumber        = 42;    // an inflow number or mode that is not allowed
inline constexpr int kObservedTable       = 203;   // an observed discharge table that cannot be read
inline constexpr int kNoDischargeInput    = 43;    // an active routing without runoff to route
inline constexpr int kInflowTakenTwice    = 300;   // an internal inflow fed by two abstractions
inline constexpr int kInflowFromOwnBasin  = 301;   // an internal inflow fed from its own subbasin
inline constexpr int kInflowUnfed         = 302;   // an internal inflow that no abstraction feeds
inline constexpr int kAbstractionUnused   = 303;   // an internal abstraction that feeds no inflow
inline constexpr int kAbstractionMode     = 44;    // an abstraction mode that is not known
inline constexpr int kRoutingInputOpen    = 1400;  // the total-runoff table of a routing-only run
inline constexpr int kRoutingInputColumns = 1410;  // that table without one column per subbasin and one more
inline constexpr int kRoutingInputStart   = 1420;  // that table without the model's start date

// --- surface routing ---
inline constexpr int kSurfaceRoutingGlacier = 2;   // glacier grids with an active surface routing
inline constexpr int kFlowPathMethod        = 10;  // a flow path method outside 1..6
inline constexpr int kOverlandFloatingPoint = 99;  // a floating-point error in the overland velocities
inline constexpr int kSurfaceDumpClose      = 199; // a level dump file was written under "-closeAfterDump"

// --- external coupling ---
inline constexpr int kCouplingSection      = 10;    // "[ExternalCoupling]": an entry incomplete, a bad letter
inline constexpr int kCouplingControlFile  = 14;    // the control file cannot be opened for the coupling
inline constexpr int kExternalGridRead     = 1001;  // an external grid unreadable; semaphore file not deleted
inline constexpr int kExternalGridMove     = 1002;  // an external grid that cannot be renamed or deleted
inline constexpr int kCouplingReadGrid     = 1003;  // the internal grid of an external grid is missing
inline constexpr int kCouplingWriteGrid    = 1004;  // the internal grid of a grid to write is missing
inline constexpr int kCouplingStatistic    = 1005;  // no zonal statistic holds a coupling entity
inline constexpr int kCouplingCommand      = 1006;  // a synchronisation file with a command the model does not know

// --- data assimilation ---
inline constexpr int kAssimilationListFile = 1200;  // the list of assimilation rules cannot be opened
inline constexpr int kAssimilationListDate = 1205;  // a rule of the list with an impossible date
inline constexpr int kAssimilationTarget   = 1210;  // the grid a rule sets is missing
inline constexpr int kAssimilationLiquid   = 1211;  // the snow's liquid storage grid is missing
inline constexpr int kAssimilationSolid    = 1212;  // the snow's solid storage grid is missing
inline constexpr int kAssimilationGlacierTotal  = 1214;  // the glacier's total storage grid is missing
inline constexpr int kAssimilationGlacierSolid  = 1215;  // the glacier's solid storage grid is missing
inline constexpr int kAssimilationGlacierLiquid = 1216;  // the glacier's liquid storage grid is missing
inline constexpr int kAssimilationReservoir = 1220;  // a reservoir rule on an element that is no reservoir or lake
inline constexpr int kAssimilationRuleText = 1299;  // a rule or observation file that cannot be read

// clang-format on

}  // namespace error_code
