/*
 * Answers file-name and warning requests with Qt's modal static dialogs, reached through one
 * process-wide pointer that callers can swap.
 */
#include "dialog/prompt.h"

#include <QFileDialog>
#include <QMessageBox>

QString ToolkitPrompt::getSaveFileName(QWidget* parent, const QString& startName, const QString& filter) {
  // Cancelling the dialog gives a null string.
  return QFileDialog::getSaveFileName(parent, QString(), startName, filter);
}

QString ToolkitPrompt::getOpenFileName(QWidget* parent, const QString& startName, const QString& filter) {
  return QFileDialog::getOpenFileName(parent, QString(), startName, filter);
}

void ToolkitPrompt::warning(QWidget* parent, const QString& caption, const QString& text) {
  QMessageBox::warning(parent, caption, text);
}

namespace {
ToolkitPrompt toolkitPrompt;
DialogPrompt* currentPrompt = &toolkitPrompt;
}  // namespace

DialogPrompt& dialogPrompt() { return *currentPrompt; }

DialogPrompt* setDialogPrompt(DialogPrompt* p) {
  DialogPrompt* previous = currentPrompt;
  // Never null, so dialogPrompt can dereference it unchecked; p must stay alive while installed.
  currentPrompt = p ? p : &toolkitPrompt;
  // Passing this back later reinstates the earlier prompt.
  return previous;
}
