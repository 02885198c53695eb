// Feeds arbitrary bytes to the points-with-normals reader. Beyond not crashing,
// it checks that what was read never outgrows the input and survives a write
// and a second read with the same number of surfels; the library's stricter
// reader of the same files must refuse with a message or stay as bounded.
#include "fuzz/readercheck.h"
#include "io/pwnfile.h"
#include "host/scene.h"

#include <QBuffer>
#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray text(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
  fuzzcheck::points(text.constData(), size, PointFormat::Pwn);
  const PwnPoints points = parsePwn(text);
  if (points.normals.size() != points.positions.size()) __builtin_trap();
  // Every surfel needs a line of its own, so at least one byte of input.
  if (points.positions.size() > size) __builtin_trap();
  if (points.positions.capacity() > size) __builtin_trap();

  SurfelCollection surfels(SurfelInterface::POSITION | SurfelInterface::NORMAL);
  surfels.reserve(static_cast<int>(points.positions.size()));
  for (size_t i = 0; i < points.positions.size(); ++i) {
    SurfelInterface* s = surfels.addSurfel(false);
    s->setPosition(points.positions[i]);
    s->setNormal(points.normals[i]);
  }
  QBuffer buffer;
  buffer.open(QIODevice::ReadWrite);
  if (writePwn(buffer, surfels) != static_cast<int>(points.positions.size())) __builtin_trap();
  buffer.seek(0);
  const PwnPoints again = readPwn(buffer);
  if (again.positions.size() != points.positions.size()) __builtin_trap();
  return 0;
}
