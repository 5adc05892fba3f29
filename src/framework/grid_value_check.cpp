// The check of a grid's values: the first noted cell and the count over every process.
#include "framework/grid_value_check.h"

#include <limits>

#include "parallel/communicator.h"

bool GridValueCheck::Gather(double** grid) {
  const parallel::Communicator& world = parallel::Communicator::World();
  const int64_t stride = static_cast<int64_t>(ncols_) + 1;
  const bool own = first_.Found();
  long long at = own ? static_cast<long long>(first_.Row()) * stride + first_.Column()
                     : std::numeric_limits<long long>::max();
  long long count = count_.load();
  if (world.Several()) {
    at = world.MinimumOverAll(at);
    count = world.SumOverAll(count);
  }
  total_ = count;
  if (count == 0) return false;
  row_ = static_cast<int32_t>(at / stride);
  column_ = static_cast<int32_t>(at % stride);
  // Only the owner of the first cell holds its value: it sends it, the others add nothing.
  const bool holder = own && first_.Row() == row_ && first_.Column() == column_;
  double value = holder && grid != nullptr ? grid[row_][column_] : 0.0;
  if (world.Several()) {
    long long holderRank = holder ? world.Rank() : -1;
    holderRank = world.MaximumOverAll(holderRank);
    world.Broadcast(value, static_cast<int>(holderRank));
  }
  value_ = value;
  return true;
}

bool GridValueCheck::GatherHere(double** grid) {
  total_ = count_.load();
  if (total_ == 0) return false;
  row_ = first_.Row();
  column_ = first_.Column();
  value_ = grid != nullptr ? grid[row_][column_] : 0.0;
  return true;
}

std::string GridValueCheck::Where() const {
  return "row " + std::to_string(row_) + ", column " + std::to_string(column_);
}

std::string GridValueCheck::Others() const {
  if (total_ <= 1) return "";
  return " (and " + std::to_string(total_ - 1) + " other cell" + (total_ > 2 ? "s" : "") + " of the grid)";
}
