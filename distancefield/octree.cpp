/*
 * Builds and walks an adaptive octree whose nodes and corner values live in chunked arenas and are
 * addressed by index. initialise fixes the code range from which setRootCube makes the root, so it
 * has to run first; createChildren then grows the tree downward, one block of eight siblings per
 * subdivided node. Walks borrow descriptors from a pool to carry world positions and sizes, since
 * nodes hold only integer codes. Point lookups skip the descriptors and follow the bits of the
 * codes.
 */
#include "distancefield/octree.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <memory>

// ---------------------------------------------------------------- nodes

static_assert(sizeof(OctreeNode) == 12, "a node is a child block index and 8 bytes of codes and flags");
// With 8-byte pointers: 8 * 12 bytes of nodes and 27 * 4 of slots make 204, padded to 208 for
// alignment, plus 16 for the two links.
static_assert(sizeof(NodeBlock) <= 224, "eight nodes, their 27 vertex slots and two links");

// Does nothing on a node that already has children. A child finds its block by stepping back
// octant() entries, and octant() reads codes and level, so these must be set before the child is
// asked for its parent, tree or corners. Under a root of level 15, bit is 16384 and child 5 (x and
// z bits) starts at (16384, 0, 16384).
void OctreeNode::createChildren() {
  if (children || level <= 0) return;  // level 0 is the finest the codes hold
  const int childLevel = level - 1;
  const uint16_t bit = static_cast<uint16_t>(1u << childLevel);
  children.index = tree().allocateBlock(this);
  for (int i = 0; i < 8; ++i) {
    OctreeNode* c = children[i];
    c->level = static_cast<int16_t>(childLevel);
    c->x = static_cast<uint16_t>(x | ((i & 1) ? bit : 0));
    c->y = static_cast<uint16_t>(y | ((i & 2) ? bit : 0));
    c->z = static_cast<uint16_t>(z | ((i & 4) ? bit : 0));
    c->state = FinestLeaf;
  }
}

void OctreeNode::getNormalisedPosition(Vector3D& out, const Octree& t) const {
  // The walk from the root along the codes ends at the node's minimum corner,
  // which the codes give directly.
  const float scale = t.codeScale > 0.0f ? t.codeScale : 32768.0f;
  out = Vector3D(x / scale, y / scale, z / scale);
}

// ---------------------------------------------------------------- descriptor pool

NodeStack::NodeStack(int chunkSize_, bool growable_) : chunkSize(chunkSize_ > 0 ? chunkSize_ : 32), growable(growable_) {
  addChunk();
}

NodeStack::~NodeStack() = default;

// Each chunk is a separate array, so descriptors already handed out keep their addresses when the
// pool grows in the middle of a walk.
void NodeStack::addChunk() {
  // Owned before the list grows: a failed growth must not lose the chunk.
  std::unique_ptr<CellDescriptor[]> owned(new CellDescriptor[static_cast<size_t>(chunkSize)]);
  chunks.push_back(std::move(owned));
  CellDescriptor* block = chunks.back().get();
  freeList.reserve(freeList.size() + static_cast<size_t>(chunkSize));
  // Reverse so that pops hand out the block in address order.
  for (int i = chunkSize - 1; i >= 0; --i) freeList.push_back(block + i);
  created += chunkSize;
}

// Null comes back only from a fixed-size pool that has run out. The descriptor still holds its
// last user's values, so the caller fills in the fields.
CellDescriptor* NodeStack::pop() {
  if (freeList.empty()) {
    if (!growable) return nullptr;
    addChunk();
  }
  CellDescriptor* d = freeList.back();
  freeList.pop_back();
  ++inUse;
  return d;
}

void NodeStack::push(CellDescriptor* d) {
  if (!d) return;
  freeList.push_back(d);
  --inUse;
}

// ---------------------------------------------------------------- octree

Octree::Octree() { std::fill(filterWeights, filterWeights + 27, 1); }

Octree::~Octree() = default;

void Octree::initialise(int levels) {
  // 16 levels give root level 15 and 32768 code units per root edge; 10 levels give 9 and 512.
  codeLevels = levels;
  rootLevel = levels - 1;
  codeScale = std::ldexp(1.0f, rootLevel);
  maxDepthReached = 0;
}

uint32_t Octree::allocateCorner(float value) {
  if (cornerPairs == size_t(cornerChunks.size()) * CornerChunk) {
    if (cornerPairs >= size_t(NoCorner)) qFatal("the corner arena holds at most %u vertices", NoCorner);
    // Made before the list grows, so that a failed allocation loses nothing.
    std::unique_ptr<float[]> chunk(new float[2 * size_t(CornerChunk)]);
    cornerChunks.reserve(cornerChunks.size() + 1);
    cornerChunks.push_back(std::move(chunk));
  }
  // The index encodes the place: with 4096 vertices a chunk, index 5000 is vertex 904 of chunk 1,
  // its two floats at 1808 and 1809.
  const uint32_t index = static_cast<uint32_t>(cornerPairs++);
  float* v = cornerValue(index);
  v[0] = value;
  v[1] = value;
  return index;
}

uint32_t Octree::allocateBlock(OctreeNode* parent) {
  // A node number is block index * 8 + octant, so 2^29 blocks are as many as 32 bits can number.
  if (blocksUsed >= MaxBlocks) qFatal("the block arena holds at most %zu blocks", MaxBlocks);
  if (blocksUsed == blockChunks.size() * BlockChunk) {
    // A failed allocation leaves the node that asked a leaf and loses nothing.
    std::unique_ptr<NodeBlock[]> chunk(new NodeBlock[BlockChunk]);
    blockChunks.reserve(blockChunks.size() + 1);
    blockChunks.push_back(std::move(chunk));
  }
  const uint32_t index = static_cast<uint32_t>(blocksUsed++);
  NodeBlock* b = blockAt(index);
  b->parent = parent;
  b->tree = this;
  return index;
}

Vector3D Octree::toWorld(const Vector3D& n) const {
  const float edge = 2.0f * halfSize;
  return Vector3D(centre.x - halfSize + n.x * edge, centre.y - halfSize + n.y * edge, centre.z - halfSize + n.z * edge);
}

// Inverse of toWorld up to rounding; the root cube must have a nonzero size. With centre.x 10 and
// halfSize 2, world 9 maps to (9 - 8) / 4 = 0.25.
Vector3D Octree::toNormalised(const Vector3D& w) const {
  const float edge = 2.0f * halfSize;
  return Vector3D((w.x - (centre.x - halfSize)) / edge, (w.y - (centre.y - halfSize)) / edge,
                  (w.z - (centre.z - halfSize)) / edge);
}

void Octree::setRootCube(const Vector3D& c, float h) {
  centre = c;
  halfSize = h;
  cellSize[0] = 2.0f * h;
  for (int i = 1; i < 16; ++i) cellSize[i] = cellSize[i - 1] * 0.5f;
  // The old tree goes with its blocks; the corner arena stays.
  root = nullptr;
  // Frees the nodes themselves, so node pointers and numbers taken earlier no longer refer to
  // anything valid.
  blockChunks.clear();
  blocksUsed = 0;
  // With the count back at 0 this is block 0, which gives the root the number 0 that id() reports
  // for a node without a parent.
  root = &blockAt(allocateBlock(nullptr))->nodes[0];
  root->level = static_cast<int16_t>(rootLevel);
  root->state = FinestLeaf;
  // Descriptors of the old pool die here, so this must not be called from within a visit.
  descriptorPool = std::make_unique<NodeStack>(32, true);
}

OctreeNode* Octree::leafContaining(uint32_t x, uint32_t y, uint32_t z) const {
  const uint32_t range = 1u << rootLevel;
  if (!root || x >= range || y >= range || z >= range) return nullptr;
  OctreeNode* node = root;
  // The bit tested stays one below the node's level: a root of level 15 picks its child by bit 14,
  // that child by bit 13, until a leaf ends the walk.
  for (int bit = rootLevel - 1; node->children && bit >= 0; --bit) node = node->children[octantIndex(x, y, z, bit)];
  return node;
}

void Octree::allocateSliceArrays() {
  const size_t n = size_t(1) << std::clamp(depth, 0, 15);
  sliceMarkers = std::make_unique<float[]>(n * n);
  sliceValues = std::make_unique<float[]>(n * n);
}

void Octree::copyDescriptor(CellDescriptor& dst, const CellDescriptor& src) {
  dst.position = src.position;
  dst.halfSize = src.halfSize;
  dst.depth = src.depth;
  dst.node = src.node;
}

bool Octree::traverse(OctreeVisitor& v) {
  if (!root) return true;
  if (!descriptorPool) descriptorPool = std::make_unique<NodeStack>(32, true);
  CellDescriptor* d = descriptorPool->pop();
  if (!d) return false;
  d->position = centre;
  d->halfSize = halfSize;
  d->depth = 0;
  d->node = root;
  onDescriptor(*d, *d, -1);
  const bool result = visitRecursive(v, *d);
  descriptorPool->push(d);
  return result;
}

// A leaf is visited whatever visitInterior says; an interior node only when it is set.
bool Octree::visitRecursive(OctreeVisitor& v, CellDescriptor& d) {
  if (!d.node->children || v.visitInterior) {
    if (!v.visit(d)) return false;
  }
  // Read again: the visit may just have subdivided the node.
  if (!d.node->children) return true;
  // One descriptor serves all eight siblings in turn, so a visitor must copy what it wants to
  // keep. A walk holds one per level on its current path.
  CellDescriptor* c = descriptorPool->pop();
  if (!c) return false;
  c->depth = d.depth + 1;
  c->halfSize = d.halfSize * 0.5f;
  bool result = true;
  for (int i = 0; i < 8 && result; ++i) {
    OctreeNode* child = d.node->children[i];
    if (!child) continue;
    c->node = child;
    c->position = Vector3D(d.position.x + ((i & 1) ? c->halfSize : -c->halfSize),
                           d.position.y + ((i & 2) ? c->halfSize : -c->halfSize),
                           d.position.z + ((i & 4) ? c->halfSize : -c->halfSize));
    c->depth = d.depth + 1;
    c->halfSize = d.halfSize * 0.5f;
    onDescriptor(*c, d, i);
    result = visitRecursive(v, *c);
  }
  // Reached after a stopped walk too, so a visit that answers false leaks no descriptor from the
  // pool.
  descriptorPool->push(c);
  return result;
}

bool Octree::locate(const float p[3], CellDescriptor& out) {
  // Written so that NaN fails too.
  for (int a = 0; a < 3; ++a)
    if (!(p[a] >= 0.0f && p[a] <= 1.0f)) return false;
  if (!root) return false;
  const uint32_t last = (1u << rootLevel) - 1u;
  uint32_t code[3];
  for (int a = 0; a < 3; ++a) {
    // 1.0 would be the code just past the range; it belongs to the last cell.
    const uint32_t c = static_cast<uint32_t>(p[a] * codeScale);
    // At scale 32768, 1.0 gives code 32768, which is cut to 32767; leafContaining would otherwise
    // answer null.
    code[a] = std::min(c, last);
  }
  out.node = leafContaining(code[0], code[1], code[2]);
  return out.node != nullptr;
}
