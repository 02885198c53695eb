// Octree operations on grids built from a 20k-point sphere at depths 6, 7
// and 8 (next point estimator, so the build stays quick): traversal, the
// narrow band, point location, neighbour finding (allocated array and
// filled in place) against a reference that descends from the root for every
// entry (ref/nb: how many times slower the reference is), and writing and
// reading the grid file.
//
//   bench_octree           depths 6, 7, 8
//   bench_octree --quick   depths 6, 7

#include "distancefield/distancefield.h"
#include "distancefield/gridfile.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"
#include "tests/common/benchsupport.h"
#include "tests/common/shapes.h"

#include <QtGlobal>

#include <cstdio>
#include <cstring>
#include <memory>
#include <vector>

namespace {

using benchsupport::now;

// The same neighbours, each found by its own walk down from the root.
void referenceNeighbours(const Octree& t, const OctreeNode* node, OctreeNode** out) {
  const int size = 1 << node->level;
  const int own[3] = {node->x, node->y, node->z};
  int k = 0;
  for (int dz = -1; dz <= 1; ++dz)
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx) {
        if (!dx && !dy && !dz) continue;
        const int d[3] = {dx, dy, dz};
        int c[3];
        bool inside = true;
        for (int a = 0; a < 3; ++a) {
          c[a] = d[a] < 0 ? own[a] - 1 : (d[a] > 0 ? own[a] + size : own[a]);
          inside = inside && c[a] >= 0 && c[a] < 32768;
        }
        OctreeNode* n = inside ? t.root : nullptr;
        while (n && n->children && n->level > node->level) {
          const int b = n->level - 1;
          n = n->children[((c[0] >> b) & 1) | (((c[1] >> b) & 1) << 1) | (((c[2] >> b) & 1) << 2)];
        }
        out[k++] = n;
      }
}

struct Collect : OctreeVisitor {
  std::vector<OctreeNode*> nodes;
  bool visit(CellDescriptor& d) override {
    nodes.push_back(d.node);
    return true;
  }
};

}  // namespace

int main(int argc, char** argv) {
  qInstallMessageHandler(benchsupport::quiet);
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const shapes::Cloud cloud = shapes::sphere(20000, 1.0f);
  std::printf("%5s %9s %9s %10s %10s %10s %10s %9s %9s %7s %10s %10s %9s\n", "depth", "nodes", "band", "build ms",
              "walk ms", "band ms", "locate ns", "nbrs ns", "fill ns", "ref/nb", "write ms", "read ms", "file kB");
  std::vector<int> depths = {6, 7, 8};
  if (quick) depths.pop_back();
  for (int depth : depths) {
    DistanceFieldParams params;
    params.depth = depth;
    params.method = NextPoint;
    double t0 = now();
    QString error;
    std::unique_ptr<Octree> t(createDistanceField(cloud.positions, cloud.normals, params, &error));
    const double build = now() - t0;
    if (!t) {
      std::printf("depth %d: %s\n", depth, qPrintable(error));
      return 1;
    }

    Collect all;
    all.visitInterior = 1;
    t0 = now();
    t->traverse(all);
    const double walk = now() - t0;

    t0 = now();
    NarrowBand band(t.get());
    band.buildNarrowBand();
    const double bandTime = now() - t0;

    // Locate at the cloud's own points (coherent, as the users query).
    const int locates = static_cast<int>(cloud.size());
    CellDescriptor d;
    size_t found = 0;
    t0 = now();
    for (int i = 0; i < locates; ++i) {
      const Vector3D n = t->toNormalised(cloud.positions[size_t(i)]);
      const float p[3] = {n.x, n.y, n.z};
      found += t->locate(p, d) && d.node;
    }
    const double locate = (now() - t0) / locates;

    // Neighbours of every band cell, as the diffusion asks per pass.
    size_t checksum = 0;
    t0 = now();
    for (OctreeNode* n : band.bandNodes) {
      OctreeNode** nb = n->getNeighbours(*t);
      for (int i = 0; i < 26; ++i) checksum += nb[i] != nullptr;
      delete[] nb;
    }
    const double neighbours = (now() - t0) / double(band.bandNodes.size());
    OctreeNode* ref[26];
    size_t fillChecksum = 0;
    t0 = now();
    for (OctreeNode* n : band.bandNodes) {
      n->fillNeighbours(ref);
      for (int i = 0; i < 26; ++i) fillChecksum += ref[i] != nullptr;
    }
    const double filled = (now() - t0) / double(band.bandNodes.size());
    size_t refChecksum = 0;
    t0 = now();
    for (OctreeNode* n : band.bandNodes) {
      referenceNeighbours(*t, n, ref);
      for (int i = 0; i < 26; ++i) refChecksum += ref[i] != nullptr;
    }
    const double reference = (now() - t0) / double(band.bandNodes.size());
    if (checksum != refChecksum || fillChecksum != checksum || found != size_t(locates)) {
      std::printf("depth %d: results disagree\n", depth);
      return 1;
    }

    GridFile writer;
    writer.octree = t.get();
    t0 = now();
    const std::vector<uint8_t> bytes = writer.encode();
    const double write = now() - t0;
    GridFile reader;
    t0 = now();
    std::unique_ptr<Octree> back = reader.readGrid(bytes.data(), bytes.size());
    const double read = now() - t0;
    if (!back) {
      std::printf("depth %d: reading failed: %s\n", depth, qPrintable(reader.errorText));
      return 1;
    }

    std::printf("%5d %9zu %9zu %10.1f %10.2f %10.2f %10.1f %9.1f %9.1f %7.2f %10.1f %10.1f %9zu\n", depth,
                all.nodes.size(), band.bandNodes.size(), build * 1e3, walk * 1e3, bandTime * 1e3, locate * 1e9,
                neighbours * 1e9, filled * 1e9,
                reference / neighbours, write * 1e3, read * 1e3, bytes.size() / 1024);
  }
  return 0;
}
