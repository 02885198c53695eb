// Point files: one torus cloud through every format and layout the readers
// take, far-away coordinates, the checks on counts and lines, malformed files
// and non-regular inputs.
#include "io/pointio.h"
#include "io/pwnfile.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"
#include "tests/io/filesizelimit.h"

#include <QBuffer>
#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace {

// Absolute coordinates in double, normals in float.
struct Source {
  // Three values to a point, so point i starts at index 3 * i in both arrays. Positions are double
  // because the far-away test needs digits that a float cannot hold.
  std::vector<double> xyz;
  std::vector<float> normals;
  size_t size() const { return xyz.size() / 3; }
};

// The same offset goes on all three axes and is added in double. At 1e7 a double's step is about
// 2e-9, so the shape survives there, while the float torus it starts from stays the same for every
// offset.
Source torusAt(double offset, int n = 600) {
  const shapes::Cloud c = shapes::torus(n, 0.5f, 0.2f);
  Source s;
  for (size_t i = 0; i < c.size(); ++i)
    for (int a = 0; a < 3; ++a) {
      s.xyz.push_back(offset + c.positions[i][a]);
      s.normals.push_back(c.normals[i][a]);
    }
  return s;
}

// 17 significant digits bring any double back exactly from text, and 9 do the same for a float.
// Callers therefore pass 9 for normals and leave the default for positions.
QByteArray num(double v, int digits = 17) { return QByteArray::number(v, 'g', digits); }

// Appends the value's bytes in the host's order, reversed when big is set, which yields big-endian
// on a little-endian host. The template argument fixes the width written, so it must match the
// type the PLY header declares: put<int16_t>(out, 7, big) writes two bytes although 7 is an int.
template <typename T>
void put(QByteArray& out, T v, bool big) {
  char b[sizeof(T)];
  std::memcpy(b, &v, sizeof v);
  if (big) std::reverse(b, b + sizeof(T));
  out.append(b, sizeof b);
}

// PLY with a leading element and extra vertex properties of other types
// (a list among them), so the reader must skip each by its declared size.
QByteArray plyFile(const Source& s, const char* format) {
  // The format string goes into the header as it is and also picks the body. Anything other than
  // the two names tested here gets a little-endian binary body.
  const bool ascii = std::strcmp(format, "ascii") == 0, big = std::strcmp(format, "binary_big_endian") == 0;
  QByteArray out = QByteArray("ply\nformat ") + format + " 1.0\ncomment made by the test\n";
  // Two records of different length stand before the vertices. In binary the first takes 1 + 2 * 4
  // + 2 = 11 bytes and the second, with an empty list, 1 + 2 = 3, so the vertex data begin 14
  // bytes after the header.
  out += "element camera 2\nproperty list uchar float view\nproperty short id\n";
  out += "element vertex " + QByteArray::number(qulonglong(s.size())) + "\n";
  // The one-byte red puts y at byte 9 of the record, so a reader can count neither on x, y and z
  // lying side by side nor on aligned doubles.
  out += "property double x\nproperty uchar red\nproperty double y\nproperty double z\n";
  out += "property float nx\nproperty float ny\nproperty float nz\nproperty list uchar int tags\n";
  out += "element face 1\nproperty list uchar int vertex_indices\nend_header\n";
  if (ascii) {
    out += "2 0.5 1.5 7\n0 -3\n";
    for (size_t i = 0; i < s.size(); ++i) {
      const double* p = &s.xyz[3 * i];
      const float* n = &s.normals[3 * i];
      // Odd points carry a list of two tags and even points an empty one, so the number of values
      // on a line alternates between 8 and 10. The binary branch below must write the same fields
      // in the same order.
      out += num(p[0]) + " 200 " + num(p[1]) + " " + num(p[2]) + " " + num(n[0], 9) + " " + num(n[1], 9) + " " +
             num(n[2], 9) + (i % 2 ? " 2 4 5\n" : " 0\n");
    }
    out += "3 0 1 2\n";
    return out;
  }
  put<uint8_t>(out, 2, big), put<float>(out, 0.5f, big), put<float>(out, 1.5f, big), put<int16_t>(out, 7, big);
  put<uint8_t>(out, 0, big), put<int16_t>(out, -3, big);
  // No fixed stride fits these records: an even one has 8 + 1 + 16 + 12 + 1 = 38 bytes, and an odd
  // one has 8 more for its two int tags. Only walking record by record finds the next x.
  for (size_t i = 0; i < s.size(); ++i) {
    put<double>(out, s.xyz[3 * i], big);
    put<uint8_t>(out, 200, big);
    put<double>(out, s.xyz[3 * i + 1], big);
    put<double>(out, s.xyz[3 * i + 2], big);
    for (int a = 0; a < 3; ++a) put<float>(out, s.normals[3 * i + a], big);
    put<uint8_t>(out, i % 2 ? 2 : 0, big);
    if (i % 2) put<int32_t>(out, 4, big), put<int32_t>(out, 5, big);
  }
  // The face element comes after the last vertex, so the reader also has to cope with data left
  // over once it has every point.
  put<uint8_t>(out, 3, big);
  for (int v : {0, 1, 2}) put<int32_t>(out, v, big);
  return out;
}

// The head comment names the columns, but the readers get only numbers from the lines below it.
// With commas the separator also holds a blank, so the two together must count as one separator.
QByteArray xyzFile(const Source& s, bool commas) {
  QByteArray out = "# x y z nx ny nz\n";
  const char* sep = commas ? ", " : "\t";
  for (size_t i = 0; i < s.size(); ++i) {
    for (int a = 0; a < 3; ++a) out += num(s.xyz[3 * i + a]) + sep;
    out += num(s.normals[3 * i], 9) + sep + num(s.normals[3 * i + 1], 9) + sep + num(s.normals[3 * i + 2], 9) + "\n";
    // After the sixth point come an empty line and an indented comment, neither of which may count
    // as a point or end the cloud.
    if (i == 5) out += "\n   # a comment line\n";
  }
  return out;
}

// All v lines come before all vn lines, so a normal belongs to a vertex by its order alone: the
// n-th vn goes with the n-th v. The face line at the end has no part in the cloud.
QByteArray objFile(const Source& s) {
  QByteArray out = "# points\no cloud\n";
  for (size_t i = 0; i < s.size(); ++i)
    out += "v " + num(s.xyz[3 * i]) + " " + num(s.xyz[3 * i + 1]) + " " + num(s.xyz[3 * i + 2]) + "\n";
  for (size_t i = 0; i < s.size(); ++i)
    out += "vn " + num(s.normals[3 * i], 9) + " " + num(s.normals[3 * i + 1], 9) + " " + num(s.normals[3 * i + 2], 9) + "\n";
  out += "f 1 2 3\n";
  return out;
}

// The N in the keyword announces the normals. A comment stands between keyword and counts, so the
// counts are not simply on the second line; the two zeros are the face and edge counts.
QByteArray offFile(const Source& s) {
  QByteArray out = "NOFF\n# normals after the positions\n" + QByteArray::number(qulonglong(s.size())) + " 0 0\n";
  for (size_t i = 0; i < s.size(); ++i)
    out += num(s.xyz[3 * i]) + " " + num(s.xyz[3 * i + 1]) + " " + num(s.xyz[3 * i + 2]) + " " + num(s.normals[3 * i], 9) +
           " " + num(s.normals[3 * i + 1], 9) + " " + num(s.normals[3 * i + 2], 9) + "\n";
  return out;
}

// Replaces any file of that name. The open check is an EXPECT because an ASSERT cannot be used in
// a function that returns a value. The QFile closes on return, so the bytes are in the file before
// the caller uses the path.
QString writeFile(const QString& name, const QByteArray& bytes) {
  const QString path = QDir(tempDir()).filePath(name);
  QFile f(path);
  EXPECT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate)) << name.toStdString();
  f.write(bytes);
  return path;
}

QByteArray contents(const QString& path) {
  QFile f(path);
  return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("(missing)");
}

// Every point's absolute position within tol (relative to the larger of 1 and
// the coordinate), every normal within 1e-6.
void expectCloud(const PointCloud& cloud, const Source& s, double tol, bool normals = true) {
  // Both checks come first because the loop indexes the cloud by the source's size and reads its
  // normals when they are expected. A failed ASSERT leaves only this function; the calling test
  // goes on.
  ASSERT_EQ(cloud.size(), s.size());
  ASSERT_EQ(cloud.hasNormals(), normals);
  // Keeps a wholly wrong cloud from flooding the log. The limit is looked at between points and
  // one point can add six faults, so at most ten are printed.
  int faults = 0;
  for (size_t i = 0; i < s.size() && faults < 5; ++i) {
    const std::array<double, 3> p = cloud.absolute(i);
    for (int a = 0; a < 3; ++a) {
      const double want = s.xyz[3 * i + a];
      // The tolerance is absolute up to a size of 1 and relative beyond it: tol 1e-15 at a
      // coordinate of 1e7 allows 1e-8, about five steps of a double there.
      if (std::fabs(p[a] - want) > tol * std::max(1.0, std::fabs(want))) {
        ADD_FAILURE() << "point " << i << " axis " << a << ": " << p[a] << " != " << want;
        ++faults;
      }
      if (normals && std::fabs(cloud.normals[i][a] - s.normals[3 * i + a]) > 1e-6f) {
        ADD_FAILURE() << "normal " << i << " axis " << a;
        ++faults;
      }
    }
  }
}

TEST(PointFiles, TorusReadsAlikeFromEveryFormat) {
  const Source torus = torusAt(0.0);
  // The plug-in's own file, written by the dialog's writer from float surfels.
  SurfelCollection surfels(SurfelInterface::POSITION | SurfelInterface::NORMAL);
  // Surfels hold floats, so the positions are narrowed here. Nothing is lost with an offset of 0,
  // since the torus was made of floats in the first place.
  for (size_t i = 0; i < torus.size(); ++i) {
    SurfelInterface* s = surfels.addSurfel(false);
    s->setPosition(Vector3D(float(torus.xyz[3 * i]), float(torus.xyz[3 * i + 1]), float(torus.xyz[3 * i + 2])));
    s->setNormal(Vector3D(torus.normals[3 * i], torus.normals[3 * i + 1], torus.normals[3 * i + 2]));
  }
  QBuffer pwn;
  pwn.open(QIODevice::WriteOnly);
  // The writer answers the number of points it wrote. The buffer keeps the bytes in memory, and
  // writeFile then puts them on disk so that this cloud too goes through the file reader.
  ASSERT_EQ(writePwn(pwn, surfels), int(torus.size()));
  PointCloud fromPwn;
  ASSERT_TRUE(readPointCloud(writeFile("torus.pwn", pwn.data()), fromPwn, {}, nullptr, nullptr));
  expectCloud(fromPwn, torus, 2e-6);  // six significant digits

  const struct {
    const char* name;
    QByteArray bytes;
    PointFormat format;
  } cases[] = {
      {"le.ply", plyFile(torus, "binary_little_endian"), PointFormat::Ply},
      {"be.ply", plyFile(torus, "binary_big_endian"), PointFormat::Ply},
      {"ascii.ply", plyFile(torus, "ascii"), PointFormat::Ply},
      {"blanks.xyz", xyzFile(torus, false), PointFormat::Xyz},
      {"commas.xyz", xyzFile(torus, true), PointFormat::Xyz},
      {"cloud.obj", objFile(torus), PointFormat::Obj},
      {"cloud.off", offFile(torus), PointFormat::Off},
  };
  // Each case is read by its extension, compared with the source and then with the .pwn cloud, and
  // written again under its bare name. cloud.obj and cloud.off both become "cloud", which works
  // only because the format is asked for right after each write.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointCloud cloud;
    ReadReport report;
    QString error;
    ASSERT_TRUE(readPointCloud(writeFile(c.name, c.bytes), cloud, {}, &report, &error)) << error.toStdString();
    EXPECT_EQ(report.format, c.format);
    EXPECT_TRUE(report.hadNormals);
    EXPECT_TRUE(report.warnings.isEmpty()) << report.warnings.join("; ").toStdString();
    // Much tighter than for the .pwn: these files hold either the doubles themselves or 17 digits
    // of them, so no rounding in the file can excuse a difference.
    expectCloud(cloud, torus, 1e-12);
    // The same cloud as from the plug-in's file, to its six digits.
    for (size_t i = 0; i < cloud.size(); i += 37)
      for (int a = 0; a < 3; ++a) EXPECT_NEAR(cloud.absolute(i)[a], fromPwn.absolute(i)[a], 2e-6) << i;
    // Without the extension the content tells the format.
    EXPECT_EQ(pointFormatFor(writeFile(QString(c.name).section('.', 0, 0), c.bytes)), c.format);
  }
}

// At 1e7 a float's step is 1: reading into float would merge the torus into
// a few points. The positions are kept relative to the cloud's centre.
TEST(PointFiles, FarAwayCoordinatesKeepTheirShape) {
  const Source far = torusAt(1e7);
  // One binary and one text format, as the doubles reach the reader on different paths: copied
  // from bytes or converted from digits.
  for (const auto& [name, bytes] : {std::pair<const char*, QByteArray>{"far.ply", plyFile(far, "binary_little_endian")},
                                    {"far.xyz", xyzFile(far, false)}}) {
    SCOPED_TRACE(name);
    PointCloud cloud;
    ASSERT_TRUE(readPointCloud(writeFile(name, bytes), cloud, {}, nullptr, nullptr));
    // The absolute positions are compared in double. At this distance the tolerance comes to 1e-8,
    // which a cloud rounded to whole units would miss by far.
    expectCloud(cloud, far, 1e-15);
    EXPECT_NEAR(cloud.origin[0], 1e7, 1.0);
    // Within 1e-6 of the shape, measured relative to the origin in float.
    for (size_t i = 0; i < cloud.size(); i += 11)
      EXPECT_NEAR(cloud.positions[i].x, far.xyz[3 * i] - cloud.origin[0], 1e-6) << i;
  }
  // Written back, the .ply keeps double and the .pwn its six digits.
  PointCloud cloud;
  // The cloud is read afresh because the one in the loop is gone. Writing and reading it again
  // shows that the origin is added back on the way out, as the second check is against the source
  // and not against the first reading.
  ASSERT_TRUE(readPointCloud(writeFile("far2.ply", plyFile(far, "binary_little_endian")), cloud, {}, nullptr, nullptr));
  const QString out = QDir(tempDir()).filePath("back.ply");
  QString error;
  ASSERT_TRUE(writePointCloud(cloud, out, &error)) << error.toStdString();
  PointCloud again;
  ASSERT_TRUE(readPointCloud(out, again, {}, nullptr, nullptr));
  expectCloud(again, far, 1e-15);
  EXPECT_TRUE(contents(out).contains("comment written by Voxmend\n"));
}

// A write that fails part-way (the file-size limit stands in for a full disk)
// keeps the earlier file, whether the bytes went out at once or were still
// buffered when the file was committed.
TEST(PointFiles, FailedWritesKeepTheEarlierFile) {
  const QByteArray earlier = "an earlier good result\n";
  // Every pair of extension and size has its own path, such as kept20.pwn, so no case finds what
  // another one left. Even the clouds of 20 points need more than the 200 bytes allowed.
  for (const char* ext : {"pwn", "ply"})
    for (int points : {20, 2000}) {
      SCOPED_TRACE(std::string(ext) + " with " + std::to_string(points) + " points");
      const QString path = writeFile(QString("kept%1.%2").arg(points).arg(ext), earlier);
      const shapes::Cloud c = shapes::sphere(points);
      PointCloud cloud;
      cloud.positions = c.positions;
      cloud.normals = c.normals;
      QString error;
      // Starts as true so that the check below fails if the write is never run.
      bool written = true;
      // The limit surrounds the write alone; the earlier file is made before it and read back
      // after it.
      withFileSizeLimit(200, [&] { written = writePointCloud(cloud, path, &error); });
      EXPECT_FALSE(written);
      // The message is compared only up to the opening bracket, since the reason that follows
      // comes from the system and differs between platforms.
      EXPECT_TRUE(error.startsWith(path + ": could not be written (")) << error.toStdString();
      EXPECT_EQ(contents(path), earlier);
    }
}

TEST(PointFiles, PwnWriterMatchesTheDialogsBytes) {
  // The arguments give coordinates of mixed sign and size. Comparing whole files makes every
  // digit, separator and line ending count, not only the values that would be read back.
  const shapes::Cloud c = shapes::sphere(50, 3.0f, Vector3D(1.5f, -2, 1e-3f));
  SurfelCollection surfels(SurfelInterface::POSITION | SurfelInterface::NORMAL);
  for (size_t i = 0; i < c.size(); ++i) {
    SurfelInterface* s = surfels.addSurfel(false);
    s->setPosition(c.positions[i]);
    s->setNormal(c.normals[i]);
  }
  QBuffer dialog;
  dialog.open(QIODevice::WriteOnly);
  writePwn(dialog, surfels);
  const QString out = QDir(tempDir()).filePath("same.pwn");
  // The conversion from surfels is part of what is tested: a coordinate changed by it would alter
  // the bytes. The null pointer shows that a caller may do without the error text.
  ASSERT_TRUE(writePointCloud(toPointCloud(surfels), out, nullptr));
  EXPECT_EQ(contents(out), dialog.data());
}

// What the dialog reads silently, the library reports: refused by default,
// read with a warning when lenient.
TEST(PointFiles, PwnCountsThatDoNotMatchTheLines) {
  // A file with count n should have n position lines and then n normal lines. With count 2 and 3
  // lines after it, 2 * 2 - 3 = 1 normal is missing; with count 1 and 3 lines, 3 - 2 * 1 = 1 line
  // is too many. A lenient read keeps the positions that are there and drops an incomplete set of
  // normals as a whole.
  const struct {
    const char* what;
    const char* text;
    const char* refusal;
    size_t points;  // read when lenient
    bool normals;
  } cases[] = {
      {"count beyond the lines", "4\n1 2 3\n4 5 6\n", "line 1: count 4, 2 position lines: normals missing", 2, false},
      {"some normals missing", "2\n1 2 3\n4 5 6\n0 0 1\n", "line 1: count 2, 3 lines after it: 1 normals missing", 2, false},
      {"lines past the normals", "1\n1 2 3\n0 0 1\n7 7 7\n", "line 1: count 1, 3 lines after it: 1 lines past the normals", 1,
       true},
      {"a short line", "1\n1 2\n0 0 1\n", "line 2: 2 numbers, expected 3", 1, true},
      // Twice this count overflowed a 64-bit integer.
      {"a count near the limit", "6333333100033331000\n1 2 3\n",
       "line 1: count 6333333100033331000, 1 position lines: normals missing", 1, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PointCloud cloud;
    ReadReport report;
    QString error;
    // Parsing from memory has no path to name, so the error is the bare refusal. readPointCloud
    // puts the path before it.
    EXPECT_FALSE(parsePointCloud(c.text, std::strlen(c.text), PointFormat::Pwn, cloud, {}, &report, &error));
    EXPECT_EQ(error.toStdString(), c.refusal);
    EXPECT_TRUE(cloud.empty());
    ReadOptions lenient;
    lenient.lenient = true;
    // Cloud and report are the ones the refused call used, so anything it left in them would show
    // in the counts below.
    ASSERT_TRUE(parsePointCloud(c.text, std::strlen(c.text), PointFormat::Pwn, cloud, lenient, &report, &error));
    EXPECT_EQ(cloud.size(), c.points);
    EXPECT_EQ(report.hadNormals, c.normals);
    EXPECT_EQ(cloud.hasNormals(), c.normals);
    EXPECT_EQ(report.warnings.size(), 1) << report.warnings.join("; ").toStdString();
  }
  // As written (trailing blank lines aside) is read as it is.
  PointCloud cloud;
  ReadReport report;
  const char exact[] = "2\r\n1 2 3\r\n4 5 6\r\n0 0 1\r\n0 1 0\r\n\r\n";
  // The size leaves out the literal's closing null byte, which is not part of the file. This input
  // also covers carriage returns and a blank line at the end.
  ASSERT_TRUE(parsePointCloud(exact, sizeof exact - 1, PointFormat::Pwn, cloud, {}, &report, nullptr));
  EXPECT_EQ(cloud.size(), 2u);
  EXPECT_TRUE(report.warnings.isEmpty());
  EXPECT_EQ(cloud.absolute(1)[2], 6.0);
  EXPECT_EQ(cloud.normals[1].y, 1.0f);
  // A count of 0 is a valid file with no points, not an error. The cloud still holds two points
  // from the call above, so this also shows that a read replaces what was there.
  ASSERT_TRUE(parsePointCloud("0\r\n", 3, PointFormat::Pwn, cloud, {}, &report, nullptr));
  EXPECT_TRUE(cloud.empty());
}

TEST(PointFiles, FilesWithoutNormals) {
  // The texts hold the same two points, each with a twist: blanks and commas mixed in one .xyz,
  // counts on the OFF keyword's own line, and a v line with three extra numbers, which must not be
  // taken for a normal.
  const struct {
    const char* what;
    PointFormat format;
    const char* text;
  } cases[] = {
      {"xyz", PointFormat::Xyz, "1 2 3\n4,5,6\n"},
      {"ply", PointFormat::Ply, "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\n"
                                "property float z\nend_header\n1 2 3\n4 5 6\n"},
      {"obj", PointFormat::Obj, "v 1 2 3\nv 4 5 6 0.5 0.5 0.5\n"},
      {"off", PointFormat::Off, "OFF 2 0 0\n1 2 3\n4 5 6\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    PointCloud cloud;
    ReadReport report;
    QString error;
    ASSERT_TRUE(parsePointCloud(c.text, std::strlen(c.text), c.format, cloud, {}, &report, &error)) << error.toStdString();
    EXPECT_EQ(cloud.size(), 2u);
    EXPECT_FALSE(report.hadNormals);
    EXPECT_FALSE(cloud.hasNormals());
    EXPECT_EQ(cloud.absolute(1), (std::array<double, 3>{4, 5, 6}));
  }
}

// One line naming the place of the first fault and what is wrong.
TEST(PointFiles, MalformedFilesNameTheirFirstFault) {
  QByteArray shortBinary = "ply\nformat binary_little_endian 1.0\nelement vertex 3\nproperty float x\nproperty float y\n"
                           "property float z\nend_header\n";
  // The header's length is also the offset of the first vertex byte, which is the place the error
  // names.
  const qsizetype body = shortBinary.size();
  // A vertex takes 3 * 4 = 12 bytes, so these 29 bytes hold two whole vertices and 5 bytes of a
  // third. The error rounds down to 2.
  shortBinary += QByteArray(12 * 2 + 5, '\0');
  const struct {
    const char* name;
    QByteArray text;
    QString error;
  } cases[] = {
      {"bad.xyz", "1 2 3\n4 5 six\n", "line 2: \"six\" is not a number"},
      {"four.xyz", "1 2 3\n1 2 3 4\n", "line 2: 4 numbers, expected 3 (x y z) or 6 (x y z nx ny nz)"},
      {"mixed.xyz", "1 2 3 0 0 1\n\n1 2 3\n", "line 3: 3 numbers, but line 1 had 6"},
      {"nocount.pwn", "three\n1 2 3\n0 0 1\n", "line 1: the count line \"three\" is not a point count"},
      {"bad.obj", "v 1 2 3\nv 1 2\n", "line 2: a v line with 2 numbers, expected 3"},
      {"bad.off", "OFF\n3 0 0\n1 2 3\n4 5 6\n", "line 2: 3 vertices stated, only 2 lines follow"},
      {"short.off", "OFF\n2 0 0\n1 2 3\n4 5\n", "line 4: 2 numbers, expected 3"},
      {"type.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float128 x\nend_header\n",
       "line 4: unknown type \"float128\""},
      {"noend.ply", "ply\nformat ascii 1.0\nelement vertex 1\n", "line 3: the header has no end_header line"},
      {"noxyz.ply", "ply\nformat ascii 1.0\nelement vertex 1\nproperty float x\nend_header\n1\n",
       "the vertex element has no x, y and z properties"},
      {"ascii.ply", "ply\nformat ascii 1.0\nelement vertex 2\nproperty float x\nproperty float y\nproperty float z\n"
                    "end_header\n1 2 3\n4 five 6\n", "line 9: \"five\" is not a number"},
      {"short.ply", shortBinary, QString("byte %1: 3 vertices stated, the rest of the file holds at most 2").arg(body)},
      {"huge.ply", "ply\nformat binary_big_endian 1.0\nelement vertex 4000000000000\nproperty double x\n"
                   "property double y\nproperty double z\nend_header\n0123456789",
       "byte 127: 4000000000000 vertices stated, the rest of the file holds at most 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PointCloud cloud;
    QString error;
    const QString path = writeFile(c.name, c.text);
    EXPECT_FALSE(readPointCloud(path, cloud, {}, nullptr, &error));
    // The whole message is compared, path included, so a change of wording in the reader has to be
    // made here as well.
    EXPECT_EQ(error.toStdString(), (path + ": " + c.error).toStdString());
    EXPECT_TRUE(cloud.empty());
  }
}

// Text read in pieces on threads: the cloud bit for bit, the warnings in
// order and the first fault's line as one pass gives them, wherever the
// pieces are cut (down to one line each).
TEST(PointFiles, PiecesOnThreadsReadAsOnePass) {
  QByteArray lateBad, lateMixed;
  for (int i = 0; i < 30; ++i) lateBad += QByteArray::number(i) + " 2 3\n";
  lateBad += "1 2 six\n";
  for (int i = 0; i < 3; ++i) lateMixed += "1 2 3 0 0 1\n";
  lateMixed += "1 2 3\n";
  const QByteArray ply = "ply\nformat ascii 1.0\nelement vertex 3\nproperty float x\nproperty float y\nproperty float z\n"
                         "end_header\n";
  const struct {
    const char* what;
    PointFormat format;
    bool lenient;
    QByteArray text;
    size_t points;
    const char* error;     // empty when it reads
    const char* warnings;  // joined by "; "
  } cases[] = {
      {"xyz", PointFormat::Xyz, false,
       "# head\r\n1 2 3 0 0 1\r\n\r\n  # mid\n4,5,6,0,1,0\n7 8 9 1 0 0 # tail\n10 11 12 0 0 -1", 4, "", ""},
      {"xyz repaired", PointFormat::Xyz, true, "1 2 3 0 0 1\n4 5 6 0 1 0 9\n\n7 8 9\n1 1 1 1\n", 4, "",
       "line 2: more than 6 numbers, only the first 6 read; line 4: 3 numbers after lines of 6: the normals are dropped; "
       "line 5: 4 numbers, only the first 3 read"},
      {"xyz bad late", PointFormat::Xyz, false, lateBad, 0, "line 31: \"six\" is not a number", ""},
      {"xyz widths", PointFormat::Xyz, false, lateMixed, 0, "line 4: 3 numbers, but line 1 had 6", ""},
      {"pwn", PointFormat::Pwn, false, "3\r\n1 2 3\r\n4 5 6\r\n7 8 9\r\n0 0 1\r\n0 1 0\r\n1 0 0\r\n\r\n", 3, "", ""},
      {"pwn bad normal", PointFormat::Pwn, false, "3\n1 2 3\n4 5 6\n7 8 9\n0 0 1\n0 x 0\n1 0 0\n", 0,
       "line 6: \"x\" is not a number", ""},
      {"pwn repaired", PointFormat::Pwn, true, "2\n1 2\n3 4 5 6\n0 0 1\n0 1 0\n", 2, "",
       "lines with fewer than 3 numbers were read with zeros; numbers after the third of a line were ignored"},
      {"obj bad late", PointFormat::Obj, false, "# o\nv 1 2 3\nvn 0 0 1\nv 4 5 6\nvn 0 1 0\nf 1 2 3\nv 7 8\n", 0,
       "line 7: a v line with 2 numbers, expected 3", ""},
      {"obj normals short", PointFormat::Obj, false, "v 1 2 3\nv 4 5 6\nvn 0 0 1\n", 2, "",
       "1 vn lines for 2 vertices: the normals are not read"},
      {"off", PointFormat::Off, false, "NOFF\n# c\n3 1 0\n1 2 3 0 0 1\n\n# between\n4 5 6 0 1 0\n7 8 9 1 0 0\n3 0 1 2\n", 3,
       "", ""},
      {"off ends", PointFormat::Off, false, "OFF\n3 0 0\n1 2 3\n\n4 5 6\n\n", 0,
       "line 6: the file ends after 2 of 3 vertices", ""},
      {"ply", PointFormat::Ply, false, ply + "1 2 3\r\n4 5 6\n7 8 9\n3 0 1 2\n", 3, "", ""},
      {"ply record over lines", PointFormat::Ply, false, ply + "1 2 3\n4 5\n6\n7 8 9\n", 3, "", ""},
      {"ply bad late", PointFormat::Ply, false, ply + "1 2 3\n4 5 6\n7 eight 9\n", 0,
       "line 10: \"eight\" is not a number", ""},
  };
  // Normals and positions are compared as raw bytes, which tells 0 from -0 where == would not.
  // Equal bits also mean that the origin was found in the same way, since positions are relative
  // to it.
  auto same = [](const PointCloud& a, const PointCloud& b) {
    auto bits = [](const std::vector<Vector3D>& v) {
      return QByteArray(reinterpret_cast<const char*>(v.data()), qsizetype(v.size() * sizeof(Vector3D)));
    };
    return a.origin == b.origin && bits(a.positions) == bits(b.positions) && bits(a.normals) == bits(b.normals);
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ReadOptions one;
    one.lenient = c.lenient;
    one.threads = 1;
    PointCloud want;
    ReadReport wantReport;
    QString wantError;
    // The reference run: one thread and the default piece size. It is first checked against the
    // expected values of the table, so the runs below cannot agree on a wrong result unnoticed.
    const bool reads = parsePointCloud(c.text.constData(), size_t(c.text.size()), c.format, want, one, &wantReport, &wantError);
    EXPECT_EQ(reads, *c.error == 0);
    EXPECT_EQ(wantError.toStdString(), c.error);
    EXPECT_EQ(wantReport.warnings.join("; ").toStdString(), c.warnings);
    EXPECT_EQ(want.size(), c.points);
    // Pieces of 1 byte are shorter than any line and so give the finest cut; 5 and 16 bytes cut at
    // other places. One thread with small pieces tells a fault in the cutting from one in the
    // threading.
    for (size_t bytes : {1, 5, 16})
      for (int threads : {1, 4}) {
        SCOPED_TRACE(testing::Message() << bytes << "-byte pieces on " << threads << " threads");
        // Copied from the reference options so that lenient stays the same and only the cutting
        // and the threads differ.
        ReadOptions pieces = one;
        pieces.threads = threads;
        pieces.chunkBytes = bytes;
        PointCloud got;
        ReadReport report;
        QString error;
        EXPECT_EQ(parsePointCloud(c.text.constData(), size_t(c.text.size()), c.format, got, pieces, &report, &error), reads);
        EXPECT_EQ(error, wantError);
        EXPECT_EQ(report.warnings, wantReport.warnings);
        EXPECT_EQ(report.hadNormals, wantReport.hadNormals);
        EXPECT_TRUE(same(got, want));
      }
  }
}

// A device without end must not be read whole.
TEST(PointFiles, NonRegularInputsAreBounded) {
  if (!QFile::exists("/dev/zero")) GTEST_SKIP() << "no /dev/zero";
  ReadOptions small;
  // 1 << 16 is the 65536 in the message. The device never ends, so the read has to stop by this
  // limit and not by a file size.
  small.maxStreamBytes = 1 << 16;
  PointCloud cloud;
  QString error;
  EXPECT_FALSE(readPointCloud("/dev/zero", cloud, small, nullptr, &error));
  EXPECT_EQ(error.toStdString(), "/dev/zero: is not a regular file and holds more than 65536 bytes");
  ReadOptions tiny;
  // The file has two lines of 6 bytes, 12 in all, and so passes the limit by 2. For a regular file
  // maxBytes applies, and the message can give the exact size.
  tiny.maxBytes = 10;
  const QString path = writeFile("big.xyz", "1 2 3\n4 5 6\n");
  EXPECT_FALSE(readPointCloud(path, cloud, tiny, nullptr, &error));
  EXPECT_EQ(error, path + ": is 12 bytes, more than the 10 bytes a point or mesh file may have");
  EXPECT_FALSE(readPointCloud(tempDir(), cloud, {}, nullptr, &error));
  EXPECT_TRUE(error.endsWith("is a folder, not a file")) << error.toStdString();
}

TEST(PointFiles, FormatByNameAndByContent) {
  // The extension decides without regard to case, and the files need not exist. For an extension
  // that is not known the content would have to tell, and the last path has none to read.
  const struct {
    const char* name;
    PointFormat format;
  } names[] = {{"a.pwn", PointFormat::Pwn}, {"a.PLY", PointFormat::Ply}, {"a.xyz", PointFormat::Xyz},
               {"a.xyzn", PointFormat::Xyz}, {"a.Obj", PointFormat::Obj}, {"a.off", PointFormat::Off},
               {"/no/such/a.las", PointFormat::Unknown}};
  for (const auto& n : names) EXPECT_EQ(pointFormatFor(n.name), n.format) << n.name;
  // The numbers on the first line that is not a comment decide where no keyword does: one number
  // is a .pwn count, three or six are an .xyz point, and four fit neither.
  const struct {
    const char* text;
    PointFormat format;
  } texts[] = {{"ply\r\nformat ascii 1.0\n", PointFormat::Ply},
               {"# comment\nOFF\n1 0 0\n", PointFormat::Off},
               {"# made by hand\nv 1 2 3\n", PointFormat::Obj},
               {"2\n1 2 3\n4 5 6\n", PointFormat::Pwn},
               {"1 2 3\n4 5 6\n", PointFormat::Xyz},
               {"1,2,3,0,0,1\n", PointFormat::Xyz},
               {"1 2 3 4\n", PointFormat::Unknown},
               {"hello world\n", PointFormat::Unknown},
               {"", PointFormat::Unknown}};
  for (const auto& t : texts) EXPECT_EQ(pointFormatForContent(t.text, std::strlen(t.text)), t.format) << t.text;
}

}  // namespace
