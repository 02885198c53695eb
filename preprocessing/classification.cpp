/*
 * Marks the surfels whose normals disagree with an outward-facing region grown over the cloud.
 * classifyFlippedNormals checks the settings, copies the collection into arrays and hands them to
 * findOutwardRegion, which picks seeds at the cloud's extremes, faces their normals outward and
 * walks from neighbour to neighbour while the normals nearly agree. Whatever the walk does not
 * reach gets the MARKED flag. The collection's own normals stay as they are, because seeds are
 * turned only in a local copy.
 */
#include "preprocessing/classification.h"

#include "host/neighbourhood.h"
#include "host/pointcloud.h"
#include "host/scene.h"
#include "preprocessing/priorityqueue.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <set>

namespace {

// A possible step of the walk from a reached surfel to one not yet visited; the cost doubles as
// its queue key.
struct CandidateEdge {
  int source;
  int target;
  float cost;
};

// Enforced by classifyFlippedNormals alone; findOutwardRegion itself accepts any count, an empty
// cloud included.
constexpr int minimumSurfels = 6;

// Parallel arrays with one entry per plane. A planeSurfels entry of -1 means no finite surfel has
// been seen, so that plane gives no seed.
struct PlaneSeeds {
  std::vector<Vector3D> planeDirections;
  std::vector<int> planeSurfels;
  std::vector<float> planeDistances;
  std::vector<bool> negativeSide;
};

// Directions from three successive rand() values (c, b, a): all lie in the
// octant of non-negative coordinates.
PlaneSeeds drawPlanes(int count) {
  PlaneSeeds planes;
  for (int j = 0; j < count; ++j) {
    const float a = static_cast<float>(std::rand());
    const float b = static_cast<float>(std::rand());
    const float c = static_cast<float>(std::rand());
    Vector3D d(c, b, a);
    const float len = d.getLength();
    // Three zero draws leave a zero vector, which must not be divided by its length.
    if (len != 0.0f) d = d / len;
    planes.planeDirections.push_back(d);
  }
  planes.planeSurfels.assign(static_cast<size_t>(count), -1);
  planes.planeDistances.assign(static_cast<size_t>(count), 0.0f);
  planes.negativeSide.assign(static_cast<size_t>(count), false);
  return planes;
}

}  // namespace

// Returns one flag per position, 1 where the walk arrived. Settings are clamped here, not refused:
// fewer than 1 neighbour becomes 1, a negative plane count becomes 0.
std::vector<char> findOutwardRegion(const std::vector<Vector3D>& positions, const std::vector<Vector3D>& storedNormals,
                                    const FlippedNormalSettings& settings) {
  const int n = static_cast<int>(positions.size());
  std::vector<char> visited(positions.size(), 0);
  if (n == 0) return visited;
  std::vector<Vector3D> normals = storedNormals;
  normals.resize(positions.size(), Vector3D(0, 0, 1));
  const int k = settings.neighbours < 1 ? 1 : settings.neighbours;

  PlaneSeeds planes;
  if (settings.usePlanes) planes = drawPlanes(settings.numberOfPlanes > 0 ? settings.numberOfPlanes : 0);

  // A surfel with a non-finite coordinate is never a neighbour, so as a seed
  // it would reach nothing; as the box's start it would stop every update.
  auto finite = [](const Vector3D& p) { return std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z); };
  // When no surfel is finite this stops at the last one, which then serves as the seed of all six
  // axes.
  int first = 0;
  while (first < n - 1 && !finite(positions[static_cast<size_t>(first)])) ++first;

  // +x, +y, +z, -x, -y, -z. Starting at the first surfel keeps an axis's seed
  // when that surfel is its extreme.
  int extremeSurfels[6] = {first, first, first, first, first, first};
  Vector3D min = positions[static_cast<size_t>(first)], max = min;
  for (int i = first + 1; i < n; ++i) {
    const Vector3D& p = positions[static_cast<size_t>(i)];
    if (!finite(p)) continue;
    for (int axis = 0; axis < 3; ++axis) {
      if (p[axis] > max[axis]) {
        max[axis] = p[axis];
        extremeSurfels[axis] = i;
      }
      if (p[axis] < min[axis]) {
        min[axis] = p[axis];
        extremeSurfels[axis + 3] = i;
      }
    }
  }

  const size_t planeCount = planes.planeDirections.size();
  if (planeCount > 0) {
    const Vector3D centre = (min + max) * 0.5f;
    for (int i = 0; i < n; ++i) {
      if (!finite(positions[static_cast<size_t>(i)])) continue;
      const Vector3D offset = positions[static_cast<size_t>(i)] - centre;
      for (size_t j = 0; j < planeCount; ++j) {
        const float signedDistance = Vector3D::dotProduct(offset, planes.planeDirections[j]);
        const float d = std::fabs(signedDistance);
        // Distances start at 0, so >= lets even a surfel on the plane become the seed, and a tie
        // goes to the later one. The plane runs through the box centre and yields one seed from
        // either side: signed distances 2 and -3 pick the second, whose normal becomes -dir.
        if (d >= planes.planeDistances[j]) {
          planes.planeDistances[j] = d;
          planes.planeSurfels[j] = i;
          planes.negativeSide[j] = signedDistance < 0.0f;
        }
      }
    }
    // A seed on the -dir side faces -dir outward.
    for (size_t j = 0; j < planeCount; ++j) {
      if (planes.planeSurfels[j] == -1) continue;  // no finite surfel
      const Vector3D& dir = planes.planeDirections[j];
      normals[static_cast<size_t>(planes.planeSurfels[j])] = planes.negativeSide[j] ? -dir : dir;
    }
  }

  PriorityQueue<CandidateEdge> queue(n * k);
  // The queue leaves its edges to us: they go with it on every way out,
  // an allocation failure in the walk included.
  struct Release {
    // The guard is declared after the queue, so it is destroyed first and still finds the queue
    // alive.
    PriorityQueue<CandidateEdge>& queue;
    ~Release() {
      while (!queue.isEmpty()) {
        delete queue.getTop().item;
        queue.removeTop();
      }
    }
  } release{queue};
  NeighbourHood hood(positions.data(), n, 10);
  hood.setNofNeighbours(k);
  // A set, because one surfel can be the extreme of several axes or planes and should wait only
  // once.
  std::set<int> front;

  static const Vector3D axisDirections[6] = {Vector3D(1, 0, 0),  Vector3D(0, 1, 0),  Vector3D(0, 0, 1),
                                             Vector3D(-1, 0, 0), Vector3D(0, -1, 0), Vector3D(0, 0, -1)};
  for (int a = 0; a < 6; ++a) {
    const int s = extremeSurfels[a];
    Vector3D& ns = normals[static_cast<size_t>(s)];
    if (Vector3D::dotProduct(ns, axisDirections[a]) < 0.0f) ns = -ns;
    front.insert(s);
  }
  for (size_t j = 0; j < planeCount; ++j) {
    if (planes.planeSurfels[j] == -1) continue;
    front.insert(planes.planeSurfels[j]);
    qDebug("on");
  }

  const float tau = settings.tolerance;
  for (;;) {
    while (!front.empty()) {
      const int s = *front.begin();
      const size_t si = static_cast<size_t>(s);
      hood.setSourcePoint(positions[si]);
      visited[si] = 1;
      const int found = std::min(k, hood.getNofFoundNeighbours());
      // Neighbour 0 is taken to be the surfel itself and counts towards k, so k = 10 offers at
      // most nine others and k = 1 reaches nothing beyond the seeds.
      for (int i = 1; i < found; ++i) {
        const int t = hood.getNeighbourPositionIndex(i);
        if (visited[static_cast<size_t>(t)]) continue;
        // For unit normals the cost is 0 when they agree, 1 at a right angle and 2 when opposite.
        // A tolerance of 0.5 therefore accepts angles under 60 degrees.
        const float cost = 1.0f - Vector3D::dotProduct(normals[si], normals[static_cast<size_t>(t)]);
        // A NaN cost is never accepted, and once on top of the heap (no key
        // compares below it) it would hide every cheaper edge.
        if (std::isnan(cost)) continue;
        queue.insert(new CandidateEdge{s, t, cost}, cost);
      }
      front.erase(front.begin());
    }
    // The cheapest edge is on top, so the first key at or above the tolerance ends the loop.
    // Dearer edges stay queued until the release guard frees them, and the walk ends once a round
    // adds nothing to the front.
    while (!queue.isEmpty() && queue.getTop().key < tau) {
      CandidateEdge* edge = queue.getTop().item;
      front.insert(edge->target);
      queue.removeTop();
      delete edge;
    }
    if (front.empty()) break;
  }
  return visited;
}

// The plane count must be in range even when usePlanes is off. The error text is written only on
// failure and only if a string was given.
bool checkParams(const FlippedNormalSettings& s, QString* error) {
  QString message;
  if (s.neighbours < 1 || s.neighbours > 20)
    message = QString("neighbours %1 outside 1..20").arg(s.neighbours);
  else if (s.numberOfPlanes < 1 || s.numberOfPlanes > 5000)
    message = QString("number of planes %1 outside 1..5000").arg(s.numberOfPlanes);
  else
    return true;
  if (error) *error = message;
  return false;
}

// Returns the number of surfels marked, or -1 with the error set when the settings or the surfel
// count are refused.
int classifyFlippedNormals(SurfelCollection& collection, const FlippedNormalSettings& settings, QString* error) {
  if (!checkParams(settings, error)) return -1;
  collection.setPropertyDescriptor(collection.getPropertyDescriptor() | SurfelInterface::FLAGS, true);
  if (collection.getNofSurfels() < minimumSurfels) {
    if (error) *error = QString("%1 surfels; the classification needs at least %2").arg(collection.getNofSurfels()).arg(minimumSurfels);
    return -1;
  }
  const PointCloud cloud = toPointCloud(collection);
  const std::vector<char> reached = findOutwardRegion(cloud.positions, cloud.normals, settings);

  int marked = 0;
  size_t i = 0;
  // The flags follow the order of the copied arrays, so the collection has to be walked in that
  // same order.
  for (SurfelInterface* s = collection.getFirstSurfel(); s && i < reached.size(); s = collection.getNextSurfel()) {
    const bool on = reached[i++] == 0;
    // Reached surfels have the flag switched off, which clears marks left by an earlier run.
    s->setFlagOn(SurfelInterface::MARKED, on);
    if (on) ++marked;
  }
  qDebug("Surfels deleted: %i", marked);
  return marked;
}
