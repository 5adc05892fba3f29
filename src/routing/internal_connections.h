// The check that every internal inflow ("ZL ... = intern") of the routing descriptions is fed by
// exactly one internal abstraction ("AL" of mode 3, 6 or 8) of another subbasin, and that every
// internal abstraction feeds an inflow.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class DiagStream;

struct InternalAbstraction {
  int32_t number = 0;  // the number after "AL"
  int32_t mode = 0;
  bool connected = false;
};

struct InternalConnectionDescription {
  int32_t subbasinCode = 0;
  std::vector<int32_t> internInflows;  // numbers after "ZL" of the inflows of mode 3
  std::vector<InternalAbstraction> abstractions;
};

// network[1..]: the descriptions in order ([0] unused). connect(r, q, a) is called for abstraction
// a of description q that feeds an internal inflow of description r. Throws 300 (an inflow fed
// twice), 301 (fed from its own subbasin), 302 (not fed) or 303 (an abstraction feeding nothing)
// after the FATAL entry.
void ConnectInternalInflows(DiagStream* diag, std::vector<InternalConnectionDescription>& network,
                            const std::function<void(size_t, size_t, size_t)>& connect);
