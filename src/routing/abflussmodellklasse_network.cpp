// Discharge routing: the routing descriptions of "[routing_model]" - their lines, the counts of
// their elements, the reading of each description into a routingclass and the network arrays.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "routing/abflussmodellklasse.h"
#include "tables/entry_text.h"

namespace {

const char* const kElementTokens[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};

bool HoldsElement(const std::string& line) {
  for (const char* token : kElementTokens) {
    if (line.find(token) != std::string::npos) return true;
  }
  return false;
}

// Reads the numbers and words of one description text from a position that moves forward.
class DescriptionCursor {
 public:
  explicit DescriptionCursor(const std::string& text) : text_(text) {}

  // Moves behind the next token from the current position; false when there is none.
  bool Next(const char* token) {
    const size_t at = text_.find(token, position_);
    if (at == std::string::npos) return false;
    position_ = at + std::char_traits<char>::length(token);
    return true;
  }
  void Rewind() { position_ = 0; }

  bool Integer(int64_t& value) {
    const char* begin = text_.c_str() + position_;
    char* end = nullptr;
    errno = 0;
    const long long read = std::strtoll(begin, &end, 10);
    if (end == begin || errno != 0) return false;
    value = read;
    position_ += static_cast<size_t>(end - begin);
    return true;
  }
  bool Real(double& value) {
    const char* begin = text_.c_str() + position_;
    char* end = nullptr;
    const double read = std::strtod(begin, &end);
    if (end == begin) return false;
    value = read;
    position_ += static_cast<size_t>(end - begin);
    return true;
  }
  // The number after the next "=".
  bool ValueAfterEquals(double& value) { return Next("=") && Real(value); }
  // The next word of at most limit characters (longer words are cut there, the rest is skipped).
  std::string Word(size_t limit) {
    while (position_ < text_.size() && std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    const size_t begin = position_;
    while (position_ < text_.size() && !std::isspace(static_cast<unsigned char>(text_[position_]))) ++position_;
    return text_.substr(begin, std::min(limit, position_ - begin));
  }
  // The text from the position to the first blank, "(" or "k".
  std::string UpToLabel() const {
    const size_t end = text_.find_first_of(" (k", position_);
    return text_.substr(position_, end == std::string::npos ? std::string::npos : end - position_);
  }

 private:
  const std::string& text_;
  size_t position_ = 0;
};

}  // namespace

bool abflussmodellklasse::ReadDescriptionLine(std::string& line) {
  if (!entry_text::ReadLineWithoutEnd(controlFile, line)) return false;
  if (line.size() > kDescriptionLineLimit) {
    throw Fatal(diag, error_code::kDescriptionTooLong, "string is too long (max. ", kDescriptionLineLimit,
                " chars):\n", line);
  }
  return true;
}

std::vector<std::string> abflussmodellklasse::ReadDescriptionTexts() {
  std::vector<std::string> texts;
  std::string line;
  numRoutings = 0;
  totals = RoutingElementCounts{};
  while (true) {
    if (!ReadDescriptionLine(line)) {
      throw Fatal(diag, error_code::kRoutingInputSearch,
                  "error reading a routing description from control file! (eof reached).");
    }
    if (!HoldsElement(line)) break;
    if (line.find("TG") != std::string::npos) {
      ++numRoutings;
      texts.push_back(line);
    } else if (!texts.empty()) {
      texts.back() += line;
    }
    totals.tributaries += CountOccurrences(line, "OL");
    totals.joinedCodes += CountOccurrences(line, "&");
    totals.summedTributaries += CountOccurrences(line, "SUMTRIB");
    totals.inflows += CountOccurrences(line, "ZL");
    totals.abstractions += CountOccurrences(line, "AL");
    totals.reservoirs += CountOccurrences(line, "SP");
  }
  return texts;
}

void abflussmodellklasse::AppendTributary(int32_t position, int32_t downstream) {
  std::vector<int32_t>& order = routingTarget[0];
  for (size_t i = 1; i + 1 < order.size(); ++i) {
    if (order[i] <= 0) {
      order[i] = position;
      break;
    }
  }
  routingTarget[1][static_cast<size_t>(position)] = downstream;
}

void abflussmodellklasse::BuildDescription(const std::string& text, int32_t number,
                                           const RoutingDescriptionShared& shared) {
  *diag << "reading routing description " << number << "[end-entry]";
  RoutingElementCounts counts;
  counts.tributaries = CountOccurrences(text, "OL");
  counts.summedTributaries = CountOccurrences(text, "SUMTRIB");
  counts.joinedCodes = CountOccurrences(text, "&");
  counts.inflows = CountOccurrences(text, "ZL");
  counts.abstractions = CountOccurrences(text, "AL");
  counts.reservoirs = CountOccurrences(text, "SP");

  DescriptionCursor cursor(text);
  const auto unreadable = [&](const std::string& what) {
    return Fatal(diag, error_code::kControlFileValue, "routing description ", number, ": ", what,
                 " cannot be read in ", controlFileName, ":\n", text);
  };
  int64_t read = 0;
  cursor.Next("TG");
  if (!cursor.Integer(read)) throw unreadable("the subbasin code after \"TG\"");
  const int32_t code = static_cast<int32_t>(read);
  if (!IsSubbasin(code)) throw Fatal(diag, error_code::kNoSuchSubbasin, "there is no subbasin with code ", code);
  double area = 0, factor = 0;
  if (!cursor.ValueAfterEquals(area) || !cursor.ValueAfterEquals(factor))
    throw unreadable("the area or area factor of subbasin " + std::to_string(code));

  int32_t result = 0;
  routings.push_back(std::make_unique<routingclass>(result, diag, shared, number, area, factor, counts, code));
  if (result != 0) throw result;
  routingclass& routing = *routings.back();
  const int32_t own = PositionOf(code);
  routingTarget[2][static_cast<size_t>(own)] = number;

  int32_t counter = 0;
  int32_t joined[kMaxJoinedCodes + 1] = {};
  double values[10] = {};
  const auto channelValues = [&](const std::string& element) {
    for (double& value : values) {
      if (!cursor.ValueAfterEquals(value)) throw unreadable("the ten channel values of " + element);
    }
  };
  const auto tributaryCode = [&](const char* token, bool newline) {
    if (!cursor.Integer(read)) throw unreadable(std::string("the code after \"") + token + "\"");
    const int32_t tributary = static_cast<int32_t>(read);
    if (!IsSubbasin(tributary)) {
      throw Fatal(diag, error_code::kNoSuchSubbasin, "there cant be a tributary with code ", tributary,
                  " for no subbasin (according to zones)", newline ? "\n" : "");
    }
    if (tributary == code) {
      throw Fatal(diag, error_code::kNoSuchSubbasin, "subbasin ", code, ": code of tributary ", counter, " (",
                  tributary,
                  ") is equal to subbasin code!\nIt is not allowed to rout the outflow of a subbasin back into "
                  "\nthe same subbasin. Use a reservoir instead.",
                  newline ? "\n" : "");
    }
    return tributary;
  };

  while (cursor.Next("OL")) {
    ++counter;
    joined[0] = 0;
    const int32_t tributary = tributaryCode("OL", true);
    channelValues("OL " + std::to_string(tributary));
    routing.SetChannelParams(counter, tributary, joined, values, 1);
    AppendTributary(PositionOf(tributary), own);
  }

  cursor.Rewind();
  while (cursor.Next("SUMTRIB")) {
    ++counter;
    joined[0] = 0;
    const int32_t tributary = tributaryCode("SUMTRIB", false);
    AppendTributary(PositionOf(tributary), own);
    std::string list = cursor.UpToLabel();
    for (size_t at = list.find('&'); at != std::string::npos; at = list.find('&')) {
      list = list.substr(at + 1);
      char* end = nullptr;
      const long long value = std::strtoll(list.c_str(), &end, 10);
      const int32_t joinedCode = end == list.c_str() ? -1 : static_cast<int32_t>(value);
      if (!IsSubbasin(joinedCode)) {
        throw Fatal(diag, error_code::kNoSuchSubbasin, "there cant be a tributary with code ",
                    end == list.c_str() ? list : std::to_string(joinedCode),
                    " for no subbasin (according to zones), joined by \"&\" to subbasin ", tributary,
                    " in routing description ", number);
      }
      if (joined[0] == kMaxJoinedCodes) {
        throw Fatal(diag, error_code::kNoSuchSubbasin, "more than ", kMaxJoinedCodes,
                    " subbasins joined by \"&\" to subbasin ", tributary, " in routing description ", number);
      }
      joined[++joined[0]] = joinedCode;
      AppendTributary(PositionOf(joinedCode), own);
    }
    channelValues("SUMTRIB " + std::to_string(tributary));
    routing.SetChannelParams(counter, tributary, joined, values, 1);
  }

  cursor.Rewind();
  while (cursor.Next("ZL")) {
    ++counter;
    if (!cursor.Integer(read)) throw unreadable("the inflow number after \"ZL\"");
    const int32_t inflow = static_cast<int32_t>(read);
    if (inflow > totals.inflows) {
      throw Fatal(diag, error_code::kInflowNumber, "there is/are only ", totals.inflows,
                  " inflow(s) for the entire basin,\n but the codes ranges from 1 to at least ", inflow, "! in ",
                  name);
    }
    if (inflow < 1 || !inflowNumbersUsed.insert(inflow).second) {
      throw Fatal(diag, error_code::kInflowNumber, "inflow number ", inflow, " in routing description ", number,
                  (inflow < 1 ? " is below 1" : " is used a second time"),
                  "; the inflows are numbered 1 to ", totals.inflows, " once each");
    }
    if (!cursor.Next("=")) throw unreadable("the mode of inflow " + std::to_string(inflow));
    const std::string mode = cursor.Word(19);
    std::string file;
    int64_t startRow = 0;
    int64_t column = 0;
    double constant = 0;
    int32_t modeNumber = 0;
    if (mode == "constant") {
      if (!cursor.Real(constant)) throw unreadable("the constant of inflow " + std::to_string(inflow));
      modeNumber = routingclass::kInflowConstant;
    } else if (mode == "extern") {
      file = cursor.Word(299);
      if (!cursor.Integer(startRow) || !cursor.Integer(column))
        throw unreadable("the start row and column of inflow " + std::to_string(inflow));
      modeNumber = routingclass::kInflowExtern;
    } else if (mode == "intern") {
      modeNumber = routingclass::kInflowIntern;
    } else {
      throw Fatal(diag, error_code::kInflowNumber, "the modus \"", mode, "\" is not supported for inflow ",
                  inflow);
    }
    routing.InitInflow(counter, inflow, modeNumber, file, startRow, constant, static_cast<int32_t>(column));
    channelValues("ZL " + std::to_string(inflow));
    joined[0] = 0;
    routing.SetChannelParams(counter, inflow, joined, values, 0);
  }

  cursor.Rewind();
  while (cursor.Next("AL")) routing.SetAblaufModus(++counter);
  cursor.Rewind();
  while (cursor.Next("SP")) routing.SetSpeicherParams(++counter);
}

void abflussmodellklasse::FinishNetwork() {
  maxStorageElements = 0;
  for (size_t i = 1; i < routings.size(); ++i) maxStorageElements = routings[i]->MaxStorageElements(maxStorageElements);
  for (size_t i = 1; i < routings.size(); ++i) {
    routingclass& routing = *routings[i];
    routing.DistributeChannelAreas();
    routing.WriteWqTables();
    routing.SetMaxIrrigArrays(maxirrigRows.data(), maxirrigFromReservoirsRows.data());
  }
}
