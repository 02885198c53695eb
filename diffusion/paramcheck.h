#pragma once
// The one way the diffusion operators report a parameter out of range.

#include <QString>

namespace paramcheck {

inline bool fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

inline bool inRange(int value, int lo, int hi, const char* what, QString* error) {
  if (value >= lo && value <= hi) return true;
  return fail(error, QString("%1 %2 outside %3..%4").arg(what).arg(value).arg(lo).arg(hi));
}

// (0, 1]; NaN fails.
inline bool isFraction(float value, const char* what, QString* error) {
  if (value > 0.0f && value <= 1.0f) return true;
  return fail(error, QString("%1 %2 outside (0, 1]").arg(what).arg(value));
}

}  // namespace paramcheck
