/*
 * Gives a file's bytes as one pointer and count, whether they lie in a memory mapping or in an
 * owned buffer. open() tries to map a regular file and reads it into the buffer when mapping
 * fails; anything else is read as a bounded stream. release() acts on a mapping alone, so callers
 * may use it without asking which source was chosen.
 */
#include "io/inputfile.h"

#include <QFileInfo>

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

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
    // An empty file succeeds with bytes and count as they were initialised.
    if (size == 0) return true;
    if (uchar* mapped = file.map(0, size)) {
      bytes = reinterpret_cast<const char*>(mapped);
      count = static_cast<size_t>(size);
      isMapped = true;
      return true;
    }
    buffer = file.readAll();
    if (buffer.size() != size) return fail("could not be read whole (" + file.errorString() + ")");
  } else {
    // A pipe or a device has no size to check first: read with a bound.
    buffer = file.read(maxStreamBytes);
    char extra;
    // A full buffer alone does not tell an exact fit from an overflow; one more byte does.
    if (buffer.size() == maxStreamBytes && file.read(&extra, 1) == 1)
      return fail(QString("is not a regular file and holds more than %1 bytes").arg(maxStreamBytes));
  }
  bytes = buffer.constData();
  count = static_cast<size_t>(buffer.size());
  return true;
}

void InputFile::release(const char* b, const char* e) const {
  if (!isMapped || e <= b) return;
  static const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
  // Rounds inwards so that pages shared with neighbouring bytes stay: with 4096-byte pages,
  // 5000..13000 becomes 8192..12288.
  const uintptr_t first = (reinterpret_cast<uintptr_t>(b) + page - 1) / page * page;
  const uintptr_t last = reinterpret_cast<uintptr_t>(e) / page * page;
  // Advice only: where it fails the pages simply stay.
  if (last > first) madvise(reinterpret_cast<void*>(first), last - first, MADV_DONTNEED);
}

}  // namespace io_internal
