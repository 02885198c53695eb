#pragma once
// The adaptive octree that carries the signed distance field at cell corners.
//
// Codes: 15-bit location codes per axis, root level 15; octant (and corner)
// index i = xbit + 2*ybit + 4*zbit. Corner floats are shared by pointer
// between the cells that meet at a vertex and owned by the octree's arena.

#include "host/vector3d.h"

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

// The largest single-precision float: a vertex without a known value.
constexpr float UndefinedValue = 3.40282347e+38f;

enum NodeState : int32_t { Interior = 0, CoarseLeaf = 1, FinestLeaf = 2 };

enum DistanceMethod : int32_t {
  TangentPlane = 0,
  WeightedLeastSquares = 1,
  OptimizedWeightedLeastSquares = 2,
  NextPoint = 3
};

enum SlicePlane : int32_t { XY = 0, XZ = 1, YZ = 2 };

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

  OctreeNode* parent = nullptr;
  OctreeNode** children = nullptr;
  uint16_t x = 0, y = 0, z = 0;
  int16_t level = 0;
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

  int32_t maxDepthReached = 0;
  Vector3D centre;
  float halfSize = 0.0f;
  OctreeNode* root = nullptr;
  NodeStack* descriptorPool = nullptr;
  int32_t codeLevels = 16;
  int32_t rootLevel = 15;
  float codeScale = 32768.0f;
  float cellSize[16] = {};
  int32_t depth = 0;
  float* sliceMarkers = nullptr;  // (2^depth)^2, owned
  float* sliceValues = nullptr;   // (2^depth)^2, owned
  Vector3D boxMin, boxMax;
  DistanceMethod distanceMethod = TangentPlane;
  int32_t neighbourCount = 0;
  int32_t filterWeights[27] = {};
  float narrowBandDistance = 0.0f;
  int32_t narrowBandWidth = 0;

  // Allocates both slice arrays for the current depth (zero-filled).
  void allocateSliceArrays();

private:
  bool visitRecursive(OctreeVisitor& v, CellDescriptor& d);
  std::deque<float> corners;  // stable addresses
};

class OctreeStatistics : public OctreeVisitor {
public:
  OctreeStatistics();
  ~OctreeStatistics() override;
  bool compute(Octree& t);
  bool visit(CellDescriptor& d) override;
  virtual void print();
  virtual void printDepth(int depth);
  virtual void clear();

  Octree* octree = nullptr;
  int total = 0;
  std::vector<int> leafCounts;
  std::vector<int> interiorCounts;
};
