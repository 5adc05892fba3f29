// Unsaturated zone: the soil temperatures of fully glacierized cells. The soil columns leave these
// cells alone; after each soil pass every one of them takes the temperatures of the nearest
// computed cell of the whole domain (any process's), corrected for the height between the two.
#include <algorithm>

#include "parallel/communicator.h"
#include "unsatzone/glacier_ring_search.h"
#include "unsatzone/unsatzonmodellklasse.h"

namespace {

constexpr int kGlacierTemperatureTag = 6300;

}  // namespace

void unsatzonmodellklasse::MakeGlacierPairs() {
  using glacier_ring_search::CellKind;
  const parallel::Communicator& world = parallel::Communicator::World();
  // Every process marks its own cells, kind and process in one number; the maximum over the
  // processes gives every process the map of the whole domain.
  const int64_t cells = static_cast<int64_t>(nrows) * ncols;
  std::vector<int32_t> codes(static_cast<size_t>(cells), -1);
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      if (responseUnitMode != 0 && masterResponseUnits != nullptr && masterResponseUnits[r][c] == nodata)
        continue;
      const double g = glacierGrid[r][c] != nodata ? std::clamp(glacierGrid[r][c], 0.0, 1.0) : 0.0;
      const CellKind kind = g >= 1 ? CellKind::kGlacierized : CellKind::kComputed;
      codes[static_cast<size_t>(static_cast<int64_t>(r - 1) * ncols + (c - 1))] =
          rank * 4 + static_cast<int32_t>(kind);
    }
  }
  world.AllReduce(codes.data(), codes.size(), parallel::Reduction::Maximum);
  std::vector<CellKind> kinds(codes.size(), CellKind::kNone);
  for (size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] >= 0) kinds[i] = static_cast<CellKind>(codes[i] % 4);
  }
  const glacier_ring_search::CellMap map{nrows, ncols, kinds.data()};
  const auto process = [&](int32_t r, int32_t c) {
    return codes[static_cast<size_t>(static_cast<int64_t>(r - 1) * ncols + (c - 1))] / 4;
  };
  const std::vector<glacier_ring_search::SourcePair> pairs = glacier_ring_search::FindPairs(map, process);

  // Every process walks the same list of pairs: what it sends to a process and what that process
  // receives from it come in the same order.
  glacierLocalPairs_.clear();
  glacierSends_.clear();
  glacierReceives_.clear();
  const auto peer = [](std::vector<GlacierPeer>& peers, int32_t p) -> GlacierPeer& {
    for (GlacierPeer& existing : peers) {
      if (existing.process == p) return existing;
    }
    peers.push_back({p, {}, {}});
    return peers.back();
  };
  for (const glacier_ring_search::SourcePair& pair : pairs) {
    if (pair.glacierProcess == rank && pair.sourceProcess == rank) {
      glacierLocalPairs_.push_back(pair);
    } else if (pair.sourceProcess == rank) {
      GlacierPeer& to = peer(glacierSends_, pair.glacierProcess);
      to.cells.insert(to.cells.end(), {pair.source.row, pair.source.col});
    } else if (pair.glacierProcess == rank) {
      GlacierPeer& from = peer(glacierReceives_, pair.sourceProcess);
      from.cells.insert(from.cells.end(), {pair.glacier.row, pair.glacier.col});
    }
  }
  const size_t width = static_cast<size_t>(n_soil_layers) + 2;
  for (std::vector<GlacierPeer>* peers : {&glacierSends_, &glacierReceives_}) {
    for (GlacierPeer& p : *peers) p.values.assign(p.cells.size() / 2 * width, 0.0);
  }
  glacierPairsMade_ = true;
}

void unsatzonmodellklasse::CopyGlacierTemperatures() {
  if (heat_transfer <= 0 || glacierGrid == nullptr) return;
  double*** temperatures = soilGrids_.soilTemperature;
  double*** heights = soilGrids_.geodetic;
  if (temperatures == nullptr || heights == nullptr) return;
  const parallel::Communicator& world = parallel::Communicator::World();

  // The set of fully glacierized cells of the own band, against the one the pairs were made for.
  const size_t width = static_cast<size_t>(ncols) + 1;
  const size_t rows = static_cast<size_t>(std::max(0, lastRow - firstRow + 1));
  if (glacierOwnCells_.size() != rows * width) glacierOwnCells_.assign(rows * width, 0);
  int32_t changed = glacierPairsMade_ ? 0 : 1;
  for (int32_t r = firstRow; r <= lastRow; ++r) {
    for (int32_t c = rowExtents[r].firstCol; c <= rowExtents[r].lastCol; ++c) {
      if (!OwnValidCell(r, c)) continue;
      const uint8_t glacierized = glacierGrid[r][c] != nodata && glacierGrid[r][c] >= 1 ? 1 : 0;
      uint8_t& before = glacierOwnCells_[static_cast<size_t>(r - firstRow) * width + static_cast<size_t>(c)];
      if (before != glacierized) changed = 1;
      before = glacierized;
    }
  }
  if (world.MaximumOverAll(changed) != 0) MakeGlacierPairs();

  const int32_t n = n_soil_layers;
  const size_t values = static_cast<size_t>(n) + 2;
  const auto take = [&](int32_t r, int32_t c, const double* source) {
    double* levels = temperatures[r][c];
    const double sourceHeight = source[n + 1];
    const double height = heights[r][c][1];
    for (int32_t k = 0; k <= n; ++k) {
      if (source[k] == nodata) continue;
      levels[k] = glacier_ring_search::CorrectedTemperature(source[k], sourceHeight, height);
    }
  };
  const auto pack = [&](int32_t r, int32_t c, double* into) {
    for (int32_t k = 0; k <= n; ++k) into[k] = temperatures[r][c][k];
    into[n + 1] = heights[r][c][1];
  };
  parallel::PendingRequests requests;
  requests.Reserve(glacierSends_.size() + glacierReceives_.size());
  for (GlacierPeer& from : glacierReceives_) {
    requests.Receive(from.values.data(), from.values.size(), from.process, kGlacierTemperatureTag);
  }
  for (GlacierPeer& to : glacierSends_) {
    for (size_t i = 0; 2 * i < to.cells.size(); ++i) {
      pack(to.cells[2 * i], to.cells[2 * i + 1], to.values.data() + i * values);
    }
    requests.Send(to.values.data(), to.values.size(), to.process, kGlacierTemperatureTag);
  }
  // The pairs of the own band: a source is never a glacierized cell, so the order does not matter.
  std::vector<double>& scratch = glacierScratch_;
  scratch.resize(values);
  for (const glacier_ring_search::SourcePair& pair : glacierLocalPairs_) {
    pack(pair.source.row, pair.source.col, scratch.data());
    take(pair.glacier.row, pair.glacier.col, scratch.data());
  }
  requests.WaitAll();
  for (const GlacierPeer& from : glacierReceives_) {
    for (size_t i = 0; 2 * i < from.cells.size(); ++i) {
      take(from.cells[2 * i], from.cells[2 * i + 1], from.values.data() + i * values);
    }
  }
}
