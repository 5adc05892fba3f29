// Ranking of zone and region codes and its broadcast from process 0.
#include "framework/code_ranking.h"

#include <algorithm>
#include <numeric>

#include "common/fatal.h"
#include "parallel/communicator.h"

// Positions count from 1 because 0 in positions_ marks a code not met yet; codes_ and firstValues_
// therefore start with one unused entry.
CodeRanking::CodeRanking(int32_t lowest, int32_t highest, int32_t limit)
    : lowest_(lowest),
      highest_(highest),
      limit_(limit),
      positions_(highest + 1, 0),
      codes_(1, 0),
      firstValues_(1, 0.0) {}

bool CodeRanking::CodeOf(double value, int32_t& code) const {
  // The range test stands before the cast because converting NaN or a value beyond int32_t is
  // undefined; in this negated form it refuses NaN too. With lowest 1, the value 0.5 passes here,
  // truncates to 0 and is refused below.
  if (!(value > lowest_ - 1.0 && value < highest_ + 1.0)) return false;
  const int32_t truncated = static_cast<int32_t>(value);
  if (truncated < lowest_) return false;
  code = truncated;
  return true;
}

CodeRanking::Outcome CodeRanking::Add(double value, int32_t row, int32_t col) {
  int32_t code = 0;
  if (!CodeOf(value, code)) return Outcome::kOutOfRange;
  if (value != code && decimalCount_++ == 0) {
    firstDecimal_ = value;
    firstDecimalRow_ = row;
    firstDecimalCol_ = col;
  }
  // Comes after the decimal count, so a repeated code still counts there: 3.5 after 3 returns
  // kKnown and leaves 3 as the first value.
  if (positions_[code] != 0) return Outcome::kKnown;
  if (Count() >= limit_) return Outcome::kTooMany;
  codes_.push_back(code);
  firstValues_.push_back(value);
  positions_[code] = Count();
  largest_ = std::max(largest_, code);
  return Outcome::kAdded;
}

void CodeRanking::Sort() {
  // Codes are distinct, so any sort gives the one ascending order.
  std::vector<int32_t> order(Count());
  std::iota(order.begin(), order.end(), 1);
  std::sort(order.begin(), order.end(), [&](int32_t a, int32_t b) { return codes_[a] < codes_[b]; });
  std::vector<int32_t> codes(1, 0);
  std::vector<double> values(1, 0.0);
  for (int32_t position : order) {
    codes.push_back(codes_[position]);
    values.push_back(firstValues_[position]);
  }
  codes_.swap(codes);
  firstValues_.swap(values);
  // Slots of codes not met are still 0 and need no change. Codes 7 and 3, added in that order,
  // held positions 1 and 2 and now hold 2 and 1.
  for (int32_t k = 1; k <= Count(); ++k) positions_[codes_[k]] = k;
}

int32_t CodeRanking::Position(double value) const {
  int32_t code = 0;
  return CodeOf(value, code) ? positions_[code] : 0;
}

std::vector<int32_t> CodeRanking::Lookup() const {
  return std::vector<int32_t>(positions_.begin(), positions_.begin() + largest_ + 1);
}

void CodeRanking::Share(int32_t rank, int32_t processes, int32_t& status) {
  if (processes <= 1) return;
  const parallel::Communicator& world = parallel::Communicator::World();
  int32_t header[3] = {status, Count(), largest_};
  world.Broadcast(header, 3);
  status = header[0];
  if (status != 0) return;
  const int32_t count = header[1];
  // The broadcasts need the same length on every process, so the arrays take the count of process
  // 0 first.
  codes_.resize(count + 1);
  firstValues_.resize(count + 1);
  world.Broadcast(codes_.data(), codes_.size());
  world.Broadcast(firstValues_.data(), firstValues_.size());
  // Process 0 already has matching positions; the others rebuild theirs from the received codes.
  if (rank != 0) {
    largest_ = header[2];
    std::fill(positions_.begin(), positions_.end(), 0);
    for (int32_t k = 1; k <= count; ++k) positions_[codes_[k]] = k;
  }
}

bool SetRelativeAreas(std::vector<zone_table_entry>& table, double cellsize) {
  const int32_t n = static_cast<int32_t>(table.size()) - 1;
  double total = 0;
  for (int32_t k = 1; k <= n; ++k) total += table[k].weightSum;
  // Nothing is written before this return, so a refused table keeps its areas. Weights 3 and 1
  // with cellsize 100 give 0.75 and 0.25, and 0.04 km2 in record 0.
  if (n < 1 || !(total > 0)) return false;
  for (int32_t k = 1; k <= n; ++k) table[k].relativeArea = table[k].weightSum / total;
  table[0].relativeArea = cellsize * total * cellsize / 1000000;
  return true;
}

void CodeRanking::WarnOfDecimalCodes(DiagnosticsSink* diag, const char* what, const std::string& fileName) const {
  if (decimalCount_ == 0) return;
  int32_t code = 0;
  // Add recorded this value only after CodeOf accepted it, so code is set here. Share does not
  // send the decimal count.
  CodeOf(firstDecimal_, code);
  Report(diag, "WARNING: ", what, " ", fileName, ": the code ", firstDecimal_, " in row ", firstDecimalRow_,
         ", col ", firstDecimalCol_, " is not a whole number and is used as ", code, " (", decimalCount_,
         " cell(s) of the grid hold codes with decimals)");
}
