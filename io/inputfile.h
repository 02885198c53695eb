#pragma once
// The bytes of an input file, bounded (internal to io/): a regular file is
// mapped or read whole when it is at most maxBytes; a pipe or device is read
// up to maxStreamBytes and refused when it holds more.

#include <QByteArray>
#include <QFile>
#include <QString>

#include <cstddef>

namespace io_internal {

class InputFile {
public:
  // False with *error naming the file and the reason.
  bool open(const QString& fileName, qint64 maxBytes, qint64 maxStreamBytes, QString* error);
  const char* data() const { return bytes; }
  size_t size() const { return count; }
  // True when the bytes are the file's pages mapped, which release() can
  // hand back: a mapped file read whole would otherwise stay resident, as
  // large as the file, until it is closed.
  bool mapped() const { return isMapped; }
  // Drops the resident pages wholly inside [b, e) of a mapped file; the bytes
  // stay readable (the file gives them again). Nothing for a buffer.
  void release(const char* b, const char* e) const;

private:
  QFile file;
  QByteArray buffer;
  const char* bytes = "";
  size_t count = 0;
  bool isMapped = false;
};

}  // namespace io_internal
