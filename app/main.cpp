// Desktop host. Usage: voxmend-host [--library PATH] [--selftest SCREENSHOT.png] [FILE.pwn ...]
#include "app/hostwindow.h"

#include "host/scene.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTimer>
#include <QWidget>

#include <cstdio>

namespace {

QString defaultPluginPath() {
  const QString dir = QCoreApplication::applicationDirPath();
  return QDir(dir).filePath("../plugin/libvoxmend.so");
}

// The six unit axis points with outward normals, so the plug-in has a scene.
void addSampleObject() {
  Object* object = new Object("Sample", 7);
  SurfelCollection* c = object->getSurfelCollection();
  for (int i = 0; i < 6; ++i) {
    Vector3D n;
    n[i % 3] = i < 3 ? 1.0f : -1.0f;
    SurfelInterface* s = c->addSurfel(false);
    s->setPosition(n);
    s->setNormal(n);
    s->setRadius(1.0f);
  }
  Scene::getInstance()->addObject(object, true, true);
}

// Loads the plug-in, opens its dialog and saves a picture of both windows.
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
  bool selftest = false;
  QStringList files;
  const QStringList args = app.arguments();
  for (int i = 1; i < args.size(); ++i) {
    if (args[i] == "--library" && i + 1 < args.size()) pluginPath = args[++i];
    else if (args[i] == "--selftest") { selftest = true; if (i + 1 < args.size()) screenshot = args[++i]; }
    else files << args[i];
  }

  HostWindow window(pluginPath);
  for (const QString& f : files) {
    QString error;
    if (!window.importFile(f, &error)) std::fprintf(stderr, "%s: %s\n", qPrintable(f), qPrintable(error));
  }
  if (selftest) return selfTest(window, screenshot);

  QString error;
  if (!window.loadPlugin(&error)) std::fprintf(stderr, "%s\n", qPrintable(error));
  window.show();
  return app.exec();
}
