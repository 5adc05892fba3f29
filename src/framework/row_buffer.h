// Storage of the row buffers of the table writers and the station readers: a buffer sized for a
// block of rows takes memory as rows are added, not for the whole block up front.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

// Makes values hold at least size elements, the added ones value-initialised. Its storage grows by
// doubling, but never beyond limit elements (nor below size), so that a buffer holds about the rows
// it was given, at most its block. It never shrinks: a buffer filled again after a flush allocates
// nothing more.
template <class T>
void GrowRowBuffer(std::vector<T>& values, size_t size, size_t limit) {
  if (values.size() >= size) return;
  if (values.capacity() < size) values.reserve(std::max(size, std::min(2 * values.capacity(), limit)));
  values.resize(size);
}
