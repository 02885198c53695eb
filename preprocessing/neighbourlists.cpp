/*
 * Reads nearest-neighbour rows out of search results, turns a row back into positions, and cuts
 * rows down when points are dropped. A row ends at its width or at the first -1, whichever comes
 * first. keptLists renumbers what survives of the old rows, then searches again for those that may
 * have lost entries they still need.
 */
#include "preprocessing/neighbourlists.h"

#include "host/neighbourhood.h"
#include "host/parallel.h"

#include <algorithm>
#include <memory>

// Self is recognised by index, not by distance, so a coincident copy of the point stays in the
// row.
int rowFromQuery(const NeighbourHood& hood, int self, int* row, int width) {
  int w = 0;
  for (int j = 0; j < hood.getNofFoundNeighbours() && w < width; ++j) {
    const int t = hood.getNeighbourPositionIndex(j);
    if (t != self) row[w++] = t;
  }
  return w;
}

int rowPoints(const std::vector<Vector3D>& positions, const NeighbourLists& lists, size_t i, int k, Vector3D* out) {
  out[0] = positions[i];
  const int* row = lists.row(i);
  int found = 1;
  for (; found < k && found - 1 < lists.width && row[found - 1] >= 0; ++found)
    out[found] = positions[static_cast<size_t>(row[found - 1])];
  return found;
}

NeighbourLists keptLists(const NeighbourLists& lists, const std::vector<char>& keep, int k,
                         const std::vector<Vector3D>& kept, int threads) {
  NeighbourLists out;
  out.width = std::min(std::max(k - 1, 0), lists.width);
  const size_t w = static_cast<size_t>(out.width);
  // Old index to new, -1 for dropped points: keep 1, 0, 1, 1 gives 0, -1, 1, 2.
  std::vector<int> to(keep.size(), -1);
  int count = 0;
  for (size_t i = 0; i < keep.size(); ++i)
    if (keep[i]) to[i] = count++;
  out.index.assign(static_cast<size_t>(count) * w, -1);
  if (w == 0) return out;
  std::vector<size_t> redo;
  for (size_t i = 0; i < keep.size(); ++i) {
    if (!keep[i]) continue;
    const size_t at = static_cast<size_t>(to[i]);
    const int* row = lists.row(i);
    int* into = out.index.data() + at * w;
    size_t got = 0;
    for (int j = 0; j < lists.width && got < w && row[j] >= 0; ++j)
      if (to[static_cast<size_t>(row[j])] >= 0) into[got++] = to[static_cast<size_t>(row[j])];
    // A row that was not full held every other point already.
    if (got < w && row[lists.width - 1] >= 0) redo.push_back(at);
  }
  if (redo.empty() || kept.size() <= 1) return out;
  const NeighbourHood tree(kept.data(), static_cast<int>(kept.size()), k);
  // One worker per 256 rows, rounded up, so 300 rows use at most 2.
  const int workers = std::max(1, std::min(resolveThreads(threads), static_cast<int>((redo.size() + 255) / 256)));
  std::vector<std::unique_ptr<NeighbourHood>> hoods(static_cast<size_t>(workers));
  // A query leaves its result in the object, so each worker needs one of its own.
  for (auto& h : hoods) h = tree.share();
  parallelFor(redo.size(), workers, 256, [&](size_t begin, size_t end, int worker) {
    NeighbourHood& h = *hoods[static_cast<size_t>(worker)];
    for (size_t j = begin; j < end; ++j) {
      const size_t at = redo[j];
      h.setSourcePoint(kept[at]);
      int* into = out.index.data() + at * w;
      // rowFromQuery does not touch the slots after the last neighbour, and the old partial row is
      // still there.
      std::fill(into, into + w, -1);
      rowFromQuery(h, static_cast<int>(at), into, out.width);
    }
  });
  return out;
}
