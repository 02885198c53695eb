#pragma once
// Shared test helpers: a captured debug log, a scripted prompt, scene set-up.

#include "dialog/prompt.h"
#include "host/scene.h"

#include <QString>
#include <QStringList>

#include <vector>

// Captures every qDebug/qWarning line while alive.
class LogCapture {
public:
  LogCapture();
  ~LogCapture();
  QStringList debugLines() const;    // qDebug and qInfo
  QStringList warningLines() const;  // qWarning and above
  QStringList allLines() const;
  bool contains(const QString& line) const { return allLines().contains(line); }
  void clear();

  struct Entry { bool warning; QString text; };
  std::vector<Entry> entries;
};

// Answers file names from a queue and records every call.
class ScriptedPrompt : public DialogPrompt {
public:
  ScriptedPrompt();
  ~ScriptedPrompt() override;  // reinstalls the previous prompt

  QString getSaveFileName(QWidget* parent, const QString& startName, const QString& filter) override;
  QString getOpenFileName(QWidget* parent, const QString& startName, const QString& filter) override;
  void warning(QWidget* parent, const QString& caption, const QString& text) override;

  QStringList fileNames;  // answered in order; empty answer when exhausted

  struct FileCall { bool save; QString startName; QString filter; };
  std::vector<FileCall> fileCalls;
  struct Warning { QString caption; QString text; };
  std::vector<Warning> warnings;

private:
  DialogPrompt* previous;
};

// Empties the scene.
void resetScene();
// Adds an object with the given positions and normals (radius 1) and makes it active.
Object* addCloud(const QString& name, const std::vector<Vector3D>& positions, const std::vector<Vector3D>& normals);
// Counts scene signals while alive.
class SignalCounter {
public:
  SignalCounter();
  ~SignalCounter();
  int objectAdded = 0, objectRemoved = 0, objectModified = 0, renderFrame = 0;
  std::vector<QString> order;  // "modified" / "render" / "added" / "removed"
private:
  std::vector<QMetaObject::Connection> connections;
};

// A fresh temporary directory path for one test (removed at exit).
QString tempDir();
