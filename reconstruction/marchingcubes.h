#pragma once
// Marching cubes on the finest cells of the octree: the 256-entry cell table
// (derived from the face rules at start-up, so neighbouring cells always agree
// on a shared face), one-cell polygonisation, and a streaming ".raw" writer.
//
// Watch for: cells with an undefined or non-finite corner are skipped, so an
// unfilled hole stays open instead of growing a false sheet towards the
// undefined value.

#include "distancefield/octree.h"

#include <QByteArray>
#include <QString>

#include <cstdint>

class QFileDevice;

// Sign triple of corner i (bit 0 selects x, bit 1 y, bit 2 z).
inline constexpr int cornerSign[8][3] = {{-1, -1, -1}, {+1, -1, -1}, {-1, +1, -1}, {+1, +1, -1},
                                         {-1, -1, +1}, {+1, -1, +1}, {-1, +1, +1}, {+1, +1, +1}};

// The cell table. Entry c (bit i set when corner i is above the iso value)
// holds 41 integers, unused places -1:
//   [0] n cut edges; [1..12] lower corner of cut edge k; [13..24] its higher
//   corner; [25] m triangles; [26..40] three point numbers per triangle.
// A triangle (a, b, c) in table order is written as c, b, a; in that order its
// right-hand normal points towards the corners above the iso value.
class MarchingCubesTable {
public:
  static constexpr int EntrySize = 41;
  static constexpr int CountPlace = 0;
  static constexpr int LowerPlace = 1;
  static constexpr int HigherPlace = 13;
  static constexpr int TriangleCountPlace = 25;
  static constexpr int TrianglePlace = 26;

  // The one table, built on first use.
  static const MarchingCubesTable& instance();

  const int32_t* entry(int configuration) const { return data[configuration & 255]; }

  int32_t data[256][EntrySize];

private:
  MarchingCubesTable();
};

// One polygonised cell.
struct CellPolygons {
  int configuration = 0;
  int n = 0;               //!< cut edges (intersection points), 0..12
  int lower[12] = {};      //!< lower-numbered corner of point k
  int higher[12] = {};     //!< higher-numbered corner of point k
  float t[12] = {};        //!< point k = t * P(higher) + (1 - t) * P(lower)
  int m = 0;               //!< triangles, 0..5
  int triangles[15] = {};  //!< point numbers, table order
};

// Configuration, cut edges and their interpolation parameters of one cell.
// A value equal to iso counts as not above.
void polygonizeCell(const float values[8], float iso, CellPolygons& out);

// The cell filter of mesh extraction and elliptical surfels: a finest leaf at
// the octree's depth, complete, with all eight corners present, finite and
// defined.
bool isExtractableCell(const Octree& octree, const CellDescriptor& d);

// Corner positions of a cell (world), centre + halfSize * cornerSign[i],
// computed from the vertex's location code so that every cell sharing a
// vertex gets the same floats and the mesh welds without cracks.
void cellCornerPositions(const Octree& octree, const CellDescriptor& d, Vector3D out[8]);

// Writes the zero level set as a ".raw" triangle list: one line per triangle,
// nine coordinates separated by blanks, "\r\n" line ends, cells in traversal
// order. The output is streamed; nothing is kept beyond one cell. It goes to
// a temporary file beside the target, renamed over it only when complete, so
// a failed write leaves the earlier file as it was; a device or a pipe is
// written in place.
class MeshWriter : public OctreeVisitor {
public:
  enum Status { Written, NotOpened, NotWritten };

  MeshWriter(Octree* octree, const QString& fileName);
  ~MeshWriter() override;
  MeshWriter(const MeshWriter&) = delete;
  MeshWriter& operator=(const MeshWriter&) = delete;

  // False when the file could not be opened (status NotOpened) or not be
  // written completely (NotWritten: a short write, a failed flush or
  // rename); *error then names the file and the reason. A short write stops
  // the walk.
  bool write(QString* error = nullptr);
  bool visit(CellDescriptor& d) override;

  Octree* octree;
  QString fileName;
  QFileDevice* file = nullptr;  // set only while writing
  QByteArray buffer;            // at most one cell past the flush size
  long long cellsPolygonized = 0;
  long long trianglesWritten = 0;
  Status status = Written;

private:
  bool flush();
};
