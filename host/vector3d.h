/*
 * Small vector arithmetic in float for three and two dimensions, all inline and without shared
 * state. The arithmetic operators work component by component and return new values, while the
 * compound forms of the 3D type change the left operand and return it. Lengths are the root of the
 * squared length. The projection combines the dot product with the squared length and moves to
 * double where float squares leave their range.
 */
#pragma once
// Single-precision vector types of the host's geometry library.

#include <cmath>

class Vector3D {
public:
  float x, y, z;

  Vector3D() : x(0.0f), y(0.0f), z(0.0f) {}
  Vector3D(float ax, float ay, float az) : x(ax), y(ay), z(az) {}
  Vector3D(const Vector3D&) = default;
  Vector3D& operator=(const Vector3D&) = default;

  Vector3D operator+(const Vector3D& o) const { return Vector3D(x + o.x, y + o.y, z + o.z); }
  Vector3D operator-(const Vector3D& o) const { return Vector3D(x - o.x, y - o.y, z - o.z); }
  Vector3D operator-() const { return Vector3D(-x, -y, -z); }
  Vector3D operator*(float s) const { return Vector3D(x * s, y * s, z * s); }
  // Not guarded: a zero s gives infinities, or NaN where the component is zero as well.
  Vector3D operator/(float s) const { return Vector3D(x / s, y / s, z / s); }
  // Per component.
  Vector3D operator/(const Vector3D& o) const { return Vector3D(x / o.x, y / o.y, z / o.z); }
  Vector3D& operator+=(const Vector3D& o) { x += o.x; y += o.y; z += o.z; return *this; }
  Vector3D& operator-=(const Vector3D& o) { x -= o.x; y -= o.y; z -= o.z; return *this; }
  Vector3D& operator*=(float s) { x *= s; y *= s; z *= s; return *this; }
  // Exact, without tolerance: 0 equals -0, and a vector holding a NaN is unequal even to itself.
  bool operator==(const Vector3D& o) const { return x == o.x && y == o.y && z == o.z; }
  bool operator!=(const Vector3D& o) const { return !(*this == o); }
  // The index is not checked: any value other than 0 and 1 reaches z.
  float& operator[](int i) { return i == 0 ? x : (i == 1 ? y : z); }
  float operator[](int i) const { return i == 0 ? x : (i == 1 ? y : z); }

  float getLength() const { return std::sqrt(getSquaredLength()); }
  // Summed in float, so a component of 1e20 gives infinity here and in getLength().
  float getSquaredLength() const { return x * x + y * y + z * z; }

  static float dotProduct(const Vector3D& a, const Vector3D& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
  // Right-handed a x b.
  static Vector3D crossProduct(const Vector3D& a, const Vector3D& b) {
    // For a = (1, 0, 0) and b = (0, 1, 0) the last term is 1 * 1 - 0 * 0, giving (0, 0, 1).
    return Vector3D(a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x);
  }
  // The component of a along b; the zero vector when b is zero.
  static Vector3D projectOntoVector(const Vector3D& a, const Vector3D& b) {
    const float bb = b.getSquaredLength();
    const float ab = dotProduct(a, b);
    // With a = (3, 4, 0) and b = (2, 0, 0), ab is 6 and bb is 4, so the result is b * 1.5 = (3, 0,
    // 0). A NaN in bb fails the range test and takes the path below.
    if (bb >= 1e-30f && bb <= 1e30f && std::isfinite(ab)) return b * (ab / bb);
    // Squares of very small or very large b underflow or overflow in float,
    // which would lose the component altogether; double holds them.
    const double dbb = double(b.x) * b.x + double(b.y) * b.y + double(b.z) * b.z;
    // Zero here means that b itself is zero: even the smallest float, about 1.4e-45, has a square
    // that double can hold.
    if (dbb == 0.0) return Vector3D();
    const double f = (double(a.x) * b.x + double(a.y) * b.y + double(a.z) * b.z) / dbb;
    return Vector3D(float(b.x * f), float(b.y * f), float(b.z * f));
  }
};

inline Vector3D operator*(float s, const Vector3D& v) { return v * s; }

// No component is a NaN or an infinity.
inline bool isFinite(const Vector3D& v) { return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z); }

// Follows the conventions of Vector3D with fewer operators; an index other than 0 reaches y.
class Vector2D {
public:
  float x, y;
  Vector2D() : x(0.0f), y(0.0f) {}
  Vector2D(float ax, float ay) : x(ax), y(ay) {}
  Vector2D operator+(const Vector2D& o) const { return Vector2D(x + o.x, y + o.y); }
  Vector2D operator-(const Vector2D& o) const { return Vector2D(x - o.x, y - o.y); }
  Vector2D operator*(float s) const { return Vector2D(x * s, y * s); }
  float& operator[](int i) { return i == 0 ? x : y; }
  float operator[](int i) const { return i == 0 ? x : y; }
  float getLength() const { return std::sqrt(x * x + y * y); }
  float getSquaredLength() const { return x * x + y * y; }
  static float dotProduct(const Vector2D& a, const Vector2D& b) { return a.x * b.x + a.y * b.y; }
};
