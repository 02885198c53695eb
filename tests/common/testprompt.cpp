// Kept apart from the rest of the test support: it needs the dialog library,
// which only the folders that test the dialog link.

#include "tests/common/testsupport.h"

ScriptedPrompt::ScriptedPrompt() : previous(setDialogPrompt(this)) {}
ScriptedPrompt::~ScriptedPrompt() { setDialogPrompt(previous); }

QString ScriptedPrompt::getSaveFileName(QWidget*, const QString& startName, const QString& filter) {
  fileCalls.push_back({true, startName, filter});
  return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}

QString ScriptedPrompt::getOpenFileName(QWidget*, const QString& startName, const QString& filter) {
  fileCalls.push_back({false, startName, filter});
  return fileNames.isEmpty() ? QString() : fileNames.takeFirst();
}

void ScriptedPrompt::warning(QWidget*, const QString& caption, const QString& text) {
  warnings.push_back({caption, text});
}
