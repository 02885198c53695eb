// Arbitrary bytes through the OBJ readers, as a point cloud and as a
// mesh: each must refuse with a message or give a result bounded by the input.
#include "fuzz/readercheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  fuzzcheck::points(bytes, size, PointFormat::Obj);
  fuzzcheck::mesh(bytes, size, MeshFormat::Obj);
  return 0;
}
