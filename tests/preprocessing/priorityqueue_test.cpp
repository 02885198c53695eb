#include "preprocessing/priorityqueue.h"

#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace {

// Counts live instances so that the tests see which records the queue releases.
struct Tracked {
  explicit Tracked(int id) : id(id) { ++alive; }
  ~Tracked() { --alive; }
  int id;
  static int alive;
};
int Tracked::alive = 0;

std::vector<float> drain(PriorityQueue<Tracked>& q) {
  std::vector<float> keys;
  while (!q.isEmpty()) {
    keys.push_back(q.getTop().key);
    delete q.getTop().item;
    q.removeTop();
  }
  return keys;
}

}  // namespace

TEST(PriorityQueue, PopsKeysInAscendingOrderAgainstSortedOracle) {
  shapes::Random rnd(11);
  for (int n : {1, 2, 7, 64, 333}) {
    PriorityQueue<Tracked> q(n);
    std::vector<float> keys;
    for (int i = 0; i < n; ++i) {
      // Few distinct values so that equal keys are common.
      const float key = static_cast<float>(static_cast<int>(rnd.uniform() * 10));
      keys.push_back(key);
      q.insert(new Tracked(i), key);
    }
    EXPECT_EQ(q.getSize(), n);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(drain(q), keys) << "n = " << n;
    EXPECT_EQ(Tracked::alive, 0);
  }
}

TEST(PriorityQueue, EqualKeyDoesNotRiseAboveEarlierEntry) {
  PriorityQueue<Tracked> q(4);
  Tracked* first = new Tracked(1);
  Tracked* second = new Tracked(2);
  q.insert(first, 0.5f);
  q.insert(second, 0.5f);
  EXPECT_EQ(q.getTop().item, first);
  q.insert(new Tracked(3), 0.25f);
  EXPECT_EQ(q.getTop().item->id, 3);
  drain(q);
}

TEST(PriorityQueue, InsertIntoFullQueueOverwritesTopAndReleasesIt) {
  PriorityQueue<Tracked> q(3);
  q.insert(new Tracked(1), 1.0f);
  q.insert(new Tracked(2), 2.0f);
  q.insert(new Tracked(3), 3.0f);
  // The smallest entry is the one dropped, whatever the new key.
  q.insert(new Tracked(4), 5.0f);
  EXPECT_EQ(Tracked::alive, 3);
  EXPECT_EQ(q.getSize(), 3);
  EXPECT_EQ(q.getTop().item->id, 2);
  EXPECT_EQ(drain(q), (std::vector<float>{2.0f, 3.0f, 5.0f}));

  PriorityQueue<Tracked> none(0);
  none.insert(new Tracked(9), 1.0f);
  EXPECT_TRUE(none.isEmpty());
  EXPECT_EQ(Tracked::alive, 0);
}

TEST(PriorityQueue, DestructionLeavesItemsWithTheCaller) {
  Tracked* item = new Tracked(1);
  {
    PriorityQueue<Tracked> q(2);
    q.insert(item, 1.0f);
  }
  EXPECT_EQ(Tracked::alive, 1);
  delete item;
}

TEST(PriorityQueue, EmptyQueueWarnsAndStaysEmpty) {
  PriorityQueue<Tracked> q(2);
  LogCapture log;
  EXPECT_EQ(q.getTop().item, nullptr);
  q.removeTop();
  EXPECT_TRUE(q.isEmpty());
  EXPECT_EQ(log.warningLines(),
            QStringList({"ASSERT: \"!isEmpty()\" in Core/DataStructures/src/PriorityQueue (288)",
                         "ASSERT: \"!isEmpty()\" in Core/DataStructures/src/PriorityQueue (304)"}));
  q.insert(new Tracked(1), 1.0f);
  EXPECT_EQ(q.getSize(), 1);
  drain(q);
}

// Sifting down stops at an equal key and prefers the left child on a tie, so
// equal keys come out in a fixed order.
TEST(PriorityQueue, SiftDownKeepsTiesInPlace) {
  struct Case {
    const char* name;
    std::vector<float> keys;  // inserted with ids 0, 1, 2, ...
    int topAfterRemove;
  };
  const Case cases[] = {
      // {0:1, 1:2, 2:2}: the moved last entry (id 2) equals its child and stays on top.
      {"moved entry equals child", {1, 2, 2}, 2},
      // {0:1, 1:2, 2:2, 3:3}: the moved id 3 sinks; of the equal children the left (id 1) rises.
      {"equal children", {1, 2, 2, 3}, 1},
  };
  for (const Case& c : cases) {
    PriorityQueue<Tracked> q(static_cast<int>(c.keys.size()));
    for (size_t i = 0; i < c.keys.size(); ++i) q.insert(new Tracked(static_cast<int>(i)), c.keys[i]);
    delete q.getTop().item;
    q.removeTop();
    EXPECT_EQ(q.getTop().item->id, c.topAfterRemove) << c.name;
    drain(q);
  }
  EXPECT_EQ(Tracked::alive, 0);
}
