// The interception kernels without a basin: the hand values of a storage of 1.4 mm over six steps
// for both evaporation rules, the water balance of one, two and three layers (an absent middle
// layer among them), and the filling, spill and tracer mixing of single cells.
#include "landsurface/interception_kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

namespace ik = interception_kernels;

// A layer of the given coverage, capacity and storage (mm).
ik::LayerCell InterceptionLayer(double vcf, double capacity, double storage) {
  ik::LayerCell layer;
  layer.vcf = vcf;
  layer.capacity = capacity;
  layer.storage = storage;
  return layer;
}

TEST(InterceptionKernels, HandValuesOfSixStepsForBothRules) {
  // Capacity 0.35 mm x LAI 4 = 1.4 mm, coverage 0.8.
  const double rain[6] = {0, 0.5, 3, 10, 0, 0.2};
  struct Case {
    int method;
    double potential[6];  // potential transpiration (method 1) or interception evaporation (method 2)
    double throughfall[6];
    double evaporation[6];
    double storage[6];
  };
  const Case cases[] = {
      {1,
       {2, 1, 0.5, 0.3, 3, 2.5},
       {0, 0.1, 1.6, 9.5, 0, 0.04},
       {0, 0.4, 0.5, 0.3, 1.1, 0.16},
       {0, 0, 0.9, 1.1, 0, 0}},
      {2,
       {2.5, 1.2, 0.6, 0.4, 3.5, 3},
       {0, 0.1, 1.6, 9.4, 0, 0.04},
       {0, 0.4, 0.6, 0.4, 1.0, 0.16},
       {0, 0, 0.8, 1.0, 0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.method);
    const ik::EvaporationRule rule = ik::RuleOfMethod(k.method);
    ik::LayerCell layer;
    layer.vcf = 0.8;
    layer.capacity = ik::LayerCapacity(0.35, 0.2, 4);
    EXPECT_DOUBLE_EQ(layer.capacity, 1.4);
    for (int s = 0; s < 6; ++s) {
      SCOPED_TRACE(s);
      const double transpiration = k.method == 1 ? k.potential[s] : 5;
      layer.potentialTranspiration = transpiration;
      layer.potentialInterception = k.potential[s];
      const ik::ColumnResult result = ik::InterceptOneLayer(rule, rain[s], layer);
      EXPECT_NEAR(result.throughfall, k.throughfall[s], 1e-12);
      EXPECT_NEAR(result.evaporation, k.evaporation[s], 1e-12);
      EXPECT_NEAR(result.storage, k.storage[s], 1e-12);
      EXPECT_NEAR(layer.potentialTranspiration, transpiration - k.evaporation[s], 1e-12);
    }
  }
}

TEST(InterceptionKernels, EvaporationRulesLowerThePotentialTranspiration) {
  struct Case {
    const char* name;
    int method;
    double storage, transpiration, interception;
    double evaporation, storageAfter, transpirationAfter, reduction;
  };
  const Case cases[] = {
      {"transpiration below the storage", 1, 2, 0.5, 9, 0.5, 1.5, 0, 0.5},
      {"transpiration above the storage", 1, 0.5, 2, 9, 0.5, 0, 1.5, 0.5},
      {"interception potential below the storage", 2, 2, 3, 0.5, 0.5, 1.5, 2.5, 0.5},
      {"transpiration never below 0", 2, 2, 0.3, 1, 1, 1, 0, 0.3},
      {"empty storage", 2, 0, 3, 1, 0, 0, 3, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ik::LayerCell layer;
    layer.storage = k.storage;
    layer.potentialTranspiration = k.transpiration;
    layer.potentialInterception = k.interception;
    EXPECT_DOUBLE_EQ(ik::EvaporateStorage(ik::RuleOfMethod(k.method), layer), k.reduction);
    EXPECT_DOUBLE_EQ(layer.evaporation, k.evaporation);
    EXPECT_DOUBLE_EQ(layer.storage, k.storageAfter);
    EXPECT_DOUBLE_EQ(layer.potentialTranspiration, k.transpirationAfter);
  }
}

TEST(InterceptionKernels, FillingAndSpill) {
  struct Case {
    const char* name;
    double vcf, capacity, storage, water;
    double throughfall, storageAfter, spill;
  };
  const Case cases[] = {
      {"no coverage: everything falls through", 0, 2, 0.5, 3, 3, 0.5, 0},
      {"capacity 0: everything falls through", 0.8, ik::LayerCapacity(0, 0.2, 4), 0, 3, 3, 0, 0.8 * 3},
      {"a storage above the capacity spills without rain", 0.8, 1, 1.7, 0, 0.7, 1, 0.7},
      {"a lower capacity (less leaf area) spills with the rain", 0.5, ik::LayerCapacity(0.2, 9, 2), 0.6, 1,
       0.5 + 0.7, 0.4, 0.7},
      {"rain below the free room", 0.5, 1, 0.2, 1, 0.5, 0.7, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ik::LayerCell layer = InterceptionLayer(k.vcf, k.capacity, k.storage);
    EXPECT_NEAR(ik::FillStorage(layer, k.water), k.spill, 1e-15);
    EXPECT_NEAR(layer.throughfall, k.throughfall, 1e-15);
    EXPECT_NEAR(layer.storage, k.storageAfter, 1e-15);
  }
  EXPECT_DOUBLE_EQ(ik::LayerCapacity(-1, 0.2, 4), 0.8) << "IntercepCap not given: the section's thickness";
  EXPECT_DOUBLE_EQ(ik::LayerCapacity(0, 0.2, 4), 0) << "IntercepCap 0";
}

TEST(InterceptionKernels, WaterBalanceClosesForEveryLayerSet) {
  // input = sum over the layers of (storage change + evaporation) + throughfall of the cell, every
  // step, with rain, spills, dry steps and both rules.
  struct Case {
    const char* name;
    std::vector<bool> present;  // layers 1..n
    int method;
  };
  const Case cases[] = {
      {"one layer", {true}, 1},
      {"one layer, interception potential", {true}, 2},
      {"two layers", {true, true}, 1},
      {"two layers, interception potential", {true, true}, 12},
      {"absent middle layer", {true, false, true}, 11},
      {"absent top layer", {false, true}, 2},
      {"absent lowest layer", {true, false}, 1},
      {"no layer present", {false, false}, 1},
  };
  const double rain[] = {0, 0.3, 4.7, 12.1, 0, 0.05, 2.2, 0, 7.3};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const int32_t n = static_cast<int32_t>(k.present.size());
    std::vector<ik::LayerCell> layers(n + 1);
    for (int32_t l = 1; l <= n; ++l) {
      layers[l].present = k.present[l - 1];
      layers[l].vcf = 0.9 - 0.2 * l;
      layers[l].capacity = 0.3 * l + 0.4;
      layers[l].storage = layers[l].present ? 0.1 * l : 0;  // an absent layer holds nothing
    }
    for (double p : rain) {
      double before = 0;
      double transpiration = 0;
      for (int32_t l = 1; l <= n; ++l) {
        before += layers[l].storage;
        layers[l].potentialTranspiration = 0.6 + 0.1 * l;
        layers[l].potentialInterception = 0.4 + 0.05 * l;
        if (layers[l].present) transpiration += layers[l].potentialTranspiration;
      }
      const ik::EvaporationRule rule = ik::RuleOfMethod(k.method);
      const ik::ColumnResult total =
          n == 1 ? ik::InterceptOneLayer(rule, p, layers[1]) : ik::InterceptLayers(rule, p, layers.data(), n);
      double after = 0;
      double evaporated = 0;
      double lowered = 0;
      for (int32_t l = 1; l <= n; ++l) {
        after += layers[l].storage;
        evaporated += layers[l].evaporation;
        if (layers[l].present) lowered += 0.6 + 0.1 * l - layers[l].potentialTranspiration;
      }
      EXPECT_NEAR(p, after - before + evaporated + total.throughfall, 1e-12) << p;
      EXPECT_NEAR(total.evaporation, evaporated, 1e-12);
      EXPECT_NEAR(total.storage, after, 1e-12);
      if (n > 1) {
        EXPECT_NEAR(total.transpirationReduction, lowered, 1e-12);
      }
      EXPECT_LE(lowered, transpiration + 1e-12);
    }
  }
}

TEST(InterceptionKernels, AbsentMiddleLayerPassesItsWaterOn) {
  std::vector<ik::LayerCell> layers(4);
  for (ik::LayerCell& layer : layers) {
    layer.vcf = 0.5;
    layer.capacity = 1;
  }
  layers[2].present = false;
  const ik::ColumnResult total = ik::InterceptLayers(ik::EvaporationRule::interceptionPotential, 4, layers.data(), 3);
  // Layer 1 keeps 1 mm and passes 3; layer 3 receives those 3, keeps 1 and passes 2.
  EXPECT_DOUBLE_EQ(layers[1].throughfall, 3);
  EXPECT_EQ(layers[2].throughfall, 0);
  EXPECT_EQ(layers[2].storage, 0);
  EXPECT_DOUBLE_EQ(layers[3].throughfall, 2);
  EXPECT_DOUBLE_EQ(total.throughfall, 2);
  EXPECT_DOUBLE_EQ(total.storage, 2);
}

TEST(InterceptionKernels, TracerMixingOfOneLayer) {
  // Coverage 0.5, capacity 1, storage 0.8, rain 2: 1 mm falls through, 1 mm enters, 0.8 mm spill.
  struct Case {
    const char* name;
    bool evaporating, radioactive;
    double decay, maxConcentration, input, storage;
    double storageAfter, output;
  };
  const Case cases[] = {
      // (0.8 * 10 + 1 * 4) / 1.8 in the storage; (0.8 * 20/3 + 1 * 4) / 1.8 leaves.
      {"evaporating", true, false, 1, 0, 4, 10, 12 / 1.8, (0.8 * 12 / 1.8 + 4) / 1.8},
      // Load 5 + 2 = 7; the spill takes min(0.8 * 3, 0.8 / 1.8 * 7) = 2.4 to the 2 of the throughfall.
      {"load", false, false, 1, 3, 2, 5, 4.6, 4.4 / 1.8},
      // Decayed to 2.5, then 4.5; the spill takes min(2.4, 0.8 / 1.8 * 4.5) = 2.
      {"radioactive load", false, true, 0.5, 3, 2, 5, 2.5, 4 / 1.8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ik::LayerCell layer = InterceptionLayer(0.5, 1, 0.8);
    ik::TracerCell tracer{k.evaporating, k.radioactive, k.decay, k.maxConcentration, k.input, k.storage, 0};
    EXPECT_NEAR(ik::FillWithTracers(layer, 2, &tracer, 1), 0.8, 1e-15);
    EXPECT_NEAR(layer.throughfall, 1.8, 1e-15);
    EXPECT_DOUBLE_EQ(layer.storage, 1);
    EXPECT_NEAR(tracer.storage, k.storageAfter, 1e-12);
    EXPECT_NEAR(tracer.output, k.output, 1e-12);
  }
  // Nothing arrives and nothing spills: no throughfall, so no concentration leaves.
  ik::LayerCell dry = InterceptionLayer(0.5, 1, 0.5);
  ik::TracerCell load{false, false, 1, 3, 2, 5, 9};
  EXPECT_EQ(ik::FillWithTracers(dry, 0, &load, 1), 0);
  EXPECT_EQ(load.output, 0);
  EXPECT_EQ(load.storage, 5);
}

// A load that is not limited (maximum concentration 0) keeps its mass: what enters with the input
// water equals what leaves with the throughfall plus the change of the storage's load, whether the
// storage spills or not.
TEST(InterceptionKernels, UnlimitedLoadKeepsItsMass) {
  struct Case {
    const char* name;
    double vcf, capacity, storage, p, input, load;
  };
  const Case cases[] = {
      {"spill of a full storage", 0.5, 1, 1, 2, 3, 4},
      {"spill of a partly filled storage", 0.8, 1, 0.4, 5, 1, 0.6},
      {"no spill", 0.5, 2, 0.2, 1, 2, 0.5},
      {"empty storage, no input", 0.5, 1, 0, 0, 2, 0},
      {"no cover: all passes", 0, 1, 0.3, 2, 1.5, 0.9},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ik::LayerCell layer = InterceptionLayer(k.vcf, k.capacity, k.storage);
    ik::TracerCell tracer{false, false, 1, 0, k.input, k.load, 0};
    ik::FillWithTracers(layer, k.p, &tracer, 1);
    EXPECT_NEAR(k.load + k.input * k.p, tracer.storage + tracer.output * layer.throughfall, 1e-9);
  }
  // The spill of a full storage takes the share of the load that the spill has of the water:
  // 1 of 2 mm, half of 4 + 3 x 1 (the 1 mm entering at 3 mg/l), besides the 1 mm of throughfall at 3.
  ik::LayerCell full = InterceptionLayer(0.5, 1, 1);
  ik::TracerCell load{false, false, 1, 0, 3, 4, 0};
  EXPECT_DOUBLE_EQ(ik::FillWithTracers(full, 2, &load, 1), 1);
  EXPECT_DOUBLE_EQ(load.storage, 3.5);
  EXPECT_DOUBLE_EQ(load.output, (3 + 3.5) / 2);
}

// The throughfall of a cell with a glacier share mixes the non-glacier throughfall with the input
// water of the glacier part: the load of the mixture is the sum of the two loads.
TEST(InterceptionKernels, GlacierShareKeepsTheLoadOfBothParts) {
  struct Case {
    const char* name;
    double own, ownWater, input, glacierWater, expected;
  };
  const Case cases[] = {
      {"both parts", 2, 1, 4, 3, 3.5},
      {"the glacier part alone", 7, 0, 4, 2, 4},
      {"the non-glacier part alone", 2, 1.5, 4, 0, 2},
      {"no water", 2, 0, 4, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const double c = ik::ShareConcentration(k.own, k.ownWater, k.input, k.glacierWater);
    EXPECT_DOUBLE_EQ(c, k.expected);
    if (k.ownWater + k.glacierWater > 0) {
      EXPECT_NEAR(c * (k.ownWater + k.glacierWater), k.own * k.ownWater + k.input * k.glacierWater, 1e-9);
    }
  }
}

}  // namespace

namespace {

namespace ik = interception_kernels;

// Two equal layers (coverage 0.5, capacity 1, storage 0.5, potential transpiration 0.2) under 2 mm
// of rain at 1 mg/l: the upper one spills 0.5 mm, the lower one 0.25 mm, each evaporates 0.2 mm.
TEST(InterceptionKernels, TracerMixingOfTwoLayers) {
  struct Case {
    const char* name;
    bool evaporating;
    double storage;  // the cell's concentration or load at the start
    double storageAfter, output;
  };
  const Case cases[] = {
      // Loads 1 and 1. Upper: 1 + 1 entering, the spill takes 0.5 / 1.5 of 2, 1 + 2/3 leave in
      // 1.5 mm (10/9 mg/l), 4/3 stay. Lower: 1 + 10/9 x 0.75, the spill takes 0.25 / 1.25 of it,
      // 5/6 + 11/30 = 1.2 leave in 1 mm, 22/15 stay: 4/3 + 22/15 = 2.8.
      {"load", false, 2, 2.8, 1.2},
      // Both layers at 3 mg/l. Upper: (0.5 x 3 + 1) / 1.5 = 5/3, the throughfall (0.5 x 5/3 + 1) / 1.5
      // = 11/9. Lower: (0.5 x 3 + 0.75 x 11/9) / 1.25 = 29/15, the throughfall
      // 0.25 x 29/15 + 0.75 x 11/9 = 1.4; the storages of 0.8 mm hold (5/3 + 29/15) x 0.8 / 1.6 = 1.8.
      {"evaporating", true, 3, 1.8, 1.4},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ik::LayerCell layers[3];
    for (int l = 1; l <= 2; ++l) {
      layers[l] = InterceptionLayer(0.5, 1, 0.5);
      layers[l].potentialTranspiration = 0.2;
    }
    ik::TracerCell tracer{k.evaporating, false, 1, 0, 1, k.storage, 0};
    ik::TracerCell work;
    const ik::ColumnResult total =
        ik::InterceptLayersWithTracers(ik::EvaporationRule::potentialTranspiration, 2, layers, 2, &tracer, &work, 1);
    EXPECT_NEAR(total.throughfall, 1, 1e-15);
    EXPECT_NEAR(total.storage, 1.6, 1e-15);
    EXPECT_NEAR(total.evaporation, 0.4, 1e-15);
    EXPECT_NEAR(tracer.storage, k.storageAfter, 1e-12);
    EXPECT_NEAR(tracer.output, k.output, 1e-12);
  }
}

// The load of a cell of several layers keeps its mass: what enters with the rain equals what leaves
// with the throughfall plus the change of the cell's load, whatever evaporates; without any decay
// its concentration never falls below the rain's when the storage held it at the rain's.
TEST(InterceptionKernels, LoadOfSeveralLayersKeepsItsMass) {
  struct Case {
    const char* name;
    bool present[4];
    double storage[4], p, load;
  };
  const Case cases[] = {
      {"three layers, partly filled", {true, true, true, true}, {0, 0.3, 0.1, 0.9}, 3, 1.3},
      {"an absent middle layer", {true, true, false, true}, {0, 0.2, 0, 0.4}, 1.5, 0.6},
      {"dry layers holding a load: shared by capacity", {true, true, true, true}, {0, 0, 0, 0}, 0.4, 0.7},
      {"no rain", {true, true, true, true}, {0, 0.5, 0.5, 0.5}, 0, 1.5},
      {"no layer present: the load leaves with the rain", {true, false, false, false}, {0, 0, 0, 0}, 2, 0.8},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    ik::LayerCell layers[4];
    for (int l = 1; l <= 3; ++l) {
      layers[l] = InterceptionLayer(0.3 * l, 0.4 + 0.2 * l, k.storage[l]);
      layers[l].present = k.present[l];
      layers[l].potentialTranspiration = 0.15;
    }
    ik::TracerCell tracer{false, false, 1, 0, 1, k.load, 0};
    ik::TracerCell work;
    const ik::ColumnResult total =
        ik::InterceptLayersWithTracers(ik::EvaporationRule::potentialTranspiration, k.p, layers, 3, &tracer, &work, 1);
    EXPECT_NEAR(k.load + k.p, tracer.storage + tracer.output * total.throughfall, 1e-12);
    if (total.throughfall > 0) {
      EXPECT_GE(tracer.output, 1 - 1e-12);
    }
  }
}

}  // namespace
