// Arbitrary bytes through the STL mesh reader: it must refuse with a message
// or give a welded mesh whose indices are all in range, bounded by the input.
#include "fuzz/readercheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzcheck::mesh(reinterpret_cast<const char*>(data), size, MeshFormat::Stl);
  return 0;
}
