// Land-use entry: construction, release and the readers of brace entries and old-format lines.
#include "tables/landuse_table_entry.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <sstream>
#include <utility>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "common/string_helpers.h"
#include "tables/entry_text.h"

namespace {

// Fills a land-use entry from a brace entry or from a line of the old monthly format, and judges
// the values afterwards. Both readers leave the same layout: lists start at element 1, and element
// 0 holds the last fixpoint or December, so that the turn of the year has a predecessor. The
// number of days sets the length of the fixpoint lists and must therefore be known before they are
// filled. Failed reads write FATAL entries and throw, while ValueProblem, DoubtfulValues and
// ReplacedValues return texts and change nothing.
constexpr const char* kDayDelimiters = " \t;,\r\n";
// Elements 1..3 of "SR_rough_coeff1" and "SR_rough_coeff2" without the keys; element 0 repeats 3.
constexpr std::array<double, 4> kDefaultRoughCoefficients = {0.142, 0.0198, 0.712, 0.142};

// Pairs the method word of a brace entry with its method number. 1 belongs to the old monthly
// format and 0 marks an unknown word, so neither has a row here.
struct MethodWord {
  const char* word;
  int32_t method;
};
constexpr MethodWord kMethodWordCodes[] = {{"VariableDayCount", 2},
                                           {"DynamicPhenology_1", 3},
                                           {"DynamicPhenology_2", 4},
                                           {"DynamicPhenology_3", 5},
                                           {"DynamicPhenology_4", 6}};

// Cuts a name to the field's length with a WARNING naming the land use.
std::string LimitLanduseName(DiagStream* diag, const std::string& name, int32_t code) {
  if (name.size() <= landuse_table_entry::kMaxNameLength) return name;
  std::string cut = name.substr(0, landuse_table_entry::kMaxNameLength);
  Report(diag, "WARNING: ", "landuse table code ", code, ": name \"", name, "\" is longer than ",
         static_cast<int32_t>(landuse_table_entry::kMaxNameLength), " characters; cut to \"", cut, "\"");
  return cut;
}

// Reads the pieces of a day list ("JulDays", "SoilTillage") as integers; false when a piece is
// not an integer (bad receives it).
bool ReadDayList(const std::string& value, std::vector<int32_t>& days, std::string& bad) {
  std::vector<std::string> pieces;
  SplitString(value, kDayDelimiters, pieces);
  // Element 0 stays 0 here; the callers set it to the last day less 366. A value without any piece
  // leaves a list of that one element, which callers recognise by its size.
  days.assign(pieces.size() + 1, 0);
  for (size_t i = 0; i < pieces.size(); ++i) {
    // A day with decimals ("100.5") would be cut to its whole part.
    const double written = std::strtod(pieces[i].c_str(), nullptr);
    // The comparison also catches other spellings that the integer reader would cut: "1e2" is 100
    // as a double but 1 as an integer. "100.0" passes, and a day beyond the int32 range fails
    // because the integer was clamped.
    if (!entry_text::LeadingInt(pieces[i], days[i + 1]) || written != days[i + 1]) {
      bad = pieces[i];
      return false;
    }
  }
  return true;
}

using entry_text::LineCursor;

// The ranges of the values that a land use's lists may hold.
struct ValueRange {
  landuse_parameter parameter;
  const char* key;
  // Both bounds belong to the range.
  double low;
  double high;
  // Completes the message after "value i of n is x; ".
  const char* expected;
};
// As an upper bound it lets infinity itself pass, so ValueProblem tests for finite values before
// it tests ranges.
constexpr double kUnbounded = std::numeric_limits<double>::infinity();
// The least "RootDist" whose root weights stay 0 or more over the whole root zone.
constexpr double kLeastRootDist = -1;
// Values are interpolated between fixpoints: larger ones would overflow there.
constexpr double kLargestListValue = 1e100;
// A vegetation cover up to 1.5 is cut to 1 by the parameter grids; a larger one is taken for a
// percentage.
constexpr ValueRange kValueRanges[] = {
    {landuse_parameter::Albedo, "Albedo", 0, 1, "it must lie in [0, 1]"},
    {landuse_parameter::LAI, "LAI", 0, kUnbounded, "it must be 0 or more"},
    {landuse_parameter::rsc, "rsc", 0, kUnbounded, "it must be 0 or more (a resistance in s/m)"},
    {landuse_parameter::rs_interception, "rs_interception", 0, kUnbounded,
     "it must be 0 or more (a resistance in s/m)"},
    {landuse_parameter::rs_evaporation, "rs_evaporation", 0, kUnbounded,
     "it must be 0 or more (a resistance in s/m)"},
    {landuse_parameter::Z0, "Z0", 0, kUnbounded, "it must be 0 or more (a roughness length in m)"},
    {landuse_parameter::VCF, "VCF", 0, 1.5, "it must be a fraction in [0, 1], not a percentage"},
    {landuse_parameter::RootDepth, "RootDepth", 0, kUnbounded, "it must be 0 or more (a depth in m)"},
};

// Values that the parameter grids replace: below low (or above high) the grid takes used.
struct ReplacedRange {
  landuse_parameter parameter;
  const char* key;
  double low;
  double high;
  // Goes into the message alone; the entry keeps the value as written.
  double used;
  const char* why;
};
// A VCF of 1.2 passes kValueRanges and is listed here as taken for 1, while 1.6 is already refused
// there. In the same way a RootDepth of 0.005 is allowed but listed as 0.01.
constexpr ReplacedRange kReplacedRanges[] = {
    {landuse_parameter::RootDepth, "RootDepth", 0.01, kUnbounded, 0.01, "the least root depth"},
    {landuse_parameter::VCF, "VCF", -kUnbounded, 1, 1, "the vegetation cover is a fraction"},
    {landuse_parameter::Z0, "Z0", 1e-300, kUnbounded, 0.01, "a roughness length of 0 is replaced"},
};

// The monthly lists of an old-format entry hold twelve values, the other lists one per fixpoint.
bool IsMonthly(landuse_parameter parameter, int32_t method) {
  // Brace entries have method 2 or more, and their resistance lists follow the fixpoints like the
  // others.
  return method <= 1 && (parameter == landuse_parameter::rsc || parameter == landuse_parameter::rs_interception ||
                         parameter == landuse_parameter::rs_evaporation);
}

// ValueProblem uses one index for this array and for values_, so the order of the keys must follow
// the order of the parameters.
constexpr const char* kListKeys[kLanduseParameterCount] = {
    "rsc", "rs_interception", "rs_evaporation", "Albedo", "LAI", "Z0", "VCF", "RootDepth", "AltDep",
    "ForcingThreshold", "SR_StemDiameter", "SR_ResidCovrg", "n-factor"};

}  // namespace

// Returns the text of the first problem, or an empty string when there is none. The general tests
// come first: finite values, then the days, then the ranges of lists and scalars.
std::string landuse_table_entry::ValueProblem() const {
  std::ostringstream text;
  for (int32_t p = 0; p < kLanduseParameterCount; ++p) {
    const std::vector<double>& values = values_[p];
    // Element 0 is left out, as it repeats a later element that is tested under its own number.
    for (size_t i = 1; i < values.size(); ++i) {
      if (std::isfinite(values[i]) && std::fabs(values[i]) <= kLargestListValue) continue;
      text << "parameter \"" << kListKeys[p] << "\" of land use " << code_ << ": value " << i << " is "
           << values[i] << "; it must be a finite number of magnitude " << kLargestListValue << " at most";
      return text.str();
    }
  }
  const std::string days = DayProblem();
  if (!days.empty()) return days;
  for (const ValueRange& range : kValueRanges) {
    const std::vector<double>& values = Values(range.parameter);
    const int32_t count = IsMonthly(range.parameter, method_) ? 12 : fixpoint_count_;
    // The size test lets a list that was not filled pass without a read beyond its end.
    for (int32_t i = 1; i <= count && static_cast<size_t>(i) < values.size(); ++i) {
      if (values[i] >= range.low && values[i] <= range.high) continue;
      text << "parameter \"" << range.key << "\" of land use " << code_ << ": value " << i << " of " << count
           << " is " << values[i] << "; " << range.expected;
      return text.str();
    }
  }
  // These two have no upper bound in the table below, where an infinite value would pass.
  const std::pair<const char*, double> scalars[] = {{"RootDist", RootDist_}, {"HReduDry", HReduDry_}};
  for (const auto& [key, value] : scalars) {
    if (std::isfinite(value)) continue;
    text << "parameter \"" << key << "\" of land use " << code_ << " is " << value
         << "; it must be a finite number";
    return text.str();
  }
  // The factor of transpiration at saturation and the share of the porosity where it starts are
  // fractions (95 would be a percentage); the suction of the dry limit is a suction, not below 0.
  // The root weight at the depth share x of the root zone is (1 + RootDist x)(1 - x), which turns
  // negative in the lower part of the zone when RootDist is below -1.
  const struct {
    const char* key;
    double value;
    double low;
    double high;
    const char* expected;
  } bounded[] = {{"TReduWet", TReduWet_, 0, 1, "a fraction in [0, 1], not a percentage"},
                 {"LimitReduWet", LimitReduWet_, 0, 1, "a fraction in [0, 1], not a percentage"},
                 {"HReduDry", HReduDry_, 0, kUnbounded, "a suction of 0 or more"},
                 {"RootDist", RootDist_, kLeastRootDist, kUnbounded,
                  "-1 or more (the shape of the root distribution: below -1 the lower part of the root zone "
                  "would get negative root weights)"}};
  // For RootDist -2 the weight at x = 0.75 would be (1 - 1.5) * 0.25 = -0.125, which the bound of
  // -1 excludes. The test is written so that NaN fails it: TReduWet and LimitReduWet, which the
  // finite test above leaves out, are covered that way.
  for (const auto& scalar : bounded) {
    if (scalar.value >= scalar.low && scalar.value <= scalar.high) continue;
    text << "parameter \"" << scalar.key << "\" of land use " << code_ << " is " << scalar.value << "; it must be "
         << scalar.expected;
    return text.str();
  }
  // A capacity is not negative; -1 written out is the value of a capacity not given.
  if (IntercepCapGiven_ && IntercepCap_ < 0 && IntercepCap_ != kIntercepCapNotGiven) {
    // A written -1 does not come here; DoubtfulValues mentions it instead. Values such as -0.5 or
    // -2 do.
    text << "parameter \"IntercepCap\" of land use " << code_ << " is " << IntercepCap_
         << "; it must be an interception capacity of 0 mm or more per unit of leaf area index (without the "
            "key the interception model's maximum water layer thickness is used)";
    return text.str();
  }
  return {};
}

// The fixpoint days as written rise within 0..366; the dynamic start (a negative day) and the day
// after it, counted from the start, stand outside the order.
std::string landuse_table_entry::DayProblem() const {
  // Methods 3, 4 and 6 have a day that is found at run time; method 5 works with fixed sample days
  // and gets the full order test.
  const bool dynamicStart = (method_ == 3 || method_ == 4 || method_ == 6) && dyn_fixpoint_ > 0;
  // Index of the last day accepted, 0 while there is none. The first day is thus tested against
  // the range alone and not against element 0, which is usually negative.
  int32_t before = 0;
  for (int32_t i = 1; i <= fixpoint_count_ && static_cast<size_t>(i) < JulDays_.size(); ++i) {
    // With the days 1, -1, 20, 200, 366 and the dynamic start at 2, days 2 and 3 are passed over
    // and 200 is compared with 1.
    if (dynamicStart && (i == dyn_fixpoint_ || i == dyn_fixpoint_ + 1)) continue;
    const int32_t day = JulDays_[i];
    // Equal neighbouring days are accepted; only a fall is a problem.
    if (day >= 0 && day <= 366 && (before == 0 || day >= JulDays_[before])) {
      before = i;
      continue;
    }
    std::ostringstream text;
    text << "parameter \"JulDays\" of land use " << code_ << ": day " << i << " of " << fixpoint_count_ << " is "
         << day;
    // A day inside 0..366 can fail only by its order, so before is above 0 here.
    if (day >= 0 && day <= 366) text << ", before day " << before << " (" << JulDays_[before] << ")";
    text << "; the fixpoint days must rise within 0..366";
    if (dynamicStart) text << " (apart from the dynamic start and the day after it)";
    return text.str();
  }
  return {};
}

// Lists values that are accepted but may not be meant; an empty result means there are none.
// Refused values are the matter of ValueProblem.
std::vector<std::string> landuse_table_entry::DoubtfulValues() const {
  std::vector<std::string> texts;
  if (IntercepCapGiven_ && IntercepCap_ == kIntercepCapNotGiven) {
    std::ostringstream text;
    text << "parameter \"IntercepCap\" of land use " << code_ << " is " << IntercepCap_
         << ", which stands for a capacity not given; the interception model uses its maximum water layer "
            "thickness";
    texts.push_back(text.str());
  }
  // At -0.5 the weight in the middle of the root zone is (1 - 0.25) * 0.5 = 0.375 instead of the
  // 0.5 of shape 0. Shapes below -1 are refused elsewhere and not repeated here.
  if (RootDist_ < 0 && RootDist_ >= kLeastRootDist) {
    std::ostringstream text;
    text << "parameter \"RootDist\" of land use " << code_ << " is " << RootDist_
         << "; a negative shape puts more of the roots near the surface than 0 (a root density falling "
            "linearly to the root depth); expected 0 or more unless that is meant";
    texts.push_back(text.str());
  }
  return texts;
}

std::vector<std::string> landuse_table_entry::ReplacedValues() const {
  std::vector<std::string> texts;
  for (const ReplacedRange& range : kReplacedRanges) {
    const std::vector<double>& values = Values(range.parameter);
    for (int32_t i = 1; i <= fixpoint_count_ && static_cast<size_t>(i) < values.size(); ++i) {
      if (values[i] >= range.low && values[i] <= range.high) continue;
      std::ostringstream text;
      text << "parameter \"" << range.key << "\" of land use " << code_ << ": value " << i << " of "
           << fixpoint_count_ << " is " << values[i] << "; the parameter grids use " << range.used << " ("
           << range.why << ")";
      texts.push_back(text.str());
      // One text per parameter, for its first such value; the outer loop goes on with the next
      // parameter.
      break;
    }
  }
  return texts;
}

landuse_table_entry::landuse_table_entry() = default;

landuse_table_entry::landuse_table_entry(int32_t code) : code_(code) {}

// fixpoint_count_ and the scalars stay as they were. The getters therefore test the lists
// themselves and not just the index against the count.
void landuse_table_entry::free() {
  name_.clear();
  name_.shrink_to_fit();
  useInternalParameters_.clear();
  useInternalParameters_.shrink_to_fit();
  JulDays_ = {};
  for (auto& values : values_) values = {};
  SoilTillage_ = {};
}

int32_t landuse_table_entry::GetJulDay(int32_t i) const {
  // Index 0 is allowed and gives the last day of the year before, counted from the current year.
  if (i < 0 || i > fixpoint_count_ || JulDays_.empty()) return -1;
  return JulDays_[i];
}

// The pointer leads into the entry's own list and is valid until that list is resized, replaced or
// freed. Null stands for a list that was not filled.
const double* landuse_table_entry::GetValues(landuse_parameter parameter) const {
  const std::vector<double>& values = Values(parameter);
  return values.empty() ? nullptr : values.data();
}

double landuse_table_entry::GetAltDep(int32_t i) const {
  const std::vector<double>& values = Values(landuse_parameter::AltDep);
  if (i < 0 || i > fixpoint_count_ || static_cast<size_t>(i) >= values.size()) return 0;
  return values[i];
}

double landuse_table_entry::GetForcingThreshold(int32_t i) const {
  const std::vector<double>& values = Values(landuse_parameter::ForcingThreshold);
  // The list is read for method 5 alone; for the other methods the answer is -1 whatever the
  // index.
  if (method_ != 5 || i < 0 || i > fixpoint_count_ || static_cast<size_t>(i) >= values.size()) return -1;
  return values[i];
}

// Keeps the pointers without copying what they lead to; free() does not release them.
void landuse_table_entry::SetLinks(double**** startTimes, double*** phenoStart, double*** fstar,
                                   double*** forcingSum, int32_t levelCount) {
  link_start_times_ = startTimes;
  link_pheno_start_ = phenoStart;
  link_fstar_ = fstar;
  link_forcing_sum_ = forcingSum;
  level_count_ = levelCount;
}

// Values of the keys that a brace entry may leave out and that the old format does not carry.
void landuse_table_entry::SetOptionalDefaults() {
  // Room for elements 0..fixpoint_count_, so the count must be set before this call.
  const size_t n = static_cast<size_t>(fixpoint_count_) + 1;
  // The values from here on are the same as the defaults that ReadNewFormat passes for missing
  // keys. A default changed in one place has to be changed in the other, or the two formats would
  // differ.
  ETPHamonFactor_ = 1;
  SoilTillage_count_ = 0;
  SoilTillage_.assign(1, -9999);
  SR_cultivation_ = 3;
  SR_CropDistX_ = 0.3;
  SR_CropDistY_ = 0.3;
  SR_K_ST_ = 10.0;
  SR_C_WR_ = 1.5;
  SR_rough_coeff1_ = kDefaultRoughCoefficients;
  SR_rough_coeff2_ = kDefaultRoughCoefficients;
  Values(landuse_parameter::SR_StemDiameter).assign(n, 0.01);
  Values(landuse_parameter::SR_ResidCovrg).assign(n, 0.01);
  Values(landuse_parameter::n_factor).assign(n, -9999.9);
  nf_freezing_ = -9999.9;
  nf_thawing_ = -9999.9;
}

// --- brace entries ---

namespace {

// Reads the keys of one brace entry out of its text from the "{" on; every failure writes the
// entry's FATAL entries and throws 29.
class BraceEntryReader {
 public:
  BraceEntryReader(DiagStream* diag, const std::string& text, const int32_t& code)
      : diag_(diag), text_(text), code_(code) {}

  const std::string& Text() const { return text_; }

  // Writes the given entry (when there is one) and the entry-failure entry, returns 29.
  template <typename... Pieces>
  int Fail(const Pieces&... pieces) const {
    // Writes entries and returns the number without throwing; reading stops only because the
    // callers throw what they get. A specific reason is written first, then the general entry with
    // the whole text.
    if constexpr (sizeof...(pieces) > 0) Fatal(diag_, error_code::kTableEntryUnreadable, pieces...);
    return Fatal(diag_, error_code::kTableEntryUnreadable, "landuse table code ", code_,
                 ": some values could not be read\n", text_);
  }

  std::optional<std::string> Value(const char* key) const {
    std::string value;
    switch (entry_text::FindValue(text_, key, value)) {
      case entry_text::KeyState::absent:
        return std::nullopt;
      case entry_text::KeyState::noEquals:
        // A key that stands in the text without a "=" is an error even where the key is optional:
        // the default is for keys that are absent.
        throw Fail("parameter \"", key, "\" of land use ", code_, " has no \"=\" after it");
      case entry_text::KeyState::found:
        break;
    }
    return value;
  }
  // For keys that an entry must have. A missing one gives the general failure entry, which shows
  // the text but does not name the key; PhenologyNumber names it.
  double Number(const char* key) const {
    auto value = Value(key);
    if (!value) throw Fail();
    double number = 0;
    entry_text::LeadingDouble(*value, number);
    return Finite(key, number);
  }
  double Number(const char* key, double absent) const {
    auto value = Value(key);
    // The default is returned as it is, without the test for a finite number.
    if (!value) return absent;
    double number = 0;
    entry_text::LeadingDouble(*value, number);
    return Finite(key, number);
  }
  int32_t Int(const char* key, int32_t absent) const {
    auto value = Value(key);
    if (!value) return absent;
    int32_t number = 0;
    entry_text::LeadingInt(*value, number);
    return number;
  }
  // Keys of the dynamic phenology: a missing one is named first.
  double PhenologyNumber(const char* key) const {
    auto value = Value(key);
    if (!value) throw Fail("parameter \"", key, "\" not found for land use ", code_);
    double number = 0;
    entry_text::LeadingDouble(*value, number);
    return Finite(key, number);
  }
  int32_t PhenologyInt(const char* key) const {
    auto value = Value(key);
    if (!value) throw Fail("parameter \"", key, "\" not found for land use ", code_);
    int32_t number = 0;
    entry_text::LeadingInt(*value, number);
    return number;
  }
  // count numbers into values[1..count] with values[0] = values[count]; absent: the default in
  // every element, or a failure without one.
  void List(const char* key, std::vector<double>& values, int32_t count, std::optional<double> absent) const {
    // The default fills element 0 too, so a list left out has the same layout as one that was
    // read.
    values.assign(static_cast<size_t>(count) + 1, absent.value_or(0));
    if (!Value(key)) {
      if (!absent) throw Fail();
      return;
    }
    const int32_t read = landuse_table_entry::ReadValueList(text_, key, values.data(), count);
    // ReadNumbers stops at count, so surplus values show up only in a second count. For 4
    // fixpoints "1 2 3" gives 3 and "1 2 3 4 5" gives 5, and both fail with the number actually
    // given.
    const int32_t given = read < count ? read : entry_text::CountNumbers(*Value(key));
    if (given != count) {
      throw Fail("parameter \"", key, "\" of land use ", code_, " has ", given, " values where ", count,
                 " are needed");
    }
  }
  // number when it is finite; a FATAL entry naming key otherwise.
  double Finite(const char* key, double number) const {
    // strtod accepts "nan" and "inf" and turns an overflow such as 1e999 into infinity, so a
    // number that was read can still be unusable.
    if (!std::isfinite(number)) {
      throw Fail("parameter \"", key, "\" of land use ", code_, " is ", number, "; it must be a finite number");
    }
    return number;
  }

 private:
  DiagStream* diag_;
  // A copy, because ReadNewFormat hands over a temporary string cut from the entry's text.
  std::string text_;
  // A reference, because ReadNewFormat makes the reader before it has read the code; later
  // messages then name the code from the text. The entry must outlive the reader.
  const int32_t& code_;
};

}  // namespace

int32_t landuse_table_entry::ReadValueList(const std::string& text, const std::string& key, double* values,
                                           int32_t count) {
  std::string value;
  const entry_text::KeyState state = entry_text::FindValue(text, key, value);
  // -1 tells a missing key from a key without numbers, which gives 0.
  if (state == entry_text::KeyState::absent) return -1;
  const int32_t read = entry_text::ReadNumbers(value, values, count);
  // Element 0 is set only for a complete list; after a short one it keeps what the caller put
  // there.
  if (read == count && count > 0) values[0] = values[count];
  return read;
}

void landuse_table_entry::ReadJulDays(landuse_table_entry& entry, DiagStream* diag, const std::string& text) {
  BraceEntryReader reader(diag, text, entry.code_);
  auto value = reader.Value("JulDays");
  if (!value) throw reader.Fail();
  std::vector<int32_t> days;
  std::string bad;
  if (!ReadDayList(*value, days, bad)) {
    throw reader.Fail("parameter \"JulDays\" of land use ", entry.code_, ": \"", bad, "\" is not a day");
  }
  const int32_t n = static_cast<int32_t>(days.size()) - 1;
  if (n < 1) throw reader.Fail("parameter \"JulDays\" of land use ", entry.code_, " has no day");
  if (n > kMaxFixpoints) {
    throw reader.Fail("parameter \"JulDays\" of land use ", entry.code_, " has ", n, " days; at most ",
                      kMaxFixpoints, " are possible");
  }
  // The last fixpoint as seen from the following year: a last day of 300 becomes -66, and 366
  // becomes 0. The stretch before the first day of the year thus has a left end.
  days[0] = days[n] - 366;
  // From here on this count gives the length of the fixpoint lists, so the days are read before
  // any of them.
  entry.fixpoint_count_ = n;
  entry.JulDays_ = std::move(days);
  // Relies on method_ being set before the call. Days 1 and 366 at the ends make the samples span
  // the whole year.
  if (entry.method_ == 5) {
    if (entry.JulDays_[1] != 1) {
      throw reader.Fail("Error in Landuse Table (Code: ", entry.code_,
                        "): for Method DynamicPhenology_3 the first sample day (JulDay) must be 1 and not ",
                        entry.JulDays_[1]);
    }
    if (entry.JulDays_[n] != 366) {
      throw reader.Fail("Error in Landuse Table (Code: ", entry.code_,
                        "): for Method DynamicPhenology_3 the last sample day (JulDay) must be 366 and not ",
                        entry.JulDays_[n]);
    }
  }
}

void landuse_table_entry::ReadSoilTillage(landuse_table_entry& entry, DiagStream* diag,
                                          const std::string& text) {
  BraceEntryReader reader(diag, text, entry.code_);
  // Set before the key is looked up, so that a missing key or an empty list leaves a count of 0
  // and no days from an earlier read.
  entry.SoilTillage_count_ = 0;
  entry.SoilTillage_.assign(1, -9999);
  auto value = reader.Value("SoilTillage");
  if (!value) return;
  std::vector<int32_t> days;
  std::string bad;
  if (!ReadDayList(*value, days, bad)) {
    throw reader.Fail("parameter \"SoilTillage\" of land use ", entry.code_, ": \"", bad, "\" is not a day");
  }
  const int32_t count = static_cast<int32_t>(days.size()) - 1;
  if (count < 1) return;
  // The same step back by 366 days as for the fixpoint days.
  days[0] = days[count] - 366;
  entry.SoilTillage_count_ = count;
  entry.SoilTillage_ = std::move(days);
}

void landuse_table_entry::ReadNewFormat(landuse_table_entry& entry, DiagStream* diag, const std::string& text,
                                        const std::string& methodWord) {
  // 0 stands for no match and is turned into the failure below, so no row of the word table may
  // use it.
  entry.method_ = 0;
  for (const MethodWord& m : kMethodWordCodes) {
    if (methodWord == m.word) entry.method_ = m.method;
  }
  if (entry.method_ == 0)
    throw Fatal(diag, error_code::kTableEntryUnreadable, "landuse table method unknown ", text);
  const int32_t method = entry.method_;
  entry.dyn_pending_ = 0;
  entry.TStart_ = -1;

  const size_t braceAt = text.find('{');
  // The reader starts at the "{", so a land-use name or method word in front of it cannot be taken
  // for a key. Without a brace it gets the whole text, just so that the failure entry can show it.
  BraceEntryReader reader(diag, braceAt == std::string::npos ? text : text.substr(braceAt), entry.code_);
  {
    // The code and the name stand before the brace, hence the cursor over the full text.
    LineCursor cursor(text);
    int32_t code = 0;
    std::string name;
    if (!cursor.Int(code) || braceAt == std::string::npos) throw reader.Fail();
    entry.code_ = code;
    cursor.Word(name);
    entry.name_ = LimitLanduseName(diag, name, code);
  }
  const std::string& cut = reader.Text();

  entry.RootDist_ = reader.Number("RootDist");
  entry.TReduWet_ = reader.Number("TReduWet");
  // Without the key all eight switches are on, and 255 is the mask with all eight bits set.
  entry.useInternalParameters_ = "11111111";
  entry.internal_mask_ = 255;
  if (auto value = reader.Value("useInternalParameters")) {
    // Whatever stands before the first 0 or 1, such as blanks, is dropped; a value with neither
    // digit fails.
    const size_t digitAt = value->find_first_of("01");
    if (digitAt == std::string::npos) throw reader.Fail();
    entry.useInternalParameters_ = value->substr(digitAt);
    entry.internal_mask_ = 0;
    // The first character is the highest bit: "10000001" gives 128 + 1 = 129. Characters missing
    // at the end count as 0, so "01" gives 64.
    for (size_t i = 0; i < 8 && i < entry.useInternalParameters_.size(); ++i) {
      if (entry.useInternalParameters_[i] == '1') entry.internal_mask_ += 128 >> i;
    }
  }
  entry.LimitReduWet_ = reader.Number("LimitReduWet", 0);
  entry.ETPHamonFactor_ = reader.Number("ETPHamonFactor", 1);
  entry.HReduDry_ = reader.Number("HReduDry");
  entry.StartVegetationPeriodForBalance_ = reader.Int("StartVegetationPeriodForBalance", 0);
  entry.StopVegetationPeriodForBalance_ = reader.Int("StopVegetationPeriodForBalance", 0);
  entry.JDVegetationResetForBalance_ = reader.Int("JDVegetationResetForBalance", -1);
  entry.JDVegetationWriteForBalance_ = reader.Int("JDVegetationWriteForBalance", -1);
  entry.IntercepCap_ = reader.Number("IntercepCap", kIntercepCapNotGiven);
  // The number alone cannot tell a written -1 from a missing key, and the later checks treat the
  // two differently.
  entry.IntercepCapGiven_ = reader.Value("IntercepCap").has_value();
  landuse_phenology& p = entry.phenology_;
  p.StressFactorDynPhen = reader.Number("StressFactorDynPhen", 0);

  // Needs method_ for the rules of method 5, and must come before the search for the dynamic start
  // and before the lists, which both use its count.
  ReadJulDays(entry, diag, cut);
  const int32_t n = entry.fixpoint_count_;

  const bool dynamicStart = method == 3 || method == 4 || method == 6;
  if (dynamicStart) {
    entry.TStart_ = -1;
    // The value below 0 keeps the search loop further down running until it finds a negative day.
    entry.dyn_fixpoint_ = -1;
    p.FStar = reader.PhenologyNumber("F*");
  }
  // Method 5 shares these keys with the dynamic methods but has no "F*" and no negative day.
  if (method >= 3) {
    p.DP1_t1_dorm = reader.PhenologyInt("DP1_t1_dorm");
    p.DP1_T_Bf = reader.PhenologyNumber("DP1_T_Bf");
    p.JDReset_TStart = reader.PhenologyInt("JDReset_TStart");
    p.maxStartJDforDP1 = reader.PhenologyInt("maxStartJDforDP1");
  }
  if (dynamicStart) {
    // The first negative day counts. Element 0 is left out because it may be negative by its own
    // rule, and the last day because the day after the start must still be a fixpoint.
    for (int32_t i = 1; i < n && entry.dyn_fixpoint_ < 0; ++i) {
      if (entry.JulDays_[i] < 0) entry.dyn_fixpoint_ = i;
    }
    if (entry.dyn_fixpoint_ < 0) {
      throw reader.Fail("parameter \"JulDays\" of land use ", entry.code_, " with method ", methodWord,
                        " needs a negative day (the dynamic start) before its last day");
    }
  }
  if (method == 4) {
    p.DP2_t0_dorm = reader.PhenologyInt("DP2_t0_dorm");
    p.DP2_t1_dorm = reader.PhenologyInt("DP2_t1_dorm");
    p.DP2_T_Bf = reader.PhenologyNumber("DP2_T_Bf");
    p.DP2_T_Bc = reader.PhenologyNumber("DP2_T_Bc");
    p.DP2_Par_a = reader.PhenologyNumber("DP2_Par_a");
    p.DP2_Par_b = reader.PhenologyNumber("DP2_Par_b");
    p.DP2_Offset_1 = reader.Number("DP2_Offset_1", -3.4);
    // Number gives the default silently, so a second lookup finds out whether to report it.
    if (!reader.Value("DP2_Offset_1")) {
      Report(diag, "INFO: ", "parameter \"DP2_Offset_1\" not found for land use ", entry.code_,
             "; Using default of ", -3.4);
    }
    p.DP2_Offset_2 = reader.Number("DP2_Offset_2", 12);
    if (!reader.Value("DP2_Offset_2")) {
      Report(diag, "INFO: ", "parameter \"DP2_Offset_2\" not found for land use ", entry.code_,
             "; Using default of ", 12);
    }
  }
  if (method == 6) {
    p.DP4_t0_dorm = reader.PhenologyInt("DP4_t0_dorm");
    p.DP4_t1_dorm = reader.PhenologyInt("DP4_t1_dorm");
    p.DP4_T0 = reader.PhenologyNumber("DP4_T0");
    p.DP4_T1 = reader.PhenologyNumber("DP4_T1");
    p.DP4_Par_a = reader.PhenologyNumber("DP4_Par_a");
    p.DP4_Par_b = reader.PhenologyNumber("DP4_Par_b");
    p.DP4_T_xylstop = reader.PhenologyNumber("DP4_T_xylstop");
    p.DP4_t_xs1 = reader.PhenologyInt("DP4_t_xs1");
    p.DP4_SPSLF = reader.PhenologyInt("DP4_SPSLF");
    // The fixpoint of the leaf fall addresses a level of the per-cell fixpoint days.
    if (p.DP4_SPSLF < 1) {
      throw reader.Fail("parameter \"DP4_SPSLF\" of land use ", entry.code_, " is ", p.DP4_SPSLF,
                        "; it must be a fixpoint number of 1 or more");
    }
  }

  using lp = landuse_parameter;
  // Lists called with std::nullopt must be in the entry and fail when missing. For the other
  // methods the thresholds are neither read nor demanded.
  if (method == 5) reader.List("ForcingThreshold", entry.Values(lp::ForcingThreshold), n, std::nullopt);
  reader.List("Albedo", entry.Values(lp::Albedo), n, std::nullopt);
  reader.List("rsc", entry.Values(lp::rsc), n, std::nullopt);
  reader.List("LAI", entry.Values(lp::LAI), n, std::nullopt);
  reader.List("Z0", entry.Values(lp::Z0), n, std::nullopt);
  reader.List("VCF", entry.Values(lp::VCF), n, std::nullopt);
  reader.List("RootDepth", entry.Values(lp::RootDepth), n, std::nullopt);
  reader.List("AltDep", entry.Values(lp::AltDep), n, std::nullopt);
  // The two resistances may be left out and then hold the same value at each fixpoint.
  reader.List("rs_interception", entry.Values(lp::rs_interception), n, 20.0);
  reader.List("rs_evaporation", entry.Values(lp::rs_evaporation), n, 200.0);

  ReadSoilTillage(entry, diag, cut);
  entry.SR_cultivation_ = 3;
  if (auto value = reader.Value("SR_cultivation")) {
    if (value->find("other") != std::string::npos) {
      entry.SR_cultivation_ = 3;
    } else if (value->find("nonconserving") != std::string::npos) {
      entry.SR_cultivation_ = 2;
    } else if (value->find("conserving") != std::string::npos) {
      entry.SR_cultivation_ = 1;
    } else {
      throw reader.Fail("no valid value for parameter \"SR_cultivation\" for land use ", entry.code_);
    }
  }
  entry.SR_CropDistX_ = reader.Number("SR_CropDistX", 0.3);
  entry.SR_CropDistY_ = reader.Number("SR_CropDistY", 0.3);
  entry.SR_K_ST_ = reader.Number("SR_K_ST", 10.0);
  entry.SR_C_WR_ = reader.Number("SR_C_WR", 1.5);
  for (auto [key, target] : {std::pair{"SR_rough_coeff1", &entry.SR_rough_coeff1_},
                             std::pair{"SR_rough_coeff2", &entry.SR_rough_coeff2_}}) {
    *target = kDefaultRoughCoefficients;
    // Without the key the defaults set just above stay; a key that is present must give exactly
    // three numbers.
    if (!reader.Value(key)) continue;
    std::vector<double> coefficients;
    reader.List(key, coefficients, 3, std::nullopt);
    // List returns four elements, the three numbers and a copy of the third in element 0, which is
    // the layout of the default array.
    std::copy(coefficients.begin(), coefficients.end(), target->begin());
  }
  reader.List("SR_StemDiameter", entry.Values(lp::SR_StemDiameter), n, 0.01);
  reader.List("SR_ResidCovrg", entry.Values(lp::SR_ResidCovrg), n, 0.01);
  reader.List("n-factor", entry.Values(lp::n_factor), n, -9999.9);
  entry.nf_freezing_ = reader.Number("nf_freezing", -9999.9);
  entry.nf_thawing_ = reader.Number("nf_thawing", -9999.9);
}

// --- old monthly format ---

void landuse_table_entry::ReadOldFormat(landuse_table_entry& entry, DiagStream* diag, const std::string& line,
                                        [[maybe_unused]] int32_t modelVariant) {
  using lp = landuse_parameter;
  // Method 1 is also what makes IsMonthly treat the resistance lists as twelve monthly values.
  entry.method_ = 1;
  entry.fixpoint_count_ = 4;
  entry.JulDays_.assign(5, 0);
  // Twelve months and a neighbour at either end: element 0 for the December before and element 13
  // for the January after.
  for (lp monthly : {lp::rsc, lp::rs_evaporation, lp::rs_interception}) entry.Values(monthly).assign(14, 0);
  for (lp fixpoints : {lp::Albedo, lp::LAI, lp::Z0, lp::VCF, lp::RootDepth, lp::AltDep}) {
    entry.Values(fixpoints).assign(5, 0);
  }

  LineCursor cursor(line);
  int32_t code = entry.code_;
  std::string name;
  double albedo = 0;
  bool ok = cursor.Int(code);
  // Stored at once, so that a failure at the name or the albedo already names the code from the
  // line.
  if (ok) entry.code_ = code;
  ok = ok && cursor.Word(name) && cursor.Double(albedo);
  if (!ok)
    throw Fatal(diag, error_code::kTableEntryUnreadable, "landuse table code ", entry.code_,
                ": some values could not be read\n", line);
  entry.name_ = LimitLanduseName(diag, name, code);
  // The format has one albedo for the whole year, which is spread over the four fixpoints.
  for (int32_t i = 1; i <= 4; ++i) entry.Values(lp::Albedo)[i] = albedo;

  // Counts the values read so far, beginning with code, name and albedo. The full line has 3 + 12
  // + 4 + 4 + 4 + 4 + 4 + 1 + 1 = 37.
  int32_t read = 3;
  auto numbers = [&](lp parameter, int32_t first, int32_t last) {
    std::vector<double>& values = entry.Values(parameter);
    for (int32_t i = first; i <= last && read >= 0; ++i) {
      if (cursor.Double(values[i])) {
        ++read;
      } else {
        // The sign marks the failure and the magnitude keeps the count: a line that ends after the
        // twelve rsc values gives -15, reported as 15 of 37. Later steps see the negative value
        // and read nothing.
        read = -read;
      }
    }
  };
  numbers(lp::rsc, 1, 12);
  for (int32_t i = 1; i <= 4 && read > 0; ++i) read = cursor.Int(entry.JulDays_[i]) ? read + 1 : -read;
  numbers(lp::LAI, 1, 4);
  numbers(lp::Z0, 1, 4);
  numbers(lp::VCF, 1, 4);
  numbers(lp::RootDepth, 1, 4);
  if (read > 0) read = cursor.Double(entry.RootDist_) ? read + 1 : -read;
  if (read > 0) read = cursor.Double(entry.HReduDry_) ? read + 1 : -read;
  // Tried only after a complete line. Text that does not start with a number passes here, a
  // further number does not, since it would mean that the columns are shifted.
  if (double more = 0; read > 0 && cursor.Double(more)) {
    // Written without a throw; it names the reason, and the entry thrown next shows the line.
    Fatal(diag, error_code::kTableEntryUnreadable, "landuse table code ", entry.code_,
          ": the line holds more than the 37 values (the 38th is ", more, ")");
    throw Fatal(diag, error_code::kTableEntryUnreadable, "landuse table code ", entry.code_,
                ": some values could not be read\n", line);
  }
  if (read < 0) {
    Fatal(diag, error_code::kTableEntryUnreadable, "landuse table code ", entry.code_, ": the line holds ",
          -read, " of the 37 values");
    throw Fatal(diag, error_code::kTableEntryUnreadable, "landuse table code ", entry.code_,
                ": some values could not be read\n", line);
  }

  // The line has no column for this resistance, so it takes the monthly rsc values.
  entry.Values(lp::rs_evaporation) = entry.Values(lp::rsc);
  entry.Values(lp::rs_interception).assign(14, 20.0);
  for (lp monthly : {lp::rsc, lp::rs_evaporation, lp::rs_interception}) {
    std::vector<double>& values = entry.Values(monthly);
    // The months close into a ring: December stands before January, and January after December.
    values[0] = values[12];
    values[13] = values[1];
  }
  // The same rule as in ReadJulDays, with the four days of this format.
  entry.JulDays_[0] = entry.JulDays_[4] - 366;
  // The line carries neither these reductions nor the altitude dependence, so they get fixed
  // values.
  entry.TReduWet_ = 0.95;
  entry.LimitReduWet_ = 0;
  // Element 0 equals element 4, as in the lists wrapped below, so this one needs no further step.
  entry.Values(lp::AltDep) = {-0.025, 0.025, 0.025, -0.025, -0.025};
  for (lp fixpoints : {lp::Albedo, lp::LAI, lp::Z0, lp::VCF, lp::RootDepth}) {
    std::vector<double>& values = entry.Values(fixpoints);
    values[0] = values[4];
  }
  // Uses the fixpoint count of 4 set at the top to size its lists.
  entry.SetOptionalDefaults();
}
