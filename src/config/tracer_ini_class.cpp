// Reading of "[substance_transport]": the tracer count and one line of keys per tracer.
#include "config/tracer_ini_class.h"

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "common/file_guard.h"
#include "tables/entry_text.h"

namespace {

// Reads the tracers of the run into a table and reports failure as a number instead of an
// exception. The constructor calls ReadSection, which opens the control file, takes the count and
// then one line per tracer: it derives the name, compares it with the earlier ones and lets
// ReadTracerKeys fill in the rest. The helpers below work on text alone and do not touch the
// object. Failures inside travel as thrown int codes and end in the constructor, which then
// empties the table.
constexpr char kQuote = '"';

bool IsTracerSpace(char c) {
  // The cast matters: std::isspace is undefined for a negative char, which a byte beyond ASCII can
  // be.
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// The first up to 3 characters of the line's first blank-delimited token, filled up to 3 with
// "_", letters A to Z in lower case.
std::string TracerName(const std::string& line) {
  // "Tritium" gives "tri", "U 5" gives "u__" and an empty line gives "___". Characters other than
  // A to Z stay as they are.
  size_t start = 0;
  while (start < line.size() && IsTracerSpace(line[start])) ++start;
  std::string name;
  for (size_t p = start; p < line.size() && !IsTracerSpace(line[p]) && name.size() < 3; ++p) name += line[p];
  name.resize(tracer_entry::kNameLength, '_');
  for (char& c : name) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return name;
}

// Plain substring search: of two words where one contains the other, callers have to test the
// longer first.
bool Contains(const std::string& line, const char* key) {
  return line.find(key) != std::string::npos;
}

// The position behind the first "=" that follows key; npos when there is none.
size_t BehindEquals(const std::string& line, size_t keyPosition, const std::string& key) {
  // The search starts behind the key itself. For "half_time = 12.3 d" with the key at 0 it starts
  // at 9, finds "=" at 10 and returns 11; the blank there is left to ReadNumber.
  const size_t equals = line.find('=', keyPosition + key.size());
  return equals == std::string::npos ? equals : equals + 1;
}

// A number as "%lf" reads it from text (leading white space passed over); false when there is
// none. end receives the position behind it.
bool ReadNumber(const char* text, double& value, const char** end = nullptr) {
  char* behind = nullptr;
  const double read = std::strtod(text, &behind);
  if (behind == text) return false;
  value = read;
  if (end != nullptr) *end = behind;
  return true;
}

// An int as "%d" reads it from text; false when there is none or it does not fit.
bool ReadInteger(const char* text, int32_t& value) {
  char* end = nullptr;
  errno = 0;
  const long read = std::strtol(text, &end, 10);
  // Where long is wider than 32 bits, 3000000000 converts without ERANGE and only the comparison
  // stops it; with a 32-bit long strtol reports ERANGE itself. strtol does not reset errno, hence
  // the clearing above.
  if (end == text || errno == ERANGE || read < std::numeric_limits<int32_t>::min() ||
      read > std::numeric_limits<int32_t>::max()) {
    return false;
  }
  value = static_cast<int32_t>(read);
  return true;
}

// The blank-delimited token that begins text (leading white space passed over); empty when there
// is none.
std::string ReadToken(const char* text) {
  while (*text != '\0' && IsTracerSpace(*text)) ++text;
  const char* end = text;
  while (*end != '\0' && !IsTracerSpace(*end)) ++end;
  return std::string(text, end);
}

}  // namespace

tracer_ini_class::tracer_ini_class(int32_t& result, DiagStream* diagStream, const std::string& controlFile,
                                   int32_t /*unused*/, int32_t& count, tracer_entry*& table,
                                   const RunDomain& domain)
    : GridFileObject(diagStream, controlFile, domain) {
  name = "tracer_ini";
  result = 0;
  try {
    ReadSection();
    count = tracerCount;
    table = tracerTable.empty() ? nullptr : tracerTable.data();
  } catch (int code) {
    result = code;
  } catch (...) {
    result = 103;
  }
  if (result != 0) {
    // A failure in a later line leaves earlier entries filled; they are dropped so that the object
    // does not show a partly read table.
    tracerCount = 0;
    tracerTable.clear();
  }
}

void tracer_ini_class::ReadSection() {
  controlFile = std::fopen(controlFileName.c_str(), "r");
  if (controlFile == nullptr)
    throw Fatal(diag, error_code::kInputFileOpen, "error opening ", controlFileName);
  FileGuard guard(controlFile);

  FindSection("[substance_transport]", true);
  std::string rest;
  int32_t n = 0;
  ReadValue(controlFile, "%i", &n, " number of tracers in ", rest);
  // Checked before the table is sized: 9 passes, 10 is refused. Zero or a negative count passes
  // too and skips the reading below, so the table stays empty.
  if (n > kMaxTracers) {
    throw Fatal(diag, error_code::kTooManyTracers, "not more than ", kMaxTracers,
                " tracer species are allowed at one time (they need a very lot of memory!)");
  }

  if (n > 0) {
    // Sized once, with the tracer number as index. The reference taken in the loop and the pointer
    // handed out later stay valid only while the vector is not resized.
    tracerTable.assign(n + 1, tracer_entry{});
    tracerTable[0].half_time = 0;
    std::string line;
    for (int32_t i = 1; i <= n; ++i) {
      *diag << "reading parameters for tracer " << i << " ..."
            << "[end-entry]";
      entry_text::ReadLine(controlFile, line);  // empty at the end of the file
      if (line.size() > kMaxLineLength) {
        throw Fatal(diag, error_code::kTracerParameter, "error reading parameters for tracer ", i,
                    ": its line is longer than ", static_cast<int32_t>(kMaxLineLength), " characters");
      }
      tracer_entry& tracer = tracerTable[i];
      // At the end of the file the line is empty and the name becomes "___"; the missing key words
      // then stop the reading in ReadTracerKeys at the latest.
      tracer.name = TracerName(line);
      // Comparing with the earlier entries covers each pair once. "Chloride" as tracer 1 and
      // "CHLoroform" as tracer 2 both shorten to "chl", so reading stops at tracer 2.
      for (int32_t k = 1; k < i; ++k) {
        if (tracerTable[k].name != tracer.name) continue;
        throw Fatal(diag, error_code::kTracerNamesClash,
                    "\n----------- ERROR in substance_transport ---------\n\nsubstance #", i,
                    " and substance #", k, " have the same\nfirst 3 chars (lowercase) in its name (",
                    tracer.name, " <-> ", tracerTable[k].name,
                    ")\n\n--------------------------------------------------\n");
      }
      ReadTracerKeys(line, i, n, tracer);
      // Has to name the same "=" keys that ReadTracerKeys looks up; a key added there belongs here
      // too. The check is reached only when all required keys of the line were read.
      static const std::vector<std::string> kTracerKeys = {"half_time", "min_conc", "max_conc", "soilini", "gwini",
                                                           "statcode",  "gridcode", "path",     "statext", "gridext"};
      entry_text::WarnUnknownKeys(diag, line, "[substance_transport] (tracer " + std::to_string(i) + ")",
                                  entry_text::UserFileName(controlFileName), kTracerKeys);
      *diag << "done."
            << "[end-entry]";
    }
  }

  // The member is cleared before the close because the stream is gone after fclose even when that
  // reports an error; it must not be used or closed again through controlFile.
  FILE* open = controlFile;
  controlFile = nullptr;
  if (std::fclose(open) != 0) throw Fatal(diag, error_code::kFileClose, "error closing ", controlFileName);
  tracerCount = n;
}

// Checks the line in a fixed order, so of several mistakes the first in that order is reported,
// wherever the keys stand in the line. Fields are written as they are read: after a throw the
// entry is partly filled, and the constructor discards it.
void tracer_ini_class::ReadTracerKeys(const std::string& line, int32_t i, int32_t n, tracer_entry& tracer) {
  // 1: radioactive or not.
  if (Contains(line, "non_radioactive")) {
    // "non_radioactive" contains "radioactive", so the longer word is tested first; the other way
    // round no tracer could be non-radioactive. The evaporation words below need the same order.
    tracer.radioactive = 0;
    tracer.half_time = -9999;
  } else if (Contains(line, "radioactive")) {
    tracer.radioactive = 1;
  } else {
    throw Fatal(diag, error_code::kTracerParameter, "error reading parameters for tracer ", i,
                ":\n need a key word ", kQuote, "radioactive", kQuote, " or ", kQuote, "non_radioactive",
                kQuote, "\n(may be, the number of tracers (", n, ") is wrong?\n");
  }

  // 2: the half-life of a radioactive tracer, in days.
  if (tracer.radioactive == 1) {
    const size_t at = line.find("half_time");
    if (at == std::string::npos) {
      throw Fatal(diag, error_code::kTracerParameter, "error in tracer_info_table tracer ", i, ": need a ",
                  kQuote, "half_time", " = xxxx d", kQuote, " sequence!");
    }
    const size_t value = BehindEquals(line, at, "half_time");
    if (value == std::string::npos) {
      throw Fatal(diag, error_code::kTracerParameter, "error reading half_time for tracer ", i, ": no ",
                  kQuote, "half_time", " =", kQuote, " found!");
    }
    double halfTime = 0;
    const char* behind = nullptr;
    const bool number = ReadNumber(line.c_str() + value, halfTime, &behind);
    // The unit is taken from where the number ended, so "12.3 d" and "12.3d" both give "d".
    // Without a number the unit stays empty too, and one check covers both cases.
    const std::string unit = number ? ReadToken(behind) : std::string();
    if (unit.empty())
      throw Fatal(diag, error_code::kTracerParameter, "error reading half_time for tracer ", i);
    if (unit != "d") {
      throw Fatal(diag, error_code::kTracerParameter, "error reading half_time for tracer ", i, ": no ",
                  kQuote, "d", kQuote, " for measure found!");
    }
    // Not a number is no half-life either.
    if (!(halfTime > 0)) {
      throw Fatal(diag, error_code::kTracerParameter, "error in ", "half_time", " for tracer ", i,
                  ": must be greater than 0!");
    }
    tracer.half_time = halfTime;
  }

  // 3: evaporating or not.
  if (Contains(line, "non_evaporating")) {
    tracer.evaporating = 0;
  } else if (Contains(line, "evaporating")) {
    tracer.evaporating = 1;
  } else {
    throw Fatal(diag, error_code::kTracerParameter, "error reading parameters for tracer ", i,
                ":\n need a key word ", kQuote, "evaporating", kQuote, " or ", kQuote, "non_evaporating",
                kQuote, "\n(may be, the number of tracers (", n, ") is wrong?");
  }

  // 4 to 7: the concentrations; the value follows the first "=" behind the key.
  auto valueOf = [&](const char* key) {
    const size_t at = line.find(key);
    if (at == std::string::npos) {
      throw Fatal(diag, error_code::kTracerParameter, "error reading parameters for tracer ", i,
                  ":\nneed a key word ", kQuote, key, " = xxxx", kQuote);
    }
    const size_t value = BehindEquals(line, at, key);
    if (value == std::string::npos) {
      throw Fatal(diag, error_code::kTracerParameter, "error reading ", key, " for tracer ", i, ": no ",
                  kQuote, key, " =", kQuote, " found!");
    }
    return line.c_str() + value;
  };
  if (!ReadNumber(valueOf("min_conc"), tracer.min_conc)) {
    throw Fatal(diag, error_code::kTracerParameter, "error reading ", "min_conc", " for tracer ", i);
  }

  // The unit of max_conc is checked but not applied; without a unit token it is "kg/kg". A value
  // that is no number is refused like the other concentrations.
  const char* behind = nullptr;
  if (!ReadNumber(valueOf("max_conc"), tracer.max_conc, &behind)) {
    throw Fatal(diag, error_code::kTracerParameter, "error reading ", "max_conc", " for tracer ", i);
  }
  std::string unit = ReadToken(behind);
  if (unit.empty()) unit = "kg/kg";
  if (unit != "mg/l" && unit != "g/l" && unit != "kg/kg" && unit != "Kg/Kg") {
    throw Fatal(
        diag, error_code::kTracerParameter, "error reading max_conc for tracer ", i,
        ":\nwrong measure (only mg/l, g/l or kg/kg resp. no measure are allowed!)\nread here: ", unit);
  }

  if (!ReadNumber(valueOf("soilini"), tracer.soilini)) {
    throw Fatal(diag, error_code::kTracerParameter, "error reading ", "soilini", " for tracer ", i, "!");
  }
  if (!ReadNumber(valueOf("gwini"), tracer.gwini)) {
    throw Fatal(diag, error_code::kTracerParameter, "error reading ", "gwini", " for tracer ", i, "!");
  }

  // 8 to 12: keys written with one blank before "="; the value follows the "=" at once.
  auto afterKey = [&](const char* word) {
    // For "path = out/a" the key is "path =" with 6 characters, so the result points at the blank
    // before "out/a". "path=out/a" is not found and ends in the error below.
    const std::string key = std::string(word) + " =";
    const size_t at = line.find(key);
    if (at == std::string::npos) {
      throw Fatal(diag, error_code::kTracerParameter, "error reading ", word, " for tracer ", i,
                  ":\nneed a key word ", kQuote, word, " = xxxx", kQuote);
    }
    return line.c_str() + at + key.size();
  };
  for (auto [word, target] :
       {std::pair{"statcode", &tracer.statcode}, std::pair{"gridcode", &tracer.gridcode}}) {
    if (!ReadInteger(afterKey(word), *target))
      throw Fatal(diag, error_code::kTracerParameter, "error reading ", word, " for tracer ", i, "!");
  }
  for (auto [word, target] : {std::pair{"path", &tracer.path}, std::pair{"statext", &tracer.statext},
                              std::pair{"gridext", &tracer.gridext}}) {
    *target = ReadToken(afterKey(word));
    if (target->empty())
      throw Fatal(diag, error_code::kTracerParameter, "error reading ", word, " for tracer ", i, "!");
    // The limit itself is allowed: 299 characters pass, 300 do not.
    if (target->size() > tracer_entry::kMaxTextLength) {
      throw Fatal(diag, error_code::kTracerParameter, "error reading ", word, " for tracer ", i,
                  ": the value is longer than ", static_cast<int32_t>(tracer_entry::kMaxTextLength),
                  " characters");
    }
  }
}

// Table pointers handed out by the constructor are invalid from here on. clear alone would keep
// the memory, so shrink_to_fit asks for its release.
void tracer_ini_class::DeleteModule() {
  tracerTable.clear();
  tracerTable.shrink_to_fit();
  tracerCount = 0;
  modelobject::DeleteModule();
}
