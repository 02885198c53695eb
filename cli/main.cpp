// Batch command line: repairs a points-with-normals scan into a closed
// triangle mesh with the same operations the dialog runs.
//
//   voxmend-cli repair INPUT.pwn OUTPUT.raw [options]
//   voxmend-cli demo [--out DIR] [--plugin LIBRARY] [options]
#include "cli/pipeline.h"

#include "io/pwnfile.h"
#include "host/scene.h"
#include "samples/shapes.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>

namespace {

const char* const Usage =
    "usage: voxmend-cli repair INPUT.pwn OUTPUT.raw [options]\n"
    "       voxmend-cli demo [--out DIR] [--plugin LIBRARY] [options]\n"
    "options:\n"
    "  --depth N            finest octree depth, 4..9 (repair 7, demo 6)\n"
    "  --method NAME        tangent | wls | owls | next (tangent)\n"
    "  --neighbours K       neighbours of the estimators, 1..99 (15)\n"
    "  --band W             narrow band width in cells, 1..50 (5)\n"
    "  --bbox F             bounding box factor, > 0 (1.0)\n"
    "  --filter NAME        box | plus | gauss1 | gauss2 (box)\n"
    "  --smooth N           volumetric smoothing iterations, 0..50 (0)\n"
    "  --influence F        smoothing influence, 0..1 (1.0)\n"
    "  --sign-change S      rim test sign-change threshold, 1..26 (5)\n"
    "  --invalid V          rim test undefined-vertex threshold, 1..26 (5)\n"
    "  --largest-hole N     expansion size in cells, 1..100 (10)\n"
    "  --iterations N       hole-filling iterations, 1..50 (10)\n"
    "  --blending C         blending constant in (0, 1], or 'off' (0.03)\n"
    "  --verbose            print the operations' log lines\n";

bool verbose = false;

void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type == QtDebugMsg || type == QtInfoMsg) {
    if (verbose) std::fprintf(stderr, "%s\n", qPrintable(msg));
    return;
  }
  std::fprintf(stderr, "warning: %s\n", qPrintable(msg));
}

int fail(const QString& message) {
  std::fprintf(stderr, "voxmend-cli: %s\n", qPrintable(message));
  return 2;
}

bool readCloud(const QString& fileName, shapes::Cloud& cloud, QString* error) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) {
    *error = QString("%1: %2").arg(fileName, f.errorString());
    return false;
  }
  PwnPoints points = readPwn(f);
  cloud.positions = std::move(points.positions);
  cloud.normals = std::move(points.normals);
  return true;
}

bool writeCloud(const QString& fileName, const shapes::Cloud& cloud, QString* error) {
  SurfelCollection surfels(7);
  surfels.reserve(static_cast<int>(cloud.size()));
  for (size_t i = 0; i < cloud.size(); ++i) {
    SurfelInterface* s = surfels.addSurfel(false);
    s->setPosition(cloud.positions[i]);
    s->setNormal(cloud.normals[i]);
    s->setRadius(1.0f);
  }
  QFile f(fileName);
  if (!f.open(QIODevice::WriteOnly) || writePwn(f, surfels) < 0) {
    *error = QString("%1: %2").arg(fileName, f.errorString());
    return false;
  }
  return true;
}

void printReport(const RepairReport& r) {
  std::printf("input surfels:        %d\n", r.inputSurfels);
  std::printf("octree nodes:         %lld (depth %d, root half size %g)\n", r.nodes, r.depth, r.halfSize);
  std::printf("narrow band cells:    %d\n", r.bandCells);
  std::printf("hole rim cells:       %d\n", r.boundaryCells);
  std::printf("expansion cells:      %d\n", r.expansionCells);
  std::printf("triangles:            %lld\n", r.triangles);
  std::printf("open mesh edges:      %lld%s\n", r.openEdges, r.openEdges == 0 ? " (closed)" : "");
  std::printf("time:                 %lld ms\n", r.milliseconds);
}

int runDemo(const QString& outDir, const QString& pluginPath, RepairParams params) {
  if (!pluginPath.isEmpty()) {
    void* library = dlopen(QFile::encodeName(pluginPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return fail(QString("cannot load %1: %2").arg(pluginPath, QString::fromLocal8Bit(dlerror())));
    using Text = const char* (*)();
    auto name = reinterpret_cast<Text>(dlsym(library, "getPluginName"));
    auto description = reinterpret_cast<Text>(dlsym(library, "getPluginDescription"));
    if (!name || !description) return fail(QString("%1 exports no plug-in names").arg(pluginPath));
    std::printf("plug-in:              %s\n", name());
    std::printf("description:          %s\n", description());
    dlclose(library);
  }
  if (!QDir().mkpath(outDir)) return fail(QString("cannot create %1").arg(outDir));

  // A sphere 1 unit across, scanned with its top cap missing.
  const shapes::Cloud scan = shapes::sphereWithHole(20000, 0.5f, 0.9f);
  const QString input = QDir(outDir).filePath("scan.pwn");
  const QString output = QDir(outDir).filePath("repaired.raw");
  QString error;
  if (!writeCloud(input, scan, &error)) return fail(error);
  std::printf("scan with a hole:     %s\n", qPrintable(input));

  shapes::Cloud cloud;
  if (!readCloud(input, cloud, &error)) return fail(error);
  RepairReport report;
  if (!repair(cloud.positions, cloud.normals, params, output, report, &error)) return fail(error);
  printReport(report);
  std::printf("repaired mesh:        %s\n", qPrintable(output));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qInstallMessageHandler(messageHandler);
  QStringList args = app.arguments();
  args.removeFirst();
  if (args.isEmpty() || args[0] == "--help" || args[0] == "-h") {
    std::fputs(Usage, args.isEmpty() ? stderr : stdout);
    return args.isEmpty() ? 2 : 0;
  }
  const QString command = args.takeFirst();

  RepairParams params;
  if (command == "demo") params.field.depth = 6;
  QString outDir = "out", pluginPath;
  QStringList positional;
  QString error;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "--verbose") { verbose = true; continue; }
    if (!a.startsWith("--")) { positional << a; continue; }
    if (i + 1 >= args.size()) return fail(QString("%1 needs a value").arg(a));
    const QString value = args[++i];
    if (a == "--out") outDir = value;
    else if (a == "--plugin") pluginPath = value;
    else if (!setOption(params, a.mid(2), value, &error)) return fail(error);
  }
  if (!checkParams(params, &error)) return fail(error);

  if (command == "demo") {
    if (!positional.isEmpty()) return fail("demo takes no file names");
    return runDemo(outDir, pluginPath, params);
  }
  if (command == "repair") {
    if (positional.size() != 2) return fail("repair needs INPUT.pwn and OUTPUT.raw");
    shapes::Cloud cloud;
    if (!readCloud(positional[0], cloud, &error)) return fail(error);
    RepairReport report;
    if (!repair(cloud.positions, cloud.normals, params, positional[1], report, &error)) return fail(error);
    printReport(report);
    return 0;
  }
  return fail(QString("unknown command %1\n%2").arg(command, Usage));
}
