/*
 * Tests an output path against the file system before work starts, by creating and dropping a
 * temporary file in its folder, and compares two paths by the file they lead to.
 */
#include "cli/outputcheck.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryFile>

namespace {

bool fail(QString* error, const QString& text) {
  if (error) *error = text;
  return false;
}

}  // namespace

bool checkWritable(const QString& fileName, QString* error) {
  const QFileInfo info(fileName);
  if (info.exists() && !info.isFile())
    return fail(error, QString("%1: exists and is not a regular file").arg(fileName));
  const QString folder = info.absolutePath();
  if (!QFileInfo(folder).isDir()) return fail(error, QString("%1: folder %2 does not exist").arg(fileName, folder));
  // Creating a file is the only test that holds on every file system.
  QTemporaryFile probe(QDir(folder).filePath(".voxmend-XXXXXX"));
  if (!probe.open())
    return fail(error, QString("%1: cannot write in %2: %3").arg(fileName, folder, probe.errorString()));
  if (info.exists() && !info.isWritable()) return fail(error, QString("%1: not writable").arg(fileName));
  return true;
}

bool sameFile(const QString& a, const QString& b) {
  const QString ca = QFileInfo(a).canonicalFilePath(), cb = QFileInfo(b).canonicalFilePath();
  // The canonical path of a missing file is empty, so without the emptiness test two different
  // missing files would compare as equal.
  return !ca.isEmpty() && ca == cb;
}
