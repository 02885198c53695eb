#pragma once
// A small desktop host: a scene list, points-with-normals import, and the
// plug-in loaded from its shared library through its exported functions.

#include <QMainWindow>
#include <QString>

class PluginInterface;
class QListWidget;

class HostWindow : public QMainWindow {
  Q_OBJECT
public:
  explicit HostWindow(const QString& pluginPath, QWidget* parent = nullptr);
  ~HostWindow() override;

  // Loads the plug-in library; answers false with a reason.
  bool loadPlugin(QString* error);
  // Starts the plug-in (its execute), as the host's menu does.
  bool runPlugin();
  // Imports a points-with-normals file as a new active object.
  bool importFile(const QString& fileName, QString* error);
  QString pluginName() const { return name; }

private:
  void refreshList();
  void openFile();
  void removeActive();

  QString pluginPath;
  QString name;
  void* library = nullptr;
  PluginInterface* plugin = nullptr;
  QListWidget* list = nullptr;
};
