// Application object: the time loop, the interrupt menu and its commands, spin-up and pre-spin-up.
#include <cctype>

#include "application/modellapplication.h"
#include "application/signal_handlers.h"
#include "common/fatal.h"
#include "config/defaultini.h"
#include "config/run_context.h"
#include "framework/diagstream.h"
#include "meteo/meteointerpol.h"
#include "parallel/communicator.h"
#include "snow/schneemodellklasse.h"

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
    // A Ctrl-C taken after the last step of an earlier control file is not asked for here.
    SetAnsweredInterruptPresses(parallel::Communicator::World().MaximumOverAll(InterruptPresses()));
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
      const bool lastRepetition = spinUpSwitch != 1 || repetition >= repetitionCount;
      // A second SIGTERM or SIGHUP stops the run between two of these pieces.
      StopIfAskedAtOnce();
      CheckInterrupt();
      TakeDate();
      if (!routingOnly && lastRepetition) EndWhereTheDataEnd();
      Synchronise();
      if (waitEndedByTermination) {
        commandCode = 99;
        break;
      }
      CarryOutCommand(false);
      StopIfAskedAtOnce();
      MeteoInput();
      StopIfAskedAtOnce();
      if (!routingOnly) UpdateParameters();
      BeforeSubSteps();
      for (int32_t k = 1, m = SubStepCount(); k <= m; ++k) {
        StopIfAskedAtOnce();
        SubStep(k);
      }
      StopIfAskedAtOnce();
      AfterSubSteps();
      StopIfAskedAtOnce();
      if (!routingOnly) WriteGrids();
      StopIfAskedAtOnce();
      WriteSpecialOutputRow();
      endFlag = ReadNextData() ? 1 : 0;
      if (!routingOnly) CheckEndOfData(lastRepetition);
      if (!routingOnly && endFlag == 0) CheckDataDates();
      AnswerCoupling();
      if (EndsAtMidnight(date, context->domain.minToIntEnd)) {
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
    if (dataEndedEarly && commandCode == 0) return kDataEndedEarly;
    return commandCode;
  } catch (int code) {
    throw Fatal(diag, code, "Exception in Modellapplication::run() caught!");
  }
}

void ModellApplication::StopIfAskedAtOnce(bool alone) {
  if (!StopAtOnceRequested()) return;
  const bool together = parallel::Communicator::World().Several();
  if (together && !alone) return;
  StopAtOnce(together);
}

void ModellApplication::StopAtOnce(bool together) {
  // The rows of the steps completed so far; the step in progress has written none of its own.
  AnnounceStopAtOnce(30);
  FlushAll(true);
  Report(diag, "WARNING: ", "program stopped at once by a second SIGTERM or SIGHUP, exit code ", kStoppedAtOnceCode);
  if (together) stopProcess(kStoppedAtOnceCode);
  stopProcessAlone(kStoppedAtOnceCode);
}

bool ModellApplication::TerminationRequested() {
  return NoteTermination(ReduceMaxToAll(TerminationRequests() > 0 ? 1 : 0) > 0);
}

bool ModellApplication::NoteTermination(bool requested) {
  if (requested && !endedByTermination) {
    endedByTermination = true;
    Report(diag, "WARNING: ",
           "termination signal (SIGTERM or SIGHUP) received: the run ends after this time step, "
           "writing every output");
    diag->FlushConsole();
  }
  return requested;
}

void ModellApplication::CheckInterrupt() {
  // One agreement of every process per step: whether a SIGTERM or SIGHUP reached any of them, the
  // largest command code (1 where a Ctrl-C was taken) and the largest count of Ctrl-C presses. A
  // signal that the launcher passes on to every process reaches each once, each at its own moment:
  // the largest count counts it once, and a copy that comes after the press was agreed is no new
  // press (see OnSigInt). A press taken during the agreement is asked for at the next step.
  const parallel::Communicator& world = parallel::Communicator::World();
  pressesAtAgreement = InterruptPresses();
  int agreed[4] = {TerminationRequests() > 0 ? 1 : 0, static_cast<int>(commandCode), pressesAtAgreement,
                   StopAtOnceRequested() ? 1 : 0};
  world.AllReduce(agreed, 4, parallel::Reduction::Maximum);
  // A second SIGTERM or SIGHUP that reached any process stops them all here, together.
  if (agreed[3] > 0 && world.Several()) StopAtOnce(true);
  const bool newPress = agreed[2] > AnsweredInterruptPresses();
  SetAnsweredInterruptPresses(agreed[2]);
  // SIGTERM and SIGHUP take the path of answer 1 without asking; a Ctrl-C pending as well is
  // answered by them.
  if (NoteTermination(agreed[0] > 0)) {
    commandCode = 1;
    agreedCommand = 1;
    return;
  }
  const int request = newPress ? 1 : agreed[1];
  int answer = 0;
  if (request == 1 && world.Rank() == 0) {
    commandCode = 0;
    *diag << "SKIP: \n\nCtrl-C: cancel the model? \n0 = no (continue)\n1 = cancel with next interval "
             "(writing all "
             "grids and buffers)\n2 = cancel now without saving buffers!\n3 = flush buffers and go "
             "on\n\nchoose one "
             "of the above options: "
          << "[end-entry]";
    diag->FlushConsole();
    answer = ReadAnswer();
  }
  // Process 0's answer: a Ctrl-C that another process takes while process 0 waits for it is
  // asked for at the next step. The request follows from the agreed values, the same on every
  // process: without one there is no answer to pass on.
  if (request == 1) world.Broadcast(answer);
  commandCode = answer;
  agreedCommand = answer;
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
    date = kNoModelDate;
  }
}

void ModellApplication::CarryOutCommand(bool preSpinUp) {
  if (commandCode <= 0) return;
  // A Ctrl-C taken after this step's agreement is asked for at the next step: every process
  // carries out the same command.
  if (commandCode == 1 && agreedCommand == 0 && InterruptPresses() > pressesAtAgreement) return;
  switch (commandCode) {
    case 1:
      SetVariableEndDatesToCurrent();
      TakeDate();
      SetEndDates(!preSpinUp);
      commandCode = 99;
      InstallSigIntHandler();
      break;
    case 2:
      Report(diag, "WARNING: ", "program manually killed by pressing Ctrl-C and selecting 2!");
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
  // The land use's parameters are those of the day before the start again, as in a run that starts
  // from the state the repetition before left; the snow cover's albedo goes on.
  defaults->RestartLanduseDay(snow->GetSnowMethod() > 0);
}

void ModellApplication::PreSpinUp() {
  if (!FirstVariableIsTemperature()) {
    throw Fatal(
        diag, error_code::kPreSpinUpTemperature,
        "temperature interpolation not found. This is required for pre-SpinUp! (no regions should be used "
        "for pre-SpinUp)");
  }
  while (endFlag == 0) {
    StopIfAskedAtOnce();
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

std::string ModellApplication::DateText(const ModelDate& when) const {
  return std::to_string(when.day) + "." + std::to_string(when.month) + "." + std::to_string(when.year) + " " +
         std::to_string(when.hour) + ":" + (when.minute < 10 ? "0" : "") + std::to_string(when.minute);
}

void ModellApplication::EndWhereTheDataEnd() {
  if (dataEndedEarly || meteoCount == 0) return;
  struct End {
    std::string file;
    meteointerpol::RowDate last;
    int64_t line = 0;
  };
  std::vector<End> ends(static_cast<size_t>(meteoCount) + 1);
  for (int32_t i = 1; i <= meteoCount; ++i) {
    if (!meteo[i]->LastRowBeforeEndDate(ends[i].file, ends[i].last, ends[i].line)) return;
  }
  const std::string end =
      DateText(ModelDate{context->modelTime[9], context->modelTime[8], context->modelTime[7],
                         context->modelTime[6], context->modelTime[5]});
  for (int32_t i = 1; i <= meteoCount; ++i) {
    const meteointerpol::RowDate& d = ends[i].last;
    Report(diag, "ERROR: ", "station file ", ends[i].file, " of ", context->settings.meteoNames[i],
           " ends with line ", ends[i].line, " at ", DateText(d), ", before the model end date ", end,
           "; the run ends after this step, writing every end-of-run output, with exit code ",
           kDataEndedEarly);
  }
  SetVariableEndDatesToCurrent();
  SetEndDates(true);
  dataEndedEarly = true;
}

void ModellApplication::CheckEndOfData(bool lastRepetition) {
  if (meteoCount == 0) return;
  const std::string end =
      DateText(ModelDate{context->modelTime[9], context->modelTime[8], context->modelTime[7],
                         context->modelTime[6], context->modelTime[5]});
  int32_t ended = 0;
  for (int32_t i = 1; i <= meteoCount; ++i) ended += meteo[i]->IsEndOfData() ? 1 : 0;
  if (ended == 0) return;
  const bool report = !dataEndedEarly && lastRepetition;
  for (int32_t i = 1; i <= meteoCount; ++i) {
    std::string file;
    meteointerpol::RowDate d;
    if (!meteo[i]->EndedBeforeEndDate(file, d)) continue;
    const std::string last = DateText(d);
    if (ended < meteoCount) {
      std::string goingOn;
      for (int32_t k = 1; k <= meteoCount; ++k) {
        if (!meteo[k]->IsEndOfData()) goingOn += (goingOn.empty() ? "" : ", ") + context->settings.meteoNames[k];
      }
      throw Fatal(diag, error_code::kMeteoDataEnded, "station file ", file, " of ",
                  context->settings.meteoNames[i], " ends at ", last, ", before the model end date ", end,
                  ", while the data of ", goingOn, " go on");
    }
    if (!report) continue;
    Report(diag, "ERROR: ", "station file ", file, " of ", context->settings.meteoNames[i], " ends at ", last,
           ", before the model end date ", end, "; the run ends here with exit code ", kDataEndedEarly);
    dataEndedEarly = true;
  }
}

void ModellApplication::CheckDataDates() {
  if (meteoCount < 2) return;
  const meteointerpol::RowDate& first = meteo[1]->dataDate;
  const std::string firstText = DateText(first);
  std::string differing;
  for (int32_t i = 2; i <= meteoCount; ++i) {
    const meteointerpol::RowDate& d = meteo[i]->dataDate;
    if (d.year == first.year && d.month == first.month && d.day == first.day && d.hour == first.hour &&
        d.minute == first.minute) {
      continue;
    }
    differing.append("\n")
        .append(meteo[i]->DataSource())
        .append(" (")
        .append(context->settings.meteoNames[i])
        .append(") holds ")
        .append(DateText(d));
  }
  if (differing.empty()) return;
  throw Fatal(diag, error_code::kMeteoDataEnded,
              "the station data of the variables do not advance together: ", meteo[1]->DataSource(), " (",
              context->settings.meteoNames[1], ") holds ", firstText, ", but", differing);
}
