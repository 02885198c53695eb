/*
 * Writes output through a temporary file that takes the target's place at the end, or straight
 * into a target that is not a regular file. open() picks the route and keeps the device in file,
 * callers write through device(), and commit() or finish() ends the write. A non-null file means a
 * write is in progress, and commit() and cancel() both clear it.
 */
#include "io/safefile.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

SafeFile::SafeFile(const QString& fileName) : name(fileName) {}

SafeFile::~SafeFile() { cancel(); }

bool SafeFile::open() {
  cancel();
  error.clear();
  const QFileInfo info(name);
  // exists() and isFile() follow symbolic links.
  atomic = !info.exists() || info.isFile();
  if (info.isDir()) {
    error = "it is a folder";
    return false;
  }
  if (atomic) {
    auto save = std::make_unique<QSaveFile>(name);
    if (!save->open(QIODevice::WriteOnly)) {
      error = save->errorString();
      return false;
    }
    file = std::move(save);
  } else {
    auto direct = std::make_unique<QFile>(name);
    if (!direct->open(QIODevice::WriteOnly)) {
      error = direct->errorString();
      return false;
    }
    file = std::move(direct);
  }
  return true;
}

QIODevice* SafeFile::device() { return file.get(); }

bool SafeFile::commit() {
  if (!file) {
    if (error.isEmpty()) error = "the file was not open";
    return false;
  }
  bool ok = true;
  if (auto* save = dynamic_cast<QSaveFile*>(file.get())) {
    // QSaveFile::commit() does not see a failed flush of the bytes still
    // buffered (a small file on a full disk), so flush first.
    if (!save->flush()) {
      error = save->errorString();
      save->cancelWriting();
      file.reset();
      return false;
    }
    ok = save->commit();
  } else {
    // Closing can fail on its own, so the error state is checked before and after it and either
    // failure counts.
    ok = file->flush() && file->error() == QFileDevice::NoError;
    file->close();
    ok = ok && file->error() == QFileDevice::NoError;
  }
  // The text has to be copied before the reset, which destroys the device that holds it.
  if (!ok) error = file->errorString();
  file.reset();
  return ok;
}

bool SafeFile::finish(bool written) {
  if (written) return commit();
  if (file && error.isEmpty()) error = file->errorString();
  cancel();
  return false;
}

void SafeFile::cancel() {
  if (auto* save = dynamic_cast<QSaveFile*>(file.get())) save->cancelWriting();
  file.reset();
}

QString SafeFile::errorString() const {
  if (!error.isEmpty()) return error;
  return file ? file->errorString() : QString();
}

bool SafeFile::canWrite(const QString& fileName, QString* error) {
  // The probe's destructor cancels the write on both paths; on success *error is not touched.
  SafeFile probe(fileName);
  if (probe.open()) return true;
  if (error) *error = probe.errorString();
  return false;
}
