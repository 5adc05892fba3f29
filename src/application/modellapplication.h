// Application object of one control file: builds the model, runs its time loop, clears it.
#pragma once

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "application/grid_wiring.h"
#include "application/module_list.h"
#include "common/model_date.h"
#include "config/teilmodellklasse.h"
#include "framework/memory_handling.h"
#include "framework/model_types.h"

class DiagnosticsSink;
struct grid_list_entry;
struct statistics_registry_entry;
struct tracer_entry;
struct hru_entry;
class defaultini;
struct RunContext;
class meteointerpol;
class tracer_ini_class;
class RegionalSuperposition;
class precicorrclass;
class expokorrklasse;
class verdunstungsmodellklasse;
class schneemodellklasse;
class interzeptionsmodellklasse;
class siltingupclass;
class unsatzonmodellklasse;
class surfaceroutingclass;
class irrigationclass;
class gwflowclass;
class abflussmodellklasse;
class SpecialOutputClass;
class data_assimilation;
class SP_class;

// Options of the command line that the model itself reads.
struct DumpOptions {
  bool dumpMode = false;
  bool closeAfterDump = false;
  bool repairAfterDump = false;
  int32_t maxDumpFiles = 0;
};

// The modules as the links and the time loop see them; ModellApplication::modules owns them.
// meteo holds the meteorological variables at 1..meteoCount.
struct ModuleHandles {
  defaultini* defaults = nullptr;
  std::vector<meteointerpol*> meteo;
  tracer_ini_class* tracers = nullptr;
  RegionalSuperposition* superposition = nullptr;
  precicorrclass* precipitationCorrection = nullptr;
  expokorrklasse* radiationCorrection = nullptr;
  verdunstungsmodellklasse* evapotranspiration = nullptr;
  schneemodellklasse* snow = nullptr;
  interzeptionsmodellklasse* interception = nullptr;
  siltingupclass* siltingUp = nullptr;
  unsatzonmodellklasse* unsatzone = nullptr;
  surfaceroutingclass* surfaceRouting = nullptr;
  irrigationclass* irrigation = nullptr;
  gwflowclass* groundwater = nullptr;
  abflussmodellklasse* routing = nullptr;
  SpecialOutputClass* specialOutput = nullptr;
  data_assimilation* dataAssimilation = nullptr;
};

class ModellApplication : public memory_handling, public ModuleHandles {
 public:
  // Longest control-file name (its buffer holds 2401 characters with the end mark).
  static constexpr size_t kMaxControlFileName = 2400;
  static constexpr int32_t kRegistryCapacity = 200;

  // Constructs the model of the control file at argument position index (init).
  ModellApplication(DiagStream* diag, int argc, char** argv, int index);
  ~ModellApplication() override;

  ModellApplication(const ModellApplication&) = delete;
  ModellApplication& operator=(const ModellApplication&) = delete;

  // The time loop; returns the command code in force at its end (0, 99, or 1 for an interrupt
  // requested during the last step).
  virtual int run();
  // Flushes, writes the end-of-run states and releases every module.
  virtual void ClearMemory();
  // Busy-waits until the processor clock has advanced by ticks; returns the last reading.
  virtual long BusyWait(long ticks);
  // Process 0: waits for the synchronisation file and takes its command; returns 1, or 0 when a
  // SIGTERM or SIGHUP ended the wait before the file came, or kUnknownCommand (after its FATAL
  // entry) when the file's command word is none of the four or its command line never completes.
  static constexpr int kUnknownCommand = 2;
  virtual int WaitForFile(const std::string& fileName, long pollInterval);
  // The first line of a synchronisation file as the wait sees it. A partner that has created the
  // file but not yet written it leaves it empty or cut short: only a line that holds "Command=" and
  // a ";" after it is a command.
  struct SynchronisationLine {
    bool found = false;     // the file exists and opens
    bool complete = false;  // its first line holds "Command=" and a ";" after it
    std::string line;       // the first line, at most 2399 characters
    std::string word;       // the letters, digits and "_" right after the first "Command="
  };
  static SynchronisationLine ReadSynchronisationFile(const std::string& fileName);
  // How long a synchronisation file may stay without a complete command line, unchanged, before the
  // wait ends the run (at least 10 poll intervals).
  double incompleteSynchronisationSeconds = 10;
  // Runs the temperature interpolation alone over the whole period (called by run).
  void PreSpinUp();

  // Writes text to a new temporary file beside fileName and renames it to fileName, so that a
  // reader never sees a partly written answer. A failure is an ERROR entry naming the file.
  static void WriteSemaphoreFile(const std::string& fileName, const std::string& text,
                                 DiagnosticsSink* diag = nullptr);

  // Sets the floating-point-error flags of the sub-models; returns false when the unsaturated
  // zone's flag is already set or no sub-model is registered. Async-signal-safe.
  bool FlagFloatingPointError() noexcept;
  // Registers the floating-point-error flag of a sub-model (order: radiation correction,
  // evapotranspiration, snow, interception, unsaturated zone, irrigation, groundwater, routing).
  void RegisterFpeFlag(int slot, volatile std::sig_atomic_t* flag);

  static constexpr int kFpeSlotCount = 8;
  static constexpr int kUnsatzoneFpeSlot = 4;

  // Dump options of an argument list: "-dumpmode[:n]", "-closeAfterDump", "-repairAfterDump"
  // anywhere in an argument. Throws 1061 for a maximum that is no number or out of range.
  static DumpOptions ReadDumpOptions(DiagStream* diag, int argc, char** argv);
  // True when the step that ends at date (shifted by minToIntEnd minutes) ends at midnight.
  static bool EndsAtMidnight(const ModelDate& date, double minToIntEnd);
  // The steps of stepMinutes of the first day that lie before a run whose first step is labelled
  // hour:minute (its end lies minToIntEnd after the label); 0 without a step of less than a day.
  static int64_t StepsOfDayBeforeStart(int64_t hour, int64_t minute, double minToIntEnd, int32_t stepMinutes);

  // Command code of the time loop: 0 continue, 1 end with this interval, 2 stop now, 3 flush,
  // 99 end dates set.
  volatile std::sig_atomic_t commandCode = 0;
  // Exit code of a run that ended in order because its station data end before the model end date.
  static constexpr int kDataEndedEarly = 96;
  bool routingOnly = false;
  const std::string& ControlFileName() const { return controlFileName; }

  // Where process 0 reads the answers of the interrupt menu (standard input by default).
  std::FILE* answerInput = stdin;
  // Called at the end of every time step, after the end test (tests and tools watch the loop).
  std::function<void(const ModelDate&)> stepObserver;
  // Ends the process at once with a code (command 2); by default the writer is destroyed and
  // the process exits.
  static std::function<void(int)> stopProcess;
  // Ends this process alone at once with a code (a second SIGTERM or SIGHUP, which each process
  // takes at its own point): the writer is destroyed and the process exits.
  static std::function<void(int)> stopProcessAlone;
  // After a second SIGTERM or SIGHUP: writes every buffered row of the steps completed so far, the
  // last WARNING entry and the console line, and stops this process with 98, without the
  // end-of-run states. Called between two pieces of work, where no file is being written. The
  // processes of an MPI run stop together where they agree once per step (CheckInterrupt): one that
  // stopped alone between two pieces would leave the others waiting for it in their next exchange,
  // until their timer stopped them without their rows. alone: after the run, when every output is
  // written, each process stops on its own.
  void StopIfAskedAtOnce(bool alone = false);
  // The stop of StopIfAskedAtOnce; together: every process of an MPI run stops at this point.
  void StopAtOnce(bool together);

  // --- state of the time loop ---
  int16_t endFlag = 0;
  ModelDate date = kNoModelDate;  // of the current step
  char couplingLetter = 'I';
  int64_t lastSyncHour = -1;
  int64_t lastSyncDay = -1;
  int64_t lastSyncMonth = -1;
  int64_t lastSyncYear = -1;
  int32_t stepsDone = 0;  // time steps computed by run, spin-up repetitions included
  bool dataEndedEarly = false;  // the station data end before the model end date
  // A SIGTERM or SIGHUP reached some process: the run ends after the current step (code 99) and no
  // further control file is run.
  bool endedByTermination = false;
  // A SIGTERM or SIGHUP ended the wait for a synchronisation file: the run ends before the step
  // that waited, with every output of the steps before it (code 99).
  bool waitEndedByTermination = false;
  // The command agreed by every process at the last interrupt check, and the Ctrl-C presses this
  // process had taken before it.
  int agreedCommand = 0;
  int pressesAtAgreement = 0;

  // --- the model ---
  std::string controlFileName;
  grid_list_entry* gridList = nullptr;                      // 1001 entries
  statistics_registry_entry* statisticsRegistry = nullptr;  // 201 entries
  // The run context, built by defaults once it has read the model-wide sections.
  const RunContext* context = nullptr;
  // The zones that irrigation, groundwater and routing work on (the unsaturated zone's); the
  // modules view it, so it lives as long as they do.
  ZoneSet soilZones;
  int32_t meteoCount = 0;
  int32_t spinUpSwitch = 0;
  int32_t temperaturePreSpinUp = 0;
  int32_t repetitionCount = 0;
  // The HRU list, owned; the modules view it in the run domain. Null in a routing-only run.
  std::unique_ptr<std::vector<hru_entry>> hruStore;
  int32_t tracerCount = 0;
  tracer_entry* tracerTable = nullptr;
  int32_t interceptionMethod = 0;
  bool interceptionBeforeSnow = false;
  int32_t lakeWaterIndex = 0;  // grid-list entry of the water reaching the lakes
  std::vector<GridLink> runLinks;  // the links of the run, checked by ConnectGrids
  DumpOptions dumpOptions;

  // The modules, created by init and released by ClearMemory, owned by the list.
  ModuleList modules;
  std::vector<SP_class*> reservoirs;  // owned by the routing

 private:
  void init(int argc, char** argv, int index);
  void TakeOverDefaults();
  // Frees the grids that only the initialisation has read, once every module is made.
  void ReleaseSetUpGrids();
  // Sub-models, meteorological variables and their links (modellapplication_modules.cpp).
  // Tells the tables the steps of the first day before the start (zonalstatistic::SetStepsBeforeStart),
  // of the model's step or that of its first active sub-model.
  void AlignTablesWithTheDay();
  void CreateModules();
  void CreateMeteoVariables();
  void InitSubModelTracers();
  // Checks the grids that the sub-models give each other (application/grid_wiring.h) and hands
  // every consumer its grids.
  void ConnectGrids();
  // Hands the consumers of the run's links at these ports their grid, value or array.
  void HandOver(std::initializer_list<GridPort> ports);
  void HandOver(const GridLink& link);
  // The runoff, river-flow and irrigation links between the unsaturated zone, the surface
  // routing, the routing, irrigation, groundwater and snow.
  void LinkRunoff(int32_t readSwitch);
  int32_t SubStepCount();

  // Pieces of one time step (modellapplication_run.cpp).
  void CheckInterrupt();
  // True when a SIGTERM or SIGHUP reached any process (collective); the first time, the WARNING
  // entry is written.
  bool TerminationRequested();
  // requested as agreed by every process; writes the WARNING entry the first time.
  bool NoteTermination(bool requested);
  int ReadAnswer();
  void TakeDate();
  void CarryOutCommand(bool preSpinUp);
  void Synchronise();
  void AnswerCoupling();
  void RepeatForSpinUp(int32_t& repetition);

  // What the time loop calls on the modules (modellapplication_modules.cpp).
  int32_t VariableCount() const;
  void ReadVariableDate(int32_t variable, ModelDate& target);
  void MeteoInput();
  void UpdateParameters();
  void BeforeSubSteps();
  void SubStep(int32_t k);
  void AfterSubSteps();
  void WriteGrids();
  void WriteSpecialOutputRow();
  void ReadRoutingInputDate(ModelDate& target);
  bool ReadNextData();  // true when every variable is at the end of its data
  // When the current rows of every variable are the last of their station files although they lie
  // before the model end date: an ERROR entry per file, and the run ends after this step with
  // every end-of-run output and kDataEndedEarly.
  void EndWhereTheDataEnd();
  // After the data were read on: data of some variables ended before the model end date while
  // others go on: FATAL 52; of all of them (unforeseen by EndWhereTheDataEnd): an ERROR entry, and
  // the run ends with kDataEndedEarly.
  void CheckEndOfData(bool lastRepetition);
  // Every variable's data row carries the date of the first one's; else FATAL 52 naming the files,
  // lines and dates that differ.
  void CheckDataDates();
  std::string DateText(const ModelDate& when) const;
  void RewindData();
  void SetVariableEndDatesToCurrent();
  void SetEndDates(bool withDataAssimilation);
  void FlushAll(bool withDataAssimilation);
  // Pre-spin-up pieces on the first variable.
  bool FirstVariableIsTemperature();
  void PreSpinUpStep();
  void FinishPreSpinUp();

  // End of run: every module releases its data and writes its end-of-run state.
  void ReleaseModules();
  // Destroys every module object and frees what the application owns.
  void DestroyModules();
  void FlushAtEnd();

  int commandLineCount = 0;
  char** commandLine = nullptr;

  volatile std::sig_atomic_t* fpeFlags[kFpeSlotCount] = {};
};
