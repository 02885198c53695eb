/*
 * Turns the triangles that marching cubes finds in an octree into flat elliptical surfels. collect
 * stores the iso value and starts the traversal, which hands cells to visit; visit polygonizes a
 * cell, places the triangle corners on its edges and passes them to ellipticalSurfel. Each
 * accepted triangle adds one entry to positions and normals and two to axes, so surfel i owns axes
 * 2i and 2i + 1.
 */
#include "reconstruction/ellipticalsurfels.h"

#include "host/matrix2.h"
#include "reconstruction/marchingcubes.h"

#include <cmath>

namespace {

constexpr float Third = 0.33333334f;

void normalise(Vector3D& v) {
  const float len = v.getLength();
  if (len != 0.0f) v = v / len;
}

bool isUsableLength(float len) { return len > 0.0f && std::isfinite(len); }

}  // namespace

bool ellipticalSurfel(const Vector3D& va, const Vector3D& vb, const Vector3D& vc, EllipticalSurfel& out) {
  const Vector3D centroid = (vb + vc + va) * Third;
  // With this operand order the normal faces the side from which va, vb, vc run clockwise, in
  // right-handed coordinates.
  Vector3D n = Vector3D::crossProduct(vc - va, vb - va);
  normalise(n);
  // Lies in the triangle's plane, as its dot product with n is n.x + n.y - (n.x + n.y) = 0. When
  // n.z is 0 the z axis itself is in the plane and the division is avoided.
  Vector3D u = n.z == 0.0f ? Vector3D(0.0f, 0.0f, 1.0f) : Vector3D(1.0f, 1.0f, -(n.x + n.y) / n.z);
  normalise(u);
  Vector3D w = Vector3D::crossProduct(n, u);
  normalise(w);

  float x[3], y[3];
  const Vector3D* v[3] = {&va, &vb, &vc};
  for (int i = 0; i < 3; ++i) {
    const Vector3D d = *v[i] - centroid;
    x[i] = Vector3D::dotProduct(u, d);
    y[i] = Vector3D::dotProduct(w, d);
  }
  const float m00 = (x[0] * x[0] + x[1] * x[1] + x[2] * x[2]) * Third;
  const float m01 = (x[0] * y[0] + x[1] * y[1] + x[2] * y[2]) * Third;
  const float m11 = (y[0] * y[0] + y[1] * y[1] + y[2] * y[2]) * Third;
  const Mgc::Matrix2 m(m00, m01, m01, m11);
  // The determinant scales as a length to the fourth: the tolerance must too,
  // or every triangle of a small or finely sampled model counts as singular.
  const float trace = m00 + m11;
  Mgc::Matrix2 t = m.Inverse(1e-6f * trace * trace);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c) t(r, c) *= Third;

  float lambda[2];
  Vector2D eps[2];
  t.EigenSolveSymmetric(lambda, eps);
  // For an equilateral triangle with corners 2 from the centroid, both moments are 2, both
  // eigenvalues 1/6 and both axes about 2.45 long.
  const float s0 = static_cast<float>(1.0 / std::sqrt(static_cast<double>(lambda[0])));
  const float s1 = static_cast<float>(1.0 / std::sqrt(static_cast<double>(lambda[1])));
  // Axis k is eigenvector k in the (u, w) frame, scaled by its own factor.
  const Vector3D a1 = (u * eps[0].x + w * eps[0].y) * s0;
  const Vector3D a2 = (u * eps[1].x + w * eps[1].y) * s1;
  // Catches the infinity or NaN that a zero or negative eigenvalue gives above; out is untouched
  // on failure.
  if (!isUsableLength(a1.getLength()) || !isUsableLength(a2.getLength())) return false;
  out.position = centroid;
  out.normal = n;
  out.axisOne = a1;
  out.axisTwo = a2;
  return true;
}

EllipticalMarchingCubes::EllipticalMarchingCubes(Octree* t) : octree(t) {}

EllipticalMarchingCubes::~EllipticalMarchingCubes() = default;

void EllipticalMarchingCubes::collect(const EllipticalSurfelParams& params) {
  isoValue = params.isoValue;
  if (octree) octree->traverse(*this);
}

bool EllipticalMarchingCubes::visit(CellDescriptor& d) {
  if (!isExtractableCell(*octree, d)) return true;
  float values[8];
  for (int i = 0; i < 8; ++i) values[i] = *d.node->cornerValue(i);
  CellPolygons cell;
  polygonizeCell(values, isoValue, cell);
  if (cell.m == 0) return true;
  Vector3D corner[8];
  cellCornerPositions(*octree, d, corner);
  // t is the weight of the higher corner: at 0.25 the point lies a quarter of the way from lower
  // to higher.
  Vector3D point[12];
  for (int k = 0; k < cell.n; ++k)
    point[k] = corner[cell.higher[k]] * cell.t[k] + corner[cell.lower[k]] * (1.0f - cell.t[k]);
  for (int j = 0; j < cell.m; ++j) {
    const int* tri = cell.triangles + 3 * j;
    EllipticalSurfel s;
    if (!ellipticalSurfel(point[tri[0]], point[tri[1]], point[tri[2]], s)) continue;
    normals.push_back(s.normal);
    positions.push_back(s.position);
    axes.push_back(s.axisOne);
    axes.push_back(s.axisTwo);
  }
  return true;
}
