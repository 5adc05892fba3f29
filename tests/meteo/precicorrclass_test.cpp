// The precipitation correction on the test basin (tests/fixtures/precipitation_correction): station
// values corrected by the temperature and wind at each station, the equal-values flag after the
// correction, the refit of a fitted regression, the grid correction by a temperature grid, and the
// section's codes.
#include "meteo/precicorrclass.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "framework/diagstream.h"
#include "meteo/meteo_basin.h"
#include "meteo/meteointerpol.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace precicorrclass_test {

namespace {

const std::string kFixture = std::string(KALVO_FIXTURES_DIR "/precipitation_correction");
// Two instants, each as minute, hour, day, month and year: 01:00 and 03:00 on 1 June 2026, which
// span the steps 1 to 3 walked through below.
const std::vector<int64_t> kModelTime = {0, 1, 1, 6, 2026, 0, 3, 1, 6, 2026};

// Members are built in the order of their declaration, so dir_ exists before the constructor body
// copies the fixture files, and console_ exists before diag_ takes it. A test builds its basin
// first, then the variables, then the correction, and takes them down in the reverse order.
class PrecipitationCorrection : public testing::Test {
 protected:
  PrecipitationCorrection() : dir_("precicorrclass"), diag_(console_, "p.xml", 4) {
    for (const auto& entry : std::filesystem::directory_iterator(kFixture)) {
      // The target is a bare file name, so each file lands in the current directory, where the
      // tests name their control files without a path.
      std::filesystem::copy_file(entry.path(), entry.path().filename(),
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  // The variables of a control file in section order, 1-based.
  void MakeVariables(MeteoBasin& basin, const std::vector<std::string>& names) {
    // Index 0 is a placeholder in both lists: {"precipitation", "wind_speed"} puts the wind at 2.
    // variables_ only borrows its pointers, and clearing owned_ destroys the modules of an earlier
    // call.
    names_ = {""};
    variables_ = {nullptr};
    owned_.clear();
    for (const std::string& name : names) {
      owned_.push_back(basin.Make(&diag_, name));
      variables_.push_back(owned_.back().get());
      names_.push_back(name);
    }
  }

  // The count passed is that of owned_, which has no placeholder, so it is one less than the size
  // of names_. The check is an EXPECT because the ASSERT macros of gtest need a function that
  // returns void.
  std::unique_ptr<precicorrclass> Correction(MeteoBasin& basin) {
    int32_t result = -1;
    auto correction = std::make_unique<precicorrclass>(result, &diag_, basin.settings, variables_.data(), names_,
                                                       static_cast<int32_t>(owned_.size()), 1);
    EXPECT_EQ(result, 0);
    correction->SetMaxElevation(2000);
    return correction;
  }

  // The modules are held by the fixture but made by a basin local to the test, so this runs before
  // that basin goes out of scope. Afterwards variables_ still holds the old addresses and must not
  // be used until MakeVariables fills it again.
  void Release() {
    for (auto& m : owned_) m->DeleteModule();
    owned_.clear();
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  std::vector<std::string> names_;
  std::vector<meteointerpol*> variables_;
  std::vector<std::unique_ptr<meteointerpol>> owned_;
};

TEST_F(PrecipitationCorrection, StationValuesTakeTheFactorOfTheirTemperatureAndWind) {
  MeteoBasin basin(0, 1, "correction.ini", kModelTime);
  MakeVariables(basin, {"precipitation", "temperature", "wind_speed"});
  auto correction = Correction(basin);
  EXPECT_FALSE(correction->gridMode);
  meteointerpol& p = *variables_[1];
  meteointerpol& t = *variables_[2];
  // Temperature by the profile of 300/500/800 m: 10, 8.33 and 5.67 degrees at 300, 600 and 1000 m
  // (limit 8: rain, rain, snow); wind 2, 3 and 4: factors 1.2, 1.3 and 1.5 + 0.8.
  const double expected[2][4] = {{0, 2.4, 5.2, 2.3}, {0, 2.4, 2.6, 4.6}};
  // Dividing the expected values by the factors gives the values read: 2, 4 and 1 in step 1, and
  // 2, 2 and 2 in step 2.
  for (int32_t step = 1; step <= 2; ++step) {
    // The station temperatures follow from the regression of the current data set, so it is
    // computed before the correction in each step.
    t.CalcElevationRegression(0);
    if (step == 2) {
      EXPECT_EQ(p.files[0].equalValues, 1) << "2, 2 and 2 as read";
    }
    correction->CorrectStationPrecipitation();
    for (int32_t k = 1; k <= 3; ++k) {
      EXPECT_NEAR(p.files[0].values[k], expected[step - 1][k], 1e-9) << "step " << step << " station " << k;
    }
    EXPECT_EQ(p.files[0].equalValues, 0) << "the corrected values differ";
    for (auto* m : {variables_[1], variables_[2], variables_[3]})
      m->InterpolateTimeStep(ModelDate{2026, 6, 1, step, 0});
    // Exact comparison works because each cell holds a station's value unchanged. In step 2 the
    // three distinct values also show that the grid no longer follows the equal values that were
    // read.
    std::set<double> values;
    for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
      for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
        if (MeteoBasin::Valid(r, c)) values.insert(p.resultGrid[r][c]);
      }
    }
    EXPECT_EQ(values.size(), 3u) << "every cell takes its nearest station's corrected value";
    // Reading replaces the station values, so it comes after the checks of the step. The read that
    // ends step 2 supplies the data of step 3 below.
    for (auto* m : {variables_[1], variables_[2], variables_[3]}) m->ReadNextDataSet();
  }
  // Step 3: no temperature value (rain); a missing value stays missing, the station without wind
  // takes the wind of the nearest station with one (station 3: 4), 0 stays 0.
  t.CalcElevationRegression(0);
  correction->CorrectStationPrecipitation();
  // Multiplied like a measured value, the marker would turn into -1400 at a factor of 1.4 and no
  // longer be recognised as missing.
  EXPECT_EQ(p.files[0].values[1], -1000);
  EXPECT_NEAR(p.files[0].values[2], 1.4, 1e-12);
  EXPECT_EQ(p.files[0].values[3], 0);
  correction->DeleteModule();
  Release();
}

TEST_F(PrecipitationCorrection, AFittedRegressionIsRefittedToTheCorrectedValues) {
  MeteoBasin basin(0, 1, "refit.ini", kModelTime);
  MakeVariables(basin, {"precipitation"});
  auto correction = Correction(basin);
  EXPECT_TRUE(correction->noTemperature);
  EXPECT_TRUE(correction->noWind);
  meteointerpol& p = *variables_[1];
  p.CalcElevationRegression(0);
  // This has to be a copy, because the correction rewrites regression[1] in place.
  const meteointerpol::RegressionRecord before = p.regression[1];
  correction->CorrectStationPrecipitation();
  const meteointerpol::RegressionRecord& after = p.regression[1];
  // No temperature and no wind: the factor is the rain constant 1.25 at every elevation.
  EXPECT_EQ(after.intercept[1], before.intercept[1]) << "segment 1 is flat: not refitted";
  EXPECT_NEAR(after.intercept[2], 1.25 * 11.5, 1e-9);
  EXPECT_NEAR(after.gradient[2], 1.25 * -0.005, 1e-12);
  EXPECT_NEAR(after.intercept[3], 1.25 * (37.0 / 3), 1e-9);
  EXPECT_NEAR(after.gradient[3], 1.25 * (-1.0 / 150), 1e-12);
  // Before the refit both lines give 9 at 500 m: 11.5 - 0.005 * 500 and 37/3 - 500/150. A constant
  // factor scales both alike, so they still meet there, now at 11.25.
  EXPECT_NEAR(after.upperInversion, 500, 1e-6) << "the scaled lines still meet at 500 m";
  p.InterpolateTimeStep(ModelDate{2026, 6, 1, 1, 0});
  for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
    for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
      if (!MeteoBasin::Valid(r, c)) continue;
      EXPECT_NEAR(p.resultGrid[r][c], 1.25 * (37.0 / 3 - MeteoBasin::Elevation(r, c) / 150), 1e-9);
    }
  }
  double lower = 0, upper = 0, intercepts[4], gradients[4];
  p.GetRegressionParameters(1, lower, upper, intercepts, gradients);
  // A tolerance of 0 demands the identical number: the getter has to hand out the refitted
  // gradient, not the one from before the correction.
  EXPECT_NEAR(gradients[3], after.gradient[3], 0);
  correction->DeleteModule();
  Release();
}

TEST_F(PrecipitationCorrection, ATemperatureGridCorrectsTheGridInstead) {
  MeteoBasin basin(0, 1, "correction.ini", kModelTime);
  // Row 2 lies exactly on the limit of 8 degrees, which still counts as snow; row 3 at 9 degrees
  // is the first with rain.
  basin.Add("temperature", [](int32_t r, int32_t c) { return MeteoBasin::Valid(r, c) ? 6.0 + r : -9999; });
  MakeVariables(basin, {"precipitation", "wind_speed"});
  auto correction = Correction(basin);
  EXPECT_TRUE(correction->gridMode);
  meteointerpol& p = *variables_[1];
  const std::vector<double> read(p.files[0].values);
  correction->CorrectStationPrecipitation();
  EXPECT_EQ(p.files[0].values, read) << "the station values are left alone";
  for (auto* m : {variables_[1], variables_[2]}) m->InterpolateTimeStep(ModelDate{2026, 6, 1, 1, 0});
  // The correction multiplies resultGrid in place, so the uncorrected cells are saved first. The
  // extra row and column keep the 1-based indices.
  std::vector<std::vector<double>> before(MeteoBasin::kRows + 1, std::vector<double>(MeteoBasin::kCols + 1));
  for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
    for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
      if (MeteoBasin::Valid(r, c)) before[r][c] = p.resultGrid[r][c];
    }
  }
  correction->CorrectPrecipitationGrid();
  const meteointerpol& w = *variables_[2];
  for (int32_t r = 1; r <= MeteoBasin::kRows; ++r) {
    for (int32_t c = 1; c <= MeteoBasin::kCols; ++c) {
      if (!MeteoBasin::Valid(r, c)) continue;
      // Rows 1 and 2 at 7 and 8 degrees take the snow pair, the others the rain pair.
      const double wind = w.resultGrid[r][c];
      const double factor = r <= 2 ? 1.5 + 0.2 * wind : 1 + 0.1 * wind;
      EXPECT_NEAR(p.resultGrid[r][c], before[r][c] * factor, 1e-9) << r << "," << c;
    }
  }
  correction->DeleteModule();
  Release();
}

TEST_F(PrecipitationCorrection, SectionAndGridFailuresGiveTheirCodes) {
  struct Case {
    const char* what;
    std::string section;
    bool precipitationGrid;
    int expected;
    const char* text;
  };
  // The section lists the switch, the temperature limit, constant and slope for rain, then
  // constant and slope for snow. With the switch at 0 the precipitation grid is not required,
  // hence code 0 where the same section switched on gives 33.
  const Case cases[] = {
      {"no section", "[other]\n1\n", true, 17, ""},
      {"unreadable slope", "[precipitation_correction]\n1\n8\n1\nx\n", true, 17, "Anstieg Regen fuer "},
      {"off: nothing more is needed", "[precipitation_correction]\n0\n8\n1\n0.1\n1.5\n0.2\n", false, 0, ""},
      {"on without a precipitation grid", "[precipitation_correction]\n1\n8\n1\n0.1\n1.5\n0.2\n", false, 33, ""},
  };
  for (const Case& c : cases) {
    WriteFile("cases.ini", c.section);
    MeteoBasin basin(0, 1, "cases.ini", kModelTime);
    if (c.precipitationGrid) basin.Add("precipitation", [](int32_t, int32_t) { return 1.0; });
    names_ = {""};
    variables_ = {nullptr};
    // A constructor that throws leaves no object to ask, so the code is also handed out through
    // this variable. Starting at -1 shows that it was written, even for success.
    int32_t result = -1;
    const int code = ThrownCode(console_, [&] {
      precicorrclass correction(result, &diag_, basin.settings, variables_.data(), names_, 0, 1);
    });
    EXPECT_EQ(code, c.expected) << c.what;
    EXPECT_EQ(result, c.expected) << c.what;
    EXPECT_NE(ConsoleText(console_.str()).find(c.text), std::string::npos) << c.what << "\n" << console_.str();
  }
}

}  // namespace

}  // namespace precicorrclass_test
