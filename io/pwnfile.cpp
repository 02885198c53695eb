#include "io/pwnfile.h"

#include "host/scene.h"

#include <QIODevice>
#include <QTextStream>

#include <algorithm>
#include <climits>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <locale.h>

namespace {

// One line of the text, without its end ('\n', and a '\r' before it is left
// in: the scanners treat it as a blank).
struct LineCursor {
  const char* next;
  const char* end;

  bool take(QByteArray& line) {
    if (next >= end) return false;
    const char* stop = static_cast<const char*>(std::memchr(next, '\n', static_cast<size_t>(end - next)));
    if (!stop) stop = end;
    line = QByteArray(next, static_cast<qsizetype>(stop - next));
    next = stop < end ? stop + 1 : end;
    return true;
  }
};

// Numbers in files use '.' whatever the process locale says.
locale_t cLocale() {
  static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
  return c;
}

// As sscanf("%i"): decimal, 0x hexadecimal or 0 octal after optional blanks.
int scanCount(const QByteArray& line) {
  const char* begin = line.constData();
  char* stop = nullptr;
  const long long value = strtoll_l(begin, &stop, 0, cLocale());
  if (stop == begin) return 0;
  return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

// As sscanf("%f %f %f"), with the components it cannot scan left at 0.
Vector3D scanVector(const QByteArray& line) {
  Vector3D v;
  const char* p = line.constData();
  for (int i = 0; i < 3; ++i) {
    char* stop = nullptr;
    const float f = strtof_l(p, &stop, cLocale());
    if (stop == p) break;
    v[i] = f;
    p = stop;
  }
  return v;
}

qsizetype countLines(const char* begin, const char* end) {
  if (begin >= end) return 0;
  qsizetype lines = std::count(begin, end, '\n');
  if (end[-1] != '\n') ++lines;  // a last line without its end still counts
  return lines;
}

}  // namespace

PwnPoints parsePwn(const QByteArray& text) {
  PwnPoints out;
  LineCursor cursor{text.constData(), text.constData() + text.size()};
  QByteArray line;
  if (!cursor.take(line)) return out;
  out.statedCount = scanCount(line);
  if (out.statedCount <= 0) return out;

  const qsizetype linesLeft = countLines(cursor.next, cursor.end);
  const size_t n = static_cast<size_t>(std::min<qsizetype>(out.statedCount, linesLeft));
  out.positions.reserve(n);
  for (size_t i = 0; i < n && cursor.take(line); ++i) out.positions.push_back(scanVector(line));
  // When the count exceeds the lines, every line went to a position and the
  // normals are all absent.
  out.normals.assign(out.positions.size(), Vector3D());
  for (size_t i = 0; i < out.normals.size() && cursor.take(line); ++i) out.normals[i] = scanVector(line);
  return out;
}

PwnPoints readPwn(QIODevice& device) { return parsePwn(device.readAll()); }

int writePwn(QIODevice& device, const SurfelCollection& surfels) {
  const int n = surfels.getNofSurfels();
  QTextStream out(&device);
  out << n << "\r\n";
  for (int i = 0; i < n; ++i) {
    const Vector3D p = surfels.getSurfel(i)->getPosition();
    out << p.x << ' ' << p.y << ' ' << p.z << "\r\n";
  }
  for (int i = 0; i < n; ++i) {
    const Vector3D v = surfels.getSurfel(i)->getNormal();
    out << v.x << ' ' << v.y << ' ' << v.z << "\r\n";
  }
  out.flush();
  return out.status() == QTextStream::Ok ? n : -1;
}
