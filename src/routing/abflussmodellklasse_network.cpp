// Discharge routing: the routing descriptions of "[routing_model]" - their lines, the counts of
// their elements, the reading of each description into a routingclass and the network arrays.
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "common/fatal.h"
#include "framework/diagstream.h"
#include "routing/abflussmodellklasse.h"
#include "routing/description_cursor.h"
#include "tables/entry_text.h"

namespace {

// A line belongs to the description block as soon as one of these letter groups stands anywhere in
// it, even inside a longer word. A new kind of element must be entered here, or a line holding
// only that element would end the block early.
const char* const kElementTokens[] = {"TG", "OL", "SUMTRIB", "ZL", "AL", "SP"};
// Paired by index with the ten numbers that BuildDescription reads for a channel: entry k names
// values[k] in the message about a number that is not finite. Reordering one without the other
// would blame the wrong value.
const char* const kChannelValueNames[] = {"storage constant of the main channel", "storage constant of the flood plains",
                                          "width of the main channel", "width of the flood plains",
                                          "depth of the main channel", "Manning coefficient of the main channel",
                                          "Manning coefficient of the flood plains", "slope", "length",
                                          "catchment area"};

// Plain substring search without regard to word limits or position; the first hit decides. An
// empty line holds nothing and therefore closes the block in ReadDescriptionTexts.
bool HoldsElement(const std::string& line) {
  for (const char* token : kElementTokens) {
    if (line.find(token) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

// Returns false when no further line can be read and leaves the reaction to the caller. A line of
// exactly kDescriptionLineLimit characters is still accepted; a longer one is refused with an
// error instead of being cut, since a cut line would lose elements unnoticed.
bool abflussmodellklasse::ReadDescriptionLine(std::string& line) {
  if (!entry_text::ReadLineWithoutEnd(controlFile, line)) return false;
  if (line.size() > kDescriptionLineLimit) {
    throw Fatal(diag, error_code::kDescriptionTooLong, "string is too long (max. ", kDescriptionLineLimit,
                " chars):\n", line);
  }
  return true;
}

// Expects the control file to stand at the first description line and consumes the line that ends
// the block as well. Each line with "TG" opens a new text, and the lines after it are appended to
// that text. The lines "TG 1 ...", "OL 2 ...", "ZL 1 ...", "TG 3 ..." and an empty one thus give
// two texts, the first made of three lines, and numRoutings 2.
std::vector<std::string> abflussmodellklasse::ReadDescriptionTexts() {
  std::vector<std::string> texts;
  std::string line;
  // Counts and totals start anew, so that a repeated call does not add to the results of an
  // earlier one.
  numRoutings = 0;
  totals = RoutingElementCounts{};
  while (true) {
    // The block has to be closed by a line without an element, so reaching the end of the file
    // first is an error and not a normal end.
    if (!ReadDescriptionLine(line)) {
      throw Fatal(diag, error_code::kRoutingInputSearch,
                  "error reading a routing description from control file! (eof reached).");
    }
    if (!HoldsElement(line)) break;
    if (line.find("TG") != std::string::npos) {
      ++numRoutings;
      texts.push_back(line);
    } else if (!texts.empty()) {
      // Joined without a separator: the last characters of one line and the first of the next
      // become neighbours in the text that the cursor later reads.
      texts.back() += line;
    }
    // The totals cover the whole basin, while BuildDescription counts again for its own text. They
    // have to be complete before the first description is built, because inflow numbers are
    // checked against totals.inflows and the flow arrays are sized with them.
    totals.tributaries += CountOccurrences(line, "OL");
    totals.joinedCodes += CountOccurrences(line, "&");
    totals.summedTributaries += CountOccurrences(line, "SUMTRIB");
    totals.inflows += CountOccurrences(line, "ZL");
    totals.abstractions += CountOccurrences(line, "AL");
    totals.reservoirs += CountOccurrences(line, "SP");
  }
  return texts;
}

// Records one edge of the network by positions, not codes. routingTarget[0] lists the routed
// subbasins in the order they were read, routingTarget[1] holds the position each one flows into,
// and 0 there means that it is not routed anywhere. The codes must already have passed IsSubbasin.
void abflussmodellklasse::AppendTributary(int32_t tributary, int32_t downstreamCode, int32_t description) {
  const int32_t position = PositionOf(tributary);
  const int32_t downstream = PositionOf(downstreamCode);
  const int32_t before = routingTarget[1][static_cast<size_t>(position)];
  // A second target would overwrite the first and leave two descriptions claiming the same water,
  // so the earlier edge is reported together with the new one.
  if (before != 0) {
    throw Fatal(diag, error_code::kNoSuchSubbasin, "subbasin ", tributary, " is routed twice in ", controlFileName,
                ": into subbasin ", static_cast<int32_t>(zoneTable[before].zoneCode), " and again into subbasin ", downstreamCode,
                " (routing description ", description, "); the outflow of every subbasin flows into one channel");
  }
  std::vector<int32_t>& order = routingTarget[0];
  // Takes the first free entry between index 1 and the last but one. The list therefore fills
  // without gaps, and ExchangeIrrigation can stop at the first entry that is not positive.
  for (size_t i = 1; i + 1 < order.size(); ++i) {
    if (order[i] <= 0) {
      order[i] = position;
      break;
    }
  }
  routingTarget[1][static_cast<size_t>(position)] = downstream;
}

// Builds one routingclass from its text in passes over the same cursor: the head first, then all
// OL, SUMTRIB, ZL, AL and SP elements, wherever they stand in the text. The element counter runs
// on through the passes: with two OL, one ZL and one SP they get the numbers 1 and 2, 3, and 4.
// Any unreadable or contradictory entry ends the reading with an exception.
void abflussmodellklasse::BuildDescription(const std::string& text, int32_t number,
                                           const RoutingDescriptionShared& shared) {
  *diag << "reading routing description " << number << "[end-entry]";
  // Counted from the text before anything is parsed, because the constructor of routingclass is
  // given the counts; allRead later compares them with what the cursor really found.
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
  // The two values are taken by their order behind "=", not by their labels: the area has to come
  // first and the area factor second.
  if (!cursor.ValueAfterEquals(area) || !cursor.ValueAfterEquals(factor))
    throw unreadable("the area or area factor of subbasin " + std::to_string(code));

  int32_t result = 0;
  // The new object goes to the end of routings, while routingTarget[2] stores its number and other
  // methods use that number as index. Descriptions must therefore be built in ascending order,
  // with entry 0 of routings already taken, so that number and index agree.
  routings.push_back(std::make_unique<routingclass>(result, diag, shared, number, area, factor, counts, code));
  // The constructor reports failure through result, which is passed on as the exception before the
  // object is used.
  if (result != 0) throw result;
  routingclass& routing = *routings.back();
  const int32_t own = PositionOf(code);
  // 0 means that the subbasin has no description yet. Without this test the later description
  // would replace the earlier one in the lookup while both stayed in routings.
  if (routingTarget[2][static_cast<size_t>(own)] != 0) {
    throw Fatal(diag, error_code::kNoSuchSubbasin, "subbasin ", code, " has two routing descriptions in ",
                controlFileName, ": number ", routingTarget[2][static_cast<size_t>(own)], " and number ", number,
                "; every subbasin has at most one");
  }
  routingTarget[2][static_cast<size_t>(own)] = number;

  int32_t counter = 0;
  // Entry 0 holds how many codes follow, the codes stand from index 1 on; hence the one extra
  // element. It has to be set to 0 for each channel, since the array is reused.
  int32_t joined[kMaxJoinedCodes + 1] = {};
  double values[10] = {};
  // The ten values "label = number" of a channel, all before the next element begins: a value
  // missing its "=" would otherwise take the next element's first value and shift the rest.
  const auto channelValues = [&](const std::string& element, size_t elementBegin) {
    // The limit is taken once, before the first value is read, so all ten values are held to the
    // same element.
    const size_t end = cursor.NextElement();
    for (int32_t k = 0; k < 10; ++k) {
      if (!cursor.ValueAfterEqualsBefore(end, values[k])) {
        // At this point k values have been read, so the message gives the number of good ones: a
        // failure at the fourth value reports 3.
        throw Fatal(diag, error_code::kControlFileValue, "routing description ", number, " (subbasin ", code,
                    ") in ", controlFileName, ", element \"", element, "\": ", k,
                    " channel values read, expected ten as \"label = number\" before the next element; the "
                    "element reads \"", cursor.Between(elementBegin, end), "\"");
      }
      if (!std::isfinite(values[k])) {
        throw Fatal(diag, error_code::kControlFileValue, "routing description ", number, " (subbasin ", code,
                    ") in ", controlFileName, ", element \"", element, "\": channel value ", k + 1, " (",
                    kChannelValueNames[k], ") is ", values[k], ", expected a finite number");
      }
    }
  };
  // Reads the code behind the token and returns it only if it is a known subbasin other than the
  // description's own. It uses the counter for its message, so the counter must be raised before
  // the call. The newline flag changes nothing but the end of the messages.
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

  // Every element the description's counts were made of is read: an element inside the head
  // "TG code (A = area, f = factor)" would leave its channel without a table.
  const auto allRead = [&](const char* token, int32_t read, int32_t counted) {
    if (read == counted) return;
    throw Fatal(diag, error_code::kControlFileValue, "routing description ", number, " (subbasin ", code, ") in ",
                controlFileName, ": ", read, " of its ", counted, " \"", token,
                "\" elements could be read; expected each after the head \"TG ", code,
                " (A = area, f = factor)\" and once as its own element:\n", text);
  };
  // Remembered because the counter does not restart for each kind: only the difference is the
  // number of elements of this kind that were read.
  int32_t before = counter;
  while (cursor.Next("OL")) {
    // The cursor stands behind the token, so going back by its two letters gives the start of the
    // element for the message in channelValues.
    const size_t begin = cursor.Position() - 2;
    ++counter;
    joined[0] = 0;
    const int32_t tributary = tributaryCode("OL", true);
    channelValues("OL " + std::to_string(tributary), begin);
    AppendTributary(tributary, code, number);
    // The last argument is 1 for channels fed by a subbasin, here and for SUMTRIB, and 0 for those
    // fed by an inflow.
    routing.SetChannelParams(counter, tributary, joined, values, 1);
  }

  allRead("OL", counter - before, counts.tributaries);

  before = counter;
  // The search only goes forward, so the cursor is set back before each kind; an element standing
  // before the last one of the previous kind would otherwise be missed.
  cursor.Rewind();
  while (cursor.Next("SUMTRIB")) {
    const size_t begin = cursor.Position() - 7;
    ++counter;
    joined[0] = 0;
    const int32_t tributary = tributaryCode("SUMTRIB", false);
    std::string list = cursor.UpToLabel();
    // Each round cuts the text behind the next "&" and reads one number from it; strtoll skips
    // blanks and stops at the following "&". From "& 13 & 14" come first 13, then 14, which leaves
    // joined as {2, 13, 14}.
    for (size_t at = list.find('&'); at != std::string::npos; at = list.find('&')) {
      list = list.substr(at + 1);
      char* end = nullptr;
      const long long value = std::strtoll(list.c_str(), &end, 10);
      // If no digit was read, end still points to the start of the text. The code becomes -1, and
      // the message then shows the text itself instead of a number.
      const int32_t joinedCode = end == list.c_str() ? -1 : static_cast<int32_t>(value);
      if (!IsSubbasin(joinedCode)) {
        throw Fatal(diag, error_code::kNoSuchSubbasin, "there cant be a tributary with code ",
                    end == list.c_str() ? list : std::to_string(joinedCode),
                    " for no subbasin (according to zones), joined by \"&\" to subbasin ", tributary,
                    " in routing description ", number);
      }
      // Tested before the entry is stored, because joined has room for exactly kMaxJoinedCodes
      // codes beside its count.
      if (joined[0] == kMaxJoinedCodes) {
        throw Fatal(diag, error_code::kNoSuchSubbasin, "more than ", kMaxJoinedCodes,
                    " subbasins joined by \"&\" to subbasin ", tributary, " in routing description ", number);
      }
      if (joinedCode == code) {
        throw Fatal(diag, error_code::kNoSuchSubbasin, "subbasin ", code, " is joined by \"&\" to subbasin ",
                    tributary, " in its own routing description ", number, " of ", controlFileName,
                    ": the outflow of a subbasin cannot be routed back into the same subbasin");
      }
      joined[++joined[0]] = joinedCode;
    }
    // The first subbasin and all those joined to it share one channel, yet each gets its own edge
    // to this subbasin, so the cycle check and the irrigation exchange see them singly.
    AppendTributary(tributary, code, number);
    for (int32_t j = 1; j <= joined[0]; ++j) AppendTributary(joined[j], code, number);
    channelValues("SUMTRIB " + std::to_string(tributary), begin);
    routing.SetChannelParams(counter, tributary, joined, values, 1);
  }

  allRead("SUMTRIB", counter - before, counts.summedTributaries);

  before = counter;
  cursor.Rewind();
  while (cursor.Next("ZL")) {
    const size_t begin = cursor.Position() - 2;
    ++counter;
    if (!cursor.Integer(read)) throw unreadable("the inflow number after \"ZL\"");
    const int32_t inflow = static_cast<int32_t>(read);
    // Together with the next test this makes the numbers unique and keeps them within 1 to the
    // total. inflowNumbersUsed is a member and spans all descriptions, so a number used in one
    // cannot return in another.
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
    // The mode decides what follows in the text: "constant" one number, "extern" a file, a start
    // row and a column, "intern" nothing further. Values the mode does not use go to InitInflow as
    // 0 or empty.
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
    channelValues("ZL " + std::to_string(inflow), begin);
    joined[0] = 0;
    routing.SetChannelParams(counter, inflow, joined, values, 0);
  }

  allRead("ZL", counter - before, counts.inflows);

  // For abstractions and reservoirs the cursor itself is handed over, and the called methods read
  // the rest of the element. Their numbers go on after those of the channels.
  cursor.Rewind();
  while (cursor.Next("AL")) routing.SetAblaufModus(++counter, cursor);
  cursor.Rewind();
  while (cursor.Next("SP")) routing.SetSpeicherParams(++counter, cursor);
}

// Follows the water downstream from every subbasin until a target of 0, the outlet, is reached.
// Methods that walk routingTarget[1] later depend on this end.
void abflussmodellklasse::CheckNetworkIsTree() const {
  const std::vector<int32_t>& downstream = routingTarget[1];
  for (int32_t start = 1; start <= numSubbasins; ++start) {
    int32_t position = start;
    for (int32_t steps = 0; downstream[static_cast<size_t>(position)] != 0; ++steps) {
      position = downstream[static_cast<size_t>(position)];
      // Two ways to notice a cycle: the walk returns to its start, or it takes more steps than
      // there are subbasins. The second catches a start that only leads into a cycle, as subbasin
      // 1 in 1 -> 2 -> 3 -> 2, which never comes back to 1.
      if (position == start || steps > numSubbasins) {
        std::string path = std::to_string(static_cast<int32_t>(zoneTable[start].zoneCode));
        position = start;
        // Ends at the start if that lies on the cycle; otherwise only the length limit on the path
        // stops the loop.
        do {
          position = downstream[static_cast<size_t>(position)];
          path += " -> " + std::to_string(static_cast<int32_t>(zoneTable[position].zoneCode));
        } while (position != start && path.size() < 2000);
        throw Fatal(diag, error_code::kNoSuchSubbasin, "the routing descriptions of ", controlFileName,
                    " route subbasins in a cycle: ", path,
                    "; the network must be a tree that ends at an outlet");
      }
    }
  }
}

// Needs routingTarget and all descriptions complete, since it looks from each description to the
// one downstream. A reservoir without a connection is passed over; for the others both ends have
// to be right.
void abflussmodellklasse::CheckHydraulicConnections() const {
  for (size_t i = 1; i < routings.size(); ++i) {
    const routingclass& routing = *routings[i];
    for (int32_t r = 1; r <= routing.numReservoirs; ++r) {
      const SP_class& reservoir = *routing.reservoirs[r];
      if (!reservoir.connection.present) continue;
      const int32_t target = reservoir.connection.targetReservoir;
      // The exchanged water reaches the target only past the channel that the connection
      // replaces: from the last reservoir of a description to the first of the one downstream.
      const int32_t downstream = routingTarget[1][static_cast<size_t>(PositionOf(routing.subbasinCode))];
      // Two lookups: position of the receiving subbasin, then the number of its description. 0 in
      // either means there is none, and next stays null, which also makes first false.
      const int32_t receiving = downstream > 0 ? routingTarget[2][static_cast<size_t>(downstream)] : 0;
      const routingclass* next = receiving > 0 ? routings[static_cast<size_t>(receiving)].get() : nullptr;
      const bool last = r == routing.numReservoirs;
      const bool first = next != nullptr && next->numReservoirs > 0 && next->reservoirNumber[1] == target;
      if (last && first) continue;
      // 29, the code of a hydraulic connection that cannot be used.
      throw Fatal(diag, 29, "reading HydraulicConnection parameters for SP ",
                  reservoir.reservoirNumber, ": \"TargetReservoir\" = ", target, " in ", controlFileName,
                  " must be the first reservoir of the routing description that receives subbasin ",
                  routing.subbasinCode, ", and SP ", reservoir.reservoirNumber,
                  " the last reservoir of the routing description of subbasin ", routing.subbasinCode,
                  (last ? std::string() : "; it is not the last one"),
                  (next == nullptr ? "; subbasin " + std::to_string(routing.subbasinCode) +
                                         " flows into no routing description"
                   : first        ? std::string()
                                  : "; the first reservoir there is " +
                                 (next->numReservoirs > 0 ? "SP " + std::to_string(next->reservoirNumber[1])
                                                          : std::string("none"))));
    }
  }
}

// Runs once all descriptions are built. The steps are separate loops on purpose: every description
// has read its reservoir rules and registered its levels and lake bypass before the connections
// are checked and before the first one initialises its outflows.
void abflussmodellklasse::FinishNetwork() {
  CheckNetworkIsTree();
  for (size_t i = 1; i < routings.size(); ++i) {
    routingclass& routing = *routings[i];
    routing.ReadReservoirRules(controlFile, controlFileName);
    routing.RegisterReservoirLevels(&levelMap);
    routing.RegisterLakeBypass(&lakeBypass);
  }
  CheckHydraulicConnections();
  for (size_t i = 1; i < routings.size(); ++i) {
    routings[i]->InitReservoirOutflows();
    routings[i]->ReadAbstractionRules(controlFile, controlFileName);
  }
  maxStorageElements = 0;
  // Each call receives the result so far and its return value replaces it, so the last call leaves
  // the value for all descriptions together.
  for (size_t i = 1; i < routings.size(); ++i) maxStorageElements = routings[i]->MaxStorageElements(maxStorageElements);
  for (size_t i = 1; i < routings.size(); ++i) {
    routingclass& routing = *routings[i];
    routing.DistributeChannelAreas();
    routing.WriteWqTables();
    routing.SetMaxIrrigArrays(maxirrigRows.data(), maxirrigFromReservoirsRows.data());
  }
}
