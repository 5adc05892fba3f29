// Regional superposition: the section with its entity blocks, and the step, output and release of
// every entity.
#include "meteo/regionalsuperposition.h"

#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "config/control_file.h"
#include "config/pending_module.h"
#include "framework/diagstream.h"
#include "tables/entry_text.h"

namespace {

// Reads a counted list of brace-terminated entity blocks from a control file section and runs the
// resulting cSuperposition objects in section order. The constructor reads all blocks before it
// closes the file; afterwards SuperposeTimeStep, OutputSuperpositions and FlushBuffers pass each
// call on to every entity, or do no entity work when flowControl is 0. ReleaseEntities is the
// common way out for a failed construction, DeleteModule and the destructor.
bool IsBlankLine(const std::string& line) {
  return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

RegionalSuperposition::RegionalSuperposition(int32_t& result, DiagStream* diag,
                                             const std::string& sectionName, const RunContext& context,
                                             statistics_registry_entry* registry, int32_t registryCapacity,
                                             int32_t* lookup, int32_t count, int32_t largestCode) try
    : teilmodellklasse(diag, sectionName, context, true) {
  result = 0;
  regionLookup = lookup;
  regionCount = count;
  largestRegionCode = largestCode;
  try {
    // Without meteorological variables there is nothing to superpose.
    if (routingOnly) flowControl = 0;
    if (flowControl != 0) ReadEntities(registry, registryCapacity);
    CloseFileOrFail(controlFile, diag, controlFileName, "error closing control file ");
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the entities built so
    // far are released here. The outer handler would be too late, as the members are already
    // destroyed there.
    ReleaseEntities();
    if (controlFile != nullptr) {
      std::fclose(controlFile);
      controlFile = nullptr;
    }
    throw;
  }
} catch (...) {
  throw ConstructionFailureCode(result);
}

RegionalSuperposition::~RegionalSuperposition() {
  // After DeleteModule the list is empty and this does nothing.
  ReleaseEntities();
}

void RegionalSuperposition::ReadEntities(statistics_registry_entry* registry, int32_t registryCapacity) {
  std::string line;
  bool read = entry_text::ReadLineWithoutEnd(controlFile, line);
  while (read && IsBlankLine(line)) read = entry_text::ReadLineWithoutEnd(controlFile, line);
  const size_t key = read ? line.find("NumberOfEntities") : std::string::npos;
  const size_t equals = key != std::string::npos ? line.find('=', key) : std::string::npos;
  const size_t end = equals != std::string::npos ? line.find(';', equals) : std::string::npos;
  long number = -1;
  if (end != std::string::npos) {
    const std::string text = line.substr(equals + 1, end - equals - 1);
    char* stop = nullptr;
    number = std::strtol(text.c_str(), &stop, 10);
    // Digits may be followed by blanks and tabs only: "= 3 ;" gives 3, while "= 3x;" or no digits
    // give -1 and fail below.
    if (stop == text.c_str() || text.find_first_not_of(" \t", stop - text.c_str()) != std::string::npos) number = -1;
  }
  // A count of 0 is valid and leaves the list empty.
  if (number < 0 || number > 1000) {
    throw Fatal(diag, error_code::kSuperpositionEntities, "could not read \"NumberOfEntities\" keyword in section [",
                name, "]\n\n");
  }
  entityCount = static_cast<int32_t>(number);
  for (int32_t i = 1; i <= entityCount; ++i) {
    std::string block;
    bool closed = false;
    while (entry_text::ReadLineWithoutEnd(controlFile, line)) {
      // Blank lines are dropped only ahead of a block; inside it they are kept.
      if (block.empty() && IsBlankLine(line)) continue;
      block += line;
      block += '\n';
      // The first line with a brace ends the block and belongs to it whole, including text after
      // the brace.
      if (line.find('}') != std::string::npos) {
        closed = true;
        break;
      }
    }
    if (!closed) {
      throw Fatal(diag, error_code::kSuperpositionEntities, "could not read entity ", i, " of ", entityCount,
                  " in section [", name, "] of ", controlFileName, ": no \"}\" ends its block\n\n");
    }
    // The entity receives a reference to this object, so it must not outlive it.
    entities.push_back(std::make_unique<cSuperposition>(*this, block, registry, registryCapacity));
  }
}

void RegionalSuperposition::ReleaseEntities() {
  for (auto& entity : entities) entity->Release();
  entities.clear();
}

void RegionalSuperposition::OutputSuperpositions() {
  if (flowControl == 0) return;
  for (auto& entity : entities) entity->OutputStep();
}

void RegionalSuperposition::FlushBuffers() {
  if (flowControl == 0) return;
  for (auto& entity : entities) entity->FlushStatistics();
}

void RegionalSuperposition::SuperposeTimeStep(const ModelDate& when) {
  // The date is stored even when flowControl is 0.
  stepDate[0] = when.minute;
  stepDate[1] = when.hour;
  stepDate[2] = when.day;
  stepDate[3] = when.month;
  stepDate[4] = when.year;
  if (flowControl == 0) return;
  RegionsKnown();
  for (auto& entity : entities) {
    // The statistics step must be opened before the entity computes.
    entity->BeginStatisticStep();
    entity->ComputeStep(when);
  }
}

void RegionalSuperposition::DeleteModule() {
  // Entities go first, while the base part they may refer to is still intact.
  ReleaseEntities();
  modelobject::DeleteModule();
}
