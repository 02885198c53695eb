#pragma once
// The adaptive octree that carries the signed distance field at cell corners.
//
// Codes: 15-bit location codes per axis, root level 15; octant (and corner)
// index i = xbit + 2*ybit + 4*zbit. A node of level l spans 2^l code units
// per axis from its minimum corner (x, y, z). The cells that meet at a vertex
// share its index into the octree's corner arena; nodes and corners are both
// owned by the octree. Eight siblings hold the 27 vertex slots of their block
// once, not eight each, so siblings always agree on a vertex they share.

#include "host/vector3d.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <vector>

// The largest single-precision float: a vertex without a known value.
constexpr float UndefinedValue = 3.40282347e+38f;

// Exact comparison: the sentinel is stored, never computed.
inline bool isUndefined(float v) { return v == UndefinedValue; }

enum NodeState { Interior = 0, CoarseLeaf = 1, FinestLeaf = 2 };

// Octant of the code (x, y, z) one level below a node of level bit + 1: the
// index of the child of that node that holds the code.
inline int octantIndex(uint32_t x, uint32_t y, uint32_t z, int bit) {
  return int((x >> bit) & 1u) | int(((y >> bit) & 1u) << 1) | int(((z >> bit) & 1u) << 2);
}

class Octree;
class OctreeNode;
struct NodeBlock;

// A vertex slot: an index into its octree's corner arena, where the value and
// the second value of a vertex lie side by side.
constexpr uint32_t NoCorner = 0xffffffffu;

// Slot of corner c of the node of octant o in its block's 3x3x3 vertices.
constexpr int cornerSlot(int o, int c) {
  return ((o & 1) + (c & 1)) + 3 * (((o >> 1) & 1) + ((c >> 1) & 1)) + 9 * (((o >> 2) & 1) + ((c >> 2) & 1));
}

// The eight children of a node: the index of a block in the octree's block
// arena, or none. It finds the arena through the node that holds it, so it is
// never copied out of the node.
constexpr uint32_t NoBlock = 0xffffffffu;
class ChildBlock {
public:
  ChildBlock() = default;
  ChildBlock(const ChildBlock&) = delete;
  ChildBlock& operator=(const ChildBlock&) = delete;
  OctreeNode* operator[](int i) const;
  explicit operator bool() const { return index != NoBlock; }
  bool operator==(std::nullptr_t) const { return index == NoBlock; }
  bool operator!=(std::nullptr_t) const { return index != NoBlock; }
  uint32_t index = NoBlock;
};

// Nodes live in blocks of eight siblings owned by the octree, so a node finds
// its parent and its octree through its own block.
class OctreeNode {
public:
  // Minimum corner in normalised coordinates.
  void getNormalisedPosition(Vector3D& out, const Octree& t) const;
  // 26 neighbours (x fastest, the cell itself skipped); new[]-allocated, the
  // caller delete[]s it. Null outside the root cube.
  OctreeNode** getNeighbours(const Octree& t) const;
  // The same with every entry of another level nulled.
  OctreeNode** getSameLevelNeighbours(const Octree& t) const;
  // The same 26 entries as getNeighbours, written into out (no allocation).
  void fillNeighbours(OctreeNode* out[26]) const;

  // Gives the node a block of 8 children from its octree (codes and levels
  // set, state FinestLeaf, flags clear, no corners).
  void createChildren();
  bool hasChildren() const { return children != nullptr; }
  // Index of this node among its parent's children.
  int octant() const { return octantIndex(x, y, z, level); }
  // The block this node is entry octant() of (the root is entry 0 of its own).
  NodeBlock* block() const;
  // Number in the octree: its block's index times 8 plus octant() (the root,
  // entry 0 of block 0, is 0). Octree::nodeAt answers the node.
  uint32_t id() const;
  OctreeNode* parent() const;
  Octree& tree() const;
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

  // Corner c's index in the arena, or NoCorner. Setting it sets the same
  // vertex of the siblings that share it.
  uint32_t corner(int c) const;
  void setCorner(int c, uint32_t index);
  bool hasCorner(int c) const { return corner(c) != NoCorner; }
  // Corner c's value and second value in the arena; null without a corner.
  float* cornerValue(int c) const;
  float* nextCornerValue(int c) const;
  std::array<float*, 8> cornerValues() const;
  // Corner c becomes the vertex of corner oc of other (both values).
  void shareCorner(int c, const OctreeNode& other, int oc) { setCorner(c, other.corner(oc)); }

  ChildBlock children;           // in the octree's arena
  uint16_t x = 0, y = 0, z = 0;  // minimum corner, code units
  int16_t level : 5;             // log2 of the edge in code units
  NodeState state : 2;
  // Flags, 0 or 1.
  uint8_t complete : 1;
  uint8_t inBand : 1;
  uint8_t boundary : 1;

  OctreeNode() : level(0), state(FinestLeaf), complete(0), inBand(0), boundary(0) {}
  OctreeNode(const OctreeNode&) = delete;
  OctreeNode& operator=(const OctreeNode&) = delete;
};

struct NodeBlock {
  NodeBlock() { std::fill(std::begin(corners), std::end(corners), NoCorner); }
  OctreeNode nodes[8];
  uint32_t corners[27];  // by cornerSlot
  OctreeNode* parent = nullptr;
  Octree* tree = nullptr;
};

inline NodeBlock* OctreeNode::block() const {
  return reinterpret_cast<NodeBlock*>(const_cast<OctreeNode*>(this - octant()));
}
inline OctreeNode* OctreeNode::parent() const { return block()->parent; }
inline uint32_t OctreeNode::id() const {
  const OctreeNode* p = parent();
  return p ? p->children.index * 8u + uint32_t(octant()) : 0u;
}
inline Octree& OctreeNode::tree() const { return *block()->tree; }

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
    while (!n->contains(x, y, z) && n->parent()) n = n->parent();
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

  // A new vertex in the arena, its value and second value both value.
  uint32_t allocateCorner(float value);
  // The vertex's value; its second value follows it. Addresses are stable.
  float* cornerValue(uint32_t index) const {
    return &cornerChunks[index >> CornerChunkBits][2 * (index & (CornerChunk - 1))];
  }
  // Number of corner floats (two per vertex) allocated so far.
  size_t cornerCount() const { return 2 * cornerPairs; }
  // A block of 8 children of parent (null for the root's own block), by index.
  uint32_t allocateBlock(OctreeNode* parent);
  NodeBlock* blockAt(uint32_t index) const { return &blockChunks[index / BlockChunk][index % BlockChunk]; }
  OctreeNode* nodeAt(uint32_t id) const { return &blockAt(id >> 3)->nodes[id & 7]; }
  // Node numbers fit 32 bits.
  static constexpr size_t MaxBlocks = size_t(1) << 29;
  // Blocks in use; bytes held by the block arena and by the corner arena
  // (whole chunks), for the memory figures.
  size_t blockCount() const { return blocksUsed; }
  size_t nodeBytes() const { return blockChunks.size() * BlockChunk * sizeof(NodeBlock); }
  size_t cornerBytes() const { return cornerChunks.size() * CornerChunk * 2 * sizeof(float); }

  // World <-> normalised coordinates of the root cube.
  Vector3D toWorld(const Vector3D& normalised) const;
  Vector3D toNormalised(const Vector3D& world) const;
  // World position of the grid vertex with location code (x, y, z).
  Vector3D vertexPosition(uint32_t x, uint32_t y, uint32_t z) const {
    return toWorld(Vector3D(x / codeScale, y / codeScale, z / codeScale));
  }

  int32_t maxDepthReached = 0;              // deepest level built, 0 = root
  Vector3D centre;                          // of the root cube, world units
  float halfSize = 0.0f;                    // of the root cube, world units
  OctreeNode* root = nullptr;               // in the block arena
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
  static constexpr int CornerChunkBits = 12;
  static constexpr uint32_t CornerChunk = 1u << CornerChunkBits;
  static constexpr size_t BlockChunk = 256;
  // Chunks never move, so a thread holding an address or an index never
  // sees a reallocation.
  std::vector<std::unique_ptr<float[]>> cornerChunks;
  size_t cornerPairs = 0;
  std::vector<std::unique_ptr<NodeBlock[]>> blockChunks;
  size_t blocksUsed = 0;
};

inline OctreeNode* ChildBlock::operator[](int i) const {
  // The node this link belongs to finds the octree through its own block.
  const OctreeNode* owner =
      reinterpret_cast<const OctreeNode*>(reinterpret_cast<const char*>(this) - offsetof(OctreeNode, children));
  return &owner->tree().blockAt(index)->nodes[i];
}

// cornerSlot as a table: corners are read in the innermost loops.
struct CornerSlots {
  uint8_t slot[8][8];
  constexpr CornerSlots() : slot() {
    for (int o = 0; o < 8; ++o)
      for (int c = 0; c < 8; ++c) slot[o][c] = static_cast<uint8_t>(cornerSlot(o, c));
  }
};
inline constexpr CornerSlots CornerSlotTable{};

inline uint32_t OctreeNode::corner(int c) const {
  const int o = octant();
  return reinterpret_cast<const NodeBlock*>(this - o)->corners[CornerSlotTable.slot[o][c]];
}
inline void OctreeNode::setCorner(int c, uint32_t index) {
  const int o = octant();
  reinterpret_cast<NodeBlock*>(const_cast<OctreeNode*>(this - o))->corners[CornerSlotTable.slot[o][c]] = index;
}
inline float* OctreeNode::cornerValue(int c) const {
  const int o = octant();
  const NodeBlock* b = reinterpret_cast<const NodeBlock*>(this - o);
  const uint32_t i = b->corners[CornerSlotTable.slot[o][c]];
  return i == NoCorner ? nullptr : b->tree->cornerValue(i);
}
inline float* OctreeNode::nextCornerValue(int c) const {
  float* v = cornerValue(c);
  return v ? v + 1 : nullptr;
}
inline std::array<float*, 8> OctreeNode::cornerValues() const {
  const int o = octant();
  const NodeBlock* b = reinterpret_cast<const NodeBlock*>(this - o);
  std::array<float*, 8> out;
  for (int c = 0; c < 8; ++c) {
    const uint32_t i = b->corners[CornerSlotTable.slot[o][c]];
    out[size_t(c)] = i == NoCorner ? nullptr : b->tree->cornerValue(i);
  }
  return out;
}
