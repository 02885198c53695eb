// The command line's statistics report: the dialog's layout (shared with it)
// filled from the repair parameters, ending with the one surface method the
// command line runs.
#include "cli/statistics.h"

#include <gtest/gtest.h>

namespace {

TEST(CliStatistics, DefaultsFillTheDialogsLayout) {
  const QByteArray text = repairStatistics(RepairParams(), "scan", 1234);
  // Each CRLF pair holds one line feed, so equal counts of 52 mean that no line feed stands
  // without its carriage return.
  EXPECT_EQ(text.count("\r\n"), 52);
  EXPECT_EQ(text.count('\n'), 52);  // no bare line feed: the least-squares part is the dialog's
  EXPECT_TRUE(text.startsWith("Surface Reconstruction Stats:\r\n=============================\r\n\r\n"
                              "Input Model:\r\n============\r\nObject Name: scan\r\nNumber of Surfels: 1234\r\n"));
  EXPECT_TRUE(text.endsWith("Surface Reconstruction:\r\n=======================\r\n\r\n"
                            "\tMethod: Marching Cubes\r\n\t----------------------\r\n\tOffsetting: 0\r\n"));
  for (const char* line : {"\tCalculation Method: Tangent Plane Estimation\r\n", "\tResolution: 128x128x128\r\n",
                           "\tBounding Box Size: 1\r\n", "\tType: 3x3x3 box\r\n", "\tSmoothing Influence: 1\r\n",
                           "\tPerform Blending: Checked\r\n", "\tBlending Constant: 0.03\r\n"})
    EXPECT_TRUE(text.contains(line)) << line;
}

TEST(CliStatistics, ValuesAsTheParametersSayAndLatin1Names) {
  RepairParams p;
  // The resolution is 2 to the power of the depth: 9 gives the 512 expected below, one step beyond
  // the 256 that ends the form's list.
  p.field.depth = 9;
  p.field.method = NextPoint;
  p.field.boxFactor = 1.25f;
  // Filters count from 0, so 2 is the third name in the form's list, Gaussian I.
  p.filter = 2;
  p.influence = 0.5f;
  p.blending = false;
  p.blendingConstant = 0.125f;
  p.largestHole = 42;
  // The a-umlaut has a Latin-1 code and must come out as the single byte e4; the euro sign has
  // none and turns into a question mark. The surfel count is above 4294967295, so it survives only
  // if it stays a 64-bit number all the way to the text.
  const QByteArray text = repairStatistics(p, QString::fromUtf8("sc\u00e4n \u20ac"), 9876543210LL);
  for (const char* line : {"Object Name: sc\xe4n ?\r\n", "Number of Surfels: 9876543210\r\n",
                           "\tCalculation Method: Next Point\r\n", "\tResolution: 512x512x512\r\n", "\tType: Gaussian I\r\n",
                           "\tBounding Box Size: 1.25\r\n", "\tSmoothing Influence: 0.5\r\n",
                           "\tLargest Hole (Number of Voxels): 42\r\n", "\tPerform Blending: Not checked\r\n",
                           "\tBlending Constant: 0.125\r\n"})
    EXPECT_TRUE(text.contains(line)) << line;
}

}  // namespace
