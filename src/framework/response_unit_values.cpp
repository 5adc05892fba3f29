#include "framework/response_unit_values.h"

#include <algorithm>
#include <limits>

#include "parallel/communicator.h"

namespace {

// The value of a unit that no process put in: below every value a cell can hold, so that the
// largest over the processes is the owner's.
constexpr double kNotPutIn = -std::numeric_limits<double>::infinity();

}  // namespace

void ResponseUnitValues::Begin(size_t unitCount, size_t width) {
  width_ = std::max<size_t>(width, 1);
  unitCount_ = unitCount;
  values_.assign(unitCount_ * width_, kNotPutIn);
}

void ResponseUnitValues::Share() {
  const parallel::Communicator& world = parallel::Communicator::World();
  if (world.Several() && !values_.empty()) {
    world.AllReduce(values_.data(), values_.size(), parallel::Reduction::Maximum);
  }
}

bool ResponseUnitValues::Missing(size_t unit) const {
  return unit >= unitCount_ || values_[unit * width_] == kNotPutIn;
}

int64_t ResponseUnitValues::UnitOf(double value) const {
  if (!(value >= 1 && value < static_cast<double>(unitCount_))) return -1;
  return static_cast<int64_t>(value);
}
