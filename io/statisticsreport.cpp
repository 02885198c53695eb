/*
 * Turns a filled StatisticsReport into the report's bytes in one pass from top to bottom. A text
 * stream over a byte array takes the labels and values, and two lambdas write the underlined
 * titles. Wording, blank lines and section order are fixed here, while optional parts appear only
 * when their field is set.
 */
#include "io/statisticsreport.h"

#include <QStringConverter>
#include <QTextStream>

QByteArray statisticsReportText(const StatisticsReport& r) {
  QByteArray bytes;
  QTextStream out(&bytes);
  // Must come before the first write, because the stream would otherwise encode as UTF-8 and give
  // characters such as an umlaut two bytes.
  out.setEncoding(QStringConverter::Latin1);
  const char* const end = "\r\n";
  // Titles are underlined to their length: '=' for a section, '-' for a part.
  auto heading = [&](const QString& title) { out << title << end << QString(title.size(), '=') << end; };
  // The tab is not counted in the underline: "Filter:" gets a tab and seven dashes.
  auto subheading = [&](const QString& title) {
    out << '\t' << title << end << '\t' << QString(title.size(), '-') << end;
  };

  heading("Surface Reconstruction Stats:");
  // The blank line belongs to the section, so without a model a single blank line still separates
  // the main title from "Preprocessing:".
  if (r.model) {
    out << end;
    heading("Input Model:");
    out << "Object Name: " << r.model->objectName << end;
    out << "Number of Surfels: " << r.model->surfels << end;
  }
  out << end;
  heading("Preprocessing:");
  out << end;
  out << "\tBilateral Smoothing: " << end;
  out << "\tSmooth Normals: " << end;
  out << "\tCenter of Mass: " << end;
  out << "\tFlipped Normal Detection: " << end;
  out << end;
  heading("Distance Field:");
  out << end;
  out << "\tCalculation Method: " << r.calculationMethod << end;
  out << "\tResolution: " << r.resolution << end;
  out << "\tBounding Box Size: " << r.boxSize << end;
  out << "\tNarrow Band (Number of Voxels): " << r.narrowBand << end;
  out << "\tNumber of Neighbors: " << r.neighbours << end;
  out << end;
  heading("Volumetric Diffusion:");
  out << end;
  subheading("Filter:");
  out << "\tType: " << r.filter << end;
  out << end;
  subheading("Smoothing:");
  out << "\tSmoothing Influence: " << r.smoothingInfluence << end;
  out << "\tSmoothing Iterations: " << r.smoothingIterations << end;
  out << end;
  subheading("Hole Filling:");
  out << "\tNumber of Invalid Voxels: " << r.invalidVoxels << end;
  out << "\tNumber of Voxels with Sign Change: " << r.signChange << end;
  out << "\tLargest Hole (Number of Voxels): " << r.largestHole << end;
  out << "\tNumber of Iterations: " << r.iterations << end;
  // Both states are spelled out here, unlike the least squares options below, whose lines are left
  // out when unchecked.
  out << "\tPerform Blending: " << (r.blending ? "Checked" : "Not checked") << end;
  out << "\tBlending Constant: " << r.blendingConstant << end;
  out << end;
  heading("Surface Reconstruction:");
  out << end;
  // The underline covers the prefix too: "Method: Marching Cubes" gets 8 + 14 = 22 dashes.
  subheading("Method: " + r.surfaceMethod);
  out << "\tOffsetting: " << r.offsetting << end;
  // This block and the least squares one are tested independently, so a report can hold both, one
  // or neither.
  if (r.particles) {
    const StatisticsReport::Particles& p = *r.particles;
    out << end;
    subheading("Method: Particle Simulation");
    out << "\tTarget Size: " << p.targetSize << end;
    // Floats use the stream's default of six significant digits, so 0.1f prints as 0.1 and 1.0f as
    // 1.
    out << "\tVariation Influence: " << p.variationInfluence << end;
    out << "\tNumber of Neighbors: " << p.neighbours << end;
    out << "\tIterations: " << p.iterations << end;
    out << "\tForce Scale: " << p.forceScale << end;
    out << "\tDamping: " << p.damping << end;
  }
  if (r.leastSquares) {
    const StatisticsReport::LeastSquares& m = *r.leastSquares;
    out << end;
    subheading("Moving Least Squares:");
    out << "\tNumber of Neighbors: " << m.neighbours << end;
    if (m.recalculateNormals) out << "\tRecalculate Normals: Checked" << end;
    // This one line has always ended with a bare line feed; readers rely on
    // the file as it is.
    if (m.approximation) out << "\tApproximation: Checked" << "\n";
    if (m.adjustNormals) out << "\tAdjust Normals: Checked" << end;
    out << "\tPolynomial: " << m.polynomial << end;
  }
  // The stream buffers its text, so bytes is complete only after this flush.
  out.flush();
  return bytes;
}
