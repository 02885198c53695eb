#include "io/pointio.h"

#include "io/inputfile.h"
#include "io/plyformat.h"
#include "io/safefile.h"
#include "io/textscan.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using namespace io_internal;

namespace {

// Absolute coordinates and normals as read, before the cloud is centred.
struct Points {
  std::vector<double> xyz;
  std::vector<float> normals;
  size_t size() const { return xyz.size() / 3; }
  void add(const double* p) { xyz.insert(xyz.end(), p, p + 3); }
  void addNormal(const double* n) {
    for (int a = 0; a < 3; ++a) normals.push_back(static_cast<float>(n[a]));
  }
};

class Reader {
public:
  Reader(const ReadOptions& o, ReadReport& r) : options(o), report(r) {}
  const ReadOptions& options;
  ReadReport& report;
  QString error;
  Points points;

  bool fail(const QString& why) {
    error = why;
    return false;
  }
  void warn(const QString& what) { report.warnings << what; }

  bool xyz(const char* data, size_t size);
  bool pwn(const char* data, size_t size);
  bool obj(const char* data, size_t size);
  bool off(const char* data, size_t size);
  bool ply(const char* data, size_t size);
};

QString numbersFound(int count, bool more) { return more ? QString("more than %1").arg(count) : QString::number(count); }

bool Reader::xyz(const char* data, size_t size) {
  LineCursor lines(data, size);
  const char *b, *e;
  int width = 0;  // 3 or 6 once the first line is read
  long long firstLine = 0;
  bool dropNormals = false;
  points.xyz.reserve(std::min<size_t>(size / 6 * 3, size_t(1) << 26));
  while (lines.next(b, e)) {
    double v[6];
    const NumberScan s = scanNumbers(b, e, v, 6, true, true);
    if (s.bad) return fail(QString("line %1: \"%2\" is not a number").arg(lines.line).arg(tokenAt(s.bad, e)));
    if (s.count == 0) continue;
    int n = s.count;
    if ((n != 3 && n != 6) || s.more) {
      if (!options.lenient || n < 3)
        return fail(QString("line %1: %2 numbers, expected 3 (x y z) or 6 (x y z nx ny nz)")
                        .arg(lines.line)
                        .arg(numbersFound(n, s.more)));
      warn(QString("line %1: %2 numbers, only the first %3 read").arg(lines.line).arg(numbersFound(n, s.more)).arg(n >= 6 ? 6 : 3));
      n = n >= 6 ? 6 : 3;
    }
    if (width == 0) {
      width = n;
      firstLine = lines.line;
    } else if (n != width && !dropNormals) {
      if (!options.lenient)
        return fail(QString("line %1: %2 numbers, but line %3 had %4").arg(lines.line).arg(n).arg(firstLine).arg(width));
      warn(QString("line %1: %2 numbers after lines of %3: the normals are dropped").arg(lines.line).arg(n).arg(width));
      dropNormals = true;
    }
    points.add(v);
    if (n == 6) points.addNormal(v + 3);
  }
  if (dropNormals || width != 6) points.normals.clear();
  return true;
}

bool Reader::pwn(const char* data, size_t size) {
  LineCursor lines(data, size);
  const char *b, *e;
  if (!lines.next(b, e)) return true;  // an empty file is an empty cloud
  long long count = 0;
  {
    const char* p = b;
    while (p < e && isBlank(*p)) ++p;
    const auto r = std::from_chars(p, e, count);
    const char* q = r.ptr;
    while (q < e && isBlank(*q)) ++q;
    if (r.ec != std::errc() || r.ptr == p || q != e || count < 0)
      return fail("line 1: the count line \"" + tokenAt(p, e) + "\" is not a point count");
  }
  // Data lines after the count; trailing blank lines are not counted.
  std::vector<std::pair<const char*, const char*>> rows;
  rows.reserve(lines.linesLeft());
  long long lastData = 0;
  while (lines.next(b, e)) {
    rows.emplace_back(b, e);
    if (!isBlankLine(b, e, false)) lastData = static_cast<long long>(rows.size());
  }
  rows.resize(static_cast<size_t>(lastData));
  const long long have = static_cast<long long>(rows.size());
  long long positions = count, normals = count;
  // 2 * count is formed only once count < have, so it cannot overflow.
  const bool mismatch = have <= count ? count > 0 : have != 2 * count;
  if (mismatch) {
    QString what;
    if (have <= count) {
      what = QString("count %1, %2 position lines: normals missing").arg(count).arg(have);
      positions = have;
      normals = 0;
    } else if (have < 2 * count) {
      what = QString("count %1, %2 lines after it: %3 normals missing").arg(count).arg(have).arg(2 * count - have);
      normals = 0;
    } else {
      what = QString("count %1, %2 lines after it: %3 lines past the normals").arg(count).arg(have).arg(have - 2 * count);
    }
    if (!options.lenient) return fail("line 1: " + what);
    warn(what + (normals == 0 ? " (read without normals)" : " (ignored)"));
  }
  points.xyz.reserve(static_cast<size_t>(positions) * 3);
  bool zeroFilled = false, extraNumbers = false;
  auto row = [&](long long i, double* v) {
    const auto& r = rows[static_cast<size_t>(i)];
    const NumberScan s = scanNumbers(r.first, r.second, v, 3, false, false);
    const long long line = i + 2;
    if (s.bad) return fail(QString("line %1: \"%2\" is not a number").arg(line).arg(tokenAt(s.bad, r.second)));
    if (s.count != 3 || s.more) {
      if (!options.lenient)
        return fail(QString("line %1: %2 numbers, expected 3").arg(line).arg(numbersFound(s.count, s.more)));
      for (int k = s.count; k < 3; ++k) v[k] = 0.0;
      if (s.count < 3) zeroFilled = true;
      else extraNumbers = true;
    }
    return true;
  };
  for (long long i = 0; i < positions; ++i) {
    double v[3];
    if (!row(i, v)) return false;
    points.add(v);
  }
  points.normals.reserve(static_cast<size_t>(normals) * 3);
  for (long long i = 0; i < normals; ++i) {
    double v[3];
    if (!row(count + i, v)) return false;
    points.addNormal(v);
  }
  if (zeroFilled) warn("lines with fewer than 3 numbers were read with zeros");
  if (extraNumbers) warn("numbers after the third of a line were ignored");
  return true;
}

bool Reader::obj(const char* data, size_t size) {
  LineCursor lines(data, size);
  const char *b, *e;
  long long vnLines = 0;
  while (lines.next(b, e)) {
    while (b < e && isBlank(*b)) ++b;
    if (e - b < 2 || b[0] != 'v' || !isBlank(b[1] == 'n' ? (e - b > 2 ? b[2] : 'x') : b[1])) continue;
    const bool normal = b[1] == 'n';
    double v[3];
    const NumberScan s = scanNumbers(b + (normal ? 2 : 1), e, v, 3, false, true);
    if (s.bad) return fail(QString("line %1: \"%2\" is not a number").arg(lines.line).arg(tokenAt(s.bad, e)));
    if (s.count < 3)
      return fail(QString("line %1: a %2 line with %3 numbers, expected 3").arg(lines.line).arg(normal ? "vn" : "v").arg(s.count));
    if (normal) {
      ++vnLines;
      points.addNormal(v);
    } else {
      points.add(v);
    }
  }
  if (vnLines > 0 && static_cast<size_t>(vnLines) != points.size()) {
    warn(QString("%1 vn lines for %2 vertices: the normals are not read").arg(vnLines).arg(points.size()));
    points.normals.clear();
  }
  return true;
}

bool Reader::off(const char* data, size_t size) {
  LineCursor lines(data, size);
  const char *b, *e, *p;
  QByteArray key;
  QString why = offKeyword(lines, b, e, p, key);
  if (!why.isEmpty()) return fail(why);
  const QByteArray prefix = key.chopped(3);
  if (prefix.contains('4') || prefix.contains('n'))
    return fail(QString("line %1: \"%2\" is a variant that is not read").arg(lines.line).arg(QString::fromLatin1(key)));
  const bool withNormals = prefix.contains('N');
  double counts[3];
  NumberScan s;
  why = offCounts(lines, b, e, p, counts, s);
  if (!why.isEmpty()) return fail(why);
  if (s.bad || s.count < 2 || counts[0] < 0 || counts[0] != std::floor(counts[0]) || counts[0] > 9e15)
    return fail(QString("line %1: expected the vertex, face and edge counts").arg(lines.line));
  const size_t n = static_cast<size_t>(counts[0]);
  const size_t room = lines.linesLeft();
  if (n > room)
    return fail(QString("line %1: %2 vertices stated, only %3 lines follow").arg(lines.line).arg(n).arg(room));
  points.xyz.reserve(n * 3);
  if (withNormals) points.normals.reserve(n * 3);
  for (size_t i = 0; i < n; ++i) {
    if (!nextDataLine(lines, b, e)) return fail(QString("line %1: the file ends after %2 of %3 vertices").arg(lines.line).arg(i).arg(n));
    double v[6];
    const NumberScan t = scanNumbers(b, e, v, 6, false, true);
    if (t.bad) return fail(QString("line %1: \"%2\" is not a number").arg(lines.line).arg(tokenAt(t.bad, e)));
    const int need = withNormals ? 6 : 3;
    if (t.count < need) return fail(QString("line %1: %2 numbers, expected %3").arg(lines.line).arg(t.count).arg(need));
    points.add(v);
    if (withNormals) points.addNormal(v + 3);
  }
  return true;
}

bool Reader::ply(const char* data, size_t size) {
  PlyHeader header;
  QString why;
  if (!parsePlyHeader(data, size, header, &why)) return fail(why);
  const int vi = header.find("vertex");
  if (vi < 0) return fail("the header declares no vertex element");
  const PlyElement& vertex = header.elements[static_cast<size_t>(vi)];
  const int x = vertex.find("x"), y = vertex.find("y"), z = vertex.find("z");
  if (x < 0 || y < 0 || z < 0) return fail("the vertex element has no x, y and z properties");
  for (int c : {x, y, z})
    if (vertex.properties[static_cast<size_t>(c)].list) return fail("a vertex coordinate is declared as a list");
  int nx = vertex.find("nx"), ny = vertex.find("ny"), nz = vertex.find("nz");
  bool withNormals = nx >= 0 && ny >= 0 && nz >= 0;
  if (withNormals)
    for (int c : {nx, ny, nz})
      if (vertex.properties[static_cast<size_t>(c)].list) withNormals = false;
  if (!withNormals && (nx >= 0 || ny >= 0 || nz >= 0)) warn("the vertex normals are incomplete and not read");

  PlyBody body(header, data, size);
  for (int i = 0; i < vi; ++i)
    if (!body.skip(header.elements[static_cast<size_t>(i)])) return fail(body.error());
  const uint64_t room = body.roomFor(vertex);
  if (vertex.count > room)
    return fail(body.place() + QString(": %1 vertices stated, the rest of the file holds at most %2")
                                   .arg(vertex.count)
                                   .arg(room));
  const size_t n = static_cast<size_t>(vertex.count);
  points.xyz.reserve(n * 3);
  if (withNormals) points.normals.reserve(n * 3);
  std::vector<size_t> offsets;
  size_t recordSize = 0;
  if (body.fixedLayout(vertex, offsets, recordSize)) {
    const char* rec = body.takeRecords(n, recordSize);
    if (!rec) return fail(body.error());
    const bool swap = body.swapped();
    auto at = [&](const char* r, int k) { return plyValue(r + offsets[size_t(k)], vertex.properties[size_t(k)].type, swap); };
    for (size_t i = 0; i < n; ++i, rec += recordSize) {
      const double p[3] = {at(rec, x), at(rec, y), at(rec, z)};
      points.add(p);
      if (withNormals) {
        const double q[3] = {at(rec, nx), at(rec, ny), at(rec, nz)};
        points.addNormal(q);
      }
    }
    return true;
  }
  std::vector<double> values(vertex.properties.size());
  for (size_t i = 0; i < n; ++i) {
    if (!body.record(vertex, values.data(), -1, nullptr)) return fail(body.error());
    const double p[3] = {values[size_t(x)], values[size_t(y)], values[size_t(z)]};
    points.add(p);
    if (withNormals) {
      const double q[3] = {values[size_t(nx)], values[size_t(ny)], values[size_t(nz)]};
      points.addNormal(q);
    }
  }
  return true;
}

QString extensionOf(const QString& fileName) { return QFileInfo(fileName).suffix().toLower(); }

}  // namespace

const char* pointFormatName(PointFormat format) {
  switch (format) {
    case PointFormat::Pwn: return "pwn";
    case PointFormat::Ply: return "ply";
    case PointFormat::Xyz: return "xyz";
    case PointFormat::Obj: return "obj";
    case PointFormat::Off: return "off";
    case PointFormat::Unknown: break;
  }
  return "unknown";
}

PointFormat pointFormatForContent(const char* data, size_t size) {
  LineCursor lines(data, std::min<size_t>(size, 1 << 16));
  const char *b, *e;
  int shown = 0;
  int widths[2] = {0, 0};  // numbers on the first two data lines
  bool objWords = false;  // OBJ's other statements before the first vertex
  for (int seen = 0; shown < 3 && seen < 64 && lines.next(b, e); ++seen) {
    const QByteArray text = QByteArray(b, e - b).simplified();
    if (text.isEmpty() || text.startsWith('#')) continue;
    const QByteArray first = text.split(' ').first();
    if (shown == 0 && !objWords) {
      if (text == "ply") return PointFormat::Ply;
      if (first.endsWith("OFF") && first.size() <= 6) return PointFormat::Off;
    }
    if (first == "v" || first == "vn") return shown == 0 ? PointFormat::Obj : PointFormat::Unknown;
    if (shown == 0 && (first == "o" || first == "g" || first == "s" || first == "vt" || first == "mtllib" ||
                       first == "usemtl")) {
      objWords = true;
      continue;
    }
    if (objWords) return PointFormat::Unknown;
    double v[7];
    const NumberScan s = scanNumbers(b, e, v, 7, true, true);
    if (s.bad) return PointFormat::Unknown;
    if (shown < 2) widths[shown] = s.more ? 8 : s.count;
    ++shown;
  }
  if (widths[0] == 1 && widths[1] == 3) return PointFormat::Pwn;
  if ((widths[0] == 3 || widths[0] == 6) && (shown < 2 || widths[1] == widths[0])) return PointFormat::Xyz;
  return PointFormat::Unknown;
}

PointFormat pointFormatFor(const QString& fileName) {
  const QString ext = extensionOf(fileName);
  if (ext == "pwn") return PointFormat::Pwn;
  if (ext == "ply") return PointFormat::Ply;
  if (ext == "xyz" || ext == "xyzn" || ext == "txt") return PointFormat::Xyz;
  if (ext == "obj") return PointFormat::Obj;
  if (ext == "off") return PointFormat::Off;
  QFile file(fileName);
  if (!QFileInfo(fileName).isFile() || !file.open(QIODevice::ReadOnly)) return PointFormat::Unknown;
  const QByteArray head = file.read(1 << 16);
  return pointFormatForContent(head.constData(), static_cast<size_t>(head.size()));
}

bool parsePointCloud(const char* data, size_t size, PointFormat format, PointCloud& cloud, const ReadOptions& options,
                     ReadReport* report, QString* error) {
  ReadReport local;
  ReadReport& r = report ? *report : local;
  r = ReadReport();
  cloud = PointCloud();
  if (format == PointFormat::Unknown) format = pointFormatForContent(data, size);
  r.format = format;
  Reader reader(options, r);
  bool ok = false;
  switch (format) {
    case PointFormat::Pwn: ok = reader.pwn(data, size); break;
    case PointFormat::Ply: ok = reader.ply(data, size); break;
    case PointFormat::Xyz: ok = reader.xyz(data, size); break;
    case PointFormat::Obj: ok = reader.obj(data, size); break;
    case PointFormat::Off: ok = reader.off(data, size); break;
    case PointFormat::Unknown: reader.error = "the format is not recognised (not PLY, XYZ, OBJ, OFF or .pwn)"; break;
  }
  if (!ok) {
    if (error) *error = reader.error;
    r.hadNormals = false;
    return false;
  }
  Points& pts = reader.points;
  size_t nonFinite = 0;
  for (double v : pts.xyz)
    if (!std::isfinite(v)) ++nonFinite;
  if (nonFinite) r.warnings << QString("%1 coordinates are not finite numbers").arg(nonFinite);
  const bool normals = !pts.normals.empty() && pts.normals.size() == pts.xyz.size();
  r.hadNormals = normals && pts.size() > 0;
  cloud = makePointCloud(pts.xyz.data(), normals ? pts.normals.data() : nullptr, pts.size());
  return true;
}

bool readPointCloud(const QString& fileName, PointCloud& cloud, const ReadOptions& options, ReadReport* report,
                    QString* error) {
  cloud = PointCloud();
  if (report) *report = ReadReport();
  InputFile input;
  if (!input.open(fileName, options.maxBytes, options.maxStreamBytes, error)) return false;
  PointFormat format = pointFormatFor(fileName);
  if (format == PointFormat::Unknown) format = pointFormatForContent(input.data(), input.size());
  QString why;
  if (!parsePointCloud(input.data(), input.size(), format, cloud, options, report, &why)) {
    if (error) *error = fileName + ": " + why;
    return false;
  }
  return true;
}

namespace {

void appendLE(QByteArray& out, const void* v, size_t n) {
  // x86 and every target this builds for are little endian.
  out.append(static_cast<const char*>(v), static_cast<qsizetype>(n));
}

bool flushTo(SafeFile& file, QByteArray& buffer) {
  const bool ok = file.device()->write(buffer) == buffer.size();
  buffer.resize(0);
  return ok;
}

}  // namespace

bool writePointCloud(const PointCloud& cloud, const QString& fileName, QString* error) {
  const QString ext = extensionOf(fileName);
  auto fail = [&](const QString& why) {
    if (error) *error = fileName + ": " + why;
    return false;
  };
  const bool ply = ext == "ply";
  if (!ply && ext != "pwn") return fail("unknown point file extension (expected .pwn or .ply)");
  SafeFile file(fileName);
  if (!file.open()) return fail("could not be opened for writing (" + file.errorString() + ")");
  const size_t n = cloud.size();
  const bool normals = cloud.hasNormals();
  constexpr qsizetype FlushSize = 1 << 20;
  QByteArray buffer;
  buffer.reserve(FlushSize + 256);
  bool ok = true;
  if (ply) {
    buffer += "ply\nformat binary_little_endian 1.0\ncomment written by Voxmend\n";
    buffer += "element vertex " + QByteArray::number(static_cast<qulonglong>(n)) + "\n";
    buffer += "property double x\nproperty double y\nproperty double z\n";
    if (normals) buffer += "property float nx\nproperty float ny\nproperty float nz\n";
    buffer += "end_header\n";
    for (size_t i = 0; i < n && ok; ++i) {
      const std::array<double, 3> p = cloud.absolute(i);
      appendLE(buffer, p.data(), sizeof(double) * 3);
      if (normals) {
        const float q[3] = {cloud.normals[i].x, cloud.normals[i].y, cloud.normals[i].z};
        appendLE(buffer, q, sizeof q);
      }
      if (buffer.size() >= FlushSize) ok = flushTo(file, buffer);
    }
  } else {
    // As the dialog's writer: the text stream's float form (six significant digits).
    buffer += QByteArray::number(static_cast<qulonglong>(n)) + "\r\n";
    for (int pass = 0; pass < 2 && ok; ++pass) {
      for (size_t i = 0; i < n && ok; ++i) {
        if (pass == 0) {
          const std::array<double, 3> p = cloud.absolute(i);
          buffer += QByteArray::number(p[0], 'g', 6) + ' ' + QByteArray::number(p[1], 'g', 6) + ' ' +
                    QByteArray::number(p[2], 'g', 6) + "\r\n";
        } else {
          const Vector3D v = normals ? cloud.normals[i] : Vector3D();
          buffer += QByteArray::number(double(v.x), 'g', 6) + ' ' + QByteArray::number(double(v.y), 'g', 6) + ' ' +
                    QByteArray::number(double(v.z), 'g', 6) + "\r\n";
        }
        if (buffer.size() >= FlushSize) ok = flushTo(file, buffer);
      }
    }
  }
  if (ok) ok = flushTo(file, buffer);
  if (!file.finish(ok)) return fail("could not be written (" + file.errorString() + ")");
  return true;
}
