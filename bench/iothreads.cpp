// Reading a point file and writing a mesh in every format at several thread
// counts: rounds interleaved, median of the rounds, the speed-up over the
// first count. Every count must give the same cloud and the same file bytes;
// the bench says so and fails otherwise.
//
//   bench_iothreads POINTS_FILE [MESH_FILE] [--rounds R] [--out DIR] [THREADS...]
//
// Pin it (taskset) to at least as many cores as the largest thread count.
#include "io/meshio.h"
#include "io/pointio.h"
#include "tests/common/benchsupport.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

namespace {

// Takes the vector by value, so sorting leaves the caller's list of rounds alone. An even count
// gives the upper of the two middle values: of 4 rounds, the one at index 2 after sorting. The
// list must not be empty, which main keeps by running at least one round.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Hashes the raw bytes of the origin, then the positions, then the normals, so a difference in the
// last bit of one float or in the order of the points changes the result. The 12 hex digits kept
// are 48 bits of the digest, enough to compare runs and short enough for the table.
QByteArray cloudHash(const PointCloud& c) {
  QCryptographicHash h(QCryptographicHash::Sha1);
  h.addData(QByteArrayView(reinterpret_cast<const char*>(c.origin.data()), sizeof c.origin));
  h.addData(QByteArrayView(reinterpret_cast<const char*>(c.positions.data()), qsizetype(c.positions.size() * sizeof(Vector3D))));
  h.addData(QByteArrayView(reinterpret_cast<const char*>(c.normals.data()), qsizetype(c.normals.size() * sizeof(Vector3D))));
  return h.result().toHex().left(12);
}

// Reads the file back from disk, so what is compared is what was written. A file that cannot be
// opened gives a marker text in place of a digest.
QByteArray fileHash(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return "(missing)";
  QCryptographicHash h(QCryptographicHash::Sha1);
  h.addData(&f);
  return h.result().toHex().left(12);
}

// Returns the exit status, so main can report and leave in one statement.
int fail(const QString& why) {
  std::fprintf(stderr, "bench_iothreads: %s\n", qPrintable(why));
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qInstallMessageHandler(benchsupport::quiet);
  QStringList files;
  std::vector<int> threads;
  int rounds = 3;
  QString outDir = QDir::tempPath();
  for (int i = 1; i < argc; ++i) {
    const QByteArray a = argv[i];
    // A bare argument that starts with a digit is a thread count only if no file of that name
    // exists, so a point file called 2024.ply still counts as a file. "0" is raised to 1. An
    // option given last, without its value, falls through to the file names.
    if (a == "--rounds" && i + 1 < argc) rounds = std::max(1, atoi(argv[++i]));
    else if (a == "--out" && i + 1 < argc) outDir = argv[++i];
    else if (!a.isEmpty() && a[0] >= '0' && a[0] <= '9' && !QFileInfo::exists(a)) threads.push_back(std::max(1, a.toInt()));
    else files << QString::fromLocal8Bit(a);
  }
  if (files.isEmpty() || files.size() > 2) return fail("usage: bench_iothreads POINTS_FILE [MESH_FILE] [--rounds R] [--out DIR] [THREADS...]");
  // The first entry is the base for the speed-ups and for the hash comparison, so the list must
  // not be empty from here on.
  if (threads.empty()) threads = {1, 2, 4};

  // Reading.
  std::vector<std::vector<double>> seconds(threads.size());
  std::vector<QByteArray> hashes(threads.size());
  size_t points = 0;
  // The thread counts run inside the round, so slow drift of the machine falls on all of them and
  // not just on the last one.
  for (int r = 0; r < rounds; ++r)
    for (size_t k = 0; k < threads.size(); ++k) {
      ReadOptions o;
      o.threads = threads[k];
      PointCloud cloud;
      QString error;
      const double t0 = benchsupport::now();
      if (!readPointCloud(files[0], cloud, o, nullptr, &error)) return fail(error);
      seconds[k].push_back(benchsupport::now() - t0);
      // Taken after the clock has stopped, so hashing does not count as reading time.
      hashes[k] = cloudHash(cloud);
      points = cloud.size();
    }
  const qint64 bytes = QFileInfo(files[0]).size();
  std::printf("read %s: %zu points, %.1f MB, median of %d\n", qPrintable(QFileInfo(files[0]).fileName()), points,
              double(bytes) / 1e6, rounds);
  bool same = true;
  for (size_t k = 0; k < threads.size(); ++k) {
    const double m = median(seconds[k]);
    same = same && hashes[k] == hashes[0];
    std::printf("  %2d threads %8.3f s %8.1f MB/s  speed-up %5.2f  cloud %s\n", threads[k], m, double(bytes) / 1e6 / m,
                median(seconds[0]) / m, hashes[k].constData());
  }
  // Checked after the whole table is printed, so the differing hashes can be seen above the
  // message.
  if (!same) return fail("the cloud differs between thread counts");
  if (files.size() < 2) return 0;

  // Writing.
  TriangleMesh mesh;
  QString error;
  if (!readMesh(files[1], mesh, &error)) return fail(error);
  std::printf("write %s: %zu vertices, %zu triangles, median of %d\n", qPrintable(QFileInfo(files[1]).fileName()),
              mesh.vertexCount(), mesh.triangleCount(), rounds);
  for (const char* ext : {"ply", "stl", "obj", "off", "raw"}) {
    const QString path = QDir(outDir).filePath(QString("bench_iothreads.%1").arg(ext));
    // The lists still hold the times of the reading or of the previous format, which would
    // otherwise enter this median.
    for (auto& s : seconds) s.clear();
    for (int r = 0; r < rounds; ++r)
      for (size_t k = 0; k < threads.size(); ++k) {
        const double t0 = benchsupport::now();
        if (!writeMesh(mesh, path, &error, threads[k])) return fail(error);
        seconds[k].push_back(benchsupport::now() - t0);
        // Every run writes to the same path, so the hash has to be taken before the next thread
        // count overwrites the file.
        hashes[k] = fileHash(path);
      }
    // The size is needed for the rates below and must be read before the file is removed.
    const qint64 size = QFileInfo(path).size();
    QFile::remove(path);
    std::printf("  .%s %.1f MB\n", ext, double(size) / 1e6);
    for (size_t k = 0; k < threads.size(); ++k) {
      const double m = median(seconds[k]);
      same = same && hashes[k] == hashes[0];
      std::printf("  %2d threads %8.3f s %8.1f MB/s  speed-up %5.2f  file %s\n", threads[k], m, double(size) / 1e6 / m,
                  median(seconds[0]) / m, hashes[k].constData());
    }
    if (!same) return fail(QString("the .%1 file differs between thread counts").arg(ext));
  }
  return 0;
}
