/*
 * Opens shared libraries with dlopen, looks up their exported functions and keeps the plug-in
 * object each one creates in a process-wide table keyed by canonical path. The folder scan
 * resolves its files the same way and passes them to the same loader, so a library reached by two
 * paths gives one entry. Failures come back as text, not as exceptions.
 */
#include "app/plugins.h"

#include "host/plugininterface.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <dlfcn.h>
#include <map>
#include <set>

namespace {
using CreatePlugin = PluginInterface* (*)();
using PluginText = const char* (*)();

// Never destroyed: the plug-in objects in it live until the process ends.
std::map<QString, PluginEntry>& loaded() {
  static auto* entries = new std::map<QString, PluginEntry>;
  return *entries;
}
}  // namespace

bool loadPluginLibrary(const QString& path, PluginEntry& entry, QString* error) {
  const QFileInfo info(path);
  // canonicalFilePath() is empty for a file that does not exist, so the given path stays and the
  // error message can name it.
  const QString canonical = info.exists() ? info.canonicalFilePath() : path;
  const auto known = loaded().find(canonical);
  if (known != loaded().end()) {
    entry = known->second;
    return true;
  }
  void* library = dlopen(QFile::encodeName(canonical).constData(), RTLD_NOW | RTLD_LOCAL);
  if (!library) {
    *error = QString("Cannot load %1: %2").arg(canonical, QString::fromLocal8Bit(dlerror()));
    return false;
  }
  auto create = reinterpret_cast<CreatePlugin>(dlsym(library, "createPlugin"));
  auto getName = reinterpret_cast<PluginText>(dlsym(library, "getPluginName"));
  auto getDescription = reinterpret_cast<PluginText>(dlsym(library, "getPluginDescription"));
  if (!create || !getName) {
    *error = QString("%1 is not a plug-in: createPlugin or getPluginName is missing").arg(canonical);
    dlclose(library);
    return false;
  }
  PluginInterface* plugin = create();
  if (!plugin) {
    *error = QString("%1: createPlugin answered no plug-in").arg(canonical);
    return false;
  }
  PluginEntry e;
  e.path = canonical;
  e.name = QString::fromUtf8(getName());
  e.description = getDescription ? QString::fromUtf8(getDescription()) : QString();
  e.plugin = plugin;
  // Stored only after the checks above, so a library that failed is tried afresh on the next call.
  loaded()[canonical] = e;
  entry = e;
  return true;
}

std::vector<PluginEntry> scanPluginFolders(const QStringList& folders, QStringList* warnings) {
  std::vector<PluginEntry> found;
  std::set<QString> seen;
  for (const QString& folder : folders) {
    const QDir dir(folder);
    if (!dir.exists()) continue;
    for (const QFileInfo& f : dir.entryInfoList({"*.so"}, QDir::Files, QDir::Name)) {
      const QString canonical = f.canonicalFilePath();
      // A link in a second folder resolves to the same canonical path and is skipped here.
      if (!seen.insert(canonical).second) continue;
      PluginEntry entry;
      QString error;
      if (loadPluginLibrary(canonical, entry, &error)) found.push_back(entry);
      else if (warnings) *warnings << error;
    }
  }
  return found;
}
