// Unsaturated zone: the sections "[unsatzon_model]" (with the per-subbasin parameter block),
// "[heat_transfer]", "[ArcVegIntegration]", "[unsatzon_tuning]", "[permafrost]" and "[lake_model]".
#include <cstdio>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "tables/entry_text.h"
#include "tables/soil_table_entry.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

using unsatzon_kernels::SubbasinGroups;

// Closing help text for the errors about the code line and the parameter lines in
// ReadSubbasinBlock. Its worked example lists the codes 1 and 8: the left column applies to zones
// 1 to 7, the right column to zone 8.
constexpr const char* kUnsatzonGroupText =
    "\npossible error by using the same parameters\nfor groups of subbasins:\nat least the first AND the last "
    "subbasin code have\nto be specified with all their parameters like this:\n(if the smallest code is 1 and "
    "the largest code is 8)\n1\t8\n3\t3\n8\t8\n14\t14\n0.4\t0.4\n0.01\t0.01\n0.1\t0.1\n..\t..\nThen, to all "
    "subcatchments with zone-codes ranging from 1 to 7 the \nparameters of subbasin 1 will be assigned!";

constexpr const char* kUnsatzonBlockHead = "\n-----------------error------------\n";

// Skips the rest of the current line of the control file.
void UnsatzonSkipLine(FILE* file) {
  // An int, not a char, so that EOF stays distinct from every byte value the file can hold.
  int c = 0;
  // The newline itself is consumed, so the next read starts on the following line. End of file
  // also ends the loop, which covers a last line without a newline.
  while ((c = std::fgetc(file)) != EOF && c != '\n') {
  }
}

// The statistics labels of "[unsatzon_model]" in the order of the section.
constexpr const char* kUnsatzonStatisticLabels[] = {
    "name of the QDRAINstatfiles in ", "name of the GWSTANDstatfiles in ", "name of the GWNstatfiles in ",
    "name of the SB_1_statfiles in ",  "name of the SB_2_statfiles in ",   "name of the ROOTstatfiles in ",
    "name of the INFEXstatfiles in ",  "name of the PONDstatfiles in ",    "name of the QDstatfiles in ",
    "name of the QIstatfiles in ",     "name of the QBstatfiles in ",      "name of the Qgstatfiles in ",
    "name of the GWINstatfiles in ",   "name of the GWEXstatfiles in ",    "name of the MACROstatfiles in ",
    "name of the INFILTstatfiles in "};

// The name and code labels of the output grids and stacks, in the order of the section.
constexpr const char* kUnsatzonGridLabels[][2] = {
    {"name of the SB05-Grids in ", "Writegrid SB05-Grid in   "},
    {"name of the SB1_-Grids in ", "Writegrid SB1_-Grid in   "},
    {"name of the WURZ-Grids in ", "Writegrid WURZ-Grid in   "},
    {"name of the Theta_stacks in ", "Writecode Theta in "},
    {"name of the hh-stacks in ", "Writecode hh in "},
    {"name of the hgeo-stacks in ", "Writecode hgeo  in "},
    {"name of the q_unten-stacks in ", "Writecode qunten in "},
    {"name of the GWSTAND-Grids in ", "Writegrid GWSTAND-Grid in   "},
    {"name of the GWtheta-Grids in ", "Writegrid GWtheta-Grid in   "},
    {"name of the GWN-Grids in ", "Writegrid GWN-Grid in   "},
    {"name of the GWLEVEL-Grids in ", "Writegrid GWLEVEL-Grid in   "},
    {"name of the QDRAIN-Grids in ", "Writegrid QDRAIN-Grid in   "},
    {"name of the saturation grid in ", "Writegrid Satt-Merker in "},
    {"name of the infiltration excess grid in ", "Writegrid INFEX in "},
    {"name of the QD-Grids in ", "Writegrid QD-Grid in   "},
    {"name of the QI-Grids in ", "Writegrid QI-Grid in   "},
    {"name of the DELTAGW-Grids in ", "Writegrid DELTAGW-Grid in   "},
    {"name of the GWIN-Grids in ", "Writegrid GWIN-Grid in   "},
    {"name of the GWEX-Grids in ", "Writegrid GWEX-Grid in   "},
    {"name of the POND-Grids in ", "Writegrid POND-Grid in   "},
    {"name of the GWN-Uprise-Grids in ", "Writegrid GWN-Uprise-Grid in   "},
    {"name of the GWN-PERCOL-Grids in ", "Writegrid GWN-PERCOL-Grid in   "},
    {"name of MACROPORE-Infiltration-Grids for ", "Writegrid MACROPORE-Infiltration-Grid in   "},
    {"name of the IRRIG-Grids in ", "Writegrid IRRIG-Grid in   "}};

// Slots 0 to 5 of controlPointFiles, in file order; the loop in ReadModelSection runs to 6 and
// must match this list. Slot 6 is filled by ReadHeatTransfer.
constexpr const char* kUnsatzonControlPointLabels[] = {
    "Name of the Qbottom-file in ",  "Name of the Theta-file in ",     "Name of the hhyd-file in ",
    "Name of the Otherdata file in ", "Name of the etr-detail file in ", "Name of the interflow file in "};

}  // namespace

// A name of exactly kNameLimit characters passes. The cast is needed because this method is const
// while ControlFileError is called on a non-const object.
void unsatzonmodellklasse::CheckFileName(const std::string& file, const char* label) const {
  if (file.size() > kNameLimit) const_cast<unsatzonmodellklasse*>(this)->ControlFileError(label, name);
}

// The length check sees the name as it was read, before a caller adds a default path or a suffix.
// Callers that lengthen the name have to check the result themselves, as ReadModelSection does for
// the storage file.
void unsatzonmodellklasse::ReadName(std::string& target, const char* label) {
  std::string rest;
  ReadText(controlFile, target, label, rest);
  CheckFileName(target, label);
}

// Starts again at the top of the control file, so the search for a section does not depend on
// where the previous reader stopped or on the order of the sections. A handle that is still open
// is closed first. When opening fails, controlFile is null, so a later CloseControlFile does
// nothing.
void unsatzonmodellklasse::ReopenControlFile() {
  if (controlFile != nullptr) std::fclose(controlFile);
  controlFile = std::fopen(controlFileName.c_str(), "rt");
  if (controlFile == nullptr) throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
}

// Does nothing without an open file, so it can be called repeatedly.
void unsatzonmodellklasse::CloseControlFile() {
  if (controlFile == nullptr) return;
  const int closed = std::fclose(controlFile);
  // Cleared before the result is tested: after fclose the handle is invalid even when closing
  // failed, and a second close through it must not happen.
  controlFile = nullptr;
  if (closed != 0) {
    throw Fatal(diag, error_code::kFileClose, "control file \"", controlFileName, "\" cannot be closed");
  }
}

// Reads the section strictly by position, so the order of the calls is the file format. It does
// not open the file or search for the heading: controlFile must already stand at the first value.
// The grid size and the zone table must be set as well, because the control point and the subbasin
// codes are checked against them. The file is closed at the end.
void unsatzonmodellklasse::ReadModelSection() {
  std::string rest;
  ReadValue(controlFile, "%d", &methode, " methode of ", rest);
  ReadValue(controlFile, "%d", &surface_water_interaction, " surface water interaction parameter of ", rest);
  ReadValue(controlFile, "%d", &pond_use, " pond parameter of ", rest);
  ReadValue(controlFile, "%d", &drainage_use, " drainage parameter of ", rest);
  ReadValue(controlFile, "%d", &clay_use, " clay parameter ", rest);
  ReadValue(controlFile, "%lf", &ksat_clay, " k_sat. for clay  ", rest);
  ReadValue(controlFile, "%lf", &ini_gw_level, " ini_gw_level  ", rest);
  // The label array has 16 entries, so kStatisticCount must not exceed 16; a new statistic needs
  // its label at the same index.
  for (int32_t k = 0; k < kStatisticCount; ++k)
    ReadStatisticsName(statisticFiles[k], kUnsatzonStatisticLabels[k]);
  // Each grid takes a name label and a code label from the same row of the table, which has 24
  // rows; kOutputGridCount must not go beyond that.
  for (int32_t k = 0; k < kOutputGridCount; ++k) {
    ReadOutputName(outputFiles[k], kUnsatzonGridLabels[k][0], kUnsatzonGridLabels[k][1]);
  }
  ReadValuePair(controlFile, "%d%d", &control_row, &control_column, "control_row/column for control point in ",
                rest);
  for (int32_t k = 0; k < 6; ++k) {
    ReadName(controlPointFiles[k], kUnsatzonControlPointLabels[k]);
    AddDefaultPath(defaultOutputDirectory, controlPointFiles[k]);
  }
  // Zero is accepted next to the real rows. With nrows = 50, the values 0 to 50 pass, while -1 and
  // 51 stop the run. The column below follows the same rule with ncols.
  if (control_row < 0 || control_row > nrows) {
    throw Fatal(diag, error_code::kControlPointRow, "in modul ", name, ":\n", "row index (", control_row,
                ") for output-cell must be between ", "1", " and ", nrows, " (Input as row col) or 0 0 ");
  }
  if (control_column < 0 || control_column > ncols) {
    throw Fatal(diag, error_code::kControlPointColumn, "in modul ", name, ":\n", "column index (", control_column,
                ") for output-cell must be between ", "1", " and ", ncols, " (Input as row col) ");
  }
  // Checked before the parameter block because the method also decides, further down, whether the
  // section has extra entries at its end.
  if (methode != 2 && methode != 3) {
    throw Fatal(diag, error_code::kSoilMethod, "in modul ", name, ":\n", "invalid method (", methode, ")\n",
                "possible values are:\n 2 for Finite Differences with fixed timestep\n 3 for Finite Differences "
                "with dynamically calculated timestep\n");
  }
  // Has to be called at exactly this point: it consumes the code line and six parameter lines and
  // leaves the file at the storage grid control parameter.
  ReadSubbasinBlock();
  ReadValue(controlFile, "%d", &readgrid, "read control parameter for storage grids for ", rest);
  const char* storageLabel = "name of the storage content file ";
  ReadName(storage_file_name, storageLabel);
  // The rank is appended so that processes with different ranks get different file names:
  // "storage" becomes "storage_3" for rank 3. The suffix comes after the check in ReadName, hence
  // the second length check against kStorageNameLimit.
  storage_file_name += '_';
  storage_file_name += std::to_string(rank);
  if (storage_file_name.size() > kStorageNameLimit) ControlFileError(storageLabel, name);
  // These entries are read only for the dynamic time step. With method 2 the section ends at the
  // storage file name, and dParameterMinStep keeps its earlier value.
  if (methode == 3) {
    ReadValue(controlFile, "%lf", &dParameterMinStep, "minimum dynamic time step in secounds ", rest);
    ReadStatisticsName(substepsStatistic, "name of the SUBSTEPSstatfiles in ");
    ReadOutputName(substepsGrid, "name of SUBSTEPS-Grids for ", "Writegrid SUBSTEPS-Grid in   ");
  }
  CloseControlFile();
}

// Reads one line of subbasin codes, then six lines with one value per listed code, and spreads
// these values over all zones. Results are indexed by position in zoneTable, from 1 to zoneCount,
// not by zone code.
void unsatzonmodellklasse::ReadSubbasinBlock() {
  const int32_t n = zoneCount;
  // The last entry is taken as the largest code, which relies on zoneTable being sorted by
  // ascending code.
  const int32_t largest = static_cast<int32_t>(zoneTable[n].zoneCode);
  SubbasinGroups groups(n);
  int32_t code = 0;
  // Zero means that no code has been read yet; it is unambiguous because accepted codes are at
  // least 1. Until then the end-of-line test is skipped, and fscanf may pass over blank lines to
  // reach the first code.
  int32_t lastRead = 0;
  // Reading stops at the largest code, so anything behind it on the line is ignored. With a
  // largest code of 8, the line "1 3 8 12" gives 1, 3 and 8.
  while (code != largest) {
    // The codes stand on one line: a line that ends before the largest code of the zone grid
    // leaves that code without parameters.
    if (lastRead != 0 && LineEndsHere(controlFile)) {
      throw Fatal(diag, error_code::kSubbasinParameters, kUnsatzonBlockHead, ZoneCodeInGrid(largest),
                  ", but the code line of the subbasin parameters of ", name, " (in ", controlFileName,
                  ") ends with the code ", lastRead, "; expected the codes up to the largest code ", largest,
                  " of the zone grid", kUnsatzonGroupText);
    }
    // The %d conversion skips white space including newlines, which is why the end of the line is
    // tested before this call: otherwise a number from the first parameter line would be taken as
    // a code. Both end of file and a word that is no number give a result other than 1.
    if (std::fscanf(controlFile, "%d", &code) != 1) {
      throw Fatal(diag, error_code::kSubbasinParameters, kUnsatzonBlockHead, "error reading code[", lastRead,
                  "] for ", name, kUnsatzonGroupText);
    }
    // The range test protects the index into zoneLookup. A code outside it gets position 0, which
    // the next check rejects.
    const int32_t position = code >= 1 && code <= highestZoneCode ? zoneLookup[code] : 0;
    // The position is tested before zoneTable is indexed with it. Comparing the code stored there
    // catches codes that lie within the range but do not occur in the grid, such as 5 when the
    // zones are 1, 3 and 8.
    if (code < 1 || code > largest || position < 1 || static_cast<int32_t>(zoneTable[position].zoneCode) != code) {
      throw Fatal(diag, error_code::kSubbasinParameters, kUnsatzonBlockHead, "error! there is no code ", code,
                  " (from ", controlFileName, ") for a subbasin in ", name, ": the zone grid ",
                  ZoneGridFileName(), " holds no such code", kUnsatzonGroupText);
    }
    groups.Add(position);
    lastRead = code;
  }
  // The parameters are read line by line, so the rest of the code line, at least its newline, must
  // go first. Otherwise that remainder would be read as the kelsqd line.
  UnsatzonSkipLine(controlFile);

  struct Line {
    const char* message;
    std::vector<double>* target;
    const char* key;
  };
  // The order is that of the lines in the control file. The loop below addresses entries by index,
  // 3 for kelsqlat and 4 for QB-Red.Faktor, so inserting or moving an entry means adapting those
  // tests.
  const Line lines[] = {{"error reading kelsqd[", &kelsqd, "kelsqd"},
                        {"error reading kelsqi[", &kelsqi, "kelsqi"},
                        {"error reading channel network density[", &channel_density, "channel network density"},
                        {"error reading kelsqlat[", &kelsqlat, "kelsqlat"},
                        {"error reading QB-Red.Faktor[", &qb_reduction_factor, "QB-Red.Faktor"},
                        {"error reading SnowRunoff_fraction[", &SnowRunoff_fraction, "SnowRunoff_fraction"}};
  // This order also assigns the columns: the first number of each parameter line belongs to the
  // first listed position, and so on.
  const std::vector<int32_t> listed = groups.ListedPositions();
  for (size_t l = 0; l < std::size(lines); ++l) {
    // Each parameter has a line of its own with one value per listed code: a short line does not
    // take its last values from the next parameter's line.
    std::string text;
    entry_text::ReadLineWithoutEnd(controlFile, text);
    entry_text::LineCursor cursor(text);
    std::vector<double> read;
    for (const int32_t p : listed) {
      double value = 0;
      // With three listed codes and the line "14 20", the third request fails; the message then
      // names the third code and reports 2 numbers where 3 were expected. Surplus numbers at the
      // end of a line are never requested and cause no error.
      if (!cursor.Double(value)) {
        throw Fatal(diag, error_code::kSubbasinParameters, kUnsatzonBlockHead, lines[l].message,
                    static_cast<int32_t>(zoneTable[p].zoneCode), "] for ", name, kUnsatzonGroupText,
                    l == 4 ? "\n" : "", "\nthe ", lines[l].key, " line of ", entry_text::UserFileName(controlFileName),
                    ", \"", entry_text::WithoutLineEnd(text), "\", starts with ", read.size(),
                    " numbers; expected ", listed.size(), ", one for each subbasin code of the code line");
      }
      // Only kelsqlat is turned into a reciprocal below, so zero is refused here, while the
      // subbasin code is still at hand for the message.
      if (l == 3 && value == 0) {
        throw Fatal(diag, error_code::kSubbasinParameters, kUnsatzonBlockHead, "kelsqlat[",
                    static_cast<int32_t>(zoneTable[p].zoneCode), "] for ", name,
                    " is 0, which has no reciprocal (a negative value gives a constant baseflow)");
      }
      read.push_back(value);
    }
    // Expands the values of the listed codes to the full set of zones; the loop below relies on
    // the target having an entry for each position from 1 to n.
    groups.Spread(read, *lines[l].target);
  }
  // The conversion works in place and must run once per reading, after the values have been
  // spread. The other three parameters stay as they were read.
  for (int32_t p = 1; p <= n; ++p) {
    kelsqd[p] = unsatzon_kernels::RecessionMinutes(kelsqd[p]);
    kelsqi[p] = unsatzon_kernels::RecessionMinutes(kelsqi[p]);
    kelsqlat[p] = unsatzon_kernels::KelsqlatReciprocal(kelsqlat[p]);
  }
  // One element more than there are zones, so that the 1-based positions match those of the
  // parameter vectors; element 0 stays 0.
  subbasin_codes.assign(n + 1, 0);
  for (int32_t p = 1; p <= n; ++p) subbasin_codes[p] = zoneTable[p].zoneCode;
}

// The section is optional: without it heat_transfer keeps its earlier value. This reader has to
// run before ReadArcVegIntegration and ReadPermafrost, since both decide by heat_transfer.
void unsatzonmodellklasse::ReadHeatTransfer() {
  ReopenControlFile();
  if (FindSection("[heat_transfer]", false) != 0) {
    std::string rest;
    ReadValue(controlFile, "%d", &heat_transfer, " heat transfer switch of ", rest);
    // With the switch at zero or below, the rest of the section is not read and may hold anything.
    if (heat_transfer > 0) {
      ReadValue(controlFile, "%d", &heat_transfer_method, " method of heat transfer modelling ", rest);
      // The third and fourth values are read only to move on to the constants; both go into the
      // same variable and are dropped.
      int32_t unused = 0;
      ReadValue(controlFile, "%d", &unused, " third value of heat transfer ", rest);
      ReadValue(controlFile, "%d", &unused, " fourth value of heat transfer ", rest);
      struct Constant {
        const char* label;
        double* target;
      };
      // Values are matched to constants by order alone. Swapping two entries would silently store
      // each number in the wrong constant; the label does not select the value.
      const Constant constants[] = {{" dTModLowBoundBase ", &dTModLowBoundBase},
                                    {" dTModLapseRate ", &dTModLapseRate},
                                    {" dTModCDrySoil ", &dTModCDrySoil},
                                    {" dTModRhoDrySoil ", &dTModRhoDrySoil},
                                    {" dTModLamDrySoil ", &dTModLamDrySoil},
                                    {" dTModKmin ", &dTModKmin},
                                    {" dTModLamWat ", &dTModLamWat},
                                    {" dTModLamIce ", &dTModLamIce},
                                    {" dTModCWater ", &dTModCWater},
                                    {" dTModCIce20 ", &dTModCIce20},
                                    {" dTModCIce0 ", &dTModCIce0},
                                    {" dTModLatHeat ", &dTModLatHeat},
                                    {" dTModRhoWater ", &dTModRhoWater},
                                    {" dTModFactor ", &dTModFactor},
                                    {" dTModSEForStat ", &dTModSEForStat},
                                    {" dTModShortestStep ", &dTModShortestStep},
                                    {" dTModLongestStep ", &dTModLongestStep},
                                    {" dTModNFactorFreezing ", &dTModNFactorFreezing},
                                    {" dTModNFactorThawing ", &dTModNFactorThawing}};
      for (const Constant& constant : constants) ReadValue(controlFile, "%lf", constant.target, constant.label, rest);
      // Heat steps last whole seconds, between the shortest and the longest step.
      if (!(dTModShortestStep >= 1 && dTModShortestStep <= dTModLongestStep)) {
        // Picks the value to name in the message. A shortest step of 0.5 is reported itself; with
        // a shortest step of 10 and a longest of 5, the longest is reported. Because the
        // conditions are negated comparisons, a NaN in either value is refused too.
        const bool shortest = !(dTModShortestStep >= 1);
        throw Fatal(diag, error_code::kControlFileValue, "error in control file ", controlFileName,
                    ", section [heat_transfer]: the value of", shortest ? " dTModShortestStep " : " dTModLongestStep ",
                    "is ", shortest ? dTModShortestStep : dTModLongestStep,
                    "; expected 1 <= dTModShortestStep <= dTModLongestStep (seconds)");
      }
      const char* fileLabel = "Name of the temperature-file for the control point location in ";
      // Slot 6 follows the six control point files of ReadModelSection and is filled only when
      // heat transfer is switched on.
      ReadName(controlPointFiles[6], fileLabel);
      AddDefaultPath(defaultOutputDirectory, controlPointFiles[6]);
      ReadStatisticsName(temperatureStatistic, "name of the temperstatfiles in ");
      ReadOutputName(temperatureStack, "name of the temper-stacks in ", "Writecode temper in ");
      ReadOutputName(thawDepthGrid, "name of the thawdepth-grid (heat-tr.mod.) in ",
                     "Writecode thawdepth (heat-tr.mod.) in ");
      ReadOutputName(seStack, "name of the SE-stack (heat-tr.mod.) in ",
                     "Writecode SE-stack (heat-tr.mod.) in ");
    }
  }
  CloseControlFile();
}

void unsatzonmodellklasse::ReadArcVegIntegration() {
  ReopenControlFile();
  if (FindSection("[ArcVegIntegration]", false) != 0) {
    // The test comes before the section's own switch is read, so the mere presence of the section
    // without heat transfer stops the run, even if that switch would be 0.
    if (heat_transfer <= 0) {
      throw Fatal(diag, error_code::kArcVegWithoutHeatTransfer,
                  "ArcVeg integration is only available if heat_transfer is switched on. ");
    }
    std::string rest;
    ReadValue(controlFile, "%d", &ArcVegIntegration, " ArcVegIntegration switch of ", rest);
    ReadOutputName(excessIceStack, "name of the ExcessIceFactor-stack in ",
                   "Writecode ExcessIceFactor-stack in ");
  }
  CloseControlFile();
}

// Unlike the other sections, this one is not read by position: each line is handed to
// ApplyTuningLine, which receives max_error and max_iterations as its targets. Reading stops at
// the line it reports as the end, or at the end of the file. Without the section both settings
// keep their values.
void unsatzonmodellklasse::ReadTuning() {
  ReopenControlFile();
  if (FindSection("[unsatzon_tuning]", false) != 0) {
    // Room for kNameLimit characters, the newline and the terminating zero. fgets delivers a
    // longer line in several pieces, and each piece is then treated as a line.
    std::vector<char> line(kNameLimit + 2, '\0');
    while (std::fgets(line.data(), static_cast<int>(line.size()), controlFile) != nullptr) {
      std::string key;
      const unsatzon_kernels::TuningLine outcome =
          unsatzon_kernels::ApplyTuningLine(line.data(), max_error, max_iterations, key);
      if (outcome == unsatzon_kernels::TuningLine::kEnd) break;
      if (outcome == unsatzon_kernels::TuningLine::kNotNumber) ControlFileError(key + " of [unsatzon_tuning] ", name);
    }
  }
  CloseControlFile();
}

// Applies only when heat_transfer is 0 and all three grids are found; otherwise it returns without
// touching the control file or the settings. It therefore needs the switch from ReadHeatTransfer
// and a filled grid list.
void unsatzonmodellklasse::ReadPermafrost() {
  if (heat_transfer != 0) return;
  if (FindGrid("PermafrostThawDepth", true) <= 0 || FindGrid("SnowFreeDaysGrid", true) <= 0 ||
      FindGrid("ThawCoeffPermaFrost", true) <= 0) {
    return;
  }
  permafrostThawDepth = gridList[RequireGrid("PermafrostThawDepth")].grid;
  ReopenControlFile();
  // The result is not tested here, in contrast to the optional sections, which pass false and skip
  // their values on 0.
  FindSection("[permafrost]", true);
  std::string rest;
  int32_t method = 0;
  double unused = 0;
  ReadValue(controlFile, "%d", &method, "method of [permafrost] ", rest);
  ReadValue(controlFile, "%lf", &unused, "second value of [permafrost] ", rest);
  ReadValue(controlFile, "%lf", &unused, "third value of [permafrost] ", rest);
  // A local object: the entry has to be consumed to reach the reduced conductivity, but it is
  // discarded on return. Of this section's values only ksat_permafrost is kept.
  NamedOutput statistic;
  ReadStatisticsName(statistic, "statistics file of [permafrost] ");
  ReadValue(controlFile, "%lf", &ksat_permafrost, "reduced k_sat (in m/s)", rest);
  CloseControlFile();
}

// Needs pond_use from ReadModelSection and the grid list. Without flow control or a lake_codes
// grid it returns early and leaves lake_use unchanged.
void unsatzonmodellklasse::ReadLakeModelSection(const std::string& sectionName) {
  if (flowControl == 0) return;
  if (FindGrid("lake_codes", true) <= 0) {
    Report(diag, "INFO: ", "no LAKE-grid was found in ", name, "\n", "Lake modelling is switched off for ", name,
           ".");
    return;
  }
  ReopenControlFile();
  FindSection(sectionName, true);
  std::string rest;
  ReadValue(controlFile, "%d", &lake_use, "flow control parameter for ", rest);
  // Overrides the value just read, so in response unit mode the lake model stays off whatever the
  // control file says.
  if (responseUnitMode != 0) lake_use = 0;
  if (lake_use == 0) {
    CloseControlFile();
    return;
  }
  if (pond_use != 1) {
    // Closed directly, with the result ignored, so that a failure to close cannot replace the
    // pond_use error reported next.
    std::fclose(controlFile);
    controlFile = nullptr;
    Report(diag, "ERROR: ", "\n\n=======================================\n", "!!!! ERROR !!!! \n\n",
           "Error in initialization method for ", sectionName, ".\n", "pond_use must be set in ", name, "\n",
           "for using the ", sectionName, "\n\n=======================================\n");
    // The message has already been written by Report, so the bare error code is thrown rather than
    // a Fatal.
    throw error_code::kLakeSetUp;
  }
  ReadValue(controlFile, "%d", &lake_ini_method, "initialization method for ", rest);
  // Done by hand instead of through CloseControlFile so that the error can name the section; the
  // handle is likewise cleared before the result is tested.
  const int closed = std::fclose(controlFile);
  controlFile = nullptr;
  if (closed != 0) {
    throw Fatal(diag, error_code::kFileClose, "error closing ", controlFileName,
                "after reading initialization method for ", sectionName);
  }
  lakeCodes = gridList[RequireGrid("lake_codes")].grid;
  // Checked after the file has been closed, so this error leaves no open handle behind.
  if (lake_ini_method != 1 && lake_ini_method != 2) {
    throw Fatal(diag, error_code::kLakeSetUp, "\n\n=======================================\n",
                "!!!! ERROR !!!! \n\n ", "Error in initialization method for ", sectionName, ".\n",
                "Allowed values for lake-ini-method are 1 (no change of grids) or 2 (adjust DEM, SLOPE, DRAIN).\n",
                "In either case, theta_soil will be set to saturation,\n",
                "if the cell is marked as lake and POND is > 0. Also, the groudwater level\n", "will be set to 0.",
                "\n\n=======================================\n");
  }
  // Comes last because lake_use, lake_ini_method and lakeCodes are set by now and the method is
  // known to be 1 or 2.
  LakeSetUp();
}
