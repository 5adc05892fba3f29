// The connection of the internal inflows with the internal abstractions of the routing network.
#include "routing/internal_connections.h"

#include "common/fatal.h"
#include "framework/diagstream.h"

namespace {

// Pairs internal inflows with internal abstractions by their number, in two passes over the
// network. The first pass looks up each inflow among the abstractions of all descriptions, marks
// the match as connected and reports it through the callback. The second pass relies on those
// marks to find abstractions that no inflow took, so the marks must be clear on entry. The first
// violation throws, and callbacks made up to then are not undone.
constexpr const char* kConnectionHead =
    "\n ---> Error in connecting internal abstractions with internal inflows:\n";

// Both passes use this test, so an abstraction the first pass ignores is not reported as unused by
// the second.
bool FeedsInflows(int32_t mode) {
  return mode == 3 || mode == 6 || mode == 8;
}

}  // namespace

void ConnectInternalInflows(DiagStream* diag, std::vector<InternalConnectionDescription>& network,
                            const std::function<void(size_t, size_t, size_t)>& connect) {
  for (size_t r = 1; r < network.size(); ++r) {
    for (const int32_t inflow : network[r].internInflows) {
      bool found = false;
      // The search goes on after a match, because only a full scan reveals a second one. If
      // descriptions 2 and 5 both hold abstraction 7, inflow 7 is connected to the first and the
      // scan throws at the second.
      for (size_t q = 1; q < network.size(); ++q) {
        for (size_t a = 0; a < network[q].abstractions.size(); ++a) {
          InternalAbstraction& abstraction = network[q].abstractions[a];
          if (!FeedsInflows(abstraction.mode) || abstraction.number != inflow) continue;
          if (found) {
            throw Fatal(diag, error_code::kInflowTakenTwice, kConnectionHead, "in routing description ", q,
                        " for TG ", network[q].subbasinCode, ":\n", "Inflow ", inflow,
                        " is already connected to an internal abstraction.\n",
                        "Each abstaction (AL-element) must be conencted to exactly one internal "
                        "inflow(ZL-element)\n");
          }
          // Codes are compared rather than indices, so two different descriptions of one subbasin
          // are refused as well.
          if (network[q].subbasinCode == network[r].subbasinCode) {
            throw Fatal(diag, error_code::kInflowFromOwnBasin, kConnectionHead, "Abstraction AL ",
                        abstraction.number, " from routing description ", q, " and inflow ZL ", inflow,
                        " are both defined for the same routing-subbasin TG ", network[r].subbasinCode, ".\n",
                        "this is not allowed\n");
          }
          found = true;
          abstraction.connected = true;
          // An empty callback is allowed; the call then only checks the network and sets the
          // marks.
          if (connect) connect(r, q, a);
        }
      }
      if (!found) {
        throw Fatal(diag, error_code::kInflowUnfed, kConnectionHead, "in routing description ", r, " for TG ",
                    network[r].subbasinCode, ":\n", "Internal Inflow ZL ", inflow,
                    " has no conenction to an internal abstraction.\n", "this is not allowed\n");
      }
    }
  }
  for (size_t q = 1; q < network.size(); ++q) {
    for (const InternalAbstraction& abstraction : network[q].abstractions) {
      if (!FeedsInflows(abstraction.mode) || abstraction.connected) continue;
      throw Fatal(diag, error_code::kAbstractionUnused, kConnectionHead, "in routing description ", q, " for TG ",
                  network[q].subbasinCode, ":\n", "Internal abstraction AL ", abstraction.number,
                  " is not connected to any internal inflow.\n");
    }
  }
}
