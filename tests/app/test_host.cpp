// The desktop host in a real window: what the view draws, the plug-in and the
// repair seen through the object list and the view, opening and saving.
#include "app/document.h"
#include "app/files.h"
#include "app/hostwindow.h"
#include "app/view.h"
#include "host/scene.h"
#include "samples/shapes.h"
#include "tests/common/benchsupport.h"
#include "tests/common/testsupport.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QMenu>
#include <QMenuBar>
#include <QMimeData>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QDoubleSpinBox>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Empty when the variable is unset; the fixture hands the path to each window it makes.
QString pluginPath() { return qEnvironmentVariable("VOXMEND_PLUGIN"); }

// A cloud object with splat radii near its spacing, announced to the scene.
Object* addSplats(const QString& name, const shapes::Cloud& cloud, float radius) {
  // release() ends the smart pointer's ownership before the scene is given the raw pointer, so
  // tests remove the object through the scene and do not delete it.
  Object* object = benchsupport::objectFromCloud(cloud, name, radius).release();
  Scene::getInstance()->addObject(object, true, true);
  return object;
}

// The three channel differences are summed: 2 off in each channel still counts as background, 3
// off in each does not.
bool isBackground(QRgb p) {
  const QColor bg = ViewWidget::background();
  return std::abs(qRed(p) - bg.red()) + std::abs(qGreen(p) - bg.green()) + std::abs(qBlue(p) - bg.blue()) <= 6;
}

// Share of the pixels of rect (clipped to the image) that match pred.
double share(const QImage& image, QRect rect, const std::function<bool(QRgb)>& pred) {
  // Clipping keeps pixel() inside the image. An empty rectangle answers 0, so a test that expects
  // a share of 0 needs a box known to hold pixels.
  rect = rect.intersected(image.rect());
  if (rect.isEmpty()) return 0.0;
  long long hits = 0;
  for (int y = rect.top(); y <= rect.bottom(); ++y)
    for (int x = rect.left(); x <= rect.right(); ++x) hits += pred(image.pixel(x, y)) ? 1 : 0;
  return static_cast<double>(hits) / (static_cast<double>(rect.width()) * rect.height());
}

// Screen rectangle of a set of world points.
QRect projectedBox(const ViewWidget& view, const std::vector<Vector3D>& points) {
  // The limits start inverted, so if no point projects, x0 stays above x1 and the result is an
  // empty rectangle.
  double x0 = 1e30, y0 = 1e30, x1 = -1e30, y1 = -1e30;
  for (const Vector3D& p : points) {
    QPointF px;
    if (!view.project(QVector3D(p.x, p.y, p.z), px)) continue;
    x0 = std::min(x0, px.x());
    y0 = std::min(y0, px.y());
    x1 = std::max(x1, px.x());
    y1 = std::max(y1, px.y());
  }
  // toAlignedRect() rounds outward, so the box still holds the fractional pixel positions.
  return x0 <= x1 ? QRectF(QPointF(x0, y0), QPointF(x1, y1)).toAlignedRect() : QRect();
}

// Runs action while answering the first modal box or dialog that opens:
// answer gets it and closes it. Answers whether one opened.
bool withModal(const std::function<void()>& action, const std::function<void(QWidget*)>& answer) {
  // A modal dialog blocks action() in its own event loop, but timers still fire there, which lets
  // the poll reach it. The answer must close the dialog, or action() does not return.
  bool seen = false;
  QTimer poll;
  poll.setInterval(20);
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal || seen) return;
    // Set before answering, because the answer may run events itself and let the timer fire again
    // for the same dialog.
    seen = true;
    answer(modal);
  });
  poll.start();
  action();
  return seen;
}

TriangleMesh cube(bool inward) {
  TriangleMesh m;
  // Bits 0, 1 and 2 of i choose the sign of x, y and z: vertex 5 is (1, -1, 1).
  for (int i = 0; i < 8; ++i) m.vertices.push_back(Vector3D(i & 1 ? 1.f : -1.f, i & 2 ? 1.f : -1.f, i & 4 ? 1.f : -1.f));
  // The corners of each face run counter-clockwise seen from outside, so the first face, at z =
  // -1, has its normal along -z.
  const uint32_t q[6][4] = {{0, 2, 3, 1}, {4, 5, 7, 6}, {0, 1, 5, 4}, {2, 6, 7, 3}, {0, 4, 6, 2}, {1, 3, 7, 5}};
  for (const auto& f : q) {
    // Swapping the last two corners of each triangle reverses its winding while the vertices stay
    // the same.
    if (inward) {
      m.triangles.push_back({f[0], f[2], f[1]});
      m.triangles.push_back({f[0], f[3], f[2]});
    } else {
      m.triangles.push_back({f[0], f[1], f[2]});
      m.triangles.push_back({f[0], f[2], f[3]});
    }
  }
  return m;
}

// Returns void because ASSERT_TRUE needs it. A failed open leaves only this function; the calling
// test is marked failed but runs on.
void writeText(const QString& path, const QByteArray& text) {
  QFile f(path);
  ASSERT_TRUE(f.open(QIODevice::WriteOnly));
  f.write(text);
}

// Writes the count, then all positions, then all normals, so the two blocks are not interleaved
// per point.
QByteArray pwnText(const shapes::Cloud& c) {
  QByteArray t = QByteArray::number(static_cast<int>(c.size())) + "\n";
  for (const Vector3D& p : c.positions) t += QString("%1 %2 %3\n").arg(p.x).arg(p.y).arg(p.z).toUtf8();
  for (const Vector3D& n : c.normals) t += QString("%1 %2 %3\n").arg(n.x).arg(n.y).arg(n.z).toUtf8();
  return t;
}

// Gives each test an empty scene and a window of its own. Tests act through the scene, the
// document or the widgets and then judge the grabbed picture and the list.
class HostTest : public ::testing::Test {
protected:
  // Runs before the first window exists, so configuration stored under this path lands in a
  // temporary directory instead of the person's own.
  static void SetUpTestSuite() { qputenv("XDG_CONFIG_HOME", QFile::encodeName(tempDir())); }

  void SetUp() override {
    resetScene();
    window = std::make_unique<HostWindow>(pluginPath(), QStringList{QFileInfo(pluginPath()).absolutePath()});
    window->resize(900, 640);
    window->show();
    // A window that never appears is fatal here, and GoogleTest then skips the test body.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    // The window goes before the scene is reset, so it is not there to react to the objects
    // vanishing.
    window.reset();
    // The plug-in's dialog is a top-level widget, not reached through the window. Hiding it keeps
    // a later search for a visible dialog from finding this one.
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w->inherits("Voxmend_DialogBase")) w->hide();
    resetScene();
  }

  // Takes a new picture at each call, so call it after the change under test; an image kept from
  // before does not follow.
  QImage frame() { return window->view()->grabFramebuffer(); }
  ViewWidget& view() { return *window->view(); }

  std::unique_ptr<HostWindow> window;
};

TEST_F(HostTest, CloudIsDrawnWhereItProjects) {
  // Off the origin, so a view that ignored positions would miss it.
  const shapes::Cloud cloud = shapes::sphere(6000, 1.0f, Vector3D(3, 1, -2));
  addSplats("ball", cloud, 0.05f);
  view().fitView();
  const QImage image = frame();
  const QRect box = projectedBox(view(), cloud.positions);
  // Makes sure the box is large enough for the pixel shares below to mean something.
  ASSERT_GT(box.width(), 100);
  // A sphere covers its box's core completely and nothing far outside.
  const QRect core(box.center() - QPoint(box.width() / 4, box.height() / 4), box.size() / 2);
  EXPECT_EQ(share(image, core, isBackground), 0.0);
  // The box encloses only the splat centres; the 12 pixels leave room for the discs that reach
  // past them.
  const QRect outside = box.adjusted(-12, -12, 12, 12);
  long long stray = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x)
      if (!outside.contains(x, y) && !isBackground(image.pixel(x, y))) ++stray;
  EXPECT_EQ(stray, 0);
  EXPECT_GT(view().framesDrawn(), 0);
  EXPECT_TRUE(window->statusText().startsWith("6000 points, 0 triangles"));
}

TEST_F(HostTest, ViewFollowsSceneNotificationsAndTheList) {
  const shapes::Cloud cloud = shapes::sphere(4000);
  Object* o = addSplats("ball", cloud, 0.06f);
  view().fitView();
  const QRect box = projectedBox(view(), cloud.positions);
  // The middle half of the box in each direction, well inside the ball's round outline.
  const QRect core(box.center() - QPoint(box.width() / 4, box.height() / 4), box.size() / 2);
  // Asks for red and blue both above twice the green: (200, 50, 150) passes since 200 > 120 and
  // 150 > 100.
  auto marked = [](QRgb p) { return qRed(p) > 2 * qGreen(p) + 20 && qBlue(p) > 2 * qGreen(p); };
  // The baseline before marking shows that the share measured later comes from the flags and not
  // from the normal colouring.
  EXPECT_EQ(share(frame(), core, marked), 0.0);

  // What the plug-in's classification does: flags through the scene, one notification.
  Scene* scene = Scene::getInstance();
  SurfelCollection* c = o->getSurfelCollection();
  // The last argument is false for each surfel, and one signal follows the loop, so the view has
  // to redraw from that single notification.
  for (int i = 0; i < c->getNofSurfels(); ++i) scene->setSurfelFlagOn(c->getSurfel(i), SurfelInterface::MARKED, true, false);
  scene->emitObjectModifiedSignal(false);
  EXPECT_GT(share(frame(), core, marked), 0.5);

  // Flipped normals: the discs show their back colour.
  for (int i = 0; i < c->getNofSurfels(); ++i) {
    // The mark is cleared along with the flip, so that its colour cannot hide the back colour.
    scene->setSurfelFlagOn(c->getSurfel(i), SurfelInterface::MARKED, false, false);
    scene->setSurfelNormal(c->getSurfel(i), -c->getSurfel(i)->getNormal(), false);
  }
  scene->emitObjectModifiedSignal(true);
  auto back = [](QRgb p) { return qRed(p) > qGreen(p) + 40 && qRed(p) > qBlue(p) + 40; };
  EXPECT_GT(share(frame(), core, back), 0.9);

  // The list's check box hides it; unchecking is the person's click.
  QTreeWidgetItem* item = window->objectList()->topLevelItem(0);
  ASSERT_NE(item, nullptr);
  EXPECT_EQ(item->text(0), "ball (4000 surfels)");
  item->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(share(frame(), core, isBackground), 1.0);
  // The row is looked up again instead of reusing item, so the test does not rely on the list
  // keeping its item objects after a change.
  window->objectList()->topLevelItem(0)->setCheckState(0, Qt::Checked);
  EXPECT_LT(share(frame(), core, isBackground), 0.01);

  // Removing through the scene empties the view and the list.
  scene->removeObject(o, true);
  // Checks the whole frame, not just the core, so a leftover splat anywhere would fail.
  EXPECT_EQ(share(frame(), frame().rect(), isBackground), 1.0);
  EXPECT_EQ(window->objectList()->topLevelItemCount(), 0);
}

TEST_F(HostTest, ListSelectsDeletesAndTakesDroppedFiles) {
  const QString dir = tempDir();
  writeText(dir + "/dropped.pwn", pwnText(shapes::sphere(400)));
  Object* a = addSplats("a", shapes::sphere(300), 0.1f);
  Object* b = addSplats("b", shapes::sphere(200), 0.1f);
  QTreeWidget* list = window->objectList();
  // The object added last is active, so choosing the first row below is a real change.
  ASSERT_EQ(Scene::getInstance()->getActiveObject(), b);
  list->setCurrentItem(list->topLevelItem(0));
  EXPECT_EQ(Scene::getInstance()->getActiveObject(), a);

  // Files dropped on the window open as objects and join the recent files.
  QMimeData mime;
  mime.setUrls({QUrl::fromLocalFile(dir + "/dropped.pwn")});
  QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  // sendEvent() delivers before it returns, so acceptance and the new row can be checked at once.
  QApplication::sendEvent(window.get(), &enter);
  EXPECT_TRUE(enter.isAccepted());
  QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
  QApplication::sendEvent(window.get(), &drop);
  ASSERT_EQ(list->topLevelItemCount(), 3);
  EXPECT_EQ(list->topLevelItem(2)->text(0), "dropped (400 surfels)");
  // Relies on the file menu being the first in the menu bar; the submenu is then found by its text
  // rather than its place.
  const QList<QAction*> file = window->menuBar()->actions()[0]->menu()->actions();
  const auto recent = std::find_if(file.begin(), file.end(), [](QAction* x) { return x->text() == "Recent Files"; });
  ASSERT_NE(recent, file.end());
  ASSERT_FALSE((*recent)->menu()->actions().isEmpty());
  EXPECT_EQ((*recent)->menu()->actions()[0]->text(), "dropped.pwn");

  // Delete on the list removes the selected object, not the others.
  list->setCurrentItem(list->topLevelItem(0));
  // The key press goes to the list, so it is given the focus first, as it would have for a person.
  list->setFocus();
  QTest::keyClick(list, Qt::Key_Delete);
  // Of three objects, b and the dropped cloud remain, and b moves up to index 0.
  ASSERT_EQ(Scene::getInstance()->getNofObjects(), 2);
  EXPECT_EQ(Scene::getInstance()->getObject(0), b);
  EXPECT_EQ(list->topLevelItem(0)->text(0), "b (200 surfels)");
}

TEST_F(HostTest, MeshShowsFrontAndBackFacesAndWireframe) {
  // Pairs a winding with the colour it must show: the outward cube presents front faces, the
  // inward one its backs.
  struct Case { bool inward; bool backColour; };
  for (const Case& k : {Case{false, false}, Case{true, true}}) {
    SCOPED_TRACE(k.inward ? "inward" : "outward");
    MeshObject* m = window->document()->addMesh("cube", cube(k.inward));
    view().fitView();
    const QRect box = projectedBox(view(), m->mesh.vertices);
    // The middle third of the box, which keeps the sample clear of the cube's outline.
    const QRect core(box.center() - QPoint(box.width() / 6, box.height() / 6), box.size() / 3);
    const QImage image = frame();
    auto back = [](QRgb p) { return qRed(p) > qGreen(p) + 40 && qRed(p) > qBlue(p) + 40; };
    EXPECT_EQ(share(image, core, isBackground), 0.0);
    // Both outcomes are exact: a single pixel of the wrong side fails the case.
    EXPECT_EQ(share(image, core, back), k.backColour ? 1.0 : 0.0);
    // Removed before the next round, so the two cubes are not drawn over each other.
    window->document()->removeMesh(m);
  }
  window->document()->addMesh("cube", cube(false));
  view().fitView();
  auto dark = [](QRgb p) { return qRed(p) < 30 && qGreen(p) < 30 && qBlue(p) < 36; };
  // Measured before the switch, so dark pixels that are there anyway do not count as wireframe
  // lines.
  const double before = share(frame(), frame().rect(), dark);
  view().setWireframe(true);
  // The lines must darken at least one more pixel in a thousand.
  EXPECT_GT(share(frame(), frame().rect(), dark), before + 0.001);
  // The cube has six faces of two triangles each, hence 12.
  EXPECT_TRUE(window->statusText().startsWith("0 points, 12 triangles"));
}

TEST_F(HostTest, CameraFitsCentresOrbitsAndZooms) {
  const shapes::Cloud cloud = shapes::sphere(3000, 2.0f, Vector3D(10, 0, 0));
  addSplats("ball", cloud, 0.1f);
  view().fitView();
  frame();
  EXPECT_LT((view().target() - QVector3D(10, 0, 0)).length(), 0.05f);
  const QRect all = projectedBox(view(), cloud.positions);
  EXPECT_TRUE(QRect(0, 0, view().width(), view().height()).contains(all)) << all.x() << " " << all.width();

  // A double click on the point nearest the camera centres there.
  const QVector3D eye = view().viewMatrix().inverted().map(QVector3D(0, 0, 0));
  // Looks for the point nearest the eye because nothing of the ball can hide it, so a click at its
  // projection should meet the surface there.
  size_t nearest = 0;
  for (size_t i = 0; i < cloud.size(); ++i)
    if ((QVector3D(cloud.positions[i].x, cloud.positions[i].y, cloud.positions[i].z) - eye).length() <
        (QVector3D(cloud.positions[nearest].x, cloud.positions[nearest].y, cloud.positions[nearest].z) - eye).length())
      nearest = i;
  const QVector3D p(cloud.positions[nearest].x, cloud.positions[nearest].y, cloud.positions[nearest].z);
  QPointF px;
  ASSERT_TRUE(view().project(p, px));
  QTest::mouseDClick(&view(), Qt::LeftButton, Qt::NoModifier, px.toPoint());
  // The click is rounded to whole pixels and may land on a neighbouring disc, hence the tolerance
  // of 0.3 on a ball of radius 2.
  EXPECT_LT((view().target() - p).length(), 0.3f);
  const QVector3D centred = view().target();
  // Nothing is drawn near the corner, so centring there must report failure and leave the target
  // exactly as it was.
  EXPECT_FALSE(view().centreAt(QPoint(2, 2)));
  EXPECT_EQ(view().target(), centred);

  // Orbiting turns about the target: it stays put, the eye moves round it.
  const float d = view().distance();
  view().orbit(QPoint(120, 0));
  const QVector3D eye2 = view().viewMatrix().inverted().map(QVector3D(0, 0, 0));
  EXPECT_EQ(view().target(), centred);
  // Orbiting may not change the distance to the target; one part in a thousand is allowed for
  // float rounding.
  EXPECT_NEAR((eye2 - centred).length(), d, 1e-3f * d);
  EXPECT_GT((eye2 - eye).length(), 0.5f * d);

  // An angle delta of 120 is one notch of a common wheel, and a positive one must bring the camera
  // nearer.
  QWheelEvent wheel(QPointF(50, 50), view().mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, 120), Qt::NoButton,
                    Qt::NoModifier, Qt::NoScrollPhase, false);
  QApplication::sendEvent(&view(), &wheel);
  EXPECT_LT(view().distance(), d);
}

TEST_F(HostTest, PluginsMenuListsPluginsAndSkipsOtherLibraries) {
  const QString dir = tempDir();
  // Linked into a fresh directory, so that the window below finds only what this test puts there.
  ASSERT_TRUE(QFile::link(pluginPath(), dir + "/libvoxmend.so"));
  // Carries a library's suffix but no library content, so loading itself must fail.
  writeText(dir + "/libbroken.so", "not a library");
  // A real shared library that exports no plug-in entry points.
  const QString zlib = "/lib/x86_64-linux-gnu/libz.so.1";
  // zlib is not at this path on each system; without it the test goes on and expects one warning
  // fewer.
  const bool haveZlib = QFileInfo::exists(zlib) && QFile::link(zlib, dir + "/libz.so");
  // The fixture's window is destroyed before its successor is built, so the two are not alive
  // together.
  window.reset();
  window = std::make_unique<HostWindow>(QString(), QStringList{dir});
  window->show();

  const QList<QAction*> actions = window->pluginMenu()->actions();
  // Of the files in the directory only the real plug-in may become a menu entry; the rest must
  // turn into warnings.
  ASSERT_EQ(actions.size(), 1);
  EXPECT_EQ(actions[0]->text(), "Voxmend ...");
  EXPECT_TRUE(actions[0]->toolTip().startsWith("This is a Voxmend plugin"));
  const QStringList warnings = window->pluginWarnings();
  ASSERT_EQ(warnings.size(), haveZlib ? 2 : 1);
  EXPECT_TRUE(warnings[0].contains("libbroken.so"));
  if (haveZlib) {
    EXPECT_TRUE(warnings[1].contains("is not a plug-in"));
  }

  // isAvailable is asked again when objects come and go.
  EXPECT_FALSE(actions[0]->isEnabled());
  // The same action object is asked before, during and after the cloud's stay, so its state must
  // follow the scene without the menu being rebuilt.
  Object* o = addSplats("ball", shapes::sphere(200), 0.1f);
  EXPECT_TRUE(actions[0]->isEnabled());
  Scene::getInstance()->removeObject(o, true);
  EXPECT_FALSE(actions[0]->isEnabled());
}

TEST_F(HostTest, PluginGenerateSurfaceShowsInListAndView) {
  const shapes::Cloud cloud = shapes::sphere(3000);
  addSplats("ball", cloud, 0.07f);
  QAction* run = nullptr;
  for (QAction* a : window->pluginMenu()->actions())
    if (a->text() == "Voxmend ...") run = a;
  ASSERT_NE(run, nullptr);
  ASSERT_TRUE(run->isEnabled());
  run->trigger();
  QWidget* dialog = nullptr;
  // Searches all top-level widgets by class name, since the test does not include the dialog's
  // type. Visibility rules out a dialog hidden by an earlier TearDown().
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("Voxmend_DialogBase") && w->isVisible()) dialog = w;
  ASSERT_NE(dialog, nullptr);
  auto* calculate = dialog->findChild<QPushButton*>("CalculateGridPushButton");
  auto* generate = dialog->findChild<QPushButton*>("GenerateSurfacePushButton");
  ASSERT_TRUE(calculate && generate);
  // The buttons are pressed in the order of the work. click() returns after its handlers, and the
  // list is checked with no waiting, so the surface must be there by then.
  calculate->click();
  generate->click();

  QTreeWidget* list = window->objectList();
  ASSERT_EQ(list->topLevelItemCount(), 2);
  // Only the start of the text is compared, since the figure in brackets depends on the
  // reconstruction.
  EXPECT_TRUE(list->topLevelItem(1)->text(0).startsWith("Elliptical Marching Cubes ("));
  // Hide the scan: what remains in the view is the new surface, where the scan was.
  list->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  view().fitView();
  const QRect box = projectedBox(view(), cloud.positions);
  const QRect core(box.center() - QPoint(box.width() / 4, box.height() / 4), box.size() / 2);
  EXPECT_LT(share(frame(), core, isBackground), 0.05);
  // With both rows unchecked the core must be pure background, which shows that the pixels before
  // came from the new surface.
  list->topLevelItem(1)->setCheckState(0, Qt::Unchecked);
  EXPECT_EQ(share(frame(), core, isBackground), 1.0);
}

TEST_F(HostTest, RepairThroughItsPanelAddsAClosedMesh) {
  const QString dir = tempDir();
  // A hole of radius 0.44 on the unit sphere: 14 cells across at depth 6.
  const shapes::Cloud cloud = shapes::sphereWithHole(6000, 1.0f, 0.9f);
  writeText(dir + "/holey.pwn", pwnText(cloud));
  QString error;
  ASSERT_TRUE(window->openFile(dir + "/holey.pwn", &error)) << error.toStdString();
  view().fitView();

  // Created before the trigger, or a signal sent early would be missed.
  QSignalSpy finished(window.get(), &HostWindow::repairFinished);
  // The lambda only fills in and accepts the panel. Its assertions leave the lambda alone, so the
  // outcome is checked again through the signal and the document.
  const bool panel = withModal([&] { window->repairAction()->trigger(); }, [](QWidget* w) {
    auto* d = qobject_cast<QDialog*>(w);
    ASSERT_NE(d, nullptr);
    auto* depth = d->findChild<QSpinBox*>("RepairDepthSpinBox");
    auto* hole = d->findChild<QDoubleSpinBox*>("RepairHoleLimitSpinBox");
    ASSERT_TRUE(depth && hole);
    depth->setValue(6);
    hole->setValue(0.3);
    d->accept();
  });
  EXPECT_TRUE(panel);
  // The repair may have ended already, and wait() would then look for a second signal. Otherwise
  // it gets up to 300000 ms, five minutes.
  ASSERT_TRUE(finished.count() == 1 || finished.wait(300000));
  // The first argument of the signal is success, the second the message shown when it fails.
  EXPECT_TRUE(finished[0][0].toBool()) << finished[0][1].toString().toStdString();

  ASSERT_EQ(window->document()->meshes().size(), 1u);
  const MeshObject& mesh = *window->document()->meshes()[0];
  EXPECT_EQ(mesh.name, "holey repaired");
  EXPECT_GT(mesh.mesh.triangleCount(), 1000u);
  const MeshTopology topology = measureTopology(mesh.mesh);
  // No open edge means that the hole is filled; one component means that no loose piece was left
  // beside the ball.
  EXPECT_EQ(topology.openEdges, 0);
  EXPECT_EQ(topology.components, 1);
  EXPECT_EQ(window->objectList()->topLevelItem(1)->text(0),
            QString("holey repaired (%1 triangles)").arg(mesh.mesh.triangleCount()));

  // Looking into the hole: with the scan hidden, the filled cap is drawn.
  window->objectList()->topLevelItem(0)->setCheckState(0, Qt::Unchecked);
  QPointF top;
  // The scan has no point with z above 0.9, so a surface drawn at (0, 0, 1) has to come from the
  // repair.
  ASSERT_TRUE(view().project(QVector3D(0, 0, 1), top));
  EXPECT_FALSE(isBackground(frame().pixel(top.toPoint())));
  window->objectList()->topLevelItem(0)->setCheckState(0, Qt::Checked);
  // Falls back to the temporary directory when no build directory is named.
  const QString shot = qEnvironmentVariable("VOXMEND_BUILD_DIR", QDir::tempPath()) + "/app-repair.png";
  const QImage picture = window->grab().toImage();
  EXPECT_TRUE(picture.save(shot)) << shot.toStdString();
  EXPECT_EQ(picture.size(), window->size());
}

TEST_F(HostTest, CancelledRepairAddsNothing) {
  addSplats("ball", shapes::sphereWithHole(6000), 0.05f);
  QSignalSpy finished(window.get(), &HostWindow::repairFinished);
  RepairOptions options;
  QString error;
  RepairJob* job = window->startRepair(options, &error);
  ASSERT_NE(job, nullptr) << error.toStdString();
  // The first job still counts as running here, so a second start is refused with a reason and
  // without a job.
  EXPECT_EQ(window->startRepair(options, &error), nullptr);
  EXPECT_EQ(error, "a repair is running");
  job->cancel();
  // A cancelled job still reports its end, as a failure with its own message, and leaves no mesh.
  ASSERT_TRUE(finished.wait(300000));
  EXPECT_FALSE(finished[0][0].toBool());
  EXPECT_EQ(finished[0][1].toString(), "Repair cancelled");
  EXPECT_TRUE(window->document()->meshes().empty());

  // Tried only after the first job has ended, so the refusal must come from the depth and not from
  // a running repair.
  options.depth = 12;
  EXPECT_EQ(window->startRepair(options, &error), nullptr);
  EXPECT_EQ(error, "depth 12 outside 4 .. 9");
}

TEST_F(HostTest, DamagedFileGivesABoxAndChangesNothing) {
  const QString dir = tempDir();
  // One cloud and one mesh stand by as witnesses: neither may vanish or gain company when a file
  // is refused.
  addSplats("ball", shapes::sphere(500), 0.1f);
  window->document()->addMesh("cube", cube(false));
  struct Case { const char* name; QByteArray text; const char* problem; };
  // Each file has its own fault and a fragment of the message it must cause. For example,
  // short.pwn promises 100 points but holds two, and faces.obj defines two vertices while its
  // third line refers to a third.
  const Case cases[] = {
      {"short.pwn", "100\n1 2 3\n4 5 6\n", "normals missing"},
      {"words.pwn", "2\n1 2 3\n1 x 3\n0 0 1\n0 0 1\n", "line 3: \"x\" is not a number"},
      {"nocount.pwn", "hello\n", "is not a point count"},
      {"mixed.xyz", "1 2 3\n1 2 3 0 0 1\n", "line 2: 6 numbers"},
      {"cut.raw", "0 0 0 1 0 0 0 1 0\n0 0 0 1 0\n", "line 2 does not hold the nine numbers"},
      {"faces.obj", "v 0 0 0\nv 1 0 0\nf 1 2 3\n", "line 3: a vertex index out of range"},
      {"counts.off", "OFF\n3 1 0\n0 0 0\n1 0 0\n", "3 vertices and 1 faces stated"},
      {"picture.png", "\x89PNG", "neither a point format"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const QString path = dir + "/" + k.name;
    writeText(path, k.text);
    QString boxText;
    const bool boxShown = withModal([&] { window->openFiles({path}); }, [&](QWidget* w) {
      // If something other than a message box opens, boxText stays empty and the checks below
      // fail. The widget is closed either way, so that openFiles() can return.
      if (auto* box = qobject_cast<QMessageBox*>(w)) boxText = box->text();
      w->close();
    });
    EXPECT_TRUE(boxShown);
    EXPECT_TRUE(boxText.contains(path)) << boxText.toStdString();
    EXPECT_TRUE(boxText.contains(k.problem)) << boxText.toStdString();
    EXPECT_EQ(Scene::getInstance()->getNofObjects(), 1);
    EXPECT_EQ(window->document()->meshes().size(), 1u);
    // One row for the cloud and one for the mesh, as before the attempt.
    EXPECT_EQ(window->objectList()->topLevelItemCount(), 2);
  }
  QString error;
  // openFile() answers through its return value and error, so no modal helper is needed here.
  EXPECT_FALSE(window->openFile(dir + "/missing.pwn", &error));
  EXPECT_FALSE(error.isEmpty());
}

TEST_F(HostTest, SavedObjectsOpenAgainAlike) {
  const QString dir = tempDir();
  const shapes::Cloud cloud = shapes::sphere(300, 1.5f, Vector3D(1, 2, 3));
  addSplats("ball", cloud, 0.1f);
  for (const char* suffix : {"pwn", "ply"}) {
    SCOPED_TRACE(suffix);
    const QString path = dir + "/ball." + suffix;
    QString error;
    ASSERT_TRUE(window->saveSelected(path, &error)) << error.toStdString();
    PointCloud back;
    ASSERT_TRUE(hostfiles::readPoints(path, back, &error)) << error.toStdString();
    ASSERT_EQ(back.size(), cloud.size());
    ASSERT_TRUE(back.hasNormals());
    // Samples every 37th point, from 0 to 296: nine of the 300.
    for (size_t i = 0; i < cloud.size(); i += 37) {
      // Compares absolute coordinates, since a point cloud can carry an origin apart from its
      // stored positions.
      const auto a = back.absolute(i);
      EXPECT_NEAR(a[0], cloud.positions[i].x, 1e-4);
      EXPECT_NEAR(a[2], cloud.positions[i].z, 1e-4);
      EXPECT_NEAR(back.normals[i].y, cloud.normals[i].y, 1e-4);
    }
  }
  window->document()->addMesh("cube", cube(false));
  // Row 0 is the ball and row 1 the cube; saveSelected() works on the selection, so the mesh has
  // to be chosen first.
  window->objectList()->setCurrentItem(window->objectList()->topLevelItem(1));
  ASSERT_NE(window->selectedMesh(), nullptr);
  for (const char* suffix : {"ply", "obj", "off", "raw", "stl"}) {
    SCOPED_TRACE(suffix);
    const QString path = dir + "/cube." + suffix;
    QString error;
    ASSERT_TRUE(window->saveSelected(path, &error)) << error.toStdString();
    TriangleMesh back;
    ASSERT_TRUE(hostfiles::readMesh(path, back, &error)) << error.toStdString();
    // Raw and STL files store 12 * 3 = 36 separate corners, so reading must join equal ones back
    // into 8 vertices. Without that the edges would be open and the topology check below would
    // fail.
    EXPECT_EQ(back.vertexCount(), 8u);
    EXPECT_EQ(back.triangleCount(), 12u);
    EXPECT_EQ(measureTopology(back).openEdges, 0);
  }
  QString error;
  // Binary STL is an 80-byte header, a 4-byte count and 50 bytes per triangle: 684 bytes for the
  // cube.
  EXPECT_EQ(QFileInfo(dir + "/cube.stl").size(), 84 + 12 * 50);
  // A save that fails leaves the file there as it was.
  writeText(dir + "/keep.obj", "old");
  EXPECT_FALSE(window->saveSelected(dir + "/keep.stlx", &error));
  EXPECT_FALSE(window->saveSelected(dir + "/no/such/folder/cube.obj", &error));
  QFile kept(dir + "/keep.obj");
  ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
  EXPECT_EQ(kept.readAll(), "old");
}

// Runs the host as a process of its own, without the fixture's window, so it judges only exit
// codes, output and the picture file.
TEST(HostCommandLine, ScreenshotOfOpenedFiles) {
  const QString host = qEnvironmentVariable("VOXMEND_HOST");
  ASSERT_FALSE(host.isEmpty());
  const QString dir = tempDir();
  writeText(dir + "/ball.pwn", pwnText(shapes::sphere(2000)));
  TriangleMesh box = cube(false);
  QString error;
  ASSERT_TRUE(hostfiles::writeMesh(dir + "/box.obj", box, &error));
  const QString shot = qEnvironmentVariable("VOXMEND_BUILD_DIR", dir) + "/app-screenshot.png";
  // A picture left by an earlier run would otherwise pass for the new one.
  QFile::remove(shot);
  QProcess p;
  p.start(host, {"--library", pluginPath(), "--screenshot", shot, dir + "/ball.pwn", dir + "/box.obj"});
  // Also false when the program could not be started, so the exit code below belongs to a real
  // run.
  ASSERT_TRUE(p.waitForFinished(120000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  // One line counts both files: 2000 points from the ball and 12 triangles from the box.
  EXPECT_TRUE(p.readAllStandardOutput().contains("2000 points, 12 triangles"));
  const QImage image(shot);
  ASSERT_FALSE(image.isNull());
  EXPECT_GE(image.width(), 800);

  // The process object is used again once the first run has ended. A file that cannot be opened
  // must give exit code 1 and be named on standard error.
  p.start(host, {"--screenshot", dir + "/never.png", dir + "/absent.pwn"});
  ASSERT_TRUE(p.waitForFinished(120000));
  EXPECT_EQ(p.exitCode(), 1);
  EXPECT_TRUE(p.readAllStandardError().contains("absent.pwn"));
}

}  // namespace
