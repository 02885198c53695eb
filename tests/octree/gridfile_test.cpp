#include "distancefield/gridfile.h"
#include "distancefield/octree.h"
#include "tests/common/shapes.h"
#include "tests/octree/gridsamples.h"
#include "tests/octree/treebuilder.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>

using treebuilder::forEach;

namespace {

std::vector<uint8_t> encode(Octree& t) {
  GridFile g;
  g.octree = &t;
  return g.encode();
}

std::unique_ptr<Octree> decode(const std::vector<uint8_t>& bytes, QString* error = nullptr) {
  GridFile g;
  std::unique_ptr<Octree> t = g.readGrid(bytes.data(), bytes.size());
  if (error) *error = g.errorText;
  return t;
}

void putI32(std::vector<uint8_t>& b, size_t at, int32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(static_cast<uint32_t>(v) >> (8 * i));
}
int32_t getI32(const std::vector<uint8_t>& b, size_t at) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= uint32_t(b[at + i]) << (8 * i);
  return static_cast<int32_t>(v);
}
void putF32(std::vector<uint8_t>& b, size_t at, float f) {
  int32_t v;
  std::memcpy(&v, &f, 4);
  putI32(b, at, v);
}

// Walks both trees together and checks everything the file carries,
// including which corners share one float.
void expectSameGrid(const Octree& a, const Octree& b) {
  EXPECT_EQ(a.maxDepthReached, b.maxDepthReached);
  EXPECT_EQ(a.centre, b.centre);
  EXPECT_EQ(a.halfSize, b.halfSize);
  EXPECT_EQ(a.boxMin, b.boxMin);
  EXPECT_EQ(a.boxMax, b.boxMax);
  EXPECT_EQ(a.depth, b.depth);
  EXPECT_EQ(a.narrowBandDistance, b.narrowBandDistance);
  std::map<const float*, const float*> forward, backward, nextForward;
  std::vector<std::pair<const OctreeNode*, const OctreeNode*>> stack = {{a.root, b.root}};
  int nodes = 0;
  while (!stack.empty()) {
    auto [m, n] = stack.back();
    stack.pop_back();
    ++nodes;
    ASSERT_EQ(m->x, n->x);
    ASSERT_EQ(m->y, n->y);
    ASSERT_EQ(m->z, n->z);
    ASSERT_EQ(m->level, n->level);
    ASSERT_EQ(m->state, n->state);
    ASSERT_EQ(m->complete, n->complete);
    ASSERT_EQ(m->boundary, n->boundary);
    ASSERT_EQ(n->inBand, 0);
    ASSERT_EQ(m->children == nullptr, n->children == nullptr);
    for (int c = 0; c < 8; ++c) {
      ASSERT_EQ(m->cornerValue(c) == nullptr, n->cornerValue(c) == nullptr);
      if (!m->cornerValue(c)) continue;
      ASSERT_EQ(*m->cornerValue(c), *n->cornerValue(c)) << "node level " << m->level << " corner " << c;
      ASSERT_EQ(*n->nextCornerValue(c), *n->cornerValue(c));
      ASSERT_NE(n->nextCornerValue(c), n->cornerValue(c));
      // Sharing is a bijection between the two trees' floats.
      auto f = forward.emplace(m->cornerValue(c), n->cornerValue(c)).first;
      ASSERT_EQ(f->second, n->cornerValue(c)) << "a shared corner was split";
      auto g = backward.emplace(n->cornerValue(c), m->cornerValue(c)).first;
      ASSERT_EQ(g->second, m->cornerValue(c)) << "separate corners were merged";
      auto h = nextForward.emplace(n->cornerValue(c), n->nextCornerValue(c)).first;
      ASSERT_EQ(h->second, n->nextCornerValue(c)) << "second values not shared like the values";
    }
    if (m->children)
      for (int i = 0; i < 8; ++i) {
        ASSERT_EQ(n->children[i]->parent(), n);
        stack.push_back({m->children[i], n->children[i]});
      }
  }
  EXPECT_GT(nodes, 0);
}

}  // namespace

TEST(GridFile, RoundTripKeepsTreeValuesAndSharing) {
  auto t = gridsamples::adaptive(5, 11);
  const std::vector<uint8_t> bytes = encode(*t);
  QString error;
  std::unique_ptr<Octree> back = decode(bytes, &error);
  ASSERT_TRUE(back) << error.toStdString();
  expectSameGrid(*t, *back);
  // What the file does not carry is rebuilt.
  EXPECT_FLOAT_EQ(back->cellSize[0], 2.0f * t->halfSize);
  EXPECT_FLOAT_EQ(back->cellSize[5], t->cellSize[5]);
  EXPECT_NE(back->sliceValues, nullptr);
  EXPECT_NE(back->sliceMarkers, nullptr);
  ASSERT_NE(back->descriptorPool, nullptr);
  EXPECT_EQ(back->narrowBandWidth, 3);
  // And the loaded grid writes the same bytes again.
  EXPECT_EQ(encode(*back), bytes);
}

TEST(GridFile, BytesDoNotDependOnAddresses) {
  auto a = gridsamples::adaptive(5, 3);
  auto b = gridsamples::adaptive(5, 3);  // same grid, other allocations
  const std::vector<uint8_t> first = encode(*a);
  EXPECT_EQ(encode(*a), first);
  EXPECT_EQ(encode(*b), first);

  QBuffer one, two;
  one.open(QIODevice::WriteOnly);
  two.open(QIODevice::WriteOnly);
  GridFile g;
  g.octree = a.get();
  ASSERT_TRUE(g.writeGrid(&one));
  ASSERT_TRUE(g.writeGrid(&two));
  EXPECT_EQ(one.data(), two.data());
  EXPECT_EQ(std::vector<uint8_t>(one.data().begin(), one.data().end()), first);
}

TEST(GridFile, LeafRootLayout) {
  auto t = treebuilder::make(4, 2.0f, Vector3D(1, 2, 3));
  t->boxMin = Vector3D(-1, 0, 1);
  t->boxMax = Vector3D(3, 4, 5);
  t->narrowBandDistance = 0.625f;
  treebuilder::fillCorners(*t, [](uint32_t x, uint32_t y, uint32_t z) { return float(x + 2 * y + 4 * z); });
  t->root->boundary = 1;
  const std::vector<uint8_t> b = encode(*t);
  ASSERT_EQ(b.size(), 68u + 44u + 4u + 8u * 8u);
  EXPECT_EQ(getI32(b, 0), 112);
  EXPECT_EQ(getI32(b, 24), 16);
  EXPECT_EQ(getI32(b, 28), 15);
  EXPECT_EQ(getI32(b, 60), 4);
  // Root record: state 2, codes 0, level 15, ids 0..7, complete 1, boundary 1.
  EXPECT_EQ(b[68], 2);
  EXPECT_EQ(b[69], 0);
  EXPECT_EQ(b[76], 15);
  for (int c = 0; c < 8; ++c) EXPECT_EQ(getI32(b, 78 + 4 * c), c);
  EXPECT_EQ(b[110], 1);
  EXPECT_EQ(b[111], 1);
  EXPECT_EQ(getI32(b, 112), 8);
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(getI32(b, 116 + 8 * i), i);
    float v;
    std::memcpy(&v, &b[120 + 8 * i], 4);
    EXPECT_EQ(v, float(((i & 1) ? 32768 : 0) + 2 * ((i & 2) ? 32768 : 0) + 4 * ((i & 4) ? 32768 : 0)));
  }
}

// Every header field and every node-record field at its own offset, with
// values that differ, so that two fields swapped in both writer and reader
// (which a round trip cannot see) show here.
TEST(GridFile, FieldsAtTheirOffsets) {
  auto t = treebuilder::make(4, 2.5f, Vector3D(1.5f, -2.5f, 3.5f));
  t->boxMin = Vector3D(-4.0f, -5.0f, -6.0f);
  t->boxMax = Vector3D(7.0f, 8.0f, 9.0f);
  t->narrowBandDistance = 0.375f;
  t->root->createChildren();
  t->root->state = Interior;
  t->maxDepthReached = 1;
  for (int i = 0; i < 8; ++i) t->root->children[i]->state = CoarseLeaf;
  treebuilder::fillCorners(*t, [](uint32_t x, uint32_t y, uint32_t z) { return float(x) + 0.5f * y - 0.25f * z; });
  t->root->children[6]->complete = 0;
  t->root->children[6]->boundary = 1;
  const std::vector<uint8_t> b = encode(*t);
  ASSERT_EQ(b.size(), 68u + 9u * 44u + 4u + 8u * 27u);
  auto f32 = [&](size_t at) {
    float v;
    std::memcpy(&v, &b[at], 4);
    return v;
  };
  EXPECT_EQ(getI32(b, 0), 68 + 9 * 44);
  EXPECT_EQ(getI32(b, 4), 1);
  const float header[] = {1.5f, -2.5f, 3.5f, 2.5f};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(f32(8 + 4 * size_t(k)), header[k]) << "offset " << 8 + 4 * k;
  EXPECT_EQ(getI32(b, 24), 16);
  EXPECT_EQ(getI32(b, 28), 15);
  EXPECT_EQ(f32(32), 32768.0f);
  const float box[] = {-4, -5, -6, 7, 8, 9};
  for (int k = 0; k < 6; ++k) EXPECT_EQ(f32(36 + 4 * size_t(k)), box[k]) << "offset " << 36 + 4 * k;
  EXPECT_EQ(getI32(b, 60), 4);
  EXPECT_EQ(f32(64), 0.375f);

  auto u16 = [&](size_t at) { return int(b[at] | (b[at + 1] << 8)); };
  EXPECT_EQ(u16(68), int(Interior));
  EXPECT_EQ(u16(68 + 8), 15);
  std::map<int32_t, float> table;
  const size_t tableAt = size_t(getI32(b, 0));
  for (int32_t i = 0; i < getI32(b, tableAt); ++i)
    table[getI32(b, tableAt + 4 + 8 * size_t(i))] = f32(tableAt + 8 + 8 * size_t(i));
  for (int i = 0; i < 8; ++i) {
    const size_t at = 68 + 44 * size_t(i + 1);  // children follow the root in octant order
    const OctreeNode* c = t->root->children[i];
    EXPECT_EQ(u16(at), int(CoarseLeaf)) << "child " << i;
    EXPECT_EQ(u16(at + 2), c->x) << "child " << i;
    EXPECT_EQ(u16(at + 4), c->y) << "child " << i;
    EXPECT_EQ(u16(at + 6), c->z) << "child " << i;
    EXPECT_EQ(u16(at + 8), 14) << "child " << i;
    for (int k = 0; k < 8; ++k) {
      const int32_t id = getI32(b, at + 10 + 4 * size_t(k));
      ASSERT_EQ(table.count(id), 1u);
      EXPECT_EQ(table[id], *c->cornerValue(k)) << "child " << i << " corner " << k;
    }
    EXPECT_EQ(b[at + 42], i == 6 ? 0 : 1) << "child " << i;
    EXPECT_EQ(b[at + 43], i == 6 ? 1 : 0) << "child " << i;
  }
  // Children 0 and 1 meet along x: child 0's corner 1 is child 1's corner 0.
  EXPECT_EQ(getI32(b, 68 + 44 + 10 + 4), getI32(b, 68 + 88 + 10));
}

TEST(GridFile, ReaderAcceptsAnyIdsInAnyOrder) {
  auto t = gridsamples::adaptive(4, 5);
  std::vector<uint8_t> b = encode(*t);
  const size_t table = size_t(getI32(b, 0));
  const int32_t n = getI32(b, table);
  auto renumber = [](int32_t id) { return 1000000 - 7 * id; };
  for (size_t at = GridFile::HeaderSize; at < table; at += GridFile::NodeSize)
    for (int c = 0; c < 8; ++c) putI32(b, at + 10 + 4 * c, renumber(getI32(b, at + 10 + 4 * c)));
  // Reverse the entries and give them the new ids.
  std::vector<uint8_t> entries(b.begin() + long(table) + 4, b.end());
  for (int32_t i = 0; i < n; ++i) {
    const size_t from = size_t(n - 1 - i) * 8;
    putI32(b, table + 4 + 8 * size_t(i), renumber(getI32(entries, from)));
    std::memcpy(&b[table + 8 + 8 * size_t(i)], &entries[from + 4], 4);
  }
  QString error;
  auto back = decode(b, &error);
  ASSERT_TRUE(back) << error.toStdString();
  expectSameGrid(*t, *back);
}

TEST(GridFile, NullCornerRoundTripsAsNull) {
  auto t = gridsamples::adaptive(4, 9);
  OctreeNode* leaf = t->root;
  while (leaf->children) leaf = leaf->children[7];
  leaf->setCorner(7, NoCorner);  // a point nobody computed yet
  auto back = decode(encode(*t));
  ASSERT_TRUE(back);
  expectSameGrid(*t, *back);
}

// Each damaged file is refused with a reason, never crashes (ASan) and never
// leaks what it had built so far (LSan).
TEST(GridFile, DamagedFilesAreRefused) {
  auto t = gridsamples::adaptive(4, 21);
  const std::vector<uint8_t> good = encode(*t);
  ASSERT_TRUE(decode(good));
  const size_t table = size_t(getI32(good, 0));
  const size_t firstChild = GridFile::HeaderSize + GridFile::NodeSize;
  struct Case { const char* name; std::function<void(std::vector<uint8_t>&)> damage; };
  const Case cases[] = {
      {"unfinished", [](auto& b) { putI32(b, 0, -1); }},
      {"code levels", [](auto& b) { putI32(b, 24, 17); }},
      {"root level", [](auto& b) { putI32(b, 28, 14); }},
      {"code scale", [](auto& b) { putF32(b, 32, 16384.0f); }},
      {"depth too small", [](auto& b) { putI32(b, 60, 3); }},
      {"depth too large", [](auto& b) { putI32(b, 60, 10); }},
      {"max depth beyond depth", [](auto& b) { putI32(b, 4, 7); }},
      {"nan half size", [](auto& b) { putF32(b, 20, std::nanf("")); }},
      {"zero half size", [](auto& b) { putF32(b, 20, 0.0f); }},
      {"infinite centre", [](auto& b) { putF32(b, 12, INFINITY); }},
      {"root edge overflows", [](auto& b) { putF32(b, 20, 2.0e38f); }},
      {"root cube reaches past the float range", [](auto& b) {
         putF32(b, 8, 3.0e38f);
         putF32(b, 20, 1.0e38f);
       }},
      {"nan box", [](auto& b) { putF32(b, 52, std::nanf("")); }},
      {"table offset past end", [](auto& b) { putI32(b, 0, int32_t(b.size()) + 8); }},
      {"table offset negative", [](auto& b) { putI32(b, 0, -44); }},
      {"table offset inside header", [](auto& b) { putI32(b, 0, 20); }},
      {"table offset off the record grid", [table](auto& b) { putI32(b, 0, int32_t(table) - 4); }},
      {"table offset before the tree ends", [table](auto& b) { putI32(b, 0, int32_t(table) - 44); }},
      {"huge count", [table](auto& b) { putI32(b, table, 0x7fffffff); }},
      {"negative count", [table](auto& b) { putI32(b, table, -3); }},
      {"count one short", [table](auto& b) { putI32(b, table, getI32(b, table) - 1); }},
      {"unknown corner id", [](auto& b) { putI32(b, 68 + 44 * 3 + 10 + 8, 99999); }},
      // The root's first child names its corner 0 vertex for corner 1 too;
      // its sibling 1 names that point's own vertex.
      {"siblings disagree on a vertex", [firstChild](auto& b) {
         putI32(b, firstChild + 10 + 4, getI32(b, firstChild + 10));
       }},
      {"duplicate table id", [table](auto& b) { putI32(b, table + 12, getI32(b, table + 4)); }},
      {"table id -1", [table](auto& b) { putI32(b, table + 4, -1); }},
      {"unknown state", [](auto& b) { b[68] = 3; }},
      {"root not at level 15", [](auto& b) { b[76] = 14; }},
      {"root codes not 0", [](auto& b) { b[70] = 1; }},
      {"child code wrong", [firstChild](auto& b) { b[firstChild + 2] = 0x40; }},
      {"child level wrong", [firstChild](auto& b) { b[firstChild + 8] = 13; }},
      {"leaf root with records left over", [](auto& b) { b[68] = 1; }},
      {"trailing bytes", [](auto& b) { b.push_back(0); }},
      {"negative band distance", [](auto& b) { putF32(b, 64, -0.5f); }},
      {"nan corner value", [table](auto& b) { putF32(b, table + 8, std::nanf("")); }},
      {"infinite corner value", [table](auto& b) { putF32(b, table + 8, -INFINITY); }},
      // The band would load empty: its finest leaves lie at depth 4.
      {"labelled deeper than the tree", [](auto& b) { putI32(b, 60, 9); }},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> b = good;
    c.damage(b);
    QString error;
    EXPECT_FALSE(decode(b, &error)) << c.name;
    EXPECT_FALSE(error.isEmpty()) << c.name;
  }

  // The undefined value is a corner value like any other.
  std::vector<uint8_t> undefinedCorner = good;
  putF32(undefinedCorner, table + 8, UndefinedValue);
  EXPECT_TRUE(decode(undefinedCorner));

  // A tree that goes below the finest depth the header names.
  auto deep = gridsamples::adaptive(5, 21);
  std::vector<uint8_t> b = encode(*deep);
  putI32(b, 4, 4);
  putI32(b, 60, 4);
  QString error;
  EXPECT_FALSE(decode(b, &error));
  EXPECT_TRUE(error.contains("finest depth")) << error.toStdString();
}

TEST(GridFile, TruncatedFilesAreRefused) {
  auto t = gridsamples::adaptive(4, 2);
  const std::vector<uint8_t> good = encode(*t);
  for (size_t len = 0; len < good.size(); ++len) {
    // A file cut short mid-write keeps its -1 marker; one truncated later
    // has the offset but not the bytes.
    for (bool finished : {false, true}) {
      std::vector<uint8_t> b(good.begin(), good.begin() + long(len));
      if (!finished && len >= 4) putI32(b, 0, -1);
      GridFile g;
      ASSERT_FALSE(g.readGrid(b.data(), b.size())) << "length " << len;
      ASSERT_FALSE(g.errorText.isEmpty());
    }
  }
  GridFile g;
  EXPECT_FALSE(g.readGrid(nullptr, 0));
  EXPECT_FALSE(g.readGrid(static_cast<QIODevice*>(nullptr)));
}

namespace {

// A device that reports any size and reads as the given prefix followed by
// zeros, without holding the bytes; sequential ones never end.
class FakeFile : public QIODevice {
public:
  FakeFile(std::vector<uint8_t> prefix, qint64 size, bool sequential)
      : prefix(std::move(prefix)), fakeSize(size), sequential(sequential) {
    open(QIODevice::ReadOnly);
  }
  bool isSequential() const override { return sequential; }
  qint64 size() const override { return sequential ? 0 : fakeSize; }
  qint64 bytesRead = 0;

protected:
  qint64 readData(char* data, qint64 max) override {
    const qint64 at = sequential ? bytesRead : pos();
    const qint64 n = sequential ? max : std::max<qint64>(0, std::min(max, fakeSize - at));
    for (qint64 i = 0; i < n; ++i) data[i] = size_t(at + i) < prefix.size() ? char(prefix[size_t(at + i)]) : 0;
    bytesRead += n;
    return n;
  }
  qint64 writeData(const char*, qint64) override { return -1; }

private:
  std::vector<uint8_t> prefix;
  qint64 fakeSize;
  bool sequential;
};

}  // namespace

// An endless device under the grid's name, or a huge sparse file whose frame
// does not fit its size, used to be read whole: a hang or an allocation of
// the whole size. Both are refused after a few bytes.
TEST(GridFile, StreamsAreCheckedBeforeTheyAreRead) {
  auto t = gridsamples::adaptive(4, 6);
  const std::vector<uint8_t> good = encode(*t);
  struct Case { const char* name; std::vector<uint8_t> prefix; qint64 size; bool sequential; const char* reason; };
  const Case cases[] = {
      {"endless device", good, 0, true, "not a regular file"},
      {"huge file, valid offset", good, qint64(1) << 40, false, "entries"},
      {"huge file, offset off the record grid", {0x70, 0, 0, 0x7f}, qint64(1) << 40, false, "record"},
  };
  for (const Case& c : cases) {
    FakeFile file(c.prefix, c.size, c.sequential);
    GridFile g;
    EXPECT_FALSE(g.readGrid(&file)) << c.name;
    EXPECT_TRUE(g.errorText.contains(c.reason)) << c.name << ": " << g.errorText.toStdString();
    EXPECT_LT(file.bytesRead, 1 << 16) << c.name;
  }
  // The same reader takes a file of the right size.
  FakeFile exact(good, qint64(good.size()), false);
  GridFile g;
  auto back = g.readGrid(&exact);
  ASSERT_TRUE(back) << g.errorText.toStdString();
  expectSameGrid(*t, *back);
}

TEST(GridFile, WriterReportsFailures) {
  auto t = gridsamples::adaptive(4, 2);
  GridFile g;
  QBuffer closed;  // not open: every write fails
  EXPECT_FALSE(g.writeGrid(&closed));  // no octree
  g.octree = t.get();
  EXPECT_FALSE(g.writeGrid(nullptr));
  EXPECT_FALSE(g.writeGrid(&closed));
  EXPECT_FALSE(g.errorText.isEmpty());
}

// The fuzz corpus is made by this builder; a change in the writer shows here.
// VOXMEND_WRITE_CORPUS=1 rewrites the files instead.
TEST(GridFile, FuzzCorpusMatchesTheWriter) {
  const QString dir = QFileInfo(QString(__FILE__)).absolutePath() + "/../../fuzz/corpus/grid";
  const bool rewrite = qEnvironmentVariableIsSet("VOXMEND_WRITE_CORPUS");
  if (rewrite) QDir().mkpath(dir);
  for (const auto& sample : gridsamples::corpus()) {
    const std::vector<uint8_t> bytes = encode(*sample.second);
    QFile f(dir + "/" + sample.first);
    if (rewrite) {
      ASSERT_TRUE(f.open(QIODevice::WriteOnly));
      f.write(reinterpret_cast<const char*>(bytes.data()), qint64(bytes.size()));
      continue;
    }
    ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << f.fileName().toStdString();
    const QByteArray onDisk = f.readAll();
    EXPECT_EQ(std::vector<uint8_t>(onDisk.begin(), onDisk.end()), bytes) << sample.first.toStdString();
    EXPECT_TRUE(decode(bytes)) << sample.first.toStdString();
  }
}
