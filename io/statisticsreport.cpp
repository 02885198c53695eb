#include "io/statisticsreport.h"

#include <QStringConverter>
#include <QTextStream>

QByteArray statisticsReportText(const StatisticsReport& r) {
  QByteArray bytes;
  QTextStream out(&bytes);
  out.setEncoding(QStringConverter::Latin1);
  const char* const end = "\r\n";

  out << "Surface Reconstruction Stats:" << end;
  out << "=============================" << end;
  if (r.model) {
    out << end;
    out << "Input Model:" << end;
    out << "============" << end;
    out << "Object Name: " << r.model->objectName << end;
    out << "Number of Surfels: " << r.model->surfels << end;
  }
  out << end;
  out << "Preprocessing:" << end;
  out << "==============" << end;
  out << end;
  out << "\tBilateral Smoothing: " << end;
  out << "\tSmooth Normals: " << end;
  out << "\tCenter of Mass: " << end;
  out << "\tFlipped Normal Detection: " << end;
  out << end;
  out << "Distance Field:" << end;
  out << "===============" << end;
  out << end;
  out << "\tCalculation Method: " << r.calculationMethod << end;
  out << "\tResolution: " << r.resolution << end;
  out << "\tBounding Box Size: " << r.boxSize << end;
  out << "\tNarrow Band (Number of Voxels): " << r.narrowBand << end;
  out << "\tNumber of Neighbors: " << r.neighbours << end;
  out << end;
  out << "Volumetric Diffusion:" << end;
  out << "=====================" << end;
  out << end;
  out << "\tFilter:" << end;
  out << "\t-------" << end;
  out << "\tType: " << r.filter << end;
  out << end;
  out << "\tSmoothing:" << end;
  out << "\t----------" << end;
  out << "\tSmoothing Influence: " << r.smoothingInfluence << end;
  out << "\tSmoothing Iterations: " << r.smoothingIterations << end;
  out << end;
  out << "\tHole Filling:" << end;
  out << "\t-------------" << end;
  out << "\tNumber of Invalid Voxels: " << r.invalidVoxels << end;
  out << "\tNumber of Voxels with Sign Change: " << r.signChange << end;
  out << "\tLargest Hole (Number of Voxels): " << r.largestHole << end;
  out << "\tNumber of Iterations: " << r.iterations << end;
  out << "\tPerform Blending: " << (r.blending ? "Checked" : "Not checked") << end;
  out << "\tBlending Constant: " << r.blendingConstant << end;
  out << end;
  out << "Surface Reconstruction:" << end;
  out << "=======================" << end;
  out << end;
  const QString method = "Method: " + r.surfaceMethod;
  out << '\t' << method << end;
  out << '\t' << QString(method.size(), '-') << end;
  out << "\tOffsetting: " << r.offsetting << end;
  if (r.particles) {
    const StatisticsReport::Particles& p = *r.particles;
    out << end;
    out << "\tMethod: Particle Simulation" << end;
    out << "\t---------------------------" << end;
    out << "\tTarget Size: " << p.targetSize << end;
    out << "\tVariation Influence: " << p.variationInfluence << end;
    out << "\tNumber of Neighbors: " << p.neighbours << end;
    out << "\tIterations: " << p.iterations << end;
    out << "\tForce Scale: " << p.forceScale << end;
    out << "\tDamping: " << p.damping << end;
  }
  if (r.leastSquares) {
    const StatisticsReport::LeastSquares& m = *r.leastSquares;
    out << end;
    out << "\tMoving Least Squares:" << end;
    out << "\t---------------------" << end;
    out << "\tNumber of Neighbors: " << m.neighbours << end;
    if (m.recalculateNormals) out << "\tRecalculate Normals: Checked" << end;
    // This one line has always ended with a bare line feed; readers rely on
    // the file as it is.
    if (m.approximation) out << "\tApproximation: Checked" << "\n";
    if (m.adjustNormals) out << "\tAdjust Normals: Checked" << end;
    out << "\tPolynomial: " << m.polynomial << end;
  }
  out.flush();
  return bytes;
}
