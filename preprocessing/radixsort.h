#pragma once
// A stable sort of a large array by an integer key: thinning's voxel codes,
// the orientation's edge weights.

#include <cstddef>
#include <cstdint>
#include <vector>

// Sorts items by key(item), stably (equal keys keep their order), by the
// bits in which the keys differ, eleven at a time: a scan's keys share their
// high bits.
template <typename T, typename Key>
void radixSort(std::vector<T>& items, Key key) {
  if (items.size() < 2) return;
  const uint64_t first = key(items[0]);
  uint64_t all = 0;
  for (const T& t : items) all |= key(t) ^ first;
  int bits = 0;
  while (bits < 64 && (all >> bits) != 0) ++bits;
  std::vector<T> other(items.size());
  constexpr int Digit = 11;
  constexpr uint64_t Mask = (1u << Digit) - 1;
  for (int shift = 0; shift < bits; shift += Digit) {
    std::vector<size_t> start((1u << Digit) + 1, 0);
    for (const T& t : items) ++start[((key(t) >> shift) & Mask) + 1];
    for (size_t d = 1; d < start.size(); ++d) start[d] += start[d - 1];
    for (const T& t : items) other[start[(key(t) >> shift) & Mask]++] = t;
    items.swap(other);
  }
}
