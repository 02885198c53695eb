#include "app/hostwindow.h"

#include "host/scene.h"
#include "host/plugininterface.h"
#include "io/pwnfile.h"

#include <QAction>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QListWidget>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>

#include <dlfcn.h>

namespace {
using CreatePlugin = PluginInterface* (*)();
using PluginText = const char* (*)();

// The plug-in object lives until the process ends: its interface has no
// virtual destructor, so a host never deletes it through PluginInterface*.
PluginInterface* processPlugin = nullptr;
QString processPluginName;
}  // namespace

HostWindow::HostWindow(const QString& path, QWidget* parent)
    : QMainWindow(parent), pluginPath(path), list(new QListWidget(this)) {
  setWindowTitle(tr("Voxmend Host"));
  resize(420, 360);
  setCentralWidget(list);

  QMenu* file = menuBar()->addMenu(tr("File"));
  connect(file->addAction(tr("Open Points with Normals...")), &QAction::triggered, this, &HostWindow::openFile);
  connect(file->addAction(tr("Remove Active Object")), &QAction::triggered, this, &HostWindow::removeActive);
  connect(file->addAction(tr("Quit")), &QAction::triggered, this, &QWidget::close);
  QMenu* plugins = menuBar()->addMenu(tr("Plug-ins"));
  connect(plugins->addAction(tr("Voxmend")), &QAction::triggered, this, [this] {
    QString error;
    if (!plugin && !loadPlugin(&error)) {
      QMessageBox::warning(this, tr("Plug-in"), error);
      return;
    }
    if (!runPlugin()) statusBar()->showMessage(tr("The plug-in needs an object in the scene."), 4000);
  });

  connect(list, &QListWidget::currentRowChanged, this, [](int row) {
    Scene* scene = Scene::getInstance();
    scene->setActiveObject(row >= 0 && row < scene->getNofObjects() ? scene->getObject(row) : nullptr);
  });
  Scene* scene = Scene::getInstance();
  connect(scene, &Scene::objectAdded, this, &HostWindow::refreshList);
  connect(scene, &Scene::objectRemoved, this, &HostWindow::refreshList);
  connect(scene, &Scene::objectModified, this, &HostWindow::refreshList);
  refreshList();
}

HostWindow::~HostWindow() = default;

bool HostWindow::loadPlugin(QString* error) {
  if (plugin) return true;
  if (processPlugin) {
    plugin = processPlugin;
    name = processPluginName;
    return true;
  }
  library = dlopen(QFile::encodeName(pluginPath).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    if (error) *error = QString("Cannot load %1: %2").arg(pluginPath, QString::fromLocal8Bit(dlerror()));
    return false;
  }
  auto create = reinterpret_cast<CreatePlugin>(dlsym(library, "createPlugin"));
  auto getName = reinterpret_cast<PluginText>(dlsym(library, "getPluginName"));
  if (!create || !getName) {
    if (error) *error = QString("%1 is not a plug-in: createPlugin or getPluginName is missing").arg(pluginPath);
    return false;
  }
  name = processPluginName = QString::fromLatin1(getName());
  plugin = processPlugin = create();
  if (!plugin && error) *error = QString("%1: createPlugin answered no plug-in").arg(pluginPath);
  return plugin != nullptr;
}

bool HostWindow::runPlugin() {
  if (!plugin || !plugin->isAvailable()) return false;
  plugin->execute();
  return true;
}

bool HostWindow::importFile(const QString& fileName, QString* error) {
  QFile f(fileName);
  if (!f.open(QIODevice::ReadOnly)) {
    if (error) *error = f.errorString();
    return false;
  }
  const PwnPoints points = readPwn(f);
  Object* object = new Object(QFileInfo(fileName).completeBaseName(), 7);
  SurfelCollection* c = object->getSurfelCollection();
  c->reserve(static_cast<int>(points.positions.size()));
  for (size_t i = 0; i < points.positions.size(); ++i) {
    SurfelInterface* s = c->addSurfel(false);
    s->setPosition(points.positions[i]);
    s->setNormal(points.normals[i]);
    s->setRadius(1.0f);
  }
  Scene::getInstance()->addObject(object, true, true);
  return true;
}

void HostWindow::refreshList() {
  Scene* scene = Scene::getInstance();
  const QSignalBlocker block(list);
  list->clear();
  for (int i = 0; i < scene->getNofObjects(); ++i) {
    Object* o = scene->getObject(i);
    list->addItem(QString("%1 (%2 surfels)").arg(o->getName()).arg(o->getSurfelCollection()->getNofSurfels()));
    if (o == scene->getActiveObject()) list->setCurrentRow(i);
  }
}

void HostWindow::openFile() {
  const QString fileName = QFileDialog::getOpenFileName(this, tr("Open"), QString(), tr("Points with Normals (*.pwn)"));
  if (fileName.isEmpty()) return;
  QString error;
  if (!importFile(fileName, &error)) QMessageBox::warning(this, tr("I/O Error"), error);
}

void HostWindow::removeActive() {
  Scene* scene = Scene::getInstance();
  if (Object* o = scene->getActiveObject()) scene->removeObject(o, true);
}
