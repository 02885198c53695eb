/*
 * Turns points-with-normals text into a PointCloud and writes clouds and meshes back to disk.
 * Reading loads the whole file, indexes its lines, checks the declared count against them and only
 * then parses and normalises. The writers share one pattern: they add the origin back, collect
 * bytes in a block of about a megabyte and hand it to put(), whose false travels up to
 * saveAtomically, which then leaves the target untouched. Failures return false through fail(),
 * while repaired input only adds warnings.
 */
#include "cli/cloudio.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QTemporaryFile>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <vector>

namespace {

// Returns false so that callers can report and leave in one statement; a null error pointer just
// drops the text.
bool fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

// Up to three numbers of one line (blanks and tabs between them); answers
// how many were read.
int scanNumbers(const char* begin, const char* end, double out[3]) {
  // The copy ends the text at the line's end. strtod skips newlines as white space, so on the
  // original buffer a short line would borrow numbers from the next one.
  std::string line(begin, end);
  const char* p = line.c_str();
  int n = 0;
  while (n < 3) {
    while (*p == ' ' || *p == '\t' || *p == '\r') ++p;
    if (!*p) break;
    char* next = nullptr;
    const double v = std::strtod(p, &next);
    // No progress means the text is not a number: "1 2 x" answers 2, while "1 2 3 4" answers 3 and
    // ignores the rest.
    if (next == p) break;
    out[n++] = v;
    p = next;
  }
  return n;
}

// A short write counts as failure, and an empty block succeeds.
bool put(QIODevice& out, const QByteArray& bytes) { return out.write(bytes) == bytes.size(); }

// T fixes how many bytes are added, so callers name it: append<uint8_t>(block, 3) adds one byte,
// where a deduced int would add four.
template <typename T>
void append(QByteArray& out, T value) {
  out.append(reinterpret_cast<const char*>(&value), sizeof value);  // little endian on the hosts we build for
}

// 17 significant digits are enough to read back exactly the same double.
QByteArray number(double v) { return QByteArray::number(v, 'g', 17); }

// A block of text is flushed every this many bytes.
constexpr int FlushSize = 1 << 20;

bool writePly(const TriangleMesh& m, QIODevice& out) {
  // With an origin set, coordinates are written as double, because a float near 500000 has steps
  // of 0.03125 and would flatten fine detail. The header's type and the append calls below must
  // agree, or readers lose their place in the binary data.
  const bool far = m.origin[0] != 0.0 || m.origin[1] != 0.0 || m.origin[2] != 0.0;
  const char* type = far ? "double" : "float";
  QByteArray block = QString("ply\nformat binary_little_endian 1.0\ncomment written by voxmend-cli\n"
                             "element vertex %1\nproperty %2 x\nproperty %2 y\nproperty %2 z\n"
                             "element face %3\nproperty list uchar uint vertex_indices\nend_header\n")
                         .arg(m.vertexCount()).arg(type).arg(m.triangleCount()).toLatin1();
  for (const Vector3D& v : m.vertices) {
    for (int a = 0; a < 3; ++a) {
      if (far) append<double>(block, m.origin[a] + v[a]);
      else append<float>(block, v[a]);
    }
    if (block.size() > FlushSize && !put(out, block)) return false;
    if (block.size() > FlushSize) block.clear();
  }
  for (const auto& t : m.triangles) {
    // A face takes 13 bytes: the corner count in one byte, then three 4-byte indices, as the
    // header's list property declares.
    append<uint8_t>(block, 3);
    for (uint32_t i : t) append<uint32_t>(block, i);
    if (block.size() > FlushSize) {
      if (!put(out, block)) return false;
      block.clear();
    }
  }
  return put(out, block);
}

bool writeText(const TriangleMesh& m, QIODevice& out, const QString& suffix) {
  QByteArray block;
  // Does nothing until the block is full. The block is cleared even when the write failed, so a
  // false must end the writing.
  auto flushed = [&]() {
    if (block.size() < FlushSize) return true;
    const bool ok = put(out, block);
    block.clear();
    return ok;
  };
  auto vertex = [&](uint32_t i, char sep) {
    const Vector3D& v = m.vertices[i];
    for (int a = 0; a < 3; ++a) {
      if (a) block += sep;
      block += number(m.origin[a] + v[a]);
    }
  };
  if (suffix == "raw") {
    // The plug-in's triangle list: nine coordinates a line, six digits.
    for (const auto& t : m.triangles) {
      for (int k = 0; k < 3; ++k)
        for (int a = 0; a < 3; ++a) {
          if (k || a) block += ' ';
          block += QByteArray::number(m.origin[a] + m.vertices[t[k]][a], 'g', 6);
        }
      block += "\r\n";
      if (!flushed()) return false;
    }
    return put(out, block);
  }
  // OFF states its vertex and triangle counts up front, followed by an edge count, given as 0; OBJ
  // has no header.
  if (suffix == "off") block += "OFF\n" + QByteArray::number(qulonglong(m.vertexCount())) + ' ' +
                                QByteArray::number(qulonglong(m.triangleCount())) + " 0\n";
  for (uint32_t i = 0; i < m.vertexCount(); ++i) {
    if (suffix == "obj") block += "v ";
    vertex(i, ' ');
    block += '\n';
    if (!flushed()) return false;
  }
  for (const auto& t : m.triangles) {
    // OBJ numbers vertices from 1 and OFF from 0: the triangle 0 1 2 becomes "f 1 2 3" in one and
    // "3 0 1 2" in the other.
    if (suffix == "obj")
      block += "f " + QByteArray::number(t[0] + 1) + ' ' + QByteArray::number(t[1] + 1) + ' ' +
               QByteArray::number(t[2] + 1) + '\n';
    else
      block += "3 " + QByteArray::number(t[0]) + ' ' + QByteArray::number(t[1]) + ' ' + QByteArray::number(t[2]) + '\n';
    if (!flushed()) return false;
  }
  return put(out, block);
}

// Binary STL has an 80-byte header, a 4-byte count and 50 bytes per triangle (normal 12, corners
// 36, attribute 2), so two triangles make 184 bytes.
bool writeStl(const TriangleMesh& m, QIODevice& out) {
  QByteArray block(80, '\0');
  std::memcpy(block.data(), "voxmend-cli", 11);
  append<uint32_t>(block, static_cast<uint32_t>(m.triangleCount()));
  for (const auto& t : m.triangles) {
    const Vector3D a = m.vertices[t[0]], b = m.vertices[t[1]], c = m.vertices[t[2]];
    // Edges are taken from the vertices without the origin; the shift would cancel out anyway and
    // could only cost precision.
    Vector3D n = Vector3D::crossProduct(b - a, c - a);
    const float len = n.getLength();
    // A triangle without area keeps a zero normal instead of being divided by zero.
    if (len > 0.0f) n = n * (1.0f / len);
    for (int k = 0; k < 3; ++k) append<float>(block, n[k]);
    // STL stores floats only, so the origin is added first and the sum rounded once.
    for (uint32_t i : t)
      for (int k = 0; k < 3; ++k) append<float>(block, static_cast<float>(m.origin[k] + m.vertices[i][k]));
    append<uint16_t>(block, 0);
    if (block.size() > FlushSize) {
      if (!put(out, block)) return false;
      block.clear();
    }
  }
  return put(out, block);
}

}  // namespace

bool saveAtomically(const QString& fileName, const std::function<bool(QIODevice&)>& body, QString* error) {
  QSaveFile file(fileName);
  // Never write through to a target that is no regular file (a device, a pipe).
  file.setDirectWriteFallback(false);
  if (!file.open(QIODevice::WriteOnly))
    return fail(error, QString("%1: cannot be written: %2").arg(fileName, file.errorString()));
  // The device's own error state is checked too, in case body answers true although a write went
  // wrong.
  if (!body(file) || file.error() != QFileDevice::NoError) {
    // Copied before cancelWriting, which can replace the message with its own.
    const QString why = file.errorString();
    file.cancelWriting();
    return fail(error, QString("%1: could not be written: %2").arg(fileName, why.isEmpty() ? QString("write failed") : why));
  }
  // The target is replaced here and not before, so a failure up to this point leaves the old file
  // in place.
  if (!file.commit()) return fail(error, QString("%1: could not be written: %2").arg(fileName, file.errorString()));
  return true;
}

// Expects a count n, then n position lines, then n normal lines. cloud is assigned only at the
// very end, so a refused file leaves it as it was.
bool readCloudFile(const QString& fileName, PointCloud& cloud, const CloudReadOptions& options,
                   QStringList* warnings, QString* error) {
  const QFileInfo info(fileName);
  if (!info.exists()) return fail(error, QString("%1: no such file").arg(fileName));
  if (!info.isFile()) return fail(error, QString("%1: not a regular file").arg(fileName));
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) return fail(error, QString("%1: %2").arg(fileName, f.errorString()));
  const QByteArray text = f.readAll();
  if (text.size() != f.size()) return fail(error, QString("%1: read error: %2").arg(fileName, f.errorString()));

  // Line starts, so counts can be checked against the lines present before
  // anything is allocated for them.
  std::vector<std::pair<const char*, const char*>> lines;
  // The pairs point into text, which must stay alive and unchanged while they are used. Trailing
  // blanks and carriage returns are cut off, and the last line may lack a newline.
  for (const char *p = text.constData(), *end = p + text.size(); p < end;) {
    const char* e = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    if (!e) e = end;
    const char* q = e;
    while (q > p && (q[-1] == '\r' || q[-1] == ' ' || q[-1] == '\t')) --q;
    lines.emplace_back(p, q);
    p = e + 1;
  }
  while (!lines.empty() && lines.back().first == lines.back().second) lines.pop_back();
  auto warn = [warnings](const QString& s) {
    if (warnings) *warnings << s;
  };
  if (lines.empty()) return fail(error, QString("%1: empty file").arg(fileName));
  double countValue[3];
  // Refuses 0, negative counts, fractions such as 2.5, and nan, which never equals its own floor.
  if (scanNumbers(lines[0].first, lines[0].second, countValue) < 1 || countValue[0] < 1 ||
      countValue[0] != std::floor(countValue[0]))
    return fail(error, QString("%1: line 1: no point count").arg(fileName));
  // Empty lines at the end are already gone, but one in the middle still counts and keeps its
  // place.
  const size_t body = lines.size() - 1;
  // Compared as double before the conversion to size_t, so a huge or infinite count is refused
  // here rather than converted out of range.
  if (countValue[0] > double(body))
    return fail(error, QString("%1: count %2, %3 lines after it: normals missing")
                           .arg(fileName).arg(countValue[0], 0, 'f', 0).arg(body));
  size_t n = size_t(countValue[0]);
  // With n = 5 and 8 lines, three normals exist: strict reading refuses the file, lenient reading
  // keeps the first three points. With exactly n lines, lenient reading ends in an empty cloud.
  if (body < 2 * n) {
    const QString what = QString("count %1, %2 position lines, %3 normal lines").arg(n).arg(n).arg(body - n);
    if (!options.lenient) return fail(error, QString("%1: %2: normals missing (--lenient keeps the points that have one)").arg(fileName, what));
    warn(QString("%1: points without a normal dropped").arg(what));
  } else if (body > 2 * n) {
    warn(QString("count %1, %2 lines after it: the last %3 ignored").arg(n).arg(body).arg(body - 2 * n));
  }
  // body - n cannot wrap, since a count above body was refused earlier.
  const size_t withNormal = std::min(n, body - n);

  std::vector<double> xyz;
  std::vector<float> nxyz;
  xyz.reserve(3 * withNormal);
  nxyz.reserve(3 * withNormal);
  size_t shortLines = 0, nonFinite = 0, zeroNormals = 0;
  for (size_t i = 0; i < withNormal; ++i) {
    double p[3], v[3];
    const auto& pl = lines[1 + i];
    const auto& nl = lines[1 + n + i];
    // v stays unset when the position line is short, so it may be read only once full is known to
    // be true.
    const bool full = scanNumbers(pl.first, pl.second, p) == 3 && scanNumbers(nl.first, nl.second, v) == 3;
    if (!full) {
      if (!options.lenient) {
        const size_t bad = scanNumbers(pl.first, pl.second, p) == 3 ? 2 + n + i : 2 + i;
        return fail(error, QString("%1: line %2: three numbers expected (--lenient drops such points)").arg(fileName).arg(bad));
      }
      ++shortLines;
      continue;
    }
    // strtod accepts "nan" and "inf" as numbers, so they are caught here. Such points are dropped
    // with a warning even in strict mode, as are normals beyond 3e38, close to the largest float.
    if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) || !std::isfinite(v[0]) ||
        !std::isfinite(v[1]) || !std::isfinite(v[2]) || std::fabs(v[0]) > 3e38 || std::fabs(v[1]) > 3e38 ||
        std::fabs(v[2]) > 3e38) {
      ++nonFinite;
      continue;
    }
    const double len = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (len == 0.0) ++zeroNormals;
    for (int a = 0; a < 3; ++a) {
      xyz.push_back(p[a]);
      // Normals are scaled to unit length, (3, 0, 4) becoming (0.6, 0, 0.8); a zero normal stays
      // zero and its point is kept.
      nxyz.push_back(static_cast<float>(len > 0.0 ? v[a] / len : 0.0));
    }
  }
  if (shortLines) warn(QString("%1 points with fewer than three numbers on a line dropped").arg(shortLines));
  if (nonFinite) warn(QString("%1 points with a coordinate that is not a finite number dropped").arg(nonFinite));
  if (zeroNormals) warn(QString("%1 points have a zero normal").arg(zeroNormals));
  cloud = makePointCloud(xyz.data(), nxyz.data(), xyz.size() / 3);
  return true;
}

bool writeCloudFile(const PointCloud& cloud, const QString& fileName, QString* error) {
  return saveAtomically(fileName, [&cloud](QIODevice& out) {
    QByteArray block = QByteArray::number(qulonglong(cloud.size())) + "\r\n";
    // Two passes, because the format puts the positions of the whole cloud before its first
    // normal.
    for (int pass = 0; pass < 2; ++pass)
      for (size_t i = 0; i < cloud.size(); ++i) {
        if (pass == 0) {
          const std::array<double, 3> p = cloud.absolute(i);
          block += number(p[0]) + ' ' + number(p[1]) + ' ' + number(p[2]) + "\r\n";
        } else {
          // A cloud without normals gets zero ones, so the file still has the 2n lines
          // readCloudFile demands. Nine digits bring a float back exactly.
          const Vector3D v = cloud.hasNormals() ? cloud.normals[i] : Vector3D();
          block += QByteArray::number(v.x, 'g', 9) + ' ' + QByteArray::number(v.y, 'g', 9) + ' ' +
                   QByteArray::number(v.z, 'g', 9) + "\r\n";
        }
        if (block.size() > FlushSize) {
          if (!put(out, block)) return false;
          block.clear();
        }
      }
    return put(out, block);
  }, error);
}

QStringList meshExtensions() { return {".ply", ".obj", ".off", ".stl", ".raw"}; }

bool writeMeshFile(const TriangleMesh& mesh, const QString& fileName, QString* error) {
  const QString suffix = QFileInfo(fileName).suffix().toLower();
  // Checked before saveAtomically, so an unknown format creates no file. A name without a dot has
  // an empty suffix and is refused too, while "A.PLY" passes thanks to the lower case.
  if (!meshExtensions().contains("." + suffix))
    return fail(error, QString("%1: unknown mesh format '.%2' (%3)").arg(fileName, suffix, meshExtensions().join(" ")));
  return saveAtomically(fileName, [&](QIODevice& out) {
    if (suffix == "ply") return writePly(mesh, out);
    if (suffix == "stl") return writeStl(mesh, out);
    return writeText(mesh, out, suffix);
  }, error);
}

bool checkWritable(const QString& fileName, QString* error) {
  const QFileInfo info(fileName);
  if (info.exists() && !info.isFile())
    return fail(error, QString("%1: exists and is not a regular file").arg(fileName));
  const QString folder = info.absolutePath();
  // A bare name such as "out.ply" resolves to the current folder.
  if (!QFileInfo(folder).isDir()) return fail(error, QString("%1: folder %2 does not exist").arg(fileName, folder));
  // Creating a file is the only test that holds for every file system.
  QTemporaryFile probe(QDir(folder).filePath(".voxmend-XXXXXX"));
  if (!probe.open()) return fail(error, QString("%1: cannot write in %2: %3").arg(fileName, folder, probe.errorString()));
  // A read-only file can sit in a folder that takes new files, so the probe alone would not notice
  // it.
  if (info.exists() && !info.isWritable()) return fail(error, QString("%1: not writable").arg(fileName));
  return true;
}

bool sameFile(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
  // canonicalFilePath is empty for a missing file; without the first test two missing names would
  // count as the same file.
  return !ca.isEmpty() && ca == cb;
}
