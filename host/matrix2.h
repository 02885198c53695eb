#pragma once
// Symmetric 2x2 eigen-solver and inverse.

#include "host/vector3d.h"

namespace Mgc {

class Matrix2 {
public:
  Matrix2();
  Matrix2(float m00, float m01, float m10, float m11);
  float& operator()(int row, int col) { return m[row][col]; }
  float operator()(int row, int col) const { return m[row][col]; }
  float determinant() const { return m[0][0] * m[1][1] - m[0][1] * m[1][0]; }

  // Eigenvalue k belongs to eigenvector k (unit length); values ascending.
  void EigenSolveSymmetric(float eigenvalues[2], Vector2D eigenvectors[2]) const;
  // The zero matrix when |det| <= tolerance (or det is not a number).
  Matrix2 Inverse(float tolerance) const;

private:
  float m[2][2];
};

}  // namespace Mgc
