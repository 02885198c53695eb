#pragma once
// Line and number scanning shared by the text readers (internal to io/):
// locale-free numbers with std::from_chars, line numbers for messages.

#include <QByteArray>
#include <QString>

#include <charconv>
#include <cstddef>
#include <cstring>

namespace io_internal {

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Lines of a text, without the '\n' and a '\r' before it.
struct LineCursor {
  const char* p;
  const char* end;
  long long line = 0;  //!< number of the line last taken, 1-based

  LineCursor(const char* data, size_t size) : p(data), end(data + size) {}

  bool next(const char*& b, const char*& e) {
    if (p >= end) return false;
    const char* stop = static_cast<const char*>(std::memchr(p, '\n', static_cast<size_t>(end - p)));
    if (!stop) stop = end;
    b = p;
    e = stop;
    if (e > b && e[-1] == '\r') --e;
    p = stop < end ? stop + 1 : end;
    ++line;
    return true;
  }
  // Lines from p to the end (a last line without its '\n' counts).
  size_t linesLeft() const {
    if (p >= end) return 0;
    size_t n = 0;
    for (const char* q = p; (q = static_cast<const char*>(std::memchr(q, '\n', static_cast<size_t>(end - q))));)
      ++n, ++q;
    return end[-1] == '\n' ? n : n + 1;
  }
};

// One number at p (an optional '+' accepted), as double.
inline bool parseNumber(const char*& p, const char* e, double& v) {
  const char* s = p;
  if (s < e && *s == '+') ++s;
  const auto r = std::from_chars(s, e, v);
  if (r.ec == std::errc::result_out_of_range) {
    // Beyond double: infinite or zero as the sign says; the caller judges finiteness.
    return false;
  }
  if (r.ec != std::errc() || r.ptr == s) return false;
  p = r.ptr;
  return true;
}

struct NumberScan {
  int count = 0;               //!< numbers read (at most max)
  bool more = false;           //!< more numbers followed the max-th
  const char* bad = nullptr;   //!< first token that is not a number, or null
};

// Numbers of one line separated by blanks (and commas with commas true); a
// '#' starts a comment with hash true. Reads at most max into out.
inline NumberScan scanNumbers(const char* b, const char* e, double* out, int max, bool commas, bool hash) {
  NumberScan s;
  const char* p = b;
  while (true) {
    while (p < e && (isBlank(*p) || (commas && *p == ','))) ++p;
    if (p >= e || (hash && *p == '#')) return s;
    double v;
    const char* start = p;
    if (!parseNumber(p, e, v) || (p < e && !isBlank(*p) && !(commas && *p == ',') && !(hash && *p == '#'))) {
      s.bad = start;
      return s;
    }
    if (s.count < max)
      out[s.count++] = v;
    else
      s.more = true;
  }
}

// A token for a message: up to 20 characters from p, to the first blank.
inline QString tokenAt(const char* p, const char* e) {
  const char* q = p;
  while (q < e && !isBlank(*q) && *q != '\n' && q - p < 20) ++q;
  return QString::fromLatin1(p, static_cast<qsizetype>(q - p));
}

inline bool isBlankLine(const char* b, const char* e, bool hash) {
  for (const char* p = b; p < e; ++p) {
    if (hash && *p == '#') return true;
    if (!isBlank(*p)) return false;
  }
  return true;
}

// The next line that holds more than blanks and a '#' comment.
inline bool nextDataLine(LineCursor& lines, const char*& b, const char*& e) {
  while (lines.next(b, e))
    if (!isBlankLine(b, e, true)) return true;
  return false;
}

// The keyword that opens an OFF file, from the first data line into key; p
// is left after it. Empty, or the message for a file that is not OFF.
inline QString offKeyword(LineCursor& lines, const char*& b, const char*& e, const char*& p, QByteArray& key) {
  if (!nextDataLine(lines, b, e)) return "line 1: not an OFF file (no OFF line)";
  p = b;
  while (p < e && isBlank(*p)) ++p;
  const char* word = p;
  while (p < e && !isBlank(*p)) ++p;
  key = QByteArray(word, p - word);
  if (!key.endsWith("OFF")) return QString("line %1: not an OFF file (\"%2\")").arg(lines.line).arg(tokenAt(word, e));
  return QString();
}

// The counts that follow the keyword at p, or stand on the next data line
// when nothing follows it. Empty, or the message for a missing counts line.
inline QString offCounts(LineCursor& lines, const char*& b, const char*& e, const char* p, double counts[3],
                         NumberScan& s) {
  s = scanNumbers(p, e, counts, 3, false, true);
  if (s.count == 0 && !s.bad) {
    if (!nextDataLine(lines, b, e)) return QString("line %1: the counts line is missing").arg(lines.line + 1);
    s = scanNumbers(b, e, counts, 3, false, true);
  }
  return QString();
}

}  // namespace io_internal
