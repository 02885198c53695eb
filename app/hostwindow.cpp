/*
 * Ties the scene, the document, the 3D view, the plug-ins and the repair job together in one
 * window. Files enter through openFile, which turns them into scene objects or document meshes;
 * signals from both then lead to refreshList, which rebuilds the rows from scratch. Rows hold no
 * pointers: a scene object is found by its row number and a mesh by its id. User edits go from a
 * row to the document or the scene, and return as another refresh. Repair runs on a copy of the
 * active cloud and delivers its mesh through the finished signal.
 */
#include "app/hostwindow.h"

#include "app/document.h"
#include "app/files.h"
#include "app/plugins.h"
#include "app/view.h"
#include "host/plugininterface.h"
#include "host/scene.h"
#include "preprocessing/spacing.h"

#include <QAction>
#include <QCheckBox>
#include <QColorDialog>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QPixmap>
#include <QProgressDialog>
#include <QSettings>
#include <QKeyEvent>
#include <QSpinBox>
#include <QSplitter>
#include <QStatusBar>
#include <QToolBar>
#include <QTreeWidget>

#include <algorithm>
#include <cmath>

namespace {

// Starts at 1 because a row without this data reads as 0, which must match neither kind.
enum Kind { SceneObject = 1, Mesh = 2 };
constexpr int KindRole = Qt::UserRole;
// Set on mesh rows only; scene rows are identified by their position.
constexpr int KeyRole = Qt::UserRole + 1;
constexpr int RecentCount = 8;

QIcon swatch(const QColor& c) {
  QPixmap p(14, 14);
  p.fill(c);
  QPainter painter(&p);
  painter.setPen(Qt::black);
  // A one-pixel pen draws a rectangle one pixel larger than its size, so 13 by 13 frames the 14 by
  // 14 pixmap exactly.
  painter.drawRect(0, 0, 13, 13);
  return QIcon(p);
}

// A spacing of 0.02 gives a radius of 0.03. Fewer than two points, or a spacing that is zero or
// not finite, as when points coincide, falls back to 1 so that the radius stays positive.
float splatRadius(const std::vector<Vector3D>& positions) {
  if (positions.size() < 2) return 1.0f;
  const float spacing = sampledMeanSpacing(positions);
  // Discs a little wider than the spacing overlap into a closed surface.
  return std::isfinite(spacing) && spacing > 0.0f ? 1.5f * spacing : 1.0f;
}

}  // namespace

QStringList HostWindow::defaultPluginFolders() {
  // The folders are built from the executable's place, not the working directory, so the result
  // doesn't depend on where the host was started.
  const QString dir = QCoreApplication::applicationDirPath();
  QStringList folders = {dir, QDir(dir).filePath("plugins"), QDir(dir).filePath("../plugin")};
#ifdef VOXMEND_PLUGIN_INSTALL_DIR
  folders << QString(VOXMEND_PLUGIN_INSTALL_DIR);
#endif
  return folders;
}

HostWindow::HostWindow(const QString& path, const QStringList& pluginFolders, QWidget* parent)
    : QMainWindow(parent), pluginPath(path), folders(pluginFolders), doc(new Document(this)) {
  setWindowTitle(tr("Voxmend Host"));
  resize(1100, 720);
  setAcceptDrops(true);

  list = new QTreeWidget;
  list->setColumnCount(2);
  list->setHeaderLabels({tr("Object"), tr("Colour")});
  list->header()->setSectionResizeMode(0, QHeaderView::Stretch);
  list->header()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
  list->header()->setStretchLastSection(false);
  list->setRootIsDecorated(false);
  // Until it is placed in the splitter or handed to ownView, the view has no owner.
  viewWidget = new ViewWidget(doc);
  auto* splitter = new QSplitter;
  splitter->addWidget(list);
  if (ViewWidget::openGLAvailable()) {
    splitter->addWidget(viewWidget);
  } else {
    // Without OpenGL the view stays a hidden window of its own (a GL child
    // would switch this window to GL composition); list and files still work.
    ownView.reset(viewWidget);
    auto* note = new QLabel(tr("No OpenGL on this display: the 3D view is off."));
    note->setAlignment(Qt::AlignCenter);
    splitter->addWidget(note);
  }
  // Extra width goes to the second pane, and the list keeps its size when the window grows.
  splitter->setStretchFactor(1, 1);
  splitter->setSizes({260, 840});
  setCentralWidget(splitter);

  QMenu* file = menuBar()->addMenu(tr("File"));
  QAction* openPoints = file->addAction(tr("Open Points..."));
  openPoints->setShortcut(QKeySequence::Open);
  connect(openPoints, &QAction::triggered, this, [this] { openDialog(false); });
  QAction* openMesh = file->addAction(tr("Open Mesh..."));
  connect(openMesh, &QAction::triggered, this, [this] { openDialog(true); });
  recent = file->addMenu(tr("Recent Files"));
  QAction* save = file->addAction(tr("Save Selected Object As..."));
  save->setShortcut(QKeySequence::Save);
  connect(save, &QAction::triggered, this, &HostWindow::saveDialog);
  connect(file->addAction(tr("Remove Selected Object")), &QAction::triggered, this, &HostWindow::removeSelected);
  file->addSeparator();
  connect(file->addAction(tr("Quit")), &QAction::triggered, this, &QWidget::close);

  QMenu* viewMenu = menuBar()->addMenu(tr("View"));
  QAction* fit = viewMenu->addAction(tr("Fit View"));
  fit->setShortcut(Qt::Key_F);
  connect(fit, &QAction::triggered, viewWidget, &ViewWidget::fitView);
  QAction* wire = viewMenu->addAction(tr("Wireframe"));
  wire->setCheckable(true);
  wire->setShortcut(Qt::Key_W);
  connect(wire, &QAction::toggled, viewWidget, &ViewWidget::setWireframe);
  QAction* points = viewMenu->addAction(tr("Points Only"));
  points->setCheckable(true);
  connect(points, &QAction::toggled, viewWidget, &ViewWidget::setPointsOnly);

  QMenu* tools = menuBar()->addMenu(tr("Tools"));
  repairAct = tools->addAction(tr("Repair..."));
  repairAct->setToolTip(tr("Close the holes of the active cloud and add the surface as a mesh"));
  connect(repairAct, &QAction::triggered, this, &HostWindow::repairDialog);

  plugins = menuBar()->addMenu(tr("Plug-ins"));
  plugins->setToolTipsVisible(true);

  QToolBar* bar = addToolBar(tr("Main"));
  bar->setObjectName("MainToolBar");
  bar->addAction(openPoints);
  bar->addAction(openMesh);
  bar->addAction(save);
  bar->addSeparator();
  bar->addAction(repairAct);
  bar->addSeparator();
  bar->addAction(fit);
  bar->addAction(wire);
  bar->addAction(points);

  status = new QLabel;
  // Reserves room for long figures, so the label doesn't change width as counts and frame times
  // change.
  status->setMinimumWidth(status->fontMetrics().horizontalAdvance("00000000 points, 00000000 triangles, frame 0000.0 ms"));
  statusBar()->addPermanentWidget(status);

  // The tree widget gets key presses itself while it has the focus; the filter lets this window
  // see Delete first.
  list->installEventFilter(this);
  connect(list, &QTreeWidget::itemChanged, this, &HostWindow::itemChanged);
  connect(list, &QTreeWidget::currentItemChanged, this, &HostWindow::selectionChanged);
  connect(list, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item, int column) {
    if (column == 1) chooseColour(item);
  });

  Scene* scene = Scene::getInstance();
  // The three signals must share one signature for this list to compile. Plug-in availability is
  // asked again with each of them, since it can depend on what the scene holds.
  for (auto signal : {&Scene::objectAdded, &Scene::objectRemoved, &Scene::activeObjectChanged})
    connect(scene, signal, this, [this] {
      refreshList();
      refreshPluginActions();
    });
  // A modified object may have a new surfel count, which its row and the status line show.
  connect(scene, &Scene::objectModified, this, &HostWindow::refreshList);
  connect(doc, &Document::meshesChanged, this, &HostWindow::refreshList);
  // Queued: a check box click changes the display while its item is still
  // in use, so the list must not be rebuilt under it.
  connect(doc, &Document::displayChanged, this, &HostWindow::refreshList, Qt::QueuedConnection);
  connect(viewWidget, &ViewWidget::frameDrawn, this, [this](double ms) {
    frameMs = ms;
    refreshStatus();
  });

  // Plug-ins: the named library first, then whatever the folders hold.
  std::vector<PluginEntry> entries;
  PluginEntry named;
  QString error;
  // A library that fails here is just not listed; loadPlugin is the call that gives the reason.
  if (!pluginPath.isEmpty() && QFileInfo::exists(pluginPath) && loadPluginLibrary(pluginPath, named, &error))
    entries.push_back(named);
  // The scan may find the named library again in one of the folders. Comparing paths keeps it from
  // appearing twice in the menu.
  for (const PluginEntry& e : scanPluginFolders(folders, &warnings))
    if (std::none_of(entries.begin(), entries.end(), [&](const PluginEntry& x) { return x.path == e.path; }))
      entries.push_back(e);
  for (const QString& w : warnings) qWarning("plug-ins: %s", qPrintable(w));
  for (const PluginEntry& e : entries) {
    QAction* a = plugins->addAction(e.name);
    a->setToolTip(e.description);
    a->setData(e.path);
    // Copied out because the entry lives in a local vector that is gone by the time the action
    // fires.
    PluginInterface* p = e.plugin;
    connect(a, &QAction::triggered, this, [this, p] {
      // Asked again at the click: the enabled state of the action dates from the last refresh.
      if (p->isAvailable()) p->execute();
      else statusBar()->showMessage(tr("The plug-in needs an object in the scene."), 4000);
    });
    pluginActions.emplace_back(p, a);
  }
  if (entries.empty()) plugins->addAction(tr("(no plug-ins found)"))->setEnabled(false);
  // Catches changes in availability that came without a scene signal.
  connect(plugins, &QMenu::aboutToShow, this, &HostWindow::refreshPluginActions);

  refreshRecent();
  // Must come after the list, the status label and the document exist, since it uses all three.
  refreshList();
  refreshPluginActions();
}

HostWindow::~HostWindow() {
  // The job has no parent to delete it, so one still running is ended here; with none running this
  // deletes null, which does nothing.
  delete job;
  // A view kept outside the window goes before the document it was built on, which is a child and
  // lives until the base destructor.
  ownView.reset();
}

// Repeated calls after a success answer true without loading again. Error may be null here.
bool HostWindow::loadPlugin(QString* error) {
  if (plugin) return true;
  PluginEntry entry;
  QString e;
  if (!loadPluginLibrary(pluginPath, entry, &e)) {
    if (error) *error = e;
    return false;
  }
  plugin = entry.plugin;
  name = entry.name;
  return true;
}

// Needs a successful loadPlugin first; before that, or while the plug-in is not available, it
// answers false and runs nothing.
bool HostWindow::runPlugin() {
  if (!plugin || !plugin->isAvailable()) return false;
  plugin->execute();
  return true;
}

// The file is read in full before an object is made, so a failed read leaves the scene untouched.
bool HostWindow::importFile(const QString& fileName, QString* error) {
  PointCloud cloud;
  QString e;
  if (!hostfiles::readPoints(fileName, cloud, &e)) {
    if (error) *error = e;
    return false;
  }
  Object* object = new Object(QFileInfo(fileName).completeBaseName(), SurfelInterface::OrientedPoint_PropertyDescriptor);
  SurfelCollection* c = object->getSurfelCollection();
  c->reserve(static_cast<int>(cloud.size()));
  // The cloud brings positions, but surfels need a radius too; one value, taken from the mean
  // spacing, serves the whole cloud.
  appendToCollection(cloud, *c, splatRadius(cloud.positions));
  // Stored before the object joins the scene, so slots that run on objectAdded already find the
  // origin. No prune may come between these two lines, as it would drop the state.
  doc->state(object).origin = cloud.origin;
  Scene::getInstance()->addObject(object, true, true);
  return true;
}

// An .xyz file goes straight to importFile and an .stl file only to the mesh reader. A .ply file
// is tried as a mesh first and read a second time as points if it has no faces.
bool HostWindow::openFile(const QString& fileName, QString* error) {
  QString e;
  bool ok = false;
  const bool mesh = hostfiles::isMeshFile(fileName), points = hostfiles::isPointFile(fileName);
  bool faceless = false;
  if (mesh) {
    // PLY, OBJ and OFF hold either: a file read without faces is a cloud; a
    // mesh file with a fault stays a fault, not a cloud of its vertices.
    TriangleMesh m;
    ok = hostfiles::readMesh(fileName, m, &e);
    faceless = ok && m.empty();
    if (ok && !faceless) doc->addMesh(QFileInfo(fileName).completeBaseName(), std::move(m));
    ok = ok && !faceless;
  }
  // The mesh reader's verdict is final unless it succeeded without faces: a broken .ply reports
  // its mesh error and is never retried as a cloud.
  if (!ok && points && (!mesh || faceless)) ok = importFile(fileName, &e);
  if (!ok && !mesh && !points)
    e = QString("\".%1\" is neither a point format (.pwn .ply .xyz .xyzn .txt .obj .off) nor a mesh format (.ply .obj .off .stl .raw)")
            .arg(QFileInfo(fileName).suffix());
  if (!ok) {
    if (error) *error = e;
    return false;
  }
  // Reached only on success, so a file that can't be opened doesn't enter the recent list.
  addRecent(fileName);
  return true;
}

void HostWindow::openFiles(const QStringList& fileNames) {
  // Taken before loading, because afterwards the scene is no longer empty. The camera is fitted
  // only for the first content; files added later leave the user's view as it is.
  const bool wasEmpty = Scene::getInstance()->getNofObjects() == 0 && doc->meshes().empty();
  bool any = false;
  for (const QString& f : fileNames) {
    QString error;
    // The box already names the file, so a leading "path: " is cut from the message: "a.ply: the
    // file holds no points" becomes "the file holds no points".
    if (openFile(f, &error)) any = true;
    else report(tr("Open"), tr("Cannot open %1:\n%2").arg(f, error.startsWith(f + ": ") ? error.mid(f.size() + 2) : error));
  }
  if (any && wasEmpty) viewWidget->fitView();
}

bool HostWindow::saveSelected(const QString& fileName, QString* error) {
  QString e;
  bool ok = false;
  // A selected mesh comes first, because the scene still has its active object while a mesh row is
  // current.
  if (const MeshObject* m = selectedMesh()) {
    ok = hostfiles::writeMesh(fileName, m->mesh, &e);
  } else if (Object* o = Scene::getInstance()->getActiveObject()) {
    ok = hostfiles::writePoints(fileName, *o->getSurfelCollection(), doc->state(o).origin, &e);
  } else {
    e = "no object is selected";
  }
  if (!ok && error) *error = e;
  if (ok) addRecent(fileName);
  return ok;
}

MeshObject* HostWindow::selectedMesh() const {
  const QTreeWidgetItem* item = list->currentItem();
  if (!item || item->data(0, KindRole).toInt() != Mesh) return nullptr;
  // Looked up by id on each call, so a row whose mesh was just removed yields null instead of a
  // dangling pointer.
  const quint64 id = item->data(0, KeyRole).toULongLong();
  for (const auto& m : doc->meshes())
    if (m->id == id) return m.get();
  return nullptr;
}

// Error must not be null. The checks run before anything is created, so a refusal changes nothing.
RepairJob* HostWindow::startRepair(const RepairOptions& options, QString* error) {
  Object* o = Scene::getInstance()->getActiveObject();
  if (job) {
    *error = "a repair is running";
    return nullptr;
  }
  if (!o) {
    *error = "there is no active cloud to repair";
    return nullptr;
  }
  if (!checkRepairOptions(options, error)) return nullptr;
  // Name and origin are copied now because the object may be renamed or removed while the job
  // runs.
  const QString objectName = o->getName();
  const std::array<double, 3> origin = doc->state(o).origin;
  // The job gets its own copy of the cloud, so later edits to the object don't reach it.
  job = new RepairJob(toPointCloud(*o->getSurfelCollection()), options);
  connect(job, &RepairJob::finished, this, [this, objectName, origin](bool ok, const QString& e) {
    RepairJob* done = job;
    // Cleared before the mesh is added and the signal goes out, so a slot of repairFinished can
    // start the next repair at once.
    job = nullptr;
    repairAct->setEnabled(true);
    QString message;
    if (ok) {
      TriangleMesh mesh = done->takeMesh();
      // The job worked on positions relative to the cloud's origin; giving the mesh the same
      // origin keeps both in the same place.
      mesh.origin = origin;
      // Measured before the move below, which empties the local mesh.
      const MeshTopology t = measureTopology(mesh);
      MeshObject* m = doc->addMesh(objectName + " repaired", std::move(mesh));
      // Uses the name the document gave, which can differ: a second repair of "scan" is called
      // "scan repaired (2)".
      message = tr("%1: %2 triangles, %3 open edges").arg(m->name).arg(m->mesh.triangleCount()).arg(t.openEdges);
      statusBar()->showMessage(message, 8000);
    } else {
      message = done->wasCancelled() ? tr("Repair cancelled") : tr("Repair of %1 failed: %2").arg(objectName, e);
      statusBar()->showMessage(message, 8000);
    }
    // The job is the sender of the signal being handled, so it can't be deleted until control is
    // back in the event loop.
    done->deleteLater();
    emit repairFinished(ok, message);
  });
  repairAct->setEnabled(false);
  // Started only after the connection is made, so even a job that ends at once is noticed.
  job->start();
  return job;
}

void HostWindow::repairDialog() {
  QDialog panel(this);
  panel.setWindowTitle(tr("Repair"));
  auto* form = new QFormLayout(&panel);
  auto* depth = new QSpinBox;
  depth->setObjectName("RepairDepthSpinBox");
  // With cells doubling at each depth, the range runs from 16 to 512 cells along the box, and the
  // default 7 gives 128.
  depth->setRange(4, 9);
  depth->setValue(7);
  depth->setToolTip(tr("Finest octree depth: 2^depth cells along the box"));
  auto* hole = new QDoubleSpinBox;
  hole->setObjectName("RepairHoleLimitSpinBox");
  hole->setRange(0.01, 1.0);
  hole->setSingleStep(0.05);
  hole->setValue(0.3);
  hole->setToolTip(tr("Largest hole to close: its rim radius over the scan's bounding-box diagonal; larger holes stay open"));
  auto* cleaning = new QCheckBox(tr("Clean first (outliers, normal orientation)"));
  cleaning->setObjectName("RepairCleaningCheckBox");
  cleaning->setChecked(true);
  form->addRow(tr("Depth"), depth);
  form->addRow(tr("Hole limit"), hole);
  form->addRow(tr("Cleaning"), cleaning);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  form->addRow(buttons);
  connect(buttons, &QDialogButtonBox::accepted, &panel, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, &panel, &QDialog::reject);
  // Cancel leaves before anything is started; the panel is on the stack and takes its child
  // widgets with it.
  if (panel.exec() != QDialog::Accepted) return;

  RepairOptions options;
  options.depth = depth->value();
  options.maxHole = hole->value();
  options.cleaning = cleaning->isChecked();
  QString error;
  RepairJob* started = startRepair(options, &error);
  if (!started) {
    report(tr("Repair"), error);
    return;
  }
  auto* progress = new QProgressDialog(tr("Repairing..."), tr("Cancel"), 0, 100, this);
  progress->setWindowModality(Qt::WindowModal);
  // Zero shows the dialog at once; by default Qt waits to see whether the work is long enough to
  // need one.
  progress->setMinimumDuration(0);
  // The dialog isn't held by any member, so closing it must also delete it.
  progress->setAttribute(Qt::WA_DeleteOnClose);
  progress->setValue(0);
  // The fraction runs on a scale of 0 to 1: 0.42 shows as 42 of 100. With the dialog as receiver,
  // the connection ends when the dialog is deleted.
  connect(started, &RepairJob::progress, progress, [progress](const QString& stage, double fraction) {
    progress->setLabelText(stage + "...");
    progress->setValue(static_cast<int>(fraction * 100.0));
  });
  connect(progress, &QProgressDialog::canceled, started, &RepairJob::cancel);
  // The slot in startRepair was connected first and only schedules the job's deletion, so the job
  // is still alive here.
  connect(started, &RepairJob::finished, progress, [this, progress, started](bool ok, const QString& e) {
    progress->close();
    if (!ok && !started->wasCancelled()) report(tr("Repair"), tr("The repair failed:\n%1").arg(e));
  });
}

void HostWindow::openDialog(bool meshes) {
  const QStringList names = QFileDialog::getOpenFileNames(
      this, meshes ? tr("Open Mesh") : tr("Open Points"), QString(),
      meshes ? hostfiles::meshFilter() : hostfiles::pointFilter());
  if (!names.isEmpty()) openFiles(names);
}

void HostWindow::saveDialog() {
  // Tests for a mesh before the active object, in the same order as saveSelected, so the filter
  // offered fits what will be written.
  const bool mesh = selectedMesh() != nullptr;
  if (!mesh && !Scene::getInstance()->getActiveObject()) {
    report(tr("Save"), tr("Select an object to save."));
    return;
  }
  const QString fileName = QFileDialog::getSaveFileName(this, tr("Save"), QString(),
                                                        mesh ? hostfiles::meshSaveFilter() : hostfiles::pointSaveFilter());
  // An empty name means the user cancelled, which is not an error.
  if (fileName.isEmpty()) return;
  QString error;
  if (!saveSelected(fileName, &error)) report(tr("Save"), tr("Cannot save %1:\n%2").arg(fileName, error));
}

void HostWindow::removeSelected() {
  // With a mesh row current only that mesh goes, and the active cloud stays; otherwise the scene's
  // active object is removed.
  if (const MeshObject* m = selectedMesh()) {
    doc->removeMesh(m);
    return;
  }
  Scene* scene = Scene::getInstance();
  if (Object* o = scene->getActiveObject()) scene->removeObject(o, true);
}

void HostWindow::chooseColour(QTreeWidgetItem* item) {
  const QColor now = item->data(1, Qt::UserRole).value<QColor>();
  const QColor c = QColorDialog::getColor(now, this, tr("Object Colour"));
  // A cancelled colour dialog answers an invalid colour.
  if (!c.isValid()) return;
  if (item->data(0, KindRole).toInt() == Mesh) {
    doc->setMeshColour(selectedMesh(), c);
  } else {
    Scene* scene = Scene::getInstance();
    // Works because refreshList puts scene objects first: with two clouds and one mesh, rows 0 and
    // 1 are scene objects 0 and 1, and row 2 is the mesh.
    const int index = list->indexOfTopLevelItem(item);
    if (Object* o = scene->getObject(index)) doc->setObjectColour(o, c);
  }
}

// Called for user edits only, since refreshList blocks the list's signals while it fills the rows.
// Changes other than the check box do no harm: the setters return early when the visibility is the
// same.
void HostWindow::itemChanged(QTreeWidgetItem* item) {
  const bool visible = item->checkState(0) == Qt::Checked;
  if (item->data(0, KindRole).toInt() == Mesh) {
    const quint64 id = item->data(0, KeyRole).toULongLong();
    for (const auto& m : doc->meshes())
      if (m->id == id) doc->setMeshVisible(m.get(), visible);
  } else if (Object* o = Scene::getInstance()->getObject(list->indexOfTopLevelItem(item))) {
    doc->setObjectVisible(o, visible);
  }
}

void HostWindow::selectionChanged() {
  QTreeWidgetItem* item = list->currentItem();
  // A mesh row leaves the active object alone, so a repair still works on the last active cloud
  // while a mesh is selected.
  if (!item || item->data(0, KindRole).toInt() != SceneObject) return;
  Scene* scene = Scene::getInstance();
  Object* o = scene->getObject(list->indexOfTopLevelItem(item));
  // Setting the active object brings a refresh of the list, so it is skipped when nothing would
  // change.
  if (o && o != scene->getActiveObject()) scene->setActiveObject(o);
}

void HostWindow::refreshList() {
  Scene* scene = Scene::getInstance();
  doc->prune();
  // Read before the list is cleared, as it depends on the current row. If that mesh has just been
  // removed, the lookup finds nothing, the id is 0, and the active object's row becomes current
  // instead.
  const quint64 selectedId = selectedMesh() ? selectedMesh()->id : 0;
  // Without the block, filling the rows and setting the current one would call itemChanged and
  // selectionChanged as if the user had acted.
  const QSignalBlocker block(list);
  list->clear();
  QTreeWidgetItem* current = nullptr;
  // Scene objects first and in scene order: row i is scene object i.
  for (int i = 0; i < scene->getNofObjects(); ++i) {
    Object* o = scene->getObject(i);
    // The first call for a new object also gives it its palette colour, so colours follow the
    // order in which objects are first seen.
    const DisplayState& s = doc->state(o);
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, QString("%1 (%2 surfels)").arg(o->getName()).arg(o->getSurfelCollection()->getNofSurfels()));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, s.visible ? Qt::Checked : Qt::Unchecked);
    item->setIcon(1, swatch(s.colour));
    item->setData(1, Qt::UserRole, s.colour);
    item->setData(0, KindRole, SceneObject);
    // At most one row becomes current: a selected mesh keeps the selection even when the active
    // object changes.
    if (o == scene->getActiveObject() && !selectedId) current = item;
  }
  for (const auto& m : doc->meshes()) {
    auto* item = new QTreeWidgetItem(list);
    item->setText(0, QString("%1 (%2 triangles)").arg(m->name).arg(m->mesh.triangleCount()));
    item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
    item->setCheckState(0, m->visible ? Qt::Checked : Qt::Unchecked);
    item->setIcon(1, swatch(m->colour));
    item->setData(1, Qt::UserRole, m->colour);
    item->setData(0, KindRole, Mesh);
    item->setData(0, KeyRole, m->id);
    if (m->id == selectedId) current = item;
  }
  if (current) list->setCurrentItem(current);
  refreshStatus();
}

void HostWindow::refreshPluginActions() {
  for (auto& [p, a] : pluginActions) a->setEnabled(p->isAvailable());
}

QString HostWindow::statusText() const {
  Scene* scene = Scene::getInstance();
  // Summed in 64 bits, as several large clouds together can pass the range of int. Hidden objects
  // count too.
  long long points = 0;
  for (int i = 0; i < scene->getNofObjects(); ++i) points += scene->getObject(i)->getSurfelCollection()->getNofSurfels();
  return tr("%1 points, %2 triangles, frame %3 ms").arg(points).arg(doc->triangleCount()).arg(frameMs, 0, 'f', 1);
}

void HostWindow::refreshStatus() { status->setText(statusText()); }

void HostWindow::report(const QString& title, const QString& text) { QMessageBox::warning(this, title, text); }

void HostWindow::addRecent(const QString& fileName) {
  QSettings settings("Voxmend", "voxmend-host");
  QStringList files = settings.value("recentFiles").toStringList();
  const QString absolute = QFileInfo(fileName).absoluteFilePath();
  // Removing the path before putting it in front moves a reopened file to the top instead of
  // listing it twice. A ninth file pushes out the oldest. Absolute paths make one file compare
  // equal whatever folder it was named from.
  files.removeAll(absolute);
  files.prepend(absolute);
  while (files.size() > RecentCount) files.removeLast();
  settings.setValue("recentFiles", files);
  refreshRecent();
}

void HostWindow::refreshRecent() {
  recent->clear();
  // Entries show only the file name; the full path travels in the lambda, so two files of the same
  // name still open correctly.
  const QStringList files = QSettings("Voxmend", "voxmend-host").value("recentFiles").toStringList();
  for (const QString& f : files)
    connect(recent->addAction(QFileInfo(f).fileName()), &QAction::triggered, this, [this, f] { openFiles({f}); });
  recent->setEnabled(!files.isEmpty());
}

bool HostWindow::eventFilter(QObject* watched, QEvent* e) {
  if (watched == list && e->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(e)->key();
    if (key == Qt::Key_Delete || key == Qt::Key_Backspace) {
      removeSelected();
      // True ends the event here, so the tree widget doesn't act on the key as well.
      return true;
    }
  }
  return QMainWindow::eventFilter(watched, e);
}

void HostWindow::dragEnterEvent(QDragEnterEvent* e) {
  // Qt delivers no drop to a widget that didn't accept the drag on entry.
  if (e->mimeData()->hasUrls()) e->acceptProposedAction();
}

void HostWindow::dropEvent(QDropEvent* e) {
  QStringList names;
  for (const QUrl& url : e->mimeData()->urls())
    if (url.isLocalFile()) names << url.toLocalFile();
  // One call for the whole drop, so the view is fitted once after the last file and not after
  // each.
  openFiles(names);
  e->acceptProposedAction();
}
