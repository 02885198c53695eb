// Settings out of range are refused on entry, naming the value and its
// range, and leave the collection as it was.
#include "preprocessing/classification.h"
#include "preprocessing/normals.h"
#include "preprocessing/outliers.h"

#include "host/scene.h"
#include "tests/common/shapes.h"
#include "tests/common/testsupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace {

// Holds the state compared around a refused call: each surfel's normal and MARKED flag, in index
// order, and the collection's property descriptor. The values are copied out, so a snapshot stays
// as it was when the collection changes afterwards.
struct Snapshot {
  std::vector<Vector3D> normals;
  std::vector<bool> marked;
  int descriptor = 0;
  explicit Snapshot(SurfelCollection& c) : descriptor(c.getPropertyDescriptor()) {
    for (int i = 0; i < c.getNofSurfels(); ++i) {
      normals.push_back(c.getSurfel(i)->getNormal());
      marked.push_back(c.getSurfel(i)->isFlagOn(SurfelInterface::MARKED));
    }
  }
  bool operator==(const Snapshot& o) const {
    return normals == o.normals && marked == o.marked && descriptor == o.descriptor;
  }
};

TEST(PreprocessingParams, OutOfRangeIsRefusedAndChangesNothing) {
  struct Case {
    const char* message;
    int surfels;
    std::function<bool(SurfelCollection&, QString*)> run;  // true when it ran
  };
  // These three factories bind the settings and return callables of one signature, so that
  // smoothing, outlier marking and classification can share a single table of cases.
  auto normals = [](int k) {
    return [k](SurfelCollection& c, QString* e) { return smoothNormals(c, NormalEstimationParams{k}, e); };
  };
  auto outliers = [](int k) {
    return [k](SurfelCollection& c, QString* e) { return markOutliers(c, OutlierParams{k, 5.0f}, e); };
  };
  auto classify = [](int k, int planes) {
    return [k, planes](SurfelCollection& c, QString* e) {
      FlippedNormalSettings s;
      s.neighbours = k;
      s.usePlanes = true;
      s.numberOfPlanes = planes;
      // The classification answers with a number; a negative one means refusal, while zero or more
      // counts as having run.
      return classifyFlippedNormals(c, s, e) >= 0;
    };
  };
  // The rows with 200 surfels have enough points for any k tried, so only the setting can be at
  // fault. The other two sit just below the size limits: smoothing with k = 50 needs at least 51
  // surfels, the outlier test with k = 10 needs 10.
  const Case cases[] = {
      {"neighbours 0 outside 1..99", 200, normals(0)},
      {"neighbours 100 outside 1..99", 200, normals(100)},
      {"50 surfels; the estimate needs more than 50", 50, normals(50)},
      {"neighbours 0 outside 1..99", 200, outliers(0)},
      {"neighbours 100 outside 1..99", 200, outliers(100)},
      {"9 surfels; the test needs at least 10", 9, outliers(10)},
      {"neighbours 0 outside 1..20", 200, classify(0, 100)},
      {"neighbours 21 outside 1..20", 200, classify(21, 100)},
      {"number of planes 0 outside 1..5000", 200, classify(10, 0)},
      {"number of planes 5001 outside 1..5000", 200, classify(10, 5001)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    resetScene();
    const shapes::Cloud cloud = shapes::sphere(c.surfels);
    SurfelCollection* collection = addCloud("c", cloud.positions, cloud.normals)->getSurfelCollection();
    // Taken after the cloud is added and before the call, so any difference found later comes from
    // the refused call.
    const Snapshot before(*collection);
    QString error;
    EXPECT_FALSE(c.run(*collection, &error));
    EXPECT_EQ(error, c.message);
    EXPECT_TRUE(Snapshot(*collection) == before);
  }
  // The edges of the ranges run.
  const Case edges[] = {{"", 200, normals(1)}, {"", 200, normals(99)}, {"", 200, outliers(99)},
                        {"", 200, classify(1, 1)}, {"", 200, classify(20, 5000)}};
  // The message is left empty because these runs must succeed. With k = 99 the 200 surfels also
  // satisfy the size rule, so the upper edge is tested on its own.
  for (const Case& c : edges) {
    resetScene();
    const shapes::Cloud cloud = shapes::sphere(c.surfels);
    SurfelCollection* collection = addCloud("c", cloud.positions, cloud.normals)->getSurfelCollection();
    QString error;
    EXPECT_TRUE(c.run(*collection, &error)) << error.toStdString();
  }
  resetScene();
}

}  // namespace
