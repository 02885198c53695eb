/*
 * Turns an octree into a flat byte image and back, depth first on both sides. Writing walks the
 * tree from the root, gives each corner float an id when it is first met, and appends records to
 * one buffer that is either kept whole or passed on to a stream in pieces. Reading first checks
 * the table offset, entry count and header, then creates one octree vertex per table entry, and
 * only then walks the node records, growing the tree as it goes. The working members are shared by
 * these steps and hold state for one call at a time, so a GridFile must not serve two calls at
 * once.
 */
#include "distancefield/gridfile.h"

#include "distancefield/octree.h"

#include <QIODevice>

#include <algorithm>
#include <cmath>
#include <climits>
#include <cstring>

namespace {

// Shifting out one byte at a time fixes the order in the file whatever the host's own order is:
// 0x01020304 becomes 04 03 02 01.
void putU32(std::vector<uint8_t>& b, uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void putI32(std::vector<uint8_t>& b, int32_t v) { putU32(b, static_cast<uint32_t>(v)); }
void putU16(std::vector<uint8_t>& b, uint16_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
// Copies the bit pattern, not a converted number, so a value comes back bit for bit through
// getF32.
void putF32(std::vector<uint8_t>& b, float v) {
  uint32_t u;
  std::memcpy(&u, &v, 4);
  putU32(b, u);
}
void putVec(std::vector<uint8_t>& b, const Vector3D& v) {
  putF32(b, v.x);
  putF32(b, v.y);
  putF32(b, v.z);
}

// Assembles the value from single bytes, so p needs no alignment; node records put 32-bit ids at
// offset 10, which is not a multiple of 4.
uint32_t getU32(const uint8_t* p) {
  return uint32_t(p[0]) | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16) | (uint32_t(p[3]) << 24);
}
int32_t getI32(const uint8_t* p) { return static_cast<int32_t>(getU32(p)); }
uint16_t getU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
float getF32(const uint8_t* p) {
  const uint32_t u = getU32(p);
  float v;
  std::memcpy(&v, &u, 4);
  return v;
}
Vector3D getVec(const uint8_t* p) { return Vector3D(getF32(p), getF32(p + 4), getF32(p + 8)); }

}  // namespace

GridFile::GridFile() = default;
GridFile::~GridFile() = default;

// Ids go by the address of the float, not by its value: two corners that both hold 0.5 get two
// ids, while one float reached from several nodes keeps the id of its first visit. The next id is
// the current length of cornersById, which keeps the ids dense and lets the table be written by
// index.
int32_t GridFile::idOf(const float* value) {
  if (!value) return -1;
  auto it = cornerIds.find(value);
  if (it != cornerIds.end()) return it->second;
  const int32_t id = static_cast<int32_t>(cornersById.size());
  cornerIds.emplace(value, id);
  cornersById.push_back(value);
  return id;
}

// Without a sink this does nothing and out grows into the whole image, which is what encode relies
// on. With one, the buffer goes out once it holds 1 MiB, or at any size when all is true.
void GridFile::drain(bool all) {
  if (!sink || (!all && out.size() < (size_t(1) << 20))) return;
  if (!sinkFailed && !out.empty()) {
    const qint64 n = static_cast<qint64>(out.size());
    sinkFailed = sink->write(reinterpret_cast<const char*>(out.data()), n) != n;
  }
  // Counted and cleared even after a failed write: the offsets stay consistent and the buffer
  // stays small while the rest of the tree is walked, and the caller looks at sinkFailed once at
  // the end.
  written += static_cast<qint64>(out.size());
  out.clear();
}

// Appends one record of 5 * 2 + 8 * 4 + 2 = 44 bytes, then the children in index order. readNode
// depends on exactly this field layout and visiting order, so the two must change together.
void GridFile::writeNode(const OctreeNode* node) {
  putU16(out, static_cast<uint16_t>(static_cast<uint32_t>(node->state) & 0xffffu));
  putU16(out, node->x);
  putU16(out, node->y);
  putU16(out, node->z);
  putU16(out, static_cast<uint16_t>(node->level));
  for (int c = 0; c < 8; ++c) putI32(out, idOf(node->cornerValue(c)));
  out.push_back(node->complete);
  out.push_back(node->boundary);
  drain(false);
  if (node->children)
    for (int i = 0; i < 8; ++i) writeNode(node->children[i]);
}

// Resets all the writing state first, so one object can write repeatedly. The header fields come
// to 68 bytes and must keep this order, because readGrid fetches each by a fixed offset.
int64_t GridFile::writeImage() {
  out.clear();
  cornerIds.clear();
  cornersById.clear();
  written = 0;
  sinkFailed = false;
  const Octree& t = *octree;
  cornerIds.reserve(t.cornerCount());
  putI32(out, -1);  // the table offset, filled in once everything else is written
  putI32(out, t.maxDepthReached);
  putVec(out, t.centre);
  putF32(out, t.halfSize);
  putI32(out, t.codeLevels);
  putI32(out, t.rootLevel);
  putF32(out, t.codeScale);
  putVec(out, t.boxMin);
  putVec(out, t.boxMax);
  putI32(out, t.depth);
  putF32(out, t.narrowBandDistance);
  writeNode(t.root);
  // Bytes already passed on plus bytes still buffered give the position in the image. A tree of
  // the root alone puts the table at 68 + 44 = 112.
  const int64_t tableOffset = written + static_cast<int64_t>(out.size());
  putI32(out, static_cast<int32_t>(cornersById.size()));
  for (size_t id = 0; id < cornersById.size(); ++id) {
    putI32(out, static_cast<int32_t>(id));
    putF32(out, *cornersById[id]);
    drain(false);
  }
  drain(true);
  // The keys and pointers refer to floats inside the octree, so none are kept beyond the write.
  cornerIds = {};
  cornersById = {};
  return tableOffset;
}

// With no sink set, writeImage leaves the full image in out, and the swap hands it over without a
// copy. The result is empty when there is no tree or the table offset does not fit 32 bits.
std::vector<uint8_t> GridFile::encode() {
  sink = nullptr;
  if (!octree || !octree->root) return {};
  const int64_t tableOffset = writeImage();
  std::vector<uint8_t> image;
  image.swap(out);
  if (tableOffset > INT32_MAX) return {};
  std::vector<uint8_t> offset;
  putI32(offset, static_cast<int32_t>(tableOffset));
  std::memcpy(image.data(), offset.data(), 4);
  return image;
}

// The image is expected to start at position 0 of the stream: the table offset counts from there
// and the final patch is written there. Any failure before that patch leaves the -1 in place,
// which checkTableOffset refuses.
bool GridFile::writeGrid(QIODevice* stream) {
  errorText.clear();
  if (!stream) {
    errorText = "The file could not be opened.";
    return false;
  }
  if (!octree || !octree->root) {
    errorText = "There is no grid to write.";
    return false;
  }
  // Written in pieces so that a large grid needs no second copy in memory.
  sink = stream;
  const int64_t tableOffset = writeImage();
  sink = nullptr;
  // Tested before the offset is patched in, so an image with a failed write never gets a valid
  // table offset.
  if (sinkFailed) {
    errorText = "The file could not be written completely.";
    return false;
  }
  if (tableOffset > INT32_MAX) {
    errorText = "The grid is too large for the file's 32-bit table offset.";
    return false;
  }
  std::vector<uint8_t> offset;
  putI32(offset, static_cast<int32_t>(tableOffset));
  if (!stream->seek(0) || stream->write(reinterpret_cast<const char*>(offset.data()), 4) != 4) {
    errorText = "The file could not be finished.";
    return false;
  }
  return true;
}

// The result indexes valueById in both cases, as tableIds is sorted in step with it. With ids 3, 7
// and 12, id 7 gives 1, while 8 lands on 12, does not match and gives -1.
long GridFile::tableIndex(int32_t id) const {
  if (denseIds) return (id >= 0 && size_t(id) < valueById.size()) ? long(id) : -1;
  auto it = std::lower_bound(tableIds.begin(), tableIds.end(), id);
  return (it != tableIds.end() && *it == id) ? long(it - tableIds.begin()) : -1;
}

// Fills a node that already exists, with its level and codes set, from the record at inPos, then
// creates and reads its children. On failure errorText is set and the tree is left half built;
// readGrid then discards it.
bool GridFile::readNode(OctreeNode* node, int depth) {
  // inPos moves only after this test has passed, so it never exceeds nodesEnd and the unsigned
  // difference cannot wrap.
  if (nodesEnd - inPos < static_cast<size_t>(NodeSize)) {
    errorText = QString("The node records end before the tree is complete (offset %1).").arg(inPos);
    return false;
  }
  const uint8_t* p = in + inPos;
  const size_t at = inPos;
  inPos += NodeSize;
  const uint16_t state = getU16(p);
  const uint16_t x = getU16(p + 2), y = getU16(p + 4), z = getU16(p + 6);
  const int16_t level = static_cast<int16_t>(getU16(p + 8));
  if (state > FinestLeaf) {
    errorText = QString("Node at offset %1 has the unknown state %2.").arg(at).arg(state);
    return false;
  }
  // The position follows from the parent, so the record only confirms it. This catches records
  // that are out of order or shifted.
  if (level != node->level || x != node->x || y != node->y || z != node->z) {
    errorText = QString("Node at offset %1 has level %2 and codes (%3, %4, %5); its parent implies level %6 and codes "
                        "(%7, %8, %9).")
                    .arg(at).arg(level).arg(x).arg(y).arg(z)
                    .arg(node->level).arg(node->x).arg(node->y).arg(node->z);
    return false;
  }
  // A finest leaf above the finest depth means the header's depth is not the
  // tree's: the band would come out empty.
  if (state == FinestLeaf && depth != target->depth) {
    errorText = QString("Node at offset %1 is a finest leaf at depth %2, but the header gives the finest depth %3.")
                    .arg(at).arg(depth).arg(target->depth);
    return false;
  }
  node->state = static_cast<NodeState>(state);
  // The word of slotsRead for the sibling block this node belongs to; the root has no parent and
  // uses word 0.
  const uint32_t blockIndex = node->parent() ? node->parent()->children.index : 0;
  for (int c = 0; c < 8; ++c) {
    const int32_t id = getI32(p + 10 + 4 * c);
    uint32_t vertex = NoCorner;  // id -1: a corner not computed when the grid was saved
    if (id != -1) {
      const long k = tableIndex(id);
      if (k < 0) {
        errorText = QString("Node at offset %1 names corner id %2, which is not in the value table.").arg(at).arg(id);
        return false;
      }
      vertex = valueById[size_t(k)];
    }
    // Siblings hold a vertex they share once: a sibling read before may have
    // named it already, and it must have named the same.
    const uint32_t bit = 1u << cornerSlot(node->octant(), c);
    // Eight sibling cubes have 3 * 3 * 3 = 27 distinct vertices, so a bit for each fits one 32-bit
    // word. The bit decides whether a slot has been read, since NoCorner is itself a valid
    // reading: a corner with id -1 in one sibling and a real id in another is a conflict too.
    if (slotsRead[blockIndex] & bit) {
      if (node->corner(c) != vertex) {
        errorText = QString("Node at offset %1 names corner id %2 for corner %3, which a sibling gave another id.")
                        .arg(at).arg(id).arg(c);
        return false;
      }
      continue;
    }
    slotsRead[blockIndex] |= bit;
    node->setCorner(c, vertex);
  }
  // The two flags follow the ids, at 10 + 8 * 4 = 42; any non-zero byte counts as true.
  node->complete = p[42] != 0;
  node->boundary = p[43] != 0;
  if (state != Interior) return true;
  // This also bounds the recursion, since readGrid has already limited the finest depth to 9.
  if (depth >= target->depth) {
    errorText = QString("Node at offset %1 has children below the finest depth %2.").arg(at).arg(target->depth);
    return false;
  }
  node->createChildren();
  // Creating children adds a block, so its word must exist before a child is read. Growing keeps
  // the bits of earlier blocks and starts new ones at zero.
  slotsRead.resize(target->blockCount(), 0);
  for (int i = 0; i < 8; ++i)
    if (!readNode(node->children[i], depth + 1)) return false;
  return true;
}

std::unique_ptr<Octree> GridFile::readGrid(QIODevice* stream) {
  errorText.clear();
  if (!stream) {
    errorText = "The file could not be opened.";
    return nullptr;
  }
  // An endless or unsized device (a pipe, /dev/zero under the grid's name)
  // would be read for ever; a regular file is checked before it is read.
  if (stream->isSequential()) {
    errorText = "The file is not a regular file.";
    return nullptr;
  }
  const qint64 size = stream->size();
  if (size < 0 || !stream->seek(0)) {
    errorText = "The file could not be read.";
    return nullptr;
  }
  // Only a file whose table offset and count agree with its size is read
  // whole, so a huge damaged file is refused without being loaded.
  uint8_t word[4];
  // The least size is 68 + 44 + 4 = 116 bytes. A smaller file skips these checks and is refused,
  // with its size, by the overload that reads from memory.
  if (size >= qint64(HeaderSize + NodeSize + 4) && stream->read(reinterpret_cast<char*>(word), 4) == 4) {
    const int32_t tableOffset = getI32(word);
    if (!checkTableOffset(uint64_t(size), tableOffset)) return nullptr;
    if (!stream->seek(tableOffset) || stream->read(reinterpret_cast<char*>(word), 4) != 4) {
      errorText = "The file could not be read.";
      return nullptr;
    }
    if (!checkTableCount(uint64_t(size), tableOffset, getI32(word))) return nullptr;
    if (!stream->seek(0)) {
      errorText = "The file could not be read.";
      return nullptr;
    }
  }
  const QByteArray bytes = stream->readAll();
  // A file that shrinks or fails during reading gives fewer bytes than announced, and one that
  // grows gives more; both are refused.
  if (bytes.size() != size) {
    errorText = QString("Only %1 of the file's %2 bytes could be read.").arg(bytes.size()).arg(size);
    return nullptr;
  }
  // The byte array lives only until this call returns, so the octree must hold copies of what it
  // needs; the overload clears its pointer into the bytes before it returns a tree. It also
  // repeats the offset and count checks, as it can be called directly.
  return readGrid(reinterpret_cast<const uint8_t*>(bytes.constData()), static_cast<size_t>(bytes.size()));
}

bool GridFile::checkTableOffset(uint64_t size, int32_t tableOffset) {
  if (tableOffset == -1) {
    errorText = "The file was not completely written.";
    return false;
  }
  // Offsets and counts in 64 bits so that no sum wraps.
  if (tableOffset < HeaderSize + NodeSize || uint64_t(tableOffset) + 4 > size) {
    errorText = QString("The value table offset %1 lies outside the file of %2 bytes.").arg(tableOffset).arg(size);
    return false;
  }
  // An offset of 156 passes, since 156 - 68 = 88 is two records; 150 does not.
  if ((tableOffset - HeaderSize) % NodeSize != 0) {
    errorText = QString("The value table offset %1 does not follow a whole number of node records.").arg(tableOffset);
    return false;
  }
  return true;
}

// Needs an offset that checkTableOffset has accepted, or the subtraction in the message could
// wrap. The size must match exactly, so trailing bytes are refused as well: offset 112 with 8
// entries requires 112 + 4 + 64 = 180 bytes. This also keeps a false count from causing a huge
// allocation later.
bool GridFile::checkTableCount(uint64_t size, int32_t tableOffset, int32_t entries) {
  if (entries < 0 || uint64_t(tableOffset) + 4 + 8 * uint64_t(entries) != size) {
    errorText = QString("The value table announces %1 entries, but the file holds %2 bytes after its offset.")
                    .arg(entries).arg(size - uint64_t(tableOffset) - 4);
    return false;
  }
  return true;
}

std::unique_ptr<Octree> GridFile::readGrid(const uint8_t* data, size_t size) {
  errorText.clear();
  tableIds.clear();
  valueById.clear();
  const size_t minimum = HeaderSize + NodeSize + 4;
  if (!data || size < minimum) {
    errorText = QString("The file has %1 bytes; a grid needs at least %2.").arg(size).arg(minimum);
    return nullptr;
  }
  const int32_t tableOffset = getI32(data);
  if (!checkTableOffset(size, tableOffset)) return nullptr;
  const int32_t entries = getI32(data + tableOffset);
  if (!checkTableCount(size, tableOffset, entries)) return nullptr;

  auto t = std::make_unique<Octree>();
  t->initialise(16);
  t->maxDepthReached = getI32(data + 4);
  t->centre = getVec(data + 8);
  t->halfSize = getF32(data + 20);
  const int32_t codeLevels = getI32(data + 24);
  const int32_t rootLevel = getI32(data + 28);
  const float codeScale = getF32(data + 32);
  t->boxMin = getVec(data + 36);
  t->boxMax = getVec(data + 48);
  t->depth = getI32(data + 60);
  t->narrowBandDistance = getF32(data + 64);
  // Only one coding is accepted. 32768 is 2 to the 15th and exact in a float, so comparing for
  // equality is sound.
  if (codeLevels != 16 || rootLevel != 15 || codeScale != 32768.0f) {
    errorText = QString("The code levels are %1, root level %2, code scale %3; expected 16, 15 and 32768.")
                    .arg(codeLevels).arg(rootLevel).arg(codeScale);
    return nullptr;
  }
  // Must precede the reading of nodes and the lookup in cellSize, which both use this depth.
  if (t->depth < 4 || t->depth > 9) {
    errorText = QString("The finest depth %1 lies outside 4..9.").arg(t->depth);
    return nullptr;
  }
  if (t->maxDepthReached < 0 || t->maxDepthReached > t->depth) {
    errorText = QString("The maximum depth reached %1 lies outside 0..%2.").arg(t->maxDepthReached).arg(t->depth);
    return nullptr;
  }
  // The root cube's edge and corners too: a finite half size near the float
  // limit would still make every cell size and world position infinite.
  const Vector3D half(t->halfSize, t->halfSize, t->halfSize);
  if (!isFinite(t->centre) || !std::isfinite(t->halfSize) || !(t->halfSize > 0.0f) ||
      !std::isfinite(2.0f * t->halfSize) || !isFinite(t->centre - half) || !isFinite(t->centre + half) ||
      !isFinite(t->boxMin) || !isFinite(t->boxMax) || !std::isfinite(t->narrowBandDistance)) {
    errorText = "The header holds a size or position that is not a finite number (or a half size that is not positive).";
    return nullptr;
  }
  if (!(t->narrowBandDistance >= 0.0f)) {
    errorText = QString("The narrow band distance %1 is negative.").arg(t->narrowBandDistance);
    return nullptr;
  }

  // The table: two floats per id, owned by the new octree. The writer's ids
  // are 0..n-1 in order and are looked up directly; others by search.
  const uint8_t* table = data + tableOffset + 4;
  const size_t n = size_t(entries);
  denseIds = true;
  // Stops at the first id that differs from its position. An empty table counts as dense, and
  // tableIndex then finds no id at all, so nodes may name only -1.
  for (size_t i = 0; i < n && denseIds; ++i) denseIds = getI32(table + 8 * i) == int32_t(i);
  std::vector<std::pair<int32_t, size_t>> order;
  if (!denseIds) {
    order.reserve(n);
    for (size_t i = 0; i < n; ++i) order.emplace_back(getI32(table + 8 * i), i);
    // Sorting brings equal ids together, so comparing neighbours finds every duplicate, and it
    // gives tableIndex the order its binary search needs.
    std::sort(order.begin(), order.end());
    for (size_t i = 0; i < n; ++i) {
      if (order[i].first == -1) {
        errorText = "The value table uses the id -1, which marks a corner without value.";
        return nullptr;
      }
      if (i > 0 && order[i].first == order[i - 1].first) {
        errorText = QString("The value table holds the corner id %1 twice.").arg(order[i].first);
        return nullptr;
      }
    }
  }
  tableIds.resize(denseIds ? 0 : n);
  valueById.resize(n);
  for (size_t i = 0; i < n; ++i) {
    // Entry i of both arrays comes from the i-th smallest id. For a file listing ids 7 then 3,
    // order is (3, 1), (7, 0), so index 0 takes the value of the second entry.
    const size_t entry = denseIds ? i : order[i].second;
    const float value = getF32(table + 8 * entry + 4);
    // The undefined value is the largest finite float, so this lets it through.
    if (!std::isfinite(value)) {
      errorText = QString("The value table holds the corner value %1 (id %2); values are finite or the undefined "
                          "value.").arg(value).arg(getI32(table + 8 * entry));
      return nullptr;
    }
    if (!denseIds) tableIds[i] = order[i].first;
    // Each table entry becomes one vertex, and nodes naming the same id are given the same vertex
    // number, which restores the sharing.
    valueById[i] = t->allocateCorner(value);
  }

  t->setRootCube(t->centre, t->halfSize);
  // target, in, inPos and nodesEnd are readNode's input. The pointers are cleared right after the
  // walk, before its result is tested, so that none outlives this call on either path.
  target = t.get();
  slotsRead.assign(t->blockCount(), 0);
  in = data;
  inPos = HeaderSize;
  nodesEnd = size_t(tableOffset);
  const bool ok = readNode(t->root, 0);
  target = nullptr;
  in = nullptr;
  tableIds.clear();
  valueById.clear();
  // Swapping with an empty vector releases the memory, where clear would keep the capacity.
  std::vector<uint32_t>().swap(slotsRead);
  if (!ok) return nullptr;
  // A walk that ends early means there are records no node claims, so the tree and the table
  // offset disagree.
  if (inPos != nodesEnd) {
    errorText = QString("The tree ends at offset %1, before the value table at %2.").arg(inPos).arg(nodesEnd);
    return nullptr;
  }

  const float finestEdge = t->cellSize[t->depth];
  const float width = finestEdge > 0.0f ? t->narrowBandDistance / finestEdge : 0.0f;
  // The width in cells is not stored but recovered from the distance: a distance of 1.5 with a
  // finest edge of 0.5 gives 3. The limits keep an infinite or huge quotient away from the integer
  // conversion; such a width becomes 0, as does one whose edge has underflowed to zero.
  t->narrowBandWidth = (width >= 0.0f && width < 1e6f) ? static_cast<int32_t>(std::lround(width)) : 0;
  t->allocateSliceArrays();
  return t;
}
