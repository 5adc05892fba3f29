/*
 * Checks the sun geometry of the sub-model base: declination, equation of time, sunrise and
 * sunset, sun position, incidence on a slope, and the share of daylight in a time step. The
 * geometry methods take date and place as arguments, whereas the daylight fraction reads them from
 * the model's fields and the domain, which a helper of the fixture sets before each call. Times
 * are decimal hours and depend on the model's reference meridian as well. Expected values come
 * from closed formulas, from limiting cases such as the equator and the poles, and from a file of
 * reference values.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

#include "framework/diagstream.h"
#include "config/teilmodellklasse.h"
#include "support/scratch_dir.h"

namespace {

constexpr double kPi = 3.141592653;

// The sun constants of a module over a domain of one zone, off for want of its section; the
// interval end is set in the domain the module views.
class SunTest : public testing::Test {
 protected:
  // The members are built in the order of their declaration, and this order matters: Context()
  // writes the control file, so dir_ has to exist before it, and model_ comes last because it
  // reads that file and views context_.
  SunTest()
      : dir_("teilmodellklasse_sun"),
        diag_(console_, "s.xml", 4),
        context_(Context()),
        model_(&diag_, "snow_model", context_, false) {
    // Tests at longitude 15 rely on this value: place and meridian then coincide, and only the
    // equation of time shifts the sun.
    model_.referenceMeridian = 15;
  }

  RunContext Context() {
    // The temporary stream closes at the end of this statement, so the text is on disk before the
    // model opens the file.
    std::ofstream("run.ctl") << "[other_model]\n0\n60\n";
    RunContext context;
    context.preprocessedName = "run.ctl";
    context.domain.zones.zoneLookup = zoneLookup_;
    return context;
  }

  // Sets the step and runs the daylight fraction for the current date.
  void Daylight(double latitude, double longitude, int64_t day, int64_t month, int64_t hour, double interval,
                double minToIntEndMinutes, int64_t minute = 0) {
    model_.latitude = latitude;
    model_.longitude = longitude;
    model_.currentDay = day;
    model_.currentMonth = month;
    model_.currentHour = hour;
    model_.currentMinute = minute;
    model_.interval = interval;
    // The minutes to the interval end go into the domain, not into the model, which sees them
    // through its view of context_.
    context_.domain.minToIntEnd = minToIntEndMinutes;
    model_.DaylightFraction();
  }

  ScratchDir dir_;
  std::ostringstream console_;
  DiagStream diag_;
  int32_t zoneLookup_[2] = {0, 1};
  RunContext context_;  // viewed by the model
  teilmodellklasse model_;
};

TEST_F(SunTest, DeclinationAndEquationOfTimeFollowTheirDefinitions) {
  // The angle is (day of the year + 10) / 58.09155423, the divisor being 365 / (2 pi). January 1
  // gives 1 + 10 = 11 and December 31 gives 365 + 10 = 375.
  EXPECT_DOUBLE_EQ(model_.SolarDeclination(1, 1), -23.4 * std::cos(11 / 58.09155423));
  // March 1 is day 60 and February 29 has its values.
  EXPECT_DOUBLE_EQ(model_.SolarDeclination(1, 3), -23.4 * std::cos(70 / 58.09155423));
  EXPECT_DOUBLE_EQ(model_.SolarDeclination(29, 2), model_.SolarDeclination(1, 3));
  EXPECT_DOUBLE_EQ(model_.SolarDeclination(31, 12), -23.4 * std::cos(375 / 58.09155423));

  // Minutes at the first of each month, indexed by month. Entry 0 repeats December and entry 13
  // January, so that the interpolation can run across the end of the year.
  const double table[14] = {11.3, -3.2, -13.6, -12.6, -4.2, 2.8,  2.5,
                            -3.5, -6.3, -0.3,  10.0,  16.4, 11.3, -3.2};
  for (int m = 1; m <= 12; ++m) EXPECT_DOUBLE_EQ(model_.EquationOfTime(1, m), table[m] / 60) << m;
  // Within a month the value is interpolated towards the next first: January 31 is 30/31 of the
  // way, (-3.2 + 30 * -13.6) / 31 = -13.26 minutes.
  EXPECT_DOUBLE_EQ(model_.EquationOfTime(31, 1), (1.0 / 31) * table[1] / 60 + (30.0 / 31) * table[2] / 60);
  EXPECT_DOUBLE_EQ(model_.EquationOfTime(29, 2), table[3] / 60);
  EXPECT_DOUBLE_EQ(model_.EquationOfTime(31, 12), (1.0 / 31) * table[12] / 60 + (30.0 / 31) * table[13] / 60);
}

TEST_F(SunTest, SunriseAtTheEquatorIsSixBeforeTheShift) {
  double rise = 0;
  double set = 0;
  model_.referenceMeridian = 15;
  // At latitude 0 the day lasts 12 hours on every date, and longitude 15 is the reference
  // meridian, so the equation of time is the only shift from 6 and 18.
  model_.SunriseSunset(10, 4, rise, set, 0, 15);
  EXPECT_DOUBLE_EQ(rise, 6 - model_.EquationOfTime(10, 4));
  EXPECT_DOUBLE_EQ(set, 18 - model_.EquationOfTime(10, 4));
  model_.SunriseSunset(10, 4, rise, set, 0, 12);  // 3 degrees west: 12 minutes later
  EXPECT_DOUBLE_EQ(rise, 6 + 0.2 - model_.EquationOfTime(10, 4));
}

TEST_F(SunTest, DaylightFractionOfSteps) {
  // On January 1 at the equator with the longitude that cancels the shift, the sun rises at 6 and
  // sets at 18.
  const double lon = 15 - 15 * model_.EquationOfTime(1, 1);
  double rise = 0;
  double set = 0;
  // The equation of time is -3.2 minutes here, which puts lon at 15.8. The 0.8 degrees to the east
  // bring sunrise forward by 0.8 * 4 = 3.2 minutes and cancel it.
  model_.SunriseSunset(1, 1, rise, set, 0, lon);
  ASSERT_NEAR(rise, 6, 1e-12);
  ASSERT_NEAR(set, 18, 1e-12);

  struct Case {
    int64_t hour;
    double interval;
    double minToIntEnd;
    double daylight;
    int32_t nightFlag;
    const char* what;
  };
  // A step ends minToIntEnd minutes after its hour and reaches back over the interval. Hour 6 with
  // 2.4 minutes covers 5:02.4 to 6:02.4, of which 2.4 / 60 = 0.04 is light; the remaining night
  // share of 0.96 is raised to a full night. With 3.6 minutes the share is 0.94 and the 0.06 of
  // daylight stays. Hour 19 with 180 minutes covers 16 to 19, light until 18, hence 2/3.
  const Case cases[] = {
      {24, 1440, 0, 0.5, 0, "daily step stamped at its end"},
      {0, 1440, 1440, 0.5, 0, "daily step stamped at its start"},
      {24, 1440, 1440, 0.5, 0, "daily step whose end falls on the next midnight"},
      {11, 60, 0, 1, 0, "hourly step in the day"},
      {3, 60, 0, 0, 1, "hourly step in the night"},
      {0, 60, 0, 0, 1, "hourly step ending at midnight"},
      {6, 60, 2.4, 0, 1, "night fraction 0.96 counts as night"},
      {6, 60, 3.6, 0.06, 0, "night fraction 0.94"},
      {19, 180, 0, 2.0 / 3, 0, "three hours across sunset"},
      {24, 2880, 0, 0.5, 0, "two-day step over its last 24 hours"},
  };
  for (const Case& c : cases) {
    Daylight(0, lon, 1, 1, c.hour, c.interval, c.minToIntEnd);
    EXPECT_NEAR(model_.daylightFraction, c.daylight, 1e-9) << c.what;
    EXPECT_NEAR(model_.nightFraction, 1 - c.daylight, 1e-9) << c.what;
    EXPECT_EQ(model_.nightFlag, c.nightFlag) << c.what;
  }
  // The loop ended with the two-day step, so the daily step is set again before its hours are
  // read: 0 to 6 before sunrise and 18 to 24 after sunset.
  Daylight(0, lon, 1, 1, 24, 1440, 0);
  EXPECT_NEAR(model_.nightHoursBeforeSunrise, 6, 1e-9);
  EXPECT_NEAR(model_.nightHoursAfterSunset, 6, 1e-9);
  EXPECT_NEAR(model_.sunriseHour, 6, 1e-9);
  EXPECT_NEAR(model_.sunsetHour, 18, 1e-9);

  // Quarter-hour steps within one hour differ by their minute.
  Daylight(0, lon, 1, 1, 6, 15, 0, 0);
  // This step runs from 5:45 to 6:00 and ends just at sunrise; the next one, with minute 15, lies
  // wholly in the light.
  EXPECT_NEAR(model_.daylightFraction, 0, 1e-9);
  Daylight(0, lon, 1, 1, 6, 15, 0, 15);
  EXPECT_NEAR(model_.daylightFraction, 1, 1e-9);
}

TEST_F(SunTest, PolarNightAndPolarDay) {
  double rise = -1;
  double set = -1;
  model_.SunriseSunset(21, 12, rise, set, 78.2, 15.6);
  // A day without sunrise is coded as rise 24 and set 0, a day without sunset as rise 0 and set
  // 24. Callers can tell the two apart by the order of the values.
  EXPECT_EQ(rise, 24);
  EXPECT_EQ(set, 0);
  model_.SunriseSunset(21, 6, rise, set, 78.2, 15.6);
  EXPECT_EQ(rise, 0);
  EXPECT_EQ(set, 24);
  model_.SunriseSunset(21, 6, rise, set, -78.2, 15.6);  // southern winter
  EXPECT_EQ(rise, 24);
  EXPECT_EQ(set, 0);

  struct Case {
    int64_t day, month, hour;
    double interval;
    double daylight;
    int32_t nightFlag;
  };
  // The hourly steps take the least likely hour: noon is still dark in December and 2 o'clock is
  // still light in June.
  const Case cases[] = {
      {21, 12, 24, 1440, 0, 1},
      {21, 12, 12, 60, 0, 1},
      {21, 6, 24, 1440, 1, 0},
      {21, 6, 2, 60, 1, 0},
  };
  for (const Case& c : cases) {
    Daylight(78.2, 15.6, c.day, c.month, c.hour, c.interval, 0);
    EXPECT_EQ(model_.daylightFraction, c.daylight) << c.month << " " << c.hour;
    EXPECT_EQ(model_.nightFraction, 1 - c.daylight);
    EXPECT_EQ(model_.nightFlag, c.nightFlag);
  }
}

TEST_F(SunTest, NoNotANumberAtThePoles) {
  // At the poles the cosine of the latitude is practically zero and its tangent is huge or
  // undefined; 66.56 lies close to the polar circle, where the sun only just rises or sets.
  for (double lat : {90.0, -90.0, 89.99999, 66.56, 0.0}) {
    for (int month = 1; month <= 12; ++month) {
      for (double hour : {0.0, 6.0, 12.0, 18.0, 23.99}) {
        double azimuth = 0;
        double elevation = 0;
        model_.SunPosition(15, month, azimuth, elevation, lat, 15, hour);
        EXPECT_TRUE(std::isfinite(azimuth) && std::isfinite(elevation)) << lat << " " << month << " " << hour;
        EXPECT_TRUE(std::isfinite(model_.SunElevationDeg(15, month, lat, 15, hour)));
      }
      double rise = 0;
      double set = 0;
      model_.SunriseSunset(15, month, rise, set, lat, 15);
      EXPECT_TRUE(std::isfinite(rise) && std::isfinite(set));
      Daylight(lat, 15, 15, month, 12, 60, 0);
      EXPECT_TRUE(std::isfinite(model_.daylightFraction));
      EXPECT_GE(model_.daylightFraction, 0);
      EXPECT_LE(model_.daylightFraction, 1);
    }
  }
}

TEST_F(SunTest, ElevationIsNegativeBelowTheHorizon) {
  // Mid-January at 47.5 N: deep below the horizon at midnight, above at noon.
  EXPECT_LT(model_.SunElevationDeg(15, 1, 47.5, 11.4, 0), -60);
  // Half past twelve is close to solar noon: 3.6 degrees west of the meridian delay it by 14.4
  // minutes, and the equation of time adds about 8 more.
  EXPECT_GT(model_.SunElevationDeg(15, 1, 47.5, 11.4, 12.5), 20);
  for (double hour = 0; hour < 24; hour += 1.5) {
    double azimuth = 0;
    double elevation = 0;
    model_.SunPosition(15, 1, azimuth, elevation, 47.5, 11.4, hour);
    // SunElevationDeg returns degrees and SunPosition radians; both have to agree below the
    // horizon too, so a negative elevation must not be cut to zero.
    EXPECT_NEAR(model_.SunElevationDeg(15, 1, 47.5, 11.4, hour), elevation * 180 / kPi, 1e-6) << hour;
  }
}

TEST_F(SunTest, AzimuthRunsFromEastOverSouthToWest) {
  double azimuth = 0;
  double elevation = 0;
  // The azimuth is both returned and stored. It is in radians, clockwise from north, with pi in
  // the south.
  EXPECT_EQ(model_.SunPosition(21, 6, azimuth, elevation, 47.5, 11.4, 9), azimuth);
  EXPECT_GT(azimuth, kPi / 4);
  EXPECT_LT(azimuth, kPi);
  model_.SunPosition(21, 6, azimuth, elevation, 47.5, 11.4, 17);
  EXPECT_GT(azimuth, kPi);
  EXPECT_LT(azimuth, 7 * kPi / 4);

  // The midnight sun stands in the north.
  const double solarMidnight = 24 - model_.EquationOfTime(21, 6);
  model_.SunPosition(21, 6, azimuth, elevation, 78.2, 15, solarMidnight);
  EXPECT_GT(elevation, 0);
  // An azimuth near north may lie just above 0 or just below 2 pi, so the smaller distance to
  // either is tested.
  EXPECT_LT(std::min(azimuth, 2 * kPi - azimuth), 0.01) << azimuth;
}

TEST_F(SunTest, IncidenceOnASlope) {
  // Flat ground: the cosine of the sun's zenith angle.
  EXPECT_DOUBLE_EQ(model_.CosIncidence(1.0, 0, 2.5, 0.7), std::cos(0.7));
  // A south-facing wall and the sun 30 degrees high in the south, then in the north.
  EXPECT_NEAR(model_.CosIncidence(kPi, kPi / 2, kPi, kPi / 3), std::sin(kPi / 3), 1e-9);
  // With the sun behind the wall the cosine is negative and is returned as it is, not limited to
  // 0.
  EXPECT_NEAR(model_.CosIncidence(kPi, kPi / 2, 0, kPi / 3), -std::sin(kPi / 3), 1e-9);
  // The slope faces the sun exactly, where rounding could lift the cosine above 1.
  EXPECT_LE(model_.CosIncidence(0.3, 0.4, 0.3, 0.4), 1.0);
}

// Values of the NOAA solar calculator formulas and almanac tables, with their tolerances
// (tests/fixtures/sun_reference/reference.py).
TEST_F(SunTest, AgreesWithIndependentReferences) {
  std::ifstream in(KALVO_FIXTURES_DIR "/sun_reference/reference.txt");
  ASSERT_TRUE(in.is_open());
  int declinations = 0;
  int equations = 0;
  int sunrises = 0;
  int polar = 0;
  int positions = 0;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    std::string kind;
    int year = 0;
    int month = 0;
    int day = 0;
    // The year is read only to reach the next fields, as the model's methods take just day and
    // month.
    row >> kind >> year >> month >> day;
    if (kind == "declination") {
      double value = 0;
      double tolerance = 0;
      row >> value >> tolerance;
      EXPECT_NEAR(model_.SolarDeclination(day, month), value, tolerance) << line;
      ++declinations;
    } else if (kind == "eot") {
      double minutes = 0;
      double tolerance = 0;
      row >> minutes >> tolerance;
      EXPECT_NEAR(model_.EquationOfTime(day, month) * 60, minutes, tolerance) << line;
      ++equations;
    } else if (kind == "sunrise") {
      double lat = 0, lon = 0, ref = 0, rise = 0, set = 0, tolerance = 0;
      std::string state;
      row >> lat >> lon >> ref >> state >> rise >> set >> tolerance;
      // The meridian stays set in the model for the following rows, so each kind of row that
      // depends on it sets its own first.
      model_.referenceMeridian = ref;
      double modelRise = -1;
      double modelSet = -1;
      model_.SunriseSunset(day, month, modelRise, modelSet, lat, lon);
      if (state == "normal") {
        EXPECT_NEAR(modelRise * 60, rise * 60, tolerance) << line;
        EXPECT_NEAR(modelSet * 60, set * 60, tolerance) << line;
        ++sunrises;
      } else {
        // For rows other than "normal" the file carries the same codes of 0 and 24 as the model,
        // so they are compared exactly.
        EXPECT_EQ(modelRise, rise) << line;
        EXPECT_EQ(modelSet, set) << line;
        Daylight(lat, lon, day, month, 24, 1440, 0);
        EXPECT_EQ(model_.daylightFraction, state == "polarday" ? 1 : 0) << line;
        ++polar;
      }
    } else if (kind == "position") {
      double lat = 0, lon = 0, ref = 0, hour = 0, elevation = 0, azimuth = 0, tolerance = 0;
      row >> lat >> lon >> ref >> hour >> elevation >> azimuth >> tolerance;
      model_.referenceMeridian = ref;
      double modelAzimuth = 0;
      double modelElevation = 0;
      model_.SunPosition(day, month, modelAzimuth, modelElevation, lat, lon, hour);
      EXPECT_NEAR(modelElevation * 180 / kPi, elevation, tolerance) << line;
      EXPECT_NEAR(modelAzimuth * 180 / kPi, azimuth, tolerance) << line;
      ++positions;
    }
  }
  // An unknown kind of row is passed over silently, and a shortened file would simply end the
  // loop; these minimum counts make both show up as failures.
  EXPECT_GE(declinations, 48);
  EXPECT_GE(equations, 56);
  EXPECT_GE(sunrises, 30);
  EXPECT_GE(polar, 6);
  EXPECT_GE(positions, 30);
}

}  // namespace
