#pragma once
// Checks on output paths made before any work starts, so that a long run is
// never lost to a file that could not have been written.

#include <QString>

// fileName can be written: its folder exists and takes a new file, and an
// existing file of that name is a regular file (a device or pipe is refused).
bool checkWritable(const QString& fileName, QString* error);
// a and b are the same file after resolving links (false when either does
// not exist).
bool sameFile(const QString& a, const QString& b);
