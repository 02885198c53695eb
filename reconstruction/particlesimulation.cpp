/*
 * Covers the zero level of an octree's field with particles. initialize() traverses the octree
 * first to count the crossed cells, then to collect a variation for each valid one, and last with
 * the simulation itself as visitor, which turns those values into seeds. The last two passes must
 * meet the cells in the same order, because cellIndex alone pairs a cell with its value. repel()
 * reuses the averageVariation that seeding leaves behind; while it is 0, particles push with equal
 * weight. The random state and forceScale carry over from call to call.
 */
#include "reconstruction/particlesimulation.h"

#include "host/neighbourhood.h"
#include "reconstruction/fieldqueries.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>
#include <unordered_map>

namespace {

class ActiveCellCounter : public OctreeVisitor {
public:
  explicit ActiveCellCounter(const ParticleSimulation& s) : sim(s) {}
  bool visit(CellDescriptor& d) override {
    if (sim.isActive(d)) ++count;
    return true;
  }
  const ParticleSimulation& sim;
  int count = 0;
};

// Must apply the same test as ParticleSimulation::visit(), or the stored values would slip against
// the cells that read them.
class CellVariationCollector : public OctreeVisitor {
public:
  CellVariationCollector(const ParticleSimulation& s, Octree& t, int capacity) : sim(s), octree(t) {
    values.reserve(static_cast<size_t>(std::max(capacity, 0)));
  }
  bool visit(CellDescriptor& d) override {
    if (!sim.isValidActive(d)) return true;
    const float v = cellVariation(octree, d.position);
    values.push_back(v);
    sum += v;
    return true;
  }
  const ParticleSimulation& sim;
  Octree& octree;
  std::vector<float> values;
  float sum = 0.0f;
};

}  // namespace

// The influence test is a negated range so that NaN, which fails both comparisons, is refused too.
bool checkParams(const ParticleSeedingParams& p, QString* error) {
  QString message;
  if (p.targetSize < 1 || p.targetSize > 999999)
    message = QString("target size %1 outside 1..999999").arg(p.targetSize);
  else if (!(p.variationInfluence >= 0.0f && p.variationInfluence <= 1.0f))
    message = QString("variation influence %1 outside 0..1").arg(p.variationInfluence);
  else
    return true;
  if (error) *error = message;
  return false;
}

bool checkParams(const RepulsionParams& p, QString* error) {
  QString message;
  if (p.neighbourCount < 1 || p.neighbourCount > 999999)
    message = QString("neighbour count %1 outside 1..999999").arg(p.neighbourCount);
  else if (p.iterationCount < 0 || p.iterationCount > 999999)
    message = QString("iteration count %1 outside 0..999999").arg(p.iterationCount);
  else
    return true;
  if (error) *error = message;
  return false;
}

ParticleSimulation::ParticleSimulation(Octree* t, int size) : octree(t), targetSize(size) {}

ParticleSimulation::~ParticleSimulation() = default;

// A linear congruential step that relies on unsigned wrap-around. Bits 16 to 30 form the result:
// state 1 becomes 1103527590, which yields 16838.
int ParticleSimulation::nextRandom() {
  randomState = randomState * 1103515245u + 12345u;
  return static_cast<int>((randomState >> 16) & 0x7fffu);
}

// Corners 0 and 3 above zero give 1 + 8 = 9. A corner at exactly 0 sets no bit.
int ParticleSimulation::cornerMask(const OctreeNode& cell) {
  int mask = 0;
  for (int k = 0; k < 8; ++k) {
    if (!cell.cornerValue(k)) return -1;
    if (*cell.cornerValue(k) > 0.0f) mask |= 1 << k;
  }
  return mask;
}

bool ParticleSimulation::isActive(const CellDescriptor& d) const {
  if (!d.node || d.depth != octree->depth || d.node->state != FinestLeaf) return false;
  const int mask = cornerMask(*d.node);
  // 0 and 255 mean that all eight corners lie on one side; the lower bound also drops the -1 of a
  // missing corner.
  return mask > 0 && mask < 255;
}

bool ParticleSimulation::isValidActive(const CellDescriptor& d) const {
  // An undefined corner would seed particles on a false sheet.
  return isActive(d) && d.node->complete == 1 && hasDefinedCorners(*d.node);
}

bool ParticleSimulation::initialize(Particles& out, QString* error) {
  if (!checkParams(seedingParams(), error)) return false;
  // Emptied only after the settings pass, so a refused call leaves the caller's particles alone.
  out = Particles();
  if (!octree) return true;
  out.positions.reserve(static_cast<size_t>(targetSize));
  out.normals.reserve(static_cast<size_t>(targetSize));
  out.radii.reserve(static_cast<size_t>(targetSize));
  carry = 0.0f;
  cellIndex = 0;

  ActiveCellCounter counter(*this);
  octree->traverse(counter);
  qDebug("Number of active cells: %i", counter.count);
  // 5000 particles over 2000 active cells make 2.5 per cell. The infinity is not used for seeding,
  // which is skipped when no cell is active.
  particlesPerCell = counter.count > 0 ? static_cast<float>(targetSize) / static_cast<float>(counter.count)
                                       : std::numeric_limits<float>::infinity();

  CellVariationCollector collector(*this, *octree, counter.count);
  if (counter.count > 0) octree->traverse(collector);
  // The average is over every active cell, valid or not.
  averageVariation = counter.count > 0 ? collector.sum / static_cast<float>(counter.count) : 0.0f;
  cellVariations = std::move(collector.values);

  // visit() does nothing while this is null, so it is set just for the traversal.
  seeds = &out;
  if (counter.count > 0) octree->traverse(*this);
  seeds = nullptr;
  return true;
}

bool ParticleSimulation::visit(CellDescriptor& d) {
  if (!seeds || !isValidActive(d) || cellIndex >= static_cast<int>(cellVariations.size())) return true;
  // With no variation anywhere the proportional share is 0/0: every valid
  // cell takes the uniform share instead.
  const double share = averageVariation > 0.0f
                           ? static_cast<double>(cellVariations[static_cast<size_t>(cellIndex)]) / averageVariation *
                                     variationInfluence +
                                 (1.0 - variationInfluence)
                           : 1.0;
  // With an average of 0.2, a cell of 0.4 and influence 0.5, the share is 2 * 0.5 + 0.5 = 1.5. At
  // 2.5 per cell that expects 3.75: 3 are seeded and 0.75 is carried to the next valid cell.
  const double expected = share * particlesPerCell + carry;
  const long long count = static_cast<long long>(expected);
  const float h = d.halfSize;
  const Vector3D minCorner = d.position - Vector3D(h, h, h);
  for (long long i = 0; i < count; ++i) {
    Vector3D e;
    // The factor is about 1/32767, so each coordinate spans 0 to the cell's edge 2h, measured from
    // the minimum corner.
    for (int a = 0; a < 3; ++a) e[a] = nextRandom() * 3.0518509e-05f * h * 2.0f;
    seeds->positions.push_back(minCorner + e);
    seeds->normals.push_back(trilinearNormal(*d.node, e, 2.0f * h));
    seeds->radii.push_back(2.0f * h);
  }
  carry = static_cast<float>(expected - static_cast<double>(count));
  // Advances even when the cell got no particle, to stay level with cellVariations.
  ++cellIndex;
  return true;
}

bool ParticleSimulation::repel(Particles& particles, const std::function<void()>& afterIteration, QString* error) {
  if (!checkParams(repulsionParams(), error)) return false;
  if (particles.normals.size() != particles.size()) {
    if (error) *error = QString("%1 normals for %2 particles").arg(particles.normals.size()).arg(particles.size());
    return false;
  }
  const int n = static_cast<int>(particles.size());
  if (!octree || n == 0) return true;
  particles.radii.resize(particles.size());

  std::vector<Vector3D>& positions = particles.positions;
  std::vector<Vector3D> displacements(static_cast<size_t>(n));
  std::vector<float> particleWeights(static_cast<size_t>(n));
  // The index reads positions in place, so the moved ones wait here until
  // the iteration ends.
  std::vector<Vector3D> moved(static_cast<size_t>(n));
  NeighbourHood index(positions.data(), n, 10);
  index.setNofNeighbours(neighbourCount);
  const float maxStep = 0.5f * octree->narrowBandDistance;
  // The field does not change during a press: each leaf's variation is
  // measured once, however many particles it holds.
  std::unordered_map<const OctreeNode*, float> variationOfLeaf;

  for (int iteration = 0; iteration < iterationCount; ++iteration) {
    // The swap that ends an iteration exchanges the two buffers, so the index needs the new data
    // pointer each time.
    index.setPositions(positions.data(), n);
    // Restores the count that the radius step below lowers to 8.
    index.setNofNeighbours(neighbourCount);

    // Flat cells push hard, curved ones gently. A cell without variation
    // (flat, or outside the volume) would divide by zero: it pushes as hard
    // as the hardest finite pusher, and with no variation anywhere all push
    // alike.
    float largestFinite = 0.0f;
    bool anyFinite = false;
    for (int i = 0; i < n; ++i) {
      float v = 0.0f;
      if (averageVariation > 0.0f) {
        OctreeNode* leaf = leafAt(*octree, positions[static_cast<size_t>(i)]);
        if (leaf) {
          auto it = variationOfLeaf.find(leaf);
          if (it == variationOfLeaf.end()) it = variationOfLeaf.emplace(leaf, leafVariation(*octree, leaf)).first;
          v = it->second;
        }
      }
      // An average of 0.2 gives weight 4 to a leaf of 0.05 and 0.5 to one of 0.4. NaN marks the
      // particles that take the fallback.
      const float w = v > 0.0f ? averageVariation / v : std::numeric_limits<float>::quiet_NaN();
      particleWeights[static_cast<size_t>(i)] = w;
      if (std::isfinite(w)) {
        largestFinite = anyFinite ? std::max(largestFinite, w) : w;
        anyFinite = true;
      }
    }
    const float fallback = anyFinite ? largestFinite : 1.0f;
    for (float& w : particleWeights)
      if (!std::isfinite(w)) w = fallback;

    for (int i = 0; i < n; ++i) {
      const Vector3D p = positions[static_cast<size_t>(i)];
      index.setSourcePoint(p);
      const int k = std::min(neighbourCount, index.getNofFoundNeighbours());
      Vector3D displacement;
      if (k >= 2) {
        // The push falls linearly to 0 at the farthest neighbour used. With reach 0.5, distance
        // 0.2, weight 1 and force scale 5 it is 1.5. The weight is the neighbour's, not the
        // particle's own.
        const double reach = std::sqrt(static_cast<double>(index.getSquaredDistance(k - 1)));
        for (int j = 1; j < k; ++j) {
          const int other = index.getNeighbourPositionIndex(j);
          if (other < 0) continue;
          Vector3D dir = p - index.getNeighbourPosition(j);
          const float len = dir.getLength();
          // A neighbour at the same spot leaves dir at zero and so adds no push.
          if (len != 0.0f) dir = dir / len;
          const double d = std::sqrt(static_cast<double>(index.getSquaredDistance(j)));
          float f = static_cast<float>((reach - d) * particleWeights[static_cast<size_t>(other)] * forceScale);
          // The negated test turns NaN into 0 as well as negative forces.
          if (!(f >= 0.0f)) f = 0.0f;
          displacement += dir * f;
        }
      }
      displacements[static_cast<size_t>(i)] = displacement;
    }

    index.setNofNeighbours(8);
    for (int i = 0; i < n; ++i) {
      const size_t k = static_cast<size_t>(i);
      const Vector3D p = positions[k];
      Vector3D next = p + displacements[k];
      Vector3D normal = particles.normals[k];
      const bool projected = isFinite(next) && projectOntoSurface(*octree, next, normal);
      // A particle takes its whole step or stays put with its old normal; a NaN length fails the
      // comparison and is refused too.
      if (!projected || !isFinite(next) || !((next - p).getLength() <= maxStep)) {
        next = p;
        normal = particles.normals[k];
      }
      particles.normals[k] = normal;

      // Seven nearest others, summed and divided by 32.
      index.setSourcePoint(next);
      double sum = 0.0;
      int taken = 0;
      for (int j = 0; j < index.getNofFoundNeighbours() && taken < 7; ++j) {
        // The query point has moved while the index still holds the old positions, so the particle
        // need not come first and is skipped by its number.
        if (index.getNeighbourPositionIndex(j) == i) continue;
        sum += std::sqrt(static_cast<double>((index.getNeighbourPosition(j) - next).getSquaredLength()));
        ++taken;
      }
      // Seven others at distance 0.1 give 0.7 / 32, about 0.022; a lone particle gets 0.
      particles.radii[k] = static_cast<float>(0.03125 * sum);
      moved[k] = next;
    }
    positions.swap(moved);

    // The member itself decays: from 5.0 with damping 0.9, ten iterations leave about 1.74, where
    // the next call to repel() begins.
    forceScale *= damping;
    if (afterIteration) afterIteration();
  }
  return true;
}
