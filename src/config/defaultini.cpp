// Construction of defaultini, its step-wise initialisation and its release.
#include "config/defaultini.h"

#include <cstdio>

#include "common/fatal.h"
#include "common/mpi_environment.h"

defaultini::defaultini(int32_t& result, DiagStream* diagStream, const std::string& controlFileName,
                       statistics_registry_entry* registry, int32_t capacity, int32_t variant,
                       grid_list_entry* grids)
    : modelobject(diagStream, controlFileName, false, false, false, "", "", nullptr, nullptr, nullptr, 0,
                  nullptr) {
  result = 0;
  try {
    *diag << "file "
          << "defltuzr"
          << ", compiled at " << __DATE__ << ", " << __TIME__ << "[end-entry]";
    name = "defaults";
    gridList = grids;
    modelVariant = variant;
    statisticsRegistry = registry;
    registryCapacity = capacity;
    initStep = 0;
    landuseLayerGrids.assign(1, nullptr);
  } catch (int code) {
    result = code;
  } catch (...) {
    result = 103;
  }
}

defaultini::~defaultini() {
  FreeDecompositionGrids();
}

namespace {

void Barrier() {
#ifdef KALVO_MPI
  if (mpi_environment::Initialized()) MPI_Barrier(MPI_COMM_WORLD);
#endif
}

}  // namespace

int32_t defaultini::DoInitStep(bool& done) {
  switch (initStep) {
    case 0:
      preprocessedName = controlFileName;
      if (rank == 0) {
        CompileSymbols(preprocessedName, controlFileName);
      } else {
        controlFileName = preprocessedName + ".intern";
      }
      preprocessedName = controlFileName;
      // The other processes read the copy only after process 0 has closed it.
      Barrier();
      ReadOutputControl(controlFileName, settings);
      minToIntEnd = settings.minToIntEnd;
      minToIntEndHours = settings.minToIntEnd / 60.0;
      break;
    case 1:
      controlFile = std::fopen(controlFileName.c_str(), "r");
      if (controlFile == nullptr) throw Fatal(diag, 28, "error opening ", controlFileName);
      break;
    case 2:
      ReadModelTime();
      endKey = DateKey(modelTime[9], modelTime[8], modelTime[7], modelTime[6], modelTime[5]);
      break;
    default:
      if (controlFile != nullptr) {
        const int closed = std::fclose(controlFile);
        controlFile = nullptr;
        if (closed != 0) throw Fatal(diag, 11, "error closing ", controlFileName);
      }
      infoInterval = 1;
      done = true;
      return initStep;
  }
  ++initStep;
  return initStep;
}

void defaultini::FreeDecompositionGrids() {
  for (int32_t k = 0; k < 3; ++k) {
    free_matrix(decompositionGrids[k], decompositionFirstRow, decompositionLastRow, 1, ncols);
    decompositionGrids[k] = nullptr;
    const int32_t index = decompositionGridIndex[k];
    decompositionGridIndex[k] = 0;
    if (index <= 0 || gridList == nullptr) continue;
    ReleaseGrid(index);
  }
  mpiRegions = nullptr;
  mpiHelper = nullptr;
  mpiHalo = nullptr;
}

void defaultini::DeleteModule() {
  // The cell counts and the exchange lists stay: the other objects use them until the end.
  riverLinks.clear();
  ownCellsByLinkProcess.clear();
  linkCellsByOwner.clear();
  FreeDecompositionGrids();
  settings.meteoNames.clear();
  settings.meteoNames.shrink_to_fit();
  settings.outputList.clear();
  settings.outputList.shrink_to_fit();
  landuseLayerGrids.clear();
  landuseLayerGrids.shrink_to_fit();
  initialStateDirectory.clear();
  defaultOutputDirectory.clear();
  modelobject::DeleteModule();
}
