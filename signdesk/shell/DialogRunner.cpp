/*
 * Sends each modal dialog to the installed runner, or to the dialog's own exec() when none is set.
 */
#include "DialogRunner.h"

#include <QDialog>

namespace signdesk {

namespace {
DialogRunner& current() {
  static DialogRunner runner;
  return runner;
}
}  // namespace

int runDialog(QDialog& dialog) { return current() ? current()(dialog) : dialog.exec(); }

void setDialogRunner(DialogRunner runner) { current() = std::move(runner); }

}  // namespace signdesk
