#pragma once
// A height field only a quartic fit reproduces.

#include "tests/common/shapes.h"

// z = 4 x^4 on a 15 x 15 grid of spacing 0.1 around the origin, normals +z.
inline shapes::Cloud quarticPatch() {
  shapes::Cloud cloud;
  for (int j = 0; j < 15; ++j)
    for (int i = 0; i < 15; ++i) {
      const float x = 0.1f * (i - 7), y = 0.1f * (j - 7);
      cloud.positions.push_back(Vector3D(x, y, 4.0f * x * x * x * x));
      cloud.normals.push_back(Vector3D(0, 0, 1));
    }
  return cloud;
}
