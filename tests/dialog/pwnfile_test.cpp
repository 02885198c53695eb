// Points-with-normals files: the parser and writer on their own, then the two
// dialog slots around them.
#include "dialog/Voxmend_DialogImpl.h"
#include "io/pwnfile.h"
#include "tests/common/testsupport.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QLineEdit>

#include <gtest/gtest.h>

namespace {

// Checks the reader and writer of a text format made of a count line, then one line per position,
// then one line per normal. The table cases run the parser on literal text and compare both
// vectors, while the writer tests fill an Object and compare the exact bytes that reach a QBuffer.
// The PwnSlots tests go through the dialog instead: answers to the file prompt are queued first,
// then a slot is invoked, then the file on disk, the scene, the recorded prompts and the emitted
// signals are compared. The scene is shared by these tests, so the fixture resets it before and
// after each one.
struct ParseCase {
  const char* what;
  const char* text;
  // The number as the first line states it, kept even when it is negative or larger than what the
  // vectors hold.
  int statedCount;
  std::vector<Vector3D> positions;
  // As long as positions in every case; normals the text has no line for are expected as zero
  // vectors.
  std::vector<Vector3D> normals;
};

// The stated count decides where the normals begin. In "missing components read as 0" the count is
// 2, so "1 2" and the blank line are positions (1,2,0) and (0,0,0), and "7" and "x 1 1" are
// normals (7,0,0) and (0,0,0): reading a line stops at the first thing that is no number, and the
// rest stays 0.
const ParseCase parseCases[] = {
    {"as written", "2\r\n1 2 3\r\n4 5 6\r\n0 0 1\r\n0 1 0\r\n", 2, {{1, 2, 3}, {4, 5, 6}}, {{0, 0, 1}, {0, 1, 0}}},
    {"tabs, several blanks, exponents", "1\n 1.5e-3\t\t2   -3E2\n\t0 \t 0  1e0\n", 1, {{1.5e-3f, 2, -300}},
     {{0, 0, 1}}},
    {"nothing read past the third number", "1\r\n1 2 3 9 9\r\n0 0 1 junk\r\n", 1, {{1, 2, 3}}, {{0, 0, 1}}},
    {"last line without its end", "1\n1 2 3\n4 5 6", 1, {{1, 2, 3}}, {{4, 5, 6}}},
    {"count in hexadecimal, as %i reads it", "0x2\n1 1 1\n2 2 2\n3 3 3\n4 4 4\n", 2, {{1, 1, 1}, {2, 2, 2}},
     {{3, 3, 3}, {4, 4, 4}}},
    {"count without a number", "points\n1 2 3\n0 0 1\n", 0, {}, {}},
    {"empty text", "", 0, {}, {}},
    {"negative count", "-3\n1 2 3\n0 0 1\n", -3, {}, {}},
    {"missing components read as 0", "2\n1 2\n\n7\nx 1 1\n", 2, {{1, 2, 0}, {0, 0, 0}}, {{7, 0, 0}, {0, 0, 0}}},
    {"normals cut off", "2\n1 1 1\n2 2 2\n0 0 1\n", 2, {{1, 1, 1}, {2, 2, 2}}, {{0, 0, 1}, {0, 0, 0}}},
    {"count beyond the lines", "1000\n1 2 3\n4 5 6\n", 1000, {{1, 2, 3}, {4, 5, 6}}, {{0, 0, 0}, {0, 0, 0}}},
};

void expectVectors(const std::vector<Vector3D>& got, const std::vector<Vector3D>& want, const char* what,
                   const char* which) {
  // Has to be an ASSERT because the loop indexes want by the size of got. It leaves this helper
  // only, so the caller still goes on to its next comparison.
  ASSERT_EQ(got.size(), want.size()) << what << ": " << which;
  for (size_t i = 0; i < got.size(); ++i)
    for (int c = 0; c < 3; ++c) EXPECT_FLOAT_EQ(got[i][c], want[i][c]) << what << ": " << which << " " << i << "." << c;
}

TEST(PwnParse, Cases) {
  for (const ParseCase& c : parseCases) {
    const PwnPoints p = parsePwn(QByteArray(c.text));
    EXPECT_EQ(p.statedCount, c.statedCount) << c.what;
    expectVectors(p.positions, c.positions, c.what, "positions");
    expectVectors(p.normals, c.normals, c.what, "normals");
  }
}

// A count far beyond the file once made the reader reserve for the count.
TEST(PwnParse, HugeCountAllocatesOnlyWhatTheFileHolds) {
  // The count is the largest int and a single line follows, so the text can supply one position
  // and no normal.
  const PwnPoints p = parsePwn("2147483647\r\n1 2 3\r\n");
  EXPECT_EQ(p.statedCount, 2147483647);
  ASSERT_EQ(p.positions.size(), 1u);
  // The size alone would not show memory reserved for the stated count; the capacity does.
  EXPECT_LE(p.positions.capacity(), 1u);
  // The missing normal still gets an entry, which keeps the two vectors the same length.
  EXPECT_EQ(p.normals.size(), 1u);
  // Beyond int: clamped, still bounded by the lines.
  EXPECT_EQ(parsePwn("99999999999999999999\n1 2 3\n").positions.size(), 1u);
}

// Both vectors are read with the same index, so normals needs at least as many entries as
// positions.
SurfelCollection* fill(Object& object, const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals) {
  SurfelCollection* c = object.getSurfelCollection();
  for (size_t i = 0; i < positions.size(); ++i) {
    SurfelInterface* s = c->addSurfel(false);
    s->setPosition(positions[i]);
    s->setNormal(normals[i]);
  }
  return c;
}

TEST(PwnWrite, CountLinesAndSixDigits) {
  Object object("cloud", SurfelInterface::BaseSurfel_PropertyDescriptor);
  // Six significant digits: 1.23456789 becomes 1.23457, and 100000 just fits and stays plain.
  // 1234567 needs a seventh digit and turns to 1.23457e+06, and values below 1e-4 in size take an
  // exponent as well.
  fill(object, {{1.23456789f, -0.000012345f, 1e10f}, {0, 0.5f, -2}, {100000, 1234567, 0.1f}},
       {{0, 0, 1}, {0.70710678f, 0.70710678f, 0}, {-1, 0, 0}});
  QBuffer buffer;
  buffer.open(QIODevice::WriteOnly);
  EXPECT_EQ(writePwn(buffer, *object.getSurfelCollection()), 3);
  EXPECT_EQ(buffer.data(),
            "3\r\n"
            "1.23457 -1.2345e-05 1e+10\r\n"
            "0 0.5 -2\r\n"
            "100000 1.23457e+06 0.1\r\n"
            "0 0 1\r\n"
            "0.707107 0.707107 0\r\n"
            "-1 0 0\r\n");

  Object empty("none", SurfelInterface::BaseSurfel_PropertyDescriptor);
  QBuffer emptyBuffer;
  emptyBuffer.open(QIODevice::WriteOnly);
  // An object without surfels is a successful write of the count line alone; 0 must stay distinct
  // from the -1 for a failed write.
  EXPECT_EQ(writePwn(emptyBuffer, *empty.getSurfelCollection()), 0);
  EXPECT_EQ(emptyBuffer.data(), "0\r\n");
}

TEST(PwnWrite, ReportsAFailingDevice) {
  Object object("cloud", SurfelInterface::BaseSurfel_PropertyDescriptor);
  fill(object, {{1, 2, 3}}, {{0, 0, 1}});
  QBuffer closed;  // never opened: every write fails
  // Qt logs a warning of its own when a device that is not open is written to, so the log is
  // captured during the call.
  LogCapture quiet;
  EXPECT_EQ(writePwn(closed, *object.getSurfelCollection()), -1);
}

// The marker keeps a file that cannot be opened apart from one that exists with no bytes in it,
// which one of the tests below expects.
QByteArray contents(const QString& path) {
  QFile f(path);
  if (!f.open(QIODevice::ReadOnly)) return QByteArray("<missing>");
  return f.readAll();
}

class PwnSlots : public ::testing::Test {
protected:
  // GoogleTest constructs the fixture before it calls SetUp, so the dialog already exists when the
  // scene is reset here.
  void SetUp() override { resetScene(); }
  void TearDown() override { resetScene(); }
  // The slot is looked up by name at run time. Renaming it in the dialog means changing this
  // string too, and the compiler will not point it out.
  void write() { QMetaObject::invokeMethod(&dialog, "handle_WriteFile"); }
  void read() { QMetaObject::invokeMethod(&dialog, "handle_ReadFile"); }

  Voxmend_DialogImpl dialog;
  // Each prompt uses up one queued file name; with none queued it counts as cancelled. The calls
  // and warnings are recorded for the tests to inspect.
  ScriptedPrompt prompt;
  QString dir = tempDir();
};

const std::vector<Vector3D> cloudPositions = {{0.1f, 0.2f, 0.3f}, {-1.5f, 2.25f, 1e-3f}, {12345.678f, 0, -7}};
// The last normal is about 0.54 long, so a step that normalised on writing or reading would change
// the expected numbers.
const std::vector<Vector3D> cloudNormals = {{0, 0, 1}, {0.6f, 0.8f, 0}, {0.2f, 0.3f, 0.4f}};

TEST_F(PwnSlots, WriteAsksWithTheObjectNameAndWritesSevenLines) {
  addCloud("bunny", cloudPositions, cloudNormals);
  // Created after the cloud is added, so it records only what the write emits.
  SignalCounter counter;
  prompt.fileNames << dir + "/cloud";
  write();
  ASSERT_EQ(prompt.fileCalls.size(), 1u);
  EXPECT_TRUE(prompt.fileCalls[0].save);
  EXPECT_EQ(prompt.fileCalls[0].startName, "bunny");
  EXPECT_EQ(prompt.fileCalls[0].filter, "Points with Normals (*.pwn)");
  EXPECT_EQ(contents(dir + "/cloud.pwn"),
            "3\r\n0.1 0.2 0.3\r\n-1.5 2.25 0.001\r\n12345.7 0 -7\r\n0 0 1\r\n0.6 0.8 0\r\n0.2 0.3 0.4\r\n");
  EXPECT_TRUE(prompt.warnings.empty());
  EXPECT_TRUE(counter.order.empty());
  // Qt keeps override cursors on a stack; null means that each one set during the call was
  // restored again.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PwnSlots, ExtensionAddedUnlessContained) {
  addCloud("c", {{1, 2, 3}}, {{0, 0, 1}});
  const struct {
    const char* chosen;
    // The check looks for ".pwn" anywhere in the name and respects case: "my.pwn.bak" is left
    // alone, "upper.PWN" gets a second ending.
    const char* written;
  } cases[] = {{"cloud", "cloud.pwn"}, {"cloud.pwn", "cloud.pwn"}, {"my.pwn.bak", "my.pwn.bak"},
               {"upper.PWN", "upper.PWN.pwn"}};
  // The first two choices lead to the same file, so the second write must replace the text;
  // appending would double it.
  for (const auto& c : cases) {
    prompt.fileNames << dir + "/" + c.chosen;
    write();
    EXPECT_EQ(contents(dir + "/" + c.written), "1\r\n1 2 3\r\n0 0 1\r\n") << c.chosen;
  }
  EXPECT_FALSE(QFile::exists(dir + "/my.pwn.bak.pwn"));
}

TEST_F(PwnSlots, WriteCancelledOrWithoutActiveObject) {
  write();  // no answer: cancelled
  ASSERT_EQ(prompt.fileCalls.size(), 1u);
  EXPECT_EQ(prompt.fileCalls[0].startName, "");
  EXPECT_TRUE(QDir(dir).entryList(QDir::Files).isEmpty());

  prompt.fileNames << dir + "/nothing";
  write();
  // Without an active object the file is created but stays empty. An active object with no surfels
  // would give "0" and a line end.
  EXPECT_EQ(contents(dir + "/nothing.pwn"), "");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PwnSlots, WriteOpenFailureWarns) {
  addCloud("c", {{1, 2, 3}}, {{0, 0, 1}});
  prompt.fileNames << dir + "/missing/dir/out";
  write();
  ASSERT_EQ(prompt.warnings.size(), 1u);
  EXPECT_EQ(prompt.warnings[0].caption, "I/O Error");
  // The path in the message is the one that was tried, with the extension already added.
  EXPECT_EQ(prompt.warnings[0].text, "The file could not be opened for writing.\n\n" + dir + "/missing/dir/out.pwn");
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PwnSlots, RoundTripAddsNamedObjectsWithRadiusOne) {
  Object* source = addCloud("source", cloudPositions, cloudNormals);
  prompt.fileNames << dir + "/trip";
  write();

  dialog.ObjectNameLineEdit->setText("Imported");
  SignalCounter counter;
  // Two answers for two reads; the second is used by the read near the end of the test.
  prompt.fileNames << dir + "/trip.pwn" << dir + "/trip.pwn";
  read();
  ASSERT_EQ(prompt.fileCalls.size(), 2u);
  // Index 1, since call 0 was the prompt of the write.
  EXPECT_FALSE(prompt.fileCalls[1].save);
  EXPECT_EQ(prompt.fileCalls[1].startName, "");
  EXPECT_EQ(prompt.fileCalls[1].filter, "Points with Normals (*.pwn)");

  Scene* scene = Scene::getInstance();
  ASSERT_EQ(scene->getNofObjects(), 2);
  Object* first = scene->getActiveObject();
  ASSERT_NE(first, source);
  EXPECT_EQ(first->getName(), "Imported");
  const SurfelCollection* c = first->getSurfelCollection();
  EXPECT_EQ(c->getPropertyDescriptor() & 7, 7);
  ASSERT_EQ(c->getNofSurfels(), 3);
  for (int i = 0; i < 3; ++i) {
    const SurfelInterface* s = c->getSurfel(i);
    for (int k = 0; k < 3; ++k) {
      // Six digits turn 12345.678 into 12345.7, which is off by about 0.022; the relative
      // tolerance allows about 0.123 there and never less than 1e-5.
      const float tolerance = 1e-5f * std::max(1.0f, std::fabs(cloudPositions[i][k]));
      EXPECT_NEAR(s->getPosition()[k], cloudPositions[i][k], tolerance) << i << "." << k;
      EXPECT_NEAR(s->getNormal()[k], cloudNormals[i][k], 1e-6f) << i << "." << k;
    }
    // The file holds no radius, so this value has to come from the reading side.
    EXPECT_EQ(s->getRadius(), 1.0f) << i;
  }
  EXPECT_EQ(counter.order, (std::vector<QString>{"added", "modified", "render"}));

  read();
  ASSERT_EQ(scene->getNofObjects(), 3);
  EXPECT_NE(scene->getActiveObject(), first);
  // The name field supplied "Imported" for the first read; the second object must not carry the
  // same name.
  EXPECT_NE(scene->getActiveObject()->getName(), "Imported");
  EXPECT_EQ(scene->getActiveObject()->getSurfelCollection()->getNofSurfels(), 3);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PwnSlots, ReadCancelledAddsNothingButNotifies) {
  SignalCounter counter;
  read();
  EXPECT_EQ(Scene::getInstance()->getNofObjects(), 0);
  // A cancelled read still emits the last two signals of a successful one, only without "added".
  EXPECT_EQ(counter.order, (std::vector<QString>{"modified", "render"}));
  EXPECT_TRUE(prompt.warnings.empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PwnSlots, ReadOpenFailureWarnsAndStaysSilent) {
  SignalCounter counter;
  prompt.fileNames << dir + "/absent.pwn";
  read();
  ASSERT_EQ(prompt.warnings.size(), 1u);
  EXPECT_EQ(prompt.warnings[0].caption, "I/O Error");
  EXPECT_EQ(prompt.warnings[0].text, "The file could not be opened for reading.\n\n" + dir + "/absent.pwn");
  EXPECT_EQ(Scene::getInstance()->getNofObjects(), 0);
  // Unlike a cancelled read, a failed open emits nothing at all.
  EXPECT_TRUE(counter.order.empty());
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(PwnSlots, ReadOddFilesStillAddTheObject) {
  const struct {
    const char* text;
    int surfels;
  } cases[] = {{"no count here\r\n1 2 3\r\n", 0}, {"500\r\n1 2 3\r\n4 5 6\r\n", 2}};
  // The scene is not reset between the files, so the number of objects rises by one with each.
  int objects = 0;
  for (const auto& c : cases) {
    QFile f(dir + "/odd.pwn");
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(c.text);
    // QFile buffers its writes, and the slot opens the path by itself, so the text must be flushed
    // by closing first.
    f.close();
    prompt.fileNames << dir + "/odd.pwn";
    read();
    ASSERT_EQ(Scene::getInstance()->getNofObjects(), ++objects) << c.text;
    EXPECT_EQ(Scene::getInstance()->getActiveObject()->getSurfelCollection()->getNofSurfels(), c.surfels) << c.text;
  }
  // The active object now comes from the last file, where both lines went to positions and none
  // was left for the normals.
  const SurfelInterface* s = Scene::getInstance()->getActiveObject()->getSurfelCollection()->getSurfel(1);
  EXPECT_EQ(s->getPosition(), Vector3D(4, 5, 6));
  EXPECT_EQ(s->getNormal(), Vector3D(0, 0, 0));
}

}  // namespace
