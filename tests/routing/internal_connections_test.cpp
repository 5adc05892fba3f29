// The connection of internal inflows with internal abstractions: every fault of the network with
// its FATAL entry and code, and the connections of a sound network.
#include "routing/internal_connections.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "framework/diagstream.h"
#include "support/console_text.h"
#include "support/thrown_code.h"

namespace internal_connections_test {

namespace {

using Network = std::vector<InternalConnectionDescription>;

// Descriptions 1..n: subbasin code, the numbers of the internal inflows, the abstractions (number, mode).
Network Make(const std::vector<std::pair<int32_t, std::pair<std::vector<int32_t>, std::vector<std::pair<int32_t, int32_t>>>>>& d) {
  // Element 0 stays an empty description, so that the index of an element is the description
  // number that the messages and the links report.
  Network network(d.size() + 1);
  for (size_t i = 0; i < d.size(); ++i) {
    network[i + 1].subbasinCode = d[i].first;
    network[i + 1].internInflows = d[i].second.first;
    // The abstractions keep their order in the list, counted from 0, and each starts with its flag
    // false.
    for (const auto& [number, mode] : d[i].second.second) network[i + 1].abstractions.push_back({number, mode, false});
  }
  return network;
}

TEST(InternalConnections, EveryFaultGivesItsEntryAndCode) {
  struct Case {
    const char* name;
    Network network;
    int code;
    const char* text;
  };
  const std::string head = "\n ---> Error in connecting internal abstractions with internal inflows:\n";
  // Each network breaks one rule. In "fed twice" descriptions 2 and 3 both offer abstraction 1 to
  // the one inflow 1, and the entry names the second, description 3 of subbasin 5. In "not fed" an
  // abstraction 2 exists, but its mode 1 does not count, so inflow 2 stays open.
  const Case cases[] = {
      {"fed twice", Make({{3, {{1}, {}}}, {4, {{}, {{1, 3}}}}, {5, {{}, {{1, 6}}}}}), 300,
       "in routing description 3 for TG 5:\nInflow 1 is already connected to an internal abstraction.\n"
       "Each abstaction (AL-element) must be conencted to exactly one internal inflow(ZL-element)\n"},
      {"fed from its own subbasin", Make({{3, {{1}, {{1, 8}}}}}), 301,
       "Abstraction AL 1 from routing description 1 and inflow ZL 1 are both defined for the same "
       "routing-subbasin TG 3.\nthis is not allowed\n"},
      {"not fed", Make({{3, {{2}, {}}}, {4, {{}, {{1, 3}, {2, 1}}}}}), 302,
       "in routing description 1 for TG 3:\nInternal Inflow ZL 2 has no conenction to an internal abstraction.\n"
       "this is not allowed\n"},
      {"feeding nothing", Make({{3, {{1}, {}}}, {4, {{}, {{1, 3}, {2, 8}}}}}), 303,
       "in routing description 2 for TG 4:\nInternal abstraction AL 2 is not connected to any internal inflow.\n"},
  };
  for (const Case& c : cases) {
    std::ostringstream console;
    DiagStream diag(console, "connections.xml", 4);
    // The call gets a copy, which leaves the const table of cases as written.
    Network network = c.network;
    EXPECT_EQ(ThrownCode(console, [&] { ConnectInternalInflows(&diag, network, nullptr); }), c.code) << c.name;
    // Head and text are searched as one string, so the details must follow the heading directly;
    // other console output may surround them.
    EXPECT_NE(ConsoleText(console.str()).find(head + c.text), std::string::npos) << c.name << "\n" << console.str();
  }
}

TEST(InternalConnections, SoundNetworkConnectsEachInflowOnce) {
  std::ostringstream console;
  DiagStream diag(console, "connections.xml", 4);
  // Abstractions of other modes (here 1) neither feed nor need an inflow.
  Network network = Make({{3, {{1, 2}, {{7, 1}}}}, {4, {{}, {{2, 6}}}}, {5, {{}, {{1, 8}}}}});
  std::vector<std::vector<size_t>> links;
  ConnectInternalInflows(&diag, network, [&](size_t r, size_t q, size_t a) { links.push_back({r, q, a}); });
  // A link is description of the inflow, description of the abstraction, position in its list.
  // Inflow 1 comes first and finds description 3, then inflow 2 finds description 2: the order is
  // that of the inflows, not of the abstractions.
  EXPECT_EQ(links, (std::vector<std::vector<size_t>>{{1, 3, 0}, {1, 2, 0}}));
}

}  // namespace

}  // namespace internal_connections_test
