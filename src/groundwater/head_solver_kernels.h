// Kernels of the groundwater head solvers: the balance of one cell with its relaxation (point
// iteration), and the cells, runs and tridiagonal systems of one row (line solver). They know
// nothing of grids, sections or processes.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace head_solver {

// --- point iteration ---

// One of the four neighbours of a cell as the point iteration sees it.
struct Neighbour {
  double conductance = 0;  // m2/s; 0 closes the side
  double startHead = 0;    // m, at the begin of the sub-step
  double head = 0;         // m, its current value
};

// One cell of the point iteration.
struct PointCell {
  double startHead = 0;  // h0, m
  double head = 0;       // h*, the cell's current value, m
  double area = 0;       // dx * dy, m2
  double storage = 0;    // the layer's storage coefficient, > 0
  double topLayerStorage = 0;  // the top layer's, which the layer takes below its top, > 0
  double top = -HUGE_VAL;      // the layer's upper limit, m
  double dt = 0;         // s
  double leakage = 0;    // L, m/s (positive into the layer)
  double source = 0;     // Q, m/s
  double alpha = 1;      // time weight of the neighbour heads
  Neighbour neighbours[4];
};

// The storage coefficient the point iteration gives a cell: the layer's own at or above the layer's
// top (confined), the top layer's below it (unconfined).
inline double PointIterationStorage(double head, double top, double storage, double topLayerStorage) {
  return head >= top ? storage : topLayerStorage;
}

// The water (m) a cell of the point iteration stores when its head moves from startHead to head: the
// part above the top with the layer's own coefficient, the part below it with the top layer's, so
// that a head that crosses the top stores what the heads on either side of it hold.
inline double StoredWater(double startHead, double head, double top, double storage, double topLayerStorage) {
  return storage * (std::max(head, top) - std::max(startHead, top)) +
         topLayerStorage * (std::min(head, top) - std::min(startHead, top));
}

// The parts of a cell's balance that stay the same through the sweeps of a sub-step: those of the
// side of the top where the sub-step starts and, for a head that ends on the other side, the
// storage rate of that side.
struct PointCellTerms {
  double storageRate = 0;  // A sigma / dt of the start's side, m2/s
  double fixedInflow = 0;  // A (sigma h0 / dt + L + Q), m3/s
  double top = -HUGE_VAL;  // m
  double crossRate = 0;    // A sigma / dt of the other side, m2/s
};

inline PointCellTerms FixedTerms(const PointCell& cell) {
  const bool confined = cell.startHead >= cell.top;
  const double sigma = confined ? cell.storage : cell.topLayerStorage;
  const double other = confined ? cell.topLayerStorage : cell.storage;
  return {cell.area * sigma / cell.dt, cell.area * (sigma * cell.startHead / cell.dt + cell.leakage + cell.source),
          cell.top, cell.area * other / cell.dt};
}

// The head h that satisfies the cell's balance
//   A (S(h) - S(h0)) / dt = sum_k C_k [(1 - alpha)(h0_k - h0) + alpha (h_k - h)] + A (L + Q)
// with the neighbour heads as given, from its fixed terms, S being the water stored (StoredWater). A
// closed side (conductance 0) takes no part. A head that stays on the start's side of the top solves
// the balance with that side's coefficient; one that crosses it stores sigma (t - h0) up to the top
// and the other side's coefficient beyond it.
inline double BalancedHead(const Neighbour (&neighbours)[4], double alpha, double startHead,
                           const PointCellTerms& terms) {
  const double a = alpha;
  double weighted = 0;
  double conductances = 0;
  for (const Neighbour& k : neighbours) {
    if (k.conductance == 0) continue;
    weighted += k.conductance * ((1 - a) * k.startHead + a * k.head);
    conductances += k.conductance;
  }
  const double numerator = weighted - (1 - a) * conductances * startHead + terms.fixedInflow;
  const double head = numerator / (a * conductances + terms.storageRate);
  const bool crosses = startHead >= terms.top ? head < terms.top : head > terms.top;
  if (!crosses) return head;
  // A (sigma (t - h0) + sigma' (h - t)) / dt in place of A sigma (h - h0) / dt.
  return (numerator + (terms.crossRate - terms.storageRate) * terms.top) / (a * conductances + terms.crossRate);
}

inline double BalancedHead(const PointCell& cell) {
  return BalancedHead(cell.neighbours, cell.alpha, cell.startHead, FixedTerms(cell));
}

// A cell of the point iteration with everything its balance holds constant through the sweeps of a
// sub-step, computed once: the conductances of its sides (0 for a closed side) in the order north,
// east, south, west, and the constant terms of BalancedHead for a head that stays on the start's
// side of the layer's top.
struct PointCellCoefficients {
  double conductance[4] = {0, 0, 0, 0};  // m2/s
  double startTerm = 0;                  // (1 - alpha) C h0, C the sum of the open conductances, m3/s
  double fixedInflow = 0;                // A (sigma h0 / dt + L + Q), m3/s
  double denominator = 0;                // alpha C + A sigma / dt, m2/s
  double top = -HUGE_VAL;                // the layer's top, m
  int32_t column = 0;
  uint8_t confined = 0;  // whether the start head lies at or above the layer's top
  uint8_t open = 0;      // bit i set where conductance[i] is not 0; kAllSidesOpen for most cells
};

constexpr uint8_t kAllSidesOpen = 15;

// What the balance of a cell takes in place of its constant terms when the head crosses the layer's
// top; read only then, so kept apart from the coefficients that every sweep reads.
struct PointCellCrossing {
  double shift = 0;        // (A sigma' / dt - A sigma / dt) t, added to the numerator, m3/s
  double denominator = 0;  // alpha C + A sigma' / dt, m2/s
};

// Two doubles in the lanes of one SSE2 register, and a lane mask (all bits set where true). An
// operation on a pair is the IEEE operation of each lane on its own: the same bits as the scalar
// code gives each value (no FMA contraction, which the build does not allow).
typedef double DoublePair __attribute__((vector_size(16)));
typedef int64_t LanePair __attribute__((vector_size(16)));

inline LanePair BitsOf(DoublePair x) { return reinterpret_cast<LanePair>(x); }
inline DoublePair PairOfBits(LanePair x) { return reinterpret_cast<DoublePair>(x); }

// std::max(largest, x) in each lane: x where it is larger, else largest (a NaN never replaces it).
inline DoublePair Larger(DoublePair largest, DoublePair x) { return x > largest ? x : largest; }

constexpr int64_t kSignBit = INT64_MIN;

// Two cells of one colour of a row, both open on every side (kAllSidesOpen), with their coefficients
// in the two lanes: a sweep takes them together in place of one after the other. Cells of one colour
// read only cells of the other, so that the order of a colour's cells does not matter.
struct PointCellPair {
  DoublePair conductance[4];  // north, east, south, west
  DoublePair startTerm;
  DoublePair fixedInflow;
  DoublePair denominator;
  // The top t with its sign changed in the lane of an unconfined cell, and so a head h: h < t
  // crosses a confined cell's top, -h < -t (h > t) an unconfined one's; a NaN crosses neither.
  DoublePair orientedTop;
  LanePair unconfined;  // all bits set in the lane of an unconfined cell
  int32_t column[2];
};

// The pair of cells a and b, both open on every side.
inline PointCellPair PairOf(const PointCellCoefficients& a, const PointCellCoefficients& b) {
  PointCellPair p;
  for (int32_t i = 0; i < 4; ++i) p.conductance[i] = DoublePair{a.conductance[i], b.conductance[i]};
  p.startTerm = DoublePair{a.startTerm, b.startTerm};
  p.fixedInflow = DoublePair{a.fixedInflow, b.fixedInflow};
  p.denominator = DoublePair{a.denominator, b.denominator};
  p.unconfined = LanePair{a.confined != 0 ? 0 : int64_t{-1}, b.confined != 0 ? 0 : int64_t{-1}};
  p.orientedTop = PairOfBits(BitsOf(DoublePair{a.top, b.top}) ^ (p.unconfined & kSignBit));
  p.column[0] = a.column;
  p.column[1] = b.column;
  return p;
}

inline PointCellCoefficients CellCoefficients(const double (&conductance)[4], double alpha, double startHead,
                                              const PointCellTerms& terms, PointCellCrossing& crossing) {
  PointCellCoefficients k;
  double conductances = 0;
  for (int32_t i = 0; i < 4; ++i) {
    k.conductance[i] = conductance[i];
    if (conductance[i] != 0) {
      conductances += conductance[i];
      k.open = static_cast<uint8_t>(k.open | 1 << i);
    }
  }
  k.startTerm = (1 - alpha) * conductances * startHead;
  k.fixedInflow = terms.fixedInflow;
  k.denominator = alpha * conductances + terms.storageRate;
  k.top = terms.top;
  k.confined = startHead >= terms.top ? 1 : 0;
  crossing.shift = (terms.crossRate - terms.storageRate) * terms.top;
  crossing.denominator = alpha * conductances + terms.crossRate;
  return k;
}

// The head from the numerator of the balance: with the start's side coefficient, or with the other
// side's beyond the top where that head crosses it, as BalancedHead.
inline double HeadOfBalance(const PointCellCoefficients& k, const PointCellCrossing& crossing,
                            double numerator) {
  const double head = numerator / k.denominator;
  const bool crosses = k.confined != 0 ? head < k.top : head > k.top;
  if (!crosses) return head;
  return (numerator + crossing.shift) / crossing.denominator;
}

// The sum of side(i) over the open sides of a cell, in the order 0..3. The sides one by one (not a
// loop), so that the compiler keeps the pointers in registers; a cell open on every side without a
// test per side.
template <typename Side>
inline double SumOfOpenSides(const PointCellCoefficients& k, const Side& side) {
  double weighted = 0;
  if (k.open == kAllSidesOpen) {
    weighted += side(0);
    weighted += side(1);
    weighted += side(2);
    weighted += side(3);
  } else {
    if (k.conductance[0] != 0) weighted += side(0);
    if (k.conductance[1] != 0) weighted += side(1);
    if (k.conductance[2] != 0) weighted += side(2);
    if (k.conductance[3] != 0) weighted += side(3);
  }
  return weighted;
}

// BalancedHead from the coefficients, with the same operations in the same order: the same value to
// the last bit. heads and startHeads point at the neighbours' values; only those of open sides are read.
inline double BalancedHead(const PointCellCoefficients& k, const PointCellCrossing& crossing, double alpha,
                           const double* const (&heads)[4], const double* const (&startHeads)[4]) {
  const auto side = [&](int32_t i) { return k.conductance[i] * ((1 - alpha) * *startHeads[i] + alpha * *heads[i]); };
  const double weighted = SumOfOpenSides(k, side);
  return HeadOfBalance(k, crossing, weighted - k.startTerm + k.fixedInflow);
}

// The heads of a cell's neighbours north, east, south and west (i = 0..3) in the rows above, of and
// below the cell: read straight from the rows, without a pointer per side.
struct NeighbourHeads {
  const double* north;
  const double* row;
  const double* south;
  int32_t column;
  double operator()(int32_t i) const {
    switch (i) {
      case 0:
        return north[column];
      case 1:
        return row[column + 1];
      case 2:
        return south[column];
      default:
        return row[column - 1];
    }
  }
};

// The same for alpha = 1 without the start heads: with alpha = 1 each open side adds
// C (0 h0_k + 1 h_k), which is C h_k to the last bit as long as h0_k is finite (a zero of either sign
// that it may change into the other leaves the sum as it is). The caller makes sure of the start heads.
// head(i) gives the head of neighbour i.
template <typename Heads>
inline double BalancedHeadImplicitOf(const PointCellCoefficients& k, const PointCellCrossing& crossing,
                                     const Heads& head) {
  const auto side = [&](int32_t i) { return k.conductance[i] * head(i); };
  const double weighted = SumOfOpenSides(k, side);
  return HeadOfBalance(k, crossing, weighted - k.startTerm + k.fixedInflow);
}

inline double BalancedHeadImplicit(const PointCellCoefficients& k, const PointCellCrossing& crossing,
                                   const double* const (&heads)[4]) {
  return BalancedHeadImplicitOf(k, crossing, [&](int32_t i) { return *heads[i]; });
}

inline double BalancedHeadImplicit(const PointCellCoefficients& k, const PointCellCrossing& crossing,
                                   const NeighbourHeads& heads) {
  return BalancedHeadImplicitOf(k, crossing, heads);
}

// BalancedHeadImplicit of both cells of a pair, each lane with the operations and the order of the
// scalar code (the sides of a cell open on every side added one by one to 0, then the constant terms):
// the same bits. north, east, south and west hold the neighbours' heads of the two cells; crossing[0]
// and crossing[1] those of the cells for a head that crosses the top, which is rare and solved lane
// by lane.
inline DoublePair BalancedHeadsImplicit(const PointCellPair& p, const PointCellCrossing* crossing,
                                        DoublePair north, DoublePair east, DoublePair south, DoublePair west) {
  DoublePair weighted = {0, 0};
  weighted += p.conductance[0] * north;
  weighted += p.conductance[1] * east;
  weighted += p.conductance[2] * south;
  weighted += p.conductance[3] * west;
  const DoublePair numerator = weighted - p.startTerm + p.fixedInflow;
  DoublePair head = numerator / p.denominator;
  const LanePair crosses = PairOfBits(BitsOf(head) ^ (p.unconfined & kSignBit)) < p.orientedTop;
  if ((crosses[0] | crosses[1]) != 0) {
    for (int32_t i = 0; i < 2; ++i) {
      if (crosses[i] != 0) head[i] = (numerator[i] + crossing[i].shift) / crossing[i].denominator;
    }
  }
  return head;
}

// The part of a change that counts towards convergence: a fifth of it in a confined cell.
inline double CountedChange(double change, bool confined) {
  return confined ? std::fabs(change) / 5 : std::fabs(change);
}

// The largest counted change of a row of cells: the largest change of the unconfined cells and that
// of the confined ones kept apart, the fifth taken once of the latter's. The same value as the largest
// CountedChange, dividing by 5 being monotonic, without a division per confined cell.
//
// The changes of pairs of cells go to a maximum per lane, each kept as std::max keeps it (a change
// replaces the maximum only where it is larger: a NaN never does). The maxima being at least +0 and
// never NaN, the largest of the lanes' and the cells' maxima is the same whatever the order.
class LargestCountedChange {
 public:
  void Add(double change, bool confined) {
    if (confined) {
      confined_ = std::max(confined_, std::fabs(change));
    } else {
      unconfined_ = std::max(unconfined_, std::fabs(change));
    }
  }
  // The changes of a pair of cells; unconfined all bits set in the lane of an unconfined cell. The
  // other kind's lane adds +0, which leaves a maximum as it is.
  void Add(DoublePair change, LanePair unconfined) {
    const LanePair size = BitsOf(change) & ~kSignBit;  // fabs
    pairConfined_ = Larger(pairConfined_, PairOfBits(size & ~unconfined));
    pairUnconfined_ = Larger(pairUnconfined_, PairOfBits(size & unconfined));
  }
  double Value() const {
    const double unconfined = std::max(std::max(unconfined_, pairUnconfined_[0]), pairUnconfined_[1]);
    const double confined = std::max(std::max(confined_, pairConfined_[0]), pairConfined_[1]);
    return std::max(unconfined, CountedChange(confined, true));
  }

 private:
  double unconfined_ = 0;
  double confined_ = 0;
  DoublePair pairUnconfined_ = {0, 0};
  DoublePair pairConfined_ = {0, 0};
};

// The adaptive relaxation factor from the change of this iteration, the cell's current head and
// its value one iteration before: change / (head - iterate) + 1, 1 when head equals iterate or the
// factor is not above 0, at most 2.
inline double AdaptiveFactor(double change, double head, double iterateHead) {
  if (head == iterateHead) return 1;
  const double factor = change / (head - iterateHead) + 1;
  if (!(factor > 0)) return 1;
  return factor > 2 ? 2 : factor;
}

// --- line solver ---

// What the line solver does with a cell of a row.
enum class LineCell : uint8_t {
  kBlocked = 0,   // no unknown: outside the zones, glacierized or of fixed head
  kIsolated = 1,  // an unknown without an open side: only its own source moves it
  kFree = 2,      // an unknown that couples with its neighbours
};

// Columns first..last of a row that one tridiagonal system solves.
struct Run {
  int32_t first = 0;
  int32_t last = -1;
};

// The next run at or after column from (up to last): it starts at the first free cell and extends
// over the following free cells as long as each is coupled with the one before (joinsEast of the
// one before not 0), with zonesSplit only over cells of the first cell's zone. An isolated cell is
// never part of a run: its own source alone moves it, which a run's system would do as well. A run
// that ends where the coupling is 0 gives the same heads as one that goes on. False when no free
// cell is left. kinds, zones and joinsEast are indexed by column.
bool NextRun(const LineCell* kinds, const double* zones, const uint8_t* joinsEast, int32_t from, int32_t last,
             bool zonesSplit, Run& run);

// The equation of one cell of a run:
//   dx sigma (h' - h) / dt = I (h'_west - h') + J (h'_east - h') + dx (M - K + q),
// implicit along the row and with the explicit flows in y of the start heads.
struct LineCellInput {
  double dx = 0;         // m
  double storage = 0;    // sigma
  double dt = 0;         // s
  double head = 0;       // h at the call, m
  double west = 0;       // coupling I with the western cell, m/s
  double east = 0;       // coupling J with the eastern cell, m/s
  double fromNorth = 0;  // K, the flow towards the northern cell per width, m/s
  double fromSouth = 0;  // M, the flow from the southern cell per width, m/s
  double source = 0;     // q, m/s
};

struct LineEquation {
  double sub = 0;
  double diag = 0;
  double super = 0;
  double rhs = 0;
};

inline LineEquation LineCellEquation(const LineCellInput& in) {
  LineEquation e;
  e.sub = in.west;
  e.diag = -in.dx * in.storage / in.dt - in.west - in.east;
  e.super = in.east;
  e.rhs = in.dx * (-in.storage * in.head / in.dt - in.fromSouth + in.fromNorth - in.source);
  return e;
}

// The last equation of a forward elimination, which the next part of the system continues from.
struct EliminatedEquation {
  double diag = 0;
  double rhs = 0;
  double super = 0;
};

// Forward elimination (Thomas) of equations 0..n-1 of sub[k] x[k-1] + diag[k] x[k] + super[k] x[k+1]
// = rhs[k] in place of diag and rhs. previous is the eliminated equation before equation 0 when the
// system began in another part; null when equation 0 is the first.
void ForwardElimination(const double* sub, double* diag, const double* super, double* rhs, int32_t n,
                        const EliminatedEquation* previous);

// Back substitution of the eliminated equations 0..n-1 into x. next is the solution of the equation
// after n-1 when the system goes on in another part; null when equation n-1 is the last.
void BackSubstitution(const double* diag, const double* super, const double* rhs, double* x, int32_t n,
                      const double* next);

// Both, for a whole system.
inline void SolveTridiagonal(const double* sub, double* diag, const double* super, double* rhs, double* x,
                             int32_t n) {
  ForwardElimination(sub, diag, super, rhs, n, nullptr);
  BackSubstitution(diag, super, rhs, x, n, nullptr);
}

}  // namespace head_solver
