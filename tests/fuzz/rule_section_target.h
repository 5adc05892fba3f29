// The reader of a rule section (the operating rules of a reservoir or an abstraction) fed with any
// bytes, for the fuzz target (rule_section_fuzz.cpp, built by scripts/fuzz-rules.sh) and the unit
// test that replays its corpus (tests/routing/rule_table_test.cpp). The bytes are a whole control
// file; the section "[abstraction_rule_reservoir_1]" is read as a reservoir's and as an
// abstraction's. Each read ends with 0 or the code of its FATAL entry; a table that was read answers
// its column choice and look-ups for every month without a fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <utility>

#include "common/diagnostics_sink.h"
#include "routing/rule_table.h"

class RuleSectionTarget {
 public:
  // The codes of reading bytes as a reservoir's section and as an abstraction's (0 when read).
  std::pair<int, int> Read(const uint8_t* data, size_t size) {
    return {ReadAs(data, size, true), ReadAs(data, size, false)};
  }

 private:
  // Takes every piece of an entry and drops it.
  class DroppingSink : public DiagnosticsSink {
   public:
    DiagnosticsSink& operator<<(const char*) override { return *this; }
    DiagnosticsSink& operator<<(const std::string&) override { return *this; }
    DiagnosticsSink& operator<<(char) override { return *this; }
    DiagnosticsSink& operator<<(int) override { return *this; }
    DiagnosticsSink& operator<<(unsigned int) override { return *this; }
    DiagnosticsSink& operator<<(long) override { return *this; }
    DiagnosticsSink& operator<<(unsigned long) override { return *this; }
    DiagnosticsSink& operator<<(long long) override { return *this; }
    DiagnosticsSink& operator<<(unsigned long long) override { return *this; }
    DiagnosticsSink& operator<<(float) override { return *this; }
    DiagnosticsSink& operator<<(double) override { return *this; }
    DiagnosticsSink& operator<<(const void*) override { return *this; }
    DiagnosticsSink& operator<<(WidthManipulator) override { return *this; }
    DiagnosticsSink& operator<<(FillManipulator) override { return *this; }
    DiagnosticsSink& operator<<(PrecisionManipulator) override { return *this; }
    DiagnosticsSink& operator<<(FormatManipulator) override { return *this; }
  };

  int ReadAs(const uint8_t* data, size_t size, bool reservoir) {
    FILE* file = std::tmpfile();
    if (file == nullptr) return -1;
    if (size > 0) std::fwrite(data, 1, size, file);
    RuleTable table;
    HydraulicConnectionParams connection;
    int code = 0;
    try {
      ReadRuleSection(file, "rules.ctl", "[abstraction_rule_reservoir_1]", reservoir, 1, &sink_, table,
                      connection);
      if (!connection.present) {
        volatile double sum = 0;
        for (int64_t month = 1; month <= 12; ++month) {
          const RuleColumnChoice choice = ChooseRuleColumn(table, month, 15);
          sum = sum + LookUpIndex(table, choice, 1e5) + LookUpFlow(table, choice, 10);
          sum = sum + RuleWindowOpen(table.weekDays[choice.k], table.startHour[choice.k],
                                     table.stopHour[choice.k], 3, 12);
        }
      }
    } catch (int thrown) {
      code = thrown;
    }
    std::fclose(file);
    return code;
  }

  DroppingSink sink_;
};
