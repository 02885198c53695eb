#pragma once
// MLS projection of a cloud: every point is projected against the cloud as
// it was, results go to a separate cloud, so the order of the points does not
// matter.
//
// Refuses a cloud of no more than twice as many points as neighbours per fit.

#include "host/pointcloud.h"
#include "mls/mlsprojector.h"

#include <QString>

// False with *error naming the value and its range: neighbourCount
// 1..999999, polynomialDegree 3 or 4.
bool checkSettings(const MLSSettings& settings, QString* error);

// Projects every point of cloud. out gets the cloud's origin, the projected
// positions and, with adjustNormals, the fitted normals (else the stored
// ones). False with *error, out untouched, for settings out of range or a
// cloud of no more than 2 * neighbourCount points.
bool projectMLS(const PointCloud& cloud, const MLSSettings& settings, PointCloud& out, QString* error = nullptr);
