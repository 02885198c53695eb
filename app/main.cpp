// Desktop host. Usage:
//   voxmend-host [--library PATH] [--plugins DIR]... [--screenshot OUT.png] [FILE ...]
//   voxmend-host [--library PATH] --selftest [SCREENSHOT.png]
// --screenshot renders the window after the files are open, saves it and exits.
// The self-test opens the plug-in in a real window, presses "Calculate Grid" and saves the dialog.
#include "app/hostwindow.h"
#include "app/view.h"

#include "host/scene.h"
#include "samples/shapes.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QImage>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QWidget>

#include <cstdio>

namespace {

QString defaultPluginPath() {
  const QString dir = QCoreApplication::applicationDirPath();
  return QDir(dir).filePath("../plugin/libvoxmend.so");
}

// A sphere scan with a hole, so the plug-in has something to work on.
void addSampleObject() {
  const shapes::Cloud cloud = shapes::sphereWithHole(4000, 1.0f, 0.8f);
  Object* object = new Object("Sample", SurfelInterface::OrientedPoint_PropertyDescriptor);
  SurfelCollection* c = object->getSurfelCollection();
  for (size_t i = 0; i < cloud.size(); ++i) {
    SurfelInterface* s = c->addSurfel(false);
    s->setPosition(cloud.positions[i]);
    s->setNormal(cloud.normals[i]);
    s->setRadius(1.0f);
  }
  Scene::getInstance()->addObject(object, true, true);
}

// Loads the plug-in, opens its dialog, builds a grid and saves a picture of the dialog.
int selfTest(HostWindow& window, const QString& screenshot) {
  QString error;
  if (!window.loadPlugin(&error)) {
    std::fprintf(stderr, "selftest: %s\n", qPrintable(error));
    return 1;
  }
  window.show();
  if (Scene::getInstance()->getNofObjects() == 0) addSampleObject();
  if (!window.runPlugin()) {
    std::fprintf(stderr, "selftest: the plug-in did not start\n");
    return 1;
  }
  QWidget* dialog = nullptr;
  for (QWidget* w : QApplication::topLevelWidgets())
    if (w->inherits("Voxmend_DialogBase") && w->isVisible()) dialog = w;
  if (!dialog) {
    std::fprintf(stderr, "selftest: no visible Voxmend dialog\n");
    return 1;
  }
  // A person's first press: the grid of the active object, shown as a slice.
  auto* calculate = dialog->findChild<QPushButton*>("CalculateGridPushButton");
  auto* slider = dialog->findChild<QSlider*>("DistanceFieldSlider");
  if (!calculate || !slider) {
    std::fprintf(stderr, "selftest: the dialog has no Calculate Grid button or slice slider\n");
    return 1;
  }
  calculate->click();
  slider->setValue(slider->maximum() / 2);
  QApplication::processEvents();
  if (!screenshot.isEmpty() && !dialog->grab().save(screenshot)) {
    std::fprintf(stderr, "selftest: cannot write %s\n", qPrintable(screenshot));
    return 1;
  }
  std::printf("selftest: %s loaded, dialog \"%s\" shown\n", qPrintable(window.pluginName()),
              qPrintable(dialog->windowTitle()));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QString pluginPath = defaultPluginPath();
  QString screenshot;
  QString selftestShot;
  bool selftest = false;
  QStringList files;
  QStringList pluginFolders;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--library" && i + 1 < args.size()) pluginPath = args[++i];
    else if (args[i] == "--plugins" && i + 1 < args.size()) pluginFolders << args[++i];
    else if (args[i] == "--screenshot" && i + 1 < args.size()) screenshot = args[++i];
    else if (args[i] == "--selftest") { selftest = true; if (i + 1 < args.size()) selftestShot = args[++i]; }
    else files << args[i];
  }

  HostWindow window(pluginPath, pluginFolders + HostWindow::defaultPluginFolders());
  int failed = 0;
  for (const QString& f : files) {
    QString error;
    if (!window.openFile(f, &error)) {
      std::fprintf(stderr, "%s: %s\n", qPrintable(f), qPrintable(error));
      ++failed;
    }
  }
  if (selftest) return selfTest(window, selftestShot);

  QString error;
  if (!window.loadPlugin(&error)) std::fprintf(stderr, "%s\n", qPrintable(error));
  window.show();
  window.view()->fitView();
  if (!screenshot.isEmpty()) {
    QApplication::processEvents();
    const QImage picture = window.grab().toImage();
    if (!picture.save(screenshot)) {
      std::fprintf(stderr, "cannot write %s\n", qPrintable(screenshot));
      return 1;
    }
    std::printf("%s: %dx%d, %s\n", qPrintable(screenshot), picture.width(), picture.height(),
                qPrintable(window.statusText()));
    return failed ? 1 : 0;
  }
  if (failed) QMessageBox::warning(&window, "Open", QString("%1 of the files could not be opened; see the terminal.").arg(failed));
  return app.exec();
}
