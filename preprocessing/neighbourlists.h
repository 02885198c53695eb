#pragma once
// Fixed-width lists of every point's nearest others, which the cleaning's
// passes share instead of searching again.

#include "host/vector3d.h"

#include <vector>

class NeighbourHood;

// The k - 1 nearest other points of every point, row i at i * (k - 1),
// sorted by distance and then index; -1 where fewer were found.
struct NeighbourLists {
  int width = 0;
  std::vector<int> index;
  const int* row(size_t i) const { return index.data() + i * static_cast<size_t>(width); }
};

// The last query's neighbours other than self, in their order, into row, up
// to width; returns how many (the rest of row is left as it is).
int rowFromQuery(const NeighbourHood& hood, int self, int* row, int width);

// Point i and then its row's first k - 1 neighbours, as a query for k finds
// them, into out (room for k); returns how many.
int rowPoints(const std::vector<Vector3D>& positions, const NeighbourLists& lists, size_t i, int k, Vector3D* out);

// The rows of the points keep marks (keep has a flag per row), renumbered in
// their order and narrowed to k - 1: the k - 1 nearest kept others of each
// kept point, as a search among the kept points (kept: their positions)
// would list them, since dropping points leaves the rest of a row in order.
// Rows left short of k - 1 are searched again among the kept points, on the
// threads asked for (0: all); the result does not depend on them.
NeighbourLists keptLists(const NeighbourLists& lists, const std::vector<char>& keep, int k,
                         const std::vector<Vector3D>& kept, int threads);
