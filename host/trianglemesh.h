#pragma once
// An indexed triangle mesh with shared (welded) vertices: what surface
// extraction produces, the writers store and the view draws. Like PointCloud
// its vertices are float offsets from a double origin.

#include "host/vector3d.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

struct TriangleMesh {
  std::array<double, 3> origin = {0.0, 0.0, 0.0};
  std::vector<Vector3D> vertices;             //!< relative to origin
  std::vector<std::array<uint32_t, 3>> triangles;  //!< counter-clockwise seen from outside
  // Per vertex, 1 where the vertex lies over a filled hole (invented surface),
  // 0 where it is measured; empty when nobody set it.
  std::vector<uint8_t> filled;

  size_t vertexCount() const { return vertices.size(); }
  size_t triangleCount() const { return triangles.size(); }
  bool empty() const { return triangles.empty(); }
  bool hasFilledFlags() const { return filled.size() == vertices.size() && !vertices.empty(); }
};

// Counts over the mesh's own vertex indices (no welding by tolerance).
struct MeshTopology {
  long long openEdges = 0;         //!< edges used by exactly one triangle
  long long nonManifoldEdges = 0;  //!< edges used by more than two triangles
  long long degenerateTriangles = 0;  //!< a repeated vertex index or zero area
  long long components = 0;        //!< pieces connected through shared edges
  long long boundaryLoops = 0;     //!< pieces of the graph that the open edges make
};

MeshTopology measureTopology(const TriangleMesh& mesh);

// Every use of an undirected edge by a triangle as (key, triangle), the key
// being (lower vertex << 32) | higher vertex, sorted by key, then triangle.
// A triangle edge whose ends are one vertex is left out. Costs two passes
// over the triangles and a short sort per vertex (no hashing).
std::vector<std::pair<uint64_t, uint32_t>> sortedEdgeUses(const TriangleMesh& mesh);

// Piece of every triangle (0..components-1, pieces numbered by their first
// triangle), connected through shared edges.
std::vector<uint32_t> triangleComponents(const TriangleMesh& mesh, long long* components = nullptr);

// A mesh from a triangle soup (three corners a triangle): corners within
// tolerance of each other become one vertex, triangles that collapse are
// dropped. A text format that keeps six digits writes one point in two
// last-digit forms, so a tolerance of 0 means 1e-5 of the soup's diagonal
// (at least 1e-7): far below a cell, far above a digit.
TriangleMesh weldTriangleSoup(const std::vector<Vector3D>& corners, float tolerance = 0.0f);

// Drops the vertices no triangle uses; the others keep their order and
// filled flags, and the triangles are renumbered.
void removeUnusedVertices(TriangleMesh& mesh);
