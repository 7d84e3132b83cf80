// How the verification views run their modal dialogs (details, date and time,
// proxy): exec() by default; tests install a runner that fills and answers
// them.
#pragma once

#include <functional>

class QDialog;

namespace signdesk {

using DialogRunner = std::function<int(QDialog&)>;
int runDialog(QDialog& dialog);
void setDialogRunner(DialogRunner runner);  // empty: exec()

}  // namespace signdesk
