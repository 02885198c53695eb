#pragma once
// Synthetic oriented clouds for tests and benchmarks (deterministic).

#include "host/vector3d.h"

#include <cmath>
#include <algorithm>
#include <cstdint>
#include <vector>

namespace shapes {

struct Cloud {
  std::vector<Vector3D> positions;
  std::vector<Vector3D> normals;
  size_t size() const { return positions.size(); }
};

// Small deterministic generator (xorshift), uniform in [0, 1).
class Random {
public:
  explicit Random(uint64_t seed = 88172645463325252ull) : s(seed ? seed : 1) {}
  double uniform() {
    s ^= s << 13; s ^= s >> 7; s ^= s << 17;
    return static_cast<double>(s >> 11) * (1.0 / 9007199254740992.0);
  }
  // Standard normal (Box-Muller).
  double normal() {
    const double u = uniform() + 1e-300, v = uniform();
    return std::sqrt(-2.0 * std::log(u)) * std::cos(6.283185307179586 * v);
  }
private:
  uint64_t s;
};

// n points on a sphere, evenly spread (Fibonacci lattice), outward normals.
inline Cloud sphere(int n, float radius = 1.0f, Vector3D centre = Vector3D()) {
  Cloud c;
  c.positions.reserve(static_cast<size_t>(n));
  c.normals.reserve(static_cast<size_t>(n));
  const double golden = 3.883222077450933;  // pi * (3 - sqrt(5))
  for (int i = 0; i < n; ++i) {
    const double z = 1.0 - (2.0 * i + 1.0) / n;
    const double r = std::sqrt(std::max(0.0, 1.0 - z * z));
    const double phi = golden * i;
    Vector3D nrm(static_cast<float>(r * std::cos(phi)), static_cast<float>(r * std::sin(phi)), static_cast<float>(z));
    c.normals.push_back(nrm);
    c.positions.push_back(centre + nrm * radius);
  }
  return c;
}

// The sphere without the cap z > capHeight * radius (a hole around +z).
inline Cloud sphereWithHole(int n, float radius = 1.0f, float capHeight = 0.7f, Vector3D centre = Vector3D()) {
  Cloud full = sphere(n, radius, centre), c;
  for (size_t i = 0; i < full.size(); ++i) {
    if (full.normals[i].z > capHeight) continue;
    c.positions.push_back(full.positions[i]);
    c.normals.push_back(full.normals[i]);
  }
  return c;
}

// n points on a torus around the z axis, outward normals.
inline Cloud torus(int n, float major = 1.0f, float minor = 0.35f, Vector3D centre = Vector3D()) {
  Cloud c;
  const int ring = std::max(3, static_cast<int>(std::sqrt(n * minor / major)));
  const int around = std::max(3, n / ring);
  for (int i = 0; i < around; ++i) {
    const double u = 6.283185307179586 * i / around;
    for (int j = 0; j < ring; ++j) {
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

// A regular nx * ny grid in the plane z = 0 with spacing h, normals +z.
inline Cloud planeGrid(int nx, int ny, float h = 1.0f) {
  Cloud c;
  for (int j = 0; j < ny; ++j)
    for (int i = 0; i < nx; ++i) {
      c.positions.push_back(Vector3D(i * h, j * h, 0.0f));
      c.normals.push_back(Vector3D(0, 0, 1));
    }
  return c;
}

// Moves every position along its normal by Gaussian noise of deviation sigma.
inline void addNormalNoise(Cloud& c, float sigma, uint64_t seed = 7) {
  Random r(seed);
  for (size_t i = 0; i < c.size(); ++i) c.positions[i] += c.normals[i] * static_cast<float>(sigma * r.normal());
}

}  // namespace shapes
