// The modules of one model and the uniform operations of the time loop and the end of the run.
#include "application/module_list.h"

#include <algorithm>

std::vector<size_t> ModuleList::ByRank(int8_t ModuleRoles::*rank, bool reverseWithinKind) const {
  std::vector<size_t> order;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (RolesOf(entries[i].kind).*rank >= 0) order.push_back(i);
  }
  std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    const int8_t rankA = RolesOf(entries[a].kind).*rank;
    const int8_t rankB = RolesOf(entries[b].kind).*rank;
    if (rankA != rankB) return rankA < rankB;
    return reverseWithinKind ? a > b : a < b;
  });
  return order;
}

void ModuleList::SetEndDates(const ModelDate& date, bool preSpinUp) {
  for (size_t i : ByRank(&ModuleRoles::stepRank, false)) {
    const ModuleRoles& roles = RolesOf(entries[i].kind);
    if (!roles.setsEndDate || (preSpinUp && roles.outsidePreSpinUp)) continue;
    entries[i].module->SetEndDate(date);
  }
}

void ModuleList::FlushAll(const ModelDate& date, bool preSpinUp) {
  for (size_t i : ByRank(&ModuleRoles::stepRank, false)) {
    if (!entries[i].flush || (preSpinUp && RolesOf(entries[i].kind).outsidePreSpinUp)) continue;
    entries[i].flush(date);
  }
}

void ModuleList::FlushAtEnd(const ModelDate& date) {
  for (size_t i : ByRank(&ModuleRoles::endFlushRank, false)) {
    if (entries[i].flush) entries[i].flush(date);
  }
}

void ModuleList::ReleaseAll() {
  // The meteorological variables go first, then the tracer grids of the sub-models, then the
  // sub-models. The storage content file: the first active module that writes a state creates
  // it, the later ones append.
  bool tracersFreed = false;
  bool append = false;
  for (size_t i : ByRank(&ModuleRoles::releaseRank, true)) {
    const Entry& entry = entries[i];
    if (!tracersFreed && entry.kind != ModuleKind::meteo) {
      FreeTracers();
      tracersFreed = true;
    }
    entry.release(append);
    if (RolesOf(entry.kind).writesState && entry.active && entry.active()) append = true;
  }
  if (!tracersFreed) FreeTracers();
}

void ModuleList::FreeTracers() {
  for (size_t i : ByRank(&ModuleRoles::tracerRank, false)) {
    if (entries[i].freeTracers) entries[i].freeTracers();
  }
}

void ModuleList::Clear() {
  while (!entries.empty()) entries.pop_back();
}
