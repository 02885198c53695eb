// Point and mesh file speeds: the library's readers and writers on one
// synthetic cloud (and a mesh of about the same size), in MB/s of file bytes,
// median of several runs. bench/io.sh runs it beside Open3D on the same files.
//
//   bench_io DIR [POINTS] [RUNS]   writes the files into DIR and prints one
//                                  line per figure: "ours WHAT FORMAT MB/s BYTES SECONDS"
#include "io/meshio.h"
#include "io/pointio.h"
#include "tests/common/benchsupport.h"
#include "tests/common/shapes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

// Sorts its own copy. With an even count it takes the upper middle value: 1, 2, 3, 4 gives 3. The
// list must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// Needs at least one run, since median reads an element. The callbacks end the process on failure,
// so a failed run never enters the figures.
double timeMedian(int runs, const std::function<void()>& f) {
  std::vector<double> t;
  for (int r = 0; r < runs; ++r) {
    const double t0 = benchsupport::now();
    f();
    t.push_back(benchsupport::now() - t0);
  }
  return median(t);
}

// to_chars writes the shortest text that reads back as the same double, whatever the locale. A
// float argument is widened first, so 0.1f comes out as 0.10000000149011612. No terminator is
// written, hence the explicit length.
void number(QByteArray& out, double v) {
  char text[32];
  const auto r = std::to_chars(text, text + sizeof text, v);
  out.append(text, r.ptr - text);
}

void save(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  // A short write counts as a failure too; going on would time the readers on a truncated file.
  if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size()) {
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    std::exit(1);
  }
}

// The text layouts other tools write: ASCII PLY, XYZ with normals, OBJ v/vn, NOFF.
void writeTextFormats(const PointCloud& c, const QString& dir) {
  QByteArray ply = "ply\nformat ascii 1.0\nelement vertex " + QByteArray::number(qulonglong(c.size())) +
                   "\nproperty float x\nproperty float y\nproperty float z\nproperty float nx\nproperty float ny\n"
                   "property float nz\nend_header\n";
  // The counts after the header are vertices, faces and edges; a bare cloud has none of the last
  // two.
  QByteArray xyz, obj, objN, off = "NOFF\n" + QByteArray::number(qulonglong(c.size())) + " 0 0\n";
  for (size_t i = 0; i < c.size(); ++i) {
    const auto p = c.absolute(i);
    QByteArray line;
    number(line, float(p[0]));
    line += ' ';
    number(line, float(p[1]));
    line += ' ';
    number(line, float(p[2]));
    // Position and normal are formatted once and shared by all four layouts, so the files hold
    // identical numbers.
    QByteArray n;
    number(n, c.normals[i].x);
    n += ' ';
    number(n, c.normals[i].y);
    n += ' ';
    number(n, c.normals[i].z);
    ply += line + ' ' + n + '\n';
    xyz += line + ' ' + n + '\n';
    off += line + ' ' + n + '\n';
    obj += "v " + line + '\n';
    // Collected apart, so that the OBJ file lists all its v lines before the first vn line.
    objN += "vn " + n + '\n';
  }
  save(dir + "/cloud_ascii.ply", ply);
  save(dir + "/cloud.xyzn", xyz);
  save(dir + "/cloud.obj", obj + objN);
  save(dir + "/cloud.off", off);
}

// A closed torus grid mesh with about `vertices` vertices.
TriangleMesh torusMesh(size_t vertices) {
  // m counts steps around the tube and n around the ring, with n about 3m. For 1,000,000 vertices
  // m = 577 and n = 1733, which makes 999,941. The minimum of 8 gives tiny requests 64 vertices.
  const int m = std::max(8, int(std::sqrt(vertices / 3.0))), n = std::max(8, int(vertices / m));
  TriangleMesh mesh;
  mesh.origin = {0.5, -0.25, 0.125};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      const double u = 6.283185307179586 * i / n, v = 6.283185307179586 * j / m;
      mesh.vertices.emplace_back(float((1 + 0.3 * std::cos(v)) * std::cos(u)), float((1 + 0.3 * std::cos(v)) * std::sin(u)),
                                 float(0.3 * std::sin(v)));
      // One flag per vertex, pushed together with it to keep both arrays parallel. Blocks of 16 by
      // 16 alternate: at i = 0, j from 0 to 15 is set, 16 to 79 is not, and 80 is set again.
      mesh.filled.push_back((i / 16 + j / 16) % 5 == 0);
    }
  // Matches the push order above, with j running fastest. The remainders join the last row and
  // column to the first, which closes the surface without duplicate vertices.
  auto at = [&](int i, int j) { return uint32_t((i % n) * m + j % m); };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      // The two halves of a quad run along their shared diagonal in opposite directions, which
      // keeps the winding consistent over the mesh.
      mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return mesh;
}

void print(const char* what, const char* format, double seconds, qint64 bytes) {
  // MB means a million bytes: 24,000,000 bytes in 0.5 s print as 48.0. Fields are separated by
  // blanks, so neither label may contain one.
  std::printf("ours %s %s %.1f %lld %.4f\n", what, format, bytes / 1e6 / seconds, static_cast<long long>(bytes), seconds);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(benchsupport::quiet);
  if (argc < 2) {
    std::fprintf(stderr, "usage: bench_io DIR [POINTS] [RUNS]\n");
    return 2;
  }
  const QString dir = argv[1];
  const int points = argc > 2 ? std::atoi(argv[2]) : 1000000;
  const int runs = argc > 3 ? std::atoi(argv[3]) : 5;
  QDir().mkpath(dir);

  // A scan far from the origin, as georeferenced ones are.
  const shapes::Cloud shape = shapes::sphere(points, 2.0f);
  std::vector<double> xyz;
  std::vector<float> nrm;
  for (size_t i = 0; i < shape.size(); ++i)
    for (int a = 0; a < 3; ++a) {
      // The sum is made and stored in double: near 500000 a float moves in steps of 0.03125, which
      // would coarsen x.
      xyz.push_back(shape.positions[i][a] + (a == 0 ? 5e5 : 0.0));
      nrm.push_back(shape.normals[i][a]);
    }
  const PointCloud cloud = makePointCloud(xyz.data(), nrm.data(), shape.size());

  struct Out {
    const char* format;
    QString file;
  };
  // Must come before the reading loop, which opens the two files left by the last run here.
  for (const Out& o : {Out{"pwn", dir + "/cloud.pwn"}, Out{"ply-binary", dir + "/cloud.ply"}}) {
    QString error;
    const double t = timeMedian(runs, [&] {
      // The comma keeps the exit under the if; with a semicolon instead it would run every time.
      if (!writePointCloud(cloud, o.file, &error)) std::fprintf(stderr, "%s\n", qPrintable(error)), std::exit(1);
    });
    print("write-points", o.format, t, QFileInfo(o.file).size());
  }
  writeTextFormats(cloud, dir);
  for (const Out& o : {Out{"pwn", dir + "/cloud.pwn"}, Out{"ply-binary", dir + "/cloud.ply"},
                       Out{"ply-ascii", dir + "/cloud_ascii.ply"}, Out{"xyzn", dir + "/cloud.xyzn"},
                       Out{"obj", dir + "/cloud.obj"}, Out{"off", dir + "/cloud.off"}}) {
    PointCloud back;
    QString error;
    const double t = timeMedian(runs, [&] {
      // Comparing the size keeps a reader that stops early from passing as a fast one.
      if (!readPointCloud(o.file, back, {}, nullptr, &error) || back.size() != cloud.size())
        std::fprintf(stderr, "%s\n", qPrintable(error)), std::exit(1);
    });
    print("read-points", o.format, t, QFileInfo(o.file).size());
  }

  const TriangleMesh mesh = torusMesh(size_t(points));
  std::printf("mesh %zu vertices %zu triangles\n", mesh.vertexCount(), mesh.triangleCount());
  for (const char* ext : {"ply", "obj", "stl", "off", "raw"}) {
    // The suffix is all that tells writeMesh and readMesh the format.
    const QString file = dir + "/mesh." + ext;
    QString error;
    const double t = timeMedian(runs, [&] {
      if (!writeMesh(mesh, file, &error)) std::fprintf(stderr, "%s\n", qPrintable(error)), std::exit(1);
    });
    print("write-mesh", ext, t, QFileInfo(file).size());
    TriangleMesh back;
    const double r = timeMedian(runs, [&] {
      // Triangles are compared, not vertices: a format such as STL stores the corners of each
      // triangle separately, so the vertex count need not survive the trip.
      if (!readMesh(file, back, &error) || back.triangleCount() != mesh.triangleCount())
        std::fprintf(stderr, "%s\n", qPrintable(error)), std::exit(1);
    });
    print("read-mesh", ext, r, QFileInfo(file).size());
  }
  return 0;
}
