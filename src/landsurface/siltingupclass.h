// Soil surface sealing (section "SiltingUpModel"): the infiltration capacity of a surface that the
// kinetic energy of rain seals, by built-in formulas (methods 1 and 2) or by the user's expressions
// (method 3), and the direct runoff of the water it cannot take.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "landsurface/expression_parser.h"
#include "landsurface/silting_up_kernels.h"

class siltingupclass : public teilmodellklasse {
 public:
  // result receives 0 or the code of the failure, which is also thrown. Off in routing-only mode.
  siltingupclass(int32_t& result, DiagStream* diag, const std::string& sectionName, const RunContext& context,
                 statistics_registry_entry* registry, int32_t registryCapacity);
  ~siltingupclass() override;

  void DeleteModule() override;
  void InitTracers(int32_t& status, int32_t count, tracer_entry* table, statistics_registry_entry* registry,
                   int32_t capacity) override;
  void FreeTracers() override;
  virtual void CalcSiltingUp(const ModelDate& when);
  virtual void FlushBuffers();

  int32_t GetMethod() const { return flowControl > 0 ? method : 0; }
  const std::vector<std::string>& Expressions() const { return expressions; }

  // The water that reaches the surface, handed by the application's wiring (the outflow of the
  // lower of snow and interception that run, else the precipitation); the step leaves in it what
  // the sealed surface lets through to the soil.
  double** inputWater = nullptr;
  // The surface routing's "SurfaceRoutingWeights", handed by the wiring while it runs: the surface
  // storage is then the routing's to carry; without it the step empties it.
  double** surfaceRoutingWeights = nullptr;

 private:
  enum OwnGrid { kDisposition = 0, kRainPause, kKineticEnergy, kTillage, kRunoff, kOwnGrids };

  void ReadSection();
  void ReadMethodLine();
  void ReadSubbasinTable();
  void ReadExpressions();
  void TakeInputGrids();
  void RegisterOwnGrids(statistics_registry_entry* registry, int32_t capacity);
  void ComputeRow(int32_t r, ExpressionParser* parser, ParserVariableList* variables);
  // The cell's step; the parser and list are the row's (method 3), else null.
  void ComputeCell(int32_t r, int32_t c, int32_t zone, ExpressionParser* parser,
                   ParserVariableList* variables);
  // Evaluates expressions first..last-1; a failure writes its FATAL entry and throws 403.
  void Evaluate(ExpressionParser& parser, size_t first, size_t last) const;
  [[noreturn]] void SubbasinError(const std::string& what) const;
  void FreeOwn();
  // The cell's tracers after its water: mixed, passed on with the runoff and to the soil.
  void MixTracers(int32_t r, int32_t c, double input, double storage, const SurfaceWater& water);
  void FreeSoilTracerGrids();

  int32_t method = 1;
  SiltingUpParameters parameters;
  std::vector<double> minimumRainPause;  // per zone position 1..n
  std::vector<int32_t> subbasinCodes;    // per zone position, -1 where the position before gives it
  std::vector<std::string> expressions;
  size_t capacityExpression = 0;  // the first expression holding "V="
  OutputName dispositionStatisticName;
  OutputName runoffStatisticName;
  OutputName gridNames[kOwnGrids];
  Statistic dispositionStatistic;
  Statistic runoffStatistic;
  double** grids[kOwnGrids] = {};
  int32_t gridIndex[kOwnGrids] = {};
  bool built = false;

  double** surfaceStorage = nullptr;
  double** soilTypes = nullptr;
  double** elevationGrid = nullptr;
  double** responseUnits = nullptr;
  double** masterResponseUnits = nullptr;
  // Per tracer 1..T: the concentration of the water the step lets through to the soil
  // ("concsoil_tracer_<i>_SiltingUpModel", which the soil takes for its input water) and its entry.
  std::vector<double**> soilConcentration;
  std::vector<int32_t> soilConcentrationIndex;
  // Per tracer 1..T under the surface routing: the concentration of the water it left on the
  // surface ("concsurf_tracer_<i>_SurfaceRoutingModel", found at the first step); else null.
  std::vector<double**> surfaceWaterConcentration;
  bool surfaceWaterLinked = false;
  int32_t layerCount = 1;
  int32_t landuseCount = 0;
  int32_t soilCount = 0;
  // The date of the step for the cells.
  int64_t stepDay = 0;
  int64_t stepMonth = 0;
  int64_t stepYear = 0;
};
