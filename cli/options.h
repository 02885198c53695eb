#pragma once
// The repair options of the command line: one table gives the flags, their
// values, defaults and ranges to the parser and to --help.

#include "pipeline/repair.h"

#include <QString>

struct RepairOption {
  const char* flag;         //!< without "--"
  const char* value;        //!< the value's name in the help
  const char* description;  //!< with the range
  const char* fallback;     //!< the default as shown
};

// Every option that sets a RepairParams field, in the help's order.
const std::vector<RepairOption>& repairOptions();

// Sets the option named by a flag (without "--"); false with *error for an
// unknown name or a value that is not a number.
bool setOption(RepairParams& p, const QString& name, const QString& value, QString* error);
