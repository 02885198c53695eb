// Frame times of the desktop host's view (whatever OpenGL the display gives;
// under Xvfb that is Mesa's software renderer) for clouds drawn as splats and
// as points and for a large mesh, and the time from opening a 1M-point file
// to its first frame. Prints "name value" lines for bench/view.sh.
//
// Usage: bench_bench_view [--frames N] [--open FILE]...   (clouds to open, e.g. 1M points as .ply and .pwn)
#include "app/document.h"
#include "app/hostwindow.h"
#include "app/view.h"
#include "host/scene.h"
#include "tests/common/benchsupport.h"
#include "samples/shapes.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTest>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace {

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0.0 : v[v.size() / 2];
}

// Frames of the current scene: paint is the view's own render time (draw
// and finish), grab adds the read-back of the picture, as a screenshot does.
void frames(HostWindow& window, const char* name, int count) {
  ViewWidget* view = window.view();
  const double first0 = benchsupport::now();
  view->grabFramebuffer();
  const double first = benchsupport::now() - first0;
  std::vector<double> paint, grab;
  for (int i = 0; i < count; ++i) {
    view->orbit(QPoint(3, 0));
    const double t0 = benchsupport::now();
    view->grabFramebuffer();
    grab.push_back(benchsupport::now() - t0);
    paint.push_back(view->lastFrameMilliseconds() * 1e-3);
  }
  std::printf("%s_first_ms %.1f\n%s_paint_ms %.2f\n%s_grab_ms %.2f\n", name, first * 1e3, name, median(paint) * 1e3,
              name, median(grab) * 1e3);
  std::fflush(stdout);
}

// A latitude-longitude sphere of about `triangles` triangles.
TriangleMesh sphereMesh(long long triangles) {
  const int rings = static_cast<int>(std::sqrt(static_cast<double>(triangles) / 2.0));
  const int segments = rings;
  TriangleMesh m;
  for (int r = 0; r <= rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const double theta = M_PI * r / rings, phi = 2.0 * M_PI * s / segments;
      m.vertices.push_back(Vector3D(static_cast<float>(std::sin(theta) * std::cos(phi)),
                                    static_cast<float>(std::sin(theta) * std::sin(phi)),
                                    static_cast<float>(std::cos(theta))));
    }
  for (int r = 0; r < rings; ++r)
    for (int s = 0; s < segments; ++s) {
      const uint32_t a = static_cast<uint32_t>(r * segments + s), b = static_cast<uint32_t>(r * segments + (s + 1) % segments);
      const uint32_t c = a + static_cast<uint32_t>(segments), d = b + static_cast<uint32_t>(segments);
      m.triangles.push_back({a, c, d});
      m.triangles.push_back({a, d, b});
    }
  return m;
}

}  // namespace

int main(int argc, char** argv) {
  // The offscreen platform has no OpenGL; a display, when there is one, has.
  if (qgetenv("QT_QPA_PLATFORM") == "offscreen" && !qEnvironmentVariableIsEmpty("DISPLAY"))
    qputenv("QT_QPA_PLATFORM", "xcb");
  if (qgetenv("QT_QPA_PLATFORM") != "offscreen" && qEnvironmentVariableIsEmpty("DISPLAY") &&
      qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY")) {
    std::printf("skipped: no display; bench/view.sh runs this under Xvfb\n");
    return 0;
  }
  QApplication app(argc, argv);
  qInstallMessageHandler(benchsupport::quiet);
  int count = 15;
  QStringList opens;
  for (int i = 1; i + 1 < argc; ++i) {
    if (QString(argv[i]) == "--frames") count = std::max(1, QString(argv[++i]).toInt());
    else if (QString(argv[i]) == "--open") opens << argv[++i];
  }
  HostWindow window{QString(), QStringList()};
  window.resize(1100, 720);
  window.show();
  if (!QTest::qWaitForWindowExposed(&window)) {
    std::fprintf(stderr, "no window on this display\n");
    return 1;
  }
  if (!ViewWidget::openGLAvailable()) {
    std::printf("skipped: no OpenGL on this platform; bench/view.sh runs it under Xvfb\n");
    return 0;
  }
  window.view()->grabFramebuffer();
  std::printf("renderer %s\nview_pixels %dx%d\n", qPrintable(window.view()->rendererName().replace(' ', '_')),
              window.view()->width(), window.view()->height());
  Scene* scene = Scene::getInstance();

  for (int n : {100000, 1000000}) {
    const shapes::Cloud cloud = shapes::sphere(n);
    // Disc radius 1.5 spacings, as the host gives a file it opens.
    const float radius = 1.5f * std::sqrt(4.0f * 3.14159265f / static_cast<float>(n));
    scene->addObject(benchsupport::objectFromCloud(cloud, "cloud", radius).release(), true, true);
    window.view()->fitView();
    const QString tag = n == 100000 ? "100k" : "1M";
    window.view()->setPointsOnly(false);
    frames(window, qPrintable("splats_" + tag), count);
    window.view()->setPointsOnly(true);
    frames(window, qPrintable("points_" + tag), count);
    window.view()->setPointsOnly(false);
    scene->clear();
    window.view()->sceneChanged();
  }

  window.document()->addMesh("sphere", sphereMesh(1000000));
  std::printf("mesh_triangles %zu\n", window.document()->meshes()[0]->mesh.triangleCount());
  window.view()->fitView();
  frames(window, "mesh_1M", count);
  window.view()->setWireframe(true);
  frames(window, "mesh_1M_wire", std::max(3, count / 3));
  window.view()->setWireframe(false);
  window.document()->removeMesh(window.document()->meshes()[0].get());

  for (const QString& file : opens) {
    // Open to first frame, as a person sees it: read, add, fit, draw.
    scene->clear();
    window.view()->sceneChanged();
    window.view()->grabFramebuffer();
    const QString tag = QFileInfo(file).suffix().toLower();
    const double t0 = benchsupport::now();
    QString error;
    if (!window.openFile(file, &error)) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(file), qPrintable(error));
      return 1;
    }
    const double read = benchsupport::now() - t0;
    window.view()->fitView();
    window.view()->grabFramebuffer();
    const double total = benchsupport::now() - t0;
    std::printf("open_%s_points %d\nopen_%s_read_ms %.0f\nopen_%s_first_frame_ms %.0f\n", qPrintable(tag),
                scene->getNofSurfels(), qPrintable(tag), read * 1e3, qPrintable(tag), total * 1e3);
  }
  return 0;
}
