#pragma once
// The adaptive octree that carries the signed distance field at cell corners.
//
// Codes: 15-bit location codes per axis, root level 15; octant (and corner)
// index i = xbit + 2*ybit + 4*zbit. A node of level l spans 2^l code units
// per axis from its minimum corner (x, y, z). Corner floats are shared by
// pointer between the cells that meet at a vertex and owned by the octree's
// arena.

#include "host/vector3d.h"

#include <cmath>
#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The largest single-precision float: a vertex without a known value.
constexpr float UndefinedValue = 3.40282347e+38f;

// Exact comparison: the sentinel is stored, never computed.
inline bool isUndefined(float v) { return v == UndefinedValue; }

enum NodeState : int32_t { Interior = 0, CoarseLeaf = 1, FinestLeaf = 2 };

// Octant of the code (x, y, z) one level below a node of level bit + 1: the
// index of the child of that node that holds the code.
inline int octantIndex(uint32_t x, uint32_t y, uint32_t z, int bit) {
  return int((x >> bit) & 1u) | int(((y >> bit) & 1u) << 1) | int(((z >> bit) & 1u) << 2);
}

class Octree;

class OctreeNodeBase {
public:
  virtual ~OctreeNodeBase() = default;
  virtual void getNormalisedPosition(Vector3D& out, const Octree& t) = 0;
  virtual class OctreeNode** getNeighbours(const Octree& t) = 0;
  virtual class OctreeNode** getSameLevelNeighbours(const Octree& t) = 0;
  virtual bool isValid() const = 0;
  virtual bool isUsable() const = 0;
};

class OctreeNode : public OctreeNodeBase {
public:
  OctreeNode();
  ~OctreeNode() override;  // releases the children (not the corner floats)
  OctreeNode(const OctreeNode&) = delete;
  OctreeNode& operator=(const OctreeNode&) = delete;

  // Minimum corner in normalised coordinates.
  void getNormalisedPosition(Vector3D& out, const Octree& t) override;
  // 26 neighbours (x fastest, the cell itself skipped); new[]-allocated, the
  // caller delete[]s it. Null outside the root cube.
  OctreeNode** getNeighbours(const Octree& t) override;
  // The same with every entry of another level nulled.
  OctreeNode** getSameLevelNeighbours(const Octree& t) override;
  // The same 26 entries as getNeighbours, written into out (no allocation).
  void fillNeighbours(OctreeNode* out[26]) const;
  bool isValid() const override { return true; }
  bool isUsable() const override { return true; }

  // Allocates the 8 children (null parent links set, codes and levels set,
  // state FinestLeaf, corners null).
  void createChildren();
  bool hasChildren() const { return children != nullptr; }
  // Index of this node among its parent's children.
  int octant() const { return octantIndex(x, y, z, level); }
  // Code of corner c (octant order) on axis a.
  uint32_t cornerCode(int c, int a) const {
    const uint32_t origin = a == 0 ? x : (a == 1 ? y : z);
    return origin + (((c >> a) & 1) ? (1u << level) : 0u);
  }
  // True when the code lies in this node's cell.
  bool contains(uint32_t cx, uint32_t cy, uint32_t cz) const {
    const uint32_t size = 1u << level;
    return cx - x < size && cy - y < size && cz - z < size;
  }

  OctreeNode* parent = nullptr;
  OctreeNode** children = nullptr;  // 8 owned nodes or null
  uint16_t x = 0, y = 0, z = 0;     // minimum corner, code units
  int16_t level = 0;                // log2 of the edge in code units
  float* cornerValues[8] = {};
  float* nextCornerValues[8] = {};
  NodeState state = FinestLeaf;
  uint8_t complete = 0;
  uint8_t inBand = 0;
  uint8_t boundary = 0;
};

// Neighbour index of direction (dx, dy, dz), each in {-1, 0, 1}, not all 0.
inline int neighbourIndex(int dx, int dy, int dz) {
  const int t = (dx + 1) + 3 * (dy + 1) + 9 * (dz + 1);
  return t < 13 ? t : t - 1;
}

// Corner sharing: for corner c, the seven neighbours that also have that
// point as a corner, in increasing index, and the point's corner in each.
extern const int CornerSharingNeighbours[8][7];
extern const int CornerSharingCorners[8][7];

struct CellDescriptor {
  Vector3D position;  // world centre
  float halfSize = 0.0f;
  int32_t depth = 0;
  OctreeNode* node = nullptr;
};

class NodeContainer {
public:
  virtual ~NodeContainer() = default;
  virtual CellDescriptor* pop() = 0;
  virtual void push(CellDescriptor* d) = 0;
  virtual int count() const = 0;
};

class NodeStack : public NodeContainer {
public:
  explicit NodeStack(int chunkSize = 32, bool growable = true);
  ~NodeStack() override;
  CellDescriptor* pop() override;
  void push(CellDescriptor* d) override;
  int count() const override { return inUse; }

private:
  void addChunk();
  std::vector<std::unique_ptr<CellDescriptor[]>> chunks;
  std::vector<CellDescriptor*> freeList;
  int chunkSize;
  bool growable;
  int created = 0;
  int inUse = 0;
};

class OctreeVisitor {
public:
  virtual ~OctreeVisitor() = default;
  virtual bool visit(CellDescriptor&) { return false; }
  uint8_t visitInterior = 0;
};

class OctreeBase {
public:
  virtual ~OctreeBase() = default;
  virtual bool locate(const float p[3], CellDescriptor& out) = 0;
  virtual void copyDescriptor(CellDescriptor& dst, const CellDescriptor& src) = 0;
  virtual void onDescriptor(CellDescriptor& made, const CellDescriptor& parent, int childIndex) = 0;
};

class Octree : public OctreeBase {
public:
  Octree();
  ~Octree() override;
  Octree(const Octree&) = delete;
  Octree& operator=(const Octree&) = delete;

  void initialise(int levels);

  // The root cube around centre with half edge halfSize (world units): cell
  // sizes per depth, a fresh root node and descriptor pool. The old tree goes.
  void setRootCube(const Vector3D& centre, float halfSize);

  // The leaf whose cell holds the code, walked down from the root; null
  // outside the root cube.
  OctreeNode* leafContaining(uint32_t x, uint32_t y, uint32_t z) const;
  // The same, walked up from a node near the code to the first ancestor that
  // holds it, then down.
  static OctreeNode* leafContaining(const OctreeNode* near, uint32_t x, uint32_t y, uint32_t z) {
    const OctreeNode* n = near;
    while (!n->contains(x, y, z) && n->parent) n = n->parent;
    if (!n->contains(x, y, z)) return nullptr;
    while (n->children) n = n->children[octantIndex(x, y, z, n->level - 1)];
    return const_cast<OctreeNode*>(n);
  }

  // Pre-order, depth first, children in octant order; children created by a
  // visit are walked too. False when a visit answered false.
  bool traverse(OctreeVisitor& v);
  // Leaf containing a normalised point (0..1 per axis; 1.0 falls in the last
  // cell). Fills out.node only.
  bool locate(const float p[3], CellDescriptor& out) override;
  void copyDescriptor(CellDescriptor& dst, const CellDescriptor& src) override;
  void onDescriptor(CellDescriptor&, const CellDescriptor&, int) override {}

  // A new corner float owned by this octree, holding value.
  float* allocateCorner(float value);
  // Number of corner floats allocated so far.
  size_t cornerCount() const { return corners.size(); }

  // World <-> normalised coordinates of the root cube.
  Vector3D toWorld(const Vector3D& normalised) const;
  Vector3D toNormalised(const Vector3D& world) const;

  int32_t maxDepthReached = 0;              // deepest level built, 0 = root
  Vector3D centre;                          // of the root cube, world units
  float halfSize = 0.0f;                    // of the root cube, world units
  OctreeNode* root = nullptr;               // owned
  std::unique_ptr<NodeStack> descriptorPool;
  int32_t codeLevels = 16;
  int32_t rootLevel = 15;                   // level of the root node
  float codeScale = 32768.0f;               // code units per root edge
  float cellSize[16] = {};                  // edge per depth, world units
  int32_t depth = 0;                        // finest depth
  std::unique_ptr<float[]> sliceMarkers;    // (2^depth)^2
  std::unique_ptr<float[]> sliceValues;     // (2^depth)^2
  Vector3D boxMin, boxMax;                  // the cloud's bounds, world units
  int32_t distanceMethod = 0;               // DistanceMethod the corners came from
  int32_t neighbourCount = 0;               // k of that estimator
  // What the NarrowBand member forwards filter with (the free functions
  // take theirs as a parameter); the box filter until set.
  int32_t filterWeights[27];
  float narrowBandDistance = 0.0f;          // band half width, world units
  int32_t narrowBandWidth = 0;              // the same in finest cells

  // Allocates both slice arrays for the current depth (zero-filled).
  void allocateSliceArrays();

private:
  bool visitRecursive(OctreeVisitor& v, CellDescriptor& d);
  std::deque<float> corners;  // stable addresses
};
