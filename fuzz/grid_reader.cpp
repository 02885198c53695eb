// Arbitrary bytes through the grid file reader, from memory and through a
// device as Load Grid reads it: both routes must give the same answer, and
// refuse or accept without crashing, hanging or allocating beyond what the
// bytes can hold; what they accept must stand the steps of Load Grid and
// write back, through a device as Save Grid writes, to a file that reads
// back to the same bytes.

#include "distancefield/gridfile.h"
#include "distancefield/narrowband.h"
#include "distancefield/octree.h"
#include "distancefield/sliceview.h"
#include "distancefield/statistics.h"

#include <QBuffer>
#include <QByteArray>
#include <QtGlobal>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace {

void silence(QtMsgType, const QMessageLogContext&, const QString&) {}

void check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = (qInstallMessageHandler(silence), true);
  (void)quiet;

  GridFile reader;
  std::unique_ptr<Octree> t = reader.readGrid(data, size);

  QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  QBuffer device(&bytes);
  check(device.open(QIODevice::ReadOnly));
  GridFile deviceReader;
  std::unique_ptr<Octree> fromDevice = deviceReader.readGrid(&device);
  check((t == nullptr) == (fromDevice == nullptr));
  if (!t) {
    check(!reader.errorText.isEmpty() && !deviceReader.errorText.isEmpty());
    return 0;
  }

  // Neighbour search and the band walk over whatever tree the file held.
  std::vector<OctreeNode*> stack = {t->root};
  int visited = 0;
  while (!stack.empty() && visited < 4096) {
    OctreeNode* n = stack.back();
    stack.pop_back();
    ++visited;
    OctreeNode** nb = n->getNeighbours(*t);
    for (int i = 0; i < 26; ++i) check(!nb[i] || nb[i]->level >= n->level);
    delete[] nb;
    if (n->children)
      for (int i = 0; i < 8; ++i) stack.push_back(n->children[i]);
  }
  // What Load Grid does next: band, a slice on each plane, statistics.
  NarrowBand band(t.get());
  band.buildNarrowBand();
  for (int plane : {XY, XZ, YZ}) check(!renderSlice(*t, plane, 7, 4, true).isNull());
  OctreeStatistics stats;
  check(stats.compute(*t));
  stats.print();

  GridFile writer;
  writer.octree = t.get();
  const std::vector<uint8_t> again = writer.encode();
  writer.octree = fromDevice.get();
  check(writer.encode() == again);

  QByteArray written;
  QBuffer out(&written);
  check(out.open(QIODevice::WriteOnly));
  writer.octree = t.get();
  check(writer.writeGrid(&out));
  out.close();
  check(std::vector<uint8_t>(written.begin(), written.end()) == again);
  check(out.open(QIODevice::ReadOnly));
  GridFile second;
  std::unique_ptr<Octree> back = second.readGrid(&out);
  check(back != nullptr);
  writer.octree = back.get();
  check(writer.encode() == again);
  return 0;
}
