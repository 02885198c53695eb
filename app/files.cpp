/*
 * Picks a reader or writer from the file's suffix and carries data between the io library and the
 * window's types. Point reads end in a PointCloud whose origin is kept apart from its positions,
 * and writing puts that origin back. Meshes go straight to the library, except triangle lists,
 * which are parsed here line by line and then welded. The readers write through the error pointer
 * unchecked, so callers must pass a real string.
 */
#include "app/files.h"

#include "host/scene.h"
#include "io/meshio.h"
#include "io/pointio.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <unordered_map>

namespace hostfiles {
namespace {
// Lower case lets "Scan.PLY" match "ply"; of several suffixes only the last counts.
QString suffixOf(const QString& fileName) { return QFileInfo(fileName).suffix().toLower(); }
}  // namespace

QString pointFilter() { return "Point clouds (*.pwn *.ply *.xyz *.xyzn *.txt *.obj *.off)"; }
QString meshFilter() { return "Meshes (*.ply *.obj *.off *.stl *.raw)"; }
QString pointSaveFilter() { return "Points with normals (*.pwn);;Binary PLY (*.ply)"; }
QString meshSaveFilter() {
  return "Binary PLY (*.ply);;Wavefront OBJ (*.obj);;Binary STL (*.stl);;Object File Format (*.off);;Triangle list (*.raw)";
}

bool isPointFile(const QString& fileName) {
  const QString s = suffixOf(fileName);
  return s == "pwn" || s == "xyz" || s == "xyzn" || s == "txt" || s == "ply" || s == "obj" || s == "off";
}

bool isMeshFile(const QString& fileName) {
  const QString s = suffixOf(fileName);
  return s == "raw" || s == "stl" || s == "ply" || s == "obj" || s == "off";
}

bool readPoints(const QString& fileName, PointCloud& cloud, QString* error) {
  QString e;
  if (!readPointCloud(fileName, cloud, ReadOptions(), nullptr, &e)) {
    cloud = PointCloud();
    *error = e;
    return false;
  }
  // A file that parses but has no points counts as a failure, so a true answer promises at least
  // one point.
  if (cloud.empty()) {
    *error = QString("%1: the file holds no points").arg(fileName);
    return false;
  }
  return true;
}

bool writePoints(const QString& fileName, const SurfelCollection& surfels, const std::array<double, 3>& origin,
                 QString* error) {
  PointCloud cloud = toPointCloud(surfels);
  // The surfels know nothing of the offset, so it has to be set on the copy before writing.
  cloud.origin = origin;
  return writePointCloud(cloud, fileName, error);
}

bool readMesh(const QString& fileName, TriangleMesh& mesh, QString* error) {
  // Triangle lists keep six digits: weld by tolerance, not by exact equality.
  if (suffixOf(fileName) == "raw") return readTriangleSoup(fileName, mesh, error);
  // The leading :: reaches the library's function; without it this function would call itself. A
  // file without faces can still succeed here, and openFile relies on that to tell clouds from
  // meshes.
  if (::readMesh(fileName, mesh, error)) return true;
  mesh = TriangleMesh();
  return false;
}

bool writeMesh(const QString& fileName, const TriangleMesh& mesh, QString* error) {
  return ::writeMesh(mesh, fileName, error);
}

bool readTriangleSoup(const QString& fileName, TriangleMesh& mesh, QString* error) {
  // Cleared first and filled only after the last line, so each early return leaves it empty.
  mesh = TriangleMesh();
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QString("%1: %2").arg(fileName, f.errorString());
    return false;
  }
  std::vector<Vector3D> corners;
  int line = 0;
  while (!f.atEnd()) {
    // Blank lines are counted too, so the number in a message matches the one in a text editor.
    ++line;
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    // Splitting an empty line gives one empty field, not zero fields.
    if (fields.size() == 1 && fields[0].isEmpty()) continue;
    if (fields.size() < 9) {
      *error = QString("%1: line %2 does not hold the nine numbers of a triangle").arg(fileName).arg(line);
      return false;
    }
    // Corner v takes fields 3v to 3v+2, so v = 1 reads fields 3, 4 and 5. Three corners in a row
    // make one triangle, and the weld depends on that order.
    for (int v = 0; v < 3; ++v) {
      bool okX = false, okY = false, okZ = false;
      const Vector3D c(fields[3 * v].toFloat(&okX), fields[3 * v + 1].toFloat(&okY), fields[3 * v + 2].toFloat(&okZ));
      // toFloat accepts "nan" and "inf" as numbers, so its ok flags alone would let them through.
      if (!okX || !okY || !okZ || !std::isfinite(c.x) || !std::isfinite(c.y) || !std::isfinite(c.z)) {
        *error = QString("%1: line %2 has a value that is not a finite number").arg(fileName).arg(line);
        return false;
      }
      corners.push_back(c);
    }
  }
  mesh = weldTriangleSoup(corners);
  return true;
}

}  // namespace hostfiles
