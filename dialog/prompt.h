#pragma once
// File names and warning boxes go through this interface, so that tests and
// the command line can answer in place of a person.

#include <QString>

class QWidget;

class DialogPrompt {
public:
  virtual ~DialogPrompt() = default;
  virtual QString getSaveFileName(QWidget* parent, const QString& startName, const QString& filter) = 0;
  virtual QString getOpenFileName(QWidget* parent, const QString& startName, const QString& filter) = 0;
  virtual void warning(QWidget* parent, const QString& caption, const QString& text) = 0;
};

// The toolkit's file dialogs and message boxes.
class ToolkitPrompt : public DialogPrompt {
public:
  QString getSaveFileName(QWidget* parent, const QString& startName, const QString& filter) override;
  QString getOpenFileName(QWidget* parent, const QString& startName, const QString& filter) override;
  void warning(QWidget* parent, const QString& caption, const QString& text) override;
};

// The prompt in use; a ToolkitPrompt until another is installed.
DialogPrompt& dialogPrompt();
// Installs p (not owned; null restores the toolkit's). Answers the previous one.
DialogPrompt* setDialogPrompt(DialogPrompt* p);
