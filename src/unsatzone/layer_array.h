// The values of a column's layers by profile index, where snow layers above the soil take the
// indices first..0 (first = 1 - number of snow layers) and the soil layers keep 1..n. data() points
// at index 0, so a plain pointer taken from it reaches the snow layers with negative indices.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

namespace soil_column {

class LayerArray {
 public:
  // size values from index -below on, all set to value. Not for hot loops.
  void assign(std::size_t size, double value, int32_t below = 0) {
    below_ = below < 0 ? 0 : below;
    values_.assign(size + static_cast<std::size_t>(below_), value);
  }
  double& operator[](std::ptrdiff_t j) { return values_[static_cast<std::size_t>(j + below_)]; }
  const double& operator[](std::ptrdiff_t j) const { return values_[static_cast<std::size_t>(j + below_)]; }
  // Exchanges the values (and the snow layers below index 0) with other's, without copying them.
  void swap(LayerArray& other) noexcept {
    values_.swap(other.values_);
    std::swap(below_, other.below_);
  }
  double* data() { return values_.data() + below_; }
  const double* data() const { return values_.data() + below_; }
  // Over every value, snow layers included.
  std::vector<double>::iterator begin() { return values_.begin(); }
  std::vector<double>::iterator end() { return values_.end(); }
  std::vector<double>::const_iterator begin() const { return values_.begin(); }
  std::vector<double>::const_iterator end() const { return values_.end(); }
  // Values from index 0 on.
  std::size_t size() const { return values_.size() - static_cast<std::size_t>(below_); }

 private:
  std::vector<double> values_;
  std::ptrdiff_t below_ = 0;
};

}  // namespace soil_column
