// Strip grid "MPIHelper", halo grid "MPIHalo" and the receive and send lists of the halo exchange.
#include <algorithm>
#include <array>
#include <cstddef>
#include <vector>

#include "config/defaultini.h"
#include "parallel/communicator.h"

std::vector<double> defaultini::DescribeRegionRuns(const double* regionsRow, int32_t columns,
                                                   double nodataValue) {
  std::vector<double> description(1, 0.0);
  double previous = nodataValue;
  for (int32_t c = 1; c <= columns; ++c) {
    if (regionsRow[c] == previous) {
      description.back() += 1;  // element 0 before the first pair, else the length of the last pair
    } else {
      description.push_back(regionsRow[c]);
      description.push_back(1);
    }
    previous = regionsRow[c];
  }
  return description;
}

std::vector<double> defaultini::DescribeOwnStrips(const double* regionsRow, int32_t columns,
                                                  int32_t process) {
  std::vector<double> description(1, 0.0);
  const double own = process;
  for (int32_t c = 1; c <= columns; ++c) {
    if (regionsRow[c] != own) continue;
    if (c > 1 && regionsRow[c - 1] == own) {
      description.back() += 1;
    } else {
      description.push_back(c);
      description.push_back(1);
    }
  }
  return description;
}

void defaultini::FillHelperAndHalo(int32_t bandFirstRow, int32_t bandLastRow) {
  const int32_t first = rank == 0 ? 1 : bandFirstRow;
  const int32_t last = rank == 0 ? nrows : bandLastRow;
  // A row keeps the pairs that fit into its ncols + 1 elements. The exchanges read the strips from
  // "MPIRegions" itself, so a narrow row with more strips than its elements hold divides all the same.
  for (int32_t r = first; r <= last; ++r) {
    const std::vector<double> description = rank == 0 ? DescribeRegionRuns(mpiRegions[r], ncols, nodata)
                                                      : DescribeOwnStrips(mpiRegions[r], ncols, rank);
    const size_t kept = std::min(description.size(), static_cast<size_t>(ncols) + 1);
    std::copy(description.begin(), description.begin() + static_cast<std::ptrdiff_t>(kept), mpiHelper[r]);
  }
  // Cells of other processes among the eight neighbours of this process's cells.
  const double own = rank;
  for (int32_t r = first; r <= last; ++r) {
    for (int32_t c = 1; c <= ncols; ++c) {
      if (mpiRegions[r][c] != own) continue;
      for (int32_t rr = std::max(r - 1, 1); rr <= std::min(r + 1, nrows); ++rr) {
        for (int32_t cc = std::max(c - 1, 1); cc <= std::min(c + 1, ncols); ++cc) {
          const double value = mpiRegions[rr][cc];
          if (value != own && value != nodata) mpiHalo[rr][cc] = value;
        }
      }
    }
  }
}

void defaultini::BuildExchangeLists(int32_t first, int32_t last) {
  std::vector<exchange_list_entry>& receives = receiveListStore;
  std::vector<exchange_list_entry>& sends = sendListStore;
  receives.clear();
  sends.clear();
  // One strip per peer and row: the nodata cells and cells of the same peer between its halo
  // cells travel with them.
  std::vector<int32_t> entriesPerPeer(size, 0);
  for (int32_t r = first; r <= last; ++r) {
    double lastHalo = -1;
    double lastRegion = -1;
    for (int32_t c = 1; c <= ncols; ++c) {
      const double halo = mpiHalo[r][c];
      if (halo < 0) {
        lastHalo = lastRegion = -1;
        continue;
      }
      const double region = mpiRegions[r][c];
      const int32_t peer = static_cast<int32_t>(halo);
      if (halo == lastHalo && region == lastRegion) {
        ++receives.back().count;
      } else if (receives.empty() || receives.back().peerRank != peer || receives.back().row != r) {
        receives.push_back(exchange_list_entry{r, c, 1, peer});
        ++entriesPerPeer[peer];
      } else {
        receives.back().count = c - receives.back().firstCol + 1;
      }
      lastHalo = halo;
      lastRegion = region;
    }
  }

  if (size <= 1) return;
  // Every peer learns how many strips this process will request from it.
  std::vector<int32_t> peers;
  for (int32_t p = 0; p < size; ++p) {
    if (entriesPerPeer[p] > 0) peers.push_back(p);
  }
  std::vector<std::array<int32_t, 2>> sentPairs(peers.size());
  std::vector<std::array<int32_t, 2>> receivedPairs(peers.size());
  parallel::PendingRequests requests;
  requests.Reserve(2 * peers.size());
  for (size_t i = 0; i < peers.size(); ++i) {
    sentPairs[i] = {peers[i], entriesPerPeer[peers[i]]};
    requests.Send(sentPairs[i].data(), 2, peers[i], 0);
    requests.Receive(receivedPairs[i].data(), 2, peers[i], 0);
  }
  requests.WaitAll();

  // Each receive-list strip is requested from its peer; the requests received make the send list.
  std::vector<std::array<int32_t, 4>> outgoing(receives.size());
  size_t incomingCount = 0;
  for (const std::array<int32_t, 2>& pair : receivedPairs)
    incomingCount += static_cast<size_t>(std::max(pair[1], 0));
  std::vector<std::array<int32_t, 4>> incoming(incomingCount);
  requests.Reserve(outgoing.size() + incoming.size());
  for (size_t k = 0; k < receives.size(); ++k) {
    const exchange_list_entry& e = receives[k];
    outgoing[k] = {e.row, e.firstCol, e.count, rank};
    requests.Send(outgoing[k].data(), 4, e.peerRank, 0);
  }
  size_t next = 0;
  for (size_t i = 0; i < peers.size(); ++i) {
    for (int32_t j = 0; j < receivedPairs[i][1]; ++j) requests.Receive(incoming[next++].data(), 4, peers[i], 0);
  }
  requests.WaitAll();
  for (const std::array<int32_t, 4>& request : incoming) {
    sends.push_back(exchange_list_entry{request[0], request[1], request[2], request[3]});
  }
}
