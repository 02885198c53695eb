// The command line through its binary: exit codes, the JSON summary, the
// refusals that come before any work, and far-away scans.
#include "tests/common/testsupport.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace {

// The default code of -1 stands for a run that never finished; cli() uses -2 for a crash. The exit
// codes these tests expect are 0, 1 and 2, so neither marker can pass for an expected result.
struct CliRun {
  int code = -1;
  QByteArray out, err;
};

// Runs the binary named by VOXMEND_CLI to its end with dir as working directory, so a relative
// output such as "o.ply" lands in the test's temporary folder. Both output channels are collected
// separately, since several tests check which one a message went to.
CliRun cli(const QStringList& args, const QString& dir) {
  QProcess p;
  p.setWorkingDirectory(dir);
  p.start(qEnvironmentVariable("VOXMEND_CLI"), args);
  CliRun r;
  // Waits up to 300000 ms, five minutes. A binary that cannot be started also ends up here, and
  // the result then keeps code -1 and empty output.
  if (!p.waitForFinished(300000)) return r;
  // exitCode() means something only after a normal exit, so a crash is mapped to -2 first.
  r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -2;
  r.out = p.readAllStandardOutput();
  r.err = p.readAllStandardError();
  return r;
}

// A file that cannot be opened reads as empty, the same as a file of zero length. Two missing
// files would therefore compare equal, so a test that compares meshes byte for byte also needs a
// check that one of them has content.
QByteArray contents(const QString& file) {
  QFile f(file);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// ASSERT_TRUE needs a void function and leaves just this helper: the failure is recorded, but the
// calling test goes on. The file is flushed and closed when f goes out of scope, so a run started
// afterwards sees the full text.
void writeText(const QString& file, const QByteArray& text) {
  QFile f(file);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Vertices (absolute) and triangle count of an OFF file.
struct OffMesh {
  std::vector<std::array<double, 3>> vertices;
  // Stays -1 when the file is missing or has no OFF header, so a comparison with a real triangle
  // count fails instead of matching an empty mesh.
  long long triangles = -1;
  // The raw text lines after the vertices, unparsed. Comparing two lists checks the vertex indices
  // and the order of the faces at once.
  QList<QByteArray> faces;
};

// Expects "OFF" alone on the first line, the counts on the second with vertices before faces, then
// one vertex per line. Anything else in the first line gives the default OffMesh.
OffMesh readOff(const QString& file) {
  OffMesh m;
  const QList<QByteArray> lines = contents(file).split('\n');
  if (lines.size() < 2 || lines[0] != "OFF") return m;
  const QList<QByteArray> counts = lines[1].split(' ');
  const int n = counts.value(0).toInt();
  // The second bound keeps a truncated file from being read past its end; vertices then holds
  // fewer entries than the header announced.
  for (int i = 0; i < n && 2 + i < lines.size(); ++i) {
    // value() yields an empty array for a missing field, which converts to 0, so a short line does
    // not crash the reader.
    const QList<QByteArray> v = lines[2 + i].split(' ');
    m.vertices.push_back({v.value(0).toDouble(), v.value(1).toDouble(), v.value(2).toDouble()});
  }
  m.triangles = counts.value(1).toLongLong();
  m.faces = lines.mid(2 + n);
  return m;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own empty folder
// and no file carries over from one test to another.
class CommandLine : public ::testing::Test {
protected:
  // A fatal failure here keeps the test body from running, so the tests can rely on the binary's
  // path being set and the folder existing.
  void SetUp() override {
    ASSERT_FALSE(qEnvironmentVariable("VOXMEND_CLI").isEmpty());
    ASSERT_TRUE(dir.isValid());
  }
  QString path(const QString& name) const { return dir.filePath(name); }
  // A sphere scan with one hole, 6000 points.
  QString scan() {
    const QString file = path("scan.pwn");
    // The scan is generated on the first call within a test and reused after that, so calling
    // scan() again returns the same file with the same bytes.
    if (!QFile::exists(file)) {
      const CliRun r = cli({"sample", "sphere", file, "--points", "6000"}, dir.path());
      // EXPECT rather than ASSERT, because ASSERT cannot be used in a function that returns a
      // value.
      EXPECT_EQ(r.code, 0) << r.err.constData();
    }
    return file;
  }
  // Removes the folder and everything in it when the fixture is destroyed.
  QTemporaryDir dir;
};

}  // namespace

// In these cases 2 answers a bad command line or an input that cannot be read, 1 a run that was
// accepted but could not deliver, and 0 a success. A hole left open because of --max-hole still
// counts as a success.
TEST_F(CommandLine, ExitCodes) {
  const QString in = scan();
  writeText(path("short.pwn"), "2000\n0 0 0\n1 1 1\n");
  // A count of 3 followed by four lines: three positions and a single normal, so the normals are
  // incomplete rather than absent.
  writeText(path("halfnormals.pwn"), "3\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n");
  writeText(path("letters.pwn"), "2\n0 0 zero\n1 1 1\n0 0 1\n0 0 1\n");
  struct Case {
    QStringList args;
    int code;
    const char* says;  // on standard error or output
  };
  const Case cases[] = {
      {{}, 2, "usage:"},
      {{"--help"}, 0, "exit codes:"},
      {{"--version"}, 0, "voxmend-cli "},
      {{"polish", in, "o.ply"}, 2, "unknown command polish"},
      {{"repair", in}, 2, "repair needs INPUT and OUTPUT"},
      {{"repair", in, "o.ply", "--colour", "blue"}, 2, "unknown option --colour"},
      {{"repair", in, "o.ply", "--depth", "12"}, 2, "depth 12 outside 4..9"},
      {{"repair", in, "o.ply", "--depth"}, 2, "--depth needs a value"},
      {{"repair", in, "o.ply", "--rim-normals", "maybe"}, 2, "--rim-normals: 'maybe' is not a valid value"},
      {{"repair", in, "o.ply", "--own-normals", "yes"}, 2, "--own-normals: 'yes' is not a valid value"},
      {{"repair", in, "o.ply", "--cuts", "round"}, 2, "--cuts: 'round' is not a valid value"},
      {{"repair", path("none.pwn"), "o.ply"}, 2, "cannot be opened for reading"},
      {{"repair", dir.path(), "o.ply"}, 2, "is a folder"},
      {{"repair", path("short.pwn"), "o.ply"}, 2, "count 2000, 2 position lines: normals missing"},
      {{"repair", path("halfnormals.pwn"), "o.ply"}, 2, "normals missing"},
      {{"repair", path("letters.pwn"), "o.ply"}, 2, "line 2: \"zero\" is not a number"},
      {{"repair", in, "o.xyz"}, 2, "unknown mesh format"},
      {{"repair", in, "o.ply", "--bbox", "0.5"}, 1, "lie outside the box"},
      {{"repair", in, "o.ply", "--max-memory", "1M"}, 1, "above the limit"},
      {{"repair", in, "o.ply", "--depth", "5"}, 0, "open edges:"},
      {{"repair", in, "o.ply", "--depth", "6", "--max-hole", "0.01"}, 0, "left open, over the limit"},
  };
  for (const Case& c : cases) {
    const CliRun r = cli(c.args, dir.path());
    EXPECT_EQ(r.code, c.code) << qPrintable(c.args.join(' ')) << "\n" << r.err.constData();
    // Both channels are joined before the search, so this table does not pin down which one
    // carries the message.
    EXPECT_TRUE((r.err + r.out).contains(c.says)) << qPrintable(c.args.join(' ')) << "\n" << r.err.constData();
  }
}

TEST_F(CommandLine, JsonSummaryParsesAndMatchesTheMesh) {
  const CliRun r = cli({"repair", scan(), path("o.off"), "--depth", "6", "--json"}, dir.path());
  ASSERT_EQ(r.code, 0) << r.err.constData();
  QJsonParseError parse;
  const QJsonDocument doc = QJsonDocument::fromJson(r.out, &parse);
  ASSERT_EQ(parse.error, QJsonParseError::NoError) << r.out.constData();
  const QJsonObject o = doc.object();
  EXPECT_TRUE(o["ok"].toBool());
  // A lower bound instead of an exact number, as the summary's point count need not equal the 6000
  // requested.
  EXPECT_GT(o["points"].toDouble(), 5000);
  EXPECT_GT(o["rimCells"].toDouble(), 0);
  EXPECT_EQ(o["holes"].toDouble(), 1);
  EXPECT_EQ(o["holesClosed"].toDouble(), 1);
  const QJsonArray holes = o["eachHole"].toArray();
  ASSERT_EQ(holes.size(), 1);
  const QJsonObject hole = holes[0].toObject();
  // With a single hole, its own rim cell count must account for the whole total.
  EXPECT_EQ(hole["rimCells"].toDouble(), o["rimCells"].toDouble());
  EXPECT_GT(hole["size"].toDouble(), 0.0);
  EXPECT_LT(hole["size"].toDouble(), 0.3);
  EXPECT_TRUE(hole["closed"].toBool());
  EXPECT_TRUE(hole["method"].toString() == "height field" || hole["method"].toString() == "volume");
  EXPECT_EQ(o["openEdges"].toDouble(), 0);
  EXPECT_EQ(o["components"].toDouble(), 1);
  EXPECT_GT(o["peakMemoryBytes"].toDouble(), 0);
  QStringList stages;
  for (const QJsonValue& st : o["stages"].toArray()) stages << st.toObject()["name"].toString();
  // List equality also fixes the order of the stages, not just their names.
  EXPECT_EQ(stages, QStringList({"thin", "clean", "field", "closing", "mesh"}));
  // Ties the summary to what was really written: the count in the header of the OFF file must be
  // the one reported.
  EXPECT_EQ(o["triangles"].toDouble(), double(readOff(path("o.off")).triangles));
  // --json keeps the summary off standard error.
  EXPECT_FALSE(r.err.contains("triangles:"));

  const CliRun failed = cli({"repair", scan(), path("o.ply"), "--bbox", "0.5", "--json"}, dir.path());
  EXPECT_EQ(failed.code, 1);
  const QJsonObject f = QJsonDocument::fromJson(failed.out).object();
  // The default of true makes a missing "ok" key fail the check; with the usual default of false
  // it would pass unnoticed.
  EXPECT_FALSE(f["ok"].toBool(true));
  EXPECT_TRUE(f["error"].toString().contains("outside the box"));
}

TEST_F(CommandLine, RefusesToOverwriteTheInput) {
  const QString in = scan();
  const QByteArray before = contents(in);
  // On Unix QFile::link makes a symbolic link, so the alias has a different path but leads to the
  // same file.
  ASSERT_TRUE(QFile::link(in, path("alias.pwn")));
  // Three spellings of one file: the identical path, the link, and a path with a redundant "/./".
  // Comparing the strings alone would catch just the first.
  for (const QString& out : {in, path("alias.pwn"), dir.path() + "/./scan.pwn"}) {
    const CliRun r = cli({"repair", in, out, "--depth", "5"}, dir.path());
    EXPECT_EQ(r.code, 2) << qPrintable(out);
    EXPECT_TRUE(r.err.contains("input and output are the same file")) << r.err.constData();
  }
  // The mesh output is harmless here; the side output named by --stats is what points at the
  // input.
  const CliRun stats = cli({"repair", in, path("o.ply"), "--stats", in}, dir.path());
  EXPECT_EQ(stats.code, 2);
  EXPECT_TRUE(stats.err.contains("would overwrite the input"));
  // Compared after all the runs above, so damage done by any one of them shows up here.
  EXPECT_EQ(contents(in), before);
}

TEST_F(CommandLine, UnwritableOutputIsRefusedBeforeTheWork) {
  const QString in = scan();
  // A regular file used as if it were a folder, which gives "file/o.ply" a parent that exists but
  // cannot hold it.
  writeText(path("file"), "x");
  struct Case {
    QString output;
    const char* says;
  };
  const Case cases[] = {
      {path("missing/o.ply"), "does not exist"},
      {path("file/o.ply"), "does not exist"},
      {"/dev/full", "not a regular file"},
      {dir.path(), "not a regular file"},
  };
  for (const Case& c : cases) {
    const CliRun r = cli({"repair", in, c.output, "--depth", "5"}, dir.path());
    EXPECT_EQ(r.code, 2) << qPrintable(c.output);
    EXPECT_TRUE(r.err.contains(c.says)) << r.err.constData();
    // "field" is one of the stage names in the JSON summary, so its absence from standard error
    // serves as the sign that this stage was not reached.
    EXPECT_FALSE(r.err.contains("field")) << "work started for " << qPrintable(c.output);
  }
  // Other outputs are checked alike, and a failed run keeps an earlier result.
  writeText(path("old.ply"), "earlier result");
  // The mesh path is writable and the grid path is not, so the refusal must come from the second
  // output.
  const CliRun grid = cli({"repair", in, path("old.ply"), "--save-grid", path("missing/g.grd")}, dir.path());
  EXPECT_EQ(grid.code, 2);
  // This run passes the checks on its outputs and fails later, hence code 1. It covers the other
  // way in which old.ply could be lost.
  const CliRun box = cli({"repair", in, path("old.ply"), "--bbox", "0.5"}, dir.path());
  EXPECT_EQ(box.code, 1);
  EXPECT_EQ(contents(path("old.ply")), QByteArray("earlier result"));
  // Looks for leftover files with ".voxmend-" in their names. QDir::Hidden is needed because
  // entryList leaves out names that begin with a dot by default.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).filter(".voxmend-").size(), 0);
}

TEST_F(CommandLine, FarAwayScanGivesTheSameMeshShifted) {
  // Shared by the near and far samples. With the same seed and counts, the offset is the one thing
  // that differs between the two clouds.
  const QStringList shape = {"--points", "5000", "--holes", "1", "--seed", "3"};
  // PLY carries the coordinates in double (the .pwn format keeps six digits).
  ASSERT_EQ(cli(QStringList{"sample", "torus", path("near.ply")} + shape, dir.path()).code, 0);
  const CliRun atOrigin = cli({"repair", path("near.ply"), path("near.off"), "--depth", "6"}, dir.path());
  ASSERT_EQ(atOrigin.code, 0) << atOrigin.err.constData();
  const OffMesh near = readOff(path("near.off"));
  // Also catches an unreadable file, for which readOff() leaves the count at -1.
  ASSERT_GT(near.triangles, 1000);
  for (const double offset : {1e6, 1e7}) {
    // Each axis gets a different shift, so swapped axes or a lost sign would show. An offset of
    // 1e6 gives 1000000, -500000 and 250000.
    const std::array<double, 3> shift = {offset, -0.5 * offset, 0.25 * offset};
    // Fixed notation with one decimal keeps exponents out of the argument:
    // "1000000.0,-500000.0,250000.0".
    const QString o = QString("%1,%2,%3").arg(shift[0], 0, 'f', 1).arg(shift[1], 0, 'f', 1).arg(shift[2], 0, 'f', 1);
    ASSERT_EQ(cli(QStringList{"sample", "torus", path("far.ply"), "--offset", o} + shape, dir.path()).code, 0);
    const CliRun r = cli({"repair", path("far.ply"), path("far.off"), "--depth", "6"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err.constData();
    const OffMesh far = readOff(path("far.off"));
    ASSERT_EQ(far.triangles, near.triangles) << offset;
    // Fatal on a mismatch, because the loop below indexes far.vertices with the size of
    // near.vertices.
    ASSERT_EQ(far.vertices.size(), near.vertices.size()) << offset;
    // Equal face lines mean equal vertex numbering, which is what makes it valid to compare vertex
    // i with vertex i below.
    EXPECT_EQ(far.faces, near.faces) << offset;
    // The relative coordinates can differ in their last bit, which an edge
    // point between two nearly equal corner values magnifies: allow a few
    // points off by a small share of the 0.02 cell, none by more.
    double worst = 0.0;
    size_t off = 0;
    for (size_t i = 0; i < near.vertices.size(); ++i) {
      double d = 0.0;
      // d is the largest deviation over the three axes once the shift is taken off again. Doubles
      // near 1e7 lie about 2e-9 apart, far below the 1e-6 used as the threshold.
      for (int a = 0; a < 3; ++a) d = std::max(d, std::fabs(far.vertices[i][a] - shift[a] - near.vertices[i][a]));
      worst = std::max(worst, d);
      if (d > 1e-6) ++off;
    }
    EXPECT_LT(worst, 1e-3) << offset;
    // One point in a hundred, rounded down: 2550 vertices would allow 25.
    EXPECT_LE(off, near.vertices.size() / 100) << offset;
  }
}

namespace {

// Positions of n points on a sphere of radius 0.5, one "x y z" line each.
QByteArray spherePositions(int n) {
  QByteArray text;
  for (int i = 0; i < n; ++i) {
    // z runs in even steps from just below 1 to just above -1: n = 4 gives 0.75, 0.25, -0.25,
    // -0.75. It never reaches a pole, so r stays above zero. phi advances by a fixed angle per
    // point, which winds the points around the sphere in a spiral.
    const double z = 1.0 - (2.0 * i + 1.0) / n, r = std::sqrt(1.0 - z * z), phi = 2.399963229728653 * i;
    // QByteArray::number writes six significant digits by default, so the points lie on the sphere
    // only to that precision.
    text += QByteArray::number(0.5 * r * std::cos(phi)) + ' ' + QByteArray::number(0.5 * r * std::sin(phi)) + ' ' +
            QByteArray::number(0.5 * z) + '\n';
  }
  return text;
}

}  // namespace

TEST_F(CommandLine, EmptyResultIsAFailure) {
  // Zero normals, kept by --no-clean, leave the least-squares estimators
  // without a sign change.
  QByteArray text = "3000\n" + spherePositions(3000);
  // The normals follow as a block after the positions, one per point, so the file is complete and
  // passes the reader.
  for (int i = 0; i < 3000; ++i) text += "0 0 0\n";
  writeText(path("zero.pwn"), text);
  const CliRun r = cli({"repair", path("zero.pwn"), path("o.ply"), "--depth", "5", "--method", "wls", "--no-clean"},
                       dir.path());
  EXPECT_EQ(r.code, 1);
  EXPECT_TRUE(r.err.contains("3000 points have a zero normal")) << r.err.constData();
  EXPECT_TRUE(r.err.contains("no triangles")) << r.err.constData();
  // An empty mesh must not leave an output file behind that looks like a result.
  EXPECT_FALSE(QFile::exists(path("o.ply")));
}

TEST_F(CommandLine, PositionsWithoutNormalsAreRepairedByCleaning) {
  writeText(path("bare.xyz"), spherePositions(3000));
  // The input has positions and nothing else. With cleaning switched off nothing supplies the
  // normals, so the run is refused as bad input with code 2.
  const CliRun raw = cli({"repair", path("bare.xyz"), path("o.ply"), "--depth", "5", "--no-clean"}, dir.path());
  EXPECT_EQ(raw.code, 2);
  EXPECT_TRUE(raw.err.contains("has no normals")) << raw.err.constData();
  // The same file without --no-clean: the summary must say that the normals were estimated, and
  // the surface must come out closed and in one piece.
  const CliRun cleaned = cli({"repair", path("bare.xyz"), path("o.ply"), "--depth", "5", "--json"}, dir.path());
  ASSERT_EQ(cleaned.code, 0) << cleaned.err.constData();
  const QJsonObject o = QJsonDocument::fromJson(cleaned.out).object();
  EXPECT_TRUE(o["normalsEstimated"].toBool());
  EXPECT_EQ(o["openEdges"].toDouble(), 0);
  EXPECT_EQ(o["components"].toDouble(), 1);
}

TEST_F(CommandLine, LenientReadingWarnsAboutWhatItRepaired) {
  // A count of 3 calls for three positions and three normals, six lines in all. Eight follow,
  // which leaves the two the messages speak of.
  writeText(path("extra.pwn"), "3\n0 0 0\n1 0 0\n0 1 0\n0 0 1\n0 0 1\n0 0 1\n1 0 0\n1 1 1\n");
  const CliRun strict = cli({"repair", path("extra.pwn"), path("o.ply")}, dir.path());
  EXPECT_EQ(strict.code, 2);
  EXPECT_TRUE(strict.err.contains("2 lines past the normals")) << strict.err.constData();
  EXPECT_TRUE(strict.err.contains("--lenient reads it anyway")) << strict.err.constData();
  // Lenient: read with a warning; three points are then too few to repair.
  const CliRun lenient = cli({"repair", path("extra.pwn"), path("o.ply"), "--lenient"}, dir.path());
  EXPECT_TRUE(lenient.err.contains("warning:") && lenient.err.contains("2 lines past the normals (ignored)"))
      << lenient.err.constData();
  // The code moves from 2 to 1 because the file is now accepted and the failure comes from the
  // repair itself.
  EXPECT_EQ(lenient.code, 1) << lenient.err.constData();
  EXPECT_TRUE(lenient.err.contains("the cloud has 3 points")) << lenient.err.constData();
}

TEST_F(CommandLine, GridSavedAndLoadedGivesTheSameMesh) {
  const QString in = scan();
  // A single run writes the mesh and the four side outputs, so the checks below all describe the
  // same repair.
  const CliRun save = cli({"repair", in, path("a.ply"), "--depth", "5", "--save-grid", path("g.grd"), "--stats",
                        path("stats.txt"), "--surfels", path("s.pwn"), "--particles", path("p.pwn"), "--particle-count", "1000"},
                       dir.path());
  ASSERT_EQ(save.code, 0) << save.err.constData();
  // No --depth is given; the message checked below shows that the depth of 5 comes from the grid
  // file.
  const CliRun load = cli({"repair", in, path("b.ply"), "--load-grid", path("g.grd")}, dir.path());
  ASSERT_EQ(load.code, 0) << load.err.constData();
  EXPECT_TRUE(load.err.contains("grid of depth 5 loaded"));
  EXPECT_EQ(contents(path("a.ply")), contents(path("b.ply")));
  // The vertices over the filled hole are flagged in the file.
  EXPECT_TRUE(contents(path("a.ply")).contains("property uchar filled\n"));
  const QByteArray stats = contents(path("stats.txt"));
  EXPECT_TRUE(stats.startsWith("Surface Reconstruction Stats:\r\n"));
  // Depth 5 gives 2^5 = 32 cells along each axis.
  EXPECT_TRUE(stats.contains("\tResolution: 32x32x32\r\n"));
  // The object name is that of the input, scan.pwn, without its extension.
  EXPECT_TRUE(stats.contains("Object Name: scan\r\n"));
  // One elliptical surfel per triangle that has an area.
  const QList<QByteArray> surfels = contents(path("s.pwn")).split('\n');
  EXPECT_GT(surfels.value(0).trimmed().toInt(), 1000);
  // Particles near the target count, on the repaired sphere of radius 0.5
  // (the depth-5 patch over the hole lies up to two 0.04 cells inside it).
  const QList<QByteArray> particles = contents(path("p.pwn")).split('\n');
  const int count = particles.value(0).trimmed().toInt();
  EXPECT_GE(count, 900);
  EXPECT_LE(count, 1000);
  for (int i = 1; i <= count && i < particles.size(); ++i) {
    const QList<QByteArray> v = particles[i].trimmed().split(' ');
    const double r = std::sqrt(std::pow(v.value(0).toDouble(), 2) + std::pow(v.value(1).toDouble(), 2) +
                               std::pow(v.value(2).toDouble(), 2));
    // The tolerance of 0.1 leaves room for the two cells of 0.04, 0.08 together, by which the
    // patch may lie inside the sphere.
    EXPECT_NEAR(r, 0.5, 0.1) << "particle " << i;
  }

  writeText(path("bad.grd"), "not a grid");
  const CliRun bad = cli({"repair", in, path("c.ply"), "--load-grid", path("bad.grd")}, dir.path());
  EXPECT_EQ(bad.code, 2);
  EXPECT_TRUE(bad.err.contains("bad.grd")) << bad.err.constData();
}

TEST_F(CommandLine, ReadmeOptionTableMatchesTheHelp) {
  const CliRun help = cli({"--help"}, dir.path());
  ASSERT_EQ(help.code, 0);
  const QByteArray readme = contents(qEnvironmentVariable("VOXMEND_SOURCE_DIR") + "/README.md");
  ASSERT_FALSE(readme.isEmpty());
  // Captures the option's name, its placeholder, the description and the default. A line such as "
  // --abc N  some text; default 5" becomes the table row "| `--abc N` | some text | 5 |". Help
  // lines without a default do not match and are passed over.
  const QRegularExpression line(R"(^  --(\S+) (\S+)\s+(.*); default (.*)$)");
  int rows = 0;
  for (const QByteArray& text : help.out.split('\n')) {
    const QRegularExpressionMatch m = line.match(QString::fromUtf8(text));
    if (!m.hasMatch()) continue;
    ++rows;
    // The four texts are inserted in one pass, so a percent sign followed by a digit inside a
    // description is not taken for a placeholder.
    const QString row = QString("| `--%1 %2` | %3 | %4 |").arg(m.captured(1), m.captured(2), m.captured(3), m.captured(4));
    EXPECT_TRUE(readme.contains(row.toUtf8())) << "README lacks: " << qPrintable(row);
  }
  // Guards against a test that checks nothing: if the layout of the help changed and the pattern
  // stopped matching, the loop would pass without comparing a single row.
  EXPECT_GT(rows, 10);
  // The run options are listed too.
  for (const char* flag : {"--quiet", "--json", "--stats FILE", "--save-grid FILE", "--load-grid FILE", "--max-memory SIZE",
                           "--lenient", "--no-clean", "--keep-pieces"})
    EXPECT_TRUE(readme.contains(QByteArray("| `") + flag)) << flag;
}

TEST_F(CommandLine, OutOfMemoryIsReportedWithTheDepth) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the sanitizer's shadow memory does not fit an address-space limit";
#endif
  // 400 MB of address space cannot hold a depth-9 grid; the estimate is let
  // through so that the allocation itself fails, with worker threads running.
  const QString script = QString("ulimit -v 400000; exec \"%1\" repair \"%2\" \"%3\" --depth 9 --max-memory 100G --threads 4")
                             .arg(qEnvironmentVariable("VOXMEND_CLI"), scan(), path("big.ply"));
  QProcess p;
  p.start("sh", {"-c", script});
  ASSERT_TRUE(p.waitForFinished(300000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(p.readAllStandardError().contains("out of memory building the depth-9 grid; try a lower depth"));
  EXPECT_FALSE(QFile::exists(path("big.ply")));
}

// One torus scan in every point format the command line reads gives the same
// mesh, byte for byte: the text forms carry the .pwn's own numbers, the binary
// PLY their doubles.
TEST_F(CommandLine, EveryPointFormatGivesTheSameMesh) {
  const QString pwn = path("torus.pwn");
  ASSERT_EQ(cli({"sample", "torus", pwn, "--points", "3000", "--holes", "1"}, dir.path()).code, 0);
  const QList<QByteArray> lines = contents(pwn).split('\n');
  // The count is taken from the file, since it need not be the 3000 asked for.
  const int n = lines.value(0).trimmed().toInt();
  ASSERT_GT(n, 1000);
  // One count line, n positions and n normals; the loop below reads up to index 2n.
  ASSERT_GE(lines.size(), 1 + 2 * n);
  // The NOFF header announces n vertices, no faces and no edges, so the file is a plain point
  // cloud with normals.
  QByteArray xyz, objV, objN, off = "NOFF\n" + QByteArray::number(n) + " 0 0\n", binary;
  QByteArray ascii = "ply\nformat ascii 1.0\nelement vertex " + QByteArray::number(n) + "\n";
  QByteArray header = "ply\nformat binary_little_endian 1.0\nelement vertex " + QByteArray::number(n) + "\n";
  // The property order must match the order in which the numbers are written below: position
  // first, then normal.
  for (const char* c : {"x", "y", "z", "nx", "ny", "nz"}) {
    ascii += QByteArray("property double ") + c + "\n";
    header += QByteArray("property double ") + c + "\n";
  }
  ascii += "end_header\n";
  header += "end_header\n";
  for (int i = 0; i < n; ++i) {
    // Position i and normal i stand n lines apart in the .pwn. simplified() also reduces every run
    // of white space to one space, which the split(' ') below needs to yield exactly six numbers.
    const QByteArray p = lines[1 + i].simplified(), q = lines[1 + n + i].simplified();
    const QByteArray line = p + " " + q + "\n";
    xyz += line;
    off += line;
    ascii += line;
    objV += "v " + p + "\n";
    objN += "vn " + q + "\n";
    for (const QByteArray& number : (p + " " + q).split(' ')) {
      const double v = number.toDouble();
      // Appends the double's bytes as they lie in memory, which agrees with the little-endian
      // format in the header on a little-endian machine.
      binary.append(reinterpret_cast<const char*>(&v), sizeof v);
    }
  }
  writeText(path("t.xyz"), xyz);
  writeText(path("t.off"), off);
  writeText(path("t_ascii.ply"), ascii);
  // The vertices come first and the normals after them, in the same order, so the i-th "vn"
  // belongs to the i-th "v" without any face to link them.
  writeText(path("t.obj"), objV + objN);
  writeText(path("t_binary.ply"), header + binary);

  const CliRun reference = cli({"repair", pwn, path("ref.ply"), "--depth", "5", "--quiet"}, dir.path());
  ASSERT_EQ(reference.code, 0) << reference.err.constData();
  const QByteArray want = contents(path("ref.ply"));
  // Without this, a missing reference would read as empty and could match an equally missing
  // result.
  ASSERT_FALSE(want.isEmpty());
  for (const char* input : {"t.xyz", "t.off", "t_ascii.ply", "t.obj", "t_binary.ply"}) {
    SCOPED_TRACE(input);
    const QString out = path(QString(input) + ".out.ply");
    const CliRun r = cli({"repair", path(input), out, "--depth", "5", "--quiet"}, dir.path());
    ASSERT_EQ(r.code, 0) << r.err.constData();
    // Comparing inside EXPECT_TRUE keeps a failure from printing two whole meshes; the trace above
    // names the input concerned.
    EXPECT_TRUE(contents(out) == want) << "the mesh differs from the .pwn's";
  }
}
