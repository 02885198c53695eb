#pragma once
// Reading a number from one of the dialog's line edits.

#include <QLineEdit>

// The edit's float when it is a number that accept (when given) takes;
// otherwise reset is put back into the edit and the answer is false.
inline bool readFloat(QLineEdit* edit, float& value, const char* reset, bool (*accept)(float) = nullptr) {
  bool ok = false;
  value = edit->text().toFloat(&ok);
  if (ok && (!accept || accept(value))) return true;
  edit->setText(reset);
  return false;
}
