#pragma once
// Plug-in libraries found by scanning folders. A library is a plug-in when
// it exports createPlugin and getPluginName; getPluginDescription is optional.
// Loaded libraries stay loaded until the process ends: a plug-in's dialog and
// state live in the library, and its object is never deleted through the
// interface (see host/plugininterface.h).

#include <QString>
#include <QStringList>

#include <vector>

class PluginInterface;

struct PluginEntry {
  QString path;  //!< canonical file path
  QString name;
  QString description;
  PluginInterface* plugin = nullptr;
};

// Opens the library (or answers the entry made earlier for the same file in
// this process); false with *error when it cannot be opened or is no plug-in.
bool loadPluginLibrary(const QString& path, PluginEntry& entry, QString* error);

// Every "*.so" in the folders, in folder order then name order, each file once.
// Libraries that are no plug-ins add a line to *warnings and are skipped.
std::vector<PluginEntry> scanPluginFolders(const QStringList& folders, QStringList* warnings);
