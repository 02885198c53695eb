/*
 * Fits a plane to a point's nearest neighbours by weighted principal components. compute() derives
 * the Gaussian width from the neighbourhood and fit() takes it from the caller; both query the
 * neighbourhood and then share fitQueried(). That step weighs the neighbours, finds their
 * centroid, builds a 3 x 3 scatter matrix and takes the eigenvector of its smallest eigenvalue as
 * the normal. Results stay in the object until the next fit or reset().
 */
#include "mls/localplane.h"

#include "host/neighbourhood.h"

#include <gsl/gsl_blas.h>
#include <gsl/gsl_eigen.h>
#include <gsl/gsl_matrix.h>
#include <gsl/gsl_vector.h>

#include <cmath>
#include <vector>

struct LocalPlane::Work {
  std::vector<double> weightedColumns;  // 3 x k, row-major
  std::vector<float> weights;
  std::vector<Vector3D> samples;
  gsl_eigen_symmv_workspace* eigen = nullptr;
  Work() = default;
  ~Work() {
    if (eigen) gsl_eigen_symmv_free(eigen);
  }
  Work(const Work&) = delete;
  Work& operator=(const Work&) = delete;
};

LocalPlane::LocalPlane() = default;

LocalPlane::~LocalPlane() = default;

// MLSProjector::projectAll() calls this before each point, because a fit that stops early writes
// neither normal nor valid.
void LocalPlane::reset() {
  normal = Vector3D();
  valid = false;
}

void LocalPlane::compute(NeighbourHood* hood, const Vector3D& point, unsigned k) {
  if (!hood || k == 0) return;
  hood->setNofNeighbours(static_cast<int>(k));
  hood->setSourcePoint(point);
  // Neighbour indices start at 0, so k - 1 is the k-th. With that one at distance 3, H is 9 / 3 =
  // 3 and its weight is exp(-3), about 0.05, whatever the model's scale.
  const float H = static_cast<float>(hood->getSquaredDistance(static_cast<int>(k) - 1) * (1.0 / 3.0));
  fitQueried(hood, point, k, H);
}

void LocalPlane::fit(NeighbourHood* hood, const Vector3D& point, unsigned k, float H) {
  if (!hood || k == 0) return;
  hood->setNofNeighbours(static_cast<int>(k));
  hood->setSourcePoint(point);
  fitQueried(hood, point, k, H);
}

// Expects hood to hold the k neighbours of point already; it only reads positions from it.
void LocalPlane::fitQueried(NeighbourHood* hood, const Vector3D& point, unsigned k, float H) {
  centroid = Vector3D();
  // The k-th neighbour sits on the point: no extent to fit a plane to.
  if (H == 0.0f) return;

  if (!work) work = std::make_unique<Work>();
  std::vector<float>& weights = work->weights;
  std::vector<Vector3D>& samples = work->samples;
  std::vector<double>& weightedColumns = work->weightedColumns;
  weights.resize(k);
  samples.resize(k);
  double totalWeight = 0.0;
  Vector3D sum;
  for (unsigned j = 0; j < k; ++j) {
    const Vector3D p = hood->getNeighbourPosition(static_cast<int>(j));
    const Vector3D d = p - point;
    const float length = std::sqrt(Vector3D::dotProduct(d, d));
    const float w = std::exp(-(length * length) / H);
    weights[j] = w;
    samples[j] = p;
    totalWeight += w;
    sum += w * p;
  }
  // NaN weights (a NaN point handed to fit) would give a NaN plane called valid.
  if (totalWeight == 0.0 || !std::isfinite(totalWeight)) return;
  centroid = Vector3D(static_cast<float>(sum.x / totalWeight), static_cast<float>(sum.y / totalWeight),
                      static_cast<float>(sum.z / totalWeight));

  // Columns scaled by the weight itself, so the weights enter the scatter
  // matrix squared.
  weightedColumns.resize(3 * static_cast<size_t>(k));
  // Row-major layout with one row per axis: for k = 10, neighbour 4 fills elements 4, 14 and 24.
  for (unsigned j = 0; j < k; ++j) {
    const Vector3D q = samples[j] - centroid;
    weightedColumns[j] = static_cast<double>(weights[j]) * q.x;
    weightedColumns[k + j] = static_cast<double>(weights[j]) * q.y;
    weightedColumns[2 * k + j] = static_cast<double>(weights[j]) * q.z;
  }
  gsl_matrix_view A = gsl_matrix_view_array(weightedColumns.data(), 3, k);
  double scatterData[9] = {0.0};
  double vectorData[9] = {0.0};
  double valueData[3] = {0.0};
  gsl_matrix_view C = gsl_matrix_view_array(scatterData, 3, 3);
  gsl_matrix_view E = gsl_matrix_view_array(vectorData, 3, 3);
  gsl_vector_view values = gsl_vector_view_array(valueData, 3);
  // C = A * A^T, the symmetric scatter matrix; the factor 0.0 discards what C held before.
  gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, &A.matrix, &A.matrix, 0.0, &C.matrix);

  // The workspace depends on the matrix size 3 and not on k, so one allocation serves every later
  // fit.
  if (!work->eigen) work->eigen = gsl_eigen_symmv_alloc(3);
  // The solver overwrites C and returns the eigenvalues unordered, with the eigenvectors in the
  // columns of E.
  gsl_eigen_symmv(&C.matrix, &values.vector, &E.matrix, work->eigen);
  // Sorting moves the columns along with their values, so column 0 becomes the direction of least
  // spread, which is the plane's normal.
  gsl_eigen_symmv_sort(&values.vector, &E.matrix, GSL_EIGEN_SORT_VAL_ASC);

  for (int i = 0; i < 3; ++i) eigenvalues[i] = static_cast<float>(valueData[i]);
  normal = Vector3D(static_cast<float>(gsl_matrix_get(&E.matrix, 0, 0)), static_cast<float>(gsl_matrix_get(&E.matrix, 1, 0)),
                    static_cast<float>(gsl_matrix_get(&E.matrix, 2, 0)));
  const float length = normal.getLength();
  if (length != 0.0f) normal = normal / length;
  valid = true;
  // Needs the normalised normal: with normal (0, 0, 1) and centroid (0, 0, 2) the offset is -2.
  offset = -Vector3D::dotProduct(normal, centroid);
}
