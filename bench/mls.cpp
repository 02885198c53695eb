// MLS projection of a 100k-surfel noisy sphere through the driver, as the
// "Projection" button runs it: time per run and surfels per second for each
// degree, with and without the per-surfel line search.
//
// Usage: bench_mls [surfels]   (default 100000)

#include "host/scene.h"
#include "mls/mlsprojection.h"
#include "tests/common/shapes.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstdlib>

namespace {

void loadCloud(const shapes::Cloud& cloud) {
  Scene* scene = Scene::getInstance();
  scene->clear();
  Object* object = new Object("bench", SurfelInterface::BaseSurfel_PropertyDescriptor);
  SurfelCollection* c = object->getSurfelCollection();
  c->reserve(static_cast<int>(cloud.size()));
  for (size_t i = 0; i < cloud.size(); ++i) {
    SurfelInterface* s = c->addSurfel(false);
    s->setPosition(cloud.positions[i]);
    s->setNormal(cloud.normals[i]);
    s->setRadius(0.01f);
  }
  scene->addObject(object, true, false);
}

double runMs(const shapes::Cloud& cloud, const MLSSettings& settings) {
  loadCloud(cloud);
  QElapsedTimer timer;
  timer.start();
  MLSProjection projection(settings);
  if (projection.setUp()) projection.apply();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 100000;
  shapes::Cloud cloud = shapes::sphere(n, 1.0f);
  shapes::addNormalNoise(cloud, 0.002f, 9);

  std::printf("MLS projection, %d surfels, k = 40, recalculate and adjust normals\n", n);
  std::printf("%-10s %-14s %12s %16s\n", "degree", "line search", "time [ms]", "surfels / s");
  double cubicMs = 0.0, quarticMs = 0.0, cubicSearchMs = 0.0;
  for (int degree : {3, 4})
    for (bool approximation : {true, false}) {
      MLSSettings s;
      s.neighbourCount = 40;
      s.polynomialDegree = degree;
      s.approximation = approximation;
      const double ms = runMs(cloud, s);
      std::printf("%-10d %-14s %12.1f %16.0f\n", degree, approximation ? "off" : "on", ms, n / (ms / 1000.0));
      if (degree == 3 && approximation) cubicMs = ms;
      if (degree == 3 && !approximation) cubicSearchMs = ms;
      if (degree == 4 && approximation) quarticMs = ms;
    }
  std::printf("quartic / cubic: %.2f\n", quarticMs / cubicMs);
  std::printf("line search on / off (cubic): %.2f\n", cubicSearchMs / cubicMs);
  Scene::getInstance()->clear();
  return 0;
}
