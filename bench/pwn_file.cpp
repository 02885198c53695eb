// Points-with-normals reading and writing: throughput of parsePwn against a
// plain line-by-line sscanf reader, and of writePwn, at two cloud sizes.
#include "io/pwnfile.h"
#include "host/scene.h"

#include <QBuffer>
#include <QByteArray>
#include <QElapsedTimer>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

// The plain way: split into lines, sscanf each one.
size_t sscanfReader(const QByteArray& text, std::vector<Vector3D>& positions, std::vector<Vector3D>& normals) {
  // The pieces are null-terminated copies, which sscanf needs; a text ending in a newline also
  // gives an empty last piece.
  const QList<QByteArray> lines = text.split('\n');
  int n = 0;
  if (lines.isEmpty() || std::sscanf(lines[0].constData(), "%i", &n) != 1 || n <= 0) return 0;
  // The header's count is capped by the lines that follow it, so an overstated count cannot size
  // the arrays: count 5 with 3 lines after it gives 3.
  const qsizetype present = std::min<qsizetype>(n, lines.size() - 1);
  positions.assign(static_cast<size_t>(present), Vector3D());
  normals.assign(static_cast<size_t>(present), Vector3D());
  for (qsizetype i = 0; i < present; ++i) {
    Vector3D& p = positions[static_cast<size_t>(i)];
    std::sscanf(lines[1 + i].constData(), "%f %f %f", &p.x, &p.y, &p.z);
  }
  // Normals start after the n positions the header declares, not after `present`; when the lines
  // run out, the remaining normals keep their initial value.
  for (qsizetype i = 0; i < present && 1 + n + i < lines.size(); ++i) {
    Vector3D& v = normals[static_cast<size_t>(i)];
    std::sscanf(lines[1 + n + i].constData(), "%f %f %f", &v.x, &v.y, &v.z);
  }
  return static_cast<size_t>(present);
}

}  // namespace

int main() {
  std::setlocale(LC_ALL, "C");
  // A fixed seed repeats the same sequence of random numbers from run to run.
  std::srand(7);
  std::printf("%-10s %12s %12s %12s %10s %12s\n", "points", "bytes", "parse MB/s", "sscanf MB/s", "ratio",
              "write MB/s");
  for (int n : {100000, 1000000}) {
    SurfelCollection surfels(SurfelInterface::POSITION | SurfelInterface::NORMAL);
    surfels.reserve(n);
    for (int i = 0; i < n; ++i) {
      SurfelInterface* s = surfels.addSurfel(false);
      // Maps rand() to -100..100; the normals are divided by 100 and so span -1..1 per component,
      // without being unit length.
      auto r = [] { return static_cast<float>(std::rand()) / RAND_MAX * 200.0f - 100.0f; };
      s->setPosition(Vector3D(r(), r(), r()));
      s->setNormal(Vector3D(r(), r(), r()) / 100.0f);
    }
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QElapsedTimer timer;
    timer.start();
    writePwn(buffer, surfels);
    const double writeSeconds = timer.nsecsElapsed() * 1e-9;
    // Taken between the two timed sections, so fetching the text counts for neither writing nor
    // parsing.
    const QByteArray text = buffer.data();
    const double megabytes = text.size() / 1e6;

    timer.restart();
    const PwnPoints points = parsePwn(text);
    const double parseSeconds = timer.nsecsElapsed() * 1e-9;

    std::vector<Vector3D> positions, normals;
    timer.restart();
    const size_t plain = sscanfReader(text, positions, normals);
    const double plainSeconds = timer.nsecsElapsed() * 1e-9;

    // The speeds are comparable only if both readers delivered the full n points.
    if (plain != points.positions.size() || points.positions.size() != static_cast<size_t>(n)) {
      std::printf("readers disagree: %zu vs %zu\n", points.positions.size(), plain);
      return 1;
    }
    // Megabytes are 10^6 bytes, and the ratio is sscanf time over parsePwn time, so 4.00 means
    // parsePwn took a quarter of the time.
    std::printf("%-10d %12lld %12.1f %12.1f %10.2f %12.1f\n", n, static_cast<long long>(text.size()),
                megabytes / parseSeconds, megabytes / plainSeconds, plainSeconds / parseSeconds,
                megabytes / writeSeconds);
  }
  return 0;
}
