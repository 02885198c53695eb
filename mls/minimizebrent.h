#pragma once
// One-dimensional minimisation with first derivatives (Brent's method).
//
// Works in single precision throughout; the bracket is not checked, so a
// caller that passes a triple that does not bracket a minimum gets a local
// answer at best.

#include <QtGlobal>

#include <cmath>

namespace mls_internal {
// |a| carrying the sign of b, positive when b is 0.
inline float withSignOf(float a, float b) { return b >= 0.0f ? std::fabs(a) : -std::fabs(a); }
}  // namespace mls_internal

/// @brief Minimises f on the interval spanned by ax and cx, starting at bx.
/// @param ax, cx  ends of the bracket, in either order
/// @param bx      starting point, between ax and cx
/// @param f, df   callables float(float): the objective and its derivative
/// @param tol     fractional tolerance on the abscissa
/// @param xmin    receives the abscissa of the minimum; untouched when the
///                search does not converge
/// @return the objective at xmin, or 0 after 100 iterations without
///         convergence (then the line "Too many iterations in routine
///         minimizeBrent" goes to the debug log)
template <class F, class DF>
float minimizeBrent(float ax, float bx, float cx, F&& f, DF&& df, float tol, float& xmin) {
  using mls_internal::withSignOf;
  float a = ax < cx ? ax : cx;
  float b = ax > cx ? ax : cx;
  float x = bx, w = bx, v = bx;
  float fx = f(x);
  float fw = fx, fv = fx;
  float dx = df(x);
  float dw = dx, dv = dx;
  float d = 0.0f, e = 0.0f;
  for (int iteration = 1; iteration <= 100; ++iteration) {
    const float xm = static_cast<float>(0.5 * (a + b));
    const float tol1 = static_cast<float>(tol * std::fabs(x) + 1e-10);
    const float tol2 = 2.0f * tol1;
    if (std::fabs(x - xm) <= tol2 - 0.5 * (b - a)) {
      xmin = x;
      return fx;
    }
    bool bisect = true;
    if (std::fabs(e) > tol1) {
      // Secant steps on the derivative from the two previous points.
      float d1 = 2.0f * (b - a), d2 = d1;
      if (dw != dx) d1 = (w - x) * dx / (dx - dw);
      if (dv != dx) d2 = (v - x) * dx / (dx - dv);
      const float u1 = x + d1, u2 = x + d2;
      const bool ok1 = (a - u1) * (u1 - b) > 0.0f && dx * d1 <= 0.0f;
      const bool ok2 = (a - u2) * (u2 - b) > 0.0f && dx * d2 <= 0.0f;
      const float olde = e;
      e = d;
      if (ok1 || ok2) {
        if (ok1 && ok2)
          d = std::fabs(d1) < std::fabs(d2) ? d1 : d2;
        else
          d = ok1 ? d1 : d2;
        if (std::fabs(d) <= std::fabs(0.5 * olde)) {
          const float u = x + d;
          if (u - a < tol2 || b - u < tol2) d = withSignOf(tol1, xm - x);
          bisect = false;
        }
      }
    }
    if (bisect) {
      // Go downhill: the derivative tells which half holds the minimum.
      e = dx >= 0.0f ? a - x : b - x;
      d = static_cast<float>(0.5 * e);
    }
    float u, fu;
    if (std::fabs(d) >= tol1) {
      u = x + d;
      fu = f(u);
    } else {
      u = x + withSignOf(tol1, d);
      fu = f(u);
      // The smallest step uphill: x is as good as it gets.
      if (fu > fx) {
        xmin = x;
        return fx;
      }
    }
    const float du = df(u);
    if (fu <= fx) {
      if (u >= x) a = x; else b = x;
      v = w; fv = fw; dv = dw;
      w = x; fw = fx; dw = dx;
      x = u; fx = fu; dx = du;
    } else {
      if (u < x) a = u; else b = u;
      if (fu <= fw || w == x) {
        v = w; fv = fw; dv = dw;
        w = u; fw = fu; dw = du;
      } else if (fu < fv || v == x || v == w) {
        v = u; fv = fu; dv = du;
      }
    }
  }
  qDebug("Too many iterations in routine minimizeBrent");
  return 0.0f;
}
