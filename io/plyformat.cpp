/*
 * Turns the bytes of a PLY file into numbers in two stages. parsePlyHeader reads the text header
 * line by line into a PlyHeader: the format, the elements with their properties in declared order,
 * and where the body starts. PlyBody then walks the body with a single cursor, so elements must be
 * read or skipped in the header's order. ASCII and binary values both come out as double, and a
 * failed read leaves its text, with the line or byte, in the body's message.
 */
#include "io/plyformat.h"

#include "io/textscan.h"

#include <QList>

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

namespace io_internal {

namespace {

// Both spellings of a type, such as "uchar" and "uint8", give the same PlyType. The match is
// case-sensitive, and type keeps its value when the word is unknown.
bool typeFor(const QByteArray& word, PlyType& type) {
  static const struct {
    const char* name;
    PlyType type;
  } names[] = {{"char", PlyType::Int8},     {"int8", PlyType::Int8},       {"uchar", PlyType::Uint8},
               {"uint8", PlyType::Uint8},   {"short", PlyType::Int16},     {"int16", PlyType::Int16},
               {"ushort", PlyType::Uint16}, {"uint16", PlyType::Uint16},   {"int", PlyType::Int32},
               {"int32", PlyType::Int32},   {"uint", PlyType::Uint32},     {"uint32", PlyType::Uint32},
               {"float", PlyType::Float32}, {"float32", PlyType::Float32}, {"double", PlyType::Float64},
               {"float64", PlyType::Float64}};
  for (const auto& n : names)
    if (word == n.name) {
      type = n.type;
      return true;
    }
  return false;
}

// Copies through a byte array because p can sit at any offset in the file, where reading a T
// directly could be misaligned. With swap the bytes are reversed first: 00 00 00 05 becomes 05 00
// 00 00, which a little-endian machine loads as 5.
template <typename T>
T load(const char* p, bool swap) {
  unsigned char b[sizeof(T)];
  std::memcpy(b, p, sizeof(T));
  if (swap)
    for (size_t i = 0; i < sizeof(T) / 2; ++i) std::swap(b[i], b[sizeof(T) - 1 - i]);
  T v;
  std::memcpy(&v, b, sizeof(T));
  return v;
}

}  // namespace

size_t plySize(PlyType type) {
  switch (type) {
    case PlyType::Int8:
    case PlyType::Uint8: return 1;
    case PlyType::Int16:
    case PlyType::Uint16: return 2;
    case PlyType::Int32:
    case PlyType::Uint32:
    case PlyType::Float32: return 4;
    case PlyType::Float64: return 8;
  }
  return 1;
}

int PlyElement::find(const char* property) const {
  for (size_t i = 0; i < properties.size(); ++i)
    if (properties[i].name == property) return static_cast<int>(i);
  return -1;
}

int PlyHeader::find(const char* element) const {
  for (size_t i = 0; i < elements.size(); ++i)
    if (elements[i].name == element) return static_cast<int>(i);
  return -1;
}

bool parsePlyHeader(const char* data, size_t size, PlyHeader& header, QString* error) {
  header = PlyHeader();
  LineCursor lines(data, size);
  const char *b, *e;
  auto fail = [&](const QString& why) {
    if (error) *error = QString("line %1: %2").arg(lines.line).arg(why);
    return false;
  };
  if (!lines.next(b, e) || QByteArray(b, e - b).trimmed() != "ply") return fail("not a PLY file (no \"ply\" line)");
  bool sawFormat = false;
  while (true) {
    if (!lines.next(b, e)) return fail("the header has no end_header line");
    // Splitting an empty string still gives one empty word, so words[0] exists for a blank line
    // too.
    const QList<QByteArray> words = QByteArray(b, e - b).simplified().split(' ');
    const QByteArray& key = words[0];
    if (key.isEmpty() || key == "comment" || key == "obj_info") continue;
    if (key == "end_header") break;
    if (key == "format") {
      if (words.size() != 3) return fail("a format line needs a format and a version");
      if (words[1] == "ascii")
        header.format = PlyHeader::Ascii;
      else if (words[1] == "binary_little_endian")
        header.format = PlyHeader::BinaryLittle;
      else if (words[1] == "binary_big_endian")
        header.format = PlyHeader::BinaryBig;
      else
        return fail("unknown format \"" + QString::fromLatin1(words[1].left(40)) + "\"");
      sawFormat = true;
    } else if (key == "element") {
      if (words.size() != 3) return fail("an element line needs a name and a count");
      PlyElement el;
      el.name = words[1];
      // from_chars must consume the whole word, so "12x" is refused, as are "-1" for the unsigned
      // count and a number beyond 64 bits.
      const auto r = std::from_chars(words[2].constData(), words[2].constData() + words[2].size(), el.count);
      if (r.ec != std::errc() || r.ptr != words[2].constData() + words[2].size())
        return fail("element count \"" + QString::fromLatin1(words[2].left(40)) + "\" is not a whole number");
      header.elements.push_back(el);
    } else if (key == "property") {
      if (header.elements.empty()) return fail("a property before any element");
      PlyProperty prop;
      // A list has five words: "property list uchar int vertex_indices" gives countType Uint8,
      // type Int32 and the name from words[4]. A scalar has three.
      if (words.size() == 5 && words[1] == "list") {
        prop.list = true;
        if (!typeFor(words[2], prop.countType) || !typeFor(words[3], prop.type))
          return fail("unknown list type \"" + QString::fromLatin1(words[2].left(20) + " " + words[3].left(20)) + "\"");
        if (prop.countType == PlyType::Float32 || prop.countType == PlyType::Float64)
          return fail("a list count must be an integer type");
        prop.name = words[4];
      } else if (words.size() == 3) {
        if (!typeFor(words[1], prop.type)) return fail("unknown type \"" + QString::fromLatin1(words[1].left(40)) + "\"");
        prop.name = words[2];
      } else {
        return fail("a property line needs a type and a name");
      }
      header.elements.back().properties.push_back(prop);
    } else {
      return fail("unknown header line \"" + QString::fromLatin1(key.left(40)) + "\"");
    }
  }
  if (!sawFormat) return fail("the header has no format line");
  // The cursor has already passed the end_header line, so it stands on the first body byte.
  header.bodyOffset = static_cast<size_t>(lines.p - data);
  header.bodyLine = lines.line + 1;
  return true;
}

PlyBody::PlyBody(const PlyHeader& header, const char* data, size_t size)
    : format(header.format), begin(data), p(data + std::min(header.bodyOffset, size)), end(data + size),
      line(header.bodyLine) {}

QString PlyBody::place(Mark m) const {
  if (format == PlyHeader::Ascii) {
    // The line of the next value, where a fault would be.
    long long at = m.line;
    for (const char* q = m.p; q < end && (isBlank(*q) || *q == '\n'); ++q)
      if (*q == '\n') ++at;
    return QString("line %1").arg(at);
  }
  return QString("byte %1").arg(static_cast<qint64>(m.p - begin));
}

double plyValue(const char* p, PlyType type, bool swap) {
  switch (type) {
    case PlyType::Int8: return load<int8_t>(p, swap);
    case PlyType::Uint8: return load<uint8_t>(p, swap);
    case PlyType::Int16: return load<int16_t>(p, swap);
    case PlyType::Uint16: return load<uint16_t>(p, swap);
    case PlyType::Int32: return load<int32_t>(p, swap);
    case PlyType::Uint32: return load<uint32_t>(p, swap);
    case PlyType::Float32: return load<float>(p, swap);
    case PlyType::Float64: return load<double>(p, swap);
  }
  return 0.0;
}

// Example: double x, y, z and uchar filled give offsets 0, 8, 16, 24 and a record of 25 bytes,
// with no padding. An element without properties has size 0 and is refused as well, so callers
// never get a zero recordSize with true.
bool PlyBody::fixedLayout(const PlyElement& element, std::vector<size_t>& offsets, size_t& recordSize) const {
  if (format == PlyHeader::Ascii) return false;
  offsets.clear();
  recordSize = 0;
  for (const PlyProperty& prop : element.properties) {
    if (prop.list) return false;
    offsets.push_back(recordSize);
    recordSize += plySize(prop.type);
  }
  return recordSize > 0;
}

const char* PlyBody::takeRecords(uint64_t count, size_t recordSize) {
  // Dividing the bytes left, rather than multiplying count by recordSize, keeps a huge count from
  // wrapping round and passing the check.
  if (recordSize == 0 || static_cast<uint64_t>(end - p) / recordSize < count) {
    message = place() + ": the data ends early";
    return nullptr;
  }
  const char* at = p;
  p += count * recordSize;
  return at;
}

bool PlyBody::value(PlyType type, double& v) {
  if (format != PlyHeader::Ascii) {
    const size_t n = plySize(type);
    if (static_cast<size_t>(end - p) < n) {
      message = place() + ": the data ends early";
      return false;
    }
    v = plyValue(p, type, format == PlyHeader::BinaryBig);
    p += n;
    return true;
  }
  while (p < end && (isBlank(*p) || *p == '\n')) {
    if (*p == '\n') ++line;
    ++p;
  }
  if (p >= end) {
    message = place() + ": the data ends early";
    return false;
  }
  const char* start = p;
  // The number must end at a blank, a newline or the end of the data, so "12abc" is refused whole.
  // On a fault the cursor goes back to the token's start so that place() names its line.
  if (!parseNumber(p, end, v) || (p < end && !isBlank(*p) && *p != '\n')) {
    p = start;
    message = place() + ": \"" + tokenAt(start, end) + "\" is not a number";
    return false;
  }
  if (type != PlyType::Float32 && type != PlyType::Float64 && v != std::floor(v)) {
    p = start;
    message = place() + ": \"" + tokenAt(start, end) + "\" is not a whole number";
    return false;
  }
  return true;
}

// A list that is not wanted is stepped over in one jump when binary, but in ASCII its items have
// to be parsed to find their end. values needs room for one double per property. A false return
// can leave the cursor part way through the record, so the caller can't go on to the next one.
bool PlyBody::record(const PlyElement& element, double* values, int listIndex, std::vector<double>* items) {
  if (items) items->clear();
  for (size_t i = 0; i < element.properties.size(); ++i) {
    const PlyProperty& prop = element.properties[i];
    if (!prop.list) {
      if (!value(prop.type, values[i])) return false;
      continue;
    }
    values[i] = std::numeric_limits<double>::quiet_NaN();
    double count;
    if (!value(prop.countType, count)) return false;
    if (!(count >= 0)) {
      message = place() + ": a negative list length";
      return false;
    }
    // Every item takes at least a byte in any format, so a real count fits
    // in what is left (and converts to size_t).
    if (count > static_cast<double>(end - p)) {
      message = place() + ": a list runs past the end of the data";
      return false;
    }
    const bool keep = static_cast<int>(i) == listIndex && items;
    const size_t n = static_cast<size_t>(count);
    if (format != PlyHeader::Ascii && !keep) {
      if (static_cast<size_t>(end - p) / plySize(prop.type) < n) {
        message = place() + ": a list runs past the end of the data";
        return false;
      }
      p += n * plySize(prop.type);
      continue;
    }
    for (size_t k = 0; k < n; ++k) {
      double item;
      if (!value(prop.type, item)) return false;
      if (keep) items->push_back(item);
    }
  }
  return true;
}

// Binary scalars are jumped over in one step after the same division check as in takeRecords; the
// rest goes through record(). Leaving early for an element without properties keeps recordSize
// from being zero in the division.
bool PlyBody::skip(const PlyElement& element) {
  bool fixed = format != PlyHeader::Ascii;
  size_t recordSize = 0;
  for (const PlyProperty& prop : element.properties) {
    if (prop.list) fixed = false;
    recordSize += plySize(prop.type);
  }
  if (element.properties.empty()) return true;
  if (fixed) {
    if (static_cast<uint64_t>(end - p) / recordSize < element.count) {
      message = place() + QString(": %1 \"%2\" records need more bytes than the file has")
                              .arg(element.count)
                              .arg(QString::fromLatin1(element.name.left(40)));
      return false;
    }
    p += element.count * recordSize;
    return true;
  }
  std::vector<double> values(element.properties.size());
  // Each record takes at least one byte, so the data bounds this loop.
  for (uint64_t r = 0; r < element.count; ++r)
    if (!record(element, values.data(), -1, nullptr)) return false;
  return true;
}

// An upper bound, to check a stated count before memory is reserved for it. An ASCII value takes
// at least a digit and a separator, and the last one needs no separator, hence the extra 1: with
// three properties and "1 2 3" left, (5 + 1) / 6 gives 1 record. A list counts only its length,
// since it may be empty.
uint64_t PlyBody::roomFor(const PlyElement& element) const {
  uint64_t least = 0;
  for (const PlyProperty& prop : element.properties)
    least += format == PlyHeader::Ascii ? 2 : plySize(prop.list ? prop.countType : prop.type);
  const uint64_t left = static_cast<uint64_t>(end - p) + (format == PlyHeader::Ascii ? 1 : 0);
  return least == 0 ? 0 : left / least;
}

}  // namespace io_internal
