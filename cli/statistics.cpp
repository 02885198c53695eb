/*
 * Copies the repair parameters into the fields of a statistics report, as text where the report
 * wants text, and returns the rendered report.
 */
#include "cli/statistics.h"

#include "diffusion/filterweights.h"
#include "io/statisticsreport.h"

QByteArray repairStatistics(const RepairParams& p, const QString& objectName, long long points) {
  static const char* const methods[] = {"Tangent Plane Estimation", "Weighted Least Squares",
                                        "Optimized Weighted Least Squares", "Next Point"};
  // A depth of 7 gives 1 << 7 = 128, shown as 128x128x128.
  const int cells = 1 << p.field.depth;
  StatisticsReport r;
  r.model = StatisticsReport::Model{objectName, points};
  // Masking with 3 keeps the index inside the four names; the names must stand in the order of the
  // enum's values.
  r.calculationMethod = methods[static_cast<int>(p.field.method) & 3];
  r.resolution = QString("%1x%1x%1").arg(cells);
  r.boxSize = QString::number(p.field.boxFactor);
  r.narrowBand = p.field.narrowBandWidth;
  r.neighbours = p.field.neighbourCount;
  r.filter = FilterPresets[p.filter & 3].name;
  r.smoothingInfluence = QString::number(p.influence);
  r.smoothingIterations = p.smoothIterations;
  r.invalidVoxels = p.invalid;
  r.signChange = p.signChange;
  r.largestHole = p.largestHole;
  r.iterations = p.iterations;
  r.blending = p.blending;
  r.blendingConstant = QString::number(p.blendingConstant);
  r.surfaceMethod = "Marching Cubes";
  r.offsetting = "0";
  return statisticsReportText(r);
}
