#pragma once
// A slot's work that runs out of memory ends with a warning box instead of
// taking the host down with it; what was built so far is released on the way
// out, and the state the slot found stays as it was or empty.

#include "dialog/prompt.h"

#include <QString>
#include <QWidget>

#include <new>

template <class Body>
void guardMemory(QWidget* parent, const char* operation, Body&& body) {
  try {
    body();
  } catch (const std::bad_alloc&) {
    dialogPrompt().warning(parent, "Out of Memory",
                           QString("There is not enough memory for %1.\n\nTry a lower resolution or a smaller cloud.")
                               .arg(operation));
  }
}
