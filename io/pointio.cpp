/*
 * Reads point files into a PointCloud and writes clouds as .ply or .pwn. The text parsers split
 * the bytes at line boundaries, parse the chunks on threads, and then collect results and faults
 * in file order, so the outcome matches a single pass. They fill Reader's absolute double
 * coordinates and float normals, which parseWith turns into the cloud once a parser has succeeded,
 * filling the report as well. readPointCloud adds the input file and, when it is mapped, hands
 * pages back as chunks are done.
 */
#include "io/pointio.h"

#include "io/inputfile.h"
#include "io/plyformat.h"
#include "io/safefile.h"
#include "io/textscan.h"

#include <QFile>
#include <QFileInfo>

#include "host/parallel.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

using namespace io_internal;

namespace {

// Leaves new elements unset, so a buffer filled by several threads is not
// written twice and pages never filled are never touched.
template <typename T>
struct NoInit : std::allocator<T> {
  // Without this, rebinding would fall back to the one inherited from std::allocator and lose the
  // construct below.
  template <typename U>
  struct rebind {
    using other = NoInit<U>;
  };
  NoInit() = default;
  template <typename U>
  NoInit(const NoInit<U>&) {}
  // resize() calls this with no arguments, and the plain new U leaves a double or float unset
  // where std::allocator would zero it. Code that resizes such a vector therefore has to write
  // every element before it reports success.
  template <typename U, typename... A>
  void construct(U* p, A&&... a) {
    if constexpr (sizeof...(A) == 0)
      ::new (static_cast<void*>(p)) U;
    else
      ::new (static_cast<void*>(p)) U(std::forward<A>(a)...);
  }
};

// Absolute coordinates and normals as read, before the cloud is centred.
struct Points {
  std::vector<double, NoInit<double>> xyz;
  std::vector<float, NoInit<float>> normals;
  size_t size() const { return xyz.size() / 3; }
  void add(const double* p) { xyz.insert(xyz.end(), p, p + 3); }
  void addNormal(const double* n) {
    for (int a = 0; a < 3; ++a) normals.push_back(static_cast<float>(n[a]));
  }
};

// A piece of text that starts at a line and ends after a '\n' (or at the end
// of the text), parsed on its own thread.
struct Chunk {
  const char* begin;
  const char* end;
  long long firstLine = 0;  //!< number of its first line
  size_t lines = 0;         //!< a last line without '\n' counts
  size_t dataLines = 0;     //!< lines with more than blanks and a '#' comment (when counted)
  size_t firstData = 0;     //!< data lines in the chunks before it
  LineCursor cursor() const {
    LineCursor c(begin, static_cast<size_t>(end - begin));
    // next() raises the line number before it returns a line, so the cursor starts one below
    // firstLine.
    c.line = firstLine - 1;
    return c;
  }
};

// An explicit chunkBytes wins, and one thread gets a single chunk. Example: 64 MiB on 4 threads
// gives 64 / 16 = 4 MiB and a byte, about 16 chunks; 8 MiB would give half a mebibyte and is
// raised to 1 MiB, so about 8 chunks.
size_t chunkBytesFor(size_t size, const ReadOptions& options, int threads) {
  if (options.chunkBytes > 0) return options.chunkBytes;
  if (threads <= 1) return std::max<size_t>(size, 1);
  // A few chunks a thread even out uneven lines; below a megabyte the
  // threads cost more than they save.
  return std::max<size_t>(size / (static_cast<size_t>(threads) * 4) + 1, size_t(1) << 20);
}

// Hands back the pages of bytes read (see InputFile::release); empty for
// bytes that are not a mapped file.
using Release = std::function<void(const char* b, const char* e)>;

// Splits [b, e) at line boundaries and numbers the chunks' lines from firstLine.
std::vector<Chunk> splitLines(const char* b, const char* e, long long firstLine, size_t chunkBytes, int threads,
                              bool countData, const Release& release) {
  std::vector<Chunk> chunks;
  for (const char* p = b; p < e;) {
    const char* stop = p + std::min(chunkBytes, static_cast<size_t>(e - p));
    if (stop < e) {
      // The search starts at the chunk's last byte, so a chunk that already ends with '\n' isn't
      // stretched by another line. A line longer than chunkBytes stays whole, and without a
      // further '\n' the chunk runs to the end.
      const char* nl = static_cast<const char*>(std::memchr(stop - 1, '\n', static_cast<size_t>(e - stop + 1)));
      stop = nl ? nl + 1 : e;
    }
    chunks.push_back({p, stop});
    p = stop;
  }
  parallelFor(chunks.size(), threads, 1, [&](size_t c0, size_t c1, int) {
    for (size_t i = c0; i < c1; ++i) {
      Chunk& c = chunks[i];
      c.lines = static_cast<size_t>(std::count(c.begin, c.end, '\n')) + (c.end[-1] != '\n' ? 1 : 0);
      if (countData) {
        LineCursor lines = c.cursor();
        const char *lb, *le;
        while (lines.next(lb, le))
          if (!isBlankLine(lb, le, true)) ++c.dataLines;
      }
      if (release) release(c.begin, c.end);
    }
  });
  long long line = firstLine;
  size_t data = 0;
  for (Chunk& c : chunks) {
    c.firstLine = line;
    c.firstData = data;
    line += static_cast<long long>(c.lines);
    data += c.dataLines;
  }
  return chunks;
}

// Each chunk is its own work item. body runs on several threads at once, so it may write only to
// what belongs to chunk i, or to rows that no other chunk writes.
void forEachChunk(const std::vector<Chunk>& chunks, int threads, const std::function<void(size_t)>& body,
                  const Release& release = {}) {
  parallelFor(chunks.size(), threads, 1, [&](size_t c0, size_t c1, int) {
    for (size_t i = c0; i < c1; ++i) {
      body(i);
      if (release) release(chunks[i].begin, chunks[i].end);
    }
  });
}

// What a chunk found that the join reports: the first fault (line 0 = none)
// and warnings in line order.
struct Faults {
  long long errorLine = 0;
  QString error;
  std::vector<std::pair<long long, QString>> warnings;
  bool fail(long long line, const QString& why) {
    errorLine = line;
    error = why;
    return false;
  }
};

// Chunk-local values appended in order to one array, on threads.
template <typename T, typename A>
void joinInOrder(std::vector<T, A>& out, std::vector<std::vector<T, A>>& parts, int threads) {
  if (parts.size() == 1) {
    out = std::move(parts[0]);
    return;
  }
  // at[i] is where part i starts: sizes 3, 6 and 3 give 0, 3, 9 and the total 12. The ranges don't
  // overlap, so the copies need no lock.
  std::vector<size_t> at(parts.size() + 1, 0);
  for (size_t i = 0; i < parts.size(); ++i) at[i + 1] = at[i] + parts[i].size();
  out.resize(at.back());
  parallelFor(parts.size(), threads, 1, [&](size_t c0, size_t c1, int) {
    for (size_t i = c0; i < c1; ++i) {
      std::copy(parts[i].begin(), parts[i].end(), out.begin() + static_cast<std::ptrdiff_t>(at[i]));
      std::vector<T, A>().swap(parts[i]);
    }
  });
}

class Reader {
public:
  // The options and the report are held by reference and must outlive the Reader. fail() and
  // warn() take no lock, so they are called only outside the chunk bodies; a body records its
  // findings in Faults or in flags of its own.
  Reader(const ReadOptions& o, ReadReport& r, Release release)
      : options(o), report(r), threads(resolveThreads(o.threads)), release(std::move(release)) {}
  const ReadOptions& options;
  ReadReport& report;
  const int threads;
  const Release release;
  QString error;
  Points points;

  bool fail(const QString& why) {
    error = why;
    return false;
  }
  void warn(const QString& what) { report.warnings << what; }
  std::vector<Chunk> split(const char* b, const char* e, long long firstLine, bool countData = false) const {
    size_t bytes = chunkBytesFor(static_cast<size_t>(e - b), options, threads);
    // Pages are handed back a chunk at a time: small chunks keep few resident.
    if (release && options.chunkBytes == 0) bytes = std::min(bytes, size_t(4) << 20);
    return splitLines(b, e, firstLine, bytes, threads, countData, release);
  }
  void eachChunk(const std::vector<Chunk>& chunks, const std::function<void(size_t)>& body) const {
    forEachChunk(chunks, threads, body, release);
  }

  bool xyz(const char* data, size_t size);
  bool pwn(const char* data, size_t size);
  bool obj(const char* data, size_t size);
  bool off(const char* data, size_t size);
  bool ply(const char* data, size_t size);

private:
  bool plyAsciiLines(const char* start, const char* end, long long startLine, const PlyElement& vertex,
                     const int (&want)[6], bool withNormals);
};

QString numbersFound(int count, bool more) { return more ? QString("more than %1").arg(count) : QString::number(count); }

// Each chunk gathers its own coordinates, normals and the lines where the width changes, since a
// chunk can't know the width used before it. The pass over the parts further down then applies the
// rule that all lines share the width of the first data line.
bool Reader::xyz(const char* data, size_t size) {
  const std::vector<Chunk> chunks = split(data, data + size, 1);
  struct Part {
    std::vector<double, NoInit<double>> xyz;
    std::vector<float, NoInit<float>> normals;
    struct Run {
      int width;
      long long line;
    };
    std::vector<Run> runs;  // where the width changes from the line before
    Faults faults;
  };
  std::vector<Part> parts(chunks.size());
  eachChunk(chunks, [&](size_t i) {
    Part& part = parts[i];
    LineCursor lines = chunks[i].cursor();
    part.xyz.reserve(chunks[i].lines * 3);
    const char *b, *e;
    // Starting at 0 makes the first data line of every chunk open a run, so the join can compare
    // it with the chunks before.
    int last = 0;
    while (lines.next(b, e)) {
      double v[6];
      const NumberScan s = scanNumbers(b, e, v, 6, true, true);
      if (s.bad) {
        part.faults.fail(lines.line, QString("line %1: \"%2\" is not a number").arg(lines.line).arg(tokenAt(s.bad, e)));
        break;
      }
      if (s.count == 0) continue;
      int n = s.count;
      // Lenient reading takes 6 numbers where there are at least 6 and otherwise 3: a line of 5 is
      // read as x y z, one of 8 as point and normal. Fewer than 3 fails either way.
      if ((n != 3 && n != 6) || s.more) {
        if (!options.lenient || n < 3) {
          part.faults.fail(lines.line, QString("line %1: %2 numbers, expected 3 (x y z) or 6 (x y z nx ny nz)")
                                           .arg(lines.line)
                                           .arg(numbersFound(n, s.more)));
          break;
        }
        part.faults.warnings.emplace_back(lines.line, QString("line %1: %2 numbers, only the first %3 read")
                                                          .arg(lines.line)
                                                          .arg(numbersFound(n, s.more))
                                                          .arg(n >= 6 ? 6 : 3));
        n = n >= 6 ? 6 : 3;
      }
      if (n != last) {
        part.runs.push_back({n, lines.line});
        last = n;
      }
      part.xyz.insert(part.xyz.end(), v, v + 3);
      if (n == 6) {
        if (part.normals.capacity() == 0) part.normals.reserve(chunks[i].lines * 3);
        for (int a = 3; a < 6; ++a) part.normals.push_back(static_cast<float>(v[a]));
      }
    }
  });
  // The width of the first line rules; events in line order, as one pass would meet them.
  int width = 0;
  long long firstLine = 0;
  bool dropNormals = false;
  for (Part& part : parts) {
    size_t w = 0;
    for (const Part::Run& run : part.runs) {
      for (; w < part.faults.warnings.size() && part.faults.warnings[w].first <= run.line; ++w)
        warn(part.faults.warnings[w].second);
      if (width == 0) {
        width = run.width;
        firstLine = run.line;
      } else if (run.width != width && !dropNormals) {
        if (!options.lenient)
          return fail(QString("line %1: %2 numbers, but line %3 had %4").arg(run.line).arg(run.width).arg(firstLine).arg(width));
        // The drop is reported once. Points keep being read; only the normals of the whole cloud
        // go, because some points would have none.
        warn(QString("line %1: %2 numbers after lines of %3: the normals are dropped").arg(run.line).arg(run.width).arg(width));
        dropNormals = true;
      }
    }
    for (; w < part.faults.warnings.size(); ++w) warn(part.faults.warnings[w].second);
    // A chunk stops at its fault, so its runs and warnings all come from lines up to there and are
    // handled first. Later chunks aren't looked at.
    if (part.faults.errorLine) return fail(part.faults.error);
  }
  std::vector<std::vector<double, NoInit<double>>> xyzParts(parts.size());
  std::vector<std::vector<float, NoInit<float>>> normalParts(parts.size());
  const bool normals = !dropNormals && width == 6;
  for (size_t i = 0; i < parts.size(); ++i) {
    xyzParts[i] = std::move(parts[i].xyz);
    if (normals) normalParts[i] = std::move(parts[i].normals);
  }
  parts.clear();
  joinInOrder(points.xyz, xyzParts, threads);
  if (normals) joinInOrder(points.normals, normalParts, threads);
  return true;
}

// The layout is a count line, then count position lines, then count normal lines, so a line's
// number alone says where its values go. That lets the arrays be sized up front and the chunks
// write straight into them without a join.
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
  const char* body = lines.p;
  const char* end = data + size;
  const std::vector<Chunk> chunks = split(body, end, 2);
  // The lines counted by split() include blank ones at the end, and the walk back from the end
  // removes them. With "1 2 3", "4 5 6" and an empty line there are 3 newlines; the walk passes
  // two of them, and the 1 left plus the last line gives have = 2. Blank lines between data lines
  // still count as rows.
  size_t newlines = 0;
  for (const Chunk& c : chunks) newlines += c.lines;
  if (body < end && end[-1] != '\n') --newlines;
  const char* q = end;
  for (; q > body && (isBlank(q[-1]) || q[-1] == '\n'); --q)
    if (q[-1] == '\n') --newlines;
  const long long have = q > body ? static_cast<long long>(newlines) + 1 : 0;
  long long positions = count, normals = count;
  // 2 * count is formed only once count < have, so it cannot overflow.
  const bool mismatch = have <= count ? count > 0 : have != 2 * count;
  // Example with count 10: 20 lines match; 7 lines give 7 positions and no normals; 15 lines give
  // 10 positions and drop the 5 normals found; 23 lines read both and ignore 3. Neither size
  // exceeds the lines present, so a huge stated count doesn't lead to a huge allocation.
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
  // Row r (line r + 2) is position r below positions, normal r - count from count on.
  points.xyz.resize(static_cast<size_t>(positions) * 3);
  points.normals.resize(static_cast<size_t>(normals) * 3);
  struct Part {
    Faults faults;
    bool zeroFilled = false, extraNumbers = false;
  };
  std::vector<Part> parts(chunks.size());
  eachChunk(chunks, [&](size_t i) {
    const Chunk& c = chunks[i];
    Part& part = parts[i];
    long long row = c.firstLine - 2;
    // Skips chunks that lie wholly past the last wanted row, or wholly in the gap between
    // positions and count that a short file leaves.
    if (row >= count + normals || (row + static_cast<long long>(c.lines) <= count && row >= positions)) return;
    LineCursor lines = c.cursor();
    const char *lb, *le;
    for (; lines.next(lb, le); ++row) {
      double v[3];
      // In the gap: with count 10 and positions 7, rows 7 to 9 can only be the blank tail of the
      // file.
      if (row >= positions && row < count) continue;
      if (row >= count + normals) break;
      const NumberScan s = scanNumbers(lb, le, v, 3, false, false);
      if (s.bad) {
        part.faults.fail(lines.line, QString("line %1: \"%2\" is not a number").arg(lines.line).arg(tokenAt(s.bad, le)));
        return;
      }
      if (s.count != 3 || s.more) {
        if (!options.lenient) {
          part.faults.fail(lines.line,
                           QString("line %1: %2 numbers, expected 3").arg(lines.line).arg(numbersFound(s.count, s.more)));
          return;
        }
        // A blank line in the middle has count 0 and becomes 0 0 0, which keeps later rows in
        // place.
        for (int k = s.count; k < 3; ++k) v[k] = 0.0;
        if (s.count < 3) part.zeroFilled = true;
        else part.extraNumbers = true;
      }
      if (row < positions)
        std::copy(v, v + 3, points.xyz.begin() + 3 * row);
      else
        for (int a = 0; a < 3; ++a) points.normals[static_cast<size_t>(3 * (row - count) + a)] = static_cast<float>(v[a]);
    }
  });
  bool zeroFilled = false, extraNumbers = false;
  for (const Part& part : parts) {
    if (part.faults.errorLine) return fail(part.faults.error);
    zeroFilled |= part.zeroFilled;
    extraNumbers |= part.extraNumbers;
  }
  if (zeroFilled) warn("lines with fewer than 3 numbers were read with zeros");
  if (extraNumbers) warn("numbers after the third of a line were ignored");
  return true;
}

// Gathers v and vn lines and passes over every other statement. Faces aren't read, so a vn is tied
// to a vertex only by its place in the file: the n-th vn goes with the n-th v.
bool Reader::obj(const char* data, size_t size) {
  const std::vector<Chunk> chunks = split(data, data + size, 1);
  struct Part {
    std::vector<double, NoInit<double>> xyz;
    std::vector<float, NoInit<float>> normals;
    Faults faults;
  };
  std::vector<Part> parts(chunks.size());
  eachChunk(chunks, [&](size_t i) {
    Part& part = parts[i];
    LineCursor lines = chunks[i].cursor();
    const char *b, *e;
    while (lines.next(b, e)) {
      while (b < e && isBlank(*b)) ++b;
      // The character after the keyword must be a blank, which leaves out "vt" and "vp". A bare
      // "vn" has no third character, and the 'x' stands in for it so that the test fails instead
      // of reading past the line.
      if (e - b < 2 || b[0] != 'v' || !isBlank(b[1] == 'n' ? (e - b > 2 ? b[2] : 'x') : b[1])) continue;
      const bool normal = b[1] == 'n';
      double v[3];
      const NumberScan s = scanNumbers(b + (normal ? 2 : 1), e, v, 3, false, true);
      if (s.bad) {
        part.faults.fail(lines.line, QString("line %1: \"%2\" is not a number").arg(lines.line).arg(tokenAt(s.bad, e)));
        return;
      }
      if (s.count < 3) {
        part.faults.fail(lines.line, QString("line %1: a %2 line with %3 numbers, expected 3")
                                         .arg(lines.line)
                                         .arg(normal ? "vn" : "v")
                                         .arg(s.count));
        return;
      }
      if (normal)
        for (int a = 0; a < 3; ++a) part.normals.push_back(static_cast<float>(v[a]));
      else
        part.xyz.insert(part.xyz.end(), v, v + 3);
    }
  });
  for (const Part& part : parts)
    if (part.faults.errorLine) return fail(part.faults.error);
  std::vector<std::vector<double, NoInit<double>>> xyzParts(parts.size());
  std::vector<std::vector<float, NoInit<float>>> normalParts(parts.size());
  for (size_t i = 0; i < parts.size(); ++i) {
    xyzParts[i] = std::move(parts[i].xyz);
    normalParts[i] = std::move(parts[i].normals);
  }
  parts.clear();
  joinInOrder(points.xyz, xyzParts, threads);
  joinInOrder(points.normals, normalParts, threads);
  const size_t vnLines = points.normals.size() / 3;
  // A cube with 8 vertices and 6 face normals can't be matched by order, so its normals are
  // dropped with a warning. parseWith needs equal lengths too.
  if (vnLines > 0 && vnLines != points.size()) {
    warn(QString("%1 vn lines for %2 vertices: the normals are not read").arg(vnLines).arg(points.size()));
    points.normals.clear();
  }
  return true;
}

// The keyword and the counts are read by one cursor, and only what follows is split into chunks.
// Since blank and comment lines may stand between the vertices, a line number doesn't give the
// vertex index; split() counts data lines so that each chunk knows the index of its first one.
bool Reader::off(const char* data, size_t size) {
  LineCursor lines(data, size);
  const char *b = nullptr, *e = nullptr, *p = nullptr;
  QByteArray key;
  QString why = offKeyword(lines, b, e, p, key);
  if (!why.isEmpty()) return fail(why);
  // What stands before "OFF" names the variant: "NOFF" leaves "N", so lines carry normals after x
  // y z, while a prefix with '4' or 'n' is refused.
  const QByteArray prefix = key.chopped(3);
  if (prefix.contains('4') || prefix.contains('n'))
    return fail(QString("line %1: \"%2\" is a variant that is not read").arg(lines.line).arg(QString::fromLatin1(key)));
  const bool withNormals = prefix.contains('N');
  double counts[3];
  NumberScan s;
  why = offCounts(lines, b, e, p, counts, s);
  if (!why.isEmpty()) return fail(why);
  // The counts arrive as doubles. 9e15 lies just under 2^53, up to which a double holds every
  // whole number, so the cast to size_t is exact. The edge count may be absent, as 2 numbers
  // suffice.
  if (s.bad || s.count < 2 || counts[0] < 0 || counts[0] != std::floor(counts[0]) || counts[0] > 9e15)
    return fail(QString("line %1: expected the vertex, face and edge counts").arg(lines.line));
  const size_t n = static_cast<size_t>(counts[0]);
  const std::vector<Chunk> chunks = split(lines.p, data + size, lines.line + 1, true);
  size_t room = 0, dataLines = 0;
  for (const Chunk& c : chunks) room += c.lines, dataLines += c.dataLines;
  // Checked before the resize, so the allocation can't exceed what the text could hold. Blank
  // lines count towards room, so a shortfall can still turn up at the dataLines check below.
  if (n > room)
    return fail(QString("line %1: %2 vertices stated, only %3 lines follow").arg(lines.line).arg(n).arg(room));
  points.xyz.resize(n * 3);
  if (withNormals) points.normals.resize(n * 3);
  // Vertex d is the d-th data line after the counts; faces and the rest are not read.
  std::vector<Faults> faults(chunks.size());
  eachChunk(chunks, [&](size_t i) {
    const Chunk& c = chunks[i];
    if (c.firstData >= n) return;
    LineCursor lines = c.cursor();
    const char *lb, *le;
    for (size_t d = c.firstData; d < n && nextDataLine(lines, lb, le); ++d) {
      double v[6];
      const NumberScan t = scanNumbers(lb, le, v, 6, false, true);
      if (t.bad) {
        faults[i].fail(lines.line, QString("line %1: \"%2\" is not a number").arg(lines.line).arg(tokenAt(t.bad, le)));
        return;
      }
      const int need = withNormals ? 6 : 3;
      if (t.count < need) {
        faults[i].fail(lines.line, QString("line %1: %2 numbers, expected %3").arg(lines.line).arg(t.count).arg(need));
        return;
      }
      std::copy(v, v + 3, points.xyz.begin() + static_cast<std::ptrdiff_t>(3 * d));
      if (withNormals)
        for (int a = 0; a < 3; ++a) points.normals[3 * d + static_cast<size_t>(a)] = static_cast<float>(v[3 + a]);
    }
  });
  for (const Faults& f : faults)
    if (f.errorLine) return fail(f.error);
  // This comes after the chunk faults so that a bad number earlier in the file is reported before
  // the missing vertices. Without it, the unset slots at the end would pass as points.
  if (dataLines < n) {
    const long long last = chunks.empty() ? lines.line : chunks.back().firstLine + static_cast<long long>(chunks.back().lines) - 1;
    return fail(QString("line %1: the file ends after %2 of %3 vertices").arg(last).arg(dataLines).arg(n));
  }
  return true;
}

// Three ways lead through the vertex data: binary scalars as fixed-size records, ASCII with one
// record a line on threads, and value by value for the rest, such as a vertex element with lists.
// Elements declared after vertex are not parsed.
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
  // Normals need all three of nx, ny and nz as scalars; otherwise the points are read without
  // them, and a warning is added if some were declared.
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
    // Takes a property's index and reads it in its declared type at its offset, so the properties
    // may come in any order and others may lie between.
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
  if (header.format == PlyHeader::Ascii && n > 0) {
    // One record a line, as nearly every ASCII file has it, parses on threads;
    // anything else is read value by value below, with its own messages.
    bool scalars = true;
    for (const PlyProperty& prop : vertex.properties) scalars = scalars && !prop.list;
    const PlyBody::Mark at = body.mark();
    const char* start = nullptr;
    long long startLine = at.line;
    // With nothing skipped, the cursor is at the start of a line. After a skipped element it sits
    // behind that element's last value, so the rest of the line must be blank and the records
    // start after the newline. If something else follows on the line, start stays null and the
    // slow path is taken.
    if (at.p == data + header.bodyOffset) {
      start = at.p;
    } else {
      const char* q = at.p;
      while (q < data + size && isBlank(*q)) ++q;
      if (q < data + size && *q == '\n') start = q + 1, ++startLine;
    }
    const int want[6] = {x, y, z, withNormals ? nx : -1, withNormals ? ny : -1, withNormals ? nz : -1};
    if (scalars && start && plyAsciiLines(start, data + size, startLine, vertex, want, withNormals)) return true;
    // A failed try can leave half-filled arrays, so they are thrown away. body hasn't moved
    // meanwhile, and record() starts from the first vertex.
    points = Points();
    points.xyz.reserve(n * 3);
    if (withNormals) points.normals.reserve(n * 3);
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

// The vertex records as lines [startLine, startLine + count) of [start, end),
// each holding exactly the element's values, parsed on threads. False
// (nothing reported) when any of them is not such a line.
bool Reader::plyAsciiLines(const char* start, const char* end, long long startLine, const PlyElement& vertex,
                           const int (&want)[6], bool withNormals) {
  const size_t n = static_cast<size_t>(vertex.count);
  const std::vector<Chunk> chunks = split(start, end, startLine);
  size_t lineCount = 0;
  for (const Chunk& c : chunks) lineCount += c.lines;
  // Fewer lines than records means that several records share a line or the file is short; the
  // slow path finds out which.
  if (lineCount < n) return false;
  points.xyz.resize(n * 3);
  if (withNormals) points.normals.resize(n * 3);
  const size_t properties = vertex.properties.size();
  // char and not bool: vector<bool> packs its flags into shared words, and chunks writing
  // neighbouring ones on different threads would race.
  std::vector<char> regular(chunks.size(), 1);
  eachChunk(chunks, [&](size_t i) {
    const Chunk& c = chunks[i];
    size_t r = static_cast<size_t>(c.firstLine - startLine);
    if (r >= n) return;
    LineCursor lines = c.cursor();
    const char *b, *e;
    double values[6];
    for (; r < n && lines.next(b, e); ++r) {
      const char* p = b;
      for (size_t k = 0; k < properties; ++k) {
        while (p < e && isBlank(*p)) ++p;
        double v;
        // Blank lines, short lines and words that aren't numbers all end here. Other chunks run
        // on, but one zero flag rejects the whole try.
        if (p >= e || !parseNumber(p, e, v) || (p < e && !isBlank(*p))) {
          regular[i] = 0;
          return;
        }
        const PlyType type = vertex.properties[k].type;
        if (type != PlyType::Float32 && type != PlyType::Float64 && v != std::floor(v)) {
          regular[i] = 0;
          return;
        }
        for (int w = 0; w < 6; ++w)
          if (want[w] == static_cast<int>(k)) values[w] = v;
      }
      while (p < e && isBlank(*p)) ++p;
      // Values left over would belong to the next record, which breaks the rule that row r is line
      // startLine + r.
      if (p < e) {
        regular[i] = 0;
        return;
      }
      std::copy(values, values + 3, points.xyz.begin() + static_cast<std::ptrdiff_t>(3 * r));
      if (withNormals)
        for (int a = 0; a < 3; ++a) points.normals[3 * r + static_cast<size_t>(a)] = static_cast<float>(values[3 + a]);
    }
  });
  return std::all_of(regular.begin(), regular.end(), [](char ok) { return ok != 0; });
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

// Judges by the first lines: up to three data lines within 64 lines and 64 KiB. Keywords decide at
// once, otherwise the widths of the first two data lines do: 1 then 3 is .pwn, 3 or 6 twice is
// XYZ. A single line of 3 or 6 numbers is XYZ as well, and a third line only has to be numeric.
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
    // 8 stands for more than 7 numbers, a width no format accepts.
    if (shown < 2) widths[shown] = s.more ? 8 : s.count;
    ++shown;
  }
  if (widths[0] == 1 && widths[1] == 3) return PointFormat::Pwn;
  if ((widths[0] == 3 || widths[0] == 6) && (shown < 2 || widths[1] == widths[0])) return PointFormat::Xyz;
  return PointFormat::Unknown;
}

// A known extension decides without looking inside the file. For others the first 64 KiB are
// judged; anything that isn't a regular file gives Unknown without being opened.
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

namespace {

// Shared by both public readers. The cloud and the report are reset first, so a failure leaves an
// empty cloud; the report keeps the format and the warnings gathered up to the fault.
bool parseWith(const char* data, size_t size, PointFormat format, PointCloud& cloud, const ReadOptions& options,
               ReadReport* report, QString* error, const Release& release) {
  ReadReport local;
  ReadReport& r = report ? *report : local;
  r = ReadReport();
  cloud = PointCloud();
  if (format == PointFormat::Unknown) format = pointFormatForContent(data, size);
  r.format = format;
  Reader reader(options, r, release);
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
  // One array at a time, each source freed before the next copy: the
  // doubles, the normals read and the cloud's two arrays at once would be
  // 60 bytes a point, this peaks at 48.
  const size_t count = pts.size();
  cloud = makePointCloud(pts.xyz.data(), nullptr, count);
  // clear() would keep the capacity; the swap gives the 24 bytes a point back now.
  decltype(pts.xyz)().swap(pts.xyz);
  if (normals) {
    cloud.normals.resize(count);
    for (size_t i = 0; i < count; ++i)
      cloud.normals[i] = Vector3D(pts.normals[3 * i], pts.normals[3 * i + 1], pts.normals[3 * i + 2]);
  }
  return true;
}

}  // namespace

bool parsePointCloud(const char* data, size_t size, PointFormat format, PointCloud& cloud, const ReadOptions& options,
                     ReadReport* report, QString* error) {
  return parseWith(data, size, format, cloud, options, report, error, {});
}

bool readPointCloud(const QString& fileName, PointCloud& cloud, const ReadOptions& options, ReadReport* report,
                    QString* error) {
  cloud = PointCloud();
  if (report) *report = ReadReport();
  InputFile input;
  if (!input.open(fileName, options.maxBytes, options.maxStreamBytes, error)) return false;
  PointFormat format = pointFormatFor(fileName);
  // pointFormatFor doesn't open a pipe or other special file, so its format is judged here from
  // the bytes input already holds.
  if (format == PointFormat::Unknown) format = pointFormatForContent(input.data(), input.size());
  QString why;
  Release release;
  // The lambda refers to input, which outlives the parse because both belong to this function.
  if (input.mapped()) release = [&input](const char* b, const char* e) { input.release(b, e); };
  if (!parseWith(input.data(), input.size(), format, cloud, options, report, &why, release)) {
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

// The buffer is emptied whatever the outcome, and resize(0) keeps its allocation for the next
// round. A short write counts as a failure.
bool flushTo(SafeFile& file, QByteArray& buffer) {
  const bool ok = file.device()->write(buffer) == buffer.size();
  buffer.resize(0);
  return ok;
}

}  // namespace

// Records are gathered in a buffer and written about a mebibyte at a time. The extension is
// checked before the file is opened, so an unknown one creates nothing. After a failed write the
// loops stop, and finish() is still called to be told of it.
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
  // A flush follows once the buffer reaches FlushSize, so it overshoots by at most one record: 36
  // bytes in PLY, a short text line in .pwn. The 256 spare bytes hold that without regrowing.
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
    // The first pass writes all positions and the second all normals, the order Reader::pwn
    // expects. Without normals the second pass writes a default Vector3D for each point, so that
    // the file still has twice the stated count of lines; a strict read fails on fewer. Six digits
    // mean 12.3456789 is written as 12.3457 and 1234567 as 1.23457e+06.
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
