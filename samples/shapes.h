#pragma once
// Synthetic oriented scans with known shape, for the demo, the desktop host,
// tests and benchmarks: sphere, torus, two spheres, a plane grid, and the
// flaws of real scans (holes, noise along the normal, flipped normals,
// outliers). Everything is deterministic: the same arguments and seed give
// the same floats.

#include "host/pointcloud.h"
#include "host/vector3d.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace shapes {

struct Cloud {
  std::vector<Vector3D> positions;
  std::vector<Vector3D> normals;  //!< unit, outward; same length as positions
  size_t size() const { return positions.size(); }
};

// Small deterministic generator (xorshift), uniform in [0, 1).
class Random {
public:
  explicit Random(uint64_t seed = 88172645463325252ull) : s(seed ? seed : 1) {}
  double uniform() {
    s ^= s << 13;
    s ^= s >> 7;
    s ^= s << 17;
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
Cloud sphere(int n, float radius = 1.0f, Vector3D centre = Vector3D());

// The sphere without the cap z > capHeight * radius (a hole around +z).
Cloud sphereWithHole(int n, float radius = 1.0f, float capHeight = 0.7f, Vector3D centre = Vector3D());

// About n points on a torus around the z axis, outward normals.
Cloud torus(int n, float major = 1.0f, float minor = 0.35f, Vector3D centre = Vector3D());

// Two spheres of n points each, apart by gap between their surfaces along x,
// centred on the origin as a pair.
Cloud twoSpheres(int n, float radius = 0.5f, float gap = 0.2f);

// A regular nx * ny grid in the plane z = 0 with spacing h, normals +z.
Cloud planeGrid(int nx, int ny, float h = 1.0f);

// Drops the points whose normal makes less than the given angle (degrees,
// 0..180) with direction: a round hole where the surface faces direction.
void cutHole(Cloud& c, Vector3D direction, float angleDegrees);

// Moves every position along its normal by Gaussian noise of deviation sigma.
void addNormalNoise(Cloud& c, float sigma, uint64_t seed = 7);

// Turns round each point's normal with probability fraction (0..1); answers
// per point 1 where it was flipped.
std::vector<char> flipNormals(Cloud& c, float fraction, uint64_t seed = 11);

// Appends count points uniform in the cloud's bounding box grown by margin
// (world units) on every side, with random unit normals.
void addOutliers(Cloud& c, int count, float margin, uint64_t seed = 13);

// The same points as a plain cloud (origin zero).
PointCloud toPointCloud(const Cloud& c);

}  // namespace shapes
