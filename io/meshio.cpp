/*
 * Reads and writes triangle meshes as PLY, OBJ, STL, OFF and RAW, the format being chosen by the
 * file name's extension. On reading, one parser per format fills a MeshData with absolute double
 * coordinates, and buildMesh turns that into float offsets from an origin. A parser returns an
 * empty string for success and a message otherwise. On writing, the triangle indices are checked
 * first, then a header and formatted pieces go through Output into a SafeFile, whose finish() is
 * told whether all writes succeeded.
 */
#include "io/meshio.h"

#include "io/inputfile.h"
#include "io/plyformat.h"
#include "io/safefile.h"
#include "io/textscan.h"

#include <QFileInfo>

#include "host/parallel.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

using namespace io_internal;

namespace {

// Absolute vertices and triangles as read, before the mesh is centred.
struct MeshData {
  // Flat x, y, z triples: vertex i starts at 3 * i, and vertexCount() relies on whole triples
  // being added.
  std::vector<double> xyz;
  std::vector<std::array<uint32_t, 3>> triangles;
  // Filled by parsePly when the file has such a property; buildMesh takes it over if it has one
  // entry per vertex.
  std::vector<uint8_t> filled;
  size_t vertexCount() const { return xyz.size() / 3; }
};

// With centre the origin becomes the middle of the bounding box, which keeps the float offsets
// small: x from 500000 to 500010 gives origin 500005 and offsets from -5 to 5. Without it the
// origin stays zero.
void buildMesh(const MeshData& in, bool centre, TriangleMesh& mesh) {
  mesh = TriangleMesh();
  const size_t n = in.vertexCount();
  if (centre && n > 0) {
    double lo[3], hi[3];
    for (int a = 0; a < 3; ++a) {
      // The bounds start inverted, so the first finite value sets both. An axis without a finite
      // value keeps lo above hi and gets origin 0 below.
      lo[a] = std::numeric_limits<double>::infinity();
      hi[a] = -lo[a];
    }
    for (size_t i = 0; i < n; ++i)
      for (int a = 0; a < 3; ++a) {
        const double v = in.xyz[3 * i + a];
        // An infinite coordinate would make the origin infinite and spoil the offsets of all
        // vertices on this axis.
        if (!std::isfinite(v)) continue;
        lo[a] = std::min(lo[a], v);
        hi[a] = std::max(hi[a], v);
      }
    for (int a = 0; a < 3; ++a) mesh.origin[a] = lo[a] <= hi[a] ? 0.5 * (lo[a] + hi[a]) : 0.0;
  }
  mesh.vertices.resize(n);
  // The difference is taken in double and then narrowed; narrowing first would round away the
  // digits that the origin is there to keep.
  for (size_t i = 0; i < n; ++i)
    mesh.vertices[i] = Vector3D(static_cast<float>(in.xyz[3 * i] - mesh.origin[0]),
                                static_cast<float>(in.xyz[3 * i + 1] - mesh.origin[1]),
                                static_cast<float>(in.xyz[3 * i + 2] - mesh.origin[2]));
  mesh.triangles = in.triangles;
  if (in.filled.size() == n) mesh.filled = in.filled;
}

// Vertices welded by exactly equal float coordinates (-0 equals 0).
class Welder {
public:
  // Keeps a reference, so the MeshData must outlive the welder.
  explicit Welder(MeshData& m) : mesh(m) {}
  uint32_t add(const float p[3]) {
    Key k;
    for (int a = 0; a < 3; ++a) {
      // Adding +0 turns -0 into 0 and leaves other numbers as they are, so both zeros get the same
      // key bits.
      const float v = p[a] + 0.0f;
      std::memcpy(&k.bits[a], &v, 4);
    }
    // The candidate id is the vertex count before the push below, which is the position where the
    // new coordinates land. For a known key the stored id is returned and nothing is added.
    const auto [it, inserted] = index.try_emplace(k, static_cast<uint32_t>(mesh.vertexCount()));
    if (inserted)
      for (int a = 0; a < 3; ++a) mesh.xyz.push_back(p[a]);
    return it->second;
  }

private:
  // Compared by bits, not as floats, so that equality agrees with the hash and a NaN finds an
  // earlier NaN of the same bits.
  struct Key {
    uint32_t bits[3];
    bool operator==(const Key& o) const { return std::memcmp(bits, o.bits, sizeof bits) == 0; }
  };
  struct Hash {
    size_t operator()(const Key& k) const {
      uint64_t h = 1469598103934665603ull;
      for (uint32_t b : k.bits) h = (h ^ b) * 1099511628211ull;
      // Multiplication carries changes upwards only; the shift brings the high bits back into the
      // low ones.
      return static_cast<size_t>(h ^ (h >> 29));
    }
  };
  MeshData& mesh;
  std::unordered_map<Key, uint32_t, Hash> index;
};

// Each line with numbers is one triangle of nine coordinates. Shared corners are found by the
// welder: two lines with two corners in common give four vertices and two triangles.
QString parseRaw(const char* data, size_t size, MeshData& out) {
  LineCursor lines(data, size);
  const char *b, *e;
  Welder weld(out);
  while (lines.next(b, e)) {
    double v[9];
    const NumberScan s = scanNumbers(b, e, v, 9, false, false);
    if (s.bad) return QString("line %1: \"%2\" is not a number").arg(lines.line).arg(tokenAt(s.bad, e));
    if (s.count == 0) continue;
    // At most nine numbers are stored, so a longer line is reported as having 10 whatever its real
    // length.
    if (s.count != 9 || s.more)
      return QString("line %1: %2 numbers, expected 9 (three corners)").arg(lines.line).arg(s.more ? 10 : s.count);
    std::array<uint32_t, 3> t;
    for (int c = 0; c < 3; ++c) {
      // Narrowed before welding, so corners that differ only beyond float precision become one
      // vertex.
      const float p[3] = {float(v[3 * c]), float(v[3 * c + 1]), float(v[3 * c + 2])};
      t[c] = weld.add(p);
    }
    out.triangles.push_back(t);
  }
  return QString();
}

// Adds a polygon fanned from its first corner; false on an index out of range.
bool addPolygon(const std::vector<double>& corners, size_t vertexCount, MeshData& out) {
  // All corners are checked before a triangle is added, so a refused polygon leaves out unchanged.
  // The negated test also refuses a NaN.
  for (double c : corners)
    if (!(c >= 0 && c < double(vertexCount))) return false;
  // Corners 0 1 2 3 give the triangles (0, 1, 2) and (0, 2, 3). Writing i + 1 < size instead of i
  // < size - 1 keeps an empty list from wrapping round; fewer than three corners add nothing.
  for (size_t i = 1; i + 1 < corners.size(); ++i)
    out.triangles.push_back({uint32_t(corners[0]), uint32_t(corners[i]), uint32_t(corners[i + 1])});
  return true;
}

// The body is walked in header order, and an element that is not used still has to be skipped to
// reach the next one. Faces are taken from elements after the vertices, because their indices are
// checked against the vertices already read.
QString parsePly(const char* data, size_t size, MeshData& out) {
  PlyHeader header;
  QString why;
  if (!parsePlyHeader(data, size, header, &why)) return why;
  const int vi = header.find("vertex");
  if (vi < 0) return "the header declares no vertex element";
  const PlyElement& vertex = header.elements[size_t(vi)];
  const int x = vertex.find("x"), y = vertex.find("y"), z = vertex.find("z"), f = vertex.find("filled");
  if (x < 0 || y < 0 || z < 0) return "the vertex element has no x, y and z properties";
  PlyBody body(header, data, size);
  std::vector<double> values, items;
  for (size_t i = 0; i < header.elements.size(); ++i) {
    const PlyElement& el = header.elements[i];
    if (int(i) == vi) {
      // The stated count is held against what the rest of the file can contain before memory is
      // reserved for it. The second bound keeps vertex indices within 32 bits.
      if (el.count > body.roomFor(el) || el.count > std::numeric_limits<uint32_t>::max())
        return body.place() + QString(": %1 vertices stated, the rest of the file holds at most %2")
                                  .arg(el.count)
                                  .arg(std::min<uint64_t>(body.roomFor(el), std::numeric_limits<uint32_t>::max()));
      values.resize(el.properties.size());
      out.xyz.reserve(size_t(el.count) * 3);
      std::vector<size_t> offsets;
      size_t recordSize = 0;
      // Where fixedLayout gives offsets and a record size, coordinates are picked straight from
      // the bytes of one block. Otherwise the loop further down reads record by record.
      if (body.fixedLayout(el, offsets, recordSize)) {
        const char* rec = body.takeRecords(el.count, recordSize);
        if (!rec) return body.error();
        const bool swap = body.swapped();
        const PlyType tx = el.properties[size_t(x)].type, ty = el.properties[size_t(y)].type,
                      tz = el.properties[size_t(z)].type;
        for (uint64_t r = 0; r < el.count; ++r, rec += recordSize) {
          out.xyz.push_back(plyValue(rec + offsets[size_t(x)], tx, swap));
          out.xyz.push_back(plyValue(rec + offsets[size_t(y)], ty, swap));
          out.xyz.push_back(plyValue(rec + offsets[size_t(z)], tz, swap));
          // Any non-zero value counts as filled and is stored as 1.
          if (f >= 0) out.filled.push_back(plyValue(rec + offsets[size_t(f)], el.properties[size_t(f)].type, swap) != 0);
        }
        continue;
      }
      for (uint64_t r = 0; r < el.count; ++r) {
        if (!body.record(el, values.data(), -1, nullptr)) return body.error();
        out.xyz.push_back(values[size_t(x)]);
        out.xyz.push_back(values[size_t(y)]);
        out.xyz.push_back(values[size_t(z)]);
        if (f >= 0) out.filled.push_back(values[size_t(f)] != 0 ? 1 : 0);
      }
    } else if (el.name == "face" && int(i) > vi) {
      // Both spellings of the property name are accepted, vertex_indices being preferred when both
      // are there.
      int list = el.find("vertex_indices");
      if (list < 0) list = el.find("vertex_index");
      if (list < 0 || !el.properties[size_t(list)].list) return "the face element has no vertex_indices list";
      if (el.count > body.roomFor(el))
        return body.place() + QString(": %1 faces stated, the rest of the file holds at most %2").arg(el.count).arg(body.roomFor(el));
      values.resize(el.properties.size());
      // A triangle takes its count and three indices: at least four bytes.
      out.triangles.reserve(std::min<uint64_t>(el.count, body.roomFor(el) / 4));
      const PlyProperty& indices = el.properties[size_t(list)];
      if (header.format != PlyHeader::Ascii && el.properties.size() == 1) {
        // The common face element, a list alone: triangles read straight.
        const size_t countSize = plySize(indices.countType), itemSize = plySize(indices.type);
        const bool swap = body.swapped();
        const uint32_t n = uint32_t(out.vertexCount());
        for (uint64_t r = 0; r < el.count; ++r) {
          // Taken before the face is read, so that a message points to its start and not to where
          // reading stopped.
          const PlyBody::Mark at = body.mark();
          const char* c = body.takeRecords(1, countSize);
          if (!c) return body.error();
          const double k = plyValue(c, indices.countType, swap);
          if (k == 3) {
            const char* q = body.takeRecords(3, itemSize);
            if (!q) return body.place(at) + ": a list runs past the end of the data";
            const double a = plyValue(q, indices.type, swap), b = plyValue(q + itemSize, indices.type, swap),
                         d = plyValue(q + 2 * itemSize, indices.type, swap);
            // The indices stay in double until they have passed: a NaN fails these comparisons,
            // and a negative or huge value is never cast to an integer.
            if (!(a >= 0 && a < n && b >= 0 && b < n && d >= 0 && d < n))
              return body.place(at) + QString(": face %1 has a vertex index out of range").arg(r);
            out.triangles.push_back({uint32_t(a), uint32_t(b), uint32_t(d)});
            continue;
          }
          // Compared in double: a float or double count may be NaN or past any integer.
          if (!(k >= 0) || k > static_cast<double>(body.roomFor(el) * countSize / itemSize + 1))
            return body.place(at) + ": a list runs past the end of the data";
          // The allocation comes after the bound above, so a wrong count cannot ask for far more
          // than the data left. items keeps its storage from one face to the next.
          items.resize(size_t(k));
          const char* q = body.takeRecords(uint64_t(k), itemSize);
          if (!q) return body.place(at) + ": a list runs past the end of the data";
          for (size_t i = 0; i < items.size(); ++i) items[i] = plyValue(q + i * itemSize, indices.type, swap);
          if (!addPolygon(items, out.vertexCount(), out))
            return body.place(at) + QString(": face %1 has a vertex index out of range").arg(r);
        }
        continue;
      }
      // ASCII faces and those with further properties come this way; the index list goes into
      // items and the other values are not used.
      for (uint64_t r = 0; r < el.count; ++r) {
        const PlyBody::Mark at = body.mark();
        if (!body.record(el, values.data(), list, &items)) return body.error();
        if (!addPolygon(items, out.vertexCount(), out))
          return body.place(at) + QString(": face %1 has a vertex index out of range").arg(r);
      }
    } else if (!body.skip(el)) {
      return body.error();
    }
  }
  return QString();
}

// 1-based, or negative counted back from the latest vertex.
bool objIndex(const char*& p, const char* e, size_t vertexCount, double& index) {
  // Reads the leading integer of a token such as 7/2/5 and moves p past the whole token. The range
  // is left to addPolygon.
  long long v = 0;
  const auto r = std::from_chars(p, e, v);
  if (r.ec != std::errc() || r.ptr == p) return false;
  p = r.ptr;
  while (p < e && !isBlank(*p)) ++p;  // "/vt/vn" parts
  // With 10 vertices so far, 7 gives 6 and -1 gives 9. -11 gives -1, which addPolygon refuses.
  index = v > 0 ? double(v - 1) : double(static_cast<long long>(vertexCount) + v);
  return v != 0;
}

// Vertices and faces may alternate. A face is checked against the vertices above it, since
// out.vertexCount() is the count so far, and negative indices count back from the same point.
QString parseObj(const char* data, size_t size, MeshData& out) {
  LineCursor lines(data, size);
  const char *b, *e;
  std::vector<double> corners;
  while (lines.next(b, e)) {
    while (b < e && isBlank(*b)) ++b;
    // A keyword of one letter must be followed by a blank, so vn, vt and usemtl lines are passed
    // over here. Other one-letter lines match neither branch below.
    if (e - b < 2 || !isBlank(b[1])) continue;
    if (b[0] == 'v') {
      double v[3];
      // s.more is not looked at, unlike in parseRaw, so further numbers after the third do not
      // refuse the line.
      const NumberScan s = scanNumbers(b + 1, e, v, 3, false, true);
      if (s.bad) return QString("line %1: \"%2\" is not a number").arg(lines.line).arg(tokenAt(s.bad, e));
      if (s.count < 3) return QString("line %1: a v line with %2 numbers, expected 3").arg(lines.line).arg(s.count);
      out.xyz.insert(out.xyz.end(), v, v + 3);
    } else if (b[0] == 'f') {
      corners.clear();
      const char* p = b + 1;
      while (true) {
        while (p < e && isBlank(*p)) ++p;
        if (p >= e || *p == '#') break;
        double index;
        // objIndex moves p, so the start is kept for quoting the token in the message.
        const char* start = p;
        if (!objIndex(p, e, out.vertexCount(), index))
          return QString("line %1: \"%2\" is not a vertex index").arg(lines.line).arg(tokenAt(start, e));
        corners.push_back(index);
      }
      if (corners.size() < 3) return QString("line %1: a face with %2 corners").arg(lines.line).arg(corners.size());
      if (!addPolygon(corners, out.vertexCount(), out))
        return QString("line %1: a vertex index out of range (%2 vertices so far)").arg(lines.line).arg(out.vertexCount());
    }
  }
  return QString();
}

// The order is fixed: keyword, counts, one line per vertex, then one line per face. Each step
// continues with the cursor where the step before left it.
QString parseOff(const char* data, size_t size, MeshData& out) {
  LineCursor lines(data, size);
  const char *b = nullptr, *e = nullptr, *p = nullptr;
  QByteArray key;
  QString why = offKeyword(lines, b, e, p, key);
  if (!why.isEmpty()) return why;
  double counts[3];
  NumberScan s;
  why = offCounts(lines, b, e, p, counts, s);
  if (!why.isEmpty()) return why;
  // The edge count may be missing and is not used. A NaN count is refused too, because it is
  // unequal to its own floor.
  if (s.bad || s.count < 2 || counts[0] < 0 || counts[1] < 0 || counts[0] != std::floor(counts[0]) ||
      counts[1] != std::floor(counts[1]))
    return QString("line %1: expected the vertex, face and edge counts").arg(lines.line);
  // Each vertex and face needs a line of its own, so larger counts, infinity included, are refused
  // before they are cast and memory is reserved.
  const double room = double(lines.linesLeft());
  if (counts[0] + counts[1] > room)
    return QString("line %1: %2 vertices and %3 faces stated, only %4 lines follow").arg(lines.line).arg(counts[0], 0, 'f', 0).arg(counts[1], 0, 'f', 0).arg(room, 0, 'f', 0);
  const size_t nv = size_t(counts[0]), nf = size_t(counts[1]);
  out.xyz.reserve(nv * 3);
  for (size_t i = 0; i < nv; ++i) {
    if (!nextDataLine(lines, b, e)) return QString("line %1: the file ends after %2 of %3 vertices").arg(lines.line).arg(i).arg(nv);
    double v[3];
    const NumberScan t = scanNumbers(b, e, v, 3, false, true);
    if (t.bad) return QString("line %1: \"%2\" is not a number").arg(lines.line).arg(tokenAt(t.bad, e));
    if (t.count < 3) return QString("line %1: %2 numbers, expected 3").arg(lines.line).arg(t.count);
    out.xyz.insert(out.xyz.end(), v, v + 3);
  }
  std::vector<double> corners;
  for (size_t i = 0; i < nf; ++i) {
    if (!nextDataLine(lines, b, e)) return QString("line %1: the file ends after %2 of %3 faces").arg(lines.line).arg(i).arg(nf);
    double k;
    const char* q = b;
    while (q < e && isBlank(*q)) ++q;
    // A corner takes at least one character, so the count cannot exceed what is left of the line.
    // In "3 0 1 2" six characters follow the 3. This bounds the allocation below.
    if (!parseNumber(q, e, k) || k < 3 || k != std::floor(k) || k > double(e - q))
      return QString("line %1: a face needs its corner count (3 or more)").arg(lines.line);
    corners.assign(size_t(k), 0.0);
    // Reading stops after k corners; t.more is not checked, so values after them, such as a
    // colour, are ignored.
    const NumberScan t = scanNumbers(q, e, corners.data(), int(k), false, true);
    if (t.bad || t.count < int(k)) return QString("line %1: a face with fewer corners than its count").arg(lines.line);
    // addPolygon checks the range alone, so fractions are refused here.
    for (double c : corners)
      if (c != std::floor(c)) return QString("line %1: a corner index that is not a whole number").arg(lines.line);
    // The check of nv keeps the stated range from wrapping round when there are no vertices.
    if (!addPolygon(corners, nv, out)) return QString("line %1: a vertex index out of range (0..%2)").arg(lines.line).arg(nv ? nv - 1 : 0);
  }
  return QString();
}

QString parseStl(const char* data, size_t size, MeshData& out) {
  Welder weld(out);
  // The size is tested before the word "solid", as a binary header may begin with that word too. A
  // count of 2 fits exactly when the file has 84 + 2 * 50 = 184 bytes.
  const bool binarySize = size >= 84 && [&] {
    uint32_t n;
    std::memcpy(&n, data + 80, 4);
    return (size - 84) / 50 == n && (size - 84) % 50 == 0;
  }();
  const bool text = size >= 5 && std::memcmp(data, "solid", 5) == 0 && !binarySize;
  if (!text) {
    if (size < 84) return QString("byte %1: a binary STL needs 84 header bytes").arg(size);
    uint32_t n;
    std::memcpy(&n, data + 80, 4);
    // Too few bytes are refused, while bytes after the last stated triangle are ignored.
    if ((size - 84) / 50 < n) return QString("byte 80: %1 triangles stated, the file holds %2").arg(n).arg((size - 84) / 50);
    for (uint32_t t = 0; t < n; ++t) {
      // Steps over the 80-byte header, the count and the record's own 12-byte normal. The corners
      // of triangle 1 start at 84 + 50 + 12 = 146. memcpy is used because such offsets need not be
      // aligned for a float.
      const char* rec = data + 84 + size_t(t) * 50 + 12;
      std::array<uint32_t, 3> tri;
      for (int c = 0; c < 3; ++c) {
        float p[3];
        std::memcpy(p, rec + 12 * c, 12);
        tri[size_t(c)] = weld.add(p);
      }
      out.triangles.push_back(tri);
    }
    return QString();
  }
  LineCursor lines(data, size);
  const char *b, *e;
  float corner[3][3];
  int corners = 0;
  while (lines.next(b, e)) {
    while (b < e && isBlank(*b)) ++b;
    // Lines other than vertex and endfacet are passed over, so the normals in the file have no
    // effect.
    if (e - b >= 6 && std::memcmp(b, "vertex", 6) == 0) {
      double v[3];
      const NumberScan s = scanNumbers(b + 6, e, v, 3, false, false);
      if (s.bad || s.count != 3 || s.more) return QString("line %1: a vertex line needs 3 numbers").arg(lines.line);
      if (corners == 3) return QString("line %1: a facet with more than 3 vertices").arg(lines.line);
      for (int a = 0; a < 3; ++a) corner[corners][a] = float(v[a]);
      ++corners;
    } else if (e - b >= 8 && std::memcmp(b, "endfacet", 8) == 0) {
      if (corners != 3) return QString("line %1: a facet with %2 vertices").arg(lines.line).arg(corners);
      // Welding waits until the facet is complete. A braced list is evaluated from left to right,
      // so new vertices are numbered in corner order.
      out.triangles.push_back({weld.add(corner[0]), weld.add(corner[1]), weld.add(corner[2])});
      corners = 0;
    }
  }
  return QString();
}

// --- writers

void appendNumber(QByteArray& out, double v) {
  // Without a precision to_chars gives the shortest text that reads back as the same double,
  // independent of the locale; that fits well within 32 characters.
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, qsizetype(r.ptr - text));
}

void appendInteger(QByteArray& out, unsigned long long v) {
  // The largest 64-bit value has 20 digits.
  char text[24];
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, qsizetype(r.ptr - text));
}

// T sets the width of the field, so callers name it: a uint32_t of 7 adds the bytes 07 00 00 00.
template <typename T>
void appendLE(QByteArray& out, T v) {
  out.append(reinterpret_cast<const char*>(&v), qsizetype(sizeof v));  // the targets this builds for are little endian
}

// The header goes into buffer; the items are formatted in pieces on threads
// and written in order, one round of pieces being written while the next is
// formatted, so the bytes do not depend on the thread count and memory stays
// a few megabytes a thread.
class Output {
public:
  Output(SafeFile& f, int threads) : file(f), threads(resolveThreads(threads)) {}
  // Holds the header text until the next items() or flush() writes and empties it.
  QByteArray buffer;
  // Turns false at the first failed write and stays so; later writes are then skipped.
  bool ok = true;

  using Format = std::function<void(QByteArray& out, size_t begin, size_t end)>;
  // Threads only where formatting outweighs the write (".raw"'s six-digit
  // floats): the other formats are bound by the write and the disk, and on
  // two cores several threads were measured slower than one.
  void items(size_t count, size_t bytesEach, bool slowFormat, const Format& format) {
    // The header has to reach the file before the first item.
    if (!flush()) return;
    // About 1 MiB a piece: at 100 bytes an item that is 1048576 / 100 = 10485 items. The two max
    // calls prevent a division by zero and a step of zero.
    const size_t grain = std::max<size_t>(1, (size_t(1) << 20) / std::max<size_t>(bytesEach, 1));
    if (threads <= 1 || !slowFormat || count <= grain) {
      QByteArray piece;
      for (size_t b = 0; b < count && ok; b += grain) {
        // resize(0) keeps the allocated storage for the next piece, which clear() would free.
        piece.resize(0);
        format(piece, b, std::min(count, b + grain));
        write(piece);
      }
      return;
    }
    const size_t perRound = grain * size_t(threads) * 2;
    std::vector<QByteArray> rounds[2];
    rounds[0].resize(size_t(threads) * 2);
    rounds[1].resize(size_t(threads) * 2);
    std::thread writer;
    bool written = true;  // by the writer thread, read once it is joined
    int side = 0;
    for (size_t first = 0; first < count; first += perRound, side ^= 1) {
      const size_t last = std::min(count, first + perRound);
      // Rounded up so that a short last piece is counted: 25000 items in pieces of 10485 make 3.
      const size_t n = (last - first + grain - 1) / grain;
      std::vector<QByteArray>& pieces = rounds[side];
      parallelFor(n, threads, 1, [&](size_t p0, size_t p1, int) {
        for (size_t p = p0; p < p1; ++p) {
          pieces[p].resize(0);
          format(pieces[p], first + p * grain, std::min(last, first + (p + 1) * grain));
        }
      });
      // The previous round must be finished here for three reasons: its bytes come first in the
      // file, written may be read only after the join, and its set of pieces is refilled in the
      // next round.
      if (writer.joinable()) writer.join();
      if (!written) break;
      // The thread runs on past this iteration, so n is copied. pieces refers to an element of
      // rounds, which lives until the join after the loop.
      auto writeRound = [this, &pieces, n, &written] {
        for (size_t p = 0; p < n && written; ++p) written = writeOne(pieces[p]);
      };
      try {
        writer = std::thread(writeRound);
      } catch (const std::system_error&) {
        writeRound();  // no room for another thread
      }
    }
    // Waits for the last round; destroying a std::thread that is still joinable would end the
    // program.
    if (writer.joinable()) writer.join();
    ok = ok && written;
  }
  bool flush() {
    write(buffer);
    buffer.resize(0);
    return ok;
  }

private:
  // A short write counts as a failure, and an empty array as a success without touching the
  // device.
  bool writeOne(const QByteArray& bytes) { return bytes.isEmpty() || file.device()->write(bytes) == bytes.size(); }
  void write(const QByteArray& bytes) { ok = ok && writeOne(bytes); }
  SafeFile& file;
  const int threads;
};

// The float offset is widened and added in double, so the digits of a large origin survive.
std::array<double, 3> absolute(const TriangleMesh& m, uint32_t i) {
  const Vector3D& v = m.vertices[i];
  return {m.origin[0] + v.x, m.origin[1] + v.y, m.origin[2] + v.z};
}

void writePly(const TriangleMesh& m, Output& out) {
  // The flags and colours are written when there is one flag per vertex; otherwise the header
  // leaves those properties out.
  const bool flags = m.hasFilledFlags();
  out.buffer += "ply\nformat binary_little_endian 1.0\ncomment written by Voxmend\n";
  if (flags) out.buffer += "comment filled = 1 marks surface over a filled hole (coloured orange)\n";
  out.buffer += "element vertex " + QByteArray::number(qulonglong(m.vertexCount())) + "\n";
  out.buffer += "property double x\nproperty double y\nproperty double z\n";
  if (flags) out.buffer += "property uchar filled\nproperty uchar red\nproperty uchar green\nproperty uchar blue\n";
  out.buffer += "element face " + QByteArray::number(qulonglong(m.triangleCount())) + "\n";
  out.buffer += "property list uchar int vertex_indices\nend_header\n";
  // Three doubles take 24 bytes, and the flag with its colour four more. These sizes and the order
  // of the bytes must follow the properties declared above.
  out.items(m.vertexCount(), flags ? 28 : 24, false, [&](QByteArray& o, size_t b, size_t e) {
    o.reserve(qsizetype((e - b) * (flags ? 28 : 24)));
    for (size_t i = b; i < e; ++i) {
      const std::array<double, 3> p = absolute(m, uint32_t(i));
      o.append(reinterpret_cast<const char*>(p.data()), qsizetype(sizeof(double) * 3));
      if (flags) {
        const uint8_t f = m.filled[i] ? 1 : 0;
        // Same order as in the header: filled, red, green, blue. Vertices that are not filled
        // become grey.
        const uint8_t rgb[4] = {f, uint8_t(f ? 255 : 190), uint8_t(f ? 140 : 190), uint8_t(f ? 0 : 190)};
        o.append(reinterpret_cast<const char*>(rgb), 4);
      }
    }
  });
  // One count byte and three four-byte indices make 13 bytes.
  out.items(m.triangleCount(), 13, false, [&](QByteArray& o, size_t b, size_t e) {
    o.reserve(qsizetype((e - b) * 13));
    for (size_t t = b; t < e; ++t) {
      appendLE<uint8_t>(o, 3);
      for (uint32_t v : m.triangles[t]) appendLE<int32_t>(o, int32_t(v));
    }
  });
}

// The text formats' vertex lines ("x y z" after lead) and face lines (lead,
// then the corners counted from first).
void writeTextVertices(const TriangleMesh& m, Output& out, const char* lead) {
  // 40 is an estimate that sets the piece size; longer lines just make larger pieces.
  out.items(m.vertexCount(), 40, false, [&](QByteArray& o, size_t b, size_t e) {
    for (size_t i = b; i < e; ++i) {
      const std::array<double, 3> p = absolute(m, uint32_t(i));
      o += lead;
      appendNumber(o, p[0]);
      o += ' ';
      appendNumber(o, p[1]);
      o += ' ';
      appendNumber(o, p[2]);
      o += '\n';
    }
  });
}

void writeTextFaces(const TriangleMesh& m, Output& out, char lead, unsigned long long first) {
  out.items(m.triangleCount(), 24, false, [&](QByteArray& o, size_t b, size_t e) {
    for (size_t t = b; t < e; ++t) {
      o += lead;
      for (uint32_t v : m.triangles[t]) {
        o += ' ';
        // first is a 64-bit value, so the sum cannot wrap in 32 bits. The triangle {0, 1, 2}
        // becomes "f 1 2 3" in OBJ and "3 0 1 2" in OFF.
        appendInteger(o, v + first);
      }
      o += '\n';
    }
  });
}

void writeObj(const TriangleMesh& m, Output& out) {
  out.buffer += "# written by Voxmend\n";
  writeTextVertices(m, out, "v ");
  writeTextFaces(m, out, 'f', 1);
}

void writeOff(const TriangleMesh& m, Output& out) {
  out.buffer += "OFF\n";
  appendInteger(out.buffer, m.vertexCount());
  out.buffer += ' ';
  appendInteger(out.buffer, m.triangleCount());
  // The edge count is written as 0; parseOff does not use it.
  out.buffer += " 0\n";
  writeTextVertices(m, out, "");
  // The lead character serves as the corner count that starts each OFF face.
  writeTextFaces(m, out, '3', 0);
}

void writeStl(const TriangleMesh& m, Output& out) {
  // Zeroed first, so the rest of the 80 bytes is defined; the text's terminator is not copied. The
  // text does not begin with "solid", which parseStl looks for in text files.
  char header[80] = {};
  const char text[] = "binary STL written by Voxmend";
  std::memcpy(header, text, sizeof text - 1);
  out.buffer.append(header, 80);
  appendLE<uint32_t>(out.buffer, uint32_t(m.triangleCount()));
  // A record is 12 bytes of normal, 36 of corners and 2 at the end.
  out.items(m.triangleCount(), 50, false, [&](QByteArray& o, size_t b, size_t e) {
    o.reserve(qsizetype((e - b) * 50));
    for (size_t t = b; t < e; ++t) {
      std::array<double, 3> p[3];
      for (int c = 0; c < 3; ++c) p[c] = absolute(m, m.triangles[t][size_t(c)]);
      // The normal from the relative floats: at 1e7 the absolute ones have lost the shape.
      const Vector3D& a = m.vertices[m.triangles[t][0]];
      const Vector3D& bv = m.vertices[m.triangles[t][1]];
      const Vector3D& c = m.vertices[m.triangles[t][2]];
      const double u[3] = {double(bv.x) - a.x, double(bv.y) - a.y, double(bv.z) - a.z};
      const double w[3] = {double(c.x) - a.x, double(c.y) - a.y, double(c.z) - a.z};
      // Corners (0, 0, 0), (1, 0, 0) and (0, 1, 0) give (0, 0, 1), which points to the side from
      // which they run counter-clockwise.
      double n[3] = {u[1] * w[2] - u[2] * w[1], u[2] * w[0] - u[0] * w[2], u[0] * w[1] - u[1] * w[0]};
      const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
      // A triangle without area gets a zero normal, where dividing by its length would give NaN.
      for (double& v : n) v = len > 0 ? v / len : 0.0;
      for (double v : n) appendLE<float>(o, float(v));
      for (int k = 0; k < 3; ++k)
        for (int a2 = 0; a2 < 3; ++a2) appendLE<float>(o, float(p[k][size_t(a2)]));
      // Two closing bytes fill the record up to 50; parseStl steps over them.
      appendLE<uint16_t>(o, 0);
    }
  });
}

// The plug-in's writer: the text stream's float form, six significant digits.
void writeRaw(const TriangleMesh& m, Output& out) {
  // The one writer that passes slowFormat as true, so its pieces may be formatted on several
  // threads. Corners are written out for each triangle, without shared indices.
  out.items(m.triangleCount(), 100, true, [&](QByteArray& o, size_t b, size_t e) {
    for (size_t t = b; t < e; ++t) {
      for (int c = 0; c < 3; ++c) {
        const std::array<double, 3> p = absolute(m, m.triangles[t][size_t(c)]);
        if (c) o += ' ';
        // Six digits count from the first one of the absolute value: 123456.789 is written as
        // 123457.
        o += QByteArray::number(p[0], 'g', 6);
        o += ' ';
        o += QByteArray::number(p[1], 'g', 6);
        o += ' ';
        o += QByteArray::number(p[2], 'g', 6);
      }
      o += "\r\n";
    }
  });
}

}  // namespace

// The part after the last dot decides, in upper or lower case: scan.part.PLY is read as PLY.
MeshFormat meshFormatFor(const QString& fileName) {
  const QString ext = QFileInfo(fileName).suffix().toLower();
  if (ext == "ply") return MeshFormat::Ply;
  if (ext == "obj") return MeshFormat::Obj;
  if (ext == "stl") return MeshFormat::Stl;
  if (ext == "off") return MeshFormat::Off;
  if (ext == "raw") return MeshFormat::Raw;
  return MeshFormat::Unknown;
}

bool writeMesh(const TriangleMesh& mesh, const QString& fileName, QString* error, int threads) {
  auto fail = [&](const QString& why) {
    if (error) *error = fileName + ": " + why;
    return false;
  };
  const MeshFormat format = meshFormatFor(fileName);
  if (format == MeshFormat::Unknown) return fail("unknown mesh file extension (expected .ply, .obj, .stl, .off or .raw)");
  // The writers use these indices without a check of their own. Testing here, before the file is
  // opened, means that a refused mesh touches nothing on disk.
  for (const auto& t : mesh.triangles)
    for (uint32_t v : t)
      if (v >= mesh.vertexCount()) return fail(QString("a triangle refers to vertex %1 of %2").arg(v).arg(mesh.vertexCount()));
  SafeFile file(fileName);
  if (!file.open()) return fail("could not be opened for writing (" + file.errorString() + ")");
  Output out(file, threads);
  switch (format) {
    case MeshFormat::Ply: writePly(mesh, out); break;
    case MeshFormat::Obj: writeObj(mesh, out); break;
    case MeshFormat::Stl: writeStl(mesh, out); break;
    case MeshFormat::Off: writeOff(mesh, out); break;
    case MeshFormat::Raw: writeRaw(mesh, out); break;
    case MeshFormat::Unknown: break;
  }
  // Each writer ends with items(), which has already emptied the buffer, so flush() mainly returns
  // ok and so tells finish() whether all writes succeeded.
  if (!file.finish(out.flush())) return fail("could not be written (" + file.errorString() + ")");
  return true;
}

bool parseMesh(const char* data, size_t size, MeshFormat format, TriangleMesh& mesh, QString* error) {
  MeshData in;
  QString why;
  switch (format) {
    case MeshFormat::Ply: why = parsePly(data, size, in); break;
    case MeshFormat::Obj: why = parseObj(data, size, in); break;
    case MeshFormat::Stl: why = parseStl(data, size, in); break;
    case MeshFormat::Off: why = parseOff(data, size, in); break;
    case MeshFormat::Raw: why = parseRaw(data, size, in); break;
    case MeshFormat::Unknown: why = "unknown mesh format"; break;
  }
  // A parser may stop halfway, but what it gathered is in the local MeshData, so the caller gets
  // an empty mesh and no partial one.
  if (!why.isEmpty()) {
    mesh = TriangleMesh();
    if (error) *error = why;
    return false;
  }
  // RAW and STL coordinates were narrowed to float or stored as such, so they fit the mesh exactly
  // with a zero origin. The other formats may carry more digits and are centred.
  buildMesh(in, format != MeshFormat::Raw && format != MeshFormat::Stl, mesh);
  return true;
}

bool readMesh(const QString& fileName, TriangleMesh& mesh, QString* error) {
  // Cleared first, so that each failure below leaves an empty mesh.
  mesh = TriangleMesh();
  const MeshFormat format = meshFormatFor(fileName);
  if (format == MeshFormat::Unknown) {
    if (error) *error = fileName + ": unknown mesh file extension (expected .ply, .obj, .stl, .off or .raw)";
    return false;
  }
  InputFile input;
  // The limits are 64 GiB for a regular file and 256 MiB for a pipe or device. input owns the
  // bytes and must live until parsing is done.
  if (!input.open(fileName, qint64(1) << 36, qint64(1) << 28, error)) return false;
  QString why;
  if (!parseMesh(input.data(), input.size(), format, mesh, &why)) {
    // The parsers know nothing of the file name, so it is put in front here; messages from open()
    // already carry it.
    if (error) *error = fileName + ": " + why;
    return false;
  }
  return true;
}
