// Unsaturated zone: its section "[unsatzon_model_v2]" of the storage content file (the flow-time
// zones and the linear storages of direct runoff and interflow), written at the end of a run and
// read in the link phase of the next, with the older layout "[unsatzon_model]" still read.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "gridio/gridfileobject.h"
#include "unsatzone/storage_kernels.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

// Most stored zones of one subbasin that a section may hold.
constexpr int32_t kMostStoredZones = 10000000;

}  // namespace

// Does not return: it throws with both numbers in the message. Both are passed as double so that
// counts, codes and parameters can share one message; the callers give the expected value first
// and the one from the file second.
void unsatzonmodellklasse::StorageMismatchError(const std::string& label, double current, double stored) {
  throw Fatal(diag, error_code::kStorageFileContent, "error in storage file content reading ", label,
              ":\nvalue in actual control is:   ", current, "\nbut value in storage file is: ", stored,
              "\nKalvo throws...");
}

// For a number that could not be parsed, in contrast to one that was parsed but differs. The
// message names storagePath_, so that must be set before the first read.
void unsatzonmodellklasse::StorageValueUnreadable(const std::string& label) {
  throw Fatal(diag, error_code::kStorageFileContent, "error in storage file content reading ", label,
              ": the value is missing or unreadable in ", storagePath_);
}

// Drops the rest of the current line, which holds the label written behind the numbers. Call it
// after the last number of a line, since numbers still unread there would be lost. It also ends at
// the end of the file, so a last line without a line break does no harm.
void unsatzonmodellklasse::SkipStorageLine() {
  int c;
  while ((c = std::fgetc(storageFile_)) != EOF && c != '\n') {
  }
}

// Leading blanks, tabs and line breaks are skipped by fscanf. Label text in the place of a number
// gives 0 conversions and the end of the file gives EOF; both end in the error.
int32_t unsatzonmodellklasse::ReadStorageInt(const std::string& label) {
  int32_t value = 0;
  if (storageFile_ == nullptr || std::fscanf(storageFile_, "%d", &value) != 1) StorageValueUnreadable(label);
  return value;
}

double unsatzonmodellklasse::ReadStorageNumber(const std::string& label) {
  double value = 0;
  if (storageFile_ == nullptr || std::fscanf(storageFile_, "%lf", &value) != 1) StorageValueUnreadable(label);
  return value;
}

// Compares without changing current. The parameter lists are written with %g, which keeps six
// significant digits, so 0.123456789 comes back as 0.123457; the decision is therefore left to
// StoredValueAgrees and not to an exact comparison.
void unsatzonmodellklasse::ReadStorageValue(double& current, const std::string& label) {
  const double stored = ReadStorageNumber(label);
  if (!storage_kernels::StoredValueAgrees(stored, current)) StorageMismatchError(label, current, stored);
}

// Writes nothing while the link phase is incomplete, because the zones, QDd and QIi exist only
// after it. The order of the lines is a contract with ReadStorageContent, which reads by position
// and skips the labels: a change here needs the same change there.
void unsatzonmodellklasse::WriteStorageContent(bool append) {
  if (flowControl == 0 || !tracersLinked) return;
  std::string path = storage_file_name;
  AddDefaultPath(defaultOutputDirectory, path);
  FILE* out = std::fopen(path.c_str(), append ? "a" : "w");
  if (out == nullptr) {
    throw Fatal(diag, error_code::kOutputFileOpen, "error opening storage content file ", path,
                " for writing");
  }
  const int32_t n = zoneCount;
  // Positions count from 1, so element 0 is left out. The values share one line with the label at
  // its end, which lets the reader take n numbers and then skip the line.
  const auto list = [&](const std::vector<double>& values, const char* label) {
    for (int32_t p = 1; p <= n; ++p) std::fprintf(out, "%g ", values[static_cast<size_t>(p)]);
    std::fprintf(out, "%s\n", label);
  };
  std::fprintf(out, "[unsatzon_model_v2]\n");
  std::fprintf(out, "%d (number of subasins)\n", n);
  // The reader compares this step with its own to choose between a plain copy and a conversion of
  // the zones; 60 goes out as 60.000 and comes back as 60.
  std::fprintf(out, "%.3lf (timestep in minutes)\n", interval);
  // Written without decimals because the reader takes the codes as integers.
  for (int32_t p = 1; p <= n; ++p) std::fprintf(out, "%.0f\t", subbasin_codes[static_cast<size_t>(p)]);
  std::fprintf(out, "(code)\n");
  list(kelsqd, "(kelsqd in min)");
  list(kelsqi, "(kelsqi in min)");
  list(channel_density, "(drainage density)");
  list(kelsqlat, "(inverse recession constant for baseflow [needed when using no groundwater model])");
  list(qb_reduction_factor, "(max. baseflow [needed when using no groundwater model])");
  list(SnowRunoff_fraction, "(surface runoff fraction of snowmelt)");
  std::fprintf(out, "%d (number of tracers)\n", tracerCount);
  // The states carry every digit, so that a run continued from the file equals an unbroken one.
  for (int32_t e = 0; e <= tracerCount; ++e) {
    std::fprintf(out, "%d (0=runoff, 1...9 = tracers)\n", e);
    for (int32_t f = 1; f <= n; ++f) {
      // A subbasin with maxzeit 3 takes nine lines: this header, three pairs of QD and QI lines,
      // then QDd and QIi.
      const int32_t zones = static_cast<int32_t>(maxzeit[static_cast<size_t>(f)]);
      std::fprintf(out, "%d %d (zone %d and maxzeit)\n", f, zones, f);
      for (int32_t h = 1; h <= zones; ++h) {
        const flow_time_zone_entry& qd = zoneFZT_QD[e][f][h];
        const flow_time_zone_entry& qi = zoneFZT_QI[e][f][h];
        std::fprintf(out, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QD.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                     qd.n, qd.sx, qd.zonenwert, qd.rel, qd.RelCellSum);
        std::fprintf(out, "%.17g %.17g %.17g %.17g %.17g (zoneFZT_QI.n/.sx/.zonenwert/.rel/.RelCellSum)\n",
                     qi.n, qi.sx, qi.zonenwert, qi.rel, qi.RelCellSum);
      }
      std::fprintf(out, "%.17g (QDd[%d][%d])\n", QDd[static_cast<size_t>(e)][f], e, f);
      std::fprintf(out, "%.17g (QIi[%d][%d])\n", QIi[static_cast<size_t>(e)][f], e, f);
    }
  }
  std::fprintf(out, "\n");
  // The error flag has to be asked before fclose, after which the stream may no longer be used.
  // The close flushes the buffer and can itself fail, for example on a full disk. It stands first
  // in the condition so that the file is closed even when an earlier write failed.
  const bool written = std::ferror(out) == 0;
  if (std::fclose(out) != 0 || !written) {
    throw Fatal(diag, error_code::kOutputFileOpen, "error writing storage content file ", path);
  }
}

// Fills zoneFZT_QD, zoneFZT_QI, QDd and QIi in place, so InitTracers must have sized them before.
// The other entries of the section are compared with the running set-up, and a mismatch throws.
void unsatzonmodellklasse::ReadStorageContent() {
  if (flowControl == 0) return;
  storagePath_ = storage_file_name;
  AddDefaultPath(initialStateDirectory, storagePath_);
  storageFile_ = std::fopen(storagePath_.c_str(), "rt");
  if (storageFile_ == nullptr) {
    throw Fatal(diag, error_code::kStorageFileOpen, "error opening storage content file ", storagePath_);
  }
  // Closed however the reading ends.
  struct CloseOnExit {
    // A reference to the member and not a copy, so that storageFile_ itself becomes null after the
    // close and the read helpers report an error instead of using a closed stream.
    FILE*& file;
    ~CloseOnExit() {
      if (file != nullptr) std::fclose(file);
      file = nullptr;
    }
  } closeOnExit{storageFile_};

  std::vector<char> line(kNameLimit + 1, '\0');
  // Leaves the file position behind the line that holds the tag, where the first number of the
  // section is expected.
  const auto findLine = [&](const char* tag) {
    while (std::fgets(line.data(), static_cast<int>(line.size()), storageFile_) != nullptr) {
      if (std::strstr(line.data(), tag) != nullptr) return true;
    }
    return false;
  };
  const bool withStep = findLine("[unsatzon_model_v2]");
  if (!withStep) {
    Report(diag, "",
           "INFORMATION: couldn't find section [unsatzon_model_v2], looking now for [unsatzon_model] in ",
           storagePath_);
    // The first search has run to the end of the file, so the second must start again from the
    // top.
    std::rewind(storageFile_);
    if (!findLine("[unsatzon_model]")) {
      throw Fatal(diag, error_code::kStorageFileContent,
                  "error locking for the section [unsatzon_model_v2] or [unsatzon_model] in ", storagePath_);
    }
  }

  const int32_t n = zoneCount;
  const int32_t storedCount = ReadStorageInt("number of subbasins");
  SkipStorageLine();
  if (storedCount != n) StorageMismatchError("number of subbasins", n, storedCount);
  // The older layout stores no step. Taking the own one makes the ratio 1 and leads to the plain
  // copy below.
  double storedInterval = interval;
  if (withStep) {
    storedInterval = ReadStorageNumber("timestep in minutes");
    SkipStorageLine();
    // The ratio of the steps divides by it.
    if (!(storedInterval > 0) || !std::isfinite(storedInterval)) {
      StorageMismatchError("timestep in minutes", interval, storedInterval);
    }
  }
  // Own steps per stored step: a file from a run with 1440 minutes read by a run with 60 gives 24,
  // the reverse gives 1/24.
  const double ratio = storedInterval / interval;
  for (int32_t p = 1; p <= n; ++p) {
    const int32_t code = ReadStorageInt("subbasin code");
    const double current = subbasin_codes[static_cast<size_t>(p)];
    // The order of the subbasins counts as well as their codes, because the states below are
    // assigned by position.
    if (code != current) StorageMismatchError("subbasin code", current, code);
  }
  SkipStorageLine();
  // Only checked: the values of the control file stay in force.
  const struct {
    std::vector<double>* values;
    const char* label;
  } lists[] = {{&kelsqd, "kelsqd"},     {&kelsqi, "kelsqi"},          {&channel_density, "flussdichte"},
               {&kelsqlat, "kelsqlat"}, {&qb_reduction_factor, "Q0"}, {&SnowRunoff_fraction, "SR_Anteil"}};
  for (const auto& entry : lists) {
    for (int32_t p = 1; p <= n; ++p) {
      // A local copy is passed, so the parameter vector cannot be altered by the check.
      double current = (*entry.values)[static_cast<size_t>(p)];
      ReadStorageValue(current, entry.label);
    }
    SkipStorageLine();
  }
  const int32_t storedTracers = ReadStorageInt("number of tracers");
  SkipStorageLine();
  if (storedTracers != tracerCount) StorageMismatchError("number of tracers", tracerCount, storedTracers);

  // One zone line: its five numbers, or the mismatch of the count read.
  const auto readZone = [&](flow_time_zone_entry& zone, const char* label) {
    const int got = std::fscanf(storageFile_, "%lf %lf %lf %lf %lf", &zone.n, &zone.sx, &zone.zonenwert,
                                &zone.rel, &zone.RelCellSum);
    // fscanf returns a negative number at the end of the file; the message shows that as 0 numbers
    // read.
    if (got != 5) StorageMismatchError(label, 5, got < 0 ? 0 : got);
    SkipStorageLine();
  };
  const char* kQDFields = "number of fields for zonal statistics QD";
  const char* kQIFields = "number of fields for zonal statistics QI";
  std::vector<flow_time_zone_entry> storedQD;
  std::vector<flow_time_zone_entry> storedQI;
  for (int32_t e = 0; e <= tracerCount; ++e) {
    const int32_t index = ReadStorageInt("actual tracers(0=runoff)");
    SkipStorageLine();
    // The running index shows whether the reading is still in step with the blocks, before values
    // land under the wrong tracer.
    if (index != e) StorageMismatchError("actual tracers(0=runoff)", e, index);
    for (int32_t f = 1; f <= n; ++f) {
      const int32_t zone = ReadStorageInt("actual zone");
      const int32_t m = ReadStorageInt("maxzeit of actual subbasin");
      SkipStorageLine();
      if (zone != f) StorageMismatchError("actual zone", f, zone);
      const int32_t M = static_cast<int32_t>(maxzeit[static_cast<size_t>(f)]);
      std::vector<flow_time_zone_entry>& qd = zoneFZT_QD[e][f];
      std::vector<flow_time_zone_entry>& qi = zoneFZT_QI[e][f];
      // With equal steps the zones match one to one, so their number must agree and the numbers go
      // straight into the model's arrays.
      if (storedInterval == interval) {
        if (m != M) StorageMismatchError("maxzeit of actual subbasin", M, m);
        for (int32_t h = 1; h <= M; ++h) {
          readZone(qd[h], kQDFields);
          readZone(qi[h], kQIFields);
        }
        QDd[static_cast<size_t>(e)][f] = ReadStorageNumber("QDd");
        SkipStorageLine();
        QIi[static_cast<size_t>(e)][f] = ReadStorageNumber("QIi");
        SkipStorageLine();
        continue;
      }
      // The count comes from the file and sizes the two vectors below, so it is bounded before
      // memory is requested. Zero is allowed and leaves just the unused element 0.
      if (m < 0 || m > kMostStoredZones) StorageMismatchError("maxzeit of actual subbasin", M, m);
      storedQD.assign(static_cast<size_t>(m) + 1, flow_time_zone_entry{0, 0, 0, 0, 0});
      storedQI.assign(static_cast<size_t>(m) + 1, flow_time_zone_entry{0, 0, 0, 0, 0});
      for (int32_t j = 1; j <= m; ++j) {
        readZone(storedQD[j], kQDFields);
        readZone(storedQI[j], kQIFields);
      }
      // The m stored zones go into temporary vectors first, as the model's own arrays have room
      // for M zones and m may be larger.
      storage_kernels::ConvertStoredZones(storedQD.data(), storedQI.data(), m, ratio, qd.data(), qi.data(),
                                          M);
      // Amounts per step are scaled to the own step: with a ratio of 24 a stored 2.4 becomes 0.1.
      QDd[static_cast<size_t>(e)][f] = ReadStorageNumber("QDd") / ratio;
      SkipStorageLine();
      QIi[static_cast<size_t>(e)][f] = ReadStorageNumber("QIi") / ratio;
      SkipStorageLine();
    }
  }
}
