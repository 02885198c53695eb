#pragma once
// The host's file layer: every open and save of the window goes through these
// calls, which route to the io library's readers and writers. Reading never
// half-succeeds: on false the output is empty and *error names the problem.
// Writing is atomic: a failed save leaves an existing file as it was.

#include "host/pointcloud.h"
#include "host/trianglemesh.h"

#include <QString>

#include <array>
#include <vector>

class SurfelCollection;

namespace hostfiles {

// Open and save dialog filters.
QString pointFilter();
QString meshFilter();
QString pointSaveFilter();
QString meshSaveFilter();
// By suffix: a point-only format (.pwn .xyz .xyzn .txt), a mesh-only format
// (.raw .stl); .ply .obj .off hold either and are both.
bool isPointFile(const QString& fileName);
bool isMeshFile(const QString& fileName);

bool readPoints(const QString& fileName, PointCloud& cloud, QString* error);
// The collection in walk order with origin added back (".pwn" or ".ply").
bool writePoints(const QString& fileName, const SurfelCollection& surfels, const std::array<double, 3>& origin,
                 QString* error);

// ".raw" through readTriangleSoup, the others through the io library.
bool readMesh(const QString& fileName, TriangleMesh& mesh, QString* error);
// ".ply", ".obj", ".stl", ".off" or ".raw".
bool writeMesh(const QString& fileName, const TriangleMesh& mesh, QString* error);

// Reads a ".raw" triangle list, refusing a line that is not nine finite
// numbers, and welds it (weldTriangleSoup).
bool readTriangleSoup(const QString& fileName, TriangleMesh& mesh, QString* error);

}  // namespace hostfiles
