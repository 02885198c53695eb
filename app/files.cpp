#include "app/files.h"

#include "dialog/pwnfile.h"
#include "host/scene.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTextStream>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace hostfiles {
namespace {

QString suffixOf(const QString& fileName) { return QFileInfo(fileName).suffix().toLower(); }

bool finite(const Vector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

bool readAll(const QString& fileName, QByteArray& bytes, QString* error) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = f.errorString();
    return false;
  }
  bytes = f.readAll();
  return true;
}

// Splits into lines without the line ends; blank lines are kept so that line
// numbers in messages are the file's own.
QList<QByteArray> linesOf(const QByteArray& bytes) {
  QList<QByteArray> lines = bytes.split('\n');
  for (QByteArray& l : lines)
    if (l.endsWith('\r')) l.chop(1);
  if (!lines.isEmpty() && lines.back().trimmed().isEmpty()) lines.removeLast();
  return lines;
}

// Reads up to n numbers of a line; answers how many were numbers.
int numbers(const QByteArray& line, float* out, int n) {
  const QList<QByteArray> fields = line.simplified().split(' ');
  int got = 0;
  for (const QByteArray& f : fields) {
    if (got == n || f.isEmpty()) break;
    bool ok = false;
    out[got] = f.toFloat(&ok);
    if (!ok) break;
    ++got;
  }
  return got;
}

bool readPwnFile(const QByteArray& bytes, PointCloud& cloud, QString* error) {
  const PwnPoints points = parsePwn(bytes);
  if (points.statedCount <= 0) {
    *error = "the first line holds no surfel count";
    return false;
  }
  // The parser reads missing numbers as 0; a damaged file must not turn into
  // surfels at the origin, so every line the count promises must be there
  // with its three numbers.
  const char* at = bytes.constData();
  const char* end = at + bytes.size();
  const long long needed = 1 + 2LL * points.statedCount;
  long long line = 0;
  for (; line < needed && at < end; ++line) {
    const char* stop = static_cast<const char*>(std::memchr(at, '\n', static_cast<size_t>(end - at)));
    if (!stop) stop = end;
    if (line > 0) {
      const char* p = at;
      for (int k = 0; k < 3; ++k) {
        while (p < stop && (*p == ' ' || *p == '\t')) ++p;
        if (p < stop && *p == '+') ++p;
        float v = 0.0f;
        const auto [next, ec] = std::from_chars(p, stop, v);
        if (ec != std::errc() && ec != std::errc::result_out_of_range) {
          *error = QString("line %1 does not hold three numbers").arg(line + 1);
          return false;
        }
        p = next;
      }
    }
    at = stop + 1;
  }
  if (line < needed) {
    *error = QString("the count line promises %1 surfels (%2 lines) but the file has %3 lines")
                 .arg(points.statedCount).arg(needed).arg(line);
    return false;
  }
  for (size_t i = 0; i < points.positions.size(); ++i)
    if (!finite(points.positions[i]) || !finite(points.normals[i])) {
      *error = QString("surfel %1 has a coordinate that is not a finite number").arg(i + 1);
      return false;
    }
  cloud = PointCloud();
  cloud.positions = points.positions;
  cloud.normals = points.normals;
  return true;
}

bool readXyzFile(const QByteArray& bytes, PointCloud& cloud, QString* error) {
  const QList<QByteArray> lines = linesOf(bytes);
  std::vector<double> xyz;
  std::vector<float> normals;
  int columns = -1;
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i].trimmed().isEmpty() || lines[i].trimmed().startsWith('#')) continue;
    float v[6];
    const int n = numbers(lines[i], v, 6);
    if (n != 3 && n != 6) {
      *error = QString("line %1 holds %2 numbers; a point needs 3 or 6").arg(i + 1).arg(n);
      return false;
    }
    if (columns >= 0 && n != columns) {
      *error = QString("line %1 holds %2 numbers, the lines before %3").arg(i + 1).arg(n).arg(columns);
      return false;
    }
    columns = n;
    for (int k = 0; k < n; ++k)
      if (!std::isfinite(v[k])) {
        *error = QString("line %1 has a number that is not finite").arg(i + 1);
        return false;
      }
    xyz.insert(xyz.end(), v, v + 3);
    if (n == 6) normals.insert(normals.end(), v + 3, v + 6);
  }
  if (xyz.empty()) {
    *error = "the file holds no points";
    return false;
  }
  cloud = makePointCloud(xyz.data(), normals.empty() ? nullptr : normals.data(), xyz.size() / 3);
  return true;
}

bool readRawFile(const QByteArray& bytes, TriangleMesh& mesh, QString* error) {
  const QList<QByteArray> lines = linesOf(bytes);
  std::vector<Vector3D> corners;
  corners.reserve(static_cast<size_t>(lines.size()) * 3);
  for (int i = 0; i < lines.size(); ++i) {
    if (lines[i].trimmed().isEmpty()) continue;
    float v[9];
    if (numbers(lines[i], v, 9) < 9) {
      *error = QString("line %1 does not hold the nine numbers of a triangle").arg(i + 1);
      return false;
    }
    for (int k = 0; k < 3; ++k) {
      const Vector3D c(v[3 * k], v[3 * k + 1], v[3 * k + 2]);
      if (!finite(c)) {
        *error = QString("line %1 has a number that is not finite").arg(i + 1);
        return false;
      }
      corners.push_back(c);
    }
  }
  if (corners.empty()) {
    *error = "the file holds no triangles";
    return false;
  }
  mesh = weldTriangleSoup(corners);
  return true;
}

// Indices in OBJ are 1-based and may be negative (relative to the end).
bool objIndex(const QByteArray& field, size_t vertexCount, uint32_t& out) {
  const int slash = field.indexOf('/');
  bool ok = false;
  const long long i = (slash < 0 ? field : field.left(slash)).toLongLong(&ok);
  if (!ok || i == 0) return false;
  const long long index = i > 0 ? i - 1 : static_cast<long long>(vertexCount) + i;
  if (index < 0 || index >= static_cast<long long>(vertexCount)) return false;
  out = static_cast<uint32_t>(index);
  return true;
}

bool readObjFile(const QByteArray& bytes, TriangleMesh& mesh, QString* error) {
  const QList<QByteArray> lines = linesOf(bytes);
  TriangleMesh m;
  for (int i = 0; i < lines.size(); ++i) {
    const QList<QByteArray> f = lines[i].simplified().split(' ');
    if (f.isEmpty()) continue;
    if (f[0] == "v") {
      float v[3];
      if (numbers(lines[i].simplified().mid(2), v, 3) < 3 || !finite(Vector3D(v[0], v[1], v[2]))) {
        *error = QString("line %1: a vertex needs three finite numbers").arg(i + 1);
        return false;
      }
      m.vertices.push_back(Vector3D(v[0], v[1], v[2]));
    } else if (f[0] == "f") {
      std::vector<uint32_t> poly;
      for (int k = 1; k < f.size(); ++k) {
        uint32_t index = 0;
        if (!objIndex(f[k], m.vertices.size(), index)) {
          *error = QString("line %1: face corner \"%2\" names no vertex read so far").arg(i + 1).arg(QString(f[k]));
          return false;
        }
        poly.push_back(index);
      }
      if (poly.size() < 3) {
        *error = QString("line %1: a face needs three corners").arg(i + 1);
        return false;
      }
      for (size_t k = 1; k + 1 < poly.size(); ++k) m.triangles.push_back({poly[0], poly[k], poly[k + 1]});
    }
  }
  if (m.triangles.empty()) {
    *error = "the file holds no faces";
    return false;
  }
  mesh = std::move(m);
  return true;
}

bool readOffFile(const QByteArray& bytes, TriangleMesh& mesh, QString* error) {
  QList<QByteArray> tokens;
  for (const QByteArray& line : linesOf(bytes)) {
    const int hash = line.indexOf('#');
    const QByteArray text = (hash < 0 ? line : line.left(hash)).simplified();
    if (!text.isEmpty()) tokens += text.split(' ');
  }
  int at = 0;
  auto next = [&](long long& out) {
    if (at >= tokens.size()) return false;
    bool ok = false;
    out = tokens[at++].toLongLong(&ok);
    return ok;
  };
  if (tokens.isEmpty() || tokens[at++] != "OFF") {
    *error = "the file does not start with OFF";
    return false;
  }
  long long nv = 0, nf = 0, ne = 0;
  if (!next(nv) || !next(nf) || !next(ne) || nv <= 0 || nf <= 0 || nv > tokens.size() || nf > tokens.size()) {
    *error = "the counts line is missing or does not fit the file";
    return false;
  }
  TriangleMesh m;
  m.vertices.reserve(static_cast<size_t>(nv));
  for (long long i = 0; i < nv; ++i) {
    float v[3];
    for (float& c : v) {
      bool ok = at < tokens.size();
      if (ok) c = tokens[at++].toFloat(&ok);
      if (!ok || !std::isfinite(c)) {
        *error = QString("vertex %1 does not hold three finite numbers").arg(i + 1);
        return false;
      }
    }
    m.vertices.push_back(Vector3D(v[0], v[1], v[2]));
  }
  for (long long i = 0; i < nf; ++i) {
    long long n = 0;
    if (!next(n) || n < 3 || n > tokens.size()) {
      *error = QString("face %1 is missing or has fewer than three corners").arg(i + 1);
      return false;
    }
    std::vector<uint32_t> poly;
    for (long long k = 0; k < n; ++k) {
      long long index = 0;
      if (!next(index) || index < 0 || index >= nv) {
        *error = QString("face %1 names a vertex outside 0 .. %2").arg(i + 1).arg(nv - 1);
        return false;
      }
      poly.push_back(static_cast<uint32_t>(index));
    }
    for (size_t k = 1; k + 1 < poly.size(); ++k) m.triangles.push_back({poly[0], poly[k], poly[k + 1]});
  }
  mesh = std::move(m);
  return true;
}

bool commit(QSaveFile& f, QString* error) {
  if (!f.commit()) {
    *error = f.errorString();
    return false;
  }
  return true;
}

QString number(double v) { return QString::number(v, 'g', 9); }

}  // namespace

QString pointFilter() { return "Point clouds (*.pwn *.xyz)"; }
QString meshFilter() { return "Meshes (*.raw *.obj *.off)"; }
QString pointSaveFilter() { return "Points with normals (*.pwn);;Point list (*.xyz)"; }
QString meshSaveFilter() { return "Wavefront OBJ (*.obj);;Binary STL (*.stl);;Object File Format (*.off);;Triangle list (*.raw)"; }

bool isPointFile(const QString& fileName) {
  const QString s = suffixOf(fileName);
  return s == "pwn" || s == "xyz";
}

bool isMeshFile(const QString& fileName) {
  const QString s = suffixOf(fileName);
  return s == "raw" || s == "obj" || s == "off";
}

bool readPoints(const QString& fileName, PointCloud& cloud, QString* error) {
  cloud = PointCloud();
  const QString s = suffixOf(fileName);
  if (s != "pwn" && s != "xyz") {
    *error = QString("\".%1\" is not a point format this host reads (.pwn, .xyz)").arg(s);
    return false;
  }
  QByteArray bytes;
  if (!readAll(fileName, bytes, error)) return false;
  return s == "pwn" ? readPwnFile(bytes, cloud, error) : readXyzFile(bytes, cloud, error);
}

bool writePoints(const QString& fileName, const SurfelCollection& surfels, QString* error) {
  const QString s = suffixOf(fileName);
  if (s != "pwn" && s != "xyz") {
    *error = QString("\".%1\" is not a point format this host writes (.pwn, .xyz)").arg(s);
    return false;
  }
  QSaveFile f(fileName);
  if (!f.open(QIODevice::WriteOnly)) {
    *error = f.errorString();
    return false;
  }
  if (s == "pwn") {
    if (writePwn(f, surfels) < 0) {
      f.cancelWriting();
      *error = f.errorString();
      return false;
    }
  } else {
    QTextStream out(&f);
    for (int i = 0; i < surfels.getNofSurfels(); ++i) {
      const SurfelInterface* p = surfels.getSurfel(i);
      const Vector3D a = p->getPosition(), n = p->getNormal();
      out << number(a.x) << ' ' << number(a.y) << ' ' << number(a.z) << ' ' << number(n.x) << ' ' << number(n.y)
          << ' ' << number(n.z) << '\n';
    }
  }
  return commit(f, error);
}

bool readMesh(const QString& fileName, TriangleMesh& mesh, QString* error) {
  mesh = TriangleMesh();
  const QString s = suffixOf(fileName);
  if (!isMeshFile(fileName)) {
    *error = QString("\".%1\" is not a mesh format this host reads (.raw, .obj, .off)").arg(s);
    return false;
  }
  QByteArray bytes;
  if (!readAll(fileName, bytes, error)) return false;
  if (s == "raw") return readRawFile(bytes, mesh, error);
  if (s == "obj") return readObjFile(bytes, mesh, error);
  return readOffFile(bytes, mesh, error);
}

bool writeMesh(const QString& fileName, const TriangleMesh& mesh, QString* error) {
  const QString s = suffixOf(fileName);
  if (s != "raw" && s != "obj" && s != "off" && s != "stl") {
    *error = QString("\".%1\" is not a mesh format this host writes (.obj, .stl, .off, .raw)").arg(s);
    return false;
  }
  QSaveFile f(fileName);
  if (!f.open(QIODevice::WriteOnly)) {
    *error = f.errorString();
    return false;
  }
  const double* o = mesh.origin.data();
  auto corner = [&](uint32_t v, int a) { return o[a] + static_cast<double>(mesh.vertices[v][a]); };
  if (s == "stl") {
    char header[80] = {};
    std::strncpy(header, "binary STL", sizeof header);
    f.write(header, 80);
    const uint32_t count = static_cast<uint32_t>(mesh.triangles.size());
    f.write(reinterpret_cast<const char*>(&count), 4);
    for (const auto& t : mesh.triangles) {
      const Vector3D e1 = mesh.vertices[t[1]] - mesh.vertices[t[0]], e2 = mesh.vertices[t[2]] - mesh.vertices[t[0]];
      Vector3D n = Vector3D::crossProduct(e1, e2);
      const float len = n.getLength();
      if (len > 0.0f) n = n * (1.0f / len);
      float record[12] = {n.x, n.y, n.z};
      for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) record[3 + 3 * k + a] = static_cast<float>(corner(t[static_cast<size_t>(k)], a));
      f.write(reinterpret_cast<const char*>(record), sizeof record);
      const uint16_t attributes = 0;
      f.write(reinterpret_cast<const char*>(&attributes), 2);
    }
  } else {
    QTextStream out(&f);
    if (s == "raw") {
      for (const auto& t : mesh.triangles) {
        for (int k = 0; k < 3; ++k)
          for (int a = 0; a < 3; ++a) out << number(corner(t[static_cast<size_t>(k)], a)) << (k == 2 && a == 2 ? '\n' : ' ');
      }
    } else {
      if (s == "off") out << "OFF\n" << mesh.vertices.size() << ' ' << mesh.triangles.size() << " 0\n";
      for (size_t v = 0; v < mesh.vertices.size(); ++v)
        out << (s == "obj" ? "v " : "") << number(corner(static_cast<uint32_t>(v), 0)) << ' '
            << number(corner(static_cast<uint32_t>(v), 1)) << ' ' << number(corner(static_cast<uint32_t>(v), 2)) << '\n';
      const uint32_t base = s == "obj" ? 1 : 0;
      for (const auto& t : mesh.triangles)
        out << (s == "obj" ? "f " : "3 ") << t[0] + base << ' ' << t[1] + base << ' ' << t[2] + base << '\n';
    }
  }
  return commit(f, error);
}

TriangleMesh weldTriangleSoup(const std::vector<Vector3D>& corners) {
  TriangleMesh mesh;
  if (corners.empty()) return mesh;
  Vector3D lo = corners[0], hi = corners[0];
  for (const Vector3D& c : corners)
    for (int a = 0; a < 3; ++a) {
      lo[a] = std::min(lo[a], c[a]);
      hi[a] = std::max(hi[a], c[a]);
    }
  // A shared edge point may be written in two last-digit forms by the two
  // cells that computed it: weld far below any cell size, far above a digit.
  const float eps = std::max(1e-7f, 1e-5f * (hi - lo).getLength());
  using Key = std::array<long long, 3>;
  struct KeyHash {
    size_t operator()(const Key& k) const {
      return static_cast<size_t>((k[0] * 73856093) ^ (k[1] * 19349663) ^ (k[2] * 83492791));
    }
  };
  std::unordered_map<Key, std::vector<uint32_t>, KeyHash> buckets;
  std::vector<uint32_t> ids(corners.size());
  for (size_t i = 0; i < corners.size(); ++i) {
    const Vector3D& c = corners[i];
    const Key k = {static_cast<long long>(std::floor(c.x / eps)), static_cast<long long>(std::floor(c.y / eps)),
                   static_cast<long long>(std::floor(c.z / eps))};
    long long found = -1;
    for (int dz = -1; dz <= 1 && found < 0; ++dz)
      for (int dy = -1; dy <= 1 && found < 0; ++dy)
        for (int dx = -1; dx <= 1 && found < 0; ++dx) {
          const auto it = buckets.find({k[0] + dx, k[1] + dy, k[2] + dz});
          if (it == buckets.end()) continue;
          for (uint32_t id : it->second)
            if ((mesh.vertices[id] - c).getLength() <= eps) {
              found = id;
              break;
            }
        }
    if (found < 0) {
      found = static_cast<long long>(mesh.vertices.size());
      mesh.vertices.push_back(c);
      buckets[k].push_back(static_cast<uint32_t>(found));
    }
    ids[i] = static_cast<uint32_t>(found);
  }
  for (size_t t = 0; t + 2 < ids.size(); t += 3) {
    const uint32_t a = ids[t], b = ids[t + 1], c = ids[t + 2];
    if (a != b && b != c && a != c) mesh.triangles.push_back({a, b, c});
  }
  return mesh;
}

}  // namespace hostfiles
