#pragma once
// Point cloud files: the plug-in's ".pwn", PLY (ASCII, binary little and big
// endian), XYZ text, OBJ vertices and OFF vertices, read into one PointCloud,
// and ".pwn" or binary PLY written from it.
//
// Every reader is bounded by the bytes present: no count from a header is
// trusted for an allocation before it is checked against what the rest of the
// file can hold. Coordinates are parsed as double and the cloud is built
// relative to its own centre, so a scan at 1e7 keeps its shape.

#include "host/pointcloud.h"

#include <QString>
#include <QStringList>

#include <cstddef>

enum class PointFormat { Unknown, Pwn, Ply, Xyz, Obj, Off };

// "pwn", "ply", "xyz", "obj", "off"; "unknown" for Unknown.
const char* pointFormatName(PointFormat format);

// By the file's extension (case-insensitive: .pwn .ply .xyz .xyzn .txt .obj
// .off); when the extension is missing or unknown, by the first bytes of the
// file (see pointFormatForContent). Unknown when neither tells.
PointFormat pointFormatFor(const QString& fileName);
// By content alone: "ply" and "OFF" magic words, OBJ "v " lines, a ".pwn"
// count line followed by three-number lines, lines of 3 or 6 numbers.
PointFormat pointFormatForContent(const char* data, size_t size);

struct ReadOptions {
  // Accept files with inconsistencies that can be repaired (a ".pwn" count
  // that does not match its lines, XYZ lines of mixed lengths), each repair
  // reported as a warning. Without it they are refused.
  bool lenient = false;
  qint64 maxBytes = qint64(1) << 36;        //!< largest regular file read (64 GiB)
  qint64 maxStreamBytes = qint64(1) << 28;  //!< largest input read from a pipe or device (256 MiB)
  // Text formats are parsed in pieces on this many threads (0 = the process
  // default, see distancefield/parallel.h); the cloud, the warnings and the
  // error are the same at any count.
  int threads = 0;
  size_t chunkBytes = 0;  //!< bytes of text a piece holds, cut at a line end (0 = by size and threads)
};

struct ReadReport {
  PointFormat format = PointFormat::Unknown;
  QStringList warnings;     //!< every inconsistency repaired or ignored, one line each
  bool hadNormals = false;  //!< the file held a normal for every point
};

// Reads a point file (format by pointFormatFor). The cloud's normals are empty
// when the file had none (report->hadNormals false; the caller decides).
// False with *error = one line naming the file, the line number (text) or byte
// offset (binary) of the first fault and what is wrong; the cloud is then
// left empty. report and error may be null.
bool readPointCloud(const QString& fileName, PointCloud& cloud, const ReadOptions& options, ReadReport* report,
                    QString* error);

// Parses bytes in the given format (Unknown: by content). As readPointCloud,
// with messages that start with the fault's place ("line 12: ...").
bool parsePointCloud(const char* data, size_t size, PointFormat format, PointCloud& cloud,
                     const ReadOptions& options, ReadReport* report, QString* error);

// Writes by the extension: ".pwn" as the dialog writes it (positions with the
// origin added, six significant digits, "\r\n"; zero normals when the cloud
// has none) or ".ply" (binary little endian, double x y z, float nx ny nz when
// the cloud has normals). Atomic (SafeFile). False with *error naming the
// file and the reason; the earlier file survives.
bool writePointCloud(const PointCloud& cloud, const QString& fileName, QString* error);
