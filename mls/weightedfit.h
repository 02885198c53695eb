#pragma once
// Weighted linear least squares for many small systems of one size, without
// allocating per system: balanced columns and a complete orthogonal
// decomposition (pivoted QR, then RZ) on storage made once.
//
// Rank-deficient systems get the minimum-norm solution in the balanced
// columns, as a truncated SVD would give it; a pivot below 1e-12 of the
// longest balanced column counts as zero.

#include <cstddef>
#include <memory>

class WeightedFit {
public:
  /// @param rows     observations per system; solve() refuses fewer than columns
  /// @param columns  coefficients per system
  WeightedFit(size_t rows, size_t columns);
  ~WeightedFit();
  WeightedFit(const WeightedFit&) = delete;
  WeightedFit& operator=(const WeightedFit&) = delete;

  size_t rows() const { return rowCount; }
  size_t columns() const { return columnCount; }

  /// @brief Row j of the design matrix, columns() doubles to fill. Valid until
  /// the next solve().
  double* designRow(size_t j);
  /// @brief Observation j and its weight (negative or NaN weights count as 0).
  void setObservation(size_t j, double value, double weight);

  /// @brief Minimises sum_j weight_j (value_j - row_j . c)^2 over c.
  /// Consumes the rows and observations: fill them again before the next solve.
  /// @return false when the decomposition failed or a coefficient is not finite;
  ///         the coefficients are then unspecified
  bool solve();
  /// @brief Coefficient i of the last solve().
  double coefficient(size_t i) const;

private:
  size_t rowCount;
  size_t columnCount;
  struct Work;
  std::unique_ptr<Work> work;
};
