// A groundwater model over a small domain of cells of 100 m: the grids it takes from the other
// subsystems (a 500 m terrain, the table 2 m deep, the loam of the unsaturated zone's tests, aquifer
// layers 10 m thick), its section written from a few settings, and the model built and kept active.
#pragma once

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "groundwater/gwflowclass.h"
#include "support/row_grid.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"
#include "support/unsat_tables.h"
#include "tables/irrigation_table_entry.h"
#include "tables/landuse_table_entry.h"
#include "tables/soil_table_entry.h"

namespace groundwater_basin {

constexpr double N = -9999;

// The module with the construction that keeps it active.
class ActiveGroundwater : public gwflowclass {
 public:
  ActiveGroundwater(int32_t& result, DiagStream* diag, const RunContext& context)
      : gwflowclass(KeepActive{}, result, diag, "groundwater_flow", context) {}
};

// The settings of "[groundwater_flow]" that the tests change.
struct Section {
  int flowControl = 1;
  int layers = 1;
  int method = 1;
  std::string maxerror = "1e-6";
  std::string alpha = "1";
  std::string sor = "1";
  int readGrid = 0;
  std::string controlCell = "0 0";
  std::string pondLine;  // the optional Use-Pond-Flag line, none when empty
  std::vector<std::string> headFiles;  // per layer; "heads_<l>.asc" when not given
  std::string after;                   // sections after it

  std::string Text() const {
    std::ostringstream s;
    s << "[groundwater_flow]\n" << flowControl << " flow control\n60 time interval\n" << method << " method\n50 maxiter\n"
      << maxerror << " maxerror\n" << alpha << " alpha\n" << sor << " sor\n" << readGrid << " read grids\n"
      << layers << " layers\n" << controlCell << " control cell\ncp.txt control point file\n";
    if (!pondLine.empty()) s << pondLine << "\n";
    for (int l = 1; l <= layers; ++l) {
      const std::string n = std::to_string(l);
      const std::string head = l <= static_cast<int>(headFiles.size()) ? headFiles[l - 1] : "heads_" + n + ".asc";
      s << head << "\n0\nflow_x_" << n << ".asc\n0\nflow_y_" << n << ".asc\n0\nbalance_" << n << ".asc\n0\n";
    }
    s << after;
    return s.str();
  }
};

// rows x cols cells whose zones are given (codes 1, 2, 5 or nodata), in the current directory.
class GroundwaterBasin : public UnsatDomain {
 public:
  GroundwaterBasin(int rows, int cols, const std::vector<double>& zones, int layers = 1)
      : UnsatDomain(rows, cols), diag_(console_, "gw.xml", 4), rows_(rows), cols_(cols) {
    Put("zone_grid", zones);
    Put("[elevation_model]", 500);
    Put("soil_types", 1);
    Put("groundwater_recharge", 0);
    Put("groundwater_distance", -2);
    Put("baseflow", 0);
    for (int l = 1; l <= layers; ++l) {
      const std::string n = std::to_string(l);
      Put("aquifer_thickness_" + n, 10);
      Put("gw_k_x_" + n, 1e-4);
      Put("gw_k_y_" + n, 1e-4);
      Put("gw_storage_coeff_" + n, 0.1);
      Put("gw_boundary_fix_h_" + n, N);
      Put("gw_boundary_fix_q_" + n, N);
      if (l < layers) Put("gw_kolmation_" + n, 1e-6);
    }
    soils_.emplace_back(2);
    soils_[0].code = 2;
    for (const char* text : {kLoam, kSandOverLoam}) {
      soils_.emplace_back(1);
      soil_table_entry::ReadNewFormat(soils_.back(), &diag_, text);
    }
    AddMeadow(landuses_, &diag_);
    FillThreeZones(zoneTable_, zoneLookup_, 0.3, 0.3, 0.4);
    Connect(soils_, landuses_);
  }

  // Sets every value of a grid that is already in the list.
  void Set(const std::string& identifier, const std::vector<double>& values) {
    double** g = Grid(identifier);
    for (int r = 1; r <= rows_; ++r) {
      for (int c = 1; c <= cols_; ++c) g[r][c] = values[static_cast<size_t>((r - 1) * cols_ + (c - 1))];
    }
  }
  void Set(const std::string& identifier, double value) {
    Set(identifier, std::vector<double>(static_cast<size_t>(rows_ * cols_), value));
  }

  // Writes the control file and builds the module; the code thrown, 0 on success.
  int Build(const std::string& controlText) {
    WriteFile("model.ctl.intern", controlText);
    model.reset();
    result = -1;
    return ThrownCode(console_, [&] { model = std::make_unique<ActiveGroundwater>(result, &diag_, context_); });
  }
  int Build(const Section& section) { return Build(section.Text()); }

  // The application's construction; check sees the model before it is released.
  template <typename Check>
  int BuildAsApplication(const Section& section, Check&& check) {
    WriteFile("model.ctl.intern", section.Text());
    model.reset();
    result = -1;
    return ThrownCode(console_, [&] {
      gwflowclass built(result, &diag_, "groundwater_flow", context_, nullptr, 0, nullptr);
      check(built);
      built.DeleteModule();
    });
  }

  std::string Console() const { return console_.str(); }

  std::ostringstream console_;
  DiagStream diag_;
  std::vector<soil_table_entry> soils_;
  std::vector<landuse_table_entry> landuses_;
  int32_t result = -1;
  std::unique_ptr<ActiveGroundwater> model;

 private:
  int rows_;
  int cols_;
};

// The fields of a basin of 3 x 4 cells: cell (1, 1) watered from groundwater with `fromWells` mm in
// the step (irrigation code 1), cell (3, 3) from the river with 5 mm (code 2).
struct IrrigatedFields {
  explicit IrrigatedFields(double fromWells) : amounts(3, 4, {fromWells, 0, 0, 0, 0, N, 0, 0, 0, 0, 5.0, 0}) {
    table[0].code = 2;
    table[1].origin = 1;
    table[2].origin = 2;
  }

  // The model's wells take what the fields ask of the groundwater.
  void Water(gwflowclass& m) {
    m.irrigationTable = table;
    m.irrigationAmounts = amounts.get();
    m.irrigationCodes = codes.get();
  }

  irrigation_table_entry table[3];
  TestGrid amounts;
  TestGrid codes{3, 4, {1, 0, 0, 0, 0, N, 0, 0, 0, 0, 2, 0}};
};

}  // namespace groundwater_basin
