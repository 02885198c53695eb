#include "distancefield/sliceview.h"

#include <cmath>
#include <cstdint>

bool sampleSlice(Octree& t, int power, int s, int plane) {
  if (power < 0 || power > 15 || t.depth < power || !t.sliceValues || !t.sliceMarkers) return false;
  const int n = 1 << power;
  if (s < 0 || s > n - 1) return false;
  // The slice arrays are sized for the octree's depth; a coarser power fits.
  const float fixed = (s + 0.5f) / n;
  CellDescriptor d;
  for (int i = 0; i < n; ++i) {
    const float outer = (i + 0.5f) / n;
    for (int j = 0; j < n; ++j) {
      const float inner = (j + 0.5f) / n;
      float p[3];
      switch (plane) {
        case XY: p[0] = inner; p[1] = outer; p[2] = fixed; break;
        case XZ: p[0] = inner; p[1] = fixed; p[2] = outer; break;
        default: p[0] = fixed; p[1] = inner; p[2] = outer; break;
      }
      d.node = nullptr;
      if (!t.locate(p, d) || !d.node) continue;
      const OctreeNode* leaf = d.node;
      float value = t.narrowBandDistance;
      if (leaf->state == FinestLeaf) {
        // In double: eight values near the float limit overflow a float sum.
        double sum = 0.0;
        bool defined = true;
        for (int c = 0; c < 8 && defined; ++c) {
          const float* v = leaf->cornerValue(c);
          defined = v && *v != UndefinedValue;
          if (defined) sum += *v;
        }
        if (defined) value = static_cast<float>(sum * 0.125);
      }
      const size_t at = static_cast<size_t>(i) * n + j;
      t.sliceValues[at] = value;
      t.sliceMarkers[at] = leaf->boundary ? 1.0f : 0.0f;
    }
  }
  return true;
}

QImage renderSlice(Octree& t, int plane, int s, int power, bool showMarkers) {
  if (power < 0 || power > 15) return QImage();
  const int n = static_cast<int>(std::pow(2.0, power));
  if (!sampleSlice(t, power, s, plane)) return QImage();
  QImage image(n, n, QImage::Format_RGB32);
  const float band = t.narrowBandDistance;
  const QRgb blue = qRgb(0, 0, 255), red = qRgb(255, 0, 0);
  for (int j = 0; j < n; ++j) {
    QRgb* row = reinterpret_cast<QRgb*>(image.scanLine(j));
    for (int i = 0; i < n; ++i) {
      const size_t at = static_cast<size_t>(i) * n + j;
      // The distance itself, not truncated: small clouds have |v| < 1 everywhere.
      const float v = t.sliceValues[at];
      QRgb colour;
      if (!(std::fabs(v) <= 0.5f * band)) {
        colour = blue;  // also NaN
      } else {
        // In double: 255 v overflows a float for bands near the float limit.
        const int ramp = band > 0.0f ? static_cast<int>(255.0 * v / band) : 0;
        const int g = (127 - ramp) & 0xff;
        colour = qRgb(g, g, g);
      }
      if (showMarkers && t.sliceMarkers[at] == 1.0f) colour = red;
      row[i] = colour;
    }
  }
  return image;
}
