#include "mls/weightedfit.h"
#include "tests/common/referencefit.h"
#include "tests/common/shapes.h"

#include <gsl/gsl_errno.h>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace {

struct System {
  size_t rows, columns;
  std::vector<double> X, y, w;  // X row-major
};

// GSL's general weighted fit as the oracle.
std::vector<double> oracle(const System& s) {
  referencefit::General general(s.rows, s.columns);
  general.solve(s.X.data(), s.y.data(), s.w.data());
  std::vector<double> out(s.columns);
  for (size_t i = 0; i < s.columns; ++i) out[i] = general.coefficient(i);
  return out;
}

bool solveWith(WeightedFit& fit, const System& s, std::vector<double>& out) {
  const bool ok = referencefit::solve(fit, s.X.data(), s.y.data(), s.w.data(), s.rows, s.columns);
  out.assign(s.columns, 0.0);
  for (size_t i = 0; i < s.columns; ++i) out[i] = fit.coefficient(i);
  return ok;
}

// Cubic monomials of scattered offsets of a given size, heights of a smooth
// field plus noise, Gaussian weights: the systems the projector solves.
System monomialSystem(size_t rows, double size, uint64_t seed, bool onALine) {
  shapes::Random random(seed);
  System s{rows, 10, {}, {}, {}};
  for (size_t j = 0; j < rows; ++j) {
    double x = size * (2.0 * random.uniform() - 1.0);
    double y = onALine ? 0.4 * x : size * (2.0 * random.uniform() - 1.0);
    const double row[10] = {x * x * x, y * y * y, x * x, x * x * y, y * y, x * y * y, x * y, x, y, 1.0};
    s.X.insert(s.X.end(), row, row + 10);
    s.y.push_back(0.3 * x - 0.2 * y + 2.0 * x * x + 0.01 * size * (random.uniform() - 0.5));
    s.w.push_back(std::exp(-(x * x + y * y) / (size * size)));
  }
  return s;
}

}  // namespace

TEST(WeightedFit, MatchesTheGeneralWeightedFit) {
  struct Case {
    const char* name;
    System system;
    bool uniqueSlopes;  // false: the slopes are not determined by the data
    bool interpolates;  // fewer distinct points than coefficients
  };
  System zeroColumn = monomialSystem(40, 0.1, 3, false);
  for (size_t j = 0; j < zeroColumn.rows; ++j) zeroColumn.X[j * 10 + 4] = 0.0;
  System zeroWeights = monomialSystem(40, 1.0, 4, false);
  for (size_t j = 0; j < 20; ++j) zeroWeights.w[j] = 0.0;
  zeroWeights.w[21] = -1.0;
  // Four points repeated: rank 4 of 10, the zero singular values must be dropped.
  System repeated = monomialSystem(4, 0.1, 9, false);
  for (size_t j = 4; j < 12; ++j) {
    repeated.X.insert(repeated.X.end(), repeated.X.begin() + (j % 4) * 10, repeated.X.begin() + (j % 4) * 10 + 10);
    repeated.y.push_back(repeated.y[j % 4]);
    repeated.w.push_back(repeated.w[j % 4]);
  }
  repeated.rows = 12;
  const Case cases[] = {
      {"unit offsets", monomialSystem(40, 1.0, 1, false), true, false},
      {"offsets of 0.01", monomialSystem(40, 0.01, 2, false), true, false},
      {"square system", monomialSystem(10, 1.0, 5, false), true, true},
      {"a zero column", zeroColumn, true, false},
      {"half the weights 0, one negative", zeroWeights, true, false},
      {"offsets on a line", monomialSystem(40, 0.1, 6, true), false, false},
      {"four points repeated", repeated, false, true},
  };
  gsl_error_handler_t* previous = gsl_set_error_handler_off();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WeightedFit fit(c.system.rows, c.system.columns);
    const std::vector<double> expected = oracle(c.system);
    std::vector<double> got;
    ASSERT_TRUE(solveWith(fit, c.system, got));
    // Compare the fitted heights at every row, and the coefficients the
    // projector reads (slopes and height at the origin) in float precision.
    for (size_t j = 0; j < c.system.rows; ++j) {
      double a = 0.0, b = 0.0;
      for (size_t i = 0; i < c.system.columns; ++i) {
        a += c.system.X[j * 10 + i] * expected[i];
        b += c.system.X[j * 10 + i] * got[i];
      }
      EXPECT_NEAR(b, a, 1e-6 * (1.0 + std::fabs(a))) << "row " << j;
      // With rank to spare the fit interpolates.
      if (c.interpolates) {
        EXPECT_NEAR(b, c.system.y[j], 1e-6 * (1.0 + std::fabs(a))) << "row " << j;
      }
    }
    if (c.uniqueSlopes) {
      for (size_t i : {7, 8, 9}) EXPECT_NEAR(got[i], expected[i], 1e-6 * (1.0 + std::fabs(expected[i]))) << "coefficient " << i;
    }
    // The same object solves the next system from scratch.
    std::vector<double> again;
    ASSERT_TRUE(solveWith(fit, c.system, again));
    EXPECT_EQ(again, got);
  }
  gsl_set_error_handler(previous);
}

TEST(WeightedFit, RefusesWhatItCannotSolve) {
  gsl_error_handler_t* previous = gsl_set_error_handler_off();
  System nan = monomialSystem(40, 1.0, 7, false);
  nan.y[3] = std::nan("");
  WeightedFit fit(40, 10);
  std::vector<double> out;
  EXPECT_FALSE(solveWith(fit, nan, out));
  // A NaN weight drops its row, as a weight of 0 does.
  System nanWeight = monomialSystem(40, 1.0, 7, false), zeroWeight = nanWeight;
  nanWeight.w[3] = std::nan("");
  zeroWeight.w[3] = 0.0;
  std::vector<double> dropped;
  EXPECT_TRUE(solveWith(fit, nanWeight, out));
  EXPECT_TRUE(solveWith(fit, zeroWeight, dropped));
  EXPECT_EQ(out, dropped);
  System fewRows = monomialSystem(8, 1.0, 8, false);
  WeightedFit small(8, 10);
  EXPECT_FALSE(solveWith(small, fewRows, out));
  gsl_set_error_handler(previous);
}
