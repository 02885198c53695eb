/*
 * Runs the whole repair on synthetic spheres and checks the report or the error text it leaves.
 * One test repairs the same scan twice, once with the normal hole limit and once with almost no
 * filling, and compares the two reports. The others hand over bad options or too few points and
 * expect a refusal that names the reason.
 */
#include "cli/pipeline.h"

#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <QDir>

#include <gtest/gtest.h>

TEST(RepairPipeline, ClosesTheHoleOfASphereScan) {
  // A sphere a unit across whose top cap was never scanned: without filling,
  // the mesh stays open at the rim; after filling, it is closed.
  const shapes::Cloud scan = shapes::sphereWithHole(10000, 0.5f, 0.9f);
  RepairParams p;
  p.field.depth = 6;
  const QString dir = tempDir();

  RepairReport open, filled;
  QString error;
  // Copied after the depth is set, so the two runs differ only in the two limits changed below.
  RepairParams noFill = p;
  // 1 is the bottom of the accepted range 1..100, so filling is held to its minimum, not switched
  // off.
  noFill.largestHole = 1;
  noFill.iterations = 1;
  ASSERT_TRUE(repair(scan.positions, scan.normals, p, QDir(dir).filePath("b.raw"), filled, &error)) << qPrintable(error);
  ASSERT_TRUE(repair(scan.positions, scan.normals, noFill, QDir(dir).filePath("a.raw"), open, &error)) << qPrintable(error);

  EXPECT_GT(open.openEdges, 0);
  EXPECT_GT(filled.boundaryCells, 0);
  EXPECT_GT(filled.expansionCells, 0);
  EXPECT_GT(filled.triangles, 0);
  EXPECT_EQ(filled.openEdges, 0);
}

TEST(RepairPipeline, RefusesBadParametersWithTheirRange) {
  struct Case { const char* name; const char* value; const char* error; };
  const Case cases[] = {
      {"depth", "12", "depth 12 outside 4..9"},
      {"band", "0", "band 0 outside 1..50"},
      {"largest-hole", "101", "largest-hole 101 outside 1..100"},
      {"blending", "1.5", "blending 1.5 outside (0, 1]"},
  };
  for (const Case& c : cases) {
    RepairParams p;
    QString error;
    // Parsing and range checking are separate steps: setOption accepts 12 as a depth, and only
    // checkParams refuses it, because the range ends at 9.
    ASSERT_TRUE(setOption(p, c.name, c.value, &error)) << c.name;
    EXPECT_FALSE(checkParams(p, &error)) << c.name;
    EXPECT_EQ(error, QString(c.error));
  }
  RepairParams p;
  QString error;
  EXPECT_FALSE(setOption(p, "method", "magic", &error));
  EXPECT_FALSE(setOption(p, "depth", "seven", &error));
  EXPECT_FALSE(setOption(p, "colour", "blue", &error));
  // The three calls share one string, so this is the text the last call left.
  EXPECT_EQ(error, QString("unknown option --colour"));
}

TEST(RepairPipeline, RefusesTooSmallAScan) {
  const shapes::Cloud tiny = shapes::sphere(10);
  RepairParams p;
  RepairReport report;
  QString error;
  EXPECT_FALSE(repair(tiny.positions, tiny.normals, p, QDir(tempDir()).filePath("x.raw"), report, &error));
  EXPECT_TRUE(error.contains("10 surfels"));
}
