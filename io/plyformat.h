#pragma once
// PLY header and body reading shared by the point and mesh readers (internal
// to io/). The body is read value by value in its declared types, so any
// property a reader does not want is skipped by its own size, lists included.

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace io_internal {

enum class PlyType { Int8, Uint8, Int16, Uint16, Int32, Uint32, Float32, Float64 };

struct PlyProperty {
  QByteArray name;
  PlyType type = PlyType::Float32;  //!< the value type (of the items for a list)
  bool list = false;
  PlyType countType = PlyType::Uint8;
};

struct PlyElement {
  QByteArray name;
  uint64_t count = 0;
  std::vector<PlyProperty> properties;
  int find(const char* property) const;  // index or -1
};

struct PlyHeader {
  enum Format { Ascii, BinaryLittle, BinaryBig } format = Ascii;
  std::vector<PlyElement> elements;
  size_t bodyOffset = 0;        //!< first byte after "end_header\n"
  long long bodyLine = 1;       //!< line of the first body byte
  int find(const char* element) const;  // index or -1
};

// Parses the header. False with *error = "line N: what is wrong".
bool parsePlyHeader(const char* data, size_t size, PlyHeader& header, QString* error);

// Reads body values in order. Errors name the byte offset (binary) or the line (ASCII).
class PlyBody {
public:
  PlyBody(const PlyHeader& header, const char* data, size_t size);

  // One value of the given type; false at the end of the data or on a value
  // that is not a number (error() says which).
  bool value(PlyType type, double& v);
  // Reads every scalar of one record of the element into values (one per
  // property, lists left NaN) and skips its lists; the list named listIndex
  // (or -1) is returned in items instead.
  bool record(const PlyElement& element, double* values, int listIndex, std::vector<double>* items);
  // Skips count records of the element.
  bool skip(const PlyElement& element);
  // At most how many records of the element the remaining bytes can hold.
  uint64_t roomFor(const PlyElement& element) const;

  // A binary element of scalars only, as contiguous records: offset of each
  // property in a record and the record's size. False for ASCII or lists.
  bool fixedLayout(const PlyElement& element, std::vector<size_t>& offsets, size_t& recordSize) const;
  // The next count records of recordSize bytes (checked by roomFor first);
  // null when the data is shorter.
  const char* takeRecords(uint64_t count, size_t recordSize);
  bool swapped() const { return format == PlyHeader::BinaryBig; }

  const QString& error() const { return message; }
  struct Mark {
    const char* p;
    long long line;
  };
  Mark mark() const { return {p, line}; }
  // "byte N" or "line N" of the current place, or of a mark taken earlier.
  QString place() const { return place(mark()); }
  QString place(Mark at) const;

private:
  PlyHeader::Format format;
  const char* begin;
  const char* p;
  const char* end;
  long long line;
  QString message;
};

size_t plySize(PlyType type);
// The binary value of the type at p.
double plyValue(const char* p, PlyType type, bool swap);

}  // namespace io_internal
