#pragma once
// The repair road of the command line: distance field, optional smoothing,
// hole rims, expansion, hole filling and the marching-cubes mesh, run with
// the same operations as the dialog's buttons.

#include "distancefield/distancefield.h"

#include <QString>

#include <vector>

struct RepairParams {
  DistanceFieldParams field;   //!< depth, estimator, neighbours, band, box factor
  int filter = 0;              //!< preset: 0 box, 1 plus, 2 Gaussian I, 3 Gaussian II
  int smoothIterations = 0;    //!< volumetric smoothing iterations, 0..50 (0 = none)
  float influence = 1.0f;      //!< smoothing influence, 0..1
  int signChange = 5;          //!< rim test: sign changes, 1..26
  int invalid = 5;             //!< rim test: undefined vertices, 1..26
  int largestHole = 10;        //!< expansion size in finest cells, 1..100
  int iterations = 10;         //!< hole-filling iterations, 1..50
  bool blending = true;
  float blendingConstant = 0.03f;  //!< in (0, 1]
};

struct RepairReport {
  int inputSurfels = 0;
  long long nodes = 0;
  int depth = 0;
  float halfSize = 0.0f;
  int bandCells = 0;
  int boundaryCells = 0;
  int expansionCells = 0;
  long long triangles = 0;
  long long openEdges = 0;  //!< mesh edges used by one triangle only, after welding equal vertices
  long long milliseconds = 0;
};

// Sets the option named by a command-line flag (without "--"); false with
// *error for an unknown name or a value that is not a number.
bool setOption(RepairParams& p, const QString& name, const QString& value, QString* error);
// False with *error naming the value and its allowed range.
bool checkParams(const RepairParams& p, QString* error);

// Runs the road and writes the mesh to meshFile; false with *error.
bool repair(const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals, const RepairParams& p,
            const QString& meshFile, RepairReport& report, QString* error);

// Edges of a ".raw" triangle list used by exactly one triangle, after
// welding vertices with equal coordinates; -1 when the file cannot be read.
long long countOpenEdges(const QString& rawFile);
