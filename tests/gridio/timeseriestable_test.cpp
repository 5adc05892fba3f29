/*
 * Writes small text tables to disk and checks how TimeSeriesTable reads them: where the header
 * ends, which columns there are, and which dates and values the cursor shows. A table loads its
 * first block of rows on opening and the next one when NextRow leaves the block, so most tests
 * choose a block size in bytes that puts the block boundary where they need it. HourlyRows makes
 * rows whose content follows from their number, and WalkHourlyRows steps through a table and
 * checks them. Problems with rows arrive as thrown int codes with a console message, problems with
 * the header as a result and a state.
 */
#include "gridio/timeseriestable.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/calendar.h"
#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/scratch_dir.h"

namespace {

// The fields stand in the order of the file's columns, which the braced values in the tests depend
// on. Hour 24 is kept as read and is not turned into hour 0 of the next day.
struct Date {
  int year, month, day, hour, minute;
  bool operator==(const Date&) const = default;
};

// Lets a failed EXPECT_EQ print the date in readable form instead of its bytes.
std::ostream& operator<<(std::ostream& out, const Date& d) {
  return out << d.year << "-" << d.month << "-" << d.day << " " << d.hour << ":" << d.minute;
}

Date CurrentDate(const TimeSeriesTable& table) {
  Date d{};
  table.GetDate(d.year, d.month, d.day, d.hour, d.minute);
  return d;
}

// The values of the cursor's row, one per value column; the result is empty for a table that has
// dates alone.
std::vector<double> CurrentValues(const TimeSeriesTable& table) {
  std::vector<double> result;
  for (int c = 0; c < table.ColumnCount(); ++c) result.push_back(table.GetValue(c));
  return result;
}

// Carries from hour to day, month and year, and returns as soon as a field stays in range. From
// 2000-02-28 23h it gives 2000-02-29 0h, as 2000 is a leap year. The result has hours 0 to 23.
Date NextHour(Date d) {
  if (++d.hour < 24) return d;
  d.hour = 0;
  if (++d.day <= calendar::DaysInMonth(d.month, d.year)) return d;
  d.day = 1;
  if (++d.month <= 12) return d;
  d.month = 1;
  ++d.year;
  return d;
}

// Hourly rows from 2000-02-28 00h with values i and i/2 (i = 0, 1, ...), one per line.
std::string HourlyRows(int count, const char* separator = " ") {
  std::ostringstream out;
  Date d{2000, 2, 28, 0, 0};
  // Row 3 reads "2000 2 28 3 3 1.5". Streams print six significant digits by default, which is
  // exact for i * 0.5 up to 99999.5; the largest table here ends at row 62506 with 31253.
  for (int i = 0; i < count; ++i, d = NextHour(d)) {
    out << d.year << separator << d.month << separator << d.day << separator << d.hour << separator << i
        << separator << i * 0.5 << "\n";
  }
  return out.str();
}

// Bytes for blocks of n rows with the given number of value columns.
uint64_t BlockBytes(int rows, int columns) {
  // A row takes 8 bytes for each value and 16 for its date, so two value columns make 32 bytes and
  // a block of three rows 96.
  return static_cast<uint64_t>(rows) * (8 * columns + 16);
}

// Walks the table from before its first row to the end and checks every row against HourlyRows.
int WalkHourlyRows(TimeSeriesTable& table) {
  // Row -1 lies just before the current block, so the first NextRow lands on row 0. The table must
  // still be in its first block, because SetRow does not go back to an earlier one.
  table.SetRow(-1);
  Date expected{2000, 2, 28, 0, 0};
  int count = 0;
  // NextRow loads further blocks by itself, and the state is tested after each move, so a row is
  // checked only when the cursor really stands on it.
  for (table.NextRow(); table.State() != TimeSeriesTable::kPastEnd; table.NextRow()) {
    EXPECT_EQ(CurrentDate(table), expected) << "row " << count;
    EXPECT_EQ(CurrentValues(table), (std::vector<double>{1.0 * count, 0.5 * count})) << "row " << count;
    // Stops at the first wrong row; otherwise one shift would be reported for each of the
    // thousands of rows that follow. A failure from earlier in the test ends the walk as well.
    if (testing::Test::HasFailure()) return count;
    expected = NextHour(expected);
    ++count;
  }
  return count;
}

TEST(TimeSeriesTable, HeaderDecidesTheMinuteColumn) {
  struct Case {
    const char* content;
    int minuteFlag;
    bool hasMinute;
    Date date;
    std::vector<double> values;
  };
  // The minute column needs "mm" as a word of its own after the hour: "mmQ" does not count, nor
  // does "mm" after "date", and then the fifth number is the first value. Spaces, tabs and Windows
  // line ends all separate words. A minute flag of 1 does not add the column when the header has
  // none.
  const Case cases[] = {
      {"YY MM DD HH mm Q1 Q2\n2020 1 1 0 30 1.5 2.5\n", 0, true, {2020, 1, 1, 0, 30}, {1.5, 2.5}},
      {"YY\tMM\tDD\tHH\tQ\n2020\t1\t1\t24\t3.0\n", 0, false, {2020, 1, 1, 24, 0}, {3.0}},
      {"YYYY  MM\tDD HH\tmm\tQ\n1999 12 31 23 45 -9999\n", 0, true, {1999, 12, 31, 23, 45}, {-9999}},
      {"YY MM DD HH mmQ Q\n2020 1 1 0 7.5 8e-1\n", 0, false, {2020, 1, 1, 0, 0}, {7.5, 0.8}},
      {"gauge Brugg\r\nYY MM DD HH mm\r\n2020 1 2 3 15\r\n", 0, true, {2020, 1, 2, 3, 15}, {}},
      {"date mm Q\n95 6 7 8 +5\n", 0, false, {95, 6, 7, 8, 0}, {5}},
      {"YY MM DD HH Q\n2020 1 1 0 5\n", 1, false, {2020, 1, 1, 0, 0}, {5}},
  };
  for (const Case& c : cases) {
    ScratchDir dir("tst_minute");
    WriteFile("t.txt", c.content);
    TimeSeriesTable table(nullptr, "t.txt", c.minuteFlag, TimeSeriesTable::kDefaultBlockBytes);
    SCOPED_TRACE(c.content);
    EXPECT_EQ(table.State(), TimeSeriesTable::kLastBlock);
    EXPECT_EQ(table.HasMinuteColumn(), c.hasMinute);
    EXPECT_EQ(table.ColumnCount(), static_cast<int64_t>(c.values.size()));
    EXPECT_EQ(table.RowsInBlock(), 1);
    EXPECT_EQ(table.Cursor(), 0);
    EXPECT_EQ(CurrentDate(table), c.date);
    EXPECT_EQ(CurrentValues(table), c.values);
  }
}

TEST(TimeSeriesTable, ReadHeaderSkipsEveryLineBeforeTheFirstDigitAndCountsThem) {
  ScratchDir dir("tst_header");
  // A data line has its digit in the very first character. The lines beginning with a blank or a
  // minus sign therefore still belong to the header, and so does the empty one, which makes six
  // header lines.
  WriteFile("q.txt",
            "Observed discharge\n"
            "\n"
            " 1 leading blank: still header\n"
            "-5 sign: still header\n"
            "YY MM DD HH Q1 Q2\n"
            "# m3/s\n"
            "2001 2 3 4 10 20\n"
            "2001 2 3 5 11 21\n");
  // The routing's way: tables made empty, then opened one by one.
  std::vector<TimeSeriesTable> tables(2);
  // A table that has not been opened answers with -9999 instead of failing.
  EXPECT_EQ(tables[0].State(), TimeSeriesTable::kNotRead);
  EXPECT_EQ(tables[0].GetValue(0), -9999.0);
  for (TimeSeriesTable& table : tables) {
    EXPECT_EQ(table.ReadHeader(nullptr, "q.txt", 0, 100000), 6);
    EXPECT_EQ(table.State(), TimeSeriesTable::kLastBlock);
    EXPECT_EQ(table.ColumnCount(), 2);
    EXPECT_EQ(table.RowsInBlock(), 2);
    EXPECT_EQ(CurrentDate(table), (Date{2001, 2, 3, 4, 0}));
    table.NextRow();
    EXPECT_EQ(CurrentValues(table), (std::vector<double>{11, 21}));
  }
  // A second ReadHeader changes nothing.
  EXPECT_EQ(tables[1].ReadHeader(nullptr, "other.txt", 0, 100000), 0);
  EXPECT_EQ(tables[1].FileName(), "q.txt");
  EXPECT_EQ(tables[1].Cursor(), 1);
}

TEST(TimeSeriesTable, SecondBlockIsReadWhenTheCursorLeavesTheFirst) {
  ScratchDir dir("tst_blocks");
  const int perBlock = 1000000 / (8 * 2 + 16);  // 31250
  // Two full blocks of 31250 rows and seven more, 62507 in all, so the table passes through a full
  // block with rows still to come and ends in a short one.
  const int total = 2 * perBlock + 7;
  WriteFile("big.txt", "YY MM DD HH Q V\n" + HourlyRows(total, "\t"));
  TimeSeriesTable table(nullptr, "big.txt", 0, 1000000);
  ASSERT_EQ(table.State(), TimeSeriesTable::kMoreRows);
  ASSERT_EQ(table.RowsInBlock(), perBlock);

  table.SetRow(perBlock - 1);
  EXPECT_EQ(table.GetValue(0), perBlock - 1);
  // Leaving row 31249 loads the second block. The cursor counts within the block and starts again
  // at 0, while the value 31250 shows that no row was skipped or read twice.
  table.NextRow();
  EXPECT_EQ(table.Cursor(), 0);
  EXPECT_EQ(table.GetValue(0), perBlock);
  EXPECT_EQ(table.State(), TimeSeriesTable::kMoreRows);

  // A fresh table, because the first one has already moved on to its second block.
  TimeSeriesTable walked(nullptr, "big.txt", 0, 1000000);
  EXPECT_EQ(WalkHourlyRows(walked), total);
  EXPECT_EQ(walked.RowsInBlock(), 7);
  // Past the end the cursor stays on the last row.
  EXPECT_EQ(walked.Cursor(), 6);
  EXPECT_EQ(walked.GetValue(0), total - 1);
  walked.NextRow();
  EXPECT_EQ(walked.State(), TimeSeriesTable::kPastEnd);
  EXPECT_EQ(walked.Cursor(), 6);
}

TEST(TimeSeriesTable, SmallBlocksReadEveryRowOnceWhateverTheLayout) {
  struct Case {
    const char* name;
    std::string content;
    int rows;
  };
  std::string rows8 = HourlyRows(8);
  std::string withBlankLines = rows8;
  // The first three rows take 16, 18 and 16 characters, so the first line end from position 40 on
  // is that of the third row. The blank lines go in right behind it, which is exactly the boundary
  // between the first two blocks of three.
  withBlankLines.insert(rows8.find('\n', 40) + 1, "\n   \t\n");
  std::string crlf;
  // Turns each line end into a carriage return and a line feed and copies all other characters.
  for (char c : rows8) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string noFinalNewline = rows8.substr(0, rows8.size() - 1);
  // Eight rows give blocks of 3, 3 and 2; six rows give two full ones. What follows the last row
  // must not count as a row, be it 12 bytes of blank lines or the 8 bytes of "1 1 1 0" with its
  // line end.
  const Case cases[] = {
      {"blocks of 3", rows8, 8},
      {"exactly two full blocks", HourlyRows(6), 6},
      {"one row", HourlyRows(1), 1},
      {"blank lines between rows", withBlankLines, 8},
      {"windows line ends", crlf, 8},
      {"no final newline", noFinalNewline, 8},
      {"trailing blank lines", rows8 + "\n\n      \t\t\n\n", 8},
      {"remainder shorter than 10 bytes", rows8 + "1 1 1 0\n", 8},
  };
  for (const Case& c : cases) {
    ScratchDir dir("tst_small");
    WriteFile("t.txt", "YY MM DD HH Q V\n" + c.content);
    std::ostringstream console;
    DiagStream diag(console, "d.xml", 4);
    TimeSeriesTable table(&diag, "t.txt", 0, BlockBytes(3, 2));
    SCOPED_TRACE(c.name);
    // A table of one row fills its block with just that row.
    EXPECT_EQ(table.RowsInBlock(), std::min(3, c.rows));
    EXPECT_EQ(WalkHourlyRows(table), c.rows);
    // None of these layouts may give a message.
    EXPECT_EQ(ConsoleText(console.str()), "");
  }
}

TEST(TimeSeriesTable, LastFullBlockEndsTheTable) {
  ScratchDir dir("tst_fullblock");
  WriteFile("t.txt", HourlyRows(6));
  TimeSeriesTable table(nullptr, "t.txt", 0, BlockBytes(3, 2));
  EXPECT_EQ(table.State(), TimeSeriesTable::kMoreRows);
  table.SetRow(2);
  table.NextRow();
  // The second block holds the last rows: no empty third block with stale rows.
  EXPECT_EQ(table.State(), TimeSeriesTable::kLastBlock);
  EXPECT_EQ(table.RowsInBlock(), 3);
  table.SetRow(2);
  // Row 2 is the last of the last block, so this step passes the end. The cursor stays there, and
  // the value 5 and the date at 5h can still be read.
  table.NextRow();
  EXPECT_EQ(table.State(), TimeSeriesTable::kPastEnd);
  EXPECT_EQ(table.GetValue(0), 5);
  EXPECT_EQ(CurrentDate(table), (Date{2000, 2, 28, 5, 0}));
}

TEST(TimeSeriesTable, ValuesAndDatesOutsideTheTableAreMinus9999) {
  ScratchDir dir("tst_outside");
  WriteFile("t.txt", HourlyRows(3));
  TimeSeriesTable table(nullptr, "t.txt", 0, TimeSeriesTable::kDefaultBlockBytes);
  const Date outside{-9999, -9999, -9999, -9999, -9999};
  table.SetRow(1);
  EXPECT_EQ(table.GetValue(1), 0.5);
  EXPECT_EQ(table.GetValue(-1), -9999.0);
  // Two value columns have the indices 0 and 1, so 2 is already outside.
  EXPECT_EQ(table.GetValue(2), -9999.0);
  table.SetRow(-1);
  EXPECT_EQ(table.GetValue(0), -9999.0);
  EXPECT_EQ(CurrentDate(table), outside);
  table.SetRow(3);  // one past the last row is a valid cursor but no row
  EXPECT_EQ(table.Cursor(), 3);
  EXPECT_EQ(table.GetValue(0), -9999.0);
  EXPECT_EQ(CurrentDate(table), outside);
  table.SetRow(0);
  // The cursor is put back on a valid row first, so the -9999 below comes from the released
  // buffers and not from the position.
  table.ReleaseBuffers();
  EXPECT_EQ(table.GetValue(0), -9999.0);
  EXPECT_EQ(CurrentDate(table), outside);
}

TEST(TimeSeriesTable, CursorStaysWhenSetOrMovedOutsideTheBlock) {
  ScratchDir dir("tst_cursor");
  WriteFile("t.txt", HourlyRows(3));
  TimeSeriesTable table(nullptr, "t.txt", 0, TimeSeriesTable::kDefaultBlockBytes);
  struct Case {
    const char* operation;
    int64_t start, n, expected;
  };
  // With three rows the cursor may be from -1, before the first row, to 3, behind the last. A
  // target outside is ignored rather than cut to the nearest end: from 2 a move by 2 would give 4,
  // so the cursor stays at 2. The INT64 cases demand the same where start + n would overflow.
  const Case cases[] = {
      {"set", 1, -2, 1},   {"set", 1, 4, 1},          {"set", 1, 3, 3},          {"set", 1, -1, -1},
      {"move", -1, 1, 0},  {"move", 0, -2, 0},        {"move", 0, 3, 3},         {"move", 2, 2, 2},
      {"move", 1, -2, -1}, {"move", 1, INT64_MAX, 1}, {"move", 1, INT64_MIN, 1}, {"set", 1, INT64_MIN, 1},
  };
  for (const Case& c : cases) {
    // Each start is itself within the range, so a case does not depend on where the one before it
    // left the cursor.
    table.SetRow(c.start);
    if (std::string(c.operation) == "set") {
      table.SetRow(c.n);
    } else {
      table.MoveRow(c.n);
    }
    EXPECT_EQ(table.Cursor(), c.expected) << c.operation << " " << c.n << " from " << c.start;
  }
}

TEST(TimeSeriesTable, HeaderProblemsGiveTheirStates) {
  struct Case {
    const char* name;
    std::string content;  // "<missing>" and "<directory>" are no files
    int expectedResult;
    int32_t expectedState;
    const char* message;
  };
  // The result is 3 when there is no file to open, 5 when the header cannot be read, and otherwise
  // the number of header lines. In "header only" the second line begins with blanks and so counts
  // as header, which leaves no data line. A header line may have up to 4095 characters.
  const Case cases[] = {
      {"missing file", "<missing>", 3, TimeSeriesTable::kNoFile, ""},
      {"directory", "<directory>", 3, TimeSeriesTable::kNoFile, ""},
      {"empty file", "", 5, TimeSeriesTable::kReadError,
       "cannot read the header of time-series table t.txt: the file ends after 0 header lines without a data "
       "line (a data line begins with a digit)\n"},
      {"header only", "YY MM DD HH Q\n  2020 1 1 0 5\n", 5, TimeSeriesTable::kReadError,
       "cannot read the header of time-series table t.txt: the file ends after 2 header lines without a data "
       "line (a data line begins with a digit)\n"},
      {"header line of 4096 characters", "YY MM DD HH\n" + std::string(4096, 'x') + "\n2020 1 1 0 5\n", 5,
       TimeSeriesTable::kReadError,
       "cannot read the header of time-series table t.txt: header line 2 has more than 4095 characters\n"},
      {"header line of 4095 characters", "YY MM DD HH\n" + std::string(4095, 'x') + "\n2020 1 1 0 5\n", 2,
       TimeSeriesTable::kLastBlock, ""},
  };
  for (const Case& c : cases) {
    ScratchDir dir("tst_headerstates");
    // The two names in angle brackets choose what is put in place of the file: a directory, or
    // nothing at all.
    if (c.content == "<directory>") {
      std::filesystem::create_directory("t.txt");
    } else if (c.content != "<missing>") {
      WriteFile("t.txt", c.content);
    }
    std::ostringstream console;
    DiagStream diag(console, "d.xml", 4);
    TimeSeriesTable table;
    SCOPED_TRACE(c.name);
    EXPECT_EQ(table.ReadHeader(&diag, "t.txt", 0, TimeSeriesTable::kDefaultBlockBytes), c.expectedResult);
    EXPECT_EQ(table.State(), c.expectedState);
    EXPECT_EQ(ConsoleText(console.str()), c.message);
    if (c.expectedState != TimeSeriesTable::kLastBlock) {
      EXPECT_EQ(table.GetValue(0), -9999.0);
      // After a failed header one NextRow leads to kPastEnd, so a loop that runs until that state
      // also ends for a table without rows.
      table.NextRow();
      EXPECT_EQ(table.State(), TimeSeriesTable::kPastEnd);
    }
  }
}

// Runs body, expecting it to throw the code; returns the console text.
template <typename Body>
std::string ExpectThrownCode(int expectedCode, Body body) {
  std::ostringstream console;
  {
    DiagStream diag(console, "d.xml", 4);
    try {
      body(&diag);
      ADD_FAILURE() << "no code thrown";
    } catch (int code) {
      EXPECT_EQ(code, expectedCode);
    }
  }
  return ConsoleText(console.str());
}

TEST(TimeSeriesTable, UnreadableFirstDataLineThrows201NamingFileAndLine) {
  struct Case {
    const char* content;
    const char* message;
  };
  const Case cases[] = {
      {"YY MM DD HH Q\n2020 1 1\n",
       "at line 2: the line ends after 3 of its 4 date fields (year, month, day, hour)"},
      {"YY MM DD HH mm Q\n2020 1 1 0\n",
       "at line 2: the line ends after 4 of its 5 date fields (year, month, day, hour, minute)"},
      {"YY MM DD HH mm Q\n2020 1 1 0 2.5\n", "at line 2: the minute \"2.5\" is not an integer"},
      {"h\n\n2020 1 x 0 5\n", "at line 3: the day \"x\" is not an integer"},
      {"2020.5 1 1 0 3\n", "at line 1: the year \"2020.5\" is not an integer"},
      {"99999999999 1 1 0 3\n", "at line 1: the year \"99999999999\" is not an integer"},
      {"2020 1 1 0 5 abc\n", "at line 1: value 2 \"abc\" is not a finite number"},
      {"2020 1 1 0 1,5\n", "at line 1: value 1 \"1,5\" is not a finite number"},
      {"2020 1 1 0 nan\n", "at line 1: value 1 \"nan\" is not a finite number"},
      {"2020 1 1 0 1e999\n", "at line 1: value 1 \"1e999\" is not a finite number"},
      {"2020 1 1 0 --1\n", "at line 1: value 1 \"--1\" is not a finite number"},
      {"2020 1 1 0 \x01\xff"
       "0123456789012345678901234567890123456789xyz\n",
       "at line 1: value 1 \"??01234567890123456789012345678901234567...\" is not a finite number"},
  };
  for (const Case& c : cases) {
    ScratchDir dir("tst_firstline");
    WriteFile("t.txt", c.content);
    SCOPED_TRACE(c.content);
    std::string console = ExpectThrownCode(TimeSeriesTable::kUnreadableRow, [](DiagStream* diag) {
      // The first block is read during construction, so the code is thrown here and no table comes
      // into being.
      TimeSeriesTable table(diag, "t.txt", 0, TimeSeriesTable::kDefaultBlockBytes);
    });
    EXPECT_EQ(console, std::string("error reading time-series table t.txt ") + c.message + "\n");
  }
}

TEST(TimeSeriesTable, UnreadableLaterRowSetsState5AndThrows201) {
  struct Case {
    const char* name;
    const char* badRow;
    const char* message;
  };
  const Case cases[] = {
      {"missing value", "2000 3 1 0 7", "found 1 values after the date where the first data line has 2"},
      {"extra value", "2000 3 1 0 7 8 9", "found 3 values after the date where the first data line has 2"},
      {"date only", "2000 3 1 0", "found 0 values after the date where the first data line has 2"},
      {"text value", "2000 3 1 0 7 n/a", "value 2 \"n/a\" is not a finite number"},
      {"comment line", "# gauge out of order", "the year \"#\" is not an integer"},
  };
  for (const Case& c : cases) {
    ScratchDir dir("tst_laterrow");
    // Header line, then 5 good rows (lines 2..6), the bad row at line 7 in the second block of 3 rows.
    WriteFile("t.txt", "YY MM DD HH Q V\n" + HourlyRows(5) + c.badRow + "\n" + HourlyRows(2));
    SCOPED_TRACE(c.name);
    std::string console = ExpectThrownCode(TimeSeriesTable::kUnreadableRow, [](DiagStream* diag) {
      TimeSeriesTable reader(diag, "t.txt", 0, BlockBytes(3, 2));
      EXPECT_EQ(reader.RowsInBlock(), 3);
      reader.SetRow(2);
      try {
        reader.NextRow();
      } catch (int) {
        EXPECT_EQ(reader.State(), TimeSeriesTable::kReadError);
        EXPECT_EQ(reader.GetValue(0), -9999.0);
        throw;
      }
    });
    EXPECT_EQ(console, std::string("error reading time-series table t.txt at line 7: ") + c.message + "\n");
  }
  // The same row in the first block stops the construction.
  ScratchDir dir("tst_laterrow_first");
  WriteFile("t.txt", HourlyRows(1) + "2000 3 1 0 7\n");
  std::string console = ExpectThrownCode(TimeSeriesTable::kUnreadableRow, [](DiagStream* diag) {
    TimeSeriesTable table(diag, "t.txt", 0, TimeSeriesTable::kDefaultBlockBytes);
  });
  EXPECT_NE(console.find("t.txt at line 2: found 1 values"), std::string::npos) << console;
}

TEST(TimeSeriesTable, FileRemovedBetweenBlocksIsAReadError) {
  ScratchDir dir("tst_removed");
  WriteFile("t.txt", "YY MM DD HH Q V\n" + HourlyRows(6));
  std::string console = ExpectThrownCode(TimeSeriesTable::kUnreadableRow, [](DiagStream* diag) {
    TimeSeriesTable table(diag, "t.txt", 0, BlockBytes(3, 2));
    std::filesystem::remove("t.txt");
    table.SetRow(2);
    try {
      table.NextRow();
    } catch (int) {
      EXPECT_EQ(table.State(), TimeSeriesTable::kReadError);
      throw;
    }
  });
  EXPECT_EQ(console,
            "error reading time-series table t.txt at line 5: the file cannot be opened again to read on\n");
}

TEST(TimeSeriesTable, TableThatCannotBePositionedThrows202) {
  ScratchDir dir("tst_fifo");
  // A pipe can be read but has no position to return to, which the table needs for reading in
  // blocks.
  ASSERT_EQ(::mkfifo("pipe.txt", 0600), 0);
  // Opening a pipe for writing waits until somebody opens it for reading, and the other way round.
  // The writer therefore needs its own thread, started before the table is constructed.
  std::thread writer([] {
    std::ofstream out("pipe.txt", std::ios::binary);
    out << "YY MM DD HH Q\n2020 1 1 0 5\n";
  });
  std::string console = ExpectThrownCode(TimeSeriesTable::kNoDataPosition, [](DiagStream* diag) {
    TimeSeriesTable table(diag, "pipe.txt", 0, TimeSeriesTable::kDefaultBlockBytes);
  });
  // The thread has to be joined before its object is destroyed, or the program would be
  // terminated.
  writer.join();
  EXPECT_EQ(
      console,
      "cannot take the position of the first data line (line 2) of time-series table pipe.txt; the table "
      "must be a regular file\n");
}

}  // namespace
