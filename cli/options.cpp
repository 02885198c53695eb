/*
 * Turns one option name and its text into a field of RepairParams, and holds the table of names,
 * value hints, descriptions and defaults that the help prints. The two are tied only by the
 * option's name, so a new option needs both a row in repairOptions and a branch in setOption. The
 * table's defaults are text for display and set nothing. setOption checks only that a value can be
 * read or is a known word; numeric ranges are left to a check of the finished parameters.
 */
#include "cli/options.h"

#include <map>

namespace {

// Writes out only after a full conversion, so "7.5" or "abc" leaves the parameter as it was. Any
// whole number that fits an int passes, even one outside the range in the table.
bool toInt(const QString& value, int& out) {
  bool ok = false;
  const int v = value.toInt(&ok);
  if (ok) out = v;
  return ok;
}

// Works like toInt for floats. A number too large for a float is refused, but "inf" and "nan" are
// read as values, so a range check still has to follow.
bool toFloat(const QString& value, float& out) {
  bool ok = false;
  const float v = value.toFloat(&ok);
  if (ok) out = v;
  return ok;
}

}  // namespace

// Built on the first call and kept until the program ends, so callers may hold the reference. The
// order of the rows is the order in the help.
const std::vector<RepairOption>& repairOptions() {
  static const std::vector<RepairOption> options = {
      {"fill", "NAME", "hole closing: closing (thin-plate patches) or diffusion (the dialog's road)", "closing"},
      {"max-hole", "F", "closing: largest hole closed, rim radius / bounding-box diagonal, (0, 10]", "0.3"},
      {"outliers", "on|off", "cleaning: drop points far from their neighbours", "on"},
      {"orient", "NAME", "cleaning: turn flipped normals round: auto, region, tree or off", "auto"},
      {"smooth-normals", "K", "cleaning: plane-fit normals over K neighbours, 3..99 (0 = off)", "0"},
      {"smooth-points", "SIGMA", "cleaning: bilateral point smoothing, in mean spacings, 0..20 (0 = off)", "0"},
      {"denoise", "on|off", "cleaning: move the points of a noisy scan onto their neighbours' planes", "on"},
      {"depth", "N", "finest octree depth, 4..9 (2^N cells per edge)", "7"},
      {"method", "NAME", "distance estimator: tangent, wls, owls or next", "tangent"},
      {"rim-normals", "on|off", "tangent: at a hole's rim the plane takes the point's own normal, so that a fill "
                                "carries on the surface's slope", "on"},
      {"own-normals", "on|off", "tangent: inside, the plane takes the point's own normal where it is within 8 "
                                "degrees of the fitted one (not for estimated or denoised normals, nor on grids "
                                "finer than two point spacings a cell)", "on"},
      {"neighbours", "K", "neighbours of the estimators, 1..99", "15"},
      {"band", "W", "narrow band width in finest cells, 1..50", "5"},
      {"bbox", "F", "bounding box factor, finite and > 0 (from depth 8 on, of depth 7's box)", "1.0"},
      {"thin", "N", "merge a far denser cloud to one point per voxel, N voxels along a finest cell, 0..16 (0 = off)", "2"},
      {"filter", "NAME", "diffusion filter: box, plus, gauss1 or gauss2", "box"},
      {"smooth", "N", "volumetric smoothing iterations, 0..50 (0 = none)", "0"},
      {"influence", "F", "smoothing influence, 0..1", "1.0"},
      {"sign-change", "S", "hole rim test: sign changes, 1..26", "5"},
      {"invalid", "V", "hole rim test: undefined vertices, 1..26", "5"},
      {"largest-hole", "N", "diffusion: expansion size in finest cells, 1..100", "10"},
      {"iterations", "N", "diffusion: hole-filling iterations, 1..50", "10"},
      {"blending", "C", "diffusion: blending constant in (0, 1], or 'off'", "0.03"},
      {"threads", "N", "worker threads, 0..1024 (0 = all cores)", "0"},
      {"cuts", "NAME", "mesh: cut points on the cubic along the grid line (not for denoised scans, over "
                       "filled holes, nor on grids finer than two point spacings a cell) or on the straight line "
                       "between two corners: cubic or linear", "cubic"},
  };
  return options;
}

// Takes the name without its dashes. On false, *error has the message if error is not null, and p
// may already be changed: "--outliers yes" stores false before it is refused. The caller should
// therefore stop rather than use p.
bool setOption(RepairParams& p, const QString& name, const QString& value, QString* error) {
  static const std::map<QString, DistanceMethod> methods = {
      {"tangent", TangentPlane}, {"wls", WeightedLeastSquares}, {"owls", OptimizedWeightedLeastSquares}, {"next", NextPoint}};
  static const std::map<QString, int> filters = {{"box", 0}, {"plus", 1}, {"gauss1", 2}, {"gauss2", 3}};
  static const std::map<QString, RepairParams::Fill> fills = {{"closing", RepairParams::Closing},
                                                              {"diffusion", RepairParams::Diffusion}};
  // "off" is missing here because it is not a method; the orient branch turns it into a separate
  // switch.
  static const std::map<QString, CleaningParams::OrientMethod> orients = {
      {"auto", CleaningParams::Auto}, {"region", CleaningParams::Region}, {"tree", CleaningParams::Tree}};
  bool ok = true;
  if (name == "fill") {
    const auto it = fills.find(value);
    ok = it != fills.end();
    // Guarded because a failed search gives end(), which must not be dereferenced; the old choice
    // then stays.
    if (ok) p.fill = it->second;
  } else if (name == "max-hole") {
    // Unlike the toInt and toFloat helpers, this stores 0 when the text is not a number.
    p.maxHole = value.toDouble(&ok);
  } else if (name == "outliers") {
    ok = value == "on" || value == "off";
    p.cleaning.outliers = value == "on";
  } else if (name == "orient") {
    const auto it = orients.find(value);
    ok = value == "off" || it != orients.end();
    // "off" clears the switch and keeps the method, while a method name sets both. After "--orient
    // off --orient tree" orientation is on again and uses Tree.
    p.cleaning.orient = value != "off";
    if (it != orients.end()) p.cleaning.orientMethod = it->second;
  } else if (name == "denoise") {
    ok = value == "on" || value == "off";
    p.cleaning.denoise = value == "on";
  } else if (name == "smooth-normals") {
    ok = toInt(value, p.cleaning.smoothNormalsK);
  } else if (name == "smooth-points") {
    ok = toFloat(value, p.cleaning.smoothPointsSigma);
  } else if (name == "method") {
    const auto it = methods.find(value);
    ok = it != methods.end();
    if (ok) p.field.method = it->second;
  } else if (name == "rim-normals") {
    ok = value == "on" || value == "off";
    p.field.rimNormals = value == "on";
  } else if (name == "own-normals") {
    ok = value == "on" || value == "off";
    p.field.ownNormals = value == "on";
  } else if (name == "cuts") {
    ok = value == "cubic" || value == "linear";
    p.cubicCuts = value == "cubic";
  } else if (name == "filter") {
    const auto it = filters.find(value);
    ok = it != filters.end();
    if (ok) p.filter = it->second;
  } else if (name == "blending" && value == "off") {
    // Tested before the numeric branch, where "off" would fail as a number. The constant keeps its
    // value.
    p.blending = false;
  } else if (name == "blending") {
    // A number also switches blending back on, so the last use wins: "--blending off --blending
    // 0.05" ends with blending on at 0.05.
    p.blending = true;
    ok = toFloat(value, p.blendingConstant);
  } else if (name == "depth") ok = toInt(value, p.field.depth);
  else if (name == "neighbours") ok = toInt(value, p.field.neighbourCount);
  else if (name == "band") ok = toInt(value, p.field.narrowBandWidth);
  else if (name == "bbox") ok = toFloat(value, p.field.boxFactor);
  else if (name == "thin") ok = toInt(value, p.thinning);
  else if (name == "smooth") ok = toInt(value, p.smoothIterations);
  else if (name == "influence") ok = toFloat(value, p.influence);
  else if (name == "sign-change") ok = toInt(value, p.signChange);
  else if (name == "invalid") ok = toInt(value, p.invalid);
  else if (name == "largest-hole") ok = toInt(value, p.largestHole);
  else if (name == "iterations") ok = toInt(value, p.iterations);
  else if (name == "threads") ok = toInt(value, p.field.threads);
  else {
    // Returns at once, so the message about an invalid value below cannot replace this one.
    if (error) *error = QString("unknown option --%1").arg(name);
    return false;
  }
  // Both texts go in through one arg call, so a value that itself contains "%1" is printed as
  // typed and not substituted again.
  if (!ok && error) *error = QString("--%1: '%2' is not a valid value").arg(name, value);
  return ok;
}
