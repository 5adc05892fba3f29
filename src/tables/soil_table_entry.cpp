// Soil entry: construction, release and the readers of "MultipleHorizons" entries and old-format lines.
#include "tables/soil_table_entry.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <sstream>
#include <utility>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "common/string_helpers.h"
#include "tables/entry_text.h"

namespace {

constexpr const char* kItemDelimiters = " \t\r\n,;";
// Taken for layers whose entry has no "Par_tau" key, and for every layer of the old format, whose
// lines have no column for it.
constexpr double kDefaultTau = 0.5;
// ReadNewFormat divides PMacroThresh and MacroCapacity by this once their signs are checked; the
// default threshold of 1000 becomes about 2.78e-4.
constexpr double kMacroRateDivisor = 3600000.0;
// Stands in for the logarithm of a KMinFrozenSoil that is 0 or negative, where std::log would give
// minus infinity or NaN. It is about ln(1e-12).
constexpr double kLnKMinOfZero = -27.631;
// Thickness in m of layer 1 in the old format. Layer 2 gets the rest of one regular layer, so
// ReadOldFormat demands regular layers of at least twice this value.
constexpr double kOldTopLayer = 0.05;

// Both readers call this right after setting the code, because the warning names it. A name of
// exactly 199 characters passes unchanged; a longer one is cut and reading goes on.
std::string LimitSoilName(DiagStream* diag, const std::string& name, int32_t code) {
  if (name.size() <= soil_table_entry::kMaxNameLength) return name;
  std::string cut = name.substr(0, soil_table_entry::kMaxNameLength);
  Report(diag, "WARNING: ", "soil table code ", code, ": name \"", name, "\" is longer than ",
         static_cast<int32_t>(soil_table_entry::kMaxNameLength), " characters; cut to \"", cut, "\"");
  return cut;
}

// An entry of the current format that cannot be used: the FATAL entry of the problem, the FATAL
// entry with the entry's text (from its "{" on once the code and name are read), and code 29.
// The problem is formatted on its own, as one piece of the entry.
template <typename... Pieces>
[[noreturn]] void ThrowUnreadable(DiagStream* diag, int32_t code, const std::string& text,
                                  const Pieces&... problem) {
  std::ostringstream problemText;
  ((problemText << problem), ...);
  // The result of this first Fatal is dropped, as the call is made for its log entry. The second
  // Fatal supplies the exception, so the caller catches one error while the log holds both the
  // problem and the entry's text.
  Fatal(diag, error_code::kTableEntryUnreadable, "Soil table code ", code, ": ", problemText.str());
  throw Fatal(diag, error_code::kTableEntryUnreadable, "Soil table code ", code,
              ": some values could not be read\n", text);
}

// The value text of key at its first or last whole-key occurrence; a missing key or a key
// without "=" ends the reading of the entry of code (ThrowUnreadable).
std::string ValueText(const std::string& text, const std::string& key, entry_text::Occurrence which,
                      DiagStream* diag, int32_t code) {
  std::string value;
  switch (entry_text::FindKeyValue(text, key, which, value)) {
    // ThrowUnreadable does not return, so neither failing case can fall through into the next one.
    case entry_text::KeyState::absent:
      ThrowUnreadable(diag, code, text, "parameter \"" + key + "\" not found");
    case entry_text::KeyState::noEquals:
      ThrowUnreadable(diag, code, text, "parameter \"" + key + "\" has no \"=\" after it");
    case entry_text::KeyState::found:
      break;
  }
  return value;
}

bool HasKey(const std::string& text, const std::string& key) {
  // Looks for the key alone, not for its "=". An optional key written without "=" therefore counts
  // as present and ends in the ValueText error instead of quietly taking its default.
  return entry_text::FindKey(text, key) != std::string::npos;
}

// A number that fills the whole item, or its leading number; false when the item starts with none.
bool ItemNumber(const std::string& item, double& value) {
  // An infinity or NaN is refused as well, but value then already holds it, so a caller that goes
  // on after false has to set its own number, as ReadLayerList does.
  return entry_text::LeadingDouble(item, value) && std::isfinite(value);
}

using entry_text::LineCursor;

// Element 0 of a per-layer array repeats element 1.
void MirrorFirstLayer(std::vector<double>& values) {
  // Vectors with fewer than two elements have no layer 1 to copy from and stay as they are.
  if (values.size() >= 2) values[0] = values[1];
}

// Conductivities are in m/s: even open gravel stays below this, while values in mm/h or m/d exceed it.
constexpr double kLargestConductivity = 1.0;

// The checks that keep a layer's tables free of NaN and infinities; returns the text of the first
// violation, empty when there is none.
std::string LayerProblem(const soil_table_entry& e, int32_t l, const char* ksatKey) {
  // The conditions are written as negated requirements because a comparison with NaN is false: !(x
  // > 0) catches NaN where x <= 0 would let it through. The two water contents need no isfinite
  // test, since theta_sat is capped at 1 and theta_res must lie below theta_sat.
  std::ostringstream text;
  if (!(e.theta_sat[l] > 0 && e.theta_sat[l] <= 1)) {
    text << "\"theta_sat\" (the porosity) of layer " << l << " is " << e.theta_sat[l]
         << "; it must lie in (0, 1]";
  } else if (!(e.theta_res[l] >= 0)) {
    text << "\"theta_res\" of layer " << l << " is " << e.theta_res[l] << "; it must be 0 or more";
  } else if (!(e.theta_sat[l] > e.theta_res[l])) {
    text << "\"theta_sat\" of layer " << l << " is " << e.theta_sat[l] << "; it must be above theta_res ("
         << e.theta_res[l] << ")";
  } else if (!(e.alpha[l] > 0) || !std::isfinite(e.alpha[l])) {
    text << "\"alpha\" of layer " << l << " is " << e.alpha[l] << "; it must be above 0";
  } else if (!(e.Par_n[l] > 1) || !std::isfinite(e.Par_n[l])) {
    // With n above 1 the derived m = 1 - 1/n is above 0; n = 1 would give m = 0.
    text << "\"Par_n\" of layer " << l << " is " << e.Par_n[l] << "; it must be above 1";
  } else if (!(e.thickness[l] > 0) || !std::isfinite(e.thickness[l])) {
    text << "\"thickness\" of layer " << l << " is " << e.thickness[l] << "; it must be above 0";
  } else if (!(e.ksat()[l] > 0) || !std::isfinite(e.ksat()[l])) {
    // The caller supplies the key text because the old format computes this conductivity from two
    // columns, and the message should name what the user can change.
    text << "\"" << ksatKey << "\" of layer " << l << " gives a saturated conductivity of " << e.ksat()[l]
         << "; it must be above 0";
  } else if (e.ksat()[l] > kLargestConductivity) {
    text << "\"" << ksatKey << "\" of layer " << l << " gives a saturated conductivity of " << e.ksat()[l]
         << " m/s; it must be " << kLargestConductivity << " m/s at most (a value in mm/h or m/d?)";
  }
  return text.str();
}

}  // namespace

soil_table_entry::soil_table_entry() = default;

soil_table_entry::soil_table_entry(int32_t entryCode) : code(entryCode) {}

// Scalars such as layers_total and horizon_count keep their values, so after this call they no
// longer describe the emptied arrays. Read an entry again before any access by layer.
void soil_table_entry::free() {
  for (std::vector<double>* values :
       {&thickness, &theta_sat, &theta_res, &Par_n, &Par_m, &alpha, &Par_tau, &k_recession, &DryHeatCapacity,
        &DryDensity, &DryThermalConduct, &ksat_}) {
    // Swapping with an empty temporary gives the memory back; clear() would keep the capacity.
    std::vector<double>().swap(*values);
  }
  for (std::vector<std::vector<double>>* tables :
       {&theta_k_nodes, &k_rel_nodes, &theta_psi_nodes, &psi_nodes, &unfrozen_table, &unfrozen_slope_table,
        &depression_table}) {
    std::vector<std::vector<double>>().swap(*tables);
  }
  std::vector<int32_t>().swap(layers);
}

// --- value readers ---

int32_t soil_table_entry::ReadLayerList(soil_table_entry& entry, const std::string& text,
                                        const std::string& key, double* destination, int32_t horizonCount,
                                        DiagStream* diag) {
  // Lists take the last occurrence of a repeated key, whereas ReadValue and ReadGrainSizes take
  // the first.
  const std::string value = ValueText(text, key, entry_text::Occurrence::last, diag, entry.code);
  std::vector<std::string> items;
  SplitString(value, kItemDelimiters, items);

  // Counting mode: destination is not touched here, which is why ReadNewFormat can pass nullptr
  // for "layers". It has to run before any other list, because the second mode spreads its values
  // by the counts stored here.
  if (horizonCount < 1) {
    if (items.empty()) ThrowUnreadable(diag, entry.code, text, "\"", key, "\" lists no layer counts");
    std::vector<int32_t> counts(items.size() + 1, 0);
    // 64 bits wide, so that adding one huge count cannot overflow before the limit is tested.
    int64_t total = 0;
    for (size_t h = 1; h <= items.size(); ++h) {
      // The whole-number test compares the leading integer with strtod's reading of the same item:
      // "4.0" passes as 4, while "1e2" fails because 1 is not 100.
      int32_t count = 0;
      // A count with decimals ("4.5") would be cut to its leading digits.
      if (!entry_text::LeadingInt(items[h - 1], count) || count < 1 ||
          std::strtod(items[h - 1].c_str(), nullptr) != count) {
        ThrowUnreadable(diag, entry.code, text, "\"", key, "\" of horizon ", h, " is \"", items[h - 1],
                        "\"; it must be a whole number above 0");
      }
      counts[h] = count;
      total += count;
      // Tested after each addition, so the total that leaves the loop is at most kMaxLayers and
      // fits the casts to int32_t below.
      if (total > kMaxLayers) {
        ThrowUnreadable(diag, entry.code, text, "\"", key, "\" counts more than ", kMaxLayers,
                        " layers, the most that a soil column can hold");
      }
    }
    // The entry changes only once the whole list has passed. For example "2,3,1" gives layers =
    // {6, 2, 3, 1}, horizon_count = 3 and layers_total = 6.
    counts[0] = static_cast<int32_t>(total);
    entry.horizon_count = static_cast<int32_t>(items.size());
    entry.layers = std::move(counts);
    entry.layers_total = static_cast<int32_t>(total);
    return entry.layers_total;
  }

  // One value serves every horizon; more values than horizons, or some horizons without one, point
  // to a horizon lost or added.
  if (items.size() > static_cast<size_t>(horizonCount)) {
    ThrowUnreadable(diag, entry.code, text, "\"", key, "\" holds ", items.size(), " values for the ", horizonCount,
                    " horizons of \"layers\"");
  }
  // A single value for several horizons is normal and gives no warning; an empty list is left to
  // the test after the loop.
  if (items.size() > 1 && items.size() < static_cast<size_t>(horizonCount)) {
    Report(diag, "WARNING: ", "soil table code ", entry.code, ": \"", key, "\" holds ", items.size(),
           " values for the ", horizonCount, " horizons of \"layers\"; the horizons from ", items.size() + 1,
           " on take the last value, ", items.back());
  }
  // Trace with layers "2,3": the list "0.1" fills layers 1 to 5 with 0.1 and returns 0. The list
  // "0.1,x" gives 0.1, 0.1, 0, 0, 0 and returns 3, the first layer of the second horizon. The
  // caller decides whether that is an error.
  int32_t firstUnreadable = 0;
  double last = 0;
  int32_t layer = 0;
  for (int32_t h = 1; h <= horizonCount; ++h) {
    double number = last;
    if (static_cast<size_t>(h) <= items.size()) {
      if (!ItemNumber(items[h - 1], number)) {
        // Replaces whatever the failed read left behind. Only the first bad horizon is remembered;
        // its first layer is layer + 1, because layer still counts the layers already filled.
        number = 0;
        if (firstUnreadable == 0) firstUnreadable = layer + 1;
      }
      last = number;
    }
    // A horizon outside entry.layers adds no layers, and the bound on layers_total in the loop
    // below keeps writes inside a destination of layers_total + 1 elements.
    const int32_t count = static_cast<size_t>(h) < entry.layers.size() ? entry.layers[h] : 0;
    // The increment comes before the write, so values start at element 1. Element 0 is left for
    // MirrorFirstLayer.
    for (int32_t j = 0; j < count && layer < entry.layers_total; ++j) destination[++layer] = number;
  }
  // Without items the loop has written 0 to every layer and met no bad item, so the failure is
  // reported here as layer 1.
  if (items.empty() && entry.layers_total > 0) firstUnreadable = 1;
  return firstUnreadable;
}

void soil_table_entry::ReadValue(const std::string& text, const std::string& key, double& destination,
                                 DiagStream* diag, int32_t entryCode) {
  const std::string value = ValueText(text, key, entry_text::Occurrence::first, diag, entryCode);
  // A key that is present but holds no number yields 0, not the default that the caller stored in
  // destination beforehand.
  if (!entry_text::LeadingDouble(value, destination)) destination = 0;
  if (!std::isfinite(destination)) {
    ThrowUnreadable(diag, entryCode, text, "\"", key, "\" is ", destination, "; it must be a finite number");
  }
}

void soil_table_entry::ReadGrainSizes(const std::string& text, DiagStream* diag) {
  const std::string value = ValueText(text, "GrainSizeDist", entry_text::Occurrence::first, diag, code);
  std::vector<std::string> items;
  SplitString(value, kItemDelimiters, items);
  // Read into a local array first, so the members change only when all seven fractions are
  // numbers. Items after the seventh are ignored.
  double fractions[7] = {};
  for (size_t k = 0; k < 7; ++k) {
    if (k >= items.size() || !ItemNumber(items[k], fractions[k])) {
      ThrowUnreadable(diag, code, text,
                      "\"GrainSizeDist\" needs seven fractions (sand, silt, clay, stones1..4)");
    }
  }
  sand = fractions[0];
  silt = fractions[1];
  clay = fractions[2];
  stones1 = fractions[3];
  stones2 = fractions[4];
  stones3 = fractions[5];
  stones4 = fractions[6];
}

// --- current format ---

void soil_table_entry::ReadNewFormat(soil_table_entry& entry, DiagStream* diag,
                                     const std::string& entryText) {
  // The order of the steps below matters: layer counts size the arrays, raw values are checked,
  // thicknesses are scaled, the van Genuchten parameters are completed and the tables built. Only
  // then is ksat reduced with depth, which needs the scaled thicknesses, and element 0 is filled
  // last.
  if (entryText.find("MultipleHorizons") == std::string::npos) {
    throw Fatal(diag, error_code::kTableEntryUnreadable, "soil table definition method unknown ", entryText);
  }
  // A working copy, because the part before the "{" is cut off once code and name are read.
  std::string text = entryText;
  std::string problem;
  {
    // Code and name, then the text from the "{" on.
    LineCursor cursor(text);
    int32_t readCode = 0;
    if (!cursor.Int(readCode)) ThrowUnreadable(diag, entry.code, text, "the code could not be read");
    // Stored before anything else is read, so that every later message names this entry's code.
    entry.code = readCode;
    std::string word;
    cursor.Word(word);
    entry.name = LimitSoilName(diag, word, entry.code);
    const size_t brace = text.find('{');
    if (brace == std::string::npos) ThrowUnreadable(diag, entry.code, text, "the entry has no \"{\"");
    // Key searches then start inside the braces, so a soil whose name equals a key such as
    // "layers" is not taken for that key.
    text.erase(0, brace);

    // A count below 1 selects the counting mode of ReadLayerList, which replaces it with the real
    // number of horizons.
    entry.horizon_count = -1;
    ReadLayerList(entry, text, "layers", nullptr, entry.horizon_count, diag);
    // One more than the number of layers, as layers are counted from 1. The counting mode accepts
    // no count below 1, so element 1 exists from here on.
    const size_t n = static_cast<size_t>(entry.layers_total) + 1;
    // Gives ReadLayerList room to write through the raw pointers and wipes values left from an
    // earlier reading of the same record.
    for (std::vector<double>* values :
         {&entry.thickness, &entry.ksat_, &entry.theta_sat, &entry.theta_res, &entry.Par_m, &entry.Par_n,
          &entry.alpha, &entry.Par_tau, &entry.k_recession, &entry.DryHeatCapacity, &entry.DryDensity,
          &entry.DryThermalConduct}) {
      values->assign(n, 0);
    }

    struct Mandatory {
      const char* key;
      std::vector<double>* values;
    };
    const Mandatory mandatory[] = {{"ksat", &entry.ksat_},          {"theta_sat", &entry.theta_sat},
                                   {"theta_res", &entry.theta_res}, {"alpha", &entry.alpha},
                                   {"Par_n", &entry.Par_n},         {"thickness", &entry.thickness}};
    // The order of the array decides which missing or unreadable key is reported first.
    for (const Mandatory& m : mandatory) {
      const int32_t unreadable =
          ReadLayerList(entry, text, m.key, m.values->data(), entry.horizon_count, diag);
      if (unreadable > 0) {
        ThrowUnreadable(diag, entry.code, text, "\"", m.key, "\" of layer ", unreadable,
                        " is no number");
      }
    }
    // Runs on the values as written, before scaling and before the tables, so messages show the
    // user's own numbers and CreateTables gets no such values.
    for (int32_t l = 1; l <= entry.layers_total; ++l) {
      problem = LayerProblem(entry, l, "ksat");
      if (!problem.empty()) ThrowUnreadable(diag, entry.code, text, problem);
    }

    // The default is the unscaled thickness of layer 1: with a thickness of 0.1 and a
    // ThicknessScaling of 2, layer 1 becomes 0.2 thick while EvapMaxDepth stays 0.1.
    entry.EvapMaxDepth = entry.thickness[1];
    if (HasKey(text, "EvapMaxDepth")) ReadValue(text, "EvapMaxDepth", entry.EvapMaxDepth, diag, entry.code);

    entry.ThicknessScaling = 1.0;
    if (HasKey(text, "ThicknessScaling")) {
      ReadValue(text, "ThicknessScaling", entry.ThicknessScaling, diag, entry.code);
      if (entry.ThicknessScaling != 1.0) {
        Report(diag, "INFO: ", "Soil layers for soil type ", entry.code, " will be scaled by a factor of ",
               entry.ThicknessScaling);
      }
      if (!(entry.ThicknessScaling > 0) || !std::isfinite(entry.ThicknessScaling)) {
        ThrowUnreadable(diag, entry.code, text, "\"ThicknessScaling\" is ", entry.ThicknessScaling,
                        "; it must be above 0");
      }
    }
    // Summed from the scaled thicknesses; the reset keeps a second reading of the record from
    // adding to the first.
    entry.total_depth = 0;
    for (int32_t l = 1; l <= entry.layers_total; ++l) {
      entry.thickness[l] *= entry.ThicknessScaling;
      entry.total_depth += entry.thickness[l];
    }

    if (HasKey(text, "GrainSizeDist")) {
      entry.ReadGrainSizes(text, diag);
      const double fractions[] = {entry.sand,    entry.silt,    entry.clay,   entry.stones1,
                                  entry.stones2, entry.stones3, entry.stones4};
      double sum = 0;
      bool negative = false;
      for (double f : fractions) {
        sum += f;
        negative = negative || f < 0;
      }
      const char* message = nullptr;
      // The first matching message wins, so a negative sand fraction is reported as sand and not
      // as a general negative fraction. The tolerance of 0.0001 rejects three fractions of 0.333,
      // whose sum is 0.999.
      if (entry.sand <= 0) {
        message = "Grainsize distribution: fraction of sand must be > 0 \nsoil type: ";
      } else if (negative) {
        message =
            "Grainsize distribution: all grain size fractions must be >= 0 (sand must be >0)\nsoil type: ";
      } else if (std::fabs(sum - 1.0) > 0.0001) {
        message =
            "Grainsize distribution: sum of all fractions (sand, silt, clay, stones1..4) must be 1.0\n soil "
            "type: ";
      }
      // These failures carry a different error code from the rest of the entry, including from a
      // list with fewer than seven numbers, which ReadGrainSizes reports.
      if (message != nullptr)
        throw Fatal(diag, error_code::kMultilayerEntryUnreadable, message, entry.code, "\n", text);
    } else {
      // Written out again although the members start with these values, since the record may hold
      // fractions from an earlier reading.
      entry.sand = 0.3333;
      entry.silt = 0.3333;
      entry.clay = 0.3334;
      entry.stones1 = entry.stones2 = entry.stones3 = entry.stones4 = 0;
    }

    // The keys run from "SU_PAR00" to "SU_PAR10"; each missing one is set to 0.
    for (int32_t k = 0; k <= 10; ++k) {
      char key[24];  // room for any int, which the compiler cannot rule out
      std::snprintf(key, sizeof(key), "SU_PAR%02d", k);
      entry.SU_PAR[k] = 0;
      if (HasKey(text, key)) ReadValue(text, key, entry.SU_PAR[k], diag, entry.code);
    }

    // Optional per-layer lists, each with its value for a missing key.
    auto optionalList = [&](const char* key, std::vector<double>& values, double absent) {
      // Fills element 0 too, then a list that is present overwrites elements 1 to layers_total. A
      // present list with a bad item ends the reading; only a missing key yields the default.
      values.assign(n, absent);
      if (!HasKey(text, key)) return;
      const int32_t unreadable = ReadLayerList(entry, text, key, values.data(), entry.horizon_count, diag);
      if (unreadable > 0) {
        ThrowUnreadable(diag, entry.code, text, "\"", key, "\" of layer ", unreadable,
                        " is no number");
      }
    };
    auto optionalValue = [&](const char* key, double& value, double absent) {
      value = absent;
      if (HasKey(text, key)) ReadValue(text, key, value, diag, entry.code);
    };
    optionalList("Par_tau", entry.Par_tau, kDefaultTau);
    optionalList("k_recession", entry.k_recession, 1.0);
    optionalValue("PMacroThresh", entry.PMacroThresh, 1000);
    optionalValue("MacroCapacity", entry.MacroCapacity, 0);
    optionalValue("CapacityRedu", entry.CapacityRedu, 1.0);
    optionalValue("MacroDepth", entry.MacroDepth, 1.0);
    optionalList("DryHeatCapacity", entry.DryHeatCapacity, -1);
    optionalList("DryDensity", entry.DryDensity, -1);
    optionalList("DryThermalConduct", entry.DryThermalConduct, -1);
    // Without the key both fields keep what the record holds, which is -1 and -20 in a newly
    // constructed entry.
    if (HasKey(text, "KMinFrozenSoil")) {
      ReadValue(text, "KMinFrozenSoil", entry.KMinFrozenSoil, diag, entry.code);
      entry.ln_KMinFrozenSoil = entry.KMinFrozenSoil > 0 ? std::log(entry.KMinFrozenSoil) : kLnKMinOfZero;
    }
    // Rates and depths of the macropores: a negative one has no meaning.
    for (const auto& [key, value] : {std::pair{"PMacroThresh", entry.PMacroThresh},
                                     std::pair{"MacroCapacity", entry.MacroCapacity},
                                     std::pair{"MacroDepth", entry.MacroDepth}}) {
      if (value < 0) ThrowUnreadable(diag, entry.code, text, "\"", key, "\" is ", value, "; it must be 0 or more");
    }
    // Divided only after the sign check, so that its message shows the number as written in the
    // entry.
    entry.PMacroThresh /= kMacroRateDivisor;
    entry.MacroCapacity /= kMacroRateDivisor;
    optionalValue("maxratio", entry.maxratio, 1000);
    optionalValue("FCap", entry.FCap, 25);
    optionalValue("mSB", entry.mSB, 35);
    optionalValue("ksat_topmodel", entry.ksat_topmodel, 1e-5);
    optionalValue("suction", entry.suction, 300);
    // Both contents must be read or defaulted first; the defaults give (35 - 25) * 0.01 = 0.1.
    entry.capacity_range = (entry.mSB - entry.FCap) * 0.01;
    if (HasKey(text, "Par_m")) {
      optionalList("Par_m", entry.Par_m, 0);
    } else {
      // Par_n[0] is still 0 at this point, hence the guard against dividing by it. As an example,
      // n = 2 gives m = 0.5.
      for (size_t l = 0; l < n; ++l) entry.Par_m[l] = entry.Par_n[l] != 0 ? 1 - 1 / entry.Par_n[l] : 0;
    }
    optionalValue("MaxInterflowDepth", entry.MaxInterflowDepth, 2.0);
    // m above 0 keeps Se in [0, 1]; tau may be negative (fitted curves often are), as long as the
    // conductivity curve it gives stays within [0, 1] (checked once the curve is built).
    for (int32_t l = 1; l <= entry.layers_total; ++l) {
      // Par_tau and Par_m are not covered by LayerProblem and are final only now, so they are
      // checked here, ahead of the tables built from them.
      if (!std::isfinite(entry.Par_tau[l])) {
        ThrowUnreadable(diag, entry.code, text, "\"Par_tau\" of layer ", l, " is ", entry.Par_tau[l],
                        "; expected a finite number");
      }
      if (!(entry.Par_m[l] > 0) || !std::isfinite(entry.Par_m[l])) {
        ThrowUnreadable(diag, entry.code, text, "\"Par_m\" of layer ", l, " is ", entry.Par_m[l],
                        "; it must be above 0");
      }
    }
  }

  entry.k_node_count = kNodeCount;
  entry.psi_node_count = kNodeCount;
  entry.CreateTables();
  for (int32_t l = 1; l <= entry.layers_total; ++l) {
    for (int32_t i = 1; i <= kNodeCount; ++i) {
      const double k = entry.k_rel_nodes[l][i];
      // Tests for the good range and skips on success, so a NaN, for which both comparisons are
      // false, reaches the error below.
      if (k >= 0 && k <= 1) continue;
      ThrowUnreadable(diag, entry.code, text, "the relative conductivity of layer ", l, " is ", k, " at a suction of ",
                      entry.psi_nodes[l][i], " m (\"Par_tau\" ", entry.Par_tau[l], ", \"Par_n\" ",
                      entry.Par_n[l], ", \"Par_m\" ", entry.Par_m[l], ", \"alpha\" ", entry.alpha[l],
                      "); expected values from 0 to 1");
    }
  }

  // Reduction of ksat with depth down to the first layer whose centre lies below MaxInterflowDepth.
  double depth = 0;  // centre of the layer below the surface
  int32_t layer = 0;
  // The break below leaves only the inner loop; this flag ends the loop over the horizons as well.
  bool reducing = true;
  for (int32_t h = 1; h <= entry.horizon_count && reducing; ++h) {
    double horizonDepth = 0;  // centre of the layer below the top of its horizon
    for (int32_t j = 1; j <= entry.layers[h]; ++j) {
      ++layer;
      const double half = entry.thickness[layer] / 2;
      // The step from centre to centre is half the layer above plus half this one. Thicknesses
      // 0.1, 0.2 and 0.4 with one layer in the first horizon and two in the second give depths
      // 0.05, 0.2 and 0.5, and horizon depths 0.05, 0.1 and 0.4.
      depth += layer == 1 ? half : entry.thickness[layer - 1] / 2 + half;
      horizonDepth += j == 1 ? half : entry.thickness[layer - 1] / 2 + half;
      // This layer and all deeper ones keep their ksat as read. A centre exactly at
      // MaxInterflowDepth is still reduced.
      if (depth > entry.MaxInterflowDepth) {
        reducing = false;
        break;
      }
      // The exponent restarts in each horizon, as each has its own ksat. A k_recession of 0.5 at a
      // horizon depth of 0.4 leaves about 76 percent; the default of 1 changes nothing.
      entry.ksat_[layer] *= std::pow(entry.k_recession[layer], horizonDepth);
    }
  }
  // k_recession has no range check of its own. A value of 0 gives a ksat of 0 and a negative one
  // can give NaN through std::pow, and both are caught here.
  for (int32_t l = 1; l <= entry.layers_total; ++l) {
    if (!(entry.ksat_[l] > 0) || !std::isfinite(entry.ksat_[l])) {
      Fatal(diag, error_code::kTableEntryUnreadable, "Soil table code ", entry.code, ": \"ksat\" of layer ",
            l, " is ", entry.ksat_[l],
            " after its reduction with depth by \"k_recession\"; it must be above 0");
      throw Fatal(diag, error_code::kTableEntryUnreadable, "Soil table code ", entry.code,
                  ": some values could not be read\n", text);
    }
  }

  // Comes last so that element 0 repeats the scaled thickness and the reduced ksat of layer 1.
  for (std::vector<double>* values :
       {&entry.thickness, &entry.ksat_, &entry.theta_sat, &entry.theta_res, &entry.Par_m, &entry.Par_n,
        &entry.alpha, &entry.Par_tau, &entry.k_recession, &entry.DryHeatCapacity, &entry.DryDensity,
        &entry.DryThermalConduct}) {
    MirrorFirstLayer(*values);
  }
}

// --- old format ---

void soil_table_entry::ReadOldFormat(soil_table_entry& entry, DiagStream* diag, const std::string& line,
                                     int32_t modelVariant) {
  const std::string shownLine = entry_text::WithoutLineEnd(line);
  // Returns the exception instead of throwing it, so the call sites write the throw themselves.
  // The entry is captured by reference, so the message names the code as it stands at the moment
  // of the call.
  auto unreadable = [&]() {
    return Fatal(diag, error_code::kSoilTableEntry, "soil table code ", entry.code,
                 ": some values could not be read\n", shownLine);
  };
  LineCursor cursor(line);
  int32_t readCode = 0;
  std::string word;
  if (!cursor.Int(readCode)) throw unreadable();
  entry.code = readCode;
  if (!cursor.Word(word)) throw unreadable();
  entry.name = LimitSoilName(diag, word, entry.code);
  // Each cursor call reads the next column, so the order of these calls is the column order of the
  // line and must not change.
  if (!cursor.Double(entry.FCap) || !cursor.Double(entry.mSB) || !cursor.Double(entry.ksat_topmodel) ||
      !cursor.Double(entry.suction)) {
    throw unreadable();
  }
  // Every number of the line is finite; the ones that only later variants read are checked below.
  auto finite = [&](const char* key, double value) {
    if (std::isfinite(value)) return;
    Fatal(diag, error_code::kSoilTableEntry, "soil table code ", entry.code, ": \"", key, "\" is ", value,
          "; it must be a finite number");
    throw unreadable();
  };
  finite("FCap", entry.FCap);
  finite("mSB", entry.mSB);
  finite("ksat_topmodel", entry.ksat_topmodel);
  finite("suction", entry.suction);
  entry.capacity_range = (entry.mSB - entry.FCap) * 0.01;
  // For other variants the entry ends here: no per-layer array is filled and no table is built.
  if (modelVariant != 2) return;

  if (!cursor.Int(entry.method)) throw unreadable();
  if (entry.method != 1) {
    throw Fatal(diag, error_code::kSoilParameters, "error reading soil parameters for soil type ", entry.code,
                ": only old method 1 (van-Genuchten Parameter) is supported in Kalvo newer than 6.4.\n",
                "Use the new soil type table format instead.");
  }
  // The line holds one parameter set for the whole column. These locals skip the finite check
  // because LayerProblem tests them after they are copied into the layers.
  double thetaS = 0;
  double thetaR = 0;
  double a = 0;
  double vgN = 0;
  int32_t count = 0;
  if (!cursor.Double(thetaS) || !cursor.Double(thetaR) || !cursor.Double(a) || !cursor.Double(vgN) ||
      !cursor.Int(count)) {
    throw unreadable();
  }
  double d = 0;
  if (!cursor.Double(d) || !cursor.Double(entry.maxratio) || !cursor.Double(entry.k_reduction))
    throw unreadable();
  finite("maxratio", entry.maxratio);
  finite("k_reduction", entry.k_reduction);
  // Layers 1 and 2 are written by fixed index further down, which needs arrays with at least those
  // two layers.
  if (count < 2) {
    throw Fatal(diag, error_code::kSoilTableEntry, "\nerror soil type ", entry.code,
                ":\nthe old soil table format needs at least 2 layers (here ", count, ")");
  }
  // Tested before the arrays are sized by count, so an absurd number in the line allocates
  // nothing.
  if (count > kMaxLayers) {
    throw Fatal(diag, error_code::kSoilTableEntry, "\nerror soil type ", entry.code, ":\n", count,
                " layers are more than the ", kMaxLayers, " that a soil column can hold");
  }
  // The negated form also rejects NaN. At the limit of 0.1 layer 2 is 0.05 thick, the same as
  // layer 1; an infinite thickness is left to LayerProblem.
  if (!(d >= 0.1)) {
    throw Fatal(diag, error_code::kSoilTableEntry, "\nerror soil type ", entry.code,
                ":\nthickness of single layers (here ", d,
                " m)\nhas to be at minimum twice as thick as the\nthickness of the top layer (here ",
                kOldTopLayer, " m)");
  }

  entry.layers_total = count;
  const size_t n = static_cast<size_t>(count) + 1;
  entry.theta_sat.assign(n, thetaS);
  entry.theta_res.assign(n, thetaR);
  // Computed before n is checked; LayerProblem refuses an n of 1 or less before the tables are
  // built from m.
  entry.Par_m.assign(n, 1 - 1 / vgN);
  entry.Par_n.assign(n, vgN);
  entry.alpha.assign(n, a);
  entry.Par_tau.assign(n, kDefaultTau);
  entry.k_recession.assign(n, 1.0);
  entry.DryHeatCapacity.assign(n, -1);
  entry.DryDensity.assign(n, -1);
  entry.DryThermalConduct.assign(n, -1);
  entry.thickness.assign(n, d);
  entry.thickness[1] = kOldTopLayer;
  // Layers 1 and 2 share one regular thickness: d = 0.2 and 3 layers give 0.05, 0.15 and 0.2, so
  // the column is (count - 1) * d = 0.4 deep.
  entry.thickness[2] = d - kOldTopLayer;
  entry.total_depth = 0;
  for (int32_t l = 1; l <= count; ++l) entry.total_depth += entry.thickness[l];

  entry.ksat_.assign(n, 0);
  // The exponent 0.025 is the depth of the centre of layer 1, half of kOldTopLayer; the two have
  // to change together.
  entry.ksat_[1] = entry.ksat_topmodel * std::pow(entry.k_reduction, 0.025);
  entry.ksat_[2] =
      entry.ksat_topmodel * std::pow(entry.k_reduction, 0.05 + 0.5 * (entry.thickness[2] - 0.05));
  for (int32_t i = 3; i <= count; ++i) {
    // Layer i reaches from (i - 2) * d to (i - 1) * d, and this is its centre: layer 3 with d =
    // 0.2 lies at 0.3.
    const double depth = (i - 1.5) * d;
    // Below 2 m the last reduced value is carried on. With d = 0.5, layer 5 at 1.75 is still
    // reduced, while layer 6 at 2.25 and those beneath it take the value of layer 5.
    entry.ksat_[i] =
        depth <= 2.0 ? entry.ksat_topmodel * std::pow(entry.k_reduction, depth) : entry.ksat_[i - 1];
  }
  for (int32_t l = 1; l <= count; ++l) {
    const std::string problem = LayerProblem(entry, l, "ksat_topmodel and k_reduction");
    if (!problem.empty()) {
      Fatal(diag, error_code::kSoilTableEntry, "soil table code ", entry.code, ": ", problem);
      throw unreadable();
    }
  }
  // The other per-layer arrays hold one value throughout, element 0 included, so only these two
  // need the copy.
  for (std::vector<double>* values : {&entry.thickness, &entry.ksat_}) MirrorFirstLayer(*values);

  entry.k_node_count = kNodeCount;
  entry.psi_node_count = kNodeCount;
  entry.CreateTables();
}
