// Batch command line: repairs an oriented point cloud into a closed triangle
// mesh with the same operations the dialog runs, and writes synthetic scans.
#include "cli/outputcheck.h"
#include "cli/options.h"
#include "cli/statistics.h"
#include "distancefield/gridfile.h"
#include "host/parallel.h"
#include "io/meshio.h"
#include "io/pointio.h"
#include "io/safefile.h"
#include "pipeline/repair.h"
#include "preprocessing/spacing.h"
#include "reconstruction/ellipticalsurfels.h"
#include "reconstruction/particlesimulation.h"
#include "samples/shapes.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <cstdio>
#include <new>

#ifndef VOXMEND_VERSION
// The fallback must stay a string literal, because --version hands it to a printf %s.
#define VOXMEND_VERSION "unknown"
#endif

namespace {

// These values become the process's exit status. Done must stay zero, since runDemo treats any
// nonzero code from runSample as a failure and returns it.
enum ExitCode { Done = 0, NotRepaired = 1, UsageError = 2 };

const char* const Commands =
    "usage: voxmend-cli repair INPUT OUTPUT [options]\n"
    "       voxmend-cli sample SHAPE OUTPUT [--points N] [--holes K] [--noise S] [--seed X] [--offset X,Y,Z]\n"
    "       voxmend-cli demo [--out DIR] [--plugin LIBRARY] [options]\n"
    "       voxmend-cli --help | --version\n";

// Written by hand, unlike the repair options, which usage() takes from the table. The limits named
// here repeat the tests in run(), such as 3..999999 for --particle-count, so a change to one needs
// the same change in the other.
const char* const RunOptions =
    "run options:\n"
    "  --quiet              no progress or summary on standard error (warnings stay)\n"
    "  --json               the summary as one JSON object on standard output\n"
    "  --verbose            also print the operations' own log lines\n"
    "  --stats FILE         write the statistics report of the run's parameters\n"
    "  --save-grid FILE     write the distance field grid after it is built\n"
    "  --load-grid FILE     take the grid from FILE (saved from the same input) instead of building it\n"
    "  --surfels OUT        also write the elliptical surfels of the repaired field\n"
    "  --particles OUT      also write particles spread over the repaired surface\n"
    "  --particle-count N   particles to seed, 3..999999 (5000)\n"
    "  --max-memory SIZE    refuse a grid estimated above SIZE bytes (K, M, G suffixes;\n"
    "                       default half the memory available at start)\n"
    "  --no-clean           skip the cleaning (outliers, normal estimate and orientation)\n"
    "  --keep-pieces        keep every piece of the mesh (default: drop pieces under 1 % of\n"
    "                       the largest's area)\n"
    "  --lenient            accept an input whose counts disagree, with a warning for every repair\n"
    "sample shapes: sphere, torus, plane; --points 1..10000000 (20000), --holes 0..20 (1),\n"
    "  --noise 0..0.1 of the size (0), --seed (1), --offset added to every point (0,0,0)\n"
    "input formats: .pwn, .ply (ASCII or binary), .xyz (x y z nx ny nz), .obj and .off vertices;\n"
    "  by extension, or by content when the extension says nothing; missing normals are estimated\n"
    "output formats by extension: .ply (binary), .obj, .off, .stl (binary), .raw;\n"
    "  samples, surfels and particles: .pwn or .ply (double coordinates)\n"
    "exit codes: 0 done; 1 the input could not be repaired, or the result not written (the\n"
    "  message says why); 2 usage or input errors (bad option, unreadable or malformed input,\n"
    "  output not writable, input and output the same file)\n";

// Joins the fixed texts with one line for each row of repairOptions(). The value is padded so that
// the descriptions line up: "depth" has 5 letters, so its N is padded to 19 - 5 - 1 = 13
// characters. Where flag and value are too long for the column, one space is still kept:
// "smooth-points" leaves 5, but SIGMA takes 5 + 1 = 6.
QString usage() {
  QString text = Commands;
  text += "repair options:\n";
  for (const RepairOption& o : repairOptions())
    text += QString("  --%1 %2%3; default %4\n")
                .arg(QString(o.flag), QString(o.value).leftJustified(std::max(19 - int(strlen(o.flag)) - 1, int(strlen(o.value)) + 1)),
                     QString(o.description), QString(o.fallback));
  return text + RunOptions;
}

// Serves only the text of the error message; meshFormatFor decides which extensions are accepted.
const char* const MeshExtensions = ".ply .obj .off .stl .raw";

// Writes through SafeFile: the target is replaced only when body succeeded
// and everything reached the disk.
bool saveFile(const QString& fileName, const std::function<bool(QIODevice&)>& body, QString* error) {
  SafeFile file(fileName);
  if (!file.open()) {
    *error = QString("%1: cannot be written: %2").arg(fileName, file.errorString());
    return false;
  }
  // finish() is called even when body failed, because its argument tells SafeFile whether the new
  // content may take the target's place.
  if (!file.finish(body(*file.device()))) {
    // The device may have no error of its own when body itself answered false; the message then
    // ends without a colon and a reason.
    const QString why = file.errorString();
    *error = QString("%1: could not be written%2").arg(fileName, why.isEmpty() ? QString() : ": " + why);
    return false;
  }
  return true;
}

// These four are globals because the Qt message handler is a plain function that takes no context,
// and because main's out-of-memory handler still needs the stage and depth after runRepair's
// locals are gone.
bool verbose = false;
bool quiet = false;
QString currentStage;
int currentDepth = 0;

// Routes Qt's log output: debug and info lines appear only with --verbose, while warnings and
// worse are printed even with --quiet.
void messageHandler(QtMsgType type, const QMessageLogContext&, const QString& msg) {
  if (type == QtDebugMsg || type == QtInfoMsg) {
    if (verbose) std::fprintf(stderr, "%s\n", qPrintable(msg));
    return;
  }
  std::fprintf(stderr, "voxmend-cli: warning: %s\n", qPrintable(msg));
}

// Goes to standard error, which leaves standard output to the JSON object alone.
void say(const QString& text) {
  if (!quiet) std::fprintf(stderr, "%s\n", qPrintable(text));
}

// Does not look at quiet, which is how the help's "warnings stay" is kept.
void warn(const QString& text) { std::fprintf(stderr, "voxmend-cli: warning: %s\n", qPrintable(text)); }

// Hands back the exit code so that a caller can report and leave in one return statement.
int usageError(const QString& message) {
  std::fprintf(stderr, "voxmend-cli: %s\n", qPrintable(message));
  return UsageError;
}

// Uses decimal units, while parseBytes reads K, M and G as powers of 1024. A limit given as 8G is
// 8589934592 bytes and is therefore shown as 8.59 GB.
QString bytesText(double bytes) {
  if (bytes >= 1e9) return QString::number(bytes / 1e9, 'f', 2) + " GB";
  if (bytes >= 1e6) return QString::number(bytes / 1e6, 'f', 1) + " MB";
  return QString::number(bytes / 1e3, 'f', 0) + " kB";
}

// Accepts a number with an optional K, M or G and an optional B after it, in either case. "1.5G"
// gives 1.5 * 1073741824 = 1610612736. On failure out keeps its old value.
bool parseBytes(const QString& text, long long& out) {
  QString t = text.trimmed().toUpper();
  double scale = 1.0;
  // The B has to go first so that the unit letter is last: "512MB" becomes "512M", then "512", and
  // gives 536870912.
  if (t.endsWith('B')) t.chop(1);
  if (t.endsWith('K')) scale = 1024.0;
  else if (t.endsWith('M')) scale = 1024.0 * 1024.0;
  else if (t.endsWith('G')) scale = 1024.0 * 1024.0 * 1024.0;
  if (scale > 1.0) t.chop(1);
  bool ok = false;
  const double v = t.toDouble(&ok) * scale;
  // Written as !(v > 0.0) so that NaN is refused along with zero and negatives. The upper bound
  // lies below the largest long long, about 9.22e18, which keeps the cast below defined.
  if (!ok || !(v > 0.0) || v > 9e18) return false;
  out = static_cast<long long>(v);
  return true;
}

// Half of what the kernel says is available now.
long long defaultMemoryLimit() {
  QFile f("/proc/meminfo");
  if (!f.open(QIODevice::ReadOnly)) return 8LL << 30;
  while (!f.atEnd()) {
    const QList<QByteArray> fields = f.readLine().simplified().split(' ');
    if (fields.size() >= 2 && fields[0] == "MemAvailable:") return fields[1].toLongLong() * 1024 / 2;
  }
  return 8LL << 30;
}

// Prints each stage with its time; a share done, when a stage reports one,
// at most every tenth of the way.
class ProgressPrinter {
public:
  // Expects a fraction of 0 or less at the start of a stage, which starts the clock, and 1 or more
  // at its end, which prints the time. The stage name is stored before the quiet test, so an
  // out-of-memory message can name the stage in quiet runs too.
  bool operator()(const QString& stage, double fraction) {
    currentStage = stage;
    if (quiet) return true;
    if (fraction <= 0.0) {
      timer.start();
      shown = 0;
      if (terminal) std::fprintf(stderr, "  %-10s ...", qPrintable(stage));
    } else if (fraction >= 1.0) {
      // On a terminal the carriage return goes back to the start of the open "..." or percentage
      // line and overwrites it; in a log file each message is a line of its own.
      std::fprintf(stderr, "%s  %-10s %8.2f s\n", terminal ? "\r" : "", qPrintable(stage), timer.nsecsElapsed() * 1e-9);
    } else if (timer.elapsed() > 1000 && int(fraction * 10) > shown) {
      shown = int(fraction * 10);
      if (terminal) std::fprintf(stderr, "\r  %-10s %3d%%", qPrintable(stage), int(fraction * 100));
      else std::fprintf(stderr, "  %-10s %3d%%\n", qPrintable(stage), int(fraction * 100));
    }
    std::fflush(stderr);
    return true;
  }

private:
  QElapsedTimer timer;
  // The last tenth printed for the current stage; it returns to 0 when a stage starts.
  int shown = 0;
  const bool terminal = isatty(fileno(stderr)) != 0;
};

// What a repair run needs beside RepairParams. An empty file name means that the output or grid
// was not asked for, and a maxMemory of 0 means that the default limit applies.
struct RunSettings {
  QString input, output, statsFile, saveGrid, loadGrid, surfels, particles;
  int particleCount = 5000;
  bool json = false;
  bool lenient = false;
  long long maxMemory = 0;
};

// Builds the object for finished and failed runs alike. After a failure the report is only partly
// filled, and the fields of stages that did not run keep their initial values. Counts are stored
// as doubles, which hold whole numbers exactly up to 2^53.
QJsonObject summaryJson(const RunSettings& s, const RepairReport& r, const QStringList& warnings) {
  QJsonObject o;
  o["input"] = s.input;
  o["output"] = s.output;
  o["points"] = double(r.points);
  o["pointsThinned"] = double(r.pointsThinned);
  o["pointsDropped"] = double(r.pointsDropped);
  o["normalsFlipped"] = double(r.normalsFlipped);
  o["normalsEstimated"] = r.normalsEstimated;
  o["denoisePasses"] = r.denoisePasses;
  o["rimsSettled"] = double(r.rimsSettled);
  o["piecesDropped"] = double(r.piecesDropped);
  o["pointsOutsideBox"] = double(r.pointsOutside);
  o["boxWidened"] = r.boxWidened;
  o["depth"] = r.depth;
  o["cells"] = double(r.nodes);
  o["bandCells"] = double(r.bandCells);
  o["rimCells"] = double(r.rimCells);
  o["holes"] = double(r.holes);
  // The clamp keeps the count from going negative, and printSummary applies the same one so that
  // both summaries agree.
  o["holesClosed"] = double(std::max(0LL, r.holes - r.holesLeftOpen));
  o["holesLeftOpen"] = double(r.holesLeftOpen);
  QJsonArray holes;
  for (const RepairReport::Hole& h : r.eachHole) {
    QJsonObject one{{"rimCells", double(h.rimCells)}, {"size", h.size}, {"closed", h.closed}};
    // A hole carries either "method" or "why", never both, so a reader of the JSON must look at
    // "closed" first.
    if (h.closed) one["method"] = h.method;
    else one["why"] = h.why;
    holes.append(one);
  }
  o["eachHole"] = holes;
  o["vertices"] = double(r.vertices);
  o["triangles"] = double(r.triangles);
  o["openEdges"] = double(r.openEdges);
  o["nonManifoldEdges"] = double(r.nonManifoldEdges);
  o["components"] = double(r.components);
  o["peakMemoryBytes"] = double(r.peakMemoryBytes);
  o["seconds"] = r.totalSeconds;
  QJsonArray stages;
  for (const RepairReport::Stage& st : r.stages) stages.append(QJsonObject{{"name", st.name}, {"seconds", st.seconds}});
  o["stages"] = stages;
  // Holds what was gathered while reading the input; warnings raised later through warn() go to
  // standard error alone.
  o["warnings"] = QJsonArray::fromStringList(warnings);
  return o;
}

// Prints through say(), so --quiet and --json silence all of it. The report must be complete by
// then, including the total time and peak memory that runRepair fills in last.
void printSummary(const RepairReport& r) {
  say(QString("points read:     %1 (%2 dropped by cleaning, %3 outside the box)")
          .arg(r.points).arg(r.pointsDropped).arg(r.pointsOutside));
  // A voxel size of 0 means that the cloud was not thinned, and the line is left out.
  if (r.thinningVoxel > 0.0)
    say(QString("thinned to:      %1 (voxels of %2)").arg(r.pointsThinned).arg(r.thinningVoxel, 0, 'g', 3));
  say(QString("cells:           %1 (depth %2, root half size %3)").arg(r.nodes).arg(r.depth).arg(r.halfSize));
  say(QString("band cells:      %1").arg(r.bandCells));
  say(QString("rim cells:       %1").arg(r.rimCells));
  say(QString("holes:           %1 closed, %2 left open").arg(std::max(0LL, r.holes - r.holesLeftOpen)).arg(r.holesLeftOpen));
  for (size_t i = 0; i < r.eachHole.size(); ++i) {
    const RepairReport::Hole& h = r.eachHole[i];
    say(QString("  hole %1: %2 rim cells, %3 of the diagonal, %4")
            .arg(i + 1)
            .arg(h.rimCells)
            .arg(h.size, 0, 'f', 3)
            .arg(h.closed ? "closed by " + h.method : "left open, " + h.why));
  }
  say(QString("triangles:       %1 (%2 vertices)").arg(r.triangles).arg(r.vertices));
  say(QString("open edges:      %1%2").arg(r.openEdges).arg(r.openEdges == 0 ? " (closed)" : ""));
  say(QString("components:      %1 (%2 stray pieces dropped)").arg(r.components).arg(r.piecesDropped));
  say(QString("peak memory:     %1").arg(bytesText(double(r.peakMemoryBytes))));
  say(QString("total time:      %1 s").arg(r.totalSeconds, 0, 'f', 2));
}

// The road with the command line's extras (grid file, surfels); answers the exit code.
int runRepair(const RunSettings& s, const RepairParams& params) {
  // Runs from before the first check until after the mesh is written, so the total includes
  // reading and writing files as well as the stages.
  QElapsedTimer total;
  total.start();
  QString error;
  QStringList warnings;
  RepairReport report;
  // The common way out for failures. It captures report and warnings by reference, so the JSON
  // shows them as they stand at the moment of failure. The message goes to standard error even in
  // quiet runs, and with --json the caller also gets one object with "ok" false.
  auto failed = [&](int code, const QString& why) {
    std::fprintf(stderr, "voxmend-cli: %s\n", qPrintable(why));
    if (s.json) {
      QJsonObject o = summaryJson(s, report, warnings);
      o["ok"] = false;
      o["error"] = why;
      std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
    }
    return code;
  };

  // Everything that can be refused is refused before the work starts.
  if (sameFile(s.input, s.output)) return failed(UsageError, QString("%1: input and output are the same file").arg(s.output));
  // The mesh output is in this list too, because it needs the writability test like the others.
  // The comparison with the input comes first, so that a clash is reported as such.
  for (const QString& out : {s.output, s.statsFile, s.saveGrid, s.surfels, s.particles}) {
    if (out.isEmpty()) continue;
    if (sameFile(s.input, out)) return failed(UsageError, QString("%1: would overwrite the input").arg(out));
    if (!checkWritable(out, &error)) return failed(UsageError, error);
  }
  // The format follows from the file name alone, so a bad extension can be found here without any
  // mesh.
  if (meshFormatFor(s.output) == MeshFormat::Unknown)
    return failed(UsageError, QString("%1: unknown mesh format (%2)").arg(s.output, MeshExtensions));
  for (const QString& out : {s.surfels, s.particles})
    if (!out.isEmpty() && !out.endsWith(".pwn", Qt::CaseInsensitive) && !out.endsWith(".ply", Qt::CaseInsensitive))
      return failed(UsageError, QString("%1: points are written as .pwn or .ply").arg(out));

  PointCloud cloud;
  ReadOptions readOptions;
  readOptions.lenient = s.lenient;
  ReadReport readReport;
  currentStage = "read";
  QElapsedTimer ioTimer;
  ioTimer.start();
  if (!readPointCloud(s.input, cloud, readOptions, &readReport, &error)) {
    // Reads the file a second time, leniently, only to learn whether the hint about --lenient
    // would be true. The points read go into a throwaway cloud, and the run fails either way.
    ReadOptions lenient = readOptions;
    lenient.lenient = true;
    PointCloud ignored;
    if (!readOptions.lenient && readPointCloud(s.input, ignored, lenient, nullptr, nullptr))
      error += " (--lenient reads it anyway, with warnings)";
    return failed(UsageError, error);
  }
  warnings = readReport.warnings;
  if (cloud.hasNormals()) {
    // Zero normals are counted and reported but do not stop the run.
    long long zero = 0;
    for (const Vector3D& n : cloud.normals)
      if (n.x == 0.0f && n.y == 0.0f && n.z == 0.0f) ++zero;
    if (zero) warnings << QString("%1 points have a zero normal").arg(zero);
  }
  for (const QString& w : warnings) warn(QString("%1: %2").arg(s.input, w));
  // Missing normals are acceptable only when cleaning will estimate them. That needs params.clean
  // and a grid that is built here, because the --load-grid branch skips cleanStage.
  if (!cloud.hasNormals() && (!params.clean || !s.loadGrid.isEmpty()))
    return failed(UsageError, QString("%1: the %2 file has no normals (without --no-clean they are estimated)")
                                  .arg(s.input, pointFormatName(readReport.format)));
  say(QString("read %1 points from %2 (%3)").arg(cloud.size()).arg(s.input, pointFormatName(readReport.format)));
  if (verbose) std::fprintf(stderr, "  %-10s %8.2f s\n", "read", ioTimer.nsecsElapsed() * 1e-9);
  // Taken before cleanStage, which may merge or drop points of this same cloud.
  report.points = static_cast<long long>(cloud.size());

  if (!s.statsFile.isEmpty()) {
    // Written before the long stages, so the statistics exist even when the repair fails later.
    // completeBaseName drops only the last extension: "scan.v2.ply" is titled "scan.v2".
    const QByteArray text = repairStatistics(params, QFileInfo(s.input).completeBaseName(), static_cast<long long>(cloud.size()));
    // A short write counts as a failure: the lambda succeeds only when every byte was taken, and
    // otherwise saveFile leaves the old target in place.
    if (!saveFile(s.statsFile, [&text](QIODevice& out) { return out.write(text) == text.size(); }, &error))
      return failed(NotRepaired, error);
  }

  ProgressPrinter printer;
  const ProgressCallback progress = [&printer](const QString& stage, double fraction) { return printer(stage, fraction); };
  // Kept for the out-of-memory message; a loaded grid replaces it below with its own depth, which
  // may differ from --depth.
  currentDepth = params.field.depth;
  std::unique_ptr<Octree> octree;
  if (!s.loadGrid.isEmpty()) {
    QFile f(s.loadGrid);
    if (!f.open(QIODevice::ReadOnly)) return failed(UsageError, QString("%1: %2").arg(s.loadGrid, f.errorString()));
    GridFile reader;
    octree = reader.readGrid(&f);
    if (!octree) return failed(UsageError, QString("%1: %2").arg(s.loadGrid, reader.errorText));
    report.points = static_cast<long long>(cloud.size());
    // This branch runs neither cleanStage nor buildField, so the depth, box size and point spacing
    // that later steps and the summary may read are filled in here.
    report.depth = octree->depth;
    report.halfSize = octree->halfSize;
    currentDepth = octree->depth;
    report.meanSpacing = sampledMeanSpacing(cloud.positions, 20000);
    say(QString("grid of depth %1 loaded from %2").arg(octree->depth).arg(s.loadGrid));
  } else {
    // Called with --no-clean as well; params.clean travels inside params, and the thinning figures
    // read below come out of this call.
    if (!cleanStage(cloud, params, report, &error, progress)) return failed(NotRepaired, error);
    if (report.thinningVoxel > 0.0)
      say(QString("thinning: %1 points merged to %2, one per voxel of %3 (--thin 0 keeps them all)")
              .arg(report.points).arg(report.pointsThinned).arg(report.thinningVoxel, 0, 'g', 3));
    if (params.clean)
      say(QString("cleaning: %1 points dropped, %2 normals turned round%3")
              .arg(report.pointsDropped).arg(report.normalsFlipped)
              .arg(report.normalsEstimated ? ", normals estimated" : ""));
    if (report.denoisePasses > 0)
      say(QString("denoising: %1 passes, plane residual %2 -> %3 mean spacings%4")
              .arg(report.denoisePasses).arg(report.residualBefore, 0, 'f', 3).arg(report.residualAfter, 0, 'f', 3)
              .arg(report.rimsSettled > 0 ? QString(", %1 rim points settled").arg(report.rimsSettled) : QString()));
    // Estimated after cleaning, so the figure is for the cloud that buildField will really get.
    const long long estimate = estimateFieldMemory(cloud, params);
    const long long limit = s.maxMemory > 0 ? s.maxMemory : defaultMemoryLimit();
    say(QString("depth-%1 grid: about %2 estimated").arg(params.field.depth).arg(bytesText(double(estimate))));
    // With a limit of 4 GB, an estimate of 5 GB ends the run here with exit code 1, while 3 GB is
    // above half the limit and goes on with a warning. Stopping now avoids running out of memory
    // in the middle of the build.
    if (estimate > limit)
      return failed(NotRepaired, QString("the depth-%1 grid needs about %2, above the limit of %3; try a lower "
                                         "--depth or raise --max-memory")
                                     .arg(params.field.depth).arg(bytesText(double(estimate)), bytesText(double(limit))));
    if (estimate > limit / 2)
      warn(QString("the depth-%1 grid needs about %2 of the %3 allowed").arg(params.field.depth)
               .arg(bytesText(double(estimate)), bytesText(double(limit))));
    octree = buildField(cloud, params, report, &error, progress);
    if (!octree) return failed(NotRepaired, error);
    if (report.pointsOutside > 0)
      warn(QString("%1 of %2 points lie outside the box and are not used").arg(report.pointsOutside).arg(cloud.size()));
    // The grid is saved before any hole is filled, so a later run that loads it can fill with
    // other settings, and goes through fillField like this one.
    if (!s.saveGrid.isEmpty()) {
      GridFile writer;
      // The writer only borrows the pointer; octree keeps ownership and is used again below.
      writer.octree = octree.get();
      // saveFile's own message names the file; the writer's text, when there is one, is added in
      // brackets to say what went wrong inside the grid format.
      if (!saveFile(s.saveGrid, [&writer](QIODevice& out) { return writer.writeGrid(&out); }, &error))
        return failed(NotRepaired, writer.errorText.isEmpty() ? error : error + " (" + writer.errorText + ")");
    }
  }

  TriangleMesh mesh;
  // One list carried from fillField, through a possible widening, to extractSurface. It has to
  // describe the same field that is handed over with it.
  std::vector<uint64_t> filled;
  if (!fillField(*octree, params, report, &error, progress, &filled)) return failed(NotRepaired, error);
  // A loaded grid brings its own fixed box, and its cloud was not cleaned in this run, so the
  // field is not built again here. The run warns and goes on with a mesh that is cut open at that
  // face.
  if (report.fillMeetsBox && !s.loadGrid.isEmpty())
    warn("a hole's fill reaches the face of the loaded grid's box: the mesh is cut open there (save the grid "
         "with a larger --bbox)");
  else if (report.fillMeetsBox) {
    // Takes octree itself rather than the field it points to, so that the field built in the wider
    // box can replace the first one.
    if (!widenUntilTheFillFits(cloud, params, octree, report, &error, progress, &filled))
      return failed(NotRepaired, error);
    // The --save-grid file was written before the widening and is not written again, which is why
    // the message mentions it.
    say(QString("a hole's fill reached the face of the box: the field was built again in a box %1 times as wide%2")
            .arg(report.boxWidened, 0, 'f', 2)
            .arg(s.saveGrid.isEmpty() ? "" : QString(" (%1 holds the first box's grid)").arg(s.saveGrid)));
  }
  // Surfels and particles read the field after the mesh; without them it goes
  // before the mesh's cleanup.
  const bool keepField = !s.surfels.isEmpty() || !s.particles.isEmpty();
  // The two calls differ only in the first argument: *octree lends the field, while octree hands
  // over the owner so that it can be released early. After the second form octree must not be
  // used; the blocks below are reached only when keepField chose the first.
  if (!(keepField ? extractSurface(*octree, params, cloud.origin, mesh, report, &error, progress, &filled)
                  : extractSurface(octree, params, cloud.origin, mesh, report, &error, progress, &filled)))
    return failed(NotRepaired, error);

  if (!s.surfels.isEmpty()) {
    currentStage = "surfels";
    EllipticalMarchingCubes surfels(octree.get());
    surfels.collect(EllipticalSurfelParams());
    PointCloud out;
    // The field works with positions relative to the cloud's origin. Without the origin the
    // surfels would be written shifted away from the input and the mesh; the particles below need
    // it for the same reason.
    out.origin = cloud.origin;
    out.positions = std::move(surfels.positions);
    out.normals = std::move(surfels.normals);
    if (!writePointCloud(out, s.surfels, &error)) return failed(NotRepaired, error);
    say(QString("%1 elliptical surfels written to %2").arg(out.size()).arg(s.surfels));
  }

  if (!s.particles.isEmpty()) {
    currentStage = "particles";
    // The dialog's defaults: variation influence 0.1, 10 neighbours, 10 steps,
    // force 5, damping 0.9.
    ParticleSimulation simulation(octree.get(), s.particleCount);
    simulation.variationInfluence = 0.1f;
    Particles particles;
    // The order matters: initialize places the particles that repel then moves. A failure of the
    // first skips the second, and error holds the text of whichever failed.
    if (!simulation.initialize(particles, &error) || !simulation.repel(particles, {}, &error))
      return failed(NotRepaired, error);
    PointCloud out;
    out.positions = std::move(particles.positions);
    out.normals = std::move(particles.normals);
    out.origin = cloud.origin;
    if (!writePointCloud(out, s.particles, &error)) return failed(NotRepaired, error);
    say(QString("%1 particles written to %2").arg(out.size()).arg(s.particles));
  }

  currentStage = "write";
  // Restarts the timer that measured reading, so the "write" line shows writing alone.
  ioTimer.start();
  if (!writeMesh(mesh, s.output, &error)) return failed(NotRepaired, error);
  if (verbose) std::fprintf(stderr, "  %-10s %8.2f s\n", "write", ioTimer.nsecsElapsed() * 1e-9);
  // Both figures are taken after the mesh is on disk and before the summaries, which only copy
  // them from the report.
  report.totalSeconds = total.nsecsElapsed() * 1e-9;
  report.peakMemoryBytes = peakMemoryBytes();
  // Open edges do not fail the run: the mesh has been written, the exit code stays 0 and the JSON
  // says "ok" true. A script that needs a closed mesh has to look at openEdges.
  if (report.openEdges > 0) warn(QString("the mesh has %1 open edges: not every hole was closed").arg(report.openEdges));
  printSummary(report);
  say(QString("repaired mesh:   %1").arg(s.output));
  if (s.json) {
    QJsonObject o = summaryJson(s, report, warnings);
    o["ok"] = true;
    std::printf("%s\n", QJsonDocument(o).toJson(QJsonDocument::Compact).constData());
  }
  return Done;
}

// The defaults match those in the help text. The demo relies on them, since it sets only the shape
// and the output.
struct SampleSettings {
  QString shape, output;
  int points = 20000;
  int holes = 1;
  double noise = 0.0;
  long long seed = 1;
  double offset[3] = {0.0, 0.0, 0.0};
};

// Makes the shape, adds noise, cuts the holes, shifts the remaining points and writes them. The
// noise comes before the cutting, so hole distances are measured on the noisy points. The same
// settings and seed choose the same holes again.
int runSample(const SampleSettings& s) {
  shapes::Cloud c;
  if (s.shape == "sphere") c = shapes::sphere(s.points, 0.5f);
  else if (s.shape == "torus") c = shapes::torus(s.points, 0.5f, 0.2f);
  else if (s.shape == "plane") {
    // The plane is a square grid, so the point count is rounded down to a square: 20000 has a root
    // of 141.4 and gives 141 by 141 = 19881. The minimum side of 2 means that --points 1 asks for
    // 4 points.
    const int side = std::max(2, int(std::sqrt(double(s.points))));
    c = shapes::planeGrid(side, side, 1.0f / float(side));
  } else
    return usageError(QString("unknown shape %1 (sphere, torus, plane)").arg(s.shape));
  if (s.noise > 0.0) shapes::addNormalNoise(c, float(s.noise), uint64_t(s.seed));
  // Each hole drops the points near one surface point chosen by the seed.
  shapes::Random random(uint64_t(s.seed) * 2654435761ull + 1);
  // Points are marked rather than erased, so indices stay valid and later centres are drawn from
  // the full cloud. Holes may therefore overlap, and a centre may lie inside an earlier hole.
  std::vector<char> keep(c.size(), 1);
  for (int h = 0; h < s.holes && !c.positions.empty(); ++h) {
    // The remainder guards the top end: a product that rounds up to size() wraps to index 0
    // instead of reading past the array.
    const Vector3D centre = c.positions[size_t(random.uniform() * double(c.size())) % c.size()];
    for (size_t i = 0; i < c.size(); ++i)
      if ((c.positions[i] - centre).getLength() < 0.18f) keep[i] = 0;
  }
  std::vector<double> xyz;
  std::vector<float> normals;
  for (size_t i = 0; i < c.size(); ++i) {
    if (!keep[i]) continue;
    for (int a = 0; a < 3; ++a) {
      // The offset is added in double. Near 500000 neighbouring floats are 0.03125 apart, which
      // would wipe out the fine detail of a shape about one unit wide. The normals are directions
      // and are not shifted.
      xyz.push_back(double(c.positions[i][a]) + s.offset[a]);
      normals.push_back(c.normals[i][a]);
    }
  }
  const PointCloud cloud = makePointCloud(xyz.data(), normals.data(), xyz.size() / 3);
  QString error;
  if (!checkWritable(s.output, &error)) return usageError(error);
  if (!s.output.endsWith(".pwn", Qt::CaseInsensitive) && !s.output.endsWith(".ply", Qt::CaseInsensitive))
    return usageError(QString("%1: samples are written as .pwn or .ply").arg(s.output));
  if (!writePointCloud(cloud, s.output, &error)) return usageError(error);
  say(QString("%1 points of a %2 with %3 %4 written to %5")
          .arg(cloud.size()).arg(s.shape).arg(s.holes).arg(s.holes == 1 ? "hole" : "holes", s.output));
  return Done;
}

// Optionally loads a plug-in library and prints its name and description, then writes a sample
// sphere into outDir and repairs it with params. The repair reads scan.ply back from disk, so the
// file formats are exercised as well.
int runDemo(const QString& outDir, const QString& pluginPath, const RepairParams& params) {
  if (!pluginPath.isEmpty()) {
    // RTLD_NOW resolves every symbol at load time, so an unmet dependency is reported here rather
    // than at the first call.
    void* library = dlopen(QFile::encodeName(pluginPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!library) return usageError(QString("cannot load %1: %2").arg(pluginPath, QString::fromLocal8Bit(dlerror())));
    using Text = const char* (*)();
    auto name = reinterpret_cast<Text>(dlsym(library, "getPluginName"));
    auto description = reinterpret_cast<Text>(dlsym(library, "getPluginDescription"));
    if (!name || !description) return usageError(QString("%1 exports no plug-in names").arg(pluginPath));
    // The returned text lives in the library, so it must be copied into a QString before dlclose
    // unloads it.
    say(QString("plug-in:         %1").arg(name()));
    say(QString("description:     %1").arg(description()));
    dlclose(library);
  }
  if (!QDir().mkpath(outDir)) return usageError(QString("cannot create %1").arg(outDir));
  SampleSettings sample;
  sample.shape = "sphere";
  sample.output = QDir(outDir).filePath("scan.ply");
  // Any nonzero code means that there is no usable scan to repair; the reason has already been
  // printed.
  if (const int code = runSample(sample)) return code;
  RunSettings run;
  run.input = sample.output;
  run.output = QDir(outDir).filePath("repaired.ply");
  return runRepair(run, params);
}

bool splitTriple(const QString& text, double out[3]) {
  const QStringList parts = text.split(',');
  if (parts.size() != 3) return false;
  for (int a = 0; a < 3; ++a) {
    bool ok = false;
    out[a] = parts[a].toDouble(&ok);
    if (!ok || !std::isfinite(out[a])) return false;
  }
  return true;
}

// Parses the whole command line before any command runs, so options and file names may come in any
// order after the command. Takes its own copy of the list because the command word is removed from
// it.
int run(QStringList args) {
  if (args.isEmpty()) {
    std::fputs(qPrintable(usage()), stderr);
    return UsageError;
  }
  if (args[0] == "--help" || args[0] == "-h") {
    std::fputs(qPrintable(usage()), stdout);
    return Done;
  }
  if (args[0] == "--version") {
    std::printf("voxmend-cli %s\n", VOXMEND_VERSION);
    return Done;
  }
  const QString command = args.takeFirst();
  RepairParams params;
  // Set before the options are read, so that --depth can still override the demo's coarser grid.
  if (command == "demo") params.field.depth = 6;
  RunSettings settings;
  SampleSettings sample;
  QString outDir = "out", pluginPath;
  QStringList positional;
  QString error;
  for (int i = 0; i < args.size(); ++i) {
    const QString& a = args[i];
    if (a == "--verbose") { verbose = true; continue; }
    if (a == "--quiet") { quiet = true; continue; }
    if (a == "--json") { settings.json = true; continue; }
    if (a == "--lenient") { settings.lenient = true; continue; }
    if (a == "--no-clean") { params.clean = false; continue; }
    if (a == "--keep-pieces") { params.keepPieces = true; continue; }
    if (a == "--help" || a == "-h") {
      std::fputs(qPrintable(usage()), stdout);
      return Done;
    }
    // Only two dashes mark an option, so a name such as "-scan.ply" counts as a file name.
    if (!a.startsWith("--") || a == "-") { positional << a; continue; }
    // The next argument is taken as the value whatever it looks like: "--out --json" writes to a
    // directory called "--json".
    if (i + 1 >= args.size()) return usageError(QString("%1 needs a value").arg(a));
    const QString value = args[++i];
    bool ok = true;
    // In the ranged tests the conversion runs first and sets ok, which && then reads. Both checks
    // matter: "abc" converts to 0, which would pass the >= 0 of --holes but leaves ok false. The
    // sample options are recognised only for that command; elsewhere they reach setOption, which
    // calls them unknown.
    if (a == "--out") outDir = value;
    else if (a == "--plugin") pluginPath = value;
    else if (a == "--stats") settings.statsFile = value;
    else if (a == "--save-grid") settings.saveGrid = value;
    else if (a == "--load-grid") settings.loadGrid = value;
    else if (a == "--surfels") settings.surfels = value;
    else if (a == "--particles") settings.particles = value;
    else if (a == "--particle-count") ok = (settings.particleCount = value.toInt(&ok)) >= 3 && ok && settings.particleCount <= 999999;
    else if (a == "--max-memory") ok = parseBytes(value, settings.maxMemory);
    else if (command == "sample" && a == "--points") ok = (sample.points = value.toInt(&ok)) >= 1 && ok && sample.points <= 10000000;
    else if (command == "sample" && a == "--holes") ok = (sample.holes = value.toInt(&ok)) >= 0 && ok && sample.holes <= 20;
    else if (command == "sample" && a == "--noise") ok = (sample.noise = value.toDouble(&ok)) >= 0.0 && ok && sample.noise <= 0.1;
    else if (command == "sample" && a == "--seed") sample.seed = value.toLongLong(&ok);
    else if (command == "sample" && a == "--offset") ok = splitTriple(value, sample.offset);
    else if (!setOption(params, a.mid(2), value, &error)) return usageError(error);
    if (!ok) return usageError(QString("%1: '%2' is not a valid value").arg(a, value));
  }
  // Checked once after the loop, when every option has its final value, so the order on the
  // command line does not matter.
  if (!checkRepairParams(params, &error)) return usageError(error);
  // Stages that take no thread count of their own (the rim test) follow --threads too.
  setDefaultThreads(params.field.threads);
  // Keeps progress and summary from mixing with the JSON in a terminal; warnings and errors still
  // go to standard error.
  if (settings.json) quiet = true;

  if (command == "sample") {
    if (positional.size() != 2) return usageError("sample needs SHAPE and OUTPUT.pwn");
    sample.shape = positional[0];
    sample.output = positional[1];
    return runSample(sample);
  }
  if (command == "demo") {
    if (!positional.isEmpty()) return usageError("demo takes no file names");
    return runDemo(outDir, pluginPath, params);
  }
  if (command == "repair") {
    if (positional.size() != 2) return usageError("repair needs INPUT and OUTPUT");
    settings.input = positional[0];
    settings.output = positional[1];
    return runRepair(settings, params);
  }
  return usageError(QString("unknown command %1\n%2").arg(command, usage()));
}

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  qInstallMessageHandler(messageHandler);
  QStringList args = app.arguments();
  // Drops the program name, so that args[0] in run() is the command.
  args.removeFirst();
  try {
    return run(args);
  } catch (const std::bad_alloc&) {
    // Memory can run out despite the estimate, so the failure is turned into a message and exit
    // code 1. The comparison depends on the stage name that the progress callback last stored in
    // currentStage.
    if (currentStage == "field")
      std::fprintf(stderr, "voxmend-cli: out of memory building the depth-%d grid; try a lower depth\n", currentDepth);
    else
      std::fprintf(stderr, "voxmend-cli: out of memory in the %s stage of the depth-%d grid; try a lower depth\n",
                   qPrintable(currentStage), currentDepth);
    return NotRepaired;
  }
}
