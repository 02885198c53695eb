// Renders a mesh file to a PNG without a display: orthographic view from
// above and in front, a depth buffer, diffuse light; the vertices over filled
// holes are drawn orange. Build: link vm_io and Qt6::Gui.
//
//   render_mesh MESH.ply OUT.png [SIZE]
#include "io/meshio.h"

#include <QImage>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: render_mesh MESH OUT.png [SIZE]\n");
    return 2;
  }
  TriangleMesh mesh;
  QString error;
  if (!readMesh(QString::fromLocal8Bit(argv[1]), mesh, &error) || mesh.empty()) {
    std::fprintf(stderr, "render_mesh: %s\n", mesh.empty() && error.isEmpty() ? "empty mesh" : qPrintable(error));
    return 1;
  }
  // Text that is not a number reads as 0 and so ends up as 64, the smallest size.
  const int size = argc > 3 ? std::max(64, std::atoi(argv[3])) : 480;

  // View: turned 35 degrees about z, then tilted 25 degrees towards the viewer.
  const double a = 0.61, b = 0.44;
  // Returns right, up and depth, where a smaller depth is nearer the viewer.
  auto view = [&](const Vector3D& v) {
    const double x = v.x * std::cos(a) - v.y * std::sin(a), y = v.x * std::sin(a) + v.y * std::cos(a);
    return std::array<double, 3>{x, y * std::sin(b) + v.z * std::cos(b), y * std::cos(b) - v.z * std::sin(b)};
  };
  std::vector<std::array<double, 3>> p(mesh.vertexCount());
  // The bounds start inverted so that the first vertex replaces both.
  double lo[2] = {1e300, 1e300}, hi[2] = {-1e300, -1e300};
  for (size_t i = 0; i < p.size(); ++i) {
    p[i] = view(mesh.vertices[i]);
    for (int k = 0; k < 2; ++k) lo[k] = std::min(lo[k], p[i][k]), hi[k] = std::max(hi[k], p[i][k]);
  }
  // One scale for both axes keeps the proportions; the larger extent fills 90% of the picture, 432
  // of 480 pixels.
  const double scale = 0.9 * size / std::max(hi[0] - lo[0], hi[1] - lo[1]);
  for (auto& q : p) {
    q[0] = size / 2.0 + (q[0] - 0.5 * (lo[0] + hi[0])) * scale;
    // Subtracted because image rows count downwards while the view's y points up.
    q[1] = size / 2.0 - (q[1] - 0.5 * (lo[1] + hi[1])) * scale;
    // Depth gets the same scale, otherwise the normals computed from these points would be skewed.
    q[2] *= scale;
  }

  QImage image(size, size, QImage::Format_RGB32);
  image.fill(qRgb(255, 255, 255));
  // Infinity lets the first triangle that covers a pixel win it.
  std::vector<double> depth(size_t(size) * size, std::numeric_limits<double>::infinity());
  const double light[3] = {-0.4, 0.5, -0.77};  // towards the viewer, from the upper left
  for (const auto& t : mesh.triangles) {
    const auto &A = p[t[0]], &B = p[t[1]], &C = p[t[2]];
    // Normal in view space (y flipped by the screen mapping above).
    const double ux = B[0] - A[0], uy = A[1] - B[1], uz = B[2] - A[2];
    const double vx = C[0] - A[0], vy = A[1] - C[1], vz = C[2] - A[2];
    double n[3] = {uy * vz - uz * vy, uz * vx - ux * vz, ux * vy - uy * vx};
    const double len = std::sqrt(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
    // Corners that coincide or lie on one line have no normal, and dividing by len would give NaN.
    if (len == 0.0) continue;
    // The absolute value lights both sides alike, so winding does not matter. Shade runs from 0.25
    // to about 1, which keeps the colour channels below within 255.
    const double shade = 0.25 + 0.75 * std::fabs(n[0] * light[0] + n[1] * light[1] + n[2] * light[2]) / len;
    // One flagged corner is enough to colour the whole triangle.
    const bool filled = mesh.hasFilledFlags() && (mesh.filled[t[0]] || mesh.filled[t[1]] || mesh.filled[t[2]]);
    const QRgb colour = filled ? qRgb(int(240 * shade), int(150 * shade), int(40 * shade))
                               : qRgb(int(200 * shade), int(205 * shade), int(215 * shade));
    // The triangle's bounding box, clipped to the image so that the pixel and depth writes stay in
    // range.
    const int x0 = std::max(0, int(std::floor(std::min({A[0], B[0], C[0]})))),
              x1 = std::min(size - 1, int(std::ceil(std::max({A[0], B[0], C[0]})))),
              y0 = std::max(0, int(std::floor(std::min({A[1], B[1], C[1]})))),
              y1 = std::min(size - 1, int(std::ceil(std::max({A[1], B[1], C[1]}))));
    // Twice the signed area on screen; it is zero for a triangle seen edge-on, which can still
    // have a valid normal.
    const double area = (B[0] - A[0]) * (C[1] - A[1]) - (B[1] - A[1]) * (C[0] - A[0]);
    if (area == 0.0) continue;
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        const double px = x + 0.5, py = y + 0.5;
        // Barycentric weights of the pixel centre: w0 is 1 at A and 0 along BC. Dividing by the
        // signed area makes them positive inside for either winding.
        const double w0 = ((B[0] - px) * (C[1] - py) - (B[1] - py) * (C[0] - px)) / area;
        const double w1 = ((C[0] - px) * (A[1] - py) - (C[1] - py) * (A[0] - px)) / area;
        const double w2 = 1.0 - w0 - w1;
        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
        const double z = w0 * A[2] + w1 * B[2] + w2 * C[2];
        double& d = depth[size_t(y) * size + x];
        // At equal depth the triangle drawn earlier keeps the pixel.
        if (z >= d) continue;
        d = z;
        image.setPixel(x, y, colour);
      }
  }
  if (!image.save(QString::fromLocal8Bit(argv[2]), "PNG")) {
    std::fprintf(stderr, "render_mesh: %s could not be written\n", argv[2]);
    return 1;
  }
  return 0;
}
