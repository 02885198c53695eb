#pragma once
// Output that replaces its file only when complete: bytes go to a temporary
// file beside the target, which is flushed and renamed over the target by
// commit(). Until then (and when anything fails) the earlier file of that name
// is untouched and the destructor removes the temporary file.
//
// Watch for: a target that exists and is not a regular file (a device such as
// /dev/full, a pipe; symbolic links are followed) is written in place, since
// renaming over it would replace the device itself; there is no earlier file
// to keep there.

#include <QString>

#include <memory>

class QFileDevice;
class QIODevice;

class SafeFile {
public:
  explicit SafeFile(const QString& fileName);
  ~SafeFile();
  SafeFile(const SafeFile&) = delete;
  SafeFile& operator=(const SafeFile&) = delete;

  // Creates the temporary file (or opens the non-regular target). False when
  // it cannot; errorString() says why.
  bool open();
  // The device to write to; null before a successful open().
  QIODevice* device();
  // Flushes and renames into place. False when any write failed, the flush
  // failed or the rename failed; the target then keeps its earlier contents.
  bool commit();
  // Drops what was written; the target keeps its earlier contents.
  void cancel();
  // The end of a write whose own checks gave `written`: commits when true,
  // else drops the file. False when either failed; errorString() says why.
  bool finish(bool written);

  // Whether a file of that name could be written now: opens the temporary
  // file (or the device) and drops it, leaving the target as it was. For
  // checking an output before long work; false with *error saying why.
  static bool canWrite(const QString& fileName, QString* error);

  const QString& fileName() const { return name; }
  QString errorString() const;
  // True when the target is replaced atomically (a regular or absent file).
  bool isAtomic() const { return atomic; }

private:
  QString name;
  bool atomic = true;
  std::unique_ptr<QFileDevice> file;
  QString error;
};
