#pragma once
// The command line's file access until the readers and writers of every
// format have their own library: ".pwn" clouds read in double (so a scan far
// from the origin keeps its shape), clouds written as ".pwn", meshes written
// by the output's extension. Every write goes to a temporary file beside the
// target and replaces it only when complete.

#include "host/pointcloud.h"
#include "host/trianglemesh.h"

#include <QString>
#include <QStringList>

#include <functional>

class QIODevice;

struct CloudReadOptions {
  bool lenient = false;  //!< accept a file whose counts disagree, dropping what is incomplete
};

// Reads a points-with-normals file. Every inconsistency that was repaired or
// ignored adds a line to *warnings; what cannot be a cloud is refused with
// *error naming the line.
bool readCloudFile(const QString& fileName, PointCloud& cloud, const CloudReadOptions& options,
                   QStringList* warnings, QString* error);

// Writes a cloud as ".pwn" in absolute coordinates with enough digits to
// come back as it was.
bool writeCloudFile(const PointCloud& cloud, const QString& fileName, QString* error);

// Extensions writeMeshFile knows, with a dot: ".ply" (binary little endian),
// ".obj", ".off", ".stl" (binary) and ".raw" (one text line per triangle).
QStringList meshExtensions();
bool writeMeshFile(const TriangleMesh& mesh, const QString& fileName, QString* error);

// Checks before any work that fileName can be written: its folder exists and
// takes a new file, and an existing file of that name is a regular file.
bool checkWritable(const QString& fileName, QString* error);
// The same file, after resolving links (false when either does not exist).
bool sameFile(const QString& a, const QString& b);

// Writes fileName through a temporary file beside it: `body` writes to the
// device (seekable) and answers false on failure; the target is replaced only
// when body succeeded and every byte reached the disk, and is otherwise left
// as it was. False with *error naming the file and the reason.
bool saveAtomically(const QString& fileName, const std::function<bool(QIODevice&)>& body, QString* error);
