/*
 * Drives the particle simulation in two ways: through the dialog's widgets, and directly through
 * its seeding and repel calls on plain arrays. Grids are filled from analytic fields such as
 * spheres, planes and a half-bent sheet, so the right positions, normals and counts are known in
 * advance. Seeding has to come first, because it creates the simulation that a press of Repel then
 * works with. The scene is shared by the whole process, so tests that go through it start and
 * finish by resetting it.
 */
#include "reconstruction/particlesimulation.h"

#include "dialog/Voxmend_DialogImpl.h"
#include "reconstruction/fieldqueries.h"
#include "tests/common/dialogseam.h"
#include "tests/common/testsupport.h"
#include "tests/reconstruction/fieldgrid.h"

#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

// A dialog holding a hand-built grid; the scene starts empty.
struct Fixture {
  // The dialog's own grid is let go before the pointer is overwritten, and release() hands the new
  // grid over, so the unique_ptr no longer deletes it.
  explicit Fixture(std::unique_ptr<Octree> grid) {
    resetScene();
    dialog.releaseGrid();
    seam(dialog).octree = grid.release();
  }
  // A destructor body runs before the members are destroyed, so the scene is emptied while the
  // dialog is still alive.
  ~Fixture() { resetScene(); }

  // Sets both widgets and presses the button; click() returns only after directly connected slots
  // have run, so the active object read afterwards is the result. The slider counts in
  // thousandths: 500 stands for an influence of 0.5.
  Object* init(int target, int slider) {
    dialog.PSTargetSizeSpinBox->setValue(target);
    dialog.PSVariationInfluenceSlider->setValue(slider);
    dialog.PSInitPushButton->click();
    return Scene::getInstance()->getActiveObject();
  }
  // Force and damping are passed as text, which lets a test enter something that is not a number.
  // It needs an earlier init on the same grid to have any effect.
  void repel(int neighbours, int iterations, const QString& force, const QString& damping) {
    dialog.PSNumberOfNeighborsSpinBox->setValue(neighbours);
    dialog.PSNumberOfIterationsSpinBox->setValue(iterations);
    dialog.PSForceScaleLineEdit->setText(force);
    dialog.PSDampingLineEdit->setText(damping);
    dialog.PSRepelPushButton->click();
  }
  Voxmend_DialogImpl dialog;
};

// Returns copies in surfel order, so index i still names the same particle when positions from
// before and after a run are compared.
std::vector<Vector3D> positionsOf(Object* o) {
  std::vector<Vector3D> out;
  SurfelCollection* c = o->getSurfelCollection();
  for (int i = 0; i < c->getNofSurfels(); ++i) out.push_back(c->getSurfel(i)->getPosition());
  return out;
}

// The label is 24 characters long with its trailing blank, so mid(24) starts at the first digit.
// The -1 for a missing line cannot be mistaken for a count, not even for 0.
int activeCellsLogged(const LogCapture& log) {
  for (const QString& line : log.debugLines())
    if (line.startsWith("Number of active cells: ")) return line.mid(24).toInt();
  return -1;
}

TEST(InitParticleSimulation, SeedsActiveCellsAndLogs) {
  Fixture f(fieldgrid::make(4, fieldgrid::sphere(0.55f)));
  LogCapture log;
  SignalCounter counter;
  Object* o = f.init(600, 500);
  ASSERT_NE(o, nullptr);
  EXPECT_EQ(o->getName(), "Particle Simulation");
  const int active = activeCellsLogged(log);
  EXPECT_GT(active, 50);
  // Compares the whole log, so an extra or missing line fails too. The count is taken from that
  // same log; only its form is checked here.
  EXPECT_EQ(log.debugLines(),
            (QStringList{"", "Particle Simulation", QString("Number of active cells: %1").arg(active), ""}));
  EXPECT_EQ(counter.order, (std::vector<QString>{"added", "modified", "render"}));
  ASSERT_NE(seam(f.dialog).particleSimulation, nullptr);
  EXPECT_FLOAT_EQ(seam(f.dialog).particleSimulation->variationInfluence, 0.5f);

  SurfelCollection* c = o->getSurfelCollection();
  EXPECT_EQ(c->getPropertyDescriptor(), SurfelInterface::BaseSurfel_PropertyDescriptor);
  EXPECT_NEAR(c->getNofSurfels(), 600, 1);
  // Sixteen cells span 2 units, so a cell is 0.125 wide. The distance bound in the loop is its
  // diagonal plus one percent: 0.125 * 1.732 * 1.01 = 0.219.
  const float cell = seam(f.dialog).octree->cellSize[4];
  for (int i = 0; i < c->getNofSurfels(); ++i) {
    const SurfelInterface* s = c->getSurfel(i);
    // Anywhere in a cell the sphere crosses.
    EXPECT_LE(std::fabs(s->getPosition().getLength() - 0.55f), std::sqrt(3.0f) * cell * 1.01f);
    EXPECT_NEAR(s->getNormal().getLength(), 1.0f, 1e-5f);
    // The sphere is centred on the origin, so a positive product with the position means the
    // normal points outwards.
    EXPECT_GT(Vector3D::dotProduct(s->getNormal(), s->getPosition()), 0.0f);
    // Seeds start with a radius of one cell; Repel replaces it later, and another test uses that
    // difference.
    EXPECT_FLOAT_EQ(s->getRadius(), cell);
    EXPECT_EQ(s->getDiffuseColor(), 0xFFF0F0F0u);
    EXPECT_EQ(s->getSpecularColor(), 0xFFF0F0F0u);
    EXPECT_EQ(s->getFlags(), 0);
  }
}

// Sets the dialog up by hand because Fixture would supply a grid. Both buttons must stay silent:
// no log line, no simulation, no object.
TEST(InitParticleSimulation, NoGridDoesNothing) {
  resetScene();
  Voxmend_DialogImpl dialog;
  LogCapture log;
  dialog.PSInitPushButton->click();
  dialog.PSRepelPushButton->click();
  EXPECT_TRUE(log.allLines().isEmpty());
  EXPECT_EQ(seam(dialog).particleSimulation, nullptr);
  EXPECT_EQ(Scene::getInstance()->getNofObjects(), 0);
}

// Flat for x < 0, bending upwards for x > 0.
float halfBent(const Vector3D& p) { return p.z - 0.05f - (p.x > 0.0f ? 2.0f * p.x * p.x : 0.0f); }

TEST(InitParticleSimulation, SliderExtremes) {
  // Cells whose neighbours all lie in x <= 0 have variation exactly 0; their
  // particles have x < -0.125. 7 columns of 16 such cells.
  const int flatCells = 7 * 16;
  struct Case {
    int slider;
    bool flatGetsShare;
  };
  for (const Case& c : {Case{0, true}, Case{1000, false}}) {
    SCOPED_TRACE(c.slider);
    Fixture f(fieldgrid::make(4, halfBent));
    LogCapture log;
    Object* o = f.init(2000, c.slider);
    const int active = activeCellsLogged(log);
    // Also rules out the -1 of a missing log line before active is used as a divisor.
    ASSERT_GT(active, flatCells);
    const auto ps = positionsOf(o);
    int flat = 0;
    for (const Vector3D& p : ps)
      if (p.x < -0.125f) ++flat;
    if (c.flatGetsShare) {
      EXPECT_NEAR(static_cast<int>(ps.size()), 2000, 1);
      // A cell receives the share rounded down or up. With 300 active cells it would be 6.67, so
      // the 112 flat cells would hold between 112 * 6 - 2 = 670 and 112 * 7 + 2 = 786 particles.
      const double perCell = 2000.0 / active;
      EXPECT_GE(flat, flatCells * std::floor(perCell) - 2);
      EXPECT_LE(flat, flatCells * std::ceil(perCell) + 2);
    } else {
      // At full influence a cell's share follows its variation alone, and zero variation gives
      // exactly zero particles, hence no tolerance.
      EXPECT_EQ(flat, 0);
      EXPECT_GT(ps.size(), 1000u);
    }
  }
}

// Regression: with no variation anywhere the share was 0/0 and a plane got
// no particle at all.
TEST(InitParticleSimulation, FlatFieldGetsTheUniformShare) {
  for (int slider : {0, 500, 1000}) {
    SCOPED_TRACE(slider);
    Fixture f(fieldgrid::make(4, fieldgrid::plane(0.03f)));
    LogCapture log;
    Object* o = f.init(500, slider);
    // The plane cuts a single layer of 16 * 16 cells. The share is 500 / 256 = 1.95, so rounding
    // every cell alike would give 256 or 512 particles; the fractions have to be carried along to
    // reach 500.
    EXPECT_EQ(activeCellsLogged(log), 256);
    EXPECT_NEAR(o->getSurfelCollection()->getNofSurfels(), 500, 1);
    // Must be exactly zero, since this is the case where dividing by the average has no result.
    EXPECT_EQ(seam(f.dialog).particleSimulation->averageVariation, 0.0f);
  }
}

// Regression: undefined corners counted as above, so particles were seeded
// on the false sheet between defined and undefined vertices; corners that
// are not a number gave particles without a normal.
TEST(InitParticleSimulation, CellsWithUndefinedCornersAreNotSeeded) {
  // A missing value appears either as the marker constant or as NaN, and NaN makes every ordered
  // comparison false, so a test against one does not catch the other.
  for (float missing : {UndefinedValue, std::nanf("")}) {
    SCOPED_TRACE(missing);
    auto grid = fieldgrid::make(4, fieldgrid::sphere(0.55f));
    Octree& g = *grid;
    fieldgrid::forEach(g.root, [&](OctreeNode* n) {
      const Vector3D lo = g.vertexPosition(n->x, n->y, n->z);
      // Bit 2 of the corner number selects the upper z side, so corners 4 to 7 lie one cell
      // higher. The level counts down from 15 at the root: a cell at depth 4 has level 11 and uses
      // cellSize[4]. The height 0.25 is a vertex plane and the comparison is strict, so cells
      // ending there keep all their corners and those above lose some.
      for (int c = 0; c < 8; ++c)
        if (lo.z + g.cellSize[15 - n->level] * ((c >> 2) & 1) > 0.25f) *n->cornerValue(c) = missing;
    });
    Fixture f(std::move(grid));
    Object* o = f.init(800, 500);
    SurfelCollection* c = o->getSurfelCollection();
    ASSERT_GT(c->getNofSurfels(), 300);
    for (int i = 0; i < c->getNofSurfels(); ++i) {
      const Vector3D p = c->getSurfel(i)->getPosition();
      EXPECT_LE(p.z, 0.25f);
      // The bound is a little wider than a cell diagonal of 0.217, since seeds may lie anywhere in
      // their cell.
      EXPECT_LE(std::fabs(p.getLength() - 0.55f), 0.25f);
      EXPECT_NEAR(c->getSurfel(i)->getNormal().getLength(), 1.0f, 1e-5f);
    }
    // Repel keeps every particle finite.
    f.repel(10, 2, "1.0", "0.9");
    // Reads through the collection fetched before the press, so this relies on Repel changing the
    // surfels in place.
    for (int i = 0; i < c->getNofSurfels(); ++i) {
      const SurfelInterface* s = c->getSurfel(i);
      EXPECT_TRUE(std::isfinite(s->getPosition().getLength()) && std::isfinite(s->getNormal().getLength()) &&
                  std::isfinite(s->getRadius()))
          << i;
    }
  }
}

// Incomplete cells get no particle, and the shares of the others never add
// up to more than the target (the average counts the incomplete cells too),
// so a large target bounds the memory taken.
TEST(InitParticleSimulation, IncompleteCellsGetNoParticlesAndTheTargetBoundsTheCount) {
  for (int slider : {0, 500, 1000}) {
    SCOPED_TRACE(slider);
    auto grid = fieldgrid::make(4, halfBent);
    Octree& g = *grid;
    fieldgrid::forEach(g.root, [&](OctreeNode* n) {
      // The comparison is strict on the lower corner, so cells that start at 0.25 stay complete.
      // Particles may therefore reach one cell further, to x = 0.375, which is the limit checked
      // at the end.
      if (g.vertexPosition(n->x, n->y, n->z).x > 0.25f) n->complete = 0;
    });
    Fixture f(std::move(grid));
    Object* o = f.init(3000, slider);
    const int count = o->getSurfelCollection()->getNofSurfels();
    EXPECT_LE(count, 3000);
    EXPECT_GT(count, 1000);
    for (const Vector3D& p : positionsOf(o)) EXPECT_LE(p.x, 0.25f + seam(f.dialog).octree->cellSize[4]);
  }
}

// A second press replaces the result of the first because that object is still active. Once
// another cloud is active, the next press adds an object of its own and has to give it a distinct
// name.
TEST(InitParticleSimulation, ReplacesOnlyAnActiveParticleObject) {
  Fixture f(fieldgrid::make(3, fieldgrid::sphere(0.5f)));
  f.init(100, 500);
  Object* second = f.init(100, 500);
  ASSERT_EQ(Scene::getInstance()->getNofObjects(), 1);
  EXPECT_EQ(Scene::getInstance()->getObject(0), second);

  addCloud("Other", {Vector3D(0, 0, 0)}, {Vector3D(0, 0, 1)});
  f.init(100, 500);
  ASSERT_EQ(Scene::getInstance()->getNofObjects(), 3);
  EXPECT_EQ(Scene::getInstance()->getObject(0)->getName(), "Particle Simulation");
  EXPECT_EQ(Scene::getInstance()->getObject(1)->getName(), "Other");
  EXPECT_EQ(Scene::getInstance()->getObject(2)->getName(), "Particle Simulation (2)");
}

// Three particles on the plane z = 0 (weights 1: no variation anywhere).
struct Line {
  std::unique_ptr<Octree> grid = fieldgrid::make(4, fieldgrid::plane(0.0f));  // band 0.5: steps up to 0.25
  Particles particles;
  // Members are initialised in the order of their declaration, so the grid must stay above this
  // line, which reads its pointer.
  ParticleSimulation sim{grid.get(), 3};
  Line() {
    particles.positions = {Vector3D(0, 0.01f, 0.02f), Vector3D(0.02f, 0.01f, 0.02f), Vector3D(0.1f, 0.01f, 0.02f)};
    // The normals start along x, at right angles to the plane's, so a particle that was projected
    // is recognised by its normal having turned to z.
    particles.normals.assign(3, Vector3D(1, 0, 0));
    sim.neighbourCount = 3;
    sim.iterationCount = 1;
    // A damping of 1 leaves the force unchanged from one iteration to the next; tests that need
    // decay set their own value.
    sim.damping = 1.0f;
  }
};

TEST(Repel, LinearForceVanishesAtTheNeighbourhoodEdgeAndLongStepsStay) {
  struct Case {
    float force;
    float x[3];    // x after one iteration
    bool moved[3];  // projected onto z = 0 with the plane's normal
  };
  const Case cases[] = {
      // A: pushed by B with (0.10 - 0.02); C sits at the edge and adds 0.
      // B: pushed by A with (0.08 - 0.02); C at the edge.  C: by B with (0.10 - 0.08).
      {1.0f, {-0.08f, 0.08f, 0.12f}, {true, true, true}},
      // Steps 0.4 and 0.3 exceed half the band (0.25): A and B stay as they were.
      {5.0f, {0.0f, 0.02f, 0.2f}, {false, false, true}},
      {0.0f, {0.0f, 0.02f, 0.1f}, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.force);
    Line line;
    line.sim.forceScale = c.force;
    ASSERT_TRUE(line.sim.repel(line.particles));
    const Particles& p = line.particles;
    // The radii start out empty and repel fills them, so the size is settled before the array is
    // indexed.
    ASSERT_EQ(p.radii.size(), 3u);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(p.positions[i].x, c.x[i], 1e-5f) << i;
      EXPECT_FLOAT_EQ(p.positions[i].y, 0.01f);
      EXPECT_NEAR(p.positions[i].z, c.moved[i] ? 0.0f : 0.02f, 1e-6f) << i;
      EXPECT_EQ(p.normals[i], c.moved[i] ? Vector3D(0, 0, 1) : Vector3D(1, 0, 0)) << i;
    }
    // The radius is recomputed either way: A's two others, summed over 32.
    if (!c.moved[0]) {
      EXPECT_NEAR(p.radii[0], (0.02f + 0.1f) / 32.0f, 1e-6f);
    }
  }
}

TEST(Repel, ForceScaleZeroOnlyProjects) {
  Fixture f(fieldgrid::make(4, fieldgrid::sphere(0.55f)));
  Object* o = f.init(200, 500);
  // Copied before the press, because Repel overwrites the surfels this is compared with.
  const auto before = positionsOf(o);
  f.repel(10, 1, "0", "0.9");
  SurfelCollection* c = o->getSurfelCollection();
  for (int i = 0; i < c->getNofSurfels(); ++i) {
    // The projection moves p onto the surface and fills n, which gives the expected result
    // independently of Repel.
    Vector3D p = before[static_cast<size_t>(i)], n;
    ASSERT_TRUE(projectOntoSurface(*seam(f.dialog).octree, p, n));
    EXPECT_NEAR((c->getSurfel(i)->getPosition() - p).getLength(), 0.0f, 1e-6f) << i;
    EXPECT_NEAR((c->getSurfel(i)->getNormal() - n).getLength(), 0.0f, 1e-6f) << i;
    // A radius that differs from the seeding value shows it was recomputed even though no particle
    // was pushed.
    EXPECT_NE(c->getSurfel(i)->getRadius(), seam(f.dialog).octree->cellSize[4]) << i;
  }
}

TEST(Repel, DampingActsWithinOnePressAndBadTextsBecomeOne) {
  Fixture f(fieldgrid::make(4, fieldgrid::sphere(0.55f)));
  f.init(150, 500);
  for (int press = 0; press < 2; ++press) {
    SignalCounter counter;
    f.repel(10, 10, "5.0", "0.5");
    // Ten halvings take 5.0 to about 0.00488. The second press has to give the same value, so each
    // press starts again from the text; carrying on would leave 5 * 0.5^20.
    EXPECT_FLOAT_EQ(seam(f.dialog).particleSimulation->forceScale, 5.0f * std::pow(0.5f, 10.0f)) << press;
    // Ten iterations report once each, and one more report makes eleven.
    EXPECT_EQ(counter.objectModified, 11);
    EXPECT_EQ(counter.renderFrame, 11);
  }
  // Neither text is a number. Both fields are rewritten to show the value used, and 1.0 damped by
  // 1.0 stays 1.0.
  f.repel(10, 2, "x", "y");
  EXPECT_EQ(f.dialog.PSForceScaleLineEdit->text(), "1.0");
  EXPECT_EQ(f.dialog.PSDampingLineEdit->text(), "1.0");
  EXPECT_FLOAT_EQ(seam(f.dialog).particleSimulation->forceScale, 1.0f);
  EXPECT_FLOAT_EQ(seam(f.dialog).particleSimulation->damping, 1.0f);
}

TEST(Repel, ParticlesEndNearTheZeroLevelAndSpreadOut) {
  Fixture f(fieldgrid::make(5, fieldgrid::sphere(0.55f)));
  Object* o = f.init(400, 500);
  f.repel(10, 8, "1.0", "0.9");
  const float cell = seam(f.dialog).octree->cellSize[5];
  SurfelCollection* c = o->getSurfelCollection();
  double worst = 0.0;
  for (int i = 0; i < c->getNofSurfels(); ++i) {
    const SurfelInterface* s = c->getSurfel(i);
    worst = std::max(worst, std::fabs(double(s->getPosition().getLength()) - 0.55));
    EXPECT_GT(Vector3D::dotProduct(s->getNormal(), s->getPosition()), 0.0f) << i;
    EXPECT_GT(s->getRadius(), 0.0f) << i;
    EXPECT_TRUE(std::isfinite(s->getRadius())) << i;
  }
  // A depth of 5 gives cells of 0.0625, so the farthest particle may be 0.00625 off the sphere.
  EXPECT_LT(worst, 0.1 * cell);
}

// Repel takes whatever object is active, not only one made by seeding, though the seeding press is
// still needed to create the simulation. Ten neighbours are asked of clouds with one, two or five
// surfels, so the search has to settle for those that exist.
TEST(Repel, SmallOrForeignObjectsStayInBounds) {
  Fixture f(fieldgrid::make(4, fieldgrid::sphere(0.55f)));
  f.init(50, 500);
  for (int n : {1, 2, 5}) {
    SCOPED_TRACE(n);
    std::vector<Vector3D> ps, ns;
    for (int i = 0; i < n; ++i) {
      ps.push_back(Vector3D(0.5f + 0.01f * i, 0.1f, 0.02f * i));
      ns.push_back(Vector3D(1, 0, 0));
    }
    Object* o = addCloud("Small", ps, ns);
    f.repel(10, 3, "1.0", "0.9");
    SurfelCollection* c = o->getSurfelCollection();
    for (int i = 0; i < n; ++i) {
      const SurfelInterface* s = c->getSurfel(i);
      EXPECT_NEAR(s->getPosition().getLength(), 0.55f, 0.02f);
      EXPECT_TRUE(std::isfinite(s->getRadius()));
      // A lone particle has no distances to sum, so its radius is exactly zero.
      if (n == 1) {
        EXPECT_EQ(s->getRadius(), 0.0f);
      }
    }
  }
  // Surfels that are not a number or infinite stay as they are and do not
  // spoil the others.
  {
    const float nan = std::nanf(""), inf = INFINITY;
    Object* o = addCloud("Broken",
                         {Vector3D(0.5f, 0.1f, 0.0f), Vector3D(nan, 0, 0), Vector3D(0.51f, 0.1f, 0.02f),
                          Vector3D(inf, 0, 0), Vector3D(0.5f, 0.12f, 0.01f)},
                         {Vector3D(1, 0, 0), Vector3D(nan, 0, 0), Vector3D(1, 0, 0), Vector3D(1, 0, 0), Vector3D(1, 0, 0)});
    f.repel(10, 3, "1.0", "0.9");
    SurfelCollection* c = o->getSurfelCollection();
    for (int i : {0, 2, 4}) {
      EXPECT_NEAR(c->getSurfel(i)->getPosition().getLength(), 0.55f, 0.02f) << i;
      EXPECT_TRUE(std::isfinite(c->getSurfel(i)->getRadius())) << i;
    }
    // NaN is unequal even to itself, so it needs isnan, while infinity can be compared directly.
    EXPECT_TRUE(std::isnan(c->getSurfel(1)->getPosition().x));
    EXPECT_EQ(c->getSurfel(3)->getPosition().x, inf);
  }
  // No active object, or an empty one: nothing happens, no signal.
  Scene::getInstance()->setActiveObject(nullptr);
  SignalCounter counter;
  f.repel(10, 3, "5.0", "0.9");
  addCloud("Empty", {}, {});
  f.repel(10, 3, "5.0", "0.9");
  EXPECT_EQ(counter.objectModified, 0);
  EXPECT_EQ(counter.renderFrame, 0);
}

// Regression: a particle in a cell without variation had an infinite
// weight; the particles it pushed could not be projected and stayed put.
TEST(Repel, FlatCellsPushWithAFiniteWeight) {
  Fixture f(fieldgrid::make(4, halfBent));
  // Slider 0 gives flat cells the same share as bent ones, which puts enough particles on the flat
  // part to judge.
  Object* o = f.init(1500, 0);
  // The average has to be positive, or this would be the field without variation, which another
  // test covers.
  ASSERT_GT(seam(f.dialog).particleSimulation->averageVariation, 0.0f);
  f.repel(10, 1, "0.01", "1.0");
  SurfelCollection* c = o->getSurfelCollection();
  int flat = 0, landed = 0;
  for (int i = 0; i < c->getNofSurfels(); ++i) {
    const Vector3D p = c->getSurfel(i)->getPosition();
    ASSERT_TRUE(std::isfinite(p.x) && std::isfinite(p.y) && std::isfinite(p.z)) << i;
    // Flat, and away from the rim, where pushes may leave the volume.
    if (p.x > -0.3f || p.x < -0.85f || std::fabs(p.y) > 0.85f) continue;
    ++flat;
    // Reaching z = 0.05 shows the particle was projected; one that stayed put would keep the
    // height it was seeded at.
    if (std::fabs(p.z - 0.05f) < 1e-4f) ++landed;
  }
  // Without enough particles in the window, the equality below would hold for zero of zero.
  ASSERT_GT(flat, 150);
  EXPECT_EQ(landed, flat);
}

// The algorithm touches only the arrays it is given: the scene is not read
// and not told; the caller sees each iteration through the callback.
TEST(Repel, WorksOnTheGivenParticlesAndReportsEachIteration) {
  resetScene();
  // This object lies off the plane with a sideways normal, so it would visibly change if the
  // algorithm worked on the scene.
  Object* bystander = addCloud("Other", {Vector3D(0, 0, 0.3f)}, {Vector3D(1, 0, 0)});
  Line line;
  line.sim.iterationCount = 4;
  line.sim.forceScale = 1.0f;
  line.sim.damping = 0.5f;
  SignalCounter counter;
  int calls = 0;
  std::vector<float> scales;
  // The callback runs after damping: the first value it sees is 1.0 * 0.5, not 1.0.
  ASSERT_TRUE(line.sim.repel(line.particles, [&] {
    ++calls;
    scales.push_back(line.sim.forceScale);
  }));
  EXPECT_EQ(calls, 4);
  EXPECT_EQ(scales, (std::vector<float>{0.5f, 0.25f, 0.125f, 0.0625f}));
  EXPECT_TRUE(counter.order.empty());
  EXPECT_EQ(bystander->getSurfelCollection()->getSurfel(0)->getPosition(), Vector3D(0, 0, 0.3f));
  // Confirms that the run did move something, so the missing signals do not come from an idle
  // call.
  EXPECT_NE(line.particles.positions[0], Vector3D(0, 0.01f, 0.02f));
  resetScene();
}

// Seeding and repelling each check their own parameters before touching the arrays, so a refusal
// leaves the particles as they were and names the value and its range.
TEST(ParticleParams, OutOfRangeIsRefusedAndChangesNothing) {
  auto grid = fieldgrid::make(4, fieldgrid::sphere(0.55f));
  struct Case {
    void (*spoil)(ParticleSimulation&);
    bool seeding;
    const char* message;
  };
  // Both limits belong to the range, so 0 and 1000000 are the nearest refused target sizes. An
  // iteration count may be 0, unlike the other counts. NaN is neither below 0 nor above 1, so a
  // check for those two alone would let it pass.
  const Case cases[] = {
      {[](ParticleSimulation& s) { s.targetSize = 0; }, true, "target size 0 outside 1..999999"},
      {[](ParticleSimulation& s) { s.targetSize = 1000000; }, true, "target size 1000000 outside 1..999999"},
      {[](ParticleSimulation& s) { s.variationInfluence = 1.5f; }, true, "variation influence 1.5 outside 0..1"},
      {[](ParticleSimulation& s) { s.variationInfluence = std::nanf(""); }, true, "variation influence nan outside 0..1"},
      {[](ParticleSimulation& s) { s.neighbourCount = 0; }, false, "neighbour count 0 outside 1..999999"},
      {[](ParticleSimulation& s) { s.iterationCount = -1; }, false, "iteration count -1 outside 0..999999"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // A new simulation for each case keeps one spoilt value from masking the next.
    ParticleSimulation sim(grid.get(), 100);
    c.spoil(sim);
    Particles particles;
    particles.positions = {Vector3D(0.55f, 0, 0), Vector3D(0, 0.55f, 0)};
    particles.normals = {Vector3D(1, 0, 0), Vector3D(0, 1, 0)};
    const Particles before = particles;
    QString error;
    EXPECT_FALSE(c.seeding ? sim.initialize(particles, &error) : sim.repel(particles, {}, &error));
    EXPECT_EQ(error, c.message);
    EXPECT_EQ(particles.positions, before.positions);
    EXPECT_EQ(particles.normals, before.normals);
    EXPECT_TRUE(particles.radii.empty());
  }
}

}  // namespace
