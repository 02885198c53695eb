#pragma once
// Shared pieces of the benchmarks: a silent message handler, a clock, the
// best of several runs, a surfel object made from a synthetic cloud, and a
// hash of every corner value of a grid.

#include "distancefield/octree.h"
#include "host/scene.h"
#include "tests/common/shapes.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>

namespace benchsupport {

// Log lines would interleave with the figures.
inline void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

// Seconds on a steady clock.
inline double now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// The fastest of `reps` runs of f, in seconds: the machine is shared.
template <class F>
double best(int reps, F f) {
  double b = 1e30;
  for (int r = 0; r < reps; ++r) {
    const double t0 = now();
    f();
    b = std::min(b, now() - t0);
  }
  return b;
}

// An object with one surfel of the given radius per point of the cloud.
inline std::unique_ptr<Object> objectFromCloud(const shapes::Cloud& cloud, const QString& name, float radius) {
  auto object = std::make_unique<Object>(name, SurfelInterface::BaseSurfel_PropertyDescriptor);
  SurfelCollection* c = object->getSurfelCollection();
  c->reserve(static_cast<int>(cloud.size()));
  for (size_t i = 0; i < cloud.size(); ++i) {
    SurfelInterface* s = c->addSurfel(false);
    s->setPosition(cloud.positions[i]);
    s->setNormal(cloud.normals[i]);
    s->setRadius(radius);
  }
  return object;
}

// FNV-1a over the bits of both floats of every corner, nodes in pre-order: two
// builds that print the same hash hold the same values.
inline uint64_t cornerHash(Octree& t) {
  struct Hash : OctreeVisitor {
    uint64_t h = 1469598103934665603ull;
    void add(const float* v) {
      uint32_t bits = 0xffffffffu;  // a missing corner
      if (v) std::memcpy(&bits, v, sizeof bits);
      for (int b = 0; b < 4; ++b) {
        h ^= (bits >> (8 * b)) & 0xffu;
        h *= 1099511628211ull;
      }
    }
    bool visit(CellDescriptor& d) override {
      for (int c = 0; c < 8; ++c) {
        add(d.node->cornerValue(c));
        add(d.node->nextCornerValue(c));
      }
      return true;
    }
  } hash;
  hash.visitInterior = 1;
  t.traverse(hash);
  return hash.h;
}

}  // namespace benchsupport
