#include "io/inputfile.h"

#include <QFileInfo>

namespace io_internal {

bool InputFile::open(const QString& fileName, qint64 maxBytes, qint64 maxStreamBytes, QString* error) {
  auto fail = [&](const QString& why) {
    if (error) *error = fileName + ": " + why;
    return false;
  };
  const QFileInfo info(fileName);
  if (info.isDir()) return fail("is a folder, not a file");
  file.setFileName(fileName);
  if (!file.open(QIODevice::ReadOnly)) return fail("cannot be opened for reading (" + file.errorString() + ")");
  if (info.isFile()) {
    const qint64 size = file.size();
    if (size > maxBytes)
      return fail(QString("is %1 bytes, more than the %2 bytes a point or mesh file may have").arg(size).arg(maxBytes));
    if (size == 0) return true;
    if (uchar* mapped = file.map(0, size)) {
      bytes = reinterpret_cast<const char*>(mapped);
      count = static_cast<size_t>(size);
      return true;
    }
    buffer = file.readAll();
    if (buffer.size() != size) return fail("could not be read whole (" + file.errorString() + ")");
  } else {
    // A pipe or a device has no size to check first: read with a bound.
    buffer = file.read(maxStreamBytes);
    char extra;
    if (buffer.size() == maxStreamBytes && file.read(&extra, 1) == 1)
      return fail(QString("is not a regular file and holds more than %1 bytes").arg(maxStreamBytes));
  }
  bytes = buffer.constData();
  count = static_cast<size_t>(buffer.size());
  return true;
}

}  // namespace io_internal
