// Mesh files: every writer's output read back by our readers, the ".raw"
// bytes against the marching-cubes writer, malformed files, and the atomic
// output (a failed write keeps the earlier file and leaves nothing behind).
#include "io/meshio.h"
#include "reconstruction/marchingcubes.h"
#include "reconstruction/meshextraction.h"
#include "tests/common/testsupport.h"
#include "tests/io/filesizelimit.h"
#include "tests/reconstruction/fieldgrid.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <map>

namespace {

// A closed triangulated torus (n x m quads split in two) around origin.
TriangleMesh torusMesh(int n, int m, std::array<double, 3> origin) {
  TriangleMesh mesh;
  // Vertices are float offsets from this double origin, so a distant mesh keeps its fine shape.
  mesh.origin = origin;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      // u runs round the ring of radius 1 and v round the tube of radius 0.3. Vertex (i, j) lands
      // at index i * m + j, which the triangles below rely on.
      const double u = 6.283185307179586 * i / n, v = 6.283185307179586 * j / m;
      mesh.vertices.emplace_back(float((1 + 0.3 * std::cos(v)) * std::cos(u)), float((1 + 0.3 * std::cos(v)) * std::sin(u)),
                                 float(0.3 * std::sin(v)));
      // One flag per vertex, mixed so that a lost or shifted flag shows up.
      mesh.filled.push_back((i + j) % 3 == 0);
    }
  // Wraps both directions to close the seams: with n = 24 and m = 12, at(24, 5) is at(0, 5), index
  // 5. Without the wrap the mesh would have open edges and indices past the end.
  auto at = [&](int i, int j) { return uint32_t(((i + n) % n) * m + (j + m) % m); };
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < m; ++j) {
      // Both halves of a quad use the same diagonal and winding, giving 2 * n * m triangles in
      // all.
      mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i + 1, j + 1)});
      mesh.triangles.push_back({at(i, j), at(i + 1, j + 1), at(i, j + 1)});
    }
  return mesh;
}

// An unreadable file returns a marker text, so it cannot pass for an empty one in a comparison.
QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Returns the path so the call can stand inside another one. The QFile closes on return, so a
// reader sees all the bytes. EXPECT is used because ASSERT needs a function returning void.
QString writeFile(const QString& path, const QByteArray& bytes) {
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
  f.write(bytes);
  return path;
}

std::array<double, 3> absolute(const TriangleMesh& m, uint32_t i) {
  return {m.origin[0] + m.vertices[i].x, m.origin[1] + m.vertices[i].y, m.origin[2] + m.vertices[i].z};
}

// Same triangles corner by corner, in absolute coordinates within tol.
void expectSameTriangles(const TriangleMesh& got, const TriangleMesh& want, double tol) {
  // A count mismatch ends the helper here, before the loop could index past the shorter list.
  ASSERT_EQ(got.triangleCount(), want.triangleCount());
  // Limits the output for a badly wrong mesh. The limit is tested once per triangle, so the last
  // one reported may go past five.
  int faults = 0;
  for (size_t t = 0; t < want.triangleCount() && faults < 5; ++t)
    for (int c = 0; c < 3; ++c) {
      // Corners are compared by position, so vertices may be renumbered, but the order of
      // triangles and of their corners must hold.
      const auto a = absolute(got, got.triangles[t][c]), b = absolute(want, want.triangles[t][c]);
      for (int k = 0; k < 3; ++k)
        if (std::fabs(a[k] - b[k]) > tol) {
          ADD_FAILURE() << "triangle " << t << " corner " << c << " axis " << k << ": " << a[k] << " != " << b[k];
          ++faults;
        }
    }
}

TEST(MeshFiles, EveryWriterReadsBackAsTheSameMesh) {
  const TriangleMesh mesh = torusMesh(24, 12, {1e6 + 0.25, -3e5, 12.5});
  const MeshTopology topo = measureTopology(mesh);
  ASSERT_EQ(topo.openEdges, 0);
  // The loose tolerances follow from the number formats at 1e6: neighbouring floats are 0.0625
  // apart, and six significant digits step by 10.
  const struct {
    const char* ext;
    bool sameVertices;  // vertex list kept as is (else welded from the triangles)
    double tol;         // absolute, at 1e6
  } cases[] = {{"ply", true, 1e-9}, {"obj", true, 1e-9}, {"off", true, 1e-9}, {"stl", false, 0.07}, {"raw", false, 10.0}};
  const QString dir = tempDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ext);
    const QString path = QDir(dir).filePath(QString("torus.") + c.ext);
    QString error;
    ASSERT_TRUE(writeMesh(mesh, path, &error)) << error.toStdString();
    TriangleMesh back;
    ASSERT_TRUE(readMesh(path, back, &error)) << error.toStdString();
    expectSameTriangles(back, mesh, c.tol);
    // Indices can only match where the file stores a vertex list; STL and ".raw" hold bare
    // corners, which the reader numbers itself.
    if (c.sameVertices) {
      EXPECT_EQ(back.triangles, mesh.triangles);
      EXPECT_EQ(back.vertexCount(), mesh.vertexCount());
    }
    // With the looser formats, rounding at 1e6 can merge distinct vertices. In ".raw" the step of
    // 10 exceeds the whole torus, so its topology means nothing there.
    if (c.tol < 1e-6) {
      const MeshTopology t = measureTopology(back);
      EXPECT_EQ(t.openEdges, 0);
      EXPECT_EQ(t.components, topo.components);
    }
    EXPECT_EQ(back.hasFilledFlags(), std::strcmp(c.ext, "ply") == 0);
    if (back.hasFilledFlags()) {
      EXPECT_EQ(back.filled, mesh.filled);
    }
  }
  // Near the origin STL's floats and the six digits of .raw keep the shape and the welding.
  const TriangleMesh near = torusMesh(24, 12, {0.5, 0.25, -1});
  // Coordinates here stay below 2 in size, so six digits are good to about 5e-6. An equal vertex
  // count shows that rounding neither merged neighbours nor split a shared vertex.
  for (const auto& [ext, tol] : {std::pair<const char*, double>{"stl", 1e-6}, {"raw", 1e-5}}) {
    SCOPED_TRACE(ext);
    const QString path = QDir(dir).filePath(QString("near.") + ext);
    // The error pointer may be null for both writing and reading.
    ASSERT_TRUE(writeMesh(near, path, nullptr));
    TriangleMesh back;
    ASSERT_TRUE(readMesh(path, back, nullptr));
    EXPECT_EQ(back.vertexCount(), near.vertexCount());
    expectSameTriangles(back, near, tol);
    EXPECT_EQ(measureTopology(back).openEdges, 0);
  }
  EXPECT_TRUE(contents(QDir(dir).filePath("torus.ply")).contains("comment written by Voxmend\n"));
  // ASCII STL files begin with "solid", so the binary header has to start with something else.
  EXPECT_TRUE(contents(QDir(dir).filePath("torus.stl")).startsWith("binary STL written by Voxmend"));
}

// The plug-in's own writer and the library's must give the same bytes for the
// same surface, so either can produce a ".raw" that older tools read: the
// surface extracted into memory, and the writer's file read back and welded.
TEST(MeshFiles, RawMatchesTheMarchingCubesWriter) {
  const std::unique_ptr<Octree> grid = fieldgrid::make(5, fieldgrid::torus(0.55f, 0.23f));
  const QString dir = tempDir();
  const QString plugin = QDir(dir).filePath("plugin.raw");
  MeshWriter writer(grid.get(), plugin);
  QString error;
  ASSERT_TRUE(writer.write(&error)) << error.toStdString();
  const QByteArray expected = contents(plugin);
  // Keeps the byte comparison below from passing on two nearly empty files.
  EXPECT_GT(expected.size(), 10000);

  TriangleMesh extracted, read;
  ASSERT_TRUE(extractMesh(*grid, MeshExtractionParams(), extracted, &error)) << error.toStdString();
  ASSERT_TRUE(readMesh(plugin, read, &error)) << error.toStdString();
  EXPECT_EQ(measureTopology(read).openEdges, 0);  // welded by exact coordinates
  for (const auto& [what, mesh] : {std::pair<const char*, const TriangleMesh*>{"extracted", &extracted}, {"read", &read}}) {
    SCOPED_TRACE(what);
    // trianglesWritten is read after write() has run, and both meshes must match it.
    EXPECT_EQ(mesh->triangleCount(), size_t(writer.trianglesWritten));
    // Gives extracted.raw and read.raw, so plugin.raw is not overwritten.
    const QString ours = QDir(dir).filePath(QString(what) + ".raw");
    ASSERT_TRUE(writeMesh(*mesh, ours, &error)) << error.toStdString();
    const QByteArray got = contents(ours);
    // A plain boolean check keeps a failure from dumping both files. If one file is a prefix of
    // the other, the reported offset is the shorter length.
    EXPECT_TRUE(got == expected) << "first difference at byte "
                                 << std::mismatch(got.begin(), got.end(), expected.begin(), expected.end()).first - got.begin();
  }
}

TEST(MeshFiles, ReadersTakeTheCommonVariants) {
  QByteArray binaryQuad = "ply\nformat binary_little_endian 1.0\nelement vertex 4\nproperty float x\nproperty float y\n"
                          "property float z\nelement face 1\nproperty list uchar uint vertex_indices\nend_header\n";
  // Twelve floats for four corners, appended in the machine's own byte order; the header promises
  // little-endian, so the test assumes such a host.
  for (float v : {0.f, 0.f, 0.f, 1.f, 0.f, 0.f, 1.f, 1.f, 0.f, 0.f, 1.f, 0.f}) binaryQuad.append(reinterpret_cast<const char*>(&v), 4);
  // The list length is a uchar, hence a single byte before the four 4-byte indices.
  binaryQuad += char(4);
  for (uint32_t i : {0u, 1u, 2u, 3u}) binaryQuad.append(reinterpret_cast<const char*>(&i), 4);
  // The OBJ face mixes the index forms v/vt, v/vt/vn and v//vn, and -1 counts back to the latest
  // vertex, the fourth. The ASCII PLY has a flags value, 7, to skip before the list. STL and
  // ".raw" give six corners that must weld to four vertices; the latter also has CRLF line ends
  // and a -0 that must equal 0.
  const struct {
    const char* name;
    QByteArray text;
    size_t vertices, triangles;
  } cases[] = {
      {"quad.obj", "v 0 0 0\nv 1 0 0\nv 1 1 0\nv 0 1 0\nvt 0 0\nf 1/1 2/1/1 3//1 -1\n", 4, 2},
      {"quad.off", "OFF\n# a comment\n4 1 0\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 1 2 3\n", 4, 2},
      {"quad.ply", "ply\nformat ascii 1.0\nelement vertex 4\nproperty float x\nproperty float y\nproperty float z\n"
                   "element face 1\nproperty uchar flags\nproperty list uchar uint vertex_index\nend_header\n"
                   "0 0 0\n1 0 0\n1 1 0\n0 1 0\n7 4 0 1 2 3\n", 4, 2},
      {"binary.ply", binaryQuad, 4, 2},
      {"quad.stl", "solid q\nfacet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nendloop\nendfacet\n"
                   "facet normal 0 0 1\nouter loop\nvertex 0 0 0\nvertex 1 1 0\nvertex 0 1 0\nendloop\nendfacet\nendsolid q\n",
       4, 2},
      {"quad.raw", "0 0 0 1 0 0 1 1 0\r\n0 0 0 1 1 0 -0 1 0\r\n", 4, 2},
  };
  const QString dir = tempDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriangleMesh mesh;
    QString error;
    ASSERT_TRUE(readMesh(writeFile(QDir(dir).filePath(c.name), c.text), mesh, &error)) << error.toStdString();
    EXPECT_EQ(mesh.vertexCount(), c.vertices);
    EXPECT_EQ(mesh.triangleCount(), c.triangles);
    const MeshTopology t = measureTopology(mesh);
    // Two triangles sharing a diagonal leave four open edges. Without welding, or with a wrong
    // split of the quad, there would be more.
    EXPECT_EQ(t.openEdges, 4);
    EXPECT_EQ(t.degenerateTriangles, 0);
  }
}

TEST(MeshFiles, MalformedFilesNameTheirFirstFault) {
  // A binary STL has 80 header bytes and a 4-byte little-endian count. Three triangles would need
  // 150 more bytes.
  QByteArray stl(84, '\0');
  stl[80] = 3;  // three triangles stated, none present
  const struct {
    const char* name;
    QByteArray text;
    const char* error;
  } cases[] = {
      {"eight.raw", "0 0 0 1 0 0 1 1 0\n0 0 0 1 1 0 0 1\n", "line 2: 8 numbers, expected 9 (three corners)"},
      {"index.obj", "v 0 0 0\nv 1 0 0\nf 1 2 3\n", "line 3: a vertex index out of range (2 vertices so far)"},
      {"zero.obj", "v 0 0 0\nf 0 1 1\n", "line 2: \"0\" is not a vertex index"},
      {"face.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n0 1 0\n3 0 1 3\n", "line 6: a vertex index out of range (0..2)"},
      {"count.stl", stl, "byte 80: 3 triangles stated, the file holds 0"},
      {"index.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
                    "element face 1\nproperty list uchar int vertex_indices\nend_header\n0 0 0\n3 0 0 1\n",
       "line 11: face 0 has a vertex index out of range"},
      // A list length past any integer in an element that is only skipped.
      {"huge.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nproperty float y\nproperty float z\n"
                   "element other 1\nproperty list uchar int items\nend_header\n0 0 0\n39999999999999999999 0 1 2\n",
       "line 11: a list runs past the end of the data"},
  };
  const QString dir = tempDir();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TriangleMesh mesh;
    QString error;
    const QString path = writeFile(QDir(dir).filePath(c.name), c.text);
    EXPECT_FALSE(readMesh(path, mesh, &error));
    EXPECT_EQ(error.toStdString(), (path + ": " + c.error).toStdString());
    // In face.off and index.ply the vertices are read before the fault is met, yet none may reach
    // the caller.
    EXPECT_TRUE(mesh.empty());
  }
}

// A write that fails part-way (here the process's file-size limit, as on a
// full disk) once truncated the earlier output first, so both were lost.
TEST(MeshFiles, FailedWritesKeepTheEarlierFile) {
  const QString dir = QDir(tempDir()).filePath("atomic");
  ASSERT_TRUE(QDir().mkpath(dir));
  const TriangleMesh mesh = torusMesh(200, 100, {0, 0, 0});  // about 1.2 MB as .raw
  const QByteArray earlier = "an earlier good result\n";
  for (const char* ext : {"ply", "obj", "stl", "off", "raw"}) {
    SCOPED_TRACE(ext);
    const QString folder = dir + "/" + ext;
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = writeFile(folder + "/out." + ext, earlier);
    QString error;
    // Starts as true, so the check below fails if the call never assigns it.
    bool written = true;
    // The limit applies to the whole process, so only the write runs under it; the checks come
    // after it is lifted.
    withFileSizeLimit(100000, [&] { written = writeMesh(mesh, path, &error); });
    EXPECT_FALSE(written);
    EXPECT_TRUE(error.startsWith(path + ": could not be written (")) << error.toStdString();
    EXPECT_EQ(contents(path), earlier);
    // Hidden files are listed too, so a leftover temporary file with a leading dot would be
    // noticed.
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden), QStringList{QString("out.") + ext});
    // And with room it replaces the file.
    ASSERT_TRUE(writeMesh(mesh, path, &error)) << error.toStdString();
    // More than the limit allowed, so the second write went past the point where the first one
    // failed.
    EXPECT_GT(QFileInfo(path).size(), 100000);
  }
  // The second case uses raw/out.raw, which the loop above created, so this block has to follow
  // it.
  const struct {
    const char* what;
    QString path;
    const char* reason;
  } unwritable[] = {
      {"missing folder", dir + "/no/such/folder/out.ply", "could not be opened for writing ("},
      {"a file as folder", dir + "/raw/out.raw/out.ply", "could not be opened for writing ("},
      {"a folder as target", dir, "unknown mesh file extension"},
      {"unknown extension", dir + "/out.vtk", "unknown mesh file extension"},
  };
  for (const auto& u : unwritable) {
    QString error;
    EXPECT_FALSE(writeMesh(mesh, u.path, &error)) << u.what;
    EXPECT_TRUE(error.startsWith(u.path + ": " + u.reason)) << u.what << ": " << error.toStdString();
  }
  TriangleMesh broken = mesh;
  // The smallest invalid index: 20000 vertices are numbered 0 to 19999.
  broken.triangles.back()[1] = uint32_t(mesh.vertexCount());
  QString error;
  EXPECT_FALSE(writeMesh(broken, dir + "/out.ply", &error));
  EXPECT_TRUE(error.endsWith(QString("a triangle refers to vertex %1 of %1").arg(mesh.vertexCount()))) << error.toStdString();
}

// A device cannot be replaced by a renamed file: renaming over /dev/full
// would take the device away from the whole machine.
TEST(MeshFiles, DevicesAreWrittenInPlace) {
  if (!QFile::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const QString link = QDir(tempDir()).filePath("full.ply");
  // The link gives the device a name ending in .ply, so the writer picks a format and gets as far
  // as writing. Linux's /dev/full accepts an open but fails writes with "no space left".
  ASSERT_EQ(::symlink("/dev/full", QFile::encodeName(link).constData()), 0);
  QString error;
  EXPECT_FALSE(writeMesh(torusMesh(8, 8, {0, 0, 0}), link, &error));
  EXPECT_TRUE(error.startsWith(link + ": could not be written")) << error.toStdString();
  struct stat st;
  // The device must still be a character device, and the link must still be a link rather than a
  // regular file renamed over it.
  ASSERT_EQ(::stat("/dev/full", &st), 0);
  EXPECT_TRUE(S_ISCHR(st.st_mode));
  EXPECT_TRUE(QFileInfo(link).isSymLink());
}

}  // namespace

// Formatted in pieces on threads and written in order: the pieces and the
// rounds of pieces must join without a byte moved, in every format.
TEST(MeshFiles, EveryThreadCountWritesTheSameBytes) {
  // 67600 vertices and 135200 triangles.
  const TriangleMesh mesh = torusMesh(260, 260, {1e6, -2.5, 0.125});  // several pieces a format
  const QString dir = tempDir();
  for (const char* ext : {"ply", "obj", "stl", "off", "raw"}) {
    SCOPED_TRACE(ext);
    const QString path = QDir(dir).filePath(QString("threads.%1").arg(ext));
    QString error;
    // The single-threaded output is the reference. It is read into memory before the same path is
    // overwritten by the other thread counts.
    ASSERT_TRUE(writeMesh(mesh, path, &error, 1)) << error.toStdString();
    const QByteArray one = contents(path);
    for (int threads : {2, 5}) {
      ASSERT_TRUE(writeMesh(mesh, path, &error, threads)) << error.toStdString();
      const QByteArray many = contents(path);
      // Sizes are compared first, so lost or repeated bytes are reported apart from bytes in the
      // wrong order.
      ASSERT_EQ(many.size(), one.size()) << threads << " threads";
      EXPECT_TRUE(many == one) << threads << " threads";
    }
  }
}
