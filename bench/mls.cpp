// MLS projection of a 100k-surfel noisy sphere through the driver, as the
// "Projection" button runs it: time per run and surfels per second for each
// degree, with and without the per-surfel line search. Then the weighted fit
// alone against GSL's general weighted fit on the same systems.
//
// Usage: bench_mls [surfels]   (default 100000)

#include "host/scene.h"
#include "mls/mlsprojection.h"
#include "mls/weightedfit.h"
#include "tests/common/benchsupport.h"
#include "tests/common/referencefit.h"
#include "tests/common/shapes.h"

#include <QElapsedTimer>

#include <gsl/gsl_errno.h>

#include <cmath>
#include <vector>

#include <cstdio>
#include <cstdlib>

namespace {

// Puts a fresh copy of the cloud into the shared scene. Clearing first matters because runMs
// writes projected positions back into the scene's surfels; without it a later run would start
// beside or from an already smoothed cloud. release() gives up ownership here and leaves the
// object to the scene.
void loadCloud(const shapes::Cloud& cloud) {
  Scene* scene = Scene::getInstance();
  scene->clear();
  scene->addObject(benchsupport::objectFromCloud(cloud, "bench", 0.01f).release(), true, false);
}

// Loading happens before the timer starts. The time covers converting the surfels to a point
// cloud, the projection and writing the results back.
double runMs(const shapes::Cloud& cloud, const MLSSettings& settings) {
  loadCloud(cloud);
  QElapsedTimer timer;
  timer.start();
  SurfelCollection* collection = Scene::getInstance()->getActiveObject()->getSurfelCollection();
  PointCloud projected;
  if (projectMLS(toPointCloud(*collection), settings, projected)) {
    size_t i = 0;
    // The index i runs in step with the collection's own cursor, so this relies on toPointCloud
    // listing the surfels in the same order. getNextSurfel() takes no position, so nothing else
    // may step through the collection inside this loop.
    for (SurfelInterface* s = collection->getFirstSurfel(); s; s = collection->getNextSurfel(), ++i) {
      s->setPosition(projected.positions[i]);
      if (settings.adjustNormals) s->setNormal(projected.normals[i]);
    }
  }
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

// Monomial rows of random offsets with Gaussian weights, as the projector
// builds them; cubic (10 columns) or quartic (15).
struct Systems {
  // The systems lie back to back: system n starts at n * rows in y and w and at n * rows * columns
  // in X. With 40 rows and 10 columns, system 2 starts at y[80] and X[800].
  size_t rows, columns, count;
  std::vector<double> X, y, w;
};

Systems makeSystems(size_t rows, size_t columns, size_t count) {
  // The fixed seed gives the same systems on every run, so timings can be compared.
  shapes::Random random(21);
  Systems s{rows, columns, count, {}, {}, {}};
  for (size_t n = 0; n < count * rows; ++n) {
    const double x = 0.02 * (2.0 * random.uniform() - 1.0), y = 0.02 * (2.0 * random.uniform() - 1.0);
    // The constant term is the last column in both bases, so coefficient(columns - 1) is the
    // fitted height at the origin. Both timing functions rely on this order. The cubic columns are
    // also the last ten of the quartic ones.
    const double cubic[10] = {x * x * x, y * y * y, x * x, x * x * y, y * y, x * y * y, x * y, x, y, 1.0};
    const double quartic[15] = {x * x * x * x, x * x * x * y, x * x * y * y, x * y * y * y, y * y * y * y,
                                x * x * x, y * y * y, x * x, x * x * y, y * y, x * y * y, x * y, x, y, 1.0};
    // Any count other than 15 takes the cubic row, which holds only 10 values, so columns must be
    // 10 or 15.
    const double* row = columns == 15 ? quartic : cubic;
    s.X.insert(s.X.end(), row, row + columns);
    // A known surface that passes through 0 at the origin, plus a little noise, so each fitted
    // constant should come out close to 0.
    s.y.push_back(0.1 * x + 3.0 * x * x - y * y + 1e-4 * (random.uniform() - 0.5));
    // The weight is 1 at the centre and falls to about 0.002 at a corner of the square, where x
    // and y are both 0.02: exp(-0.0008 / 0.00013).
    s.w.push_back(std::exp(-(x * x + y * y) / 1.3e-4));
  }
  return s;
}

// Nanoseconds per fit; checksum of the heights at the origin to compare.
double timeOwnFit(const Systems& s, double& checksum) {
  // Built once before the timer starts and reused for every system, so its construction is not
  // part of the time per fit.
  WeightedFit fit(s.rows, s.columns);
  QElapsedTimer timer;
  timer.start();
  checksum = 0.0;
  for (size_t n = 0; n < s.count; ++n) {
    const size_t r = n * s.rows;
    // Only solved systems enter the checksum, so a failed fit can show up as a difference from the
    // general one.
    if (referencefit::solve(fit, &s.X[r * s.columns], &s.y[r], &s.w[r], s.rows, s.columns))
      checksum += fit.coefficient(s.columns - 1);
  }
  return static_cast<double>(timer.nsecsElapsed()) / static_cast<double>(s.count);
}

double timeGslFit(const Systems& s, double& checksum) {
  referencefit::General general(s.rows, s.columns);
  QElapsedTimer timer;
  timer.start();
  checksum = 0.0;
  for (size_t n = 0; n < s.count; ++n) {
    const size_t r = n * s.rows;
    general.solve(&s.X[r * s.columns], &s.y[r], &s.w[r]);
    checksum += general.coefficient(s.columns - 1);
  }
  return static_cast<double>(timer.nsecsElapsed()) / static_cast<double>(s.count);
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
      // Only these three fields are set. The heading's "recalculate and adjust normals" rests on
      // the defaults of MLSSettings and has to change with them.
      MLSSettings s;
      s.neighbourCount = 40;
      s.polynomialDegree = degree;
      s.approximation = approximation;
      const double ms = runMs(cloud, s);
      std::printf("%-10d %-14s %12.1f %16.0f\n", degree, approximation ? "off" : "on", ms, n / (ms / 1000.0));
      // Kept for the two ratios below, which both use the cubic run without line search as their
      // base.
      if (degree == 3 && approximation) cubicMs = ms;
      if (degree == 3 && !approximation) cubicSearchMs = ms;
      if (degree == 4 && approximation) quarticMs = ms;
    }
  std::printf("quartic / cubic: %.2f\n", quarticMs / cubicMs);
  std::printf("line search on / off (cubic): %.2f\n", cubicSearchMs / cubicMs);

  std::printf("\nWeighted fit alone, 20000 systems each\n");
  std::printf("%-8s %-8s %14s %14s %10s %14s\n", "rows", "columns", "own [ns]", "general [ns]", "speed-up", "checksum diff");
  // GSL's default handler aborts the program on an error. It is switched off for the comparison
  // and the previous one is put back afterwards.
  gsl_error_handler_t* previous = gsl_set_error_handler_off();
  for (size_t columns : {10, 15})
    for (size_t rows : {40, 100}) {
      // Both solvers get the same systems, so their checksums can be compared directly.
      const Systems systems = makeSystems(rows, columns, 20000);
      double own = 0.0, general = 0.0;
      const double ownNs = timeOwnFit(systems, own);
      const double generalNs = timeGslFit(systems, general);
      std::printf("%-8zu %-8zu %14.0f %14.0f %10.2f %14.3g\n", rows, columns, ownNs, generalNs, generalNs / ownNs,
                  std::fabs(own - general));
    }
  gsl_set_error_handler(previous);
  Scene::getInstance()->clear();
  return 0;
}
