// An abstraction ("AL" element of a routing description): it takes water from the routed flow at
// the outlet of its subbasin, or from the subbasin's last reservoir, by a share of the flow above a
// threshold, by operating rules of the river discharge or of the reservoir's volume, or by a
// time-series table. The internal modes hand the water to an internal inflow of another routing
// description; the external modes and the table take it out of the model and keep a file of one
// row per step. Process 0 only, on the time loop's thread.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "gridio/timeseriestable.h"
#include "routing/SP_class.h"
#include "routing/abstraction_kernels.h"
#include "routing/buffered_row_writer.h"
#include "routing/rule_table.h"

class DiagStream;
struct tracer_entry;

// The run data an abstraction is configured with.
struct AbstractionRunSettings {
  DiagStream* diag = nullptr;
  int32_t tracers = 0;
  const tracer_entry* tracerTable = nullptr;  // entries 1..tracers
  int32_t subbasinCode = 0;
  double subbasinArea = 0;  // km2
  double areaFactor = 1;
  double timeStep = 60;  // minutes
  double hourShift = 0;  // min_to_int_end in hours
  std::string inputDirectory;
  std::string outputDirectory;
};

class AL_class {
 public:
  enum Mode {
    kIntern = 3,
    kExtern = 4,
    kFromFile = 5,
    kInternWithRule = 6,
    kExternWithRule = 7,
    kInternFromReservoir = 8,
  };

  AL_class();
  virtual ~AL_class();
  AL_class(const AL_class&) = delete;
  AL_class& operator=(const AL_class&) = delete;

  virtual void AddDefaultPath(const std::string& directory, std::string& name) const;
  // flag > 0 with rows held: the rows are appended to the file (65).
  virtual void FlushBuffer(int32_t flag);
  // Modes 4, 5 and 7: one row of the date and values[0..n] (m3/s and concentrations).
  virtual void AppendOutputRow(const ModelDate& date, const double* values);
  // Reads the element from its own text elementText (behind "AL" and its number, up to the next
  // element): the mode (44), its file names, numbers and unit (17 when one is missing, naming
  // description and element); positions the table of "from_file" at the start date (37, 38) and
  // creates the output file (37).
  virtual void ReadAbstractionParams(int32_t number, const std::string& elementText,
                                     const std::string& description, int32_t descriptionNumber,
                                     const ModelDate& start);
  // Modes 6 to 8: "[abstraction_rule_abstraction_<number>]" of the control file fileName (34).
  virtual void ReadOperatingRules(FILE* controlFile, const std::string& fileName);
  virtual int64_t FindRuleSection(FILE* controlFile, const std::string& tag);
  virtual void Configure(const AbstractionRunSettings& settings);
  // The amount of the step in mm, never more than what earlier abstractions left of available
  // (the modes by table and rule); adds it to reservoirAbstraction. "from_file" with a year above 0
  // checks the row's date (36) and moves to the next row.
  virtual double ComputeAbstraction(double** positionFlow, double& reservoirAbstraction,
                                    double abstractionAvailable, const ModelDate& date);
  virtual double M3sToMm(double q, double area, double dt) const;
  virtual double MmToM3s(double q, double area, double dt) const;
  virtual void SetTarget(int32_t position, int32_t channelPosition, double area, double factor, double subbasinAreaOfTarget);
  // Modes 6 and 7: the amount in mm per step by the rules for the river discharge x (m3/s).
  virtual double RuleAmountFromFlow(double x, double** positionFlow, const ModelDate& date);
  // Mode 8: the amount in m3/s by the rules for the reservoir volume x (m3).
  virtual double RuleAmountFromVolume(double x, double*** translationBuffer, const ModelDate& date);

  // Mode 8: what the reservoir's sub-steps need on date (sum 0); the step's mean becomes the
  // current discharge with FinishVolumeWithdrawal.
  VolumeWithdrawal* PrepareVolumeWithdrawal(double*** translationBuffer, const ModelDate& date);
  void FinishVolumeWithdrawal(double timeStepMinutes);
  // A new subbasin area (km2): threshold and maximum keep their discharge.
  void RescaleArea(double newArea);

  bool HasTarget() const { return receivingPosition >= 1 && receivingChannelPosition >= 1; }
  bool WritesFile() const { return mode == kExtern || mode == kFromFile || mode == kExternWithRule; }
  bool FeedsInflow() const { return mode == kIntern || mode == kInternWithRule || mode == kInternFromReservoir; }
  const std::string& FileName() const { return fileName; }
  int64_t BufferCapacity() const { return rows.Capacity(); }

  DiagStream* diag = nullptr;
  bool subHourly = false;
  double hourShift = 0;
  int32_t monthLength[13] = {0, 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int32_t numTracers = 0;
  const tracer_entry* tracerTable = nullptr;
  double fraction = 0;
  double threshold = 0;  // mm per step
  double maximum = 0;    // mm per step
  int32_t mode = 0;
  BufferedRowWriter rows;
  std::string fileName;
  std::string inputFile;
  ModelDate date;
  ModelDate tableDate;
  std::vector<double> currentDischarge;  // [0] m3/s of the step (mode 8)
  int32_t subbasinCode = 0;
  int32_t abstractionNumber = 0;
  RuleTable rules;
  double subbasinArea = 0;  // km2
  double areaFactor = 1;
  double timeStep = 60;  // minutes
  TimeSeriesTable inputTable;
  int32_t inputColumn = 0;
  int32_t receivingPosition = -1;
  double receivingSubbasinArea = -1;  // kept, not used
  double receivingAreaFactor = 1;     // kept, not used
  int32_t receivingChannelPosition = 0;
  double receivingArea = 0;  // km2
  std::string inputDirectory;
  std::string outputDirectory;
  bool nodataWarned = false;  // "from_file": the WARNING on nodata rows was written
  VolumeWithdrawal volumeWithdrawal;

 private:
  double Area() const { return subbasinArea / areaFactor; }
  RuleColumnChoice RuleColumn(const ModelDate& when) const;
  // The value of the table's current row, nodata counting as 0 (one WARNING); checks the date.
  double TableValue(const ModelDate& when);
  void PositionTable(const ModelDate& start);
  void CreateOutputFile();
};
