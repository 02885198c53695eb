#include "preprocessing/cleaning.h"

#include "distancefield/distancefield.h"
#include "host/parallel.h"
#include "host/neighbourhood.h"
#include "preprocessing/bilateralsmoother.h"
#include "preprocessing/neighbourlists.h"
#include "preprocessing/outliers.h"
#include "preprocessing/radixsort.h"

#include <QElapsedTimer>

#include <algorithm>
#include <atomic>
#include <memory>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <numeric>

namespace {

bool inRange(int v, int lo, int hi, const char* what, QString* error) {
  if (v >= lo && v <= hi) return true;
  if (error) *error = QString("%1 %2 outside %3..%4").arg(what).arg(v).arg(lo).arg(hi);
  return false;
}

// The fraction of cleanCloud's work done, for the caller's callback, and its
// answer. The weights are in point queries, so the fraction follows the time
// roughly; only the calling thread calls back.
class Progress {
public:
  Progress(const std::function<bool(double)>& callback, double total) : callback(callback), total(total) {}
  bool cancelled() const { return stop.load(std::memory_order_relaxed); }
  // Marks done units (base + within) and calls back when 1% has passed since
  // the last call; false once cancelled.
  bool report(double within) {
    if (cancelled()) return false;
    if (!callback) return true;
    const double f = std::min(1.0, (base + within) / std::max(total, 1.0));
    if (f < last + 0.01 && f < 1.0) return true;
    last = f;
    if (!callback(f)) stop.store(true, std::memory_order_relaxed);
    return !cancelled();
  }
  bool advance(double units) {
    base += units;
    return report(0.0);
  }
  void cancel() { stop.store(true, std::memory_order_relaxed); }

private:
  const std::function<bool(double)>& callback;
  double total;
  double base = 0.0;
  double last = -1.0;
  std::atomic<bool> stop{false};
};

// Runs body(i, worker) for every i < count on that many workers, in chunks;
// weight units of progress are spread over the items; false when cancelled
// (results partial).
template <typename Body>
bool forEachItem(size_t count, int workers, Progress* progress, double weight, Body body) {
  std::atomic<size_t> doneItems{0};
  const size_t grain = std::clamp<size_t>(count / (static_cast<size_t>(workers) * 64), 256, 8192);
  // One thread still goes chunk by chunk, for the progress calls.
  parallelFor((count + grain - 1) / grain, workers, 1, [&](size_t firstChunk, size_t endChunk, int worker) {
    for (size_t c = firstChunk; c < endChunk; ++c) {
      if (progress && progress->cancelled()) return;
      const size_t begin = c * grain, end = std::min(count, begin + grain);
      for (size_t i = begin; i < end; ++i) body(i, worker);
      const size_t done = doneItems.fetch_add(end - begin) + (end - begin);
      if (worker == 0 && progress) progress->report(weight * static_cast<double>(done) / static_cast<double>(count));
    }
  });
  if (!progress) return true;
  return progress->advance(weight);
}

int workersFor(size_t count, int threads) {
  return std::max(1, std::min(resolveThreads(threads), static_cast<int>((count + 1023) / 1024)));
}

// Runs body(i, hood) for every i < count on the threads asked for, each with
// its own query object over hood's one tree. Each i writes only its own
// results, so they depend neither on the thread count nor on the order.
// When the queries are the tree's own points (count is its size) they run
// in the tree's order: neighbouring queries share nodes and neighbours, which
// stay in cache, where the input's order jumps across the cloud. weight units
// of progress are spread over the items; false when cancelled (results partial).
template <typename Body>
bool forEachPoint(const NeighbourHood& hood, size_t count, int threads, Progress* progress, double weight, Body body) {
  const int n = workersFor(count, threads);
  std::vector<std::unique_ptr<NeighbourHood>> hoods(static_cast<size_t>(n));
  for (auto& h : hoods) h = hood.share();
  const std::vector<int>& order = hood.spatialOrder();
  if (hood.size() != count || order.size() != count)
    return forEachItem(count, n, progress, weight,
                       [&](size_t i, int worker) { body(i, *hoods[static_cast<size_t>(worker)]); });
  return forEachItem(count, n, progress, weight, [&](size_t i, int worker) {
    body(static_cast<size_t>(order[i]), *hoods[static_cast<size_t>(worker)]);
  });
}

// Runs body(i) for every i < count on the threads asked for, as forEachPoint
// but without a neighbour query.
template <typename Body>
bool forEachIndex(size_t count, int threads, Progress* progress, double weight, Body body) {
  return forEachItem(count, workersFor(count, threads), progress, weight, [&](size_t i, int) { body(i); });
}

// planeResidual over at most samples points on a stride, leaving out the
// trim fraction of them that lie farthest off their plane.
// tree, when given, searches cloud's points (see NeighbourHood::shareOver).
// lists, when they hold k - 1 neighbours a row, stand in for the searches.
double residualOf(const PointCloud& cloud, int k, size_t samples, const NeighbourHood* tree = nullptr,
                  double trim = 0.0, const NeighbourLists* lists = nullptr);
constexpr int PlaneResidualNeighbours = 15;

// planeNormals, when given, also receives the plane fit over the same k
// neighbours (as planeNormals gives it): one query serves both. tree, when
// given, searches positions (see NeighbourHood::shareOver).
NeighbourLists neighbourLists(const std::vector<Vector3D>& positions, int k, int threads = 1,
                              Progress* progress = nullptr, double weight = 0.0,
                              std::vector<Vector3D>* planeNormals = nullptr, const NeighbourHood* tree = nullptr) {
  NeighbourLists lists;
  lists.width = std::max(k - 1, 0);
  const int n = static_cast<int>(positions.size());
  lists.index.assign(positions.size() * static_cast<size_t>(lists.width), -1);
  if (planeNormals) planeNormals->assign(positions.size(), Vector3D());
  if (n == 0 || lists.width == 0) return lists;
  const std::unique_ptr<NeighbourHood> hood =
      tree ? tree->share() : std::make_unique<NeighbourHood>(positions.data(), n, k);
  hood->setNofNeighbours(k);
  forEachPoint(*hood, positions.size(), threads, progress, weight, [&](size_t i, NeighbourHood& h) {
    h.setSourcePoint(positions[i]);
    if (planeNormals) (*planeNormals)[i] = h.computeNormal();
    rowFromQuery(h, static_cast<int>(i), lists.index.data() + i * static_cast<size_t>(lists.width), lists.width);
  });
  return lists;
}

// The passes over the lists run in index order (their sums and flips depend
// on it), and a row's neighbours lie all over the array: the normals that
// row i + RowsAhead reads are fetched while row i is summed.
constexpr size_t RowsAhead = 16;
void prefetchRow(const std::vector<Vector3D>& normals, const NeighbourLists& lists, size_t i) {
  if (i >= normals.size()) return;
  const int* row = lists.row(i);
  for (int j = 0; j < lists.width && row[j] >= 0; ++j) __builtin_prefetch(&normals[static_cast<size_t>(row[j])]);
}

double agreement(const std::vector<Vector3D>& normals, const NeighbourLists& lists) {
  double sum = 0.0;
  long long pairs = 0;
  for (size_t i = 0; i < normals.size(); ++i) {
    prefetchRow(normals, lists, i + RowsAhead);
    const int* row = lists.row(i);
    for (int j = 0; j < lists.width && row[j] >= 0; ++j, ++pairs)
      sum += Vector3D::dotProduct(normals[i], normals[static_cast<size_t>(row[j])]);
  }
  return pairs > 0 ? sum / static_cast<double>(pairs) : 1.0;
}

// True when some point's normal points against one of its neighbours'.
// Without such a pair no propagation can turn a normal round.
bool anyDisagreement(const std::vector<Vector3D>& normals, const NeighbourLists& lists) {
  for (size_t i = 0; i < normals.size(); ++i) {
    prefetchRow(normals, lists, i + RowsAhead);
    const int* row = lists.row(i);
    for (int j = 0; j < lists.width && row[j] >= 0; ++j)
      if (Vector3D::dotProduct(normals[i], normals[static_cast<size_t>(row[j])]) < 0.0f) return true;
  }
  return false;
}

// Turns round every normal that disagrees with the sum of its neighbours'
// until none does. Each flip raises the agreement, so this ends; isolated
// flips that survived the propagation go here.
size_t followNeighbours(std::vector<Vector3D>& normals, const NeighbourLists& lists) {
  size_t flips = 0;
  for (int pass = 0; pass < 20; ++pass) {
    size_t changed = 0;
    for (size_t i = 0; i < normals.size(); ++i) {
      prefetchRow(normals, lists, i + RowsAhead);
      const int* row = lists.row(i);
      Vector3D sum;
      for (int j = 0; j < lists.width && row[j] >= 0; ++j) sum += normals[static_cast<size_t>(row[j])];
      if (Vector3D::dotProduct(sum, normals[i]) < 0.0f) {
        normals[i] = -normals[i];
        ++changed;
      }
    }
    flips += changed;
    if (changed == 0) break;
  }
  return flips;
}

// The root of v's tree in a union-find forest, halving the path on the way.
int unionRoot(std::vector<int>& up, int v) {
  while (up[static_cast<size_t>(v)] != v) {
    up[static_cast<size_t>(v)] = up[static_cast<size_t>(up[static_cast<size_t>(v)])];
    v = up[static_cast<size_t>(v)];
  }
  return v;
}

// Connected pieces of the lists' graph (a pair is linked when either lists
// the other), by union-find: a label per point, pieces numbered in the order
// of their smallest point, and their number.
std::vector<int> listPieces(const NeighbourLists& lists, size_t n, int& count) {
  std::vector<int> up(n);
  for (size_t i = 0; i < n; ++i) up[i] = static_cast<int>(i);
  auto root = [&up](int v) { return unionRoot(up, v); };
  for (size_t i = 0; i < n; ++i) {
    const int* row = lists.row(i);
    for (int j = 0; j < lists.width && row[j] >= 0; ++j) {
      const int a = root(static_cast<int>(i)), b = root(row[j]);
      if (a != b) up[static_cast<size_t>(std::max(a, b))] = std::min(a, b);
    }
  }
  std::vector<int> label(n, -1);
  count = 0;
  for (size_t i = 0; i < n; ++i) {
    const int r = root(static_cast<int>(i));
    label[i] = label[static_cast<size_t>(r)] >= 0 ? label[static_cast<size_t>(r)] : count++;
  }
  return label;
}

// The edges of a minimum spanning forest of the lists' graph weighted by
// 1 - |n_i . n_j| (Kruskal, cheapest first; a pair that lists each other is
// taken once, from the lower index's row): wanted is the number of points
// less the number of pieces. weight units of progress are spread over the
// edges tried; a cancel leaves the forest partial.
std::vector<std::pair<int, int>> spanningTree(const std::vector<Vector3D>& normals, const NeighbourLists& lists,
                                              size_t wanted, Progress* progress, double weight) {
  const size_t n = normals.size();
  const size_t width = static_cast<size_t>(std::max(lists.width, 0));
  struct Edge {
    uint32_t key;  // the weight's bits, which sort as the weights do for weights of 0 and above
    int from, to;
  };
  std::vector<Edge> sorted;
  sorted.reserve(n * width * 3 / 4);
  auto listed = [&](size_t t, size_t i) {
    const int* row = lists.row(t);
    for (size_t j = 0; j < width && row[j] >= 0; ++j)
      if (static_cast<size_t>(row[j]) == i) return true;
    return false;
  };
  for (size_t i = 0; i < n; ++i) {
    const int* row = lists.row(i);
    for (size_t j = 0; j < width && row[j] >= 0; ++j) {
      const size_t t = static_cast<size_t>(row[j]);
      if (t < i && listed(t, i)) continue;
      float w = 1.0f - std::fabs(Vector3D::dotProduct(normals[i], normals[t]));
      if (std::isnan(w)) w = std::numeric_limits<float>::infinity();
      w = std::max(w, 0.0f);  // |n_i . n_j| a rounding above 1
      uint32_t bits;
      std::memcpy(&bits, &w, sizeof bits);
      sorted.push_back({bits, static_cast<int>(i), row[j]});
    }
  }
  // Stable: equal weights keep the lists' order, so the tree depends on
  // nothing but the lists and the normals.
  radixSort(sorted, [](const Edge& e) { return e.key; });
  std::vector<int> up(n), rank(n, 0);
  for (size_t i = 0; i < n; ++i) up[i] = static_cast<int>(i);
  auto root = [&up](int v) { return unionRoot(up, v); };
  std::vector<std::pair<int, int>> chosen;
  chosen.reserve(wanted);
  const size_t step = std::max<size_t>(1, sorted.size() / 100);
  for (size_t e = 0; e < sorted.size() && chosen.size() < wanted; ++e) {
    if (progress && e % step == 0 &&
        !progress->report(weight * static_cast<double>(e) / static_cast<double>(sorted.size())))
      return chosen;
    int a = root(sorted[e].from), b = root(sorted[e].to);
    if (a == b) continue;
    if (rank[static_cast<size_t>(a)] < rank[static_cast<size_t>(b)]) std::swap(a, b);
    up[static_cast<size_t>(b)] = a;
    if (rank[static_cast<size_t>(a)] == rank[static_cast<size_t>(b)]) ++rank[static_cast<size_t>(a)];
    chosen.push_back({sorted[e].from, sorted[e].to});
  }
  return chosen;
}

enum class Sign { Outward, Reference };

// Orientation by propagation along a minimum spanning tree of the neighbour
// graph weighted by 1 - |n_i . n_j|: signs cross between nearly parallel
// normals first, so noise and creases are crossed last (Hoppe et al. 1992).
// The signs of the normals given are ignored during the walk; each piece then
// faces outward from its farthest point (Sign::Outward), or takes the sign
// that agrees with most of the given normals (Sign::Reference).
std::vector<Vector3D> treeOrientation(const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals,
                                      const NeighbourLists& lists, Sign sign, Progress* progress = nullptr,
                                      double weight = 0.0) {
  const size_t n = positions.size();
  std::vector<Vector3D> out = normals;
  int count = 0;
  const std::vector<int> label = listPieces(lists, n, count);

  std::vector<double> centre(static_cast<size_t>(count) * 3, 0.0);
  std::vector<size_t> members(static_cast<size_t>(count), 0);
  for (size_t i = 0; i < n; ++i) {
    double* c = &centre[static_cast<size_t>(label[i]) * 3];
    c[0] += positions[i].x;
    c[1] += positions[i].y;
    c[2] += positions[i].z;
    ++members[static_cast<size_t>(label[i])];
  }
  std::vector<int> seed(static_cast<size_t>(count), -1);
  std::vector<double> farthest(static_cast<size_t>(count), -1.0);
  for (size_t i = 0; i < n; ++i) {
    const size_t l = static_cast<size_t>(label[i]);
    const double m = static_cast<double>(members[l]);
    const double dx = positions[i].x - centre[l * 3] / m, dy = positions[i].y - centre[l * 3 + 1] / m,
                 dz = positions[i].z - centre[l * 3 + 2] / m;
    const double d = dx * dx + dy * dy + dz * dz;
    if (d > farthest[l]) {
      farthest[l] = d;
      seed[l] = static_cast<int>(i);
    }
  }

  const std::vector<std::pair<int, int>> chosen =
      spanningTree(normals, lists, n - static_cast<size_t>(count), progress, 0.5 * weight);
  if (progress && progress->cancelled()) return out;
  // The tree's edges both ways, as compressed rows for the walk.
  std::vector<size_t> start(n + 1, 0);
  for (const auto& c : chosen) {
    ++start[static_cast<size_t>(c.first) + 1];
    ++start[static_cast<size_t>(c.second) + 1];
  }
  for (size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<int> next(start[n]);
  {
    std::vector<size_t> fill(start.begin(), start.end() - 1);
    for (const auto& c : chosen) {
      next[fill[static_cast<size_t>(c.first)]++] = c.second;
      next[fill[static_cast<size_t>(c.second)]++] = c.first;
    }
  }

  // Each piece's signs from its seed along the tree.
  std::vector<char> done(n, 0);
  std::vector<int> stack;
  const size_t walkStep = std::max<size_t>(1, n / 100);
  size_t walked = 0;
  for (int piece = 0; piece < count; ++piece) {
    const size_t s = static_cast<size_t>(seed[static_cast<size_t>(piece)]);
    if (sign == Sign::Outward) {
      const double m = static_cast<double>(members[static_cast<size_t>(piece)]);
      const Vector3D c(static_cast<float>(centre[static_cast<size_t>(piece) * 3] / m),
                       static_cast<float>(centre[static_cast<size_t>(piece) * 3 + 1] / m),
                       static_cast<float>(centre[static_cast<size_t>(piece) * 3 + 2] / m));
      if (Vector3D::dotProduct(out[s], positions[s] - c) < 0.0f) out[s] = -out[s];
    }
    done[s] = 1;
    stack.push_back(static_cast<int>(s));
    while (!stack.empty()) {
      const size_t v = static_cast<size_t>(stack.back());
      stack.pop_back();
      for (size_t k = start[v]; k < start[v + 1]; ++k) {
        const size_t t = static_cast<size_t>(next[k]);
        if (done[t]) continue;
        done[t] = 1;
        if (Vector3D::dotProduct(out[v], out[t]) < 0.0f) out[t] = -out[t];
        stack.push_back(static_cast<int>(t));
      }
      if (progress && ++walked % walkStep == 0 &&
          !progress->report(weight * (0.5 + 0.5 * static_cast<double>(walked) / static_cast<double>(n))))
        return out;
    }
  }

  if (sign == Sign::Reference) {
    std::vector<double> vote(static_cast<size_t>(count), 0.0);
    for (size_t i = 0; i < n; ++i)
      vote[static_cast<size_t>(label[i])] += Vector3D::dotProduct(out[i], normals[i]);
    for (size_t i = 0; i < n; ++i)
      if (vote[static_cast<size_t>(label[i])] < 0.0) out[i] = -out[i];
  }
  return out;
}

// The region growing of findOutwardRegion (its defaults: seeds the extreme
// points along the six axes turned outward, steps to a neighbour whose normal
// is less than 90 degrees off) over the neighbour lists already at hand. What
// it reaches does not depend on the order of the steps, so a plain stack does
// instead of a priority queue. 1 for every point reached.
std::vector<char> outwardRegion(const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals,
                                const NeighbourLists& lists) {
  const size_t n = positions.size();
  std::vector<char> reached(n, 0);
  if (n == 0) return reached;
  size_t extreme[6] = {0, 0, 0, 0, 0, 0};
  for (size_t i = 1; i < n; ++i)
    for (int a = 0; a < 3; ++a) {
      if (positions[i][a] > positions[extreme[a]][a]) extreme[a] = i;
      if (positions[i][a] < positions[extreme[a + 3]][a]) extreme[a + 3] = i;
    }
  // The seeds' working normals, turned in axis order (a point extreme along
  // two axes is turned for both in turn).
  std::vector<std::pair<size_t, Vector3D>> seeds;
  for (int a = 0; a < 6; ++a) {
    const size_t s = extreme[a];
    auto it = std::find_if(seeds.begin(), seeds.end(), [s](const auto& e) { return e.first == s; });
    if (it == seeds.end()) it = seeds.insert(seeds.end(), {s, normals[s]});
    const float c = it->second[a % 3];
    if ((a < 3 ? c : -c) < 0.0f) it->second = -it->second;
  }
  auto normal = [&](size_t i) -> Vector3D {
    for (const auto& e : seeds)
      if (e.first == i) return e.second;
    return normals[i];
  };
  std::vector<size_t> stack;
  for (size_t s : extreme)
    if (!reached[s]) {
      reached[s] = 1;
      stack.push_back(s);
    }
  while (!stack.empty()) {
    const size_t s = stack.back();
    stack.pop_back();
    const Vector3D ns = normal(s);
    const int* row = lists.row(s);
    for (int j = 0; j < lists.width && row[j] >= 0; ++j) {
      const size_t t = static_cast<size_t>(row[j]);
      if (reached[t]) continue;
      // Every seed is reached from the start, so t is none: its own normal.
      const float cost = 1.0f - Vector3D::dotProduct(ns, normals[t]);
      if (cost < 1.0f) {  // false for NaN too
        reached[t] = 1;
        stack.push_back(t);
        __builtin_prefetch(lists.row(t));
      }
    }
  }
  return reached;
}

// A cloud whose normals all point inward is consistent, so neither the
// region growing nor the tree turns it round: the extreme points of each
// piece along the six axes vote on its side.
size_t faceOutward(const std::vector<Vector3D>& positions, std::vector<Vector3D>& normals,
                   const NeighbourLists& lists) {
  const size_t n = positions.size();
  int count = 0;
  const std::vector<int> label = listPieces(lists, n, count);
  std::vector<int> extreme(static_cast<size_t>(count) * 6, -1);
  for (size_t i = 0; i < n; ++i) {
    int* e = &extreme[static_cast<size_t>(label[i]) * 6];
    for (int a = 0; a < 3; ++a) {
      if (e[a] < 0 || positions[i][a] > positions[static_cast<size_t>(e[a])][a]) e[a] = static_cast<int>(i);
      if (e[a + 3] < 0 || positions[i][a] < positions[static_cast<size_t>(e[a + 3])][a]) e[a + 3] = static_cast<int>(i);
    }
  }
  size_t flips = 0;
  std::vector<char> turn(static_cast<size_t>(count), 0);
  for (int piece = 0; piece < count; ++piece) {
    float vote = 0.0f;
    for (int a = 0; a < 6; ++a) {
      const int s = extreme[static_cast<size_t>(piece) * 6 + static_cast<size_t>(a)];
      const float component = normals[static_cast<size_t>(s)][a % 3];
      vote += a < 3 ? component : -component;
    }
    turn[static_cast<size_t>(piece)] = vote < 0.0f;
  }
  for (size_t i = 0; i < n; ++i)
    if (turn[static_cast<size_t>(label[i])]) {
      normals[i] = -normals[i];
      ++flips;
    }
  return flips;
}

std::vector<Vector3D> planeNormals(const std::vector<Vector3D>& positions, int k, int threads = 1,
                                   Progress* progress = nullptr, double weight = 0.0,
                                   const NeighbourHood* tree = nullptr) {
  std::vector<Vector3D> out(positions.size());
  const std::unique_ptr<NeighbourHood> hood =
      tree ? tree->share() : std::make_unique<NeighbourHood>(positions.data(), static_cast<int>(positions.size()), k);
  hood->setNofNeighbours(k);
  forEachPoint(*hood, positions.size(), threads, progress, weight, [&](size_t i, NeighbourHood& h) {
    h.setSourcePoint(positions[i]);
    out[i] = h.computeNormal();
  });
  return out;
}

// The outlier test of findOutliers (same flags, bit for bit) on threads: the
// nearest other point at a different position gives the mean spacing, the
// centre of mass of the k nearest the distance. One query serves both unless
// all k found lie on the point itself.
// Mean of the nearest-neighbour distances that were measured (those not
// below 0); 0 when none was.
template <typename Real>
float meanMeasured(const std::vector<Real>& nearest) {
  double sum = 0.0;
  size_t counted = 0;
  for (const double d : nearest)
    if (d >= 0.0) {
      sum += d;
      ++counted;
    }
  return counted > 0 ? static_cast<float>(sum / static_cast<double>(counted)) : 0.0f;
}

struct PlaneSamples;
void samplePlane(const NeighbourHood& h, size_t i, const Vector3D& p, const std::vector<Vector3D>& slotNormals,
                 PlaneSamples& s);

// plane, when given, also receives the plane test's samples of every point
// (normals and where as the plane test takes them; no where: positions are
// the cloud's): the same query serves both tests. tree, when given, is
// searched when it holds a tree over positions, and otherwise receives the
// one built here, for later searches of the same points. wide, when its
// width is above k - 1, receives that many nearest others of every point
// from the same queries, for the steps after the drops (see keptLists).
std::vector<char> farOutliers(const std::vector<Vector3D>& positions, int k, float tolerance, int threads,
                              Progress* progress, double weight, PlaneSamples* plane = nullptr,
                              const std::vector<Vector3D>* normals = nullptr, const std::vector<size_t>* where = nullptr,
                              std::unique_ptr<NeighbourHood>* tree = nullptr, NeighbourLists* wide = nullptr) {
  const int n = static_cast<int>(positions.size());
  if (k < 1 || n < k) return {};
  std::unique_ptr<NeighbourHood> index = tree && *tree && (*tree)->size() == positions.size()
                                             ? std::move(*tree)
                                             : std::make_unique<NeighbourHood>(positions.data(), n, std::max(k, 2));
  const NeighbourHood& hood = *index;
  const int asked = std::max(k, 2);
  const bool widening = wide && wide->width > asked - 1;
  if (widening) wide->index.assign(positions.size() * static_cast<size_t>(wide->width), -1);
  std::vector<Vector3D> slotNormals;
  if (plane) {
    const std::vector<int>& order = hood.spatialOrder();
    slotNormals.resize(order.size());
    for (size_t t = 0; t < order.size(); ++t) {
      const size_t i = static_cast<size_t>(order[t]);
      slotNormals[t] = (*normals)[where ? (*where)[i] : i];
    }
  }
  std::vector<float> nearest(positions.size(), -1.0f);  // float lengths: a double array would hold the same values
  std::vector<float> offCentre(positions.size(), 0.0f);
  std::vector<char> hasCentre(positions.size(), 0);
  if (!forEachPoint(hood, positions.size(), threads, progress, weight, [&](size_t i, NeighbourHood& h) {
        const Vector3D& p = positions[i];
        if (widening) {
          h.setNofNeighbours(wide->width + 1);
          h.setSourcePoint(p);
          rowFromQuery(h, static_cast<int>(i), wide->index.data() + i * static_cast<size_t>(wide->width), wide->width);
          h.keepNearest(asked);
        } else {
          h.setNofNeighbours(asked);
          h.setSourcePoint(p);
        }
        int found = h.getNofFoundNeighbours();
        bool spaced = false;
        for (int j = 1; j < found; ++j) {
          const float d = (h.getNeighbourPosition(j) - p).getLength();
          if (d == 0.0f) continue;
          if (std::isfinite(d)) nearest[i] = d;
          spaced = true;
          break;
        }
        if (!spaced && found == asked) {
          // Only duplicates so far: widen as meanNearestSpacing does.
          int kk = 2;
          h.setNofNeighbours(kk);
          h.setSourcePoint(p);
          while (h.getNofFoundNeighbours() == kk && h.getSquaredDistance(kk - 1) == 0.0f && kk <= 64) {
            kk *= 2;
            h.setNofNeighbours(kk);
            h.setSourcePoint(p);
          }
          for (int j = 1; j < h.getNofFoundNeighbours(); ++j) {
            const float d = (h.getNeighbourPosition(j) - p).getLength();
            if (d == 0.0f) continue;
            if (std::isfinite(d)) nearest[i] = d;
            break;
          }
        }
        if (k < 2 || !spaced) {
          h.setNofNeighbours(k);
          h.setSourcePoint(p);
        }
        found = h.getNofFoundNeighbours();
        Vector3D c;
        for (int j = 0; j < found; ++j) c += h.getNeighbourPosition(j);
        if (found > 0) c = c / static_cast<float>(found);
        hasCentre[i] = found > 0;
        offCentre[i] = (p - c).getLength();
        if (plane) samplePlane(h, i, p, slotNormals, *plane);
      }))
    return {};
  const float limit = meanMeasured(nearest) * tolerance;
  std::vector<char> outlier(positions.size(), 0);
  for (size_t i = 0; i < positions.size(); ++i) outlier[i] = hasCentre[i] && offCentre[i] < limit ? 0 : 1;
  if (tree) *tree = std::move(index);
  return outlier;
}

// Plane through the found neighbours other than self (centre and unit
// normal): a stray point a few spacings off the surface, fitted together with
// the surface points, would tilt the plane until it lies in it. Smallest axis
// of the covariance by power steps on trace - C, started from the plane with
// self (the two are close for every point that is not a stray).
Vector3D planeOfOthers(const NeighbourHood& hood, int self, Vector3D& centre) {
  const int found = hood.getNofFoundNeighbours();
  double mean[3] = {0, 0, 0};
  int count = 0;
  for (int j = 0; j < found; ++j) {
    if (hood.getNeighbourPositionIndex(j) == self) continue;
    const Vector3D p = hood.getNeighbourPosition(j);
    for (int a = 0; a < 3; ++a) mean[a] += p[a];
    ++count;
  }
  if (count < 3) {
    centre = hood.getNeighbourPosition(0);
    return hood.computeNormal();
  }
  for (double& m : mean) m /= count;
  centre = Vector3D(static_cast<float>(mean[0]), static_cast<float>(mean[1]), static_cast<float>(mean[2]));
  double c[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int j = 0; j < found; ++j) {
    if (hood.getNeighbourPositionIndex(j) == self) continue;
    const Vector3D p = hood.getNeighbourPosition(j);
    const double d[3] = {p.x - mean[0], p.y - mean[1], p.z - mean[2]};
    for (int r = 0; r < 3; ++r)
      for (int q = 0; q < 3; ++q) c[r][q] += d[r] * d[q];
  }
  const double trace = c[0][0] + c[1][1] + c[2][2];
  Vector3D start = hood.computeNormal() + Vector3D(0.01f, 0.02f, 0.03f);
  double v[3] = {start.x, start.y, start.z};
  for (int step = 0; step < 40; ++step) {
    double next[3];
    for (int r = 0; r < 3; ++r) next[r] = trace * v[r] - (c[r][0] * v[0] + c[r][1] * v[1] + c[r][2] * v[2]);
    const double length = std::sqrt(next[0] * next[0] + next[1] * next[1] + next[2] * next[2]);
    if (!(length > 0.0)) break;
    for (int r = 0; r < 3; ++r) v[r] = next[r] / length;
  }
  return Vector3D(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
}

// Main axis of the found neighbours' normals (the query point excluded),
// regardless of their signs: a few power steps on sum n n^T from start.
// normalOf(j) gives the normal of the j-th found neighbour.
template <typename NormalOf>
Vector3D principalDirection(const NeighbourHood& hood, NormalOf normalOf, Vector3D v) {
  double m[3][3] = {{0, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  for (int j = 1; j < hood.getNofFoundNeighbours(); ++j) {
    const Vector3D& n = normalOf(j);
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) m[r][c] += static_cast<double>(n[r]) * n[c];
  }
  for (int step = 0; step < 8; ++step) {
    Vector3D next;
    for (int r = 0; r < 3; ++r)
      next[r] = static_cast<float>(m[r][0] * v.x + m[r][1] * v.y + m[r][2] * v.z);
    const float length = next.getLength();
    if (!(length > 0.0f)) break;
    v = next / length;
  }
  return v;
}

// What the plane test needs of point i, from a k-nearest query around it
// (i indexes the points tested, where maps them into the cloud).
struct PlaneSamples {
  std::vector<float> distance, reach;
  std::vector<Vector3D> planeNormal;
  std::vector<double> nearest;
  NeighbourLists lists;  // width 0 when not wanted
  void resize(size_t n, int k, bool withLists) {
    distance.assign(n, 0.0f);
    reach.assign(n, 0.0f);
    planeNormal.assign(n, Vector3D());
    nearest.assign(n, -1.0);
    lists.width = withLists ? std::max(k - 1, 0) : 0;
    lists.index.assign(withLists ? n * static_cast<size_t>(lists.width) : 0, -1);
  }
  // Leaves the rows of the points not dropped, in order, their lists
  // renumbered. A row whose list held a dropped point is stale in redo: its
  // k nearest among the rest are not all known. Needs the lists.
  void dropRows(const std::vector<char>& drop, std::vector<size_t>& redo) {
    const size_t w = static_cast<size_t>(lists.width);
    std::vector<int> to(drop.size(), -1);
    size_t kept = 0;
    for (size_t i = 0; i < drop.size(); ++i)
      if (!drop[i]) to[i] = static_cast<int>(kept++);
    redo.clear();
    for (size_t i = 0; i < drop.size(); ++i) {
      if (drop[i]) continue;
      const size_t at = static_cast<size_t>(to[i]);
      distance[at] = distance[i];
      reach[at] = reach[i];
      planeNormal[at] = planeNormal[i];
      nearest[at] = nearest[i];
      bool stale = false;
      for (size_t j = 0; j < w; ++j) {
        const int t = lists.index[i * w + j];
        const int mapped = t < 0 ? -1 : to[static_cast<size_t>(t)];
        stale = stale || (t >= 0 && mapped < 0);
        lists.index[at * w + j] = mapped;
      }
      if (stale) redo.push_back(at);
    }
    distance.resize(kept);
    reach.resize(kept);
    planeNormal.resize(kept);
    nearest.resize(kept);
    lists.index.resize(kept * w);
  }
};

template <typename NormalOf>
void samplePlaneOf(const NeighbourHood& h, size_t i, const Vector3D& p, NormalOf normalOf, PlaneSamples& s) {
  const int found = h.getNofFoundNeighbours();
  Vector3D centre;
  // The neighbours' normals give the plane's direction where the cloud has
  // them: a second stray among the neighbours tilts a fitted plane, it
  // hardly moves the main direction of eight surface normals.
  s.planeNormal[i] = principalDirection(h, normalOf, planeOfOthers(h, static_cast<int>(i), centre));
  s.distance[i] = std::fabs(Vector3D::dotProduct(p - centre, s.planeNormal[i]));
  s.reach[i] = found > 0 ? h.getSquaredDistance(found - 1) : 0.0f;
  for (int j = 0; j < found; ++j)
    if (h.getSquaredDistance(j) > 0.0f) {
      s.nearest[i] = std::sqrt(static_cast<double>(h.getSquaredDistance(j)));
      break;
    }
  if (s.lists.width > 0) {
    rowFromQuery(h, static_cast<int>(i), s.lists.index.data() + i * static_cast<size_t>(s.lists.width), s.lists.width);
  }
}

void samplePlane(const NeighbourHood& h, size_t i, const Vector3D& p, const std::vector<Vector3D>& normals,
                 const std::vector<size_t>& where, PlaneSamples& s) {
  samplePlaneOf(h, i, p, [&](int j) -> const Vector3D& {
    return normals[where[static_cast<size_t>(h.getNeighbourPositionIndex(j))]];
  }, s);
}

// The same with the normals copied into the tree's order (by slot), which
// neighbouring queries read close together.
void samplePlane(const NeighbourHood& h, size_t i, const Vector3D& p, const std::vector<Vector3D>& slotNormals,
                 PlaneSamples& s) {
  samplePlaneOf(h, i, p, [&](int j) -> const Vector3D& {
    return slotNormals[static_cast<size_t>(h.getNeighbourSlot(j))];
  }, s);
}

// Median distance to the neighbours' plane, in mean spacings, above which a
// scan counts as noisy for the stray test.
constexpr float NoisyPlaneDistance = 0.1f;
// How many times its neighbours' median height a point of a noisy scan may
// lie off their plane: 4 kept two thirds of the false drops of that scan, 6
// all but a tenth, and lowered the hole rms of bench/noisy.sh's noisy rows by
// 2%; its rows without noise come out bit for bit as before.
constexpr float NoisyStraySpreads = 6.0f;
// A clean scan's stray near the surface: its height off its neighbours
// exceeds theirs by this many times what is typical there, and by at least
// this share of a spacing. On bench/noisy.sh's outlier scans it keeps 1 of
// the 8 strays the limit kept (two spheres, 0.5%) and 19 of 46 (bumpy torus,
// 2%), and drops no point of the 30 clean and flipped scans; 6 and 0.15
// dropped surface points of the bumpy torus, whose bumps are as high.
constexpr float CleanStraySpreads = 10.0f;
constexpr float CleanStrayFloor = 0.3f;
// Widest row of neighbour lists the plane test reads (k is at most 99).
constexpr int MaxRow = 99;

// Stray points close enough to the surface to pass the centre-of-mass test
// still carry random normals, and each grows a bubble in the field: the ones
// far off their neighbours' plane go, the ones on it get its normal.
// lists, when given, receives every kept point's k - 1 nearest others (as
// neighbourLists gives them for the points that were kept on entry).
// samples, when they cover the points kept on entry, stand in for the query
// pass (the outlier test made them from the same points and k), but for the
// rows in redo, which are taken again.
bool offPlane(PointCloud& cloud, std::vector<char>& keep, int k, float tolerance, CleaningReport& report, int threads,
              Progress& progress, double weight, NeighbourLists* lists = nullptr, PlaneSamples* samples = nullptr,
              const std::vector<size_t>* redo = nullptr) {
  std::vector<Vector3D> positions;
  std::vector<size_t> where;
  for (size_t i = 0; i < cloud.size(); ++i)
    if (keep[i]) {
      positions.push_back(cloud.positions[i]);
      where.push_back(i);
    }
  if (positions.size() <= static_cast<size_t>(k)) return progress.advance(weight);
  std::unique_ptr<NeighbourHood> index;
  auto hood = [&]() -> const NeighbourHood& {
    if (!index) index = std::make_unique<NeighbourHood>(positions.data(), static_cast<int>(positions.size()), k);
    return *index;
  };
  PlaneSamples own;
  const bool given = samples && samples->distance.size() == positions.size();
  if (!given) {
    own.resize(positions.size(), k, lists != nullptr);
    if (!forEachPoint(hood(), positions.size(), threads, &progress, weight, [&](size_t i, NeighbourHood& h) {
          h.setSourcePoint(positions[i]);
          samplePlane(h, i, positions[i], cloud.normals, where, own);
        }))
      return false;
  } else {
    // The samples' rows the outlier drops left stale are taken again.
    if (redo && !redo->empty() &&
        !forEachPoint(hood(), redo->size(), threads, nullptr, 0.0, [&](size_t j, NeighbourHood& h) {
          const size_t i = (*redo)[j];
          h.setSourcePoint(positions[i]);
          samplePlane(h, i, positions[i], cloud.normals, where, *samples);
        }))
      return false;
    if (!progress.advance(weight)) return false;
  }
  PlaneSamples& got = given ? *samples : own;
  if (lists) *lists = std::move(got.lists);
  std::vector<float>& distance = got.distance;
  std::vector<float>& reach = got.reach;
  std::vector<Vector3D>& planeNormal = got.planeNormal;
  std::vector<double>& nearest = got.nearest;
  std::vector<float> sorted = distance;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const float median = sorted[sorted.size() / 2];
  const float meanSpacing = meanMeasured(nearest);
  const float limit = std::max(tolerance * median, meanSpacing);
  // Stray points among stray points pass both tests above (their neighbours
  // are strays too), but their neighbourhood is far wider than the surface's.
  sorted = reach;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const float reachLimit = 16.0f * sorted[sorted.size() / 2];  // squared: four times the median reach
  // Where the noise is as wide as a neighbourhood, points at the edge of the
  // noise have all their neighbours on one side and lie off their plane as
  // far as a stray does (2% of a 1M-point scan at noise 0.004 of the
  // diagonal). There a point stays when it is within a few times its
  // neighbours' own spread along the plane normal; the denoising then moves
  // it in. A clean scan's median distance is under a fiftieth of the spacing,
  // so clean scans are tested as before.
  const NeighbourLists& others = lists ? *lists : got.lists;
  const bool noisy = median > NoisyPlaneDistance * meanSpacing && others.width > 0;
  // Median of value(t) over the others of i; 0 when fewer than three.
  auto overRow = [&](size_t i, auto value) {
    const int* row = others.row(i);
    float h[MaxRow];
    int count = 0;
    for (int j = 0; j < others.width && j < MaxRow && row[j] >= 0; ++j) h[count++] = value(static_cast<size_t>(row[j]));
    if (count < 3) return 0.0f;
    std::nth_element(h, h + count / 2, h + count);
    return h[count / 2];
  };
  auto withinSpread = [&](size_t i) {
    const int* row = others.row(i);
    Vector3D centre;
    int count = 0;
    for (; count < others.width && row[count] >= 0; ++count) centre += positions[static_cast<size_t>(row[count])];
    if (count < 3) return false;
    centre = centre / static_cast<float>(count);
    const float spread =
        overRow(i, [&](size_t t) { return std::fabs(Vector3D::dotProduct(positions[t] - centre, planeNormal[i])); });
    return distance[i] < NoisyStraySpreads * spread;
  };
  // On a clean scan a stray that landed within a spacing of the surface
  // passes the limit above and raises a bump as high as its offset. Its
  // height off its neighbours, as their median height over its plane says
  // (their mean would lean toward a stray among them, so that the stray's
  // neighbours seemed off as well), exceeds theirs by many times what theirs
  // exceed their own neighbours'; on a curved or bumpy part all of them are
  // about as high, by how much it bends.
  std::vector<float> height, excess;
  float typicalExcess = 0.0f;
  if (!noisy && others.width > 0) {
    height.resize(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
      height[i] = overRow(i, [&](size_t t) { return Vector3D::dotProduct(positions[t] - positions[i], planeNormal[i]); });
    excess.resize(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
      excess[i] = std::fabs(height[i] - overRow(i, [&](size_t t) {
                              return Vector3D::dotProduct(planeNormal[i], planeNormal[t]) < 0.0f ? -height[t] : height[t];
                            }));
    std::vector<float> sorted = excess;
    std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
    typicalExcess = sorted[sorted.size() / 2];
  }
  // How many of i's others have a normal within about 25 degrees of the
  // line along d (of length dLength), and how many others there are.
  auto normalsAlong = [&](size_t i, const Vector3D& d, float dLength, int& count) {
    const int* row = others.row(i);
    int along = 0;
    for (count = 0; count < others.width && row[count] >= 0; ++count) {
      const Vector3D& m = cloud.normals[where[static_cast<size_t>(row[count])]];
      along += std::fabs(Vector3D::dotProduct(d, m)) >= 0.9f * dLength * m.getLength() ? 1 : 0;
    }
    return along;
  };
  // Along a crease the faces' heights differ as much as a stray's: where the
  // neighbours' normals turn by more than about 25 degrees the test is not made.
  auto onACrease = [&](size_t i) {
    int count = 0;
    return normalsAlong(i, planeNormal[i], 1.0f, count) < count;
  };
  auto farOffItsNeighbours = [&](size_t i) {
    if (excess.empty() || excess[i] < CleanStrayFloor * meanSpacing || onACrease(i)) return false;
    const float around = overRow(i, [&](size_t t) { return excess[t]; });
    return excess[i] > CleanStraySpreads * std::max(around, typicalExcess);
  };
  auto sharedByNeighbours = [&](size_t i, const Vector3D& n, float length) {
    int count = 0;
    const int along = normalsAlong(i, n, length, count);
    return count > 0 && 3 * along >= count;
  };
  for (size_t i = 0; i < positions.size(); ++i) {
    if ((distance[i] > limit && !(noisy && withinSpread(i))) || reach[i] > reachLimit || farOffItsNeighbours(i)) {
      keep[where[i]] = 0;
      ++report.droppedOffPlane;
      continue;
    }
    Vector3D& n = cloud.normals[where[i]];
    const float length = n.getLength();
    if (!(length > 0.0f)) continue;
    // The neighbours' own normals, not a fitted plane: under position noise
    // the plane over a few points tilts while the scanner's normals stay right.
    // At a crease their main direction is either face's or between the two,
    // while a third or more of them lie within 25 degrees of the point's own
    // (on one face, all but parallel to it): kept.
    if (std::fabs(Vector3D::dotProduct(n, planeNormal[i])) < 0.5f * length && !sharedByNeighbours(i, n, length)) {
      n = planeNormal[i];
      ++report.normalsRefit;
    }
  }
  return true;
}

// A unit tangent basis u, v square to the unit axis.
void tangentBasis(const double axis[3], double u[3], double v[3]) {
  if (std::fabs(axis[0]) < 0.6) u[0] = 0.0, u[1] = axis[2], u[2] = -axis[1];
  else u[0] = -axis[2], u[1] = 0.0, u[2] = axis[0];
  const double ul = std::sqrt(u[0] * u[0] + u[1] * u[1] + u[2] * u[2]);
  for (int c = 0; c < 3; ++c) u[c] /= ul;
  v[0] = axis[1] * u[2] - axis[2] * u[1];
  v[1] = axis[2] * u[0] - axis[0] * u[2];
  v[2] = axis[0] * u[1] - axis[1] * u[0];
}

// The neighbours' normals as a linear function of the offset along their
// plane (weighted as projectOnNeighbours weighs them), taken at the point
// itself. Their plain mean is the normal at their centre, which at a hole's
// rim lies a neighbourhood's radius inside: on a curved part the rim's
// normals tilt inward by as much as the surface turns over that distance,
// every pass moves the rim's points along the tilt, and the fill starts from
// the rim they make. Leaves axis (unit, the mean normal) as it is when the
// offsets span no plane.
void interceptNormal(const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals, size_t i,
                     const int* row, int count, double r2, double axis[3]) {
  const Vector3D& p = positions[i];
  const Vector3D& own = normals[i];
  double u[3], v[3];
  tangentBasis(axis, u, v);
  // Normal equations of n = a + b s + c t over (1, s, t), self at (0, 0) with weight 1.
  double m[3][3] = {{1, 0, 0}, {0, 0, 0}, {0, 0, 0}};
  double rhs[3][3] = {{own.x, own.y, own.z}, {0, 0, 0}, {0, 0, 0}};
  for (int j = 0; j < count; ++j) {
    const size_t t = static_cast<size_t>(row[j]);
    const Vector3D d = positions[t] - p;
    const double f = 1.0 - static_cast<double>(d.getSquaredLength()) / r2;
    const double w = f * f;
    const double x[3] = {1.0, d.x * u[0] + d.y * u[1] + d.z * u[2], d.x * v[0] + d.y * v[1] + d.z * v[2]};
    const Vector3D& n = normals[t];
    const double sign = Vector3D::dotProduct(n, own) < 0.0f ? -1.0 : 1.0;
    const double y[3] = {sign * n.x, sign * n.y, sign * n.z};
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) m[r][c] += w * x[r] * x[c];
      for (int c = 0; c < 3; ++c) rhs[r][c] += w * x[r] * y[c];
    }
  }
  // Cramer's rule for the first unknown (the intercept) of each component.
  auto det = [](const double a[3][3]) {
    return a[0][0] * (a[1][1] * a[2][2] - a[1][2] * a[2][1]) - a[0][1] * (a[1][0] * a[2][2] - a[1][2] * a[2][0]) +
           a[0][2] * (a[1][0] * a[2][1] - a[1][1] * a[2][0]);
  };
  const double whole = det(m);
  // Offsets along one line only, or none: no plane to take the slope over.
  if (!(whole > 1e-9 * m[0][0] * (m[1][1] + m[2][2]) * (m[1][1] + m[2][2]))) return;
  double intercept[3];
  for (int c = 0; c < 3; ++c) {
    double a[3][3];
    for (int r = 0; r < 3; ++r) {
      a[r][0] = rhs[r][c];
      a[r][1] = m[r][1];
      a[r][2] = m[r][2];
    }
    intercept[c] = det(a) / whole;
  }
  const double length = std::sqrt(intercept[0] * intercept[0] + intercept[1] * intercept[1] + intercept[2] * intercept[2]);
  if (!(length > 0.0) || intercept[0] * axis[0] + intercept[1] * axis[1] + intercept[2] * axis[2] <= 0.0) return;
  for (int c = 0; c < 3; ++c) axis[c] = intercept[c] / length;
}

// One denoising step for point i: onto the plane through the weighted mean
// of its neighbours (itself included), normal to their weighted mean normal,
// the weights falling smoothly to near 0 at the farthest. The plane of the
// normals, not of the positions: under noise as large as the spacing a
// position fit tilts at random, the normals' mean does not. Writes the moved
// point and that mean normal, signed as the point's own; false when the
// normals cancel.
// Along chords each neighbour's offset is taken along the mean of its
// normal and that mean normal instead: on a sphere the chord between two
// points is square to the sum of their normals, so curvature no longer pulls
// the point inward and the passes do not shrink bumps. Scanned normals, which
// do not carry the position noise, do so everywhere, and at a rim their
// normal is the intercept of a fit along the plane. Estimated ones do so
// inside only: at a rim their tilt, times the neighbours' centre a radius
// off, would push the rim off the surface (hole rms 0.00185 -> 0.00302 on
// the positions-only sphere of bench/noisy.sh), and a fit along the plane of
// noisy normals extrapolates their noise.
enum class Chords { Scanned, Estimated };
bool projectOnNeighbours(const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals, size_t i,
                         const int* row, int width, Chords chords, Vector3D& moved, Vector3D& normal) {
  const Vector3D& p = positions[i];
  const Vector3D& own = normals[i];
  // The row's points, normals and squared distances, gathered once for the
  // three sums below.
  constexpr int Held = 64;
  float heldQ[Held][3], heldM[Held][3], heldD[Held];
  double heldF[Held];  // the weights' roots and signs, for the chords' sum
  bool heldFlip[Held];
  const bool holding = width <= Held;
  float reach = 0.0f;
  int count = 0;
  for (; count < width && row[count] >= 0; ++count) {
    const size_t t = static_cast<size_t>(row[count]);
    const float d = (positions[t] - p).getSquaredLength();
    if (holding) {
      const Vector3D& q = positions[t];
      const Vector3D& m = normals[t];
      heldQ[count][0] = q.x, heldQ[count][1] = q.y, heldQ[count][2] = q.z;
      heldM[count][0] = m.x, heldM[count][1] = m.y, heldM[count][2] = m.z;
      heldD[count] = d;
    }
    reach = std::max(reach, d);
  }
  if (!(reach > 0.0f)) return false;
  const double r2 = 1.0201 * reach;  // the farthest keeps a small weight
  double sum = 1.0, mean[3] = {p.x, p.y, p.z}, axis[3] = {own.x, own.y, own.z};
  for (int j = 0; j < count; ++j) {
    const size_t t = static_cast<size_t>(row[j]);
    const Vector3D q = holding ? Vector3D(heldQ[j][0], heldQ[j][1], heldQ[j][2]) : positions[t];
    const Vector3D m = holding ? Vector3D(heldM[j][0], heldM[j][1], heldM[j][2]) : normals[t];
    const double f = 1.0 - static_cast<double>(holding ? heldD[j] : (q - p).getSquaredLength()) / r2;
    const double w = f * f;
    const bool flip = Vector3D::dotProduct(m, own) < 0.0f;
    if (holding) heldF[j] = f, heldFlip[j] = flip;
    const double s = flip ? -w : w;
    sum += w;
    for (int a = 0; a < 3; ++a) {
      mean[a] += w * q[a];
      axis[a] += s * m[a];
    }
  }
  const double length = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
  if (!(length > 0.0)) return false;
  for (double& a : axis) a /= length;
  bool alongChords = true;
  {
    // Inside the scan the neighbours' centre lies near the point and their
    // mean normal is its own; only where it lies off along the plane (a rim:
    // over 0.15 of the reach, about 1.5 times what 30 points spread inside
    // give) is the fit worth its time, and do estimated normals leave the
    // chords. On every pass the fit cost a noise-0.01 scan a sixth more
    // time; at 0.2 the bumpy torus's rims kept a tilt.
    double c[3], along = 0.0, off = 0.0;
    for (int a = 0; a < 3; ++a) {
      c[a] = mean[a] / sum - p[a];
      along += c[a] * axis[a];
    }
    for (int a = 0; a < 3; ++a) off += (c[a] - along * axis[a]) * (c[a] - along * axis[a]);
    if (off > 0.0225 * reach) {
      if (chords == Chords::Scanned) interceptNormal(positions, normals, i, row, count, r2, axis);
      else alongChords = false;
    }
  }
  double offset = 0.0;
  for (int a = 0; a < 3; ++a) offset += (mean[a] / sum - p[a]) * axis[a];
  if (alongChords) {
    offset = 0.0;
    for (int j = 0; j < count; ++j) {
      const size_t t = static_cast<size_t>(row[j]);
      const Vector3D q = holding ? Vector3D(heldQ[j][0], heldQ[j][1], heldQ[j][2]) : positions[t];
      const Vector3D m = holding ? Vector3D(heldM[j][0], heldM[j][1], heldM[j][2]) : normals[t];
      const double f = holding ? heldF[j] : 1.0 - static_cast<double>((q - p).getSquaredLength()) / r2;
      const double half = (holding ? heldFlip[j] : Vector3D::dotProduct(m, own) < 0.0f) ? -0.5 : 0.5;
      for (int a = 0; a < 3; ++a) offset += f * f * (q[a] - p[a]) * (0.5 * axis[a] + half * m[a]);
    }
    offset /= sum;
  }
  moved = Vector3D(static_cast<float>(p.x + offset * axis[0]), static_cast<float>(p.y + offset * axis[1]),
                   static_cast<float>(p.z + offset * axis[2]));
  normal = Vector3D(static_cast<float>(axis[0]), static_cast<float>(axis[1]), static_cast<float>(axis[2]));
  return true;
}

template <typename T>
void keepFlagged(std::vector<T>& values, const std::vector<char>& keep) {
  size_t w = 0;
  for (size_t i = 0; i < values.size(); ++i)
    if (keep[i]) values[w++] = values[i];
  values.resize(w);
}

}  // namespace

bool checkCleaningParams(const CleaningParams& p, QString* error) {
  if (!inRange(p.outlierNeighbours, 2, 99, "outlier neighbours", error) ||
      !inRange(p.orientNeighbours, 3, 99, "orientation neighbours", error) ||
      !inRange(static_cast<int>(p.orientMethod), 0, 2, "orientation method", error))
    return false;
  if (p.smoothNormalsK != 0 && !inRange(p.smoothNormalsK, 3, 99, "smooth-normals neighbours", error)) return false;
  if (!(p.outlierTolerance > 0.0f) || !std::isfinite(p.outlierTolerance)) {
    if (error) *error = QString("outlier tolerance %1 must be a finite number above 0").arg(p.outlierTolerance);
    return false;
  }
  if (!(p.planeTolerance > 0.0f) || !std::isfinite(p.planeTolerance)) {
    if (error) *error = QString("plane tolerance %1 must be a finite number above 0").arg(p.planeTolerance);
    return false;
  }
  if (!(p.smoothPointsSigma >= 0.0f && p.smoothPointsSigma <= 20.0f)) {
    if (error) *error = QString("smooth-points sigma %1 outside 0..20").arg(p.smoothPointsSigma);
    return false;
  }
  return true;
}

namespace {
// The first k - 1 neighbours of every row: the lists a query for k would
// give, as rows are sorted by distance and then index.
NeighbourLists prefix(const NeighbourLists& lists, int k) {
  NeighbourLists out;
  out.width = std::min(std::max(k - 1, 0), lists.width);
  const size_t rows = lists.width > 0 ? lists.index.size() / static_cast<size_t>(lists.width) : 0;
  out.index.resize(rows * static_cast<size_t>(out.width));
  for (size_t i = 0; i < rows; ++i)
    std::copy(lists.row(i), lists.row(i) + out.width, out.index.begin() + static_cast<std::ptrdiff_t>(i * out.width));
  return out;
}

// estimateNormals on threads; weight 3 per point. kept, when given, receives
// the neighbour lists, for later steps on the same points. graphK, when
// between 0 and k, keeps the spanning tree on the graphK nearest: the wider
// lists of a noisy scan steady the plane fit, while the tree over them costs
// four times as much and turned the same normals (bench/noisy.sh's
// positions-only rows, same meshes).
bool estimateOrientedNormals(PointCloud& cloud, int k, int threads, Progress& progress,
                             NeighbourLists* kept = nullptr, const NeighbourHood* tree = nullptr, int graphK = 0) {
  const double n = static_cast<double>(cloud.size());
  std::vector<Vector3D> fit;
  NeighbourLists lists;
  if (kept && kept->width >= k - 1 && kept->index.size() == cloud.size() * static_cast<size_t>(kept->width)) {
    // Lists the outlier test took already: the plane of each row, as the
    // search would fit it (the point first, then its neighbours in order).
    lists = kept->width == k - 1 ? std::move(*kept) : prefix(*kept, k);
    fit.assign(cloud.size(), Vector3D());
    if (!forEachIndex(cloud.size(), threads, &progress, 2.0 * n, [&](size_t i) {
          Vector3D near[100];
          fit[i] = NeighbourHood::normalOf(near, rowPoints(cloud.positions, lists, i, k, near));
        }))
      return false;
  } else {
    lists = neighbourLists(cloud.positions, k, threads, &progress, 2.0 * n, &fit, tree);
  }
  if (progress.cancelled()) return false;
  cloud.normals = graphK > 0 && graphK < k
                      ? treeOrientation(cloud.positions, fit, prefix(lists, graphK), Sign::Outward, &progress, n)
                      : treeOrientation(cloud.positions, fit, lists, Sign::Outward, &progress, n);
  if (progress.cancelled()) return false;
  followNeighbours(cloud.normals, lists);
  if (kept) *kept = std::move(lists);
  return progress.advance(n);  // the walk's share
}

// Under noise the normal estimate takes this many times orientNeighbours.
constexpr int NoisyOrientFactor = 4;

// Neighbourhood and pass limit of the denoising. With 30 neighbours the
// residual falls under DenoisedResidual after 2 passes at noise 0.002 of the
// diagonal, 4 or 5 at 0.005 and 10 to 15 at 0.01 (50k points, see
// bench/noisy.sh); 20 neighbours needed more passes for the same result, and
// a fit of the positions instead of the normals tilted under noise at 70.
// More passes than needed shrink curved parts, so they stop at the residual.
constexpr int DenoiseNeighbours = 30;
constexpr int DenoiseMaxPasses = 16;
// Fewest points the sparse neighbour lists are taken among.
constexpr size_t MinSparseSample = 30000;

// The k - 1 nearest points of every point among every stride-th point
// (itself left out), in the layout of neighbourLists.
NeighbourLists sparseNeighbourLists(const std::vector<Vector3D>& positions, int k, size_t stride, int threads) {
  if (stride <= 1) return neighbourLists(positions, k, threads);
  NeighbourLists lists;
  lists.width = std::max(k - 1, 0);
  lists.index.assign(positions.size() * static_cast<size_t>(lists.width), -1);
  std::vector<Vector3D> sample;
  for (size_t i = 0; i < positions.size(); i += stride) sample.push_back(positions[i]);
  if (sample.empty() || lists.width == 0) return lists;
  NeighbourHood hood(sample.data(), static_cast<int>(sample.size()), k);
  forEachPoint(hood, positions.size(), threads, nullptr, 0.0, [&](size_t i, NeighbourHood& h) {
    h.setSourcePoint(positions[i]);
    int* row = lists.index.data() + i * static_cast<size_t>(lists.width);
    int w = 0;
    for (int j = 0; j < h.getNofFoundNeighbours() && w < lists.width; ++j) {
      const size_t t = static_cast<size_t>(h.getNeighbourPositionIndex(j)) * stride;
      if (t != i) row[w++] = static_cast<int>(t);
    }
  });
  return lists;
}

// Pass after pass onto the neighbours' planes (projectOnNeighbours), each
// pass from the last one's points, until the plane residual is under
// DenoisedResidual or stops falling. Normals the scan brought are measured
// apart from the positions' noise: every pass averages those, along the
// chords, and only once, since averaging the averages again and again
// flattens them towards the middle of a neighbourhood and tilts them at hole
// rims (hole rms 12% lower on bench/noisy.sh). Estimated normals carry the
// noise, so they are averaged on from pass to pass; their offsets are taken
// along the chords too except at rims: along the mean normal alone every pass
// pulled a curved part inward (the positions-only torus ended 0.0023 inside
// its surface on average, 0.0005 along the chords; its rms 0.00200 -> 0.00185
// of the diagonal, the bumpy torus's 0.00337 -> 0.00314). The neighbour
// lists come from the points as given (known's, when they reach k): they move by about the
// noise, well within their neighbourhood. Where the noise is several spacings (dense scans) k
// neighbours lie within the noise and a pass barely lowers the residual:
// then the neighbours are taken among every 4th point, so they reach twice
// as far, and so on.
bool denoise(PointCloud& work, int k, int maxPasses, int threads, CleaningReport& report, Progress& progress,
             double weight, const NeighbourLists& known) {
  const double n = static_cast<double>(work.size());
  NeighbourLists lists = known.width >= k - 1 ? prefix(known, k) : neighbourLists(work.positions, k, threads, &progress, n);
  if (known.width >= k - 1 && !progress.advance(n)) return false;
  if (progress.cancelled()) return false;
  report.denoiseNeighbours = k;
  std::vector<Vector3D> moved(work.size()), normals(work.size());
  const double perPass = (weight - n) / maxPasses;
  double previous = report.residualBefore;
  size_t stride = 1;
  const bool scanned = !report.normalsEstimated;
  std::vector<Vector3D> given;
  if (scanned) given = work.normals;
  // The points move by about the noise, a leaf's width or less: one tree,
  // refitted to each pass's points, measures every pass's residual.
  const NeighbourHood tree(work.positions.data(), static_cast<int>(work.size()), PlaneResidualNeighbours);
  for (int pass = 0; pass < maxPasses; ++pass) {
    report.denoiseStride = static_cast<int>(stride);
    const std::vector<Vector3D>& from = scanned ? given : work.normals;
    if (!forEachIndex(work.size(), threads, &progress, perPass, [&](size_t i) {
          prefetchRow(work.positions, lists, i + RowsAhead);
          prefetchRow(from, lists, i + RowsAhead);
          if (!projectOnNeighbours(work.positions, from, i, lists.row(i), lists.width,
                                   scanned ? Chords::Scanned : Chords::Estimated, moved[i], normals[i])) {
            moved[i] = work.positions[i];
            normals[i] = from[i];
          }
        }))
      return false;
    work.positions.swap(moved);
    work.normals.swap(normals);
    report.denoisePasses = pass + 1;
    // 2000 points measure it to about 2%, well within the fifth below; a
    // pass costs less than the measure on more.
    report.residual = residualOf(work, PlaneResidualNeighbours, 2000,
                                 tree.refitOver(work.positions.data(), static_cast<int>(work.size())).get());
    // Under NoisyResidual a pass that lowers the residual by less than a
    // fifth is flattening the shape, not the noise (bumpy torus, 0.01).
    if (report.residual < DenoisedResidual ||
        (report.residual < NoisyResidual && report.residual > 0.8 * previous))
      break;
    if (report.residual > NoisyResidual && report.residual > 0.9 * previous &&
        work.size() / (stride * 4) >= MinSparseSample) {
      stride *= 4;
      lists = sparseNeighbourLists(work.positions, k, stride, threads);
      if (progress.cancelled()) return false;
    }
    previous = report.residual;
  }
  return progress.advance(perPass * (maxPasses - report.denoisePasses));
}

// Neighbours of the rim test (the point itself left out), and how far off
// the point their centre may lie along its plane, in shares of the farthest
// one's distance. The field's own test (15 neighbours, 0.3) flags about one
// point in twelve of a denoised scan, over nine in ten of them inside: the centre
// of 15 points wanders by about a third of their reach. Over 39 it wanders
// by a fifth; on bench/noisy.sh's positions-only torus and bumpy torus with
// 3 holes this test keeps 99-100% of the points within a spacing of a hole
// (the field's 85-89%) and flags 870-930 points instead of 3650.
constexpr int RimTestNeighbours = 39;
constexpr float RimCentreShare = 0.25f;
// Inner points a rim point's surface is fitted over. Over bench/noisy.sh's
// positions-only torus, sphere and bumpy torus with 3 holes (seeds 5 to 8)
// and a test torus, hole rms against the plain denoising: 120 points 0.85 of
// it (geometric mean), 150 0.79, 200 0.65 (12 of 13 lower, the worst 1.06),
// 300 0.61 but the bumpy torus's bumps no longer fit (up to 1.17); a plane
// instead of the quadric carried the rim's curvature out as a tilt (0.99,
// the test torus 2.3). With the stricter rim test above (the torus, bumpy
// torus, sphere and two spheres, seeds 5 to 8), hole rms against the
// field's test over 200: 160 points 1.12 of it, 180 1.06, 200 0.97, 250
// 0.92, 300 0.87 but the bumpy torus 1.07-1.26.
constexpr int RimFitNeighbours = 200;

// Solves the n x n system a x = b in place by elimination with partial
// pivoting; false when a pivot falls under tiny times the largest diagonal.
template <int N>
bool solveSmall(double a[N][N], double b[N], double tiny) {
  double scale = 0.0;
  for (int r = 0; r < N; ++r) scale = std::max(scale, std::fabs(a[r][r]));
  for (int c = 0; c < N; ++c) {
    int pivot = c;
    for (int r = c + 1; r < N; ++r)
      if (std::fabs(a[r][c]) > std::fabs(a[pivot][c])) pivot = r;
    if (!(std::fabs(a[pivot][c]) > tiny * scale)) return false;
    if (pivot != c) {
      for (int k = 0; k < N; ++k) std::swap(a[c][k], a[pivot][k]);
      std::swap(b[c], b[pivot]);
    }
    for (int r = c + 1; r < N; ++r) {
      const double f = a[r][c] / a[c][c];
      for (int k = c; k < N; ++k) a[r][k] -= f * a[c][k];
      b[r] -= f * b[c];
    }
  }
  for (int c = N - 1; c >= 0; --c) {
    for (int k = c + 1; k < N; ++k) b[c] -= a[c][k] * b[k];
    b[c] /= a[c][c];
  }
  return true;
}

// A denoised positions-only scan's rim points take the height and the
// normal, at the point, of the quadric height field fitted (least squares,
// along their own normal) over the nearest points that are not rim points.
// Their own neighbours lie on one side: under noise as large as the spacing
// the plane fit there tilts inward several degrees (the curvature's tilt
// over the one-sided neighbourhood, amplified where the noise is as wide as
// the neighbourhood is deep), each denoising pass moved them along that
// tilt, and the outermost row of a hole stood off the surface. Every fill
// starts from that row: projecting just it onto the true surface halved the
// hole rms of bench/noisy.sh's positions-only sphere and torus, and a
// steady 2 degree tilt of its normals cost the torus half again. The inner
// points are denoised well, so a surface over them carries their height and
// slope out to the rim. Returns the points settled.
size_t settleRims(PointCloud& cloud, int threads, const NeighbourLists& known) {
  const size_t n = cloud.size();
  if (n <= static_cast<size_t>(RimFitNeighbours + RimTestNeighbours)) return 0;
  const std::vector<Vector3D>& positions = cloud.positions;
  std::vector<char> rim(n, 0);
  std::vector<float> reach(n, 0.0f);
  {
    // The lists are the points' before denoising: they moved by about the
    // noise, well within 39 neighbours' reach.
    NeighbourLists own;
    if (known.width < RimTestNeighbours) own = neighbourLists(positions, RimTestNeighbours + 1, threads);
    const NeighbourLists& lists = known.width >= RimTestNeighbours ? known : own;
    forEachIndex(n, threads, nullptr, 0.0, [&](size_t i) {
      prefetchRow(positions, lists, i + RowsAhead);
      const Vector3D& p = positions[i];
      const int* row = lists.row(i);
      Vector3D centre;
      float far = 0.0f;
      int count = 0;
      for (; count < RimTestNeighbours && row[count] >= 0; ++count) {
        const Vector3D d = positions[static_cast<size_t>(row[count])] - p;
        centre += d;
        far = std::max(far, d.getLength());
      }
      const Vector3D& normal = cloud.normals[i];
      if (count == 0 || !(far > 0.0f) || !(normal.getLength() > 0.0f)) return;
      centre = centre / static_cast<float>(count);
      const Vector3D unit = normal / normal.getLength();
      const Vector3D along = centre - Vector3D::dotProduct(centre, unit) * unit;
      rim[i] = along.getLength() > RimCentreShare * far;
      reach[i] = far;
    });
  }
  std::vector<Vector3D> inner;
  std::vector<size_t> rims;
  for (size_t i = 0; i < n; ++i) {
    if (rim[i]) rims.push_back(i);
    else inner.push_back(positions[i]);
  }
  if (rims.empty() || inner.size() < static_cast<size_t>(RimFitNeighbours)) return 0;
  std::vector<Vector3D> settledPosition(rims.size()), settledNormal(rims.size());
  std::vector<char> settled(rims.size(), 0);
  NeighbourHood hood(inner.data(), static_cast<int>(inner.size()), RimFitNeighbours);
  forEachPoint(hood, rims.size(), threads, nullptr, 0.0, [&](size_t r, NeighbourHood& h) {
    const size_t i = rims[r];
    const Vector3D& p = positions[i];
    h.setSourcePoint(p);
    const int found = h.getNofFoundNeighbours();
    if (found < 6) return;
    const Vector3D unit = cloud.normals[i] / cloud.normals[i].getLength();
    const double axis[3] = {unit.x, unit.y, unit.z};
    double u[3], v[3];
    tangentBasis(axis, u, v);
    // Offsets in units of the farthest, for a well scaled system.
    const double unitLength = std::sqrt(static_cast<double>(h.getSquaredDistance(found - 1)));
    if (!(unitLength > 0.0)) return;
    // Normal equations of height = a + b s + c t + d s^2 + e s t + f t^2.
    double m[6][6] = {}, rhs[6] = {};
    for (int j = 0; j < found; ++j) {
      const Vector3D d = h.getNeighbourPosition(j) - p;
      const double s = (d.x * u[0] + d.y * u[1] + d.z * u[2]) / unitLength;
      const double t = (d.x * v[0] + d.y * v[1] + d.z * v[2]) / unitLength;
      const double z = (d.x * axis[0] + d.y * axis[1] + d.z * axis[2]) / unitLength;
      const double x[6] = {1.0, s, t, s * s, s * t, t * t};
      for (int a = 0; a < 6; ++a) {
        for (int b = a; b < 6; ++b) m[a][b] += x[a] * x[b];
        rhs[a] += x[a] * z;
      }
    }
    for (int a = 1; a < 6; ++a)
      for (int b = 0; b < a; ++b) m[a][b] = m[b][a];
    // Inner points along one curve only: no surface to carry out.
    if (!solveSmall<6>(m, rhs, 1e-9)) return;
    const double height = rhs[0] * unitLength;
    double g[3];
    for (int a = 0; a < 3; ++a) g[a] = axis[a] - rhs[1] * u[a] - rhs[2] * v[a];
    const double gl = std::sqrt(g[0] * g[0] + g[1] * g[1] + g[2] * g[2]);
    // A surface farther off than the rim test's reach, or turned over 45
    // degrees, belongs to another sheet or a corner, not to this point.
    if (!(std::fabs(height) <= reach[i]) || !(gl > 0.0) || !(1.0 / gl >= 0.7071)) return;
    settledPosition[r] = Vector3D(static_cast<float>(p.x + height * axis[0]), static_cast<float>(p.y + height * axis[1]),
                                  static_cast<float>(p.z + height * axis[2]));
    settledNormal[r] = Vector3D(static_cast<float>(g[0] / gl), static_cast<float>(g[1] / gl), static_cast<float>(g[2] / gl));
    settled[r] = 1;
  });
  size_t count = 0;
  for (size_t r = 0; r < rims.size(); ++r)
    if (settled[r]) {
      cloud.positions[rims[r]] = settledPosition[r];
      cloud.normals[rims[r]] = settledNormal[r];
      ++count;
    }
  return count;
}

bool cancelled(QString* error) {
  if (error) *error = "cancelled";
  return false;
}
}  // namespace

double neighbourAgreement(const PointCloud& cloud, int k) {
  if (!cloud.hasNormals() || k < 2) return 1.0;
  return agreement(cloud.normals, neighbourLists(cloud.positions, k));
}

bool estimateNormals(PointCloud& cloud, int k, QString* error) {
  if (!inRange(k, 3, 99, "normal neighbours", error)) return false;
  if (cloud.size() <= static_cast<size_t>(k)) {
    if (error) *error = QString("the cloud has %1 points; a plane fit over %2 neighbours needs more").arg(cloud.size()).arg(k);
    return false;
  }
  std::function<bool(double)> none;
  Progress progress(none, 1.0);
  return estimateOrientedNormals(cloud, k, 0, progress);
}

bool cleanCloud(PointCloud& cloud, const CleaningParams& p, CleaningReport& report, QString* error) {
  QElapsedTimer timer;
  timer.start();
  report = CleaningReport();
  report.input = cloud.size();
  if (!checkCleaningParams(p, error)) return false;
  if (p.threads < 0 || p.threads > 1024) {
    if (error) *error = QString("thread count %1 outside 0..1024").arg(p.threads);
    return false;
  }
  const int largestK = std::max({p.outlierNeighbours, p.orientNeighbours, p.smoothNormalsK});
  if (cloud.size() <= static_cast<size_t>(largestK)) {
    if (error) *error = QString("the cloud has %1 points; cleaning with %2 neighbours needs more").arg(cloud.size()).arg(largestK);
    return false;
  }

  // Work in point queries (one k-nearest query and its arithmetic = 1).
  const double n = static_cast<double>(cloud.size());
  const bool estimating = !cloud.hasNormals() || [&] {
    size_t zero = 0;
    for (const Vector3D& v : cloud.normals) zero += !(v.getLength() > 0.0f);
    return zero * 2 > cloud.size();
  }();
  const bool orienting = p.orient && !estimating;
  // Denoising runs on noisy scans only; its share is the lists and a few passes.
  const double denoiseWeight = p.denoise ? 2.0 * n : 0.0;
  const double total = (p.outliers ? 2.5 * n : 0.0) + (estimating ? 3.0 * n : 0.0) +
                       (p.orient || p.smoothNormalsK > 0 ? n : 0.0) +
                       (orienting && p.orientMethod != CleaningParams::Tree ? 0.2 * n : 0.0) +
                       (orienting && p.orientMethod != CleaningParams::Region ? n : 0.0) +
                       (p.smoothNormalsK > 0 ? n : 0.0) + (p.smoothPointsSigma > 0.0f ? 2.0 * n : 0.0) + 0.05 * n +
                       denoiseWeight;
  Progress progress(p.progress, total);
  const int threads = p.threads;
  if (!progress.report(0.0)) return cancelled(error);

  PointCloud work = cloud;
  if (!work.hasNormals()) work.normals.assign(work.size(), Vector3D());
  std::vector<char> keep(work.size(), 1);
  for (size_t i = 0; i < work.size(); ++i) keep[i] = isFinite(work.positions[i]);
  // wide: see below; planeLists: the plane test's, over the points it tested.
  NeighbourLists wide, planeLists;
  std::vector<char> tested;
  // The outlier test's tree serves the later searches of the same points
  // while none is dropped: the residual, measured at once (the positions
  // stay as they are until the point smoothing or the denoising), and the
  // normal estimate, for which it is kept.
  std::unique_ptr<NeighbourHood> tree;
  double residual = -1.0;
  const bool measureResidual = p.denoise && !(p.smoothPointsSigma > 0.0f);
  if (p.outliers) {
    // Copies of the finite points and their indices only when some are not.
    const bool allFinite = std::all_of(keep.begin(), keep.end(), [](char c) { return c != 0; });
    std::vector<Vector3D> finitePositions;
    std::vector<size_t> where;
    if (!allFinite)
      for (size_t i = 0; i < work.size(); ++i)
        if (keep[i]) {
          finitePositions.push_back(work.positions[i]);
          where.push_back(i);
        }
    const std::vector<Vector3D>& searched = allFinite ? work.positions : finitePositions;
    PlaneSamples samples;
    samples.resize(searched.size(), p.outlierNeighbours, true);
    std::unique_ptr<NeighbourHood> outlierTree;
    // A noisy scan is denoised over the DenoiseNeighbours nearest after the
    // drops: the outlier test's queries take them when a first residual says
    // so (trimmed: far outliers alone raise the plain one), which costs a
    // fraction of a second pass over the points.
    // Positions only: the normal estimate's wider lists under noise.
    if (allFinite && (measureResidual || estimating)) {
      outlierTree = std::make_unique<NeighbourHood>(searched.data(), static_cast<int>(searched.size()),
                                                    std::max(p.outlierNeighbours, 2));
      if (residualOf(work, PlaneResidualNeighbours, 2000, outlierTree.get(), 0.05) > NoisyResidual)
        wide.width = (estimating ? std::min(99, NoisyOrientFactor * p.orientNeighbours) : DenoiseNeighbours) - 1;
    }
    const std::vector<char> outlier =
        farOutliers(searched, p.outlierNeighbours, p.outlierTolerance, threads, &progress, n, &samples, &work.normals,
                    allFinite ? nullptr : &where, &outlierTree, &wide);
    if (progress.cancelled()) return cancelled(error);
    size_t far = 0;
    for (size_t j = 0; j < outlier.size(); ++j)
      if (outlier[j]) {
        keep[allFinite ? j : where[j]] = 0;
        ++far;
      }
    std::vector<size_t> redo;
    if (far > 0) samples.dropRows(outlier, redo);
    if (far == 0 && allFinite) {  // the tree's points are work's
      // With the wide lists the residual comes from them, later.
      if (measureResidual && wide.width == 0)
        residual = residualOf(work, PlaneResidualNeighbours, 20000, outlierTree.get());
      if (estimating) tree = outlierTree->shareOver(work.positions.data(), static_cast<int>(work.size()));
    }
    outlierTree.reset();
    tested = keep;
    if (!offPlane(work, keep, p.outlierNeighbours, p.planeTolerance, report, threads, progress, 1.5 * n, &planeLists,
                  &samples, &redo))
      return cancelled(error);
    if (report.droppedOffPlane > 0) {
      residual = -1.0;
      tree.reset();
    }
  }
  keepFlagged(work.positions, keep);
  keepFlagged(work.normals, keep);
  report.dropped = report.input - work.size();
  if (work.size() <= static_cast<size_t>(largestK)) {
    if (error) *error = QString("only %1 of %2 points are left after dropping outliers").arg(work.size()).arg(report.input);
    return false;
  }

  // The estimate's neighbour lists and residual serve the later steps while
  // the points stay where they are. The outlier tests' lists, with the
  // dropped points left out, are those of the points that are left: a
  // k-nearest pass saved.
  NeighbourLists estimated;
  if (wide.width > 0) {
    estimated = keptLists(wide, keep, wide.width + 1, work.positions, threads);
  } else if (p.outliers && report.droppedOffPlane == 0) {
    estimated = std::move(planeLists);
  } else if (p.outliers) {
    std::vector<char> left;
    for (size_t i = 0; i < tested.size(); ++i)
      if (tested[i]) left.push_back(keep[i]);
    estimated = keptLists(planeLists, left, p.outlierNeighbours, work.positions, threads);
  }
  // A zero or broken normal has no direction to keep: a plane fit stands in.
  size_t unusable = 0;
  for (Vector3D& v : work.normals) {
    const float length = v.getLength();
    if (!(length > 0.0f) || !std::isfinite(length)) {
      v = Vector3D();
      ++unusable;
    } else {
      v = v / length;
    }
  }
  if (unusable * 2 > work.size()) {
    // Under noise as large as the spacing a plane over 10 neighbours tilts
    // at random and the propagation carries the tilt across; four times as
    // many hold (measured on noisy scans, see bench/noisy.sh).
    const bool listed = estimated.width >= std::min(99, NoisyOrientFactor * p.orientNeighbours) - 1;
    if (!tree && !listed)
      tree = std::make_unique<NeighbourHood>(work.positions.data(), static_cast<int>(work.size()), p.orientNeighbours);
    if (residual < 0.0) residual = residualOf(work, PlaneResidualNeighbours, 20000, tree.get(), 0.0, &estimated);
    const bool noisy = residual > NoisyResidual;
    const int k = noisy ? std::min(99, NoisyOrientFactor * p.orientNeighbours) : p.orientNeighbours;
    if (work.size() <= static_cast<size_t>(k)) {
      if (error)
        *error = QString("the cloud has %1 points; estimating normals over %2 neighbours needs more").arg(work.size()).arg(k);
      return false;
    }
    if (!estimateOrientedNormals(work, k, threads, progress, &estimated, tree.get(), p.orientNeighbours))
      return cancelled(error);
    report.normalsEstimated = true;
  } else if (unusable > 0) {
    const std::vector<Vector3D> fit = planeNormals(work.positions, p.orientNeighbours, threads, nullptr, 0.0, tree.get());
    for (size_t i = 0; i < work.size(); ++i)
      if (work.normals[i] == Vector3D()) work.normals[i] = fit[i];
  }

  tree.reset();

  if (p.orient || p.smoothNormalsK > 0) {
    const bool known = estimated.width >= p.orientNeighbours - 1;
    // Lists of just the width asked for serve as they are, without a copy.
    NeighbourLists own;
    if (!known) own = neighbourLists(work.positions, p.orientNeighbours, threads, &progress, n);
    else if (estimated.width > p.orientNeighbours - 1) own = prefix(estimated, p.orientNeighbours);
    const NeighbourLists& lists = known && estimated.width == p.orientNeighbours - 1 ? estimated : own;
    if (known) progress.advance(n);
    if (progress.cancelled()) return cancelled(error);
    const std::vector<Vector3D> before = work.normals;
    report.agreementBefore = agreement(work.normals, lists);
    if (p.orient && !report.normalsEstimated) {
      std::vector<Vector3D> current = work.normals;
      double best = report.agreementBefore;
      if (p.orientMethod != CleaningParams::Tree) {
        const std::vector<char> reached = outwardRegion(work.positions, work.normals, lists);
        std::vector<Vector3D> trial = work.normals;
        for (size_t i = 0; i < trial.size(); ++i)
          if (!reached[i]) {
            trial[i] = -trial[i];
            ++report.regionMarked;
          }
        if (!progress.advance(0.2 * n)) return cancelled(error);
        // Nothing marked: trial is the cloud's normals, whose agreement is known.
        const double a = report.regionMarked == 0 ? best : agreement(trial, lists);
        // Under noise the region stops at noisy normals as often as at
        // flipped ones; flipping those lowers the agreement, so it is checked.
        if (p.orientMethod == CleaningParams::Region || a > best) {
          current = std::move(trial);
          best = a;
          report.regionAccepted = true;
        }
      }
      if (p.orientMethod != CleaningParams::Region && !anyDisagreement(current, lists)) {
        // Every tree edge would keep its sign: the walk gives current back.
        if (!progress.advance(n)) return cancelled(error);
        if (p.orientMethod == CleaningParams::Tree) report.treeUsed = true;
      } else if (p.orientMethod != CleaningParams::Region) {
        std::vector<Vector3D> tree = treeOrientation(work.positions, current, lists, Sign::Reference, &progress, n);
        if (!progress.advance(n)) return cancelled(error);
        const double a = agreement(tree, lists);
        if (p.orientMethod == CleaningParams::Tree || a > best) {
          current = std::move(tree);
          report.treeUsed = true;
        }
      }
      work.normals = std::move(current);
      if (p.orientMethod != CleaningParams::Region) followNeighbours(work.normals, lists);
      faceOutward(work.positions, work.normals, lists);
    }
    if (p.smoothNormalsK > 0) {
      const std::vector<Vector3D> fit = planeNormals(work.positions, p.smoothNormalsK, threads, &progress, n);
      if (progress.cancelled()) return cancelled(error);
      for (size_t i = 0; i < work.size(); ++i) {
        const Vector3D n = Vector3D::dotProduct(fit[i], work.normals[i]) < 0.0f ? -fit[i] : fit[i];
        if (n != work.normals[i]) ++report.normalsSmoothed;
        work.normals[i] = n;
      }
    }
    for (size_t i = 0; i < work.size(); ++i)
      if (Vector3D::dotProduct(before[i], work.normals[i]) < 0.0f) ++report.flipped;
    const bool unchanged = std::memcmp(before.data(), work.normals.data(), before.size() * sizeof(Vector3D)) == 0;
    report.agreementAfter = unchanged ? report.agreementBefore : agreement(work.normals, lists);
  }

  if (p.smoothPointsSigma > 0.0f) {
    BilateralSmoother smoother;
    smoother.smooth(work.positions, work.normals, p.smoothPointsSigma, p.smoothPointsSigma);
    work.positions = smoother.getSmoothedPositions();
    report.pointsSmoothed = true;
    if (!progress.advance(2.0 * n)) return cancelled(error);
  }

  if (report.pointsSmoothed) {
    estimated = NeighbourLists();
    residual = -1.0;
  }
  if (p.denoise) {
    // The lists, when they reach, give the residual without a search.
    report.residualBefore = residual >= 0.0 ? residual
                                            : residualOf(work, PlaneResidualNeighbours, 20000, nullptr, 0.0, &estimated);
    if (report.residualBefore > NoisyResidual &&
        !denoise(work, DenoiseNeighbours, DenoiseMaxPasses, threads, report, progress, denoiseWeight, estimated))
      return cancelled(error);
    if (report.normalsEstimated && report.denoisePasses > 0) report.rimsSettled = settleRims(work, threads, estimated);
  }

  if (!p.denoise) report.residual = planeResidual(work);
  else if (report.denoisePasses == 0) report.residual = report.residualBefore;
  progress.advance(total);
  if (progress.cancelled()) return cancelled(error);
  cloud = std::move(work);
  report.milliseconds = timer.elapsed();
  return true;
}

int autoDepth(const PointCloud& cloud, int narrowBandWidth, float boxFactor, int minDepth, int maxDepth,
              float cellSpacings) {
  minDepth = std::clamp(minDepth, 4, 9);
  maxDepth = std::clamp(maxDepth, minDepth, 9);
  if (cloud.size() < 2) return minDepth;
  Vector3D lo, hi;
  boundingBox(cloud.positions.data(), static_cast<int>(cloud.size()), lo, hi);
  const float maxEdge = std::max({hi.x - lo.x, hi.y - lo.y, hi.z - lo.z});

  // Nearest other point at a different position, on a stride of the points
  // but against all of them, so the sample does not thin the cloud.
  NeighbourHood hood(cloud.positions.data(), static_cast<int>(cloud.size()), 8);
  const size_t stride = std::max<size_t>(1, cloud.size() / 20000);
  double sum = 0.0;
  size_t counted = 0;
  for (size_t i = 0; i < cloud.size(); i += stride) {
    if (!isFinite(cloud.positions[i])) continue;
    hood.setSourcePoint(cloud.positions[i]);
    for (int j = 0; j < hood.getNofFoundNeighbours(); ++j) {
      const float d2 = hood.getSquaredDistance(j);
      if (d2 > 0.0f) {
        sum += std::sqrt(static_cast<double>(d2));
        ++counted;
        break;
      }
    }
  }
  if (counted == 0 || !(maxEdge > 0.0f)) return minDepth;
  const double spacing = sum / static_cast<double>(counted) * (cellSpacings > 0.0f ? cellSpacings : 1.0f);

  int best = minDepth;
  double bestScore = std::numeric_limits<double>::max();
  for (int d = minDepth; d <= maxDepth; ++d) {
    const double cell = 2.0 * rootHalfSize(maxEdge, boxFactor, d, narrowBandWidth) / std::ldexp(1.0, d);
    const double score = std::fabs(std::log(cell / spacing));
    if (score < bestScore) {
      bestScore = score;
      best = d;
    }
  }
  return best;
}

double planeResidual(const PointCloud& cloud, int k) { return residualOf(cloud, k, 20000); }

namespace {
double residualOf(const PointCloud& cloud, int k, size_t samples, const NeighbourHood* tree, double trim,
                  const NeighbourLists* lists) {
  if (k < 3 || cloud.size() < static_cast<size_t>(k)) return 0.0;
  const bool listed = lists && lists->width >= k - 1 && lists->index.size() == cloud.size() * lists->width;
  std::unique_ptr<NeighbourHood> query;
  if (!listed) {
    query = tree ? tree->share() : std::make_unique<NeighbourHood>(cloud.positions.data(), static_cast<int>(cloud.size()), k);
    query->setNofNeighbours(k);
  }
  // A sample's neighbours as a query finds them: itself first, by distance.
  std::vector<Vector3D> near(static_cast<size_t>(k));
  std::vector<float> squared(static_cast<size_t>(k));
  const size_t stride = std::max<size_t>(1, cloud.size() / samples);
  double squares = 0.0, spacing = 0.0;
  size_t counted = 0, spaced = 0;
  std::vector<double> each;
  for (size_t i = 0; i < cloud.size(); i += stride) {
    const Vector3D& p = cloud.positions[i];
    if (!isFinite(p)) continue;
    int found = 0;
    if (listed) {
      found = rowPoints(cloud.positions, *lists, i, k, near.data());
      for (int j = 0; j < found; ++j) squared[static_cast<size_t>(j)] = (near[static_cast<size_t>(j)] - p).getSquaredLength();
    } else {
      query->setSourcePoint(p);
      found = query->getNofFoundNeighbours();
      for (int j = 0; j < found; ++j) {
        near[static_cast<size_t>(j)] = query->getNeighbourPosition(j);
        squared[static_cast<size_t>(j)] = query->getSquaredDistance(j);
      }
    }
    if (found < 3) continue;
    Vector3D centre;
    for (int j = 0; j < found; ++j) centre += near[static_cast<size_t>(j)];
    centre = centre / static_cast<float>(found);
    const float d = Vector3D::dotProduct(p - centre, NeighbourHood::normalOf(near.data(), found));
    squares += static_cast<double>(d) * d;
    if (trim > 0.0) each.push_back(static_cast<double>(d) * d);
    ++counted;
    for (int j = 0; j < found; ++j)
      if (squared[static_cast<size_t>(j)] > 0.0f) {
        spacing += std::sqrt(static_cast<double>(squared[static_cast<size_t>(j)]));
        ++spaced;
        break;
      }
  }
  if (counted == 0 || spaced == 0 || spacing == 0.0) return 0.0;
  if (trim > 0.0) {
    const size_t left = std::max<size_t>(1, counted - static_cast<size_t>(trim * static_cast<double>(counted)));
    std::nth_element(each.begin(), each.begin() + static_cast<std::ptrdiff_t>(left - 1), each.end());
    squares = std::accumulate(each.begin(), each.begin() + static_cast<std::ptrdiff_t>(left), 0.0);
    counted = left;
  }
  return std::sqrt(squares / static_cast<double>(counted)) / (spacing / static_cast<double>(spaced));
}
}  // namespace

FieldChoice fieldForResidual(double residual) {
  FieldChoice choice;
  if (residual > NoisyResidual) {
    choice.method = WeightedLeastSquares;
    choice.smoothIterations = 3;
  }
  return choice;
}
