// Times the preprocessing operations on noisy spheres of two sizes, run the
// way the dialog runs them (on a surfel collection), and prints milliseconds
// per operation, surfels per second and the growth from the smaller size.
//
// Usage: bench_preprocessing [surfels]   (default 100000; also runs a quarter)

#include "host/scene.h"
#include "preprocessing/bilateralsmoother.h"
#include "preprocessing/classification.h"
#include "preprocessing/normals.h"
#include "preprocessing/outliers.h"
#include "tests/common/shapes.h"

#include <QElapsedTimer>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

void quiet(QtMsgType, const QMessageLogContext&, const QString&) {}

std::unique_ptr<Object> makeObject(int n) {
  shapes::Cloud c = shapes::sphere(n);
  shapes::addNormalNoise(c, 0.002f, 13);
  auto object = std::make_unique<Object>("bench", SurfelInterface::BaseSurfel_PropertyDescriptor);
  SurfelCollection* s = object->getSurfelCollection();
  s->reserve(n);
  for (size_t i = 0; i < c.size(); ++i) {
    SurfelInterface* p = s->addSurfel(false);
    p->setPosition(c.positions[i]);
    p->setNormal(c.normals[i]);
    p->setRadius(0.01f);
  }
  return object;
}

// Milliseconds for one run on a fresh copy of the cloud.
double timeOne(int n, const std::function<void(SurfelCollection&)>& op) {
  std::unique_ptr<Object> object = makeObject(n);
  QElapsedTimer timer;
  timer.start();
  op(*object->getSurfelCollection());
  return static_cast<double>(timer.nsecsElapsed()) * 1e-6;
}

}  // namespace

int main(int argc, char** argv) {
  const int large = argc > 1 ? std::atoi(argv[1]) : 100000;
  const int small = large / 4;
  if (small < 10) {
    std::fprintf(stderr, "surfels %d: need at least 40\n", large);
    return 1;
  }
  qInstallMessageHandler(quiet);

  struct Operation {
    const char* name;
    std::function<void(SurfelCollection&)> run;
  };
  const Operation operations[] = {
      {"Smooth (sigmaI 4, sigmaS 4)", [](SurfelCollection& c) { BilateralSmoother().smooth(&c, 4.0f, 4.0f); }},
      {"Smooth Normals (k 50)", [](SurfelCollection& c) { smoothNormals(c, 50); }},
      {"Center of Mass (k 10, t 5)", [](SurfelCollection& c) { markOutliers(c, 10, 5.0f); }},
      {"Classify (k 10, tau 1)", [](SurfelCollection& c) { classifyFlippedNormals(c, FlippedNormalSettings()); }},
      {"Classify (+100 planes)",
       [](SurfelCollection& c) {
         FlippedNormalSettings s;
         s.usePlanes = true;
         classifyFlippedNormals(c, s);
       }},
  };

  std::printf("%-30s %12s %14s %12s %14s %8s\n", "operation", "ms @small", "surfels/s", "ms @large", "surfels/s",
              "growth");
  std::printf("%-30s %12d %14s %12d %14s %8s\n", "(surfels)", small, "", large, "", "x4 in n");
  for (const Operation& op : operations) {
    const double ts = timeOne(small, op.run);
    const double tl = timeOne(large, op.run);
    std::printf("%-30s %12.1f %14.0f %12.1f %14.0f %8.2f\n", op.name, ts, small / (ts * 1e-3), tl, large / (tl * 1e-3),
                tl / ts);
  }
  return 0;
}
