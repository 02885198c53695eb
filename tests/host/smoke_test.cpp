/*
 * Checks that projecting onto a zero vector gives exactly zero, not NaN.
 */
#include "host/vector3d.h"

#include <gtest/gtest.h>

TEST(Vector3D, ProjectOntoZeroVectorIsZero) {
  const Vector3D p = Vector3D::projectOntoVector(Vector3D(1, 2, 3), Vector3D());
  EXPECT_EQ(p, Vector3D(0, 0, 0));
}
