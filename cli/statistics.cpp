#include "cli/statistics.h"

#include "diffusion/filterweights.h"

#include <QTextStream>

QByteArray repairStatistics(const RepairParams& p, const QString& objectName, long long points) {
  static const char* const methods[] = {"Tangent Plane Estimation", "Weighted Least Squares",
                                        "Optimized Weighted Least Squares", "Next Point"};
  QByteArray bytes;
  QTextStream out(&bytes);
  out.setEncoding(QStringConverter::Latin1);
  const char* const end = "\r\n";
  const int cells = 1 << p.field.depth;
  out << "Surface Reconstruction Stats:" << end;
  out << "=============================" << end;
  out << end;
  out << "Input Model:" << end;
  out << "============" << end;
  out << "Object Name: " << objectName << end;
  out << "Number of Surfels: " << points << end;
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
  out << "\tCalculation Method: " << methods[static_cast<int>(p.field.method) & 3] << end;
  out << "\tResolution: " << cells << 'x' << cells << 'x' << cells << end;
  out << "\tBounding Box Size: " << QString::number(p.field.boxFactor) << end;
  out << "\tNarrow Band (Number of Voxels): " << p.field.narrowBandWidth << end;
  out << "\tNumber of Neighbors: " << p.field.neighbourCount << end;
  out << end;
  out << "Volumetric Diffusion:" << end;
  out << "=====================" << end;
  out << end;
  out << "\tFilter:" << end;
  out << "\t-------" << end;
  out << "\tType: " << FilterPresets[p.filter & 3].name << end;
  out << end;
  out << "\tSmoothing:" << end;
  out << "\t----------" << end;
  out << "\tSmoothing Influence: " << QString::number(p.influence) << end;
  out << "\tSmoothing Iterations: " << p.smoothIterations << end;
  out << end;
  out << "\tHole Filling:" << end;
  out << "\t-------------" << end;
  out << "\tNumber of Invalid Voxels: " << p.invalid << end;
  out << "\tNumber of Voxels with Sign Change: " << p.signChange << end;
  out << "\tLargest Hole (Number of Voxels): " << p.largestHole << end;
  out << "\tNumber of Iterations: " << p.iterations << end;
  out << "\tPerform Blending: " << (p.blending ? "Checked" : "Not checked") << end;
  out << "\tBlending Constant: " << QString::number(p.blendingConstant) << end;
  out << end;
  out << "Surface Reconstruction:" << end;
  out << "=======================" << end;
  out << end;
  out << "\tMethod: Marching Cubes" << end;
  out << "\t----------------------" << end;
  out << "\tOffsetting: 0" << end;
  out.flush();
  return bytes;
}
