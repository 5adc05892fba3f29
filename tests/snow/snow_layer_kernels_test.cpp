// The snow layers of one soil column without a model: filling from the ground upwards, emptying
// from the top, the fresh snow temperature, and upper indices from a damaged stack. Each level
// array holds exactly levels 0..n, so that AddressSanitizer sees any step outside them.
#include "snow/snow_layer_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace {

constexpr double kEmpty = -9999;

// One cell of n layers, all empty, with the new-snow density and maximum thickness of each layer.
struct Column {
  explicit Column(int layers, double density = 100, double maxThickness = 0.1, bool temperatures = true)
      : n(layers),
        solid(layers + 1, 0.0),
        liquid(layers + 1, 0.0),
        thickness(layers + 1, kEmpty),
        densityOfLayer(layers + 1, kEmpty),
        temperature(layers + 1, kEmpty),
        newSnowDensity(layers + 1, density),
        maxThicknessOfLayer(layers + 1, maxThickness),
        upper(layers),
        withTemperatures(temperatures) {}

  snow_layers::SnowLayerType Type(double offset = 0) const {
    return {n, newSnowDensity.data(), maxThicknessOfLayer.data(), offset};
  }
  snow_layers::SnowLayerCell Cell() {
    return {solid.data(),
            liquid.data(),
            thickness.data(),
            densityOfLayer.data(),
            withTemperatures ? temperature.data() : nullptr,
            &upper};
  }
  bool Change(double weight, double amount, double air = -2, double offset = 0) {
    return snow_layers::Change(Type(offset), Cell(), weight, amount, air);
  }
  double Sum() const {
    double sum = 0;
    for (int k = 1; k <= n; ++k) sum += solid[k];
    return sum;
  }

  int n;
  std::vector<double> solid, liquid, thickness, densityOfLayer, temperature, newSnowDensity,
      maxThicknessOfLayer;
  double upper;
  bool withTemperatures;
};

TEST(SnowLayerKernels, NewSnowFillsFromTheGroundAndRemovalEmptiesFromTheTop) {
  Column column(3);
  column.liquid[1] = 0.5;
  EXPECT_FALSE(column.Change(1, 30));
  for (int k = 1; k <= 3; ++k) {
    SCOPED_TRACE(k);
    EXPECT_DOUBLE_EQ(column.solid[k], 10);
    EXPECT_DOUBLE_EQ(column.thickness[k], 0.1);
  }
  EXPECT_DOUBLE_EQ(column.densityOfLayer[3], 0.1);
  EXPECT_DOUBLE_EQ(column.densityOfLayer[1], 10.5 / 100);
  EXPECT_EQ(column.upper, 1);
  EXPECT_DOUBLE_EQ(column.solid[0], 30);

  EXPECT_FALSE(column.Change(1, -15));
  EXPECT_EQ(column.solid[1], 0);
  EXPECT_EQ(column.thickness[1], kEmpty);
  EXPECT_EQ(column.densityOfLayer[1], kEmpty);
  EXPECT_EQ(column.temperature[1], kEmpty);
  EXPECT_EQ(column.liquid[1], 0);
  EXPECT_EQ(column.liquid[0], 0.5);
  EXPECT_DOUBLE_EQ(column.solid[2], 5);
  EXPECT_DOUBLE_EQ(column.thickness[2], 0.05);
  EXPECT_DOUBLE_EQ(column.densityOfLayer[2], 0.1);
  EXPECT_EQ(column.upper, 2);
  EXPECT_DOUBLE_EQ(column.solid[0], 15);

  // More than the whole pack: every layer empty, the upper index beyond the last layer.
  column.Change(1, -100);
  EXPECT_EQ(column.upper, 4);
  EXPECT_EQ(column.solid[0], 0);
  for (int k = 1; k <= 3; ++k) EXPECT_EQ(column.thickness[k], kEmpty);
}

TEST(SnowLayerKernels, WeightScalesTheAmountAndTheTopLayerTakesTheRest) {
  Column column(3);
  column.Change(0.5, 10);
  EXPECT_DOUBLE_EQ(column.solid[3], 5);
  EXPECT_EQ(column.upper, 3);
  // 100 mm more: layers 3 and 2 are full at 10 mm, layer 1 takes the remaining 85 mm.
  column.Change(1, 100);
  EXPECT_DOUBLE_EQ(column.solid[3], 10);
  EXPECT_DOUBLE_EQ(column.solid[2], 10);
  EXPECT_DOUBLE_EQ(column.solid[1], 85);
  EXPECT_DOUBLE_EQ(column.thickness[1], 0.85);
  EXPECT_DOUBLE_EQ(column.solid[0], 105);
  // An amount of 0 stores min(u, n) as the upper index.
  Column empty(3);
  empty.upper = 4;
  empty.Change(1, 0);
  EXPECT_EQ(empty.upper, 3);
  EXPECT_EQ(empty.Sum(), 0);
}

TEST(SnowLayerKernels, FreshSnowTakesTheAirTemperatureWithTheOffset) {
  struct Case {
    double air, offset, expected;
  };
  const Case cases[] = {{3, -1, 0}, {-5, -1, -6}, {-2, 0, -2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.air);
    Column column(3);
    column.Change(1, 4, c.air, c.offset);
    EXPECT_EQ(column.temperature[3], c.expected);
  }
  // Mixed with the snow already in the layer by water equivalent.
  Column column(3);
  column.Change(1, 2, -10);
  column.Change(1, 6, -2);
  EXPECT_DOUBLE_EQ(column.temperature[3], (2 * -10 + 6 * -2) / 8.0);
  // Without layer temperatures nothing else changes.
  Column plain(3, 100, 0.1, false);
  plain.Change(1, 4, -10);
  EXPECT_DOUBLE_EQ(plain.solid[3], 4);
}

TEST(SnowLayerKernels, AddingThenRemovingRestoresEveryLayer) {
  // Start states at the density of new snow: empty, part of the ground layer, two full layers.
  for (double start : {0.0, 4.0, 20.0, 27.0}) {
    for (double x : {0.0, 1.0, 6.0, 15.0, 60.0}) {
      SCOPED_TRACE(testing::Message() << "start " << start << " add " << x);
      Column column(3, 100, 0.1, false);
      column.upper = 4;
      if (start > 0) column.Change(1, start);
      const Column before = column;
      column.Change(1, x);
      column.Change(1, -x);
      for (int k = 1; k <= 3; ++k) {
        SCOPED_TRACE(k);
        EXPECT_NEAR(column.solid[k], before.solid[k], 1e-12);
        EXPECT_NEAR(column.thickness[k], before.thickness[k], 1e-12);
        EXPECT_NEAR(column.densityOfLayer[k], before.densityOfLayer[k], 1e-12);
      }
      EXPECT_NEAR(column.solid[0], column.Sum(), 0);
      if (x > 0) {
        EXPECT_EQ(column.upper, before.upper);
      }
    }
  }
}

TEST(SnowLayerKernels, LevelZeroIsAlwaysTheSum) {
  Column column(4, 250, 0.05);
  const double amounts[] = {3, 20, -7.5, 0.25, -1, 40, -12, -100, 9};
  for (double amount : amounts) {
    SCOPED_TRACE(amount);
    column.Change(1, amount);
    EXPECT_EQ(column.solid[0], column.Sum());
    EXPECT_GE(column.upper, 1);
    EXPECT_LE(column.upper, 5);
  }
}

TEST(SnowLayerKernels, UpperIndexOutsideTheLayersIsTakenFromTheStack) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  for (double damaged : {0.0, -3.0, 8.0, 5.0, nan}) {
    for (double amount : {6.0, -4.0, 0.0}) {
      SCOPED_TRACE(testing::Message() << "index " << damaged << " amount " << amount);
      Column column(3);
      column.Change(1, 15);  // layer 3 full, 5 mm in layer 2
      column.upper = damaged;
      EXPECT_TRUE(column.Change(1, amount));
      EXPECT_EQ(column.solid[0], column.Sum());
      EXPECT_DOUBLE_EQ(column.Sum(), 15 + amount);
      EXPECT_GE(column.upper, 1);
      EXPECT_LE(column.upper, 3);
    }
  }
  // An empty stack starts again above its ground layer.
  Column empty(3);
  empty.upper = -1;
  EXPECT_TRUE(empty.Change(1, -2));
  EXPECT_EQ(empty.upper, 4);
  // Indices 1..n + 1 are taken as they are.
  Column valid(3);
  valid.upper = 4;
  EXPECT_FALSE(valid.Change(1, 1));
}

TEST(SnowLayerKernels, RemovalFromALayerWithoutDensityUsesTheNewSnowDensity) {
  Column column(2, 200, 0.5);
  column.solid[2] = 10;
  column.thickness[2] = 0;
  column.densityOfLayer[2] = 0;
  column.upper = 2;
  column.Change(1, -4);
  EXPECT_DOUBLE_EQ(column.solid[2], 6);
  EXPECT_DOUBLE_EQ(column.densityOfLayer[2], 0.2);
  EXPECT_DOUBLE_EQ(column.thickness[2], 0.03);
  EXPECT_TRUE(std::isfinite(column.thickness[2]));
}

TEST(SnowLayerKernels, LiquidWaterIsBroughtToAnObservedAmount) {
  // Two layers with snow on the ground (2 and 3): 10 mm in 0.1 m with 1 mm liquid, 20 mm in 0.2 m
  // with 3 mm liquid; level 0 collects 0.7 mm of an emptied layer, which stays where it is.
  struct Case {
    const char* name;
    double liquidBefore2, liquidBefore3, target;
    double liquid2, liquid3, density2, density3, notTaken;
  };
  const Case cases[] = {
      {"scaled up", 1, 3, 8, 2, 6, (2 + 10) / 100.0, (6 + 20) / 200.0, 0},
      {"scaled down", 1, 3, 2, 0.5, 1.5, (0.5 + 10) / 100.0, (1.5 + 20) / 200.0, 0},
      {"all drained", 1, 3, 0, 0, 0, 0.1, 0.1, 0},
      {"below zero counts as zero", 1, 3, -1, 0, 0, 0.1, 0.1, 0},
      {"dry layers: into the lowest", 0, 0, 4, 0, 4, 0.1, (4 + 20) / 200.0, 0},
      {"dry layers stay dry", 0, 0, 0, 0, 0, 0.1, 0.1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Column column(3);
    column.solid = {30, 0, 10, 20};
    column.liquid = {0.7, 0, c.liquidBefore2, c.liquidBefore3};
    column.thickness = {kEmpty, kEmpty, 0.1, 0.2};
    column.densityOfLayer = {kEmpty, kEmpty, (c.liquidBefore2 + 10) / 100.0, (c.liquidBefore3 + 20) / 200.0};
    column.upper = 2;
    EXPECT_DOUBLE_EQ(snow_layers::SetLiquid(column.Type(), column.Cell(), c.target), c.notTaken);
    EXPECT_EQ(column.liquid[0], 0.7);
    EXPECT_EQ(column.liquid[1], 0);
    EXPECT_DOUBLE_EQ(column.liquid[2], c.liquid2);
    EXPECT_DOUBLE_EQ(column.liquid[3], c.liquid3);
    EXPECT_DOUBLE_EQ(column.densityOfLayer[2], c.density2);
    EXPECT_DOUBLE_EQ(column.densityOfLayer[3], c.density3);
    EXPECT_EQ(column.densityOfLayer[1], kEmpty);
    EXPECT_EQ(column.thickness[2], 0.1);
    EXPECT_EQ(column.solid[0], 30);
    EXPECT_EQ(column.upper, 2);
  }
  // Without snow in any layer the layers hold no liquid: all of it is left over.
  Column bare(3);
  EXPECT_DOUBLE_EQ(snow_layers::SetLiquid(bare.Type(), bare.Cell(), 5), 5);
  EXPECT_EQ(bare.liquid, std::vector<double>(4, 0.0));
  EXPECT_EQ(bare.densityOfLayer, std::vector<double>(4, kEmpty));
}

}  // namespace
