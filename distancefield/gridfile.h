#pragma once
// Reader and writer of the volumetric grid file: a header, the nodes in
// pre-order (44 bytes each) and a table of the shared corner values, all
// little-endian. Shared corners carry one id, so sharing survives the trip.
//
// The reader trusts nothing in the file: every count, offset, level, code and
// id is checked against the bytes actually present before anything is built,
// and the header against the tree (finest leaves only at the finest depth, a
// band distance that is finite and not negative, corner values that are
// finite or the undefined value).

#include <QString>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <unordered_map>
#include <vector>

class Octree;
class OctreeNode;
class QIODevice;

class GridFile {
public:
  GridFile();
  virtual ~GridFile();
  GridFile(const GridFile&) = delete;
  GridFile& operator=(const GridFile&) = delete;

  // Bytes before the first node record and per node record.
  static constexpr int HeaderSize = 68;
  static constexpr int NodeSize = 44;

  // Writes `octree` to stream (open for writing and seekable). The table
  // offset is written as -1 first and patched last, so a file cut short is
  // recognised as unfinished. Corner ids are numbered in the order the
  // corners are met, so equal grids give equal bytes. A null corner is
  // written as id -1. False (with errorText) when there is no stream or no
  // octree, or a write, seek or flush fails.
  bool writeGrid(QIODevice* stream);
  // The whole file image in memory, as writeGrid writes it.
  std::vector<uint8_t> encode();

  // Reads a grid from stream (open for reading). Answers a new, complete
  // octree (nodes, corner values, cell sizes, descriptor pool, slice
  // arrays) owned by the caller, or null with errorText saying what is wrong.
  // The device must be a seekable file: a sequential one is refused, and a
  // file is read whole only once its table offset and count fit its size.
  std::unique_ptr<Octree> readGrid(QIODevice* stream);
  // The same from a file image in memory.
  std::unique_ptr<Octree> readGrid(const uint8_t* data, size_t size);

  // The grid written (not owned).
  Octree* octree = nullptr;
  // Why the last read or write failed.
  QString errorText;

private:
  // Header, nodes and table into out, passed on to sink (when set) in
  // pieces; answers the table offset.
  int64_t writeImage();
  void drain(bool all);
  void writeNode(const OctreeNode* node);
  bool readNode(OctreeNode* node, int depth);
  int32_t idOf(const float* value);
  // The table offset and entry count against the file size, with errorText.
  bool checkTableOffset(uint64_t size, int32_t tableOffset);
  bool checkTableCount(uint64_t size, int32_t tableOffset, int32_t entries);
  // Index of id in the table, or -1.
  long tableIndex(int32_t id) const;

  // Writing: id of each shared corner float, and the floats in id order.
  std::unordered_map<const float*, int32_t> cornerIds;
  std::vector<const float*> cornersById;
  std::vector<uint8_t> out;
  QIODevice* sink = nullptr;
  int64_t written = 0;
  bool sinkFailed = false;

  // Reading: the table's ids (sorted, unless they are exactly 0..n-1 in
  // order) and the vertex made for each (value and its second copy).
  std::vector<int32_t> tableIds;
  bool denseIds = false;
  std::vector<uint32_t> valueById;
  // Per block, the vertex slots some node has named (one bit per slot).
  std::vector<uint32_t> slotsRead;
  Octree* target = nullptr;
  const uint8_t* in = nullptr;
  size_t inPos = 0;
  size_t nodesEnd = 0;
};
