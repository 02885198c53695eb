#pragma once
// Weighted least-squares systems held row-major, solved by our own fit and
// by GSL's general weighted fit as the reference.

#include "mls/weightedfit.h"

#include <gsl/gsl_matrix.h>
#include <gsl/gsl_multifit.h>
#include <gsl/gsl_vector.h>

#include <cstddef>

namespace referencefit {

// Loads rows x columns design values (row-major), heights and weights into
// fit and solves.
inline bool solve(WeightedFit& fit, const double* X, const double* y, const double* w, size_t rows, size_t columns) {
  for (size_t j = 0; j < rows; ++j) {
    double* row = fit.designRow(j);
    for (size_t i = 0; i < columns; ++i) row[i] = X[j * columns + i];
    fit.setObservation(j, y[j], w[j]);
  }
  return fit.solve();
}

// GSL's weighted fit with its buffers kept for repeated systems of one size.
class General {
public:
  General(size_t rows, size_t columns)
      : rows(rows), columns(columns), X(gsl_matrix_alloc(rows, columns)), y(gsl_vector_alloc(rows)),
        w(gsl_vector_alloc(rows)), c(gsl_vector_alloc(columns)), cov(gsl_matrix_alloc(columns, columns)),
        work(gsl_multifit_linear_alloc(rows, columns)) {}
  ~General() {
    gsl_multifit_linear_free(work);
    gsl_matrix_free(cov);
    gsl_vector_free(c);
    gsl_vector_free(w);
    gsl_vector_free(y);
    gsl_matrix_free(X);
  }
  General(const General&) = delete;
  General& operator=(const General&) = delete;

  void solve(const double* design, const double* heights, const double* weights) {
    for (size_t j = 0; j < rows; ++j) {
      for (size_t i = 0; i < columns; ++i) gsl_matrix_set(X, j, i, design[j * columns + i]);
      gsl_vector_set(y, j, heights[j]);
      gsl_vector_set(w, j, weights[j]);
    }
    double chi = 0.0;
    gsl_multifit_wlinear(X, w, y, c, cov, &chi, work);
  }
  double coefficient(size_t i) const { return gsl_vector_get(c, i); }

private:
  size_t rows, columns;
  gsl_matrix* X;
  gsl_vector *y, *w, *c;
  gsl_matrix* cov;
  gsl_multifit_linear_workspace* work;
};

}  // namespace referencefit
