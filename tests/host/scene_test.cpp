/*
 * These tests cover the surfel list with its built-in cursor, the scene singleton that names,
 * activates and edits objects, and the small matrix and vector maths. The scene tests share one
 * Scene instance, so their fixture resets it around each test. A SignalCounter counts from its
 * construction on, which is why some tests create it only after their setup calls. The maths tests
 * check defining properties, such as a matrix times its inverse, or results small enough to work
 * out by hand.
 */
#include "host/matrix2.h"
#include "host/scene.h"
#include "tests/common/testsupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

// One surfel per character: 'x' corrupt (radius 0), '.' sound (radius = its position in the string + 1).
void fill(SurfelCollection& c, const std::string& pattern) {
  // The radius doubles as an identity: ".x." gives 1, 0, 3, so a later radius tells which original
  // surfel it belongs to.
  for (size_t i = 0; i < pattern.size(); ++i) c.addSurfel(false)->setRadius(pattern[i] == 'x' ? 0.0f : float(i + 1));
}

// Walks with the collection's own cursor, so a call moves that cursor and leaves it past the end.
// Check the cursor position before calling this.
std::vector<float> radii(SurfelCollection& c) {
  std::vector<float> r;
  for (SurfelInterface* s = c.getFirstSurfel(); s; s = c.getNextSurfel()) r.push_back(s->getRadius());
  return r;
}

}  // namespace

TEST(SurfelCollection, RemovingWalkExaminesEverySurfelOnce) {
  // The patterns put corrupt surfels at the head, at the tail, in runs inside, in alternation and
  // everywhere, and include the empty collection.
  const char* patterns[] = {"", "x", ".", "xx", "x.x", ".xx.", "..xxx", "xxx..", ".x.x.x", "xxxxxx", "x..x..xx"};
  for (const char* p : patterns) {
    const std::string pattern(p);
    SCOPED_TRACE("pattern \"" + pattern + "\"");
    SurfelCollection c(SurfelInterface::BaseSurfel_PropertyDescriptor);
    fill(c, pattern);

    std::vector<float> examined;
    SurfelInterface* s = c.getFirstSurfel();
    while (s) {
      examined.push_back(s->getRadius());
      if (s->getRadius() == 0.0f) {
        // Removal leaves the cursor on the following surfel, so the loop rereads the current one.
        // Calling getNextSurfel() here would skip a neighbour: in "xx" the second surfel would
        // never be examined.
        c.removeCurrentSurfel();
        s = c.getCurrentSurfel();
      } else {
        s = c.getNextSurfel();
      }
    }
    // For "x.x" the walk must see 0, 2, 0 and leave only 2.
    std::vector<float> all, kept;
    for (size_t i = 0; i < pattern.size(); ++i) {
      all.push_back(pattern[i] == 'x' ? 0.0f : float(i + 1));
      if (pattern[i] != 'x') kept.push_back(float(i + 1));
    }
    EXPECT_EQ(examined, all);
    EXPECT_EQ(c.getNofSurfels(), static_cast<int>(kept.size()));
    EXPECT_EQ(c.getNextSurfel(), nullptr);  // stays past the end
    EXPECT_EQ(radii(c), kept);
    // Index access must agree with the cursor walk after removals, and an index equal to the count
    // gives null.
    for (int i = 0; i < c.getNofSurfels(); ++i) EXPECT_EQ(c.getSurfel(i)->getRadius(), kept[static_cast<size_t>(i)]);
    EXPECT_EQ(c.getSurfel(c.getNofSurfels()), nullptr);
  }
}

TEST(SurfelCollection, HandlesSurviveRemovalOfOthersAndCursorSurvivesIndexAccess) {
  SurfelCollection c(0x7);
  fill(c, ".x.x.");
  // This pointer is compared by address after two other surfels are gone, so removal must not
  // relocate the survivors.
  SurfelInterface* last = c.getSurfel(4);
  c.getFirstSurfel();
  c.getNextSurfel();
  c.removeCurrentSurfel();  // cursor on the third surfel
  EXPECT_EQ(c.getSurfel(1)->getRadius(), 3.0f);  // index access squeezes the hole
  EXPECT_EQ(c.getCurrentSurfel()->getRadius(), 3.0f);
  // The cursor goes from the third surfel to the fourth, which is corrupt and is removed next.
  // That puts it on the fifth, the one held in last.
  EXPECT_EQ(c.getNextSurfel()->getRadius(), 0.0f);
  c.removeCurrentSurfel();
  EXPECT_EQ(c.getCurrentSurfel(), last);
  c.removeCurrentSurfel();
  EXPECT_EQ(c.getCurrentSurfel(), nullptr);
  c.removeCurrentSurfel();  // past the end: nothing
  EXPECT_EQ(radii(c), (std::vector<float>{1.0f, 3.0f}));
}

TEST(SurfelInterface, FlagBitsUpToTheTopOne) {
  SurfelInterface s;
  s.setFlagOn(SurfelInterface::MARKED, true);
  s.setFlagOn(31, true);
  EXPECT_TRUE(s.isFlagOn(31));
  // MARKED is bit 12, so with bit 31 the word is 0x80000000 + 0x1000. Bit 31 is the sign bit of a
  // 32-bit int, hence the unsigned comparison.
  EXPECT_EQ(static_cast<uint32_t>(s.getFlags()), 0x80001000u);
  // Bit numbers outside 0..31 are ignored when set and read as off. Shifting a 32-bit value by
  // them would be undefined behaviour.
  s.setFlagOn(-1, true);
  s.setFlagOn(32, true);
  EXPECT_FALSE(s.isFlagOn(-1));
  EXPECT_FALSE(s.isFlagOn(32));
  s.setFlagOn(31, false);
  EXPECT_EQ(s.getFlags(), 0x1000);
}

TEST(SurfelCollection, PropertyDescriptorBits) {
  SurfelCollection c(0x7);
  c.setPropertyDescriptor(c.getPropertyDescriptor() | 0x20, true);
  EXPECT_EQ(c.getPropertyDescriptor(), 0x27);
  c.setPropertyDescriptor(0x800, true);
  // The second argument chooses between adding and clearing the given bits, leaving the others
  // alone: 0x27 with 0x800 added is 0x827, and without 0x4 it is 0x823.
  c.setPropertyDescriptor(0x4, false);
  EXPECT_EQ(c.getPropertyDescriptor(), 0x823);
  EXPECT_EQ(SurfelInterface::BaseSurfel_PropertyDescriptor, 0x3f);
}

class SceneTest : public ::testing::Test {
protected:
  void SetUp() override { resetScene(); }
  void TearDown() override { resetScene(); }
  // Fetched while the fixture is constructed, before SetUp() runs, so resetScene() has to empty
  // this same instance rather than replace it.
  Scene* scene = Scene::getInstance();
};

TEST_F(SceneTest, TakenNamesGetTheSmallestFreeNumber) {
  SignalCounter counter;
  Object* a = new Object("Object", 0x7);
  // The second argument makes the object active and the third asks for a signal. Three objects are
  // added below but only two ask, so the counter stands at 2.
  EXPECT_EQ(scene->addObject(a, true, true), "Object");
  Object* b = new Object("Object", 0x7);
  EXPECT_EQ(scene->addObject(b, false, true), "Object (2)");
  EXPECT_EQ(scene->addObject(new Object("Object", 0x7), false, false), "Object (3)");
  EXPECT_EQ(b->getName(), "Object (2)");
  EXPECT_EQ(scene->getActiveObject(), a);
  EXPECT_EQ(counter.objectAdded, 2);

  scene->removeObject(b, true);
  EXPECT_EQ(counter.objectRemoved, 1);
  // Number 2 was freed by the removal and is taken again although 3 is still in use. Numbering by
  // object count would give "Object (3)" twice.
  EXPECT_EQ(scene->addObject(new Object("Object", 0x7), true, false), "Object (2)");
  EXPECT_EQ(scene->getNofObjects(), 3);

  // Adding an object that is already there changes nothing.
  EXPECT_EQ(scene->addObject(a, false, true), "Object");
  EXPECT_EQ(scene->getNofObjects(), 3);
  // A null object yields an empty name. Neither this call nor the repeated add sends a signal,
  // though both ask for one.
  EXPECT_EQ(scene->addObject(nullptr, true, true), QString());
  EXPECT_EQ(counter.objectAdded, 2);
}

TEST_F(SceneTest, RemovingTheActiveObjectLeavesNoneActive) {
  Object* a = addCloud("a", {Vector3D(0, 0, 0), Vector3D(1, 0, 0)}, {});
  Object* b = addCloud("b", {Vector3D(0, 0, 0)}, {});
  EXPECT_EQ(scene->getActiveObject(), b);
  // The scene's surfel count is that of the active object alone: 1 for b, then 2 once a is active.
  EXPECT_EQ(scene->getNofSurfels(), 1);
  scene->setActiveObject(a);
  EXPECT_EQ(scene->getNofSurfels(), 2);

  // This object has automatic storage, so the scene must neither keep it nor delete it.
  Object stranger("stranger", 0x7);
  scene->setActiveObject(&stranger);  // not in the scene: ignored
  EXPECT_EQ(scene->getActiveObject(), a);
  scene->removeObject(&stranger, true);
  EXPECT_EQ(scene->getNofObjects(), 2);

  SignalCounter counter;
  scene->removeObject(a, false);
  EXPECT_EQ(counter.objectRemoved, 0);
  // The remaining object moves down to index 0 but does not become active, so the surfel count
  // falls to 0 while one object is still there.
  EXPECT_EQ(scene->getActiveObject(), nullptr);
  EXPECT_EQ(scene->getNofSurfels(), 0);
  EXPECT_EQ(scene->getNofObjects(), 1);
  EXPECT_EQ(scene->getObject(0), b);
  EXPECT_EQ(scene->getObject(1), nullptr);
  EXPECT_EQ(scene->getObject(-1), nullptr);
}

TEST_F(SceneTest, RemoveSurfelsNotifiesModifiedThenRender) {
  // The x coordinate equals the original index, which identifies the survivors after removal.
  Object* o = addCloud("cloud", {Vector3D(0, 0, 0), Vector3D(1, 0, 0), Vector3D(2, 0, 0), Vector3D(3, 0, 0)}, {});
  SurfelCollection* c = o->getSurfelCollection();
  scene->setSurfelFlagOn(c->getSurfel(1), SurfelInterface::MARKED, true, false);
  scene->setSurfelFlagOn(c->getSurfel(2), SurfelInterface::MARKED, true, false);
  // Set directly on the surfel, not through the scene; removeSurfels() must still find it.
  c->getSurfel(3)->setFlagOn(SurfelInterface::SELECTED, true);

  SignalCounter counter;
  // Drops surfels 1 and 2 of the active object, so the one at x = 3 moves from index 3 to index 1.
  scene->removeSurfels(SurfelInterface::MARKED, true);
  EXPECT_EQ(counter.order, (std::vector<QString>{"modified", "render"}));
  ASSERT_EQ(scene->getNofSurfels(), 2);
  EXPECT_EQ(c->getSurfel(0)->getPosition(), Vector3D(0, 0, 0));
  EXPECT_EQ(c->getSurfel(1)->getPosition(), Vector3D(3, 0, 0));

  scene->removeSurfels(SurfelInterface::SELECTED, false);
  EXPECT_EQ(scene->getNofSurfels(), 1);
  EXPECT_EQ(counter.order.size(), 2u);

  // Without an active object there is nothing to remove, and no signal goes out even though one is
  // requested.
  scene->setActiveObject(nullptr);
  scene->removeSurfels(SurfelInterface::MARKED, true);
  EXPECT_EQ(counter.order.size(), 2u);
}

TEST_F(SceneTest, SettersChangeTheSurfelAndNotifyOnlyWhenAsked) {
  Object* o = addCloud("cloud", {Vector3D(0, 0, 0)}, {});
  SurfelInterface* s = o->getSurfelCollection()->getSurfel(0);
  SignalCounter counter;
  scene->setSurfelPosition(s, Vector3D(1, 2, 3), false);
  scene->setSurfelNormal(s, Vector3D(0, 1, 0), false);
  scene->setSurfelRadius(s, 0.5f, false);
  scene->setSurfelDiffuseColor(s, 0x80ff0000u, false);
  scene->setSurfelSpecularColor(s, 0x11223344u, false);
  // The whole flag word is set first, then MARKED joins it without disturbing the other bits: 0x5
  // | 0x1000 = 0x1005.
  scene->setSurfelFlags(s, 0x5, false);
  scene->setSurfelFlagOn(s, SurfelInterface::MARKED, true, false);
  EXPECT_TRUE(counter.order.empty());
  EXPECT_EQ(s->getPosition(), Vector3D(1, 2, 3));
  EXPECT_EQ(s->getNormal(), Vector3D(0, 1, 0));
  EXPECT_EQ(s->getRadius(), 0.5f);
  EXPECT_EQ(s->getDiffuseColor(), 0x80ff0000u);
  EXPECT_EQ(s->getSpecularColor(), 0x11223344u);
  EXPECT_EQ(s->getFlags(), 0x5 | (1 << 12));
  EXPECT_TRUE(s->isFlagOn(SurfelInterface::MARKED));

  scene->setSurfelRadius(s, 2.0f, true);
  EXPECT_EQ(counter.order, (std::vector<QString>{"modified", "render"}));
  // A null surfel is ignored, and the requested notification is dropped with it.
  scene->setSurfelRadius(nullptr, 2.0f, true);
  EXPECT_EQ(counter.order.size(), 2u);
}

TEST(Matrix2, EigenpairsMatchAndAscend) {
  struct Case { float a, b, c; };
  // The diagonal pairs come in both orders, so the solver has to sort: {2, 0, 1} must give 1
  // before 2. Equal diagonals, with b zero or tiny, leave the eigenvector direction undetermined
  // or nearly so, where a careless normalisation would divide by zero.
  const Case cases[] = {{2, 0, 1}, {1, 0, 2}, {3, 3, 3}, {1, 1e-7f, 1}, {5, 0, 5}, {-4, 2, 1}, {0, 0, 0}, {1e4f, -3, 2e-3f}};
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << "[[" << k.a << ", " << k.b << "], [" << k.b << ", " << k.c << "]]");
    const Mgc::Matrix2 m(k.a, k.b, k.b, k.c);
    float values[2];
    Vector2D vectors[2];
    m.EigenSolveSymmetric(values, vectors);
    EXPECT_LE(values[0], values[1]);
    // Float error grows with the entries, so the tolerance does too: about 0.1 for the case with
    // 1e4. The added 1 keeps it above zero for the zero matrix.
    const float scale = std::fabs(k.a) + std::fabs(k.b) + std::fabs(k.c) + 1.0f;
    for (int i = 0; i < 2; ++i) {
      EXPECT_NEAR(vectors[i].getLength(), 1.0f, 1e-6f);
      // Comparing m * v with value * v accepts either sign of the eigenvector, which an expected
      // vector would not.
      const Vector2D mv(k.a * vectors[i].x + k.b * vectors[i].y, k.b * vectors[i].x + k.c * vectors[i].y);
      EXPECT_NEAR(mv.x, values[i] * vectors[i].x, 1e-5f * scale) << "pair " << i;
      EXPECT_NEAR(mv.y, values[i] * vectors[i].y, 1e-5f * scale) << "pair " << i;
    }
    EXPECT_NEAR(Vector2D::dotProduct(vectors[0], vectors[1]), 0.0f, 1e-6f);
  }
}

TEST(Matrix2, InverseOrZeroBelowTolerance) {
  // The determinant is 4 * 6 - 7 * 2 = 10, far above the tolerance.
  const Mgc::Matrix2 m(4, 7, 2, 6);
  const Mgc::Matrix2 inv = m.Inverse(1e-6f);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 2; ++c)
      EXPECT_NEAR(m(r, 0) * inv(0, c) + m(r, 1) * inv(1, c), r == c ? 1.0f : 0.0f, 1e-6f) << r << "," << c;

  // Entries whose float products overflow (or whose determinant's reciprocal
  // does) still invert; these once came out as zeros or infinities.
  struct Case { Mgc::Matrix2 m; float tolerance; };
  // The first determinant is about 4e40, past the float maximum of about 3.4e38. The second is
  // 1e-39, whose reciprocal is too large for a float; it needs tolerance 0 because any usual
  // tolerance would call it singular.
  const Case wide[] = {{Mgc::Matrix2(1e20f, 2e19f, 2e19f, 4e20f), 1e-6f}, {Mgc::Matrix2(2e-20f, 0, 0, 5e-20f), 0.0f}};
  for (const Case& w : wide) {
    const Mgc::Matrix2 wi = w.m.Inverse(w.tolerance);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) {
        const double product = double(w.m(r, 0)) * wi(0, c) + double(w.m(r, 1)) * wi(1, c);
        EXPECT_NEAR(product, r == c ? 1.0 : 0.0, 1e-6) << w.m(0, 0) << " at " << r << "," << c;
      }
  }

  // The first determinant is exactly 0. The second is 1e-7, invertible but below the 1e-6
  // tolerance, so it also yields the zero matrix.
  for (const Mgc::Matrix2& singular : {Mgc::Matrix2(1, 2, 2, 4), Mgc::Matrix2(1e-4f, 0, 0, 1e-3f)}) {
    const Mgc::Matrix2 z = singular.Inverse(1e-6f);
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 2; ++c) EXPECT_EQ(z(r, c), 0.0f);
  }
}

TEST(Vector3D, Operations) {
  const Vector3D a(1, 2, 3), b(-2, 0.5f, 4);
  EXPECT_EQ(Vector3D::crossProduct(Vector3D(1, 0, 0), Vector3D(0, 1, 0)), Vector3D(0, 0, 1));
  // -2 + 1 + 12 = 11. The inputs are exact in binary, so these checks can demand equality.
  EXPECT_EQ(Vector3D::dotProduct(a, b), 11.0f);
  EXPECT_EQ(a / Vector3D(2, 4, 8), Vector3D(0.5f, 0.5f, 0.375f));
  EXPECT_EQ(Vector3D::projectOntoVector(a, Vector3D(0, 0, 2)), Vector3D(0, 0, 3));
  EXPECT_EQ(Vector3D(3, 4, 0).getLength(), 5.0f);
  EXPECT_EQ(-a, Vector3D(-1, -2, -3));
  EXPECT_EQ(a - b, Vector3D(3, 1.5f, -1));
}

// The component along b does not depend on b's length, also where its float
// square would underflow or overflow (it used to come out zero there).
TEST(Vector3D, ProjectionAlongVectorsOfAnyLength) {
  struct Case { Vector3D a, b, expected; };
  // Squares leave the float range at both ends: 1e-30 squared underflows to 0 and 1e20 squared
  // overflows. A negative b gives the same projection, since its sign enters twice, and a zero b
  // gives zero.
  const Case cases[] = {
      {Vector3D(1, 2, 3), Vector3D(0, 2, 0), Vector3D(0, 2, 0)},
      {Vector3D(1, 2, 3), Vector3D(0, 0, 0), Vector3D(0, 0, 0)},
      {Vector3D(1, 2, 3), Vector3D(1e-30f, 0, 0), Vector3D(1, 0, 0)},
      {Vector3D(1, 2, 3), Vector3D(0, 0, -1e-42f), Vector3D(0, 0, 3)},
      {Vector3D(1, 2, 3), Vector3D(0, 1e20f, 0), Vector3D(0, 2, 0)},
      {Vector3D(1e25f, 0, 0), Vector3D(3e25f, 0, 0), Vector3D(1e25f, 0, 0)},
  };
  // The tolerance is absolute near zero and relative for large values, about 1e19 where 1e25 is
  // expected.
  for (const Case& c : cases) {
    const Vector3D p = Vector3D::projectOntoVector(c.a, c.b);
    for (int i = 0; i < 3; ++i)
      EXPECT_NEAR(p[i], c.expected[i], 1e-6f * (1.0f + std::fabs(c.expected[i]))) << "b = " << c.b.x << ", " << c.b.y << ", " << c.b.z;
  }
}
