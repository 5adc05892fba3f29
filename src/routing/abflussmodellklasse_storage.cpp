// Discharge routing: the section "[routing_model_v2]" of the storage content file, written at the
// end of a run (the routing's section comes first and creates the file) and read at the start of
// the next, and the entry of a stored value that differs from the control file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "gridio/gridfileobject.h"
#include "routing/abflussmodellklasse.h"
#include "tables/entry_text.h"

namespace {

// Searches the rest of the file for a line that contains text; the file stands after that line.
bool FindStoredLine(FILE* file, const char* text) {
  std::string line;
  while (entry_text::ReadLineWithoutEnd(file, line)) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

class StorageFileCloser {
 public:
  explicit StorageFileCloser(FILE* file) : file_(file) {}
  ~StorageFileCloser() { std::fclose(file_); }
  StorageFileCloser(const StorageFileCloser&) = delete;
  StorageFileCloser& operator=(const StorageFileCloser&) = delete;

 private:
  FILE* file_;
};

// The rows of the water that the rivers and the reservoirs leave to the next step's irrigation.
constexpr const char* kCarriedRiverLabel = "maxirrig";
constexpr const char* kCarriedReservoirLabel = "maxirrigFromReservoirs";

}  // namespace

void abflussmodellklasse::WriteStorageContent() {
  const bool named = !storageFileName.empty();
  std::string path = named ? storageFileName : std::string("storage.ftz");
  AddDefaultPath(defaultOutputDirectory, path);
  FILE* file = std::fopen(path.c_str(), "wt");
  if (file == nullptr) {
    if (named) {
      Report(diag, "WARNING: ", "couldn't open file \"", path,
             "\" \n(model version doesn't support this feature or write access error)");
    } else {
      Report(
          diag, "WARNING: ", "couldn't open file ", path,
          " \n(no filename was given or model version \ndoesn't support this feature or the current user has "
          "no write access)");
    }
    return;
  }
  std::fprintf(file, "[routing_model_v2]\n");
  std::fprintf(file, "%.3lf (timestep in minutes)\n", interval);
  for (size_t r = 1; r < routings.size(); ++r) {
    routings[r]->KeepReservoirStates();
    routings[r]->WriteStorageBlock(file);
  }
  WriteCarriedIrrigation(file);
  std::fprintf(file, "\n");
  if (tracerCount > 0) {
    // The tracers in the channels' storages, a section of its own so that older files stay readable.
    std::fprintf(file, "[routing_model_tracers]\n");
    for (size_t r = 1; r < routings.size(); ++r) routings[r]->WriteChannelTracers(file);
    std::fprintf(file, "\n");
  }
  const bool written = std::ferror(file) == 0;
  if (std::fclose(file) != 0 || !written) {
    Report(diag, "WARNING: ", "error writing file ", path,
           " (check disk space): the routing states of this run are not stored completely");
  }
}

void abflussmodellklasse::ReadStorageContent(const std::string& fileName, int32_t readSwitch) {
  if (flowControl == 0 || rank != 0) return;
  // A routing-only run has no unsaturated zone to name the file: it reads the one it writes unnamed.
  const std::string readName = fileName.empty() && routingOnly ? std::string("storage.ftz") : fileName;
  if (readName.empty()) return;
  storageFileName = fileName;
  if (readSwitch == 0 || readSwitch == 2 || readSwitch == 4) return;
  // The states are read over the start states of the channels, which need the runoff input.
  if (Qg == nullptr) return;
  std::string path = readName;
  AddDefaultPath(initialStateDirectory, path);
  FILE* file = std::fopen(path.c_str(), "rt");
  if (file == nullptr)
    throw Fatal(diag, error_code::kStorageFileOpen, "error opening storage content file ", path);
  StorageFileCloser closer(file);
  int32_t version = 2;
  if (!FindStoredLine(file, "[routing_model_v2]")) {
    std::rewind(file);
    version = 1;
    if (!FindStoredLine(file, "[routing_model]")) {
      throw Fatal(diag, error_code::kStorageFileContent,
                  "error locking for the section [routing_model_v2] or [routing_model] in ", path);
    }
  }
  double storedStep = interval;
  if (version == 2) {
    // The stored states are scaled by the ratio of the time steps: the stored one must be a step.
    if (std::fscanf(file, "%lf", &storedStep) != 1 || !std::isfinite(storedStep) || storedStep <= 0) {
      throw Fatal(diag, error_code::kStorageFileContent,
                  "error reading the time step of [routing_model_v2] in file ", path,
                  " (position 1): the value is missing or unreadable");
    }
    int c;
    while ((c = std::fgetc(file)) != EOF && c != '\n') {
    }
  }
  bool endsMissing = false;
  for (size_t r = 1; r < routings.size(); ++r) {
    // What a file without the running-average lines leaves as it is comes from the reservoirs.
    routings[r]->KeepReservoirStates();
    routings[r]->ReadStorageBlock(file, path, version, storedStep);
    routings[r]->ApplyStoredReservoirStates();
    endsMissing = endsMissing || routings[r]->StoredEndsMissing();
  }
  ReadCarriedIrrigation(file, path);
  if (tracerCount > 0) {
    if (FindStoredLine(file, "[routing_model_tracers]")) {
      for (size_t r = 1; r < routings.size(); ++r) routings[r]->ReadChannelTracers(file, path);
    } else {
      Report(diag, "", "INFORMATION: no section [routing_model_tracers] in ", path,
             ": the channels' storages start without tracers");
    }
  }
  if (endsMissing) {
    Report(diag, "WARNING: ", "the storage content file ", path,
           " holds no end of the water in transit of the channels' sub-channels (a file written before they "
           "were kept): the restart assumes the delay of the first row of every channel's "
           "water-level-discharge table");
  }
}

void abflussmodellklasse::WriteCarriedIrrigation(FILE* file) const {
  // The irrigation of the next step takes what the rivers and the reservoirs of this one can give.
  if (irrigationDemand == nullptr) return;
  const auto write = [&](const std::vector<std::vector<double>>& rows, const char* label) {
    for (size_t t = 0; t < rows.size(); ++t) {
      for (double value : rows[t]) std::fprintf(file, "%.17g ", value);
      std::fprintf(file, "(%s[%zu] by position 0..%zu)\n", label, t, rows[t].size() - 1);
    }
  };
  write(maxirrig, kCarriedRiverLabel);
  write(maxirrigFromReservoirs, kCarriedReservoirLabel);
}

void abflussmodellklasse::ReadCarriedIrrigation(FILE* file, const std::string& path) {
  if (irrigationDemand == nullptr) return;
  std::string line;
  long mark = std::ftell(file);
  bool found = false;
  while (entry_text::ReadLineWithoutEnd(file, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) {
      mark = std::ftell(file);
      continue;
    }
    found = line.find(std::string("(") + kCarriedRiverLabel + "[0]") != std::string::npos;
    break;
  }
  std::fseek(file, mark, SEEK_SET);
  if (!found) {
    // Files written before these rows were kept: the first step starts as the first step of a run.
    Report(diag, "WARNING: ", "the storage content file ", path,
           " holds no water that rivers and reservoirs leave to the irrigation of the next step (a file "
           "written before it was kept): the restart starts with none");
    return;
  }
  const auto read = [&](std::vector<std::vector<double>>& rows, const char* label) {
    for (size_t t = 0; t < rows.size(); ++t) {
      const std::string record = std::string(label) + "[" + std::to_string(t) + "]";
      const bool read = entry_text::ReadLineWithoutEnd(file, line);
      const size_t description = read ? line.find("(" + record + " ") : std::string::npos;
      if (description == std::string::npos) {
        throw Fatal(diag, error_code::kStorageFileContent, "error reading ", record, " in file ", path,
                    " (section [routing_model_v2]): its line is missing");
      }
      const std::string values = line.substr(0, description);
      const char* at = values.c_str();
      size_t count = 0;
      bool fits = true;
      while (fits) {
        char* next = nullptr;
        const double value = std::strtod(at, &next);
        if (next == at) break;
        fits = std::isfinite(value) && count < rows[t].size();
        if (fits) rows[t][count++] = value;
        at = next;
      }
      const size_t rest = values.find_first_not_of(" \t", static_cast<size_t>(at - values.c_str()));
      if (!fits || count != rows[t].size() || rest != std::string::npos) {
        throw Fatal(diag, error_code::kStorageFileContent, "error reading ", record, " in file ", path,
                    " (section [routing_model_v2]): expected ", rows[t].size(),
                    " finite numbers, one per subbasin position, read \"", values, "\"");
      }
    }
  };
  read(maxirrig, kCarriedRiverLabel);
  read(maxirrigFromReservoirs, kCarriedReservoirLabel);
}

void abflussmodellklasse::ReportStorageMismatch(const std::string& fileName, double controlValue,
                                                double storedValue) {
  throw Fatal(diag, error_code::kRoutingStorageValue, "error in storage file content reading ", fileName,
              ":\nvalue in actual control is:   ", controlValue,
              "\nbut value in storage file is: ", storedValue, "\nKalvo throws...");
}
