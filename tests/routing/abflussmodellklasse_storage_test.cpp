// The routing's section of the storage content file on the four subbasins of the routing example
// (1 and 2 flow into 3, 3 into 4), channels of fixed delay: twenty days routed at once give the
// same outlet flows, bit for bit, and the same statistics rows and end states as ten days that
// write the section, and ten days more that read it back; the older section is read; the read
// switch, the missing file and section, a removed description, a wrong position and a truncated
// value; the warnings of a file that cannot be created.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "routing/abflussmodellklasse.h"
#include "routing/four_subbasins_fixture.h"
#include "support/scratch_dir.h"
#include "support/thrown_code.h"

namespace {

constexpr int kSplit = 240;  // ten hourly days
constexpr int kSteps = 480;

const char* const kUpper =
    " (kh = 2.0, kv = 10.0, bh = 3.0, bv = 20.0, th = 0.6, mh = 25.0, mv = 12.0, i = 0.002, l = 3500.0, a = "
    "22.75)";
const char* const kLower =
    " (kh = 4.0, kv = 12.0, bh = 6.0, bv = 40.0, th = 1.0, mh = 30.0, mv = 10.0, i = 0.001, l = 9200.0, a = "
    "92.0)";

std::string ControlText(const std::string& statFile, bool upperDescription) {
  std::string text =
      "[output_interval]\n24\n0\n0  # unit\n60\n[routing_model]\n1  # flow control\n60  # interval\n";
  text += "0.1 1000 40 4   # qmin qmax intervals subintervals\n" + statFile + " 2001  # statistics\n";
  text += "observed.txt  # observed\n0  # descriptors\n0   # offset\n";
  if (upperDescription)
    text += std::string("TG 3 (A = 4.0, f = 1.0)\nOL 1") + kUpper + "\nOL 2" + kUpper + "\n";
  text += std::string("TG 4 (A = 8.0, f = 1.0)\nOL 3") + kLower + "\n";
  return text + "\n[other_section]\n";
}

// Runoff (mm per step) of subbasin i in step n: two waves of different shape over a base flow.
double Runoff(int n, int i) {
  const double a = (n - 50.0 - 17 * i) / 18;
  const double b = (n - 230.0 - 9 * i) / 35;
  return 0.02 + 0.01 * i + 0.4 * std::exp(-a * a) + 0.25 * std::exp(-b * b) + 0.01 * std::sin(0.3 * n + i);
}

class RoutingStorage : public FourSubbasinsTest {
 protected:
  RoutingStorage() : FourSubbasinsTest("routing_storage") {
    runoff_.assign(5, 0.0);
    runoffRows_[0] = runoff_.data();
  }

  // Builds the routing from step first on, with the states of storageName when readSwitch asks
  // for them. The delays of every channel are those of its first table row.
  int Start(int first, const std::string& statFile, const std::string& storageName, int readSwitch,
            bool upperDescription = true) {
    WriteFile("model.ctl.intern", ControlText(statFile, upperDescription));
    return ThrownCode(console_, [&] {
      int32_t result = -1;
      model_ =
          std::make_unique<abflussmodellklasse>(result, &diag_, "routing_model", context_, registry_, 100, 0,
                                                first % 24, 1 + first / 24, 4, 2020, 0, nullptr, readSwitch);
      for (size_t r = 1; r < model_->routings.size(); ++r) {
        for (wq_table_entry& table : model_->routings[r]->wqtab) {
          for (size_t row = 2; row < table.delta.size(); ++row) table.delta[row] = table.delta[1];
        }
      }
      for (int i = 1; i <= 4; ++i) runoff_[i] = Runoff(first, i);
      model_->SetDischargeInput(runoffRows_);
      model_->ConnectAndInitRouting();
      model_->SetRiverflowTable(nullptr);
      model_->ReadStorageContent(storageName, readSwitch);
      model_->SetStatus(1);
    });
  }

  // Routes steps first..last - 1; the outlet flows of the four positions in every step.
  std::vector<double> Route(int first, int last) {
    std::vector<double> flows;
    for (int n = first; n < last; ++n) {
      for (int i = 1; i <= 4; ++i) runoff_[i] = Runoff(n, i);
      model_->RunTimeStep(ModelDate{2020, 4, 1 + n / 24, n % 24, 0});
      for (int i = 1; i <= 4; ++i) flows.push_back(model_->positionFlow[0][i]);
    }
    return flows;
  }

  void Finish() {
    model_->DeleteModule();
    model_.reset();
  }

  // The rows of a statistics table that begin with a date.
  static std::vector<std::string> DataRows(const std::string& file) {
    std::vector<std::string> rows;
    std::istringstream in(ReadFile(file));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("2020", line.find_first_not_of(" \t")) == line.find_first_not_of(" \t"))
        rows.push_back(line);
    }
    return rows;
  }

  // The states after ten days, written by a run from the start.
  void WriteTenDays(const std::string& name) {
    ASSERT_EQ(Start(0, "first.txt", name, 0), 0) << Console();
    Route(0, kSplit);
    Finish();
  }

  std::vector<double> runoff_;
  double* runoffRows_[1] = {};
  std::unique_ptr<abflussmodellklasse> model_;
};

TEST_F(RoutingStorage, RunSplitAtTheStorageFileEqualsTheContinuousRunBitForBit) {
  ASSERT_EQ(Start(0, "whole.txt", "whole_0", 0), 0) << Console();
  const std::vector<double> whole = Route(0, kSteps);
  // The channels hold more than one sub-channel and a delay, so that the states are not trivial.
  EXPECT_GT(model_->routings[2]->wqtab[1].numSubchannels, 1);
  EXPECT_GT(model_->routings[2]->wqtab[1].delta[1], 0);
  Finish();

  WriteTenDays("split_0");
  const std::string stored = ReadFile("split_0");
  ASSERT_EQ(
      stored.rfind(
          "[routing_model_v2]\n60.000 (timestep in minutes)\n3 (routing subbasin with tributaries 1 2)\n", 0),
      0u)
      << stored.substr(0, 200);
  ASSERT_EQ(Start(kSplit, "second.txt", "split_0", 1), 0) << Console();
  const std::vector<double> second = Route(kSplit, kSteps);
  Finish();

  ASSERT_EQ(second.size(), whole.size() / 2);
  for (size_t i = 0; i < second.size(); ++i) {
    ASSERT_EQ(second[i], whole[whole.size() / 2 + i])
        << "step " << kSplit + i / 4 << ", position " << 1 + i % 4;
  }
  // The statistics rows of the two parts are those of the whole run, and so are the end states.
  std::vector<std::string> parts = DataRows("first.txt");
  const std::vector<std::string> rest = DataRows("second.txt");
  parts.insert(parts.end(), rest.begin(), rest.end());
  ASSERT_EQ(parts.size(), static_cast<size_t>(kSteps));
  EXPECT_EQ(parts, DataRows("whole.txt"));
  EXPECT_EQ(ReadFile("split_0"), ReadFile("whole_0"));
  // The restarted run has not spun its channels up.
  EXPECT_FALSE(Says("routing the initialization discharges"));
}

TEST_F(RoutingStorage, OlderSectionIsFoundAfterOtherSectionsAndReadLikeTheNewOne) {
  WriteTenDays("split_0");
  std::string text = ReadFile("split_0");
  // The older layout: no time-step line, heads of tracer row and position only.
  text = std::regex_replace(text, std::regex(R"(\[routing_model_v2\]\n[^\n]*\n)"), "[routing_model]\n");
  text = std::regex_replace(text, std::regex(R"(\n(\d+) (\d+) \d+ \d+ \d+ \(tracer)"), "\n$1 $2 (tracer");
  WriteFile("old_0", "[unsatzon_model_v2]\n1 (something else)\n\n" + text + "[snow_model_v2]\n");
  ASSERT_EQ(Start(kSplit, "second.txt", "old_0", 1), 0) << Console();
  const std::vector<double> fromOld = Route(kSplit, kSplit + 24);
  Finish();
  ASSERT_EQ(Start(kSplit, "second.txt", "split_0", 1), 0) << Console();
  EXPECT_EQ(Route(kSplit, kSplit + 24), fromOld);
  Finish();
}

TEST_F(RoutingStorage, SwitchesZeroTwoAndFourKeepTheNameAndReadNothing) {
  for (int readSwitch : {0, 2, 4}) {
    WriteFile("kept_0", "not a storage content file\n");
    ASSERT_EQ(Start(kSplit, "second.txt", "kept_0", readSwitch), 0) << "switch " << readSwitch << Console();
    Route(kSplit, kSplit + 2);
    Finish();
    EXPECT_EQ(ReadFile("kept_0").rfind("[routing_model_v2]\n", 0), 0u) << "switch " << readSwitch;
  }
  // Without a name the section goes to "storage.ftz" in the output directory.
  ASSERT_EQ(Start(0, "first.txt", "", 1), 0) << Console();
  Finish();
  EXPECT_EQ(ReadFile("storage.ftz").rfind("[routing_model_v2]\n", 0), 0u);
}

TEST_F(RoutingStorage, UnreadableFilesGiveTheirEntryAndCode) {
  WriteTenDays("split_0");
  const std::string good = ReadFile("split_0");
  struct Case {
    const char* name;
    std::string text;  // empty: no file
    bool upperDescription;
    int code;
    const char* entry;
  };
  const size_t firstValue = good.find('\t');
  const Case cases[] = {
      {"missing file", "", true, 64, "error opening storage content file broken_0"},
      {"no section", "[unsatzon_model_v2]\n1 (x)\n", true, 71,
       "error locking for the section [routing_model_v2] or [routing_model] in broken_0"},
      {"removed description", good, false, 71, "error reading subbasin code in file broken_0 (position 1)"},
      {"wrong position",
       std::regex_replace(good, std::regex(R"(\n0 1 4 )"), "\n0 2 4 ",
                          std::regex_constants::format_first_only),
       true, 71, "error reading tributary index (expected 1, read 2) in file broken_0 (position 2)"},
      {"truncated value", good.substr(0, firstValue - 3), true, 71,
       "error reading a channel state in file broken_0 (position 2): the value is missing or unreadable"},
      {"time step unreadable", std::regex_replace(good, std::regex("60.000 \\(timestep"), "(timestep"), true,
       71, "error reading the time step of [routing_model_v2] in file broken_0 (position 1)"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove("broken_0");
    if (!c.text.empty()) WriteFile("broken_0", c.text);
    EXPECT_EQ(Start(kSplit, "second.txt", "broken_0", 1, c.upperDescription), c.code) << c.name;
    EXPECT_TRUE(Says(c.entry)) << c.name << ":\n" << Console();
    model_.reset();
  }
}

TEST_F(RoutingStorage, FileThatCannotBeCreatedGivesAWarningAndTheRunEndsNormally) {
  ASSERT_EQ(Start(0, "first.txt", "absent/dir/state_0", 0), 0) << Console();
  console_.str("");
  EXPECT_EQ(ThrownCode(console_, [&] { Finish(); }), 0);
  EXPECT_TRUE(
      Says("couldn't open file \"absent/dir/state_0\" \n(model version doesn't support this "
           "feature or write access error)"))
      << Console();

  // Without a name: "storage.ftz", here taken by a directory.
  std::filesystem::create_directory("storage.ftz");
  ASSERT_EQ(Start(0, "first.txt", "", 0), 0) << Console();
  EXPECT_EQ(ThrownCode(console_, [&] { Finish(); }), 0);
  EXPECT_TRUE(
      Says("couldn't open file storage.ftz \n(no filename was given or model version \n"
           "doesn't support this feature or the current user has no write access)"))
      << Console();
}

TEST_F(RoutingStorage, StoredValueDifferingFromTheControlFileGives72) {
  ASSERT_EQ(Start(0, "first.txt", "", 0), 0) << Console();
  EXPECT_EQ(ThrownCode(console_, [&] { model_->ReportStorageMismatch("state_0", 60, 30); }), 72);
  EXPECT_TRUE(
      Says("error in storage file content reading state_0:\nvalue in actual control is:   60\n"
           "but value in storage file is: 30\nKalvo throws..."))
      << Console();
}

}  // namespace
