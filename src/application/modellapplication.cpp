// Application object: construction of the model of one control file and its command-line options.
#include "application/modellapplication.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <new>

#include "common/calendar.h"
#include "common/fatal.h"
#include "framework/diagstream.h"
#include "common/string_helpers.h"
#include "config/defaultini.h"
#include "config/hru_entry.h"
#include "framework/grid_list_entry.h"
#include "framework/row_loop.h"
#include "gridio/gridfileobject.h"
#include "gridio/statistics_registry_entry.h"

std::function<void(int)> ModellApplication::stopProcess = [](int code) { std::exit(code); };
std::function<void(int)> ModellApplication::stopProcessAlone = [](int code) { std::exit(code); };

ModellApplication::ModellApplication(DiagStream* diagStream, int argc, char** argv, int index) {
  diag = diagStream;
  name = "ModellApplication";
  UseDynamicRowSchedule();
  try {
    init(argc, argv, index);
  } catch (int code) {
    // The destructor does not run for an object whose constructor throws, so the modules made so
    // far and the row-loop setting must be cleared here before the code goes on to the caller.
    const int thrown = Fatal(diag, code, "exceptions in ModellApplication::init() caught!");
    DestroyModules();
    SetRowLoopColumns(0);
    throw thrown;
  }
}

ModellApplication::~ModellApplication() {
  DestroyModules();
  SetRowLoopColumns(0);
}

void ModellApplication::init(int argc, char** argv, int index) {
  *diag << "file "
        << "modapuzr"
        << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
  const std::string argument = argv[index];
  // A name of exactly 2400 characters still passes; a longer one is quoted by its first 60
  // characters only.
  if (argument.size() > kMaxControlFileName) {
    throw Fatal(diag, error_code::kInputFileOpen, "error opening control file: its name has ",
                argument.size(), " characters, more than the ", kMaxControlFileName, " allowed (",
                argument.substr(0, 60), "...)");
  }
  controlFileName = argument;
  commandLineCount = argc;
  // Only the pointer is kept, so the argument array must outlive this object.
  commandLine = argv;
  for (int i = 1; i < argc; ++i) {
    // The argument must begin with "-mode:"; whatever follows the colon is not looked at here.
    if (std::string(argv[i]).compare(0, 6, "-mode:") == 0) routingOnly = true;
  }

  // The nothrow form gives null instead of an exception, so that the shortage gets its own FATAL
  // entry and code.
  gridList = new (std::nothrow) grid_list_entry[modelobject::kGridListSize];
  if (gridList == nullptr) throw Fatal(diag, error_code::kOutOfMemory, "no free memory for creating grids ");
  statisticsRegistry = new statistics_registry_entry[kRegistryCapacity + 1];

  int32_t result = 0;
  defaults = modules.Own(ModuleKind::defaults,
                         std::make_unique<defaultini>(result, diag, controlFileName, statisticsRegistry,
                                                      kRegistryCapacity, 2, gridList));
  // The constructor of defaults reports failure through result; thrown as an int, it reaches the
  // same clean-up as the other errors of init.
  if (result != 0) throw result;
  bool done = false;
  while (!done) defaults->DoInitStep(done);
  // The derived grids of the set-up are written: their output grids go before the sub-models make
  // theirs.
  GridFileObject::ReleaseOutputScratch();
  TakeOverDefaults();
  defaults->SetStatus(1);

  CreateModules();
  // Comes after CreateModules because the step may have to be taken from the first active
  // sub-model.
  AlignTablesWithTheDay();
  // A routing-only run never synchronises: the grids the coupling names need not exist there.
  if (!routingOnly) defaults->LinkCouplingGrids(statisticsRegistry, kRegistryCapacity);
  ReleaseSetUpGrids();
  *diag << "end of initialization reached..."
        << "[end-entry]";
}

DumpOptions ModellApplication::ReadDumpOptions(DiagStream* diag, int argc, char** argv) {
  DumpOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string argument = argv[i];
    // The tests exclude each other, so one argument sets at most one option. Without a colon the
    // maximum stays as it was, 0 by default.
    if (ContainsText(argument, "-dumpmode")) {
      options.dumpMode = true;
      const size_t colon = argument.find(':');
      if (colon == std::string::npos) continue;
      const char* text = argument.c_str() + colon + 1;
      char* end = nullptr;
      // strtol sets errno only on failure, so an old ERANGE would otherwise reject a good number.
      errno = 0;
      const long value = std::strtol(text, &end, 10);
      // The INT bounds matter where long has 64 bits: 3000000000 is read without ERANGE but does
      // not fit. Text after the digits is ignored, so "12abc" gives 12.
      if (end == text || errno == ERANGE || value < INT_MIN || value > INT_MAX) {
        throw Fatal(diag, error_code::kDumpFileCount,
                    "Error in argument list: invalid number of max dumpfiles given in argument ", argument);
      }
      options.maxDumpFiles = static_cast<int32_t>(value);
      Report(diag, "INFO: ", "max dumpfiles given in argument ", argument, " read as ", options.maxDumpFiles,
             " (a 32-bit integer in this 64-bit build)");
    } else if (ContainsText(argument, "-closeAfterDump")) {
      options.closeAfterDump = true;
    } else if (ContainsText(argument, "-repairAfterDump")) {
      options.repairAfterDump = true;
    }
  }
  return options;
}

int64_t ModellApplication::StepsOfDayBeforeStart(int64_t hour, int64_t minute, double minToIntEnd,
                                                 int32_t stepMinutes) {
  if (stepMinutes <= 0 || stepMinutes >= 1440) return 0;
  // Start of the first step in minutes of the day: label 6:00, shift 0 and step 60 give 300, hence
  // 5 steps before it.
  const int64_t begin = hour * 60 + minute + std::llround(minToIntEnd) - stepMinutes;
  // The remainder of a negative number is negative in C++, so the day is added first: label 0:00
  // with step 60 gives -60, then 1380, hence 23 steps. A partial step is dropped.
  return ((begin % 1440 + 1440) % 1440) / stepMinutes;
}

bool ModellApplication::EndsAtMidnight(const ModelDate& date, double minToIntEnd) {
  return calendar::StepEndsDay(date.hour, date.minute, minToIntEnd);
}

void ModellApplication::RegisterFpeFlag(int slot, volatile std::sig_atomic_t* flag) {
  // A slot out of range is ignored. Only the address is stored, so the flag must stay alive while
  // it is registered.
  if (slot >= 0 && slot < kFpeSlotCount) fpeFlags[slot] = flag;
}

bool ModellApplication::FlagFloatingPointError() noexcept {
  volatile std::sig_atomic_t* unsatzone = fpeFlags[kUnsatzoneFpeSlot];
  // The unsaturated zone's flag acts as the latch: the loop below sets it too, so further calls
  // return false until it is cleared. With that slot empty no flag is set, even if others are
  // registered.
  if (unsatzone == nullptr || *unsatzone != 0) return false;
  for (volatile std::sig_atomic_t* flag : fpeFlags) {
    if (flag != nullptr) *flag = 1;
  }
  return true;
}
