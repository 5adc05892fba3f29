// The plain rules of the unsaturated zone's set-up: the grouping of the per-subbasin block (first code
// the smallest, above it, the second-smallest, out of order), the stored recession constants, the
// tuning lines with both line ends, the glacier statistic's file name, the progress tags, the drain
// layer, the mean over the root depth and the control-point files.
#include "unsatzone/unsatzon_kernels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace unsatzon_kernels;

TEST(UnsatzonKernels, CodeLinesGroupTheSubbasins) {
  // Eight subbasins at positions 1..8; values 10, 20, ... stand for the values of one parameter line.
  struct Case {
    std::vector<int32_t> positions;  // of the codes on the code line, in line order
    std::vector<int32_t> listed;
    std::vector<double> expected;  // positions 1..8
  };
  const Case cases[] = {
      {{1, 8}, {1, 8}, {10, 10, 10, 10, 10, 10, 10, 20}},
      {{3, 8}, {1, 8}, {10, 10, 10, 10, 10, 10, 10, 20}},
      // The second-smallest code first gives position 1 the first values as well, not zeros.
      {{2, 8}, {1, 8}, {10, 10, 10, 10, 10, 10, 10, 20}},
      {{1, 3, 8}, {1, 3, 8}, {10, 10, 20, 20, 20, 20, 20, 30}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6, 7, 8}, {10, 20, 30, 40, 50, 60, 70, 80}},
      // Codes out of order: values still follow the ascending positions.
      {{1, 6, 4, 8}, {1, 4, 6, 8}, {10, 10, 10, 20, 20, 30, 30, 40}},
  };
  for (const Case& c : cases) {
    SubbasinGroups groups(8);
    for (const int32_t p : c.positions) groups.Add(p);
    EXPECT_EQ(groups.ListedPositions(), c.listed);
    std::vector<double> line;
    for (size_t k = 1; k <= c.listed.size(); ++k) line.push_back(10.0 * static_cast<double>(k));
    std::vector<double> values;
    groups.Spread(line, values);
    ASSERT_EQ(values.size(), 9u);
    EXPECT_EQ(values[0], 0);
    EXPECT_EQ(std::vector<double>(values.begin() + 1, values.end()), c.expected)
        << "first code at position " << c.positions[0];
  }
}

TEST(UnsatzonKernels, RecessionConstantsAndKelsqlatAreStoredConverted) {
  EXPECT_EQ(RecessionMinutes(2), 120);
  EXPECT_EQ(RecessionMinutes(0.0005), 0.06);
  EXPECT_EQ(RecessionMinutes(0), 0.06);
  EXPECT_EQ(RecessionMinutes(0.001), 0.06);  // 0.001 h is 0.06 min, the limit itself
  EXPECT_EQ(KelsqlatReciprocal(4), 0.25);
  EXPECT_EQ(KelsqlatReciprocal(-1), 0);
}

TEST(UnsatzonKernels, TuningLinesEndAtAnEmptyLineOrATagWithEitherLineEnd) {
  struct Case {
    const char* line;
    TuningLine outcome;
    double maxError;
    double maxIterations;
    const char* key;
  };
  const Case cases[] = {
      {"max_error = 1e-4\r\n", TuningLine::kSet, 1e-4, 100, "max_error"},
      {"max_error = 1e-4\n", TuningLine::kSet, 1e-4, 100, "max_error"},
      {" \t max_iterations=250;\n", TuningLine::kSet, 1e-5, 250, "max_iterations"},
      {"my_max_error_limit = 0.5\n", TuningLine::kSet, 0.5, 100, "max_error"},
      {"\r\n", TuningLine::kEnd, 1e-5, 100, ""},
      {"\n", TuningLine::kEnd, 1e-5, 100, ""},
      {"   \n", TuningLine::kEnd, 1e-5, 100, ""},
      {"[unsatzon_model]\n", TuningLine::kEnd, 1e-5, 100, ""},
      {"something = 3\n", TuningLine::kSkipped, 1e-5, 100, ""},
      {"max_error = small\n", TuningLine::kNotNumber, 1e-5, 100, "max_error"},
      {"max_iterations = 12x\r\n", TuningLine::kNotNumber, 1e-5, 100, "max_iterations"},
      {"max_error 1e-4\n", TuningLine::kNotNumber, 1e-5, 100, "max_error"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    double maxError = 1e-5;
    double maxIterations = 100;
    std::string key;
    EXPECT_EQ(ApplyTuningLine(c.line, maxError, maxIterations, key), c.outcome);
    EXPECT_EQ(maxError, c.maxError);
    EXPECT_EQ(maxIterations, c.maxIterations);
    EXPECT_EQ(key, c.key);
  }
}

TEST(UnsatzonKernels, ImmoGoesBeforeTheLastPointOfTheFilesOwnName) {
  const std::pair<const char*, const char*> cases[] = {
      {"out/sb2.txt", "out/sb2_immo.txt"},
      {"out/sb2.stat.txt", "out/sb2.stat_immo.txt"},
      {"out.d/sb2", "out.d/sb2_immo"},  // the point of a directory is not the file's
      {"sb2", "sb2_immo"},
      {"/data/run.1/sb.2", "/data/run.1/sb_immo.2"},
  };
  for (const auto& [name, expected] : cases) EXPECT_EQ(ImmoFileName(name), expected);
}

TEST(UnsatzonKernels, FeatureTagsFollowTheOptionOrder) {
  EXPECT_EQ(FeatureTags(true, true, 2, true, true, true), "+ft,+ir,+srf2,+dr,+cl,+po,");
  EXPECT_EQ(FeatureTags(true, true, 2, true, true, true).size(), 26u);
  EXPECT_EQ(FeatureTags(false, false, 1, false, false, false), "+srf1");
  EXPECT_EQ(FeatureTags(true, false, 0, true, false, true), "+ft,+dr,+po,");
  EXPECT_EQ(FeatureTags(false, false, 0, false, false, false), "");
}

TEST(UnsatzonKernels, DrainageLevelIsTheFirstLevelReachingTheDrainDepth) {
  // Surface at 500 m, six layers of 0.1, 0.2, 0.3, 0.4, 0.5, 0.5 m.
  const double heads[] = {500, 499.9, 499.7, 499.4, 499.0, 498.5, 498.0};
  struct Case {
    double depth;
    int32_t level;
    bool below;
  };
  const Case cases[] = {{0, 0, false},   {0.01, 0, false}, {0.02, 1, false}, {0.61, 3, false},
                        {0.62, 4, false}, {2.01, 6, false}, {2.02, 6, true},  {5, 6, true}};
  for (const Case& c : cases) {
    bool below = !c.below;
    EXPECT_EQ(DrainageLevel(heads, 6, c.depth, below), c.level) << c.depth;
    EXPECT_EQ(below, c.below) << c.depth;
  }
}

TEST(UnsatzonKernels, MeanOverDepthWeighsTheLayersByTheirShareOfTheDepth) {
  const double thickness[] = {0, 0.1, 0.2, 0.3};
  const double theta[] = {0.43, 0.4, 0.3, 0.2};
  EXPECT_DOUBLE_EQ(MeanOverDepth(thickness, theta, 3, 0.1), 0.4);
  EXPECT_DOUBLE_EQ(MeanOverDepth(thickness, theta, 3, 0.2), (0.4 * 0.1 + 0.3 * 0.1) / 0.2);
  EXPECT_DOUBLE_EQ(MeanOverDepth(thickness, theta, 3, 0.6), (0.04 + 0.06 + 0.06) / 0.6);
  // Below the profile the depth counts without water.
  EXPECT_DOUBLE_EQ(MeanOverDepth(thickness, theta, 3, 1.2), (0.04 + 0.06 + 0.06) / 1.2);
  EXPECT_EQ(MeanOverDepth(thickness, theta, 3, 0), 0.4);
  EXPECT_EQ(MeanOverDepth(thickness, theta, 3, -1), 0.4);
}

TEST(UnsatzonKernels, ControlPointFilesBeginWithTheirColumnLines) {
  EXPECT_EQ(ControlPointFirstLine(ControlPointFile::kHydraulicHead, 3, 4, 2, 1),
            "YY\tMM\tDD\tHH\thhyd[3][4][1]\t[2]\t\n");
  EXPECT_EQ(ControlPointFirstLine(ControlPointFile::kEtr, 3, 4, 2, 1),
            "YY\tMM\tDD\tHH\tetr[3][4](etr[0] is evaporation from first layer)[0]\t[1]\t[2]\t\n");
  EXPECT_EQ(ControlPointFirstLine(ControlPointFile::kOtherData, 1, 2, 6, 2),
            "YY\tMM\tDD\tHH\totherdata[1][2]QD\tQI\tDELTAGW/QB\tQINF\tGWIN\tGWEX\tGWN\tUPRISE\tPERCOL\tMACR\tQDRAIN\t"
            "ACT_POND\tINFEX\tGWST\tGWLEVEL\tROOT\tAlbedo\tRSE\tLAI_1\tVCF_1\tRSC_1\tRSI_1\tROOT_1\tZ0_1\tLAI_2\tVCF_"
            "2\tRSC_2\tRSI_2\tROOT_2\tZ0_2\n");
  EXPECT_EQ(ControlPointValues(ControlPointFile::kOtherData, 6, 2), 31);
  EXPECT_EQ(ControlPointValues(ControlPointFile::kTheta, 20, 2), 21);
  // 20 layers: 21 values and the date fields, 200 bytes a row.
  EXPECT_EQ(ControlPointBufferRows(21), 2097152 / 200);
  EXPECT_EQ(ControlPointBufferRows(300000), 1);
}

}  // namespace
