#pragma once
// The desktop host: the object list beside the 3D view, file open and save,
// the repair road with its options, and the plug-ins found in the plug-in
// folders.

#include "app/repairjob.h"

#include <QMainWindow>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class Document;
class MeshObject;
class PluginInterface;
class QAction;
class QLabel;
class QMenu;
class QTreeWidget;
class QTreeWidgetItem;
class ViewWidget;
struct PluginEntry;

class HostWindow : public QMainWindow {
  Q_OBJECT
public:
  // Beside the executable, its plugins/ folder, the build tree's plug-in
  // folder and the install location.
  static QStringList defaultPluginFolders();

  // pluginPath is the library of loadPlugin(); it is listed in the Plug-ins
  // menu with every plug-in found in pluginFolders.
  explicit HostWindow(const QString& pluginPath, const QStringList& pluginFolders = defaultPluginFolders(),
                      QWidget* parent = nullptr);
  ~HostWindow() override;

  // Loads the plug-in library; answers false with a reason.
  bool loadPlugin(QString* error);
  // Starts the plug-in (its execute), as the host's menu does.
  bool runPlugin();
  QString pluginName() const { return name; }

  // Imports a point file as a new active object.
  bool importFile(const QString& fileName, QString* error);
  // Opens a point or mesh file by its suffix; on false nothing changed.
  bool openFile(const QString& fileName, QString* error);
  // Opens each file, a box for each failure (naming the file and the problem).
  void openFiles(const QStringList& fileNames);
  // Saves the object selected in the list (points or mesh by its kind).
  bool saveSelected(const QString& fileName, QString* error);

  // Runs the repair road on the active cloud; the mesh arrives as a new
  // object when the job finishes (repairFinished). Null, with *error, when
  // there is no active cloud or a job is running.
  RepairJob* startRepair(const RepairOptions& options, QString* error);

  ViewWidget* view() const { return viewWidget; }
  Document* document() const { return doc; }
  QTreeWidget* objectList() const { return list; }
  QMenu* pluginMenu() const { return plugins; }
  QAction* repairAction() const { return repairAct; }
  QStringList pluginWarnings() const { return warnings; }
  // The mesh selected in the list, or null.
  MeshObject* selectedMesh() const;
  QString statusText() const;

signals:
  void repairFinished(bool ok, const QString& message);

protected:
  bool eventFilter(QObject* watched, QEvent* e) override;
  void dragEnterEvent(QDragEnterEvent* e) override;
  void dropEvent(QDropEvent* e) override;

private:
  void refreshList();
  void refreshPluginActions();
  void refreshStatus();
  void openDialog(bool meshes);
  void saveDialog();
  void repairDialog();
  void removeSelected();
  void chooseColour(QTreeWidgetItem* item);
  void itemChanged(QTreeWidgetItem* item);
  void selectionChanged();
  void addRecent(const QString& fileName);
  void refreshRecent();
  void report(const QString& title, const QString& text);

  QString pluginPath;
  QString name;
  PluginInterface* plugin = nullptr;
  QStringList folders;
  QStringList warnings;
  std::vector<std::pair<PluginInterface*, QAction*>> pluginActions;

  Document* doc = nullptr;
  ViewWidget* viewWidget = nullptr;
  std::unique_ptr<ViewWidget> ownView;  // only when the view is not in the window
  QTreeWidget* list = nullptr;
  QMenu* plugins = nullptr;
  QMenu* recent = nullptr;
  QAction* repairAct = nullptr;
  QLabel* status = nullptr;
  RepairJob* job = nullptr;
  double frameMs = 0.0;
};
