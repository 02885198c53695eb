#pragma once
// The statistics report of a repair: its sections, labels and line ends
// ("\r\n", one bare "\n" that readers of the file rely on), as Latin-1 text.
// The dialog fills it from its form, the command line from its parameters;
// values that a caller shows as typed stay text.

#include <QByteArray>
#include <QString>

#include <optional>

struct StatisticsReport {
  struct Model {
    QString objectName;
    long long surfels = 0;
  };
  struct Particles {
    int targetSize = 0;
    float variationInfluence = 0.0f;
    int neighbours = 0;
    int iterations = 0;
    QString forceScale;
    QString damping;
  };
  struct LeastSquares {
    int neighbours = 0;
    bool recalculateNormals = false;  //!< each option's line is there only when it is checked
    bool approximation = false;
    bool adjustNormals = false;
    QString polynomial;
  };

  std::optional<Model> model;  //!< no "Input Model" section without one
  QString calculationMethod;
  QString resolution;          //!< e.g. "128x128x128"
  QString boxSize;
  int narrowBand = 0;
  int neighbours = 0;
  QString filter;
  QString smoothingInfluence;
  int smoothingIterations = 0;
  int invalidVoxels = 0;
  int signChange = 0;
  int largestHole = 0;
  int iterations = 0;
  bool blending = false;
  QString blendingConstant;
  QString surfaceMethod;       //!< e.g. "Marching Cubes"; underlined to its length
  QString offsetting;
  std::optional<Particles> particles;
  std::optional<LeastSquares> leastSquares;
};

// The report's bytes; characters outside Latin-1 come out as '?'.
QByteArray statisticsReportText(const StatisticsReport& r);
