/*
 * Compares field queries on octrees with answers found another way. Neighbour lookup is checked on
 * an unevenly refined tree against a slower search by point location, built from refineTowards and
 * bruteNeighbour. Normals, variation and projection are checked on uniform grids filled with
 * planes and spheres, whose gradient and zero level are known in closed form. Points outside the
 * volume, points that are not numbers and cells without a usable field have to be turned down
 * without touching the caller's normal.
 */
#include "reconstruction/fieldqueries.h"

#include "tests/reconstruction/fieldgrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>

namespace {

// Subdivides only the cells holding the normalised point target, so the
// tree has coarse leaves of every level next to the refined path.
void refineTowards(Octree& t, OctreeNode* node, const Vector3D& target) {
  // Levels count down from the root, so the distance from rootLevel is the depth of this node.
  const int depth = t.rootLevel - node->level;
  const float size = std::ldexp(1.0f, node->level) / t.codeScale;
  const Vector3D lo(node->x / t.codeScale, node->y / t.codeScale, node->z / t.codeScale);
  // The box is half open: a target on a face shared by two children belongs to the upper one, so
  // just one child per level is split further.
  const bool holds = target.x >= lo.x && target.x < lo.x + size && target.y >= lo.y && target.y < lo.y + size &&
                     target.z >= lo.z && target.z < lo.z + size;
  if (depth >= t.depth || !holds) {
    // A cell at full depth is a finest leaf even when it holds the target; one that stops earlier
    // because the target lies elsewhere is a coarse leaf.
    node->state = depth >= t.depth ? FinestLeaf : CoarseLeaf;
    return;
  }
  node->createChildren();
  node->state = Interior;
  for (int i = 0; i < 8; ++i) refineTowards(t, node->children[i], target);
}

// Reference: locate the point just across the face, then climb to the
// cell's level or coarser.
OctreeNode* bruteNeighbour(Octree& t, OctreeNode* cell, FaceDirection dir) {
  const int axis = dir / 2;
  const int64_t size = int64_t(1) << cell->level;
  int64_t code[3] = {cell->x, cell->y, cell->z};
  // Odd directions go up the axis, even ones down. A cell at code 1024 with size 1024 probes 2048
  // for the upper face and 1023 for the lower one, each the first code outside the cell.
  code[axis] += dir % 2 ? size : -1;
  // Codes run from 0 to 32767, so a step past either end has left the root cube and there is no
  // neighbour.
  if (code[axis] < 0 || code[axis] >= 32768) return nullptr;
  const float p[3] = {code[0] / t.codeScale, code[1] / t.codeScale, code[2] / t.codeScale};
  CellDescriptor d;
  if (!t.locate(p, d)) return nullptr;
  OctreeNode* n = d.node;
  while (n->level < cell->level) n = n->parent();
  // Finer nodes were climbed out of above; a coarser leaf is returned as it is, since nothing of
  // the cell's own size exists there.
  return n;
}

TEST(FindFaceNeighbour, MatchesPointLocationOnAnAdaptiveTree) {
  auto t = fieldgrid::make(0, [](const Vector3D&) { return 1.0f; });
  // The tree starts as a lone root; raising the depth lets refineTowards split it. Five splits
  // along one path give 1 + 5 * 8 = 41 nodes.
  t->depth = 5;
  refineTowards(*t, t->root, Vector3D(0.3f, 0.62f, 0.45f));
  int checked = 0, coarser = 0, missing = 0;
  fieldgrid::forEach(t->root, [&](OctreeNode* cell) {
    for (int d = 0; d < 6; ++d) {
      const FaceDirection dir = static_cast<FaceDirection>(d);
      OctreeNode* expected = bruteNeighbour(*t, cell, dir);
      ASSERT_EQ(findFaceNeighbour(cell, dir, t->rootLevel, false), expected)
          << "level " << cell->level << " codes " << cell->x << " " << cell->y << " " << cell->z << " dir " << d;
      OctreeNode* same = findFaceNeighbour(cell, dir, t->rootLevel, true);
      // With the last argument true, a coarser neighbour counts as none.
      EXPECT_EQ(same, expected && expected->level == cell->level ? expected : nullptr);
      ++checked;
      if (!expected) ++missing;
      else if (expected->level > cell->level) ++coarser;
    }
  });
  // The counts make sure that the walk really met coarser neighbours and outer faces, so the
  // comparisons above are not passed by easy cases alone.
  EXPECT_GT(coarser, 10);
  EXPECT_GT(missing, 10);
  EXPECT_GT(checked, 200);
}

TEST(FieldQueries, NormalsAndVariation) {
  struct Case {
    const char* name;
    fieldgrid::Field field;
    Vector3D probe;
    std::function<Vector3D(const Vector3D&)> direction;  // of the true gradient at a point
    float minVariation, maxVariation;
  };
  const auto constant = [](Vector3D v) { return [=](const Vector3D&) { return v; }; };
  const auto radial = [](const Vector3D& p) { return p; };
  const Vector3D slope = Vector3D(0.2f, -0.4f, 0.9f);
  // A linear field has the same gradient everywhere, so the planes allow next to no variation; the
  // spheres need a lower bound too, or a constant zero would pass.
  const Case cases[] = {
      {"axis plane", fieldgrid::plane(0.1f), Vector3D(0.3f, -0.2f, 0.1f), constant(Vector3D(0, 0, 1)), 0.0f, 0.0f},
      {"tilted plane", [=](const Vector3D& p) { return Vector3D::dotProduct(p, slope) - 0.05f; },
       Vector3D(0.1f, 0.1f, 0.05f), constant(slope), 0.0f, 1e-6f},
      {"sphere", fieldgrid::sphere(0.5f), Vector3D(0.0f, 0.0f, 0.5f), radial, 1e-4f, 0.05f},
      {"tight sphere", fieldgrid::sphere(0.2f), Vector3D(0.2f, 0.0f, 0.0f), radial, 1e-3f, 0.3f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto t = fieldgrid::make(4, c.field);
    CellDescriptor d;
    // The point lookup takes normalised coordinates, while cellVariation further down takes the
    // world point itself.
    const Vector3D q = t->toNormalised(c.probe);
    const float qp[3] = {q.x, q.y, q.z};
    ASSERT_TRUE(t->locate(qp, d));
    const float s = t->cellSize[4];
    const Vector3D n = trilinearNormal(*d.node, Vector3D(0.5f * s, 0.5f * s, 0.5f * s), s);
    EXPECT_NEAR(n.getLength(), 1.0f, 1e-5f);
    const Vector3D centre = t->toWorld(Vector3D(d.node->x / t->codeScale, d.node->y / t->codeScale,
                                                 d.node->z / t->codeScale)) +
                            Vector3D(0.5f * s, 0.5f * s, 0.5f * s);
    // The normal was taken at the cell's middle, not at the probe, so the true direction is
    // evaluated there as well.
    const Vector3D g = c.direction(centre);
    // 0.995 allows about 5.7 degrees between the two directions.
    EXPECT_GT(Vector3D::dotProduct(n, g / g.getLength()), 0.995f);
    const float v = cellVariation(*t, c.probe);
    EXPECT_GE(v, c.minVariation);
    EXPECT_LE(v, c.maxVariation);
  }
  auto t = fieldgrid::make(4, fieldgrid::sphere(0.5f));
  EXPECT_EQ(cellVariation(*t, Vector3D(3.0f, 0.0f, 0.0f)), 0.0f);
  EXPECT_EQ(cellVariation(*t, Vector3D(NAN, 0.0f, 0.0f)), 0.0f);
}

TEST(ProjectOntoSurface, OneStepLandsOnAPlaneAndRefusesCellsWithoutAField) {
  auto t = fieldgrid::make(4, fieldgrid::plane(0.1f));
  // The normal starts with a value no unit vector has, so the check below shows that it was
  // overwritten.
  Vector3D p(0.33f, -0.41f, 0.17f), n(5, 5, 5);
  ASSERT_TRUE(projectOntoSurface(*t, p, n));
  EXPECT_NEAR(p.x, 0.33f, 1e-6f);
  EXPECT_NEAR(p.y, -0.41f, 1e-6f);
  // The field at the start is 0.17 - 0.1 = 0.07 with gradient (0, 0, 1), so one step of that
  // length ends at z = 0.1.
  EXPECT_NEAR(p.z, 0.1f, 1e-6f);
  EXPECT_NEAR((n - Vector3D(0, 0, 1)).getLength(), 0.0f, 1e-6f);

  // A sphere converges within a few steps to well under a cell.
  auto s = fieldgrid::make(4, fieldgrid::sphere(0.55f));
  Vector3D q(0.2f, 0.3f, 0.4f), m;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(projectOntoSurface(*s, q, m));
  EXPECT_NEAR(q.getLength(), 0.55f, 0.1f * s->cellSize[4]);

  struct Case {
    const char* name;
    void (*change)(Octree&);
    Vector3D p;
  };
  // Each case breaks one condition for a usable cell. Raising the depth to 5 leaves the grid's
  // cells of depth 4 one level too coarse.
  const Case refused[] = {
      {"outside the volume", [](Octree&) {}, Vector3D(1.5f, 0, 0)},
      {"not a number", [](Octree&) {}, Vector3D(NAN, 0, 0)},
      {"coarser than the depth", [](Octree& g) { g.depth = 5; }, Vector3D(0.2f, 0.2f, 0.2f)},
      {"undefined corner",
       [](Octree& g) { fieldgrid::forEach(g.root, [](OctreeNode* c) { *c->cornerValue(0) = UndefinedValue; }); },
       Vector3D(0.2f, 0.2f, 0.2f)},
  };
  for (const Case& c : refused) {
    SCOPED_TRACE(c.name);
    auto g = fieldgrid::make(4, fieldgrid::plane(0.1f));
    c.change(*g);
    Vector3D p2 = c.p, n2(1, 2, 3);
    EXPECT_FALSE(projectOntoSurface(*g, p2, n2));
    // A value that is not a number never equals itself, so that case is recognised by isnan
    // instead.
    EXPECT_TRUE(p2 == c.p || std::isnan(p2.x));
    EXPECT_EQ(n2, Vector3D(1, 2, 3));
  }
}

}  // namespace
