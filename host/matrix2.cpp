#include "host/matrix2.h"

#include <cmath>

namespace Mgc {

Matrix2::Matrix2() : m{{0.0f, 0.0f}, {0.0f, 0.0f}} {}

Matrix2::Matrix2(float m00, float m01, float m10, float m11) : m{{m00, m01}, {m10, m11}} {}

void Matrix2::EigenSolveSymmetric(float eigenvalues[2], Vector2D eigenvectors[2]) const {
  // Only the upper triangle is read. The rotation angle that diagonalises
  // [[a, b], [b, c]] is half of atan2(2b, a - c); it stays well defined when
  // the eigenvalues coincide or b is tiny.
  const double a = m[0][0], b = m[0][1], c = m[1][1];
  const double mean = 0.5 * (a + c);
  const double radius = std::hypot(0.5 * (a - c), b);
  const double angle = 0.5 * std::atan2(2.0 * b, a - c);
  const float cs = static_cast<float>(std::cos(angle));
  const float sn = static_cast<float>(std::sin(angle));
  eigenvalues[0] = static_cast<float>(mean - radius);
  eigenvalues[1] = static_cast<float>(mean + radius);
  eigenvectors[0] = Vector2D(-sn, cs);
  eigenvectors[1] = Vector2D(cs, sn);
}

Matrix2 Matrix2::Inverse(float tolerance) const {
  const float det = determinant();
  const float inv = 1.0f / det;
  if (std::isnormal(det) && std::isnormal(inv)) {
    if (!(std::fabs(det) > tolerance)) return Matrix2();
    return Matrix2(m[1][1] * inv, -m[0][1] * inv, -m[1][0] * inv, m[0][0] * inv);
  }
  // Entries beyond about 1e19 overflow the float determinant, and a tiny one
  // overflows its reciprocal; either would answer zeros or infinities for a
  // matrix whose inverse is representable.
  const double d = double(m[0][0]) * m[1][1] - double(m[0][1]) * m[1][0];
  if (!(std::fabs(d) > tolerance)) return Matrix2();
  const double i = 1.0 / d;
  return Matrix2(float(m[1][1] * i), float(-m[0][1] * i), float(-m[1][0] * i), float(m[0][0] * i));
}

}  // namespace Mgc
