#pragma once
// Triangle mesh files: binary little-endian PLY, OBJ, binary STL, OFF and the
// plug-in's ".raw" triangle list, written from a TriangleMesh and read back
// into one.
//
// Watch for: STL and ".raw" store no shared vertices, so reading them welds
// vertices with exactly equal coordinates; STL holds float, so a mesh far
// from the origin loses precision there (every other format keeps double).

#include "host/trianglemesh.h"

#include <QString>

#include <cstddef>

enum class MeshFormat { Unknown, Ply, Obj, Stl, Off, Raw };

// By extension, case-insensitive (.ply .obj .stl .off .raw).
MeshFormat meshFormatFor(const QString& fileName);

// Writes by the extension, adding mesh.origin back in double:
//   .ply  binary little endian, double x y z, and with filled flags a uchar
//         "filled" property plus a red/green/blue colour (filled surface
//         orange, measured surface grey); faces as uchar/int lists; a header
//         comment naming Voxmend.
//   .obj  "v" and "f" lines (shortest round-trip digits, 1-based indices).
//   .stl  binary, float, facet normals from the triangles.
//   .off  "OFF", counts, vertices, "3 a b c" faces.
//   .raw  the plug-in's triangle list: nine numbers a line, six significant
//         digits, "\r\n", byte for byte as the plug-in's own writer.
// Atomic: written to a temporary file beside the target and renamed over it
// only when complete. False with *error naming the file and the reason (an
// unknown extension, a folder that cannot be written, a full disk); the
// earlier file of that name survives. ".raw", whose formatting outweighs the
// write, is formatted on `threads` threads (0 = the process default, see
// distancefield/parallel.h); the bytes are the same at any count.
bool writeMesh(const TriangleMesh& mesh, const QString& fileName, QString* error, int threads = 0);

// Reads a mesh by the extension: .raw (welded by exact coordinates), .ply
// (ASCII or binary, vertex x y z, optional "filled", faces as lists; polygons
// fanned into triangles), .obj ("v" and "f", indices 1-based or negative),
// .off, .stl (binary or ASCII, welded by exact coordinates). The mesh is built
// relative to the centre of its vertices' box (.raw and .stl keep origin zero:
// their float values are already all they hold). False with *error naming
// the file and the line or byte offset of the first fault.
bool readMesh(const QString& fileName, TriangleMesh& mesh, QString* error);
// Parses bytes in the given format; messages start with the fault's place.
bool parseMesh(const char* data, size_t size, MeshFormat format, TriangleMesh& mesh, QString* error);
