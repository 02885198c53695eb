#pragma once
// The host's file layer: every open and save of the window goes through these
// calls, so the formats the window knows are exactly the ones listed here.
//
// Reading never half-succeeds: on false the output is left empty and *error
// names the problem (the caller adds the file name). Writing is atomic: a
// failed save leaves an existing file as it was.

#include "host/pointcloud.h"
#include "host/trianglemesh.h"

#include <QString>

class SurfelCollection;

namespace hostfiles {

// Open-dialog filters and the suffixes behind them (lower case, no dot).
QString pointFilter();
QString meshFilter();
QString pointSaveFilter();
QString meshSaveFilter();
bool isPointFile(const QString& fileName);
bool isMeshFile(const QString& fileName);

// ".pwn" (points with normals) and ".xyz" (one "x y z [nx ny nz]" line per point).
bool readPoints(const QString& fileName, PointCloud& cloud, QString* error);
// ".pwn" and ".xyz" (with normals) of the collection in walk order.
bool writePoints(const QString& fileName, const SurfelCollection& surfels, QString* error);

// ".raw" (one triangle of nine numbers a line, as the plug-in writes it;
// corners closer than a tiny fraction of the mesh size are welded), ".obj"
// and ".off" (polygons are fanned into triangles).
bool readMesh(const QString& fileName, TriangleMesh& mesh, QString* error);
// ".raw", ".obj", ".off" and binary ".stl".
bool writeMesh(const QString& fileName, const TriangleMesh& mesh, QString* error);

// Welds a triangle soup (three corners per triangle) into an indexed mesh:
// corners within a tolerance far below the mesh size become one vertex,
// triangles that collapse are dropped.
TriangleMesh weldTriangleSoup(const std::vector<Vector3D>& corners);

}  // namespace hostfiles
