/*
 * Builds oriented point clouds of known shape and then damages them on purpose. Entry i of
 * positions and of normals is one point, so the builders append to both and the functions that
 * drop or add points treat both alike. Where chance is needed, a Random is seeded anew in each
 * call, so a result depends on the arguments and the incoming cloud, not on earlier calls.
 */
#include "samples/shapes.h"

#include <algorithm>
#include <limits>

namespace shapes {

Cloud sphere(int n, float radius, Vector3D centre) {
  Cloud c;
  c.positions.reserve(static_cast<size_t>(std::max(n, 0)));
  c.normals.reserve(static_cast<size_t>(std::max(n, 0)));
  const double golden = 3.883222077450933;  // pi * (3 - sqrt(5))
  for (int i = 0; i < n; ++i) {
    // Takes the middle of n equal slices in z, so the poles are not hit: n = 4 gives 0.75, 0.25,
    // -0.25 and -0.75.
    const double z = 1.0 - (2.0 * i + 1.0) / n;
    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double phi = golden * i;
    Vector3D nrm(static_cast<float>(r * std::cos(phi)), static_cast<float>(r * std::sin(phi)), static_cast<float>(z));
    c.normals.push_back(nrm);
    c.positions.push_back(centre + nrm * radius);
  }
  return c;
}

Cloud sphereWithHole(int n, float radius, float capHeight, Vector3D centre) {
  Cloud full = sphere(n, radius, centre), c;
  for (size_t i = 0; i < full.size(); ++i) {
    // Tests the unit normal rather than the position, which makes the cut independent of radius
    // and centre.
    if (full.normals[i].z > capHeight) continue;
    c.positions.push_back(full.positions[i]);
    c.normals.push_back(full.normals[i]);
  }
  return c;
}

Cloud torus(int n, float major, float minor, Vector3D centre) {
  Cloud c;
  // Chooses the ring size so that spacing is similar both ways. For n = 1000, major 1 and minor
  // 0.35, sqrt(350) gives 18 per ring and 1000 / 18 gives 55 rings: 990 points, not 1000.
  const int ring = std::max(3, static_cast<int>(std::sqrt(n * minor / major)));
  const int around = std::max(3, n / ring);
  for (int i = 0; i < around; ++i) {
    const double u = 6.283185307179586 * i / around;
    for (int j = 0; j < ring; ++j) {
      // Odd rings are turned by half a step, which staggers neighbouring rings.
      const double v = 6.283185307179586 * (j + 0.5 * (i % 2)) / ring;
      Vector3D nrm(static_cast<float>(std::cos(v) * std::cos(u)), static_cast<float>(std::cos(v) * std::sin(u)),
                   static_cast<float>(std::sin(v)));
      Vector3D p(static_cast<float>((major + minor * std::cos(v)) * std::cos(u)),
                 static_cast<float>((major + minor * std::cos(v)) * std::sin(u)), static_cast<float>(minor * std::sin(v)));
      c.positions.push_back(centre + p);
      c.normals.push_back(nrm);
    }
  }
  return c;
}

Cloud twoSpheres(int n, float radius, float gap) {
  // Radius 0.5 and gap 0.2 put the centres at -0.6 and 0.6, so the facing surfaces lie at -0.1 and
  // 0.1.
  const float offset = radius + 0.5f * gap;
  Cloud c = sphere(n, radius, Vector3D(-offset, 0, 0));
  const Cloud right = sphere(n, radius, Vector3D(offset, 0, 0));
  c.positions.insert(c.positions.end(), right.positions.begin(), right.positions.end());
  c.normals.insert(c.normals.end(), right.normals.begin(), right.normals.end());
  return c;
}

Cloud planeGrid(int nx, int ny, float h) {
  Cloud c;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      c.positions.push_back(Vector3D(i * h, j * h, 0.0f));
      c.normals.push_back(Vector3D(0, 0, 1));
    }
  return c;
}

void cutHole(Cloud& c, Vector3D direction, float angleDegrees) {
  const float length = direction.getLength();
  // A zero or NaN direction has no side to cut, so the cloud stays whole.
  if (!(length > 0.0f)) return;
  direction = direction * (1.0f / length);
  const float limit = static_cast<float>(std::cos(angleDegrees * 3.141592653589793 / 180.0));
  size_t kept = 0;
  for (size_t i = 0; i < c.size(); ++i) {
    if (Vector3D::dotProduct(c.normals[i], direction) > limit) continue;
    // Compacts in place: kept does not run ahead of i, so no unread point is overwritten.
    c.positions[kept] = c.positions[i];
    c.normals[kept] = c.normals[i];
    ++kept;
  }
  c.positions.resize(kept);
  c.normals.resize(kept);
}

void addNormalNoise(Cloud& c, float sigma, uint64_t seed) {
  Random r(seed);
  for (size_t i = 0; i < c.size(); ++i) c.positions[i] += c.normals[i] * static_cast<float>(sigma * r.normal());
}

std::vector<char> flipNormals(Cloud& c, float fraction, uint64_t seed) {
  Random r(seed);
  std::vector<char> flipped(c.size(), 0);
  for (size_t i = 0; i < c.size(); ++i) {
    // Draws once per point whether or not it flips, so a larger fraction with the same seed flips
    // the same points and more.
    if (!(r.uniform() < fraction)) continue;
    c.normals[i] = c.normals[i] * -1.0f;
    flipped[i] = 1;
  }
  return flipped;
}

void addOutliers(Cloud& c, int count, float margin, uint64_t seed) {
  if (c.positions.empty() || count <= 0) return;
  Vector3D lo = c.positions[0], hi = c.positions[0];
  for (const Vector3D& p : c.positions) {
    lo = Vector3D(std::min(lo.x, p.x), std::min(lo.y, p.y), std::min(lo.z, p.z));
    hi = Vector3D(std::max(hi.x, p.x), std::max(hi.y, p.y), std::max(hi.z, p.z));
  }
  // The box is final before the first outlier is appended, so outliers do not widen it for one
  // another.
  lo -= Vector3D(margin, margin, margin);
  hi += Vector3D(margin, margin, margin);
  Random r(seed);
  for (int i = 0; i < count; ++i) {
    const Vector3D p(static_cast<float>(lo.x + (hi.x - lo.x) * r.uniform()),
                     static_cast<float>(lo.y + (hi.y - lo.y) * r.uniform()),
                     static_cast<float>(lo.z + (hi.z - lo.z) * r.uniform()));
    Vector3D n;
    // Redraws a vector too short to normalise; three independent normal deviates favour no
    // direction.
    do {
      n = Vector3D(static_cast<float>(r.normal()), static_cast<float>(r.normal()), static_cast<float>(r.normal()));
    } while (!(n.getLength() > 1e-6f));
    c.positions.push_back(p);
    c.normals.push_back(n * (1.0f / n.getLength()));
  }
}

PointCloud toPointCloud(const Cloud& c) {
  PointCloud cloud;
  cloud.positions = c.positions;
  cloud.normals = c.normals;
  return cloud;
}

}  // namespace shapes
