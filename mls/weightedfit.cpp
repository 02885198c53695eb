#include "mls/weightedfit.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_errno.h>
#include <gsl/gsl_linalg.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_permutation.h>
#include <gsl/gsl_vector.h>

#include <cmath>

struct WeightedFit::Work {
  gsl_matrix* A;         // rows x columns: weighted, then balanced design; then its decomposition
  gsl_vector* b;         // rows: weighted observations
  gsl_vector* weights;   // rows
  gsl_vector* residual;  // rows
  gsl_vector* balance;   // columns: column scales
  gsl_vector* tauQ;      // columns: Householder factors of the orthogonal factor
  gsl_vector* tauZ;      // columns: Householder factors of the right factor
  gsl_vector* scratch;   // columns
  gsl_permutation* pivots;
  gsl_vector* c;         // columns: solution

  Work(size_t rows, size_t columns)
      : A(gsl_matrix_calloc(rows, columns)),
        b(gsl_vector_calloc(rows)),
        weights(gsl_vector_calloc(rows)),
        residual(gsl_vector_calloc(rows)),
        balance(gsl_vector_calloc(columns)),
        tauQ(gsl_vector_calloc(columns)),
        tauZ(gsl_vector_calloc(columns)),
        scratch(gsl_vector_calloc(columns)),
        pivots(gsl_permutation_calloc(columns)),
        c(gsl_vector_calloc(columns)) {}
  ~Work() {
    gsl_vector_free(c);
    gsl_permutation_free(pivots);
    gsl_vector_free(scratch);
    gsl_vector_free(tauZ);
    gsl_vector_free(tauQ);
    gsl_vector_free(balance);
    gsl_vector_free(residual);
    gsl_vector_free(weights);
    gsl_vector_free(b);
    gsl_matrix_free(A);
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
};

WeightedFit::WeightedFit(size_t rows, size_t columns)
    : rowCount(rows), columnCount(columns), work(std::make_unique<Work>(rows, columns)) {}

WeightedFit::~WeightedFit() = default;

double* WeightedFit::designRow(size_t j) { return gsl_matrix_ptr(work->A, j, 0); }

void WeightedFit::setObservation(size_t j, double value, double weight) {
  gsl_vector_set(work->b, j, value);
  gsl_vector_set(work->weights, j, weight);
}

bool WeightedFit::solve() {
  Work& w = *work;
  const size_t k = rowCount, m = columnCount;
  if (k < m || m == 0) return false;
  // sqrt(W) X and sqrt(W) y: the weighted problem as an ordinary one.
  for (size_t j = 0; j < k; ++j) {
    const double weight = gsl_vector_get(w.weights, j);
    const double s = weight > 0.0 ? std::sqrt(weight) : 0.0;
    gsl_vector_view row = gsl_matrix_row(w.A, j);
    gsl_vector_scale(&row.vector, s);
    gsl_vector_set(w.b, j, s * gsl_vector_get(w.b, j));
  }
  // Monomials of small offsets span many orders of magnitude; balancing makes
  // the rank test below relative to each column's own size.
  if (gsl_linalg_balance_columns(w.A, w.balance) != GSL_SUCCESS) return false;
  double largest = 0.0;
  for (size_t l = 0; l < m; ++l) {
    gsl_vector_view column = gsl_matrix_column(w.A, l);
    largest = std::fmax(largest, gsl_blas_dnrm2(&column.vector));
  }
  // The pivoted QR step starts from the longest column, so this is relative
  // to the first diagonal entry. With single precision input, directions
  // weaker than this carry only rounding noise.
  const double tolerance = 1e-12 * largest;
  size_t rank = 0;
  if (gsl_linalg_COD_decomp_e(w.A, w.tauQ, w.tauZ, w.pivots, tolerance, &rank, w.scratch) != GSL_SUCCESS) return false;
  // Minimum-norm solution in the balanced columns when the rank is short.
  if (rank == 0) {
    gsl_vector_set_zero(w.c);
  } else if (gsl_linalg_COD_lssolve(w.A, w.tauQ, w.tauZ, w.pivots, rank, w.b, w.c, w.residual) != GSL_SUCCESS) {
    return false;
  }
  bool finite = true;
  for (size_t i = 0; i < m; ++i) {
    double& ci = *gsl_vector_ptr(w.c, i);
    ci /= gsl_vector_get(w.balance, i);
    finite = finite && std::isfinite(ci);
  }
  return finite;
}

double WeightedFit::coefficient(size_t i) const { return gsl_vector_get(work->c, i); }
