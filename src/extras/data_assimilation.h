// Replacement of model states by observations (section "data_assimilation", optional). Each rule
// is a brace block with its own list file of dated rows:
//   grid {  grid-ID = snow_storage_total; listfilename = swe.txt;
//           options { split-into-liquid-and-solid = true; weighing-by-glacierized-fraction = false;
//                     default-liquid-percentage = 0; } }
//   reservoir { lake-ID = 3; AverageWaterTable = 420; listfilename = levels.txt;
//               options { format = bafu; skiprows = 23; } }
// A grid rule overwrites the cells of its target grid that its observed grid gives a value (and
// shares a total snow storage among the liquid and solid storages); a reservoir rule sets the level
// and volume of a lake of the routing, whose ponding storage then goes to the processes owning its
// cells. Rows are due in the step that names the same hour (hours counted on the Gregorian calendar,
// no time zone; hour 24 is hour 0 of the next day).
#pragma once

#include <cstdint>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "extras/data_assimilation_kernels.h"

class SP_class;
class data_assimilation;

// One rule with its list file and its pending row.
class data_assimilation_entity {
 public:
  data_assimilation_entity(data_assimilation& owner, const std::string& kind, const std::string& ruleText);
  virtual ~data_assimilation_entity();
  data_assimilation_entity(const data_assimilation_entity&) = delete;
  data_assimilation_entity& operator=(const data_assimilation_entity&) = delete;

  // Applies the rule when its pending row is due in this step and moves on to the next row.
  virtual void AssimilateAt(const ModelDate& when) = 0;

  const std::string kind;  // "grid" or "reservoir"
  const std::string ruleText;
  const std::string& ListFileName() const { return listFileName; }
  bool Ended() const { return ended; }
  // True when the rule replaced the solid or liquid snow storage in the last step it was asked.
  bool ReplacedSnowStorages() const { return replacedSnowStorages; }

 protected:
  enum class Row { kRead, kEnd, kUnreadable, kBadDate };

  // Opens the list file (1200 with message when it cannot be opened).
  void OpenListFile(const std::string& errorTail);
  // The next line of the list file, whole; with skipBlank, lines of white space only are passed.
  // False at the end of the file.
  bool NextLine(std::string& line, bool skipBlank);
  // The free-text line and the four header items of the own formats.
  void SkipOwnHeader();
  // Reads the next row into the rule's pending row (date and file or level).
  virtual Row ReadRow() = 0;
  // What the messages call the rule.
  virtual std::string RuleName() const = 0;
  // The first row at or after the model start (1205 for an impossible date); dots: one "." per
  // month of rows before the start into a diagnostics entry of their own.
  void PositionAtStart(bool dots);
  // True when the pending row is due at the step; rows before it are passed with a warning.
  bool DueAt(const ModelDate& when);
  // Reads the next row at run time (a warning and the end of the rule for a bad one).
  void Advance();
  // A warning naming the list file and its line; the rule does nothing more.
  void StopWithWarning(const std::string& what);
  std::string DateText(const data_assimilation_kernels::RowDate& date) const;

  data_assimilation& owner;
  DiagStream* diag;
  std::ifstream listFile;
  std::string listFileName;
  int64_t lineNumber = 0;      // of the last line read
  int64_t rowLineNumber = 0;   // of the pending row
  data_assimilation_kernels::RowDate rowDate;
  int64_t rowTime = 0;         // hours, see data_assimilation_kernels::HourCount
  int64_t startTime = 0;
  int32_t lastMonth = 0;
  bool ended = false;
  bool replacedSnowStorages = false;
};

class data_assimilation_grid_entity : public data_assimilation_entity {
 public:
  // Throws 1210 to 1216 and 1200 with their entries, 1205 for an impossible date, and a
  // standard exception for a missing key or brace.
  data_assimilation_grid_entity(data_assimilation& owner, const std::string& ruleText);
  void AssimilateAt(const ModelDate& when) override;

  std::string gridID;
  double defaultLiquidPercentage = 0;
  bool splitLiquidSolid = false;
  bool weighByGlacierFraction = false;

 private:
  Row ReadRow() override;
  std::string RuleName() const override { return "entity " + gridID; }
  int32_t RequireSnowGrid(const std::string& identifier, int code, bool glacier);
  // An option that only the word true switches on; another word than true or false is reported.
  bool OptionSwitch(const std::string& options, const char* key);
  void ApplyObserved(double** observed);

  std::string rowFileName;
  int32_t targetPosition = 0;
  int32_t liquidPosition = 0;
  int32_t solidPosition = 0;
  int32_t totalOnGlacierPosition = 0;
  int32_t solidOnGlacierPosition = 0;
  int32_t liquidOnGlacierPosition = 0;
  int32_t glacierizedPosition = 0;
};

class data_assimilation_reservoir_entity : public data_assimilation_entity {
 public:
  // Process 0. Throws 1220 (no such reservoir, not a lake, an unknown format), 1200 and 1205 with
  // their entries, and a standard exception for a missing key or brace or a short first "bafu" row.
  data_assimilation_reservoir_entity(data_assimilation& owner, const std::string& ruleText,
                                     const std::vector<SP_class*>* reservoirs);
  void AssimilateAt(const ModelDate& when) override;

  SP_class* reservoir = nullptr;
  int32_t lakeID = 0;
  double AverageWaterTable = 0;
  std::string format;
  int32_t skiprows = 0;
  double observedLevel = 0;

 private:
  Row ReadRow() override;
  std::string RuleName() const override { return "reservoir " + std::to_string(lakeID); }
  bool Bafu() const { return format.find("bafu") != std::string::npos; }

  std::string titleLine;
  std::string currentLine;
  bool atStart = true;  // rows are still read during construction
};

class data_assimilation : public teilmodellklasse {
 public:
  // The sub-step count comes with settings; reservoirs and lakeCellCounts come from the routing
  // (empty and null without it). result receives 0 or the code of the failure, which is also
  // thrown: the codes of the rules (1200, 1205, 1210 to 1216, 1220), 1299 for a missing key or
  // brace in a rule, 33 without the lake grids, 103 for any other failure outside a rule. A
  // reservoir rule's failure (process 0) ends the construction on every process. Off in
  // routing-only mode.
  data_assimilation(int32_t& result, DiagStream* diag, const std::string& sectionName,
                    const RunContext& context, statistics_registry_entry* registry, int32_t registryCapacity,
                    int64_t startMinute, int64_t startHour, int64_t startDay, int64_t startMonth,
                    int64_t startYear, std::vector<SP_class*>* reservoirs, int64_t* lakeCellCounts);
  ~data_assimilation() override;

  void DeleteModule() override;
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;
  // Once per step, before the sub-steps, on every process (collective with grid rules).
  virtual void Assimilate(const ModelDate& when);
  // True when a grid rule of the last step replaced the solid or liquid snow storage (the same on
  // every process): the snow layers of the soil columns, when bound, must take them over.
  bool SnowStoragesReplaced() const;
  virtual void FlushBuffers();

  int32_t numberOfRules = 0;
  std::vector<std::unique_ptr<data_assimilation_entity>> rules;
  int64_t* lakeCellCounts = nullptr;
  int32_t pondingPosition = 0;
  int32_t lakeCodesPosition = 0;

 private:
  void ReadRules(const std::vector<SP_class*>* reservoirs);
};
