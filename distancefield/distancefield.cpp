#include "distancefield/distancefield.h"

#include "distancefield/estimators.h"
#include "host/parallel.h"
#include "host/neighbourhood.h"
#include "host/scene.h"

#ifdef __GLIBC__
#include <malloc.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

void boundingBox(const Vector3D* positions, int count, Vector3D& boxMin, Vector3D& boxMax) {
  boxMin = boxMax = Vector3D();
  if (!positions || count <= 0) return;
  // A position with a non-finite coordinate is never found by the neighbour
  // queries, so it takes no room in the cube either.
  int first = 0;
  while (first < count && !isFinite(positions[first])) ++first;
  if (first == count) return;
  boxMin = boxMax = positions[first];
  for (int i = first; i < count; ++i)
    if (isFinite(positions[i]))
      for (int a = 0; a < 3; ++a) {
        boxMin[a] = std::min(boxMin[a], positions[i][a]);
        boxMax[a] = std::max(boxMax[a], positions[i][a]);
      }
}

float rootHalfSize(float maxEdge, float factor, int depth, int narrowBandWidth) {
  const float cells = std::ldexp(1.0f, depth);
  const float spanned = std::max(1.0f - 2.0f * (narrowBandWidth + 2) / cells, 0.5f);
  return factor * (maxEdge * 0.5f) / spanned;
}

namespace {

bool build(Octree& t, SubdivisionVisitor& visitor, const Vector3D& boxMin, const Vector3D& boxMax, float factor,
           int depth, int narrowBandWidth, int threads, const std::function<bool(double)>& progress) {
  t.depth = depth;
  t.narrowBandWidth = narrowBandWidth;
  t.boxMin = boxMin;
  t.boxMax = boxMax;
  t.allocateSliceArrays();

  float maxEdge = 0.0f;
  for (int a = 0; a < 3; ++a) maxEdge = std::max(maxEdge, boxMax[a] - boxMin[a]);
  t.setRootCube(boxMin + 0.5f * (boxMax - boxMin), rootHalfSize(maxEdge, factor, depth, narrowBandWidth));
  t.narrowBandDistance = narrowBandWidth * 2.0f * t.halfSize / std::ldexp(1.0f, depth);

  visitor.threads = threads;
  visitor.progress = progress;
  visitor.collectPoints();
  t.traverse(visitor);
  if (!visitor.finishCorners()) return false;
  return !progress || progress(1.0);
}

}  // namespace

bool buildDistanceField(Octree& t, std::vector<Vector3D> positions, std::vector<Vector3D> normals,
                        const Vector3D& boxMin, const Vector3D& boxMax, float factor, int depth,
                        int narrowBandWidth, int threads, const std::function<bool(double)>& progress) {
  SubdivisionVisitor visitor(t, std::move(positions), std::move(normals));
  return build(t, visitor, boxMin, boxMax, factor, depth, narrowBandWidth, threads, progress);
}

bool checkDistanceFieldParams(const DistanceFieldParams& params, QString* error) {
  auto fail = [error](const QString& text) {
    if (error) *error = text;
    return false;
  };
  if (params.depth < 4 || params.depth > 9) return fail(QString("depth %1 outside 4..9").arg(params.depth));
  if (params.neighbourCount < 1 || params.neighbourCount > 99)
    return fail(QString("neighbour count %1 outside 1..99").arg(params.neighbourCount));
  if (params.narrowBandWidth < 1 || params.narrowBandWidth > 50)
    return fail(QString("narrow band width %1 outside 1..50").arg(params.narrowBandWidth));
  if (!(params.boxFactor > 0.0f) || !std::isfinite(params.boxFactor))
    return fail(QString("box factor %1 is not a positive number").arg(params.boxFactor));
  if (params.threads < 0 || params.threads > 1024)
    return fail(QString("thread count %1 outside 0..1024").arg(params.threads));
  if (params.method < TangentPlane || params.method > NextPoint)
    return fail(QString("distance method %1 outside 0..3").arg(int(params.method)));
  return true;
}

namespace {

// Either owns the cloud (moved in) or reads the caller's in place.
std::unique_ptr<Octree> create(std::vector<Vector3D>* ownedPositions, std::vector<Vector3D>* ownedNormals,
                               const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals,
                               const DistanceFieldParams& params, QString* error) {
  auto fail = [error](const QString& text) -> std::unique_ptr<Octree> {
    if (error) *error = text;
    return nullptr;
  };
  if (!checkDistanceFieldParams(params, error)) return nullptr;
  if (positions.size() != normals.size()) return fail("positions and normals differ in number");

  Vector3D boxMin, boxMax;
  boundingBox(positions.data(), static_cast<int>(positions.size()), boxMin, boxMax);
  if (boxMin == boxMax) return fail("the cloud's bounding box is a single point");

  auto t = std::make_unique<Octree>();
  t->initialise(16);
  t->distanceMethod = params.method;
  t->neighbourCount = params.neighbourCount;
  bool built;
  {
    std::unique_ptr<SubdivisionVisitor> visitor =
        ownedPositions ? std::make_unique<SubdivisionVisitor>(*t, std::move(*ownedPositions), std::move(*ownedNormals))
                       : std::make_unique<SubdivisionVisitor>(*t, positions.data(), normals.data(), positions.size());
    visitor->rimNormals = params.rimNormals;
    visitor->ownNormals = params.ownNormals;
    built = build(*t, *visitor, boxMin, boxMax, params.boxFactor, params.depth, params.narrowBandWidth,
                  params.threads, params.progress);
  }
#ifdef __GLIBC__
  // The point index, the caches and the cloud's copy are gone: give their
  // pages back, or the stages after this one stack on them.
  malloc_trim(0);
#endif
  if (!built) return fail("cancelled");
  return t;
}

}  // namespace

std::unique_ptr<Octree> createDistanceField(std::vector<Vector3D> positions, std::vector<Vector3D> normals,
                                            const DistanceFieldParams& params, QString* error) {
  const std::vector<Vector3D>& p = positions;
  const std::vector<Vector3D>& n = normals;
  return create(&positions, &normals, p, n, params, error);
}

std::unique_ptr<Octree> createDistanceField(const PointCloud& cloud, const DistanceFieldParams& params,
                                            QString* error) {
  return create(nullptr, nullptr, cloud.positions, cloud.normals, params, error);
}

// ---------------------------------------------------------------- visitor

// A corner's estimate depends on its position alone (the caches it fills
// hold what any thread would compute), so the walk queues the new corners in
// batches and the threads write each value into its own two floats.
struct SubdivisionVisitor::PendingCorners {
  struct Corner {
    Vector3D p;
    float halfSize;
    float* value;
    float* next;
  };
  static constexpr size_t BatchSize = 2048;

  explicit PendingCorners(int threads) : queue(threads) {}
  PendingCorners(const PendingCorners&) = delete;
  PendingCorners& operator=(const PendingCorners&) = delete;

  void submitBatch() {
    if (batch.empty()) return;
    auto corners = std::make_shared<std::vector<Corner>>(std::move(batch));
    batch.clear();
    batch.reserve(BatchSize);
    const DistanceMethod m = method;
    const int kk = k;
    const size_t count = corners->size();
    submitted += count;
    queue.submit([this, corners, m, kk, count](int worker) {
      // Counted when it throws as well: the error waits in the queue.
      struct Count {
        PendingCorners& p;
        size_t n;
        ~Count() {
          {
            std::lock_guard<std::mutex> lock(p.doneMutex);
            p.done += n;
          }
          p.doneChanged.notify_all();
        }
      } counted{*this, count};
      DistanceEstimator& e = *estimators[static_cast<size_t>(worker)];
      if (!cancelled.load(std::memory_order_relaxed))
        for (const Corner& c : *corners) *c.value = *c.next = e.estimate(m, c.p, kk, c.halfSize);
    });
  }

  double doneShare() {
    std::lock_guard<std::mutex> lock(doneMutex);
    return submitted == 0 ? 1.0 : double(done) / double(submitted);
  }

  // Corners queued (walking thread) and estimated (any thread).
  size_t submitted = 0;
  size_t done = 0;
  std::mutex doneMutex;
  std::condition_variable doneChanged;
  std::atomic<bool> cancelled{false};
  // Last report: share and time.
  double reported = 0.0;
  std::chrono::steady_clock::time_point reportedAt = std::chrono::steady_clock::now();

  // One query object and estimator per worker, over the one shared index.
  std::vector<std::unique_ptr<NeighbourHood>> hoods;
  std::vector<std::unique_ptr<DistanceEstimator>> estimators;
  TaskQueue queue;  // last, so that its workers stop before the estimators go
  std::vector<Corner> batch;
  DistanceMethod method = TangentPlane;
  int k = 0;
  // Per depth of the walk: the point that made the last near cell near.
  int nearAtDepth[16] = {-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

SubdivisionVisitor::SubdivisionVisitor(Octree& t, std::vector<Vector3D> p, std::vector<Vector3D> n)
    : octree(&t), positions(std::move(p)), normals(std::move(n)), pointCount(static_cast<int>(positions.size())) {
  visitInterior = 0;
  normals.resize(positions.size());
  points = positions.data();
  pointNormals = normals.data();
}

SubdivisionVisitor::SubdivisionVisitor(Octree& t, const Vector3D* p, const Vector3D* n, size_t count)
    : octree(&t), pointCount(static_cast<int>(count)), points(p), pointNormals(n) {
  visitInterior = 0;
}

// The octree outlives the visitor, so a walk that was not finished still
// gets its values; one left by an error (out of memory) is not finished, and
// the error is the caller's to see.
SubdivisionVisitor::~SubdivisionVisitor() {
  progress = nullptr;
  try {
    finishCorners();
  } catch (...) {
  }
}

void SubdivisionVisitor::collectPoints() {
  finishCorners();
  pending.reset();
  neighbourhood = std::make_unique<NeighbourHood>(points, pointCount, 10);
  estimator = std::make_unique<DistanceEstimator>(points, pointNormals, pointCount, *neighbourhood);
  estimator->setRimNormals(rimNormals);
  estimator->setOwnNormals(ownNormals);
  // The tangent plane over three or more neighbours never falls back to the
  // next point; every other estimate may, and its cache is made here rather
  // than on whichever worker needs it first.
  const int k = octree->neighbourCount;
  if (!(octree->distanceMethod == TangentPlane && k >= 3 && pointCount > k)) estimator->reserveNextPoint();
  pending = std::make_unique<PendingCorners>(threads);
  // The walk's own queries stay apart from the estimates, also on worker 0.
  for (int w = 0; w < pending->queue.threads(); ++w) {
    pending->hoods.push_back(neighbourhood->share());
    pending->estimators.push_back(std::make_unique<DistanceEstimator>(*estimator, *pending->hoods.back()));
  }
  pending->batch.reserve(PendingCorners::BatchSize);
}

bool SubdivisionVisitor::cancelled() const { return pending && pending->cancelled.load(); }

bool SubdivisionVisitor::finishCorners() {
  if (!pending) return true;
  pending->submitBatch();
  if (progress && !pending->cancelled) {
    // The workers finish the queue while this thread reports.
    for (;;) {
      {
        std::unique_lock<std::mutex> lock(pending->doneMutex);
        PendingCorners& p = *pending;
        if (p.doneChanged.wait_for(lock, std::chrono::milliseconds(20), [&p] { return p.done == p.submitted; }))
          break;
      }
      if (!report(1.0)) break;
    }
  }
  pending->queue.finish();
  return !pending->cancelled;
}

bool SubdivisionVisitor::report(double walked) {
  if (!progress || pending->cancelled) return !pending->cancelled;
  const double share = std::min(walked * pending->doneShare(), 1.0);
  const auto now = std::chrono::steady_clock::now();
  if (share < pending->reported) return true;
  if (share < pending->reported + 0.01 && now - pending->reportedAt < std::chrono::milliseconds(100))
    return true;
  pending->reported = share;
  pending->reportedAt = now;
  if (progress(share)) return true;
  pending->cancelled = true;
  return false;
}

// Cells up to this depth report: 8^4 steps of the walk.
static constexpr int ProgressDepth = 4;

bool SubdivisionVisitor::visit(CellDescriptor& d) {
  if (d.depth > octree->maxDepthReached) octree->maxDepthReached = d.depth;
  if (progress && d.depth <= ProgressDepth) {
    // The volume before this cell in the walk's octant order is done.
    const int cells = 1 << d.depth;
    int index[3];
    for (int a = 0; a < 3; ++a) {
      const float u = (d.position[a] - (octree->centre[a] - octree->halfSize)) / (2.0f * octree->halfSize);
      index[a] = std::clamp(static_cast<int>(std::floor(u * cells)), 0, cells - 1);
    }
    uint64_t order = 0;
    for (int b = d.depth - 1; b >= 0; --b)
      order = order * 8 + ((index[0] >> b) & 1) + 2 * ((index[1] >> b) & 1) + 4 * ((index[2] >> b) & 1);
    if (!report(double(order) / double(uint64_t(1) << (3 * d.depth)))) return false;
  }
  computeCornerValues(d);
  if (decideSubdivision(d)) subdivide(d.node);
  return true;
}

void SubdivisionVisitor::subdivide(OctreeNode* p) {
  p->createChildren();
  for (int i = 0; i < 8; ++i) {
    OctreeNode* c = p->children[i];
    // The outer corner of child i is corner i of its parent; the root's
    // children start empty.
    if (p->parent()) {
      c->shareCorner(i, *p, i);
    }
    c->boundary = 0;
    c->inBand = 0;
    c->complete = 1;
    c->state = FinestLeaf;
  }
}

void SubdivisionVisitor::computeCornerValues(CellDescriptor& d) {
  OctreeNode* node = d.node;
  // Same-level neighbours, without an allocation per cell.
  OctreeNode* nb[26];
  node->fillNeighbours(nb);
  for (int c = 0; c < 8; ++c)
    for (int j = 0; j < 7 && !node->hasCorner(c); ++j) {
      const OctreeNode* other = nb[CornerSharingNeighbours[c][j]];
      if (!other || other->level != node->level) continue;
      const int oc = CornerSharingCorners[c][j];
      node->shareCorner(c, *other, oc);
    }

  const int k = octree->neighbourCount;
  pending->k = k;
  pending->method = pointCount <= k ? NextPoint : static_cast<DistanceMethod>(octree->distanceMethod);
  for (int c = 0; c < 8; ++c) {
    if (node->hasCorner(c)) continue;
    const Vector3D p(d.position.x + ((c & 1) ? d.halfSize : -d.halfSize),
                     d.position.y + ((c & 2) ? d.halfSize : -d.halfSize),
                     d.position.z + ((c & 4) ? d.halfSize : -d.halfSize));
    node->setCorner(c, octree->allocateCorner(UndefinedValue));
    pending->batch.push_back({p, d.halfSize, node->cornerValue(c), node->nextCornerValue(c)});
    if (pending->batch.size() >= PendingCorners::BatchSize) pending->submitBatch();
  }
}

bool SubdivisionVisitor::decideSubdivision(CellDescriptor& d) {
  d.node->complete = 1;
  // Most cells are finest, and there the near test decides nothing.
  if (d.depth >= octree->depth) {
    d.node->state = FinestLeaf;
    return false;
  }
  const bool near = isNearPoints(d);
  d.node->state = near ? Interior : CoarseLeaf;
  return near;
}

bool SubdivisionVisitor::isNearPoints(CellDescriptor& d) {
  if (pointCount == 0) return false;
  const float limit = octree->narrowBandDistance + 1.25f * d.halfSize;
  // Any input point within limit of the centre (Euclidean) puts the nearest
  // one inside the box as well. Points met close by in the depth-first walk,
  // the last query's nearest and the one that made the parent near, often
  // settle it without a query; the margin keeps rounding from answering near
  // where the box test would not.
  const double reach = limit * 0.9999;
  auto within = [&](int i) {
    if (i < 0) return false;
    const Vector3D& q = points[static_cast<size_t>(i)];
    double squared = 0.0;
    for (int a = 0; a < 3; ++a) {
      const double e = static_cast<double>(q[a]) - d.position[a];
      squared += e * e;
    }
    return squared <= reach * reach;
  };
  int* nearAt = pending->nearAtDepth;
  const int depth = std::clamp(d.depth, 0, 15);
  const int candidates[2] = {neighbourhood->getNeighbourPositionIndex(0), depth > 0 ? nearAt[depth - 1] : -1};
  for (int i : candidates)
    if (within(i)) {
      nearAt[depth] = i;
      return true;
    }
  // Only the nearest point is read, and only one within the box's half
  // diagonal (in the tree's float metric, with room for its rounding) can
  // pass: the search need not look farther.
  neighbourhood->setNofNeighbours(1);
  neighbourhood->setSourcePointWithin(d.position, 3.0f * limit * limit * 1.001f);
  if (neighbourhood->getNofFoundNeighbours() == 0) return false;
  const Vector3D q = neighbourhood->getNeighbourPosition(0);
  for (int a = 0; a < 3; ++a)
    if (!(std::fabs(d.position[a] - q[a]) <= limit)) return false;
  nearAt[depth] = neighbourhood->getNeighbourPositionIndex(0);
  return true;
}
