// The operating rules of a reservoir or an abstraction: a table of N rows of an index column (a
// volume or a discharge) and n rule columns, each valid from a day of the year, with per column a
// capacity, week days and a daily hour window; a reservoir's section may instead describe a
// hydraulic connection to another lake. The reader of a rule section and the evaluation of the
// rules by date (column choice, table look-ups, the time window): plain data, no element.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "common/diagnostics_sink.h"

// The rule table of one section; arrays indexed 1..n (columns) and 1..N (rows), element 0 unused.
struct RuleTable {
  int32_t rows = 0;     // N
  int32_t columns = 0;  // n
  std::vector<int32_t> days;                 // day of the year from which each column applies
  std::vector<double> index;                 // the index column
  std::vector<std::vector<double>> rule;     // [column][row]
  std::vector<std::vector<double>> slope;    // [column][row]: segment row..row+1, element N 0
  std::vector<double> targetCap;             // "TargetCap", default -1
  std::vector<int64_t> weekDays;             // "WeekDays": digits 1 Monday .. 7 Sunday, default -1
  std::vector<int32_t> startHour, stopHour;  // "start_hour", "stop_hour", default -1
  bool indexIsFlow = false;                  // "TableIndex" with "Flow": the index column holds flows
};

// The "HydraulicConnection" block of a reservoir's section: an open channel to another lake.
struct HydraulicConnectionParams {
  bool present = false;
  int32_t targetReservoir = 0;
  double width = 0;      // m
  double bottom = 0;     // m a.s.l.
  double length = 0;     // m
  double roughness = 0;  // Strickler coefficient, m^(1/3)/s
};

// The rule columns in force on a date: column k alone (k = 1) or blended with column k - 1, w
// the weight of column k (above 1 after the last rule day).
struct RuleColumnChoice {
  int32_t k = 1;
  double w = 1;
};

// Positions file after the line whose first token is tag (searched from the start of the file);
// returns the number of that line. A missing section: FATAL "section <tag> not found in control
// file", 34.
int64_t FindRuleSection(FILE* file, const std::string& tag, DiagnosticsSink* diag);

// Reads the section tag of fileName into table. reservoir: a section of N < 1 may hold the
// "HydraulicConnection" block, read into connection (29 when one of its keys is missing) with
// the reservoir's number for the message. A section that cannot be used gives 34 naming the
// section and the line: N < 1 without the block, a first line or row that is not numbers, rows
// cut off by the end of the file, rule days not rising within 1..365, a falling index column
// (with "TableIndex" = Flow a falling rule column), a key with fewer values than columns.
void ReadRuleSection(FILE* file, const std::string& fileName, const std::string& tag, bool reservoir,
                     int32_t reservoirNumber, DiagnosticsSink* diag, RuleTable& table,
                     HydraulicConnectionParams& connection);

// The slopes of every rule column (element N 0; 0 where the denominator is 0).
void ComputeRuleSlopes(RuleTable& table);

// Day of the year with February always of 28 days.
int32_t RuleDayOfYear(int64_t month, int64_t day);
// The column choice of a date (month 1..12).
RuleColumnChoice ChooseRuleColumn(const RuleTable& table, int64_t month, int64_t day);
// values[c][row] of the columns in force, blended.
double BlendedValue(const std::vector<std::vector<double>>& values, int32_t row, const RuleColumnChoice& choice);
// The look-up of x with the index column holding x: the segment of the largest row below N with
// an index below x; 0 when there is none.
double LookUpIndex(const RuleTable& table, const RuleColumnChoice& choice, double x);
// The look-up of x with the rule columns holding x ("TableIndex" = Flow): the flow of the
// highest row whose blended value lies below x, extended along its segment; 0 when there is none.
double LookUpFlow(const RuleTable& table, const RuleColumnChoice& choice, double x);
// True when the decimal digits of weekDays hold weekDay and hour lies in the window from start
// to stop (over midnight when start > stop).
bool RuleWindowOpen(int64_t weekDays, int32_t startHour, int32_t stopHour, int32_t weekDay, int64_t hour);
