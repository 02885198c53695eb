#pragma once
// Points-with-normals text files (".pwn"): a count line, then one position
// line per surfel, then one normal line per surfel in the same order. Lines
// end with "\r\n"; numbers are written with six significant digits.
//
// The reader trusts no count in the file: it never allocates for more surfels
// than the file has lines, so a short or hostile file costs only its own size.

#include "host/vector3d.h"

#include <QByteArray>

#include <vector>

class QIODevice;
class SurfelCollection;

struct PwnPoints {
  std::vector<Vector3D> positions;
  std::vector<Vector3D> normals;  //!< same length as positions
  int statedCount = 0;            //!< the count line as read (0 without a number)
};

// Parses PwN text. Surfel i takes its position from line 2 + i and its normal
// from line 2 + n + i, where n is the stated count. Only surfels whose position
// line is present are made (so at most min(n, lines after the count)); a
// number that is missing from a line, or a line past the end, reads as 0.
// Numbers may be separated by any blanks and tabs and may use exponent
// notation; nothing after the third number of a line is read. Never fails:
// text without a count gives no points.
PwnPoints parsePwn(const QByteArray& text);

// Reads the device from its current position to the end and parses it.
PwnPoints readPwn(QIODevice& device);

// Writes every surfel of the collection: the count line holds the number of
// surfels written. Answers that number, or -1 when the device reports a
// write error.
int writePwn(QIODevice& device, const SurfelCollection& surfels);
