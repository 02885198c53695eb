// Arbitrary bytes through the XYZ reader, and through the format found by
// content: each must refuse with a message or give a cloud bounded by the
// input, strict and lenient.
#include "fuzz/readercheck.h"

#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const char* bytes = reinterpret_cast<const char*>(data);
  fuzzcheck::points(bytes, size, PointFormat::Xyz);
  fuzzcheck::points(bytes, size, PointFormat::Unknown);
  return 0;
}
