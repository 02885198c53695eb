#pragma once
// Shared pieces of the benchmarks: a silent message handler, a clock, the
// best of several runs, and a surfel object made from a synthetic cloud.

#include "host/scene.h"
#include "tests/common/shapes.h"

#include <QtGlobal>

#include <algorithm>
#include <chrono>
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

}  // namespace benchsupport
