// Application object: the time loop, the interrupt menu and its commands, spin-up and pre-spin-up.
#include <cctype>

#include "common/fatal.h"
#include "application/modellapplication.h"
#include "application/signal_handlers.h"
#include "parallel/communicator.h"

namespace {

// The maximum of value over all processes, reduced to process 0 and broadcast.
int ReduceMaxToAll(int value) {
  const parallel::Communicator& world = parallel::Communicator::World();
  world.ReduceToRoot(&value, 1, parallel::Reduction::Maximum);
  world.Broadcast(value);
  return value;
}

}  // namespace

int ModellApplication::run() {
  try {
    if (!routingOnly && spinUpSwitch > 0) {
      if (temperaturePreSpinUp > 0) PreSpinUp();
      if (repetitionCount < 1) {
        endFlag = 1;
        return commandCode;
      }
    }
    if (endFlag != 0) return commandCode;
    int32_t repetition = 1;
    while (true) {
      CheckInterrupt();
      TakeDate();
      Synchronise();
      CarryOutCommand(false);
      MeteoInput();
      if (!routingOnly) UpdateParameters();
      BeforeSubSteps();
      for (int32_t k = 1, m = SubStepCount(); k <= m; ++k) SubStep(k);
      AfterSubSteps();
      if (!routingOnly) WriteGrids();
      WriteSpecialOutputRow();
      endFlag = ReadNextData() ? 1 : 0;
      AnswerCoupling();
      if (EndsAtMidnight(date, subModelSettings.minToIntEnd)) {
        *diag << "time loop: day completed, " << date.day << "." << date.month << "." << date.year << " "
              << date.hour << ":" << date.minute << " h "
              << "[end-entry]";
        diag->FlushConsole();
      }
      RepeatForSpinUp(repetition);
      ++stepsDone;
      if (stepObserver) stepObserver(date);
      if (endFlag != 0) break;
    }
    // A request that came during the last step ends the run as answer 1 would have.
    if (TerminationRequested()) commandCode = 99;
    return commandCode;
  } catch (int code) {
    *diag << "FATAL: Exception in Modellapplication::run() caught!"
          << "[end-entry]";
    throw;
  }
}

bool ModellApplication::TerminationRequested() {
  const bool requested = ReduceMaxToAll(TerminationRequests() > 0 ? 1 : 0) > 0;
  if (requested && !endedByTermination) {
    endedByTermination = true;
    *diag << "WARNING: termination signal (SIGTERM or SIGHUP) received: the run ends after this time step, "
             "writing every output"
          << "[end-entry]";
    diag->FlushConsole();
  }
  return requested;
}

void ModellApplication::CheckInterrupt() {
  // SIGTERM and SIGHUP take the path of answer 1 without asking; a Ctrl-C pending as well is
  // answered by them.
  if (TerminationRequested()) {
    commandCode = 1;
    return;
  }
  const int request = ReduceMaxToAll(commandCode);
  if (request == 1 && parallel::Communicator::World().Rank() == 0) {
    commandCode = 0;
    *diag << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
             "(writing all "
             "grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go "
             "on\n\nchoose one "
             "of the above options: "
          << "[end-entry]";
    diag->FlushConsole();
    commandCode = ReadAnswer();
  } else {
    commandCode = 0;
  }
  commandCode = ReduceMaxToAll(commandCode);
}

int ModellApplication::ReadAnswer() {
  // One character, blanks skipped; the end of the input counts as 0 (continue).
  int c = std::fgetc(answerInput);
  while (c != EOF && std::isspace(c)) c = std::fgetc(answerInput);
  if (c == EOF) return 0;
  return c >= '0' && c <= '9' ? c - '0' : 0;
}

void ModellApplication::TakeDate() {
  if (routingOnly) {
    ReadRoutingInputDate(date);
  } else if (VariableCount() > 0) {
    ReadVariableDate(1, date);
  } else {
    date = ModelDate{};
  }
}

void ModellApplication::CarryOutCommand(bool preSpinUp) {
  if (commandCode <= 0) return;
  switch (commandCode) {
    case 1:
      SetVariableEndDatesToCurrent();
      TakeDate();
      SetEndDates(!preSpinUp);
      commandCode = 99;
      InstallSigIntHandler();
      break;
    case 2:
      *diag << "WARNING: program manually killed by pressing Ctrl-C and selecting 2!"
            << "[end-entry]";
      stopProcess(98);
      break;
    case 3:
      FlushAll(!preSpinUp);
      commandCode = 0;
      InstallSigIntHandler();
      break;
    default:
      commandCode = 0;
      InstallSigIntHandler();
      break;
  }
}

void ModellApplication::RepeatForSpinUp(int32_t& repetition) {
  // A run ended by command 1 stays ended; it does not start the next repetition.
  if (spinUpSwitch != 1 || endFlag == 0 || routingOnly || repetition >= repetitionCount) return;
  if (commandCode == 99) return;
  *diag << "INFO: SpinUp reached end of defined time range for run #" << repetition
        << ", resetting inputs and starting again now (repetition " << repetition + 1 << " of "
        << repetitionCount << ")"
        << "[end-entry]";
  ++repetition;
  endFlag = 0;
  RewindData();
}

void ModellApplication::PreSpinUp() {
  if (!FirstVariableIsTemperature()) {
    throw Fatal(
        diag, 1035,
        "temperature interpolation not found. This is required for pre-SpinUp! (no regions should be used "
        "for pre-SpinUp)");
  }
  while (endFlag == 0) {
    CheckInterrupt();
    CarryOutCommand(true);
    ReadVariableDate(1, date);
    PreSpinUpStep();
  }
  *diag << "INFO: pre-SpinUp reached end of defined time range. Soil-temperatures are going to be set now."
        << "[end-entry]";
  FinishPreSpinUp();
  endFlag = 0;
}
