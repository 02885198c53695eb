#include "preprocessing/neighbourlists.h"

#include "host/neighbourhood.h"
#include "tests/common/shapes.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

NeighbourLists searched(const std::vector<Vector3D>& points, int k) {
  NeighbourLists lists;
  lists.width = k - 1;
  lists.index.assign(points.size() * static_cast<size_t>(k - 1), -1);
  NeighbourHood hood(points.data(), static_cast<int>(points.size()), k);
  for (size_t i = 0; i < points.size(); ++i) {
    hood.setSourcePoint(points[i]);
    int w = 0;
    for (int j = 0; j < hood.getNofFoundNeighbours() && w < k - 1; ++j)
      if (hood.getNeighbourPositionIndex(j) != static_cast<int>(i))
        lists.index[i * static_cast<size_t>(k - 1) + static_cast<size_t>(w++)] = hood.getNeighbourPositionIndex(j);
  }
  return lists;
}

}  // namespace

// A dense clump is dropped, so the points beside it lose most of their row
// and must be searched again; scattered drops thin the other rows. Narrowed
// or not, on one thread or four, the kept lists are those of a search among
// the kept points; with too few points left a row holds all of them.
TEST(NeighbourLists, KeptListsAreThoseOfTheKeptPoints) {
  shapes::Random r(7);
  std::vector<Vector3D> points;
  for (int i = 0; i < 3000; ++i)
    points.push_back(Vector3D(static_cast<float>(r.uniform()), static_cast<float>(r.uniform()), 0.01f * static_cast<float>(r.uniform())));
  for (int i = 0; i < 80; ++i)
    points.push_back(Vector3D(0.5f + 0.002f * static_cast<float>(r.uniform()), 0.5f + 0.002f * static_cast<float>(r.uniform()), 0.0f));
  std::vector<char> keep(points.size(), 1);
  for (size_t i = 3000; i < points.size(); ++i) keep[i] = 0;
  for (size_t i = 0; i < 3000; i += 19) keep[i] = 0;
  std::vector<Vector3D> kept;
  for (size_t i = 0; i < points.size(); ++i)
    if (keep[i]) kept.push_back(points[i]);
  const NeighbourLists all = searched(points, 30);
  for (const int k : {30, 10}) {
    const NeighbourLists expected = searched(kept, k);
    for (const int threads : {1, 4}) {
      SCOPED_TRACE(testing::Message() << "k " << k << ", threads " << threads);
      const NeighbourLists got = keptLists(all, keep, k, kept, threads);
      EXPECT_EQ(got.width, k - 1);
      EXPECT_EQ(got.index, expected.index);
    }
  }
  std::vector<char> few(points.size(), 0);
  for (size_t i = 0; i < 12; ++i) few[i * 200] = 1;
  std::vector<Vector3D> left;
  for (size_t i = 0; i < points.size(); ++i)
    if (few[i]) left.push_back(points[i]);
  EXPECT_EQ(keptLists(all, few, 30, left, 2).index, searched(left, 30).index);
}
